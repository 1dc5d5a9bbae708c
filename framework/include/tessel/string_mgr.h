// The string manager: allocates, grows and frees the data blocks of the framework strings
// through the string pool, and owns the shared empty block (the nil data).
#pragma once

#include <cstddef>
#include <cstdlib>

#include "pal/bstr.h"
#include "pal/sync.h"
#include "pal/types.h"
#include "tessel/string_pool.h"

// The header of one string data block; the characters and their 0 terminator follow it.
// Field order as in every build; on 64-bit the pending BSTR is a pointer of 8 bytes, so the
// header takes 24 bytes (16 on 32-bit), and a block of 128 bytes, the largest pooled one,
// holds texts of up to 51 wide characters (55 on 32-bit).
struct CZvStringData {
    // A BSTR that GetBSTR handed out and the string has not taken back yet; only ever set on
    // a block that belongs to one string.
    BSTR pendingBstr;
    // Changed by interlocked operations, by plain ones while the process has never had a
    // second thread (ZvSingleThreaded); 1 means one owner, more means shared.
    LONG refs;
    // In bytes (characters x character size), without the terminator.
    int capacityBytes;
    int lengthBytes;

    void* Chars() { return this + 1; }
};

class IZvStringMgr {
public:
    // A new block with room for chars characters of charSize bytes (count 1, length 0, text
    // zeroed), or null.
    virtual CZvStringData* Allocate(int chars, int charSize) = 0;
    virtual void Free(CZvStringData* data) = 0;
    // The block moved or grown to chars characters, with its pending BSTR, count, length and
    // text kept, or null (the old block is then still valid).
    virtual CZvStringData* Reallocate(CZvStringData* data, int chars, int charSize) = 0;
    // The nil data with one more reference.
    virtual CZvStringData* GetNilString() = 0;
    // The manager for a copy of a string.
    virtual IZvStringMgr* Clone() = 0;

protected:
    ~IZvStringMgr() = default;
};

class CZvStringMgr final : public IZvStringMgr {
public:
    constexpr CZvStringMgr() : m_nil{{nullptr, 2, 0, 0}, {}} {}
    // Defined here, so that the strings' calls (through this final class) reach the pool and
    // the nil count without a call of the manager's own.
    CZvStringData* Allocate(int chars, int charSize) override
    {
        const std::size_t bytes = BlockBytes(chars, charSize);
        if (bytes == 0) return nullptr;
        auto* data = static_cast<CZvStringData*>(StringPoolAlloc(bytes));
        if (data == nullptr) return nullptr;
        data->pendingBstr = nullptr;
        data->refs = 1;
        data->capacityBytes = chars * charSize;
        data->lengthBytes = 0;
        return data;
    }
    // Relies on the header's capacity being the one Allocate or Reallocate gave it: the size
    // it tells names the block's pool class, or the heap beyond the largest, so the pool needs
    // no owner look-up.
    void Free(CZvStringData* data) override
    {
        const std::size_t held = HeldBytes(data);
        if (held > kZvPoolLargestBlock)
            std::free(data);
        else
            StringPoolFreeSized(data, held);
    }
    CZvStringData* Reallocate(CZvStringData* data, int chars, int charSize) override
    {
        const std::size_t bytes = BlockBytes(chars, charSize);
        if (bytes == 0) return nullptr;
        // The bytes Allocate or Reallocate asked for: in the block's class, and for a heap
        // block all that a move must keep.
        auto* moved = static_cast<CZvStringData*>(StringPoolReallocSized(data, HeldBytes(data, charSize), bytes));
        if (moved == nullptr) return nullptr;
        moved->capacityBytes = chars * charSize;
        return moved;
    }
    CZvStringData* GetNilString() override
    {
        InterlockedIncrement(&m_nil.data.refs);
        return &m_nil.data;
    }
    IZvStringMgr* Clone() override { return this; }
    // The nil data without a reference: the strings take none of it, since its count never
    // lets it go back to the pool (IsNil tells their copies and releases to leave it alone),
    // and an interlocked count on the one header that every empty string shares would make
    // all threads contend for it.
    CZvStringData* NilData() { return &m_nil.data; }
    bool IsNil(const CZvStringData* data) const { return data == &m_nil.data; }

private:
    // Bytes of a block for chars characters, or 0 when its capacity would not fit the header's
    // byte count.
    static std::size_t BlockBytes(int chars, int charSize)
    {
        if (chars < 0 || charSize <= 0) return 0;
        const long long capacity = static_cast<long long>(chars) * charSize;
        if (capacity > 0x7FFFFFFF - charSize) return 0;
        return sizeof(CZvStringData) + static_cast<std::size_t>(capacity + charSize);
    }

    // The block's header, capacity and terminator of terminatorBytes. Without knowing the
    // character size, 1 gives a size in the block's pool class: the terminator took one or two
    // bytes, and the header and capacity with one more are odd for wide text, so never a power
    // of two (a class's size) that the true size would pass.
    static std::size_t HeldBytes(const CZvStringData* data, int terminatorBytes = 1)
    {
        static_assert(sizeof(CZvStringData) % 2 == 0);
        return sizeof(CZvStringData) + static_cast<std::size_t>(data->capacityBytes + terminatorBytes);
    }

    // The nil header and its empty text. Its count starts at 2, so that releases matching
    // GetNilString never bring it below 1 and it never goes back to the pool.
    struct NilBlock {
        CZvStringData data;
        WCHAR text[4];
    } m_nil;
};

// The process's manager. Constant-initialised, so it is there before the first string is made
// (in any static initialiser) and a call needs no first-use check; as the final class, the
// strings' calls through it are direct calls.
extern constinit CZvStringMgr g_zvStringMgr;
inline CZvStringMgr* GetZvStringMgr() { return &g_zvStringMgr; }
