// The framework's strings: CZvStringW, the reference-counted copy-on-write string of UTF-16
// units, its narrow counterpart CZvStringA (UTF-8 text) and the BSTR holder CZvBSTR.
//
// Data model. A string's one member points at the first character of its text, which is
// always 0-terminated. The data header (CZvStringData, tessel/string_mgr.h) lies in front of
// the characters; lengths and capacities are kept there in bytes, while every member takes
// and returns counts in characters. Copies share one block and add one reference; the first
// write to a shared block gives the writer its own copy (PrepareWrite). A default or emptied
// string points at the manager's nil data.
//
// Threads. Strings that share a block may be copied, read and destroyed on different threads
// (references change by interlocked operations once the process has a second thread, writers
// fork before writing). One string object is not safe for concurrent use, its const members
// included: they may take back a pending BSTR.
//
// Misuse (a null source with a count, a null format, an index or length out of range, a
// failed allocation) raises the string exception: RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION,
// EXCEPTION_NONCONTINUABLE), which never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/single_threaded.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pal/bstr.h"
#include "pal/format.h"
#include "pal/sync.h"
#include "pal/types.h"
#include "tessel/string_mgr.h"

class CZvBSTR;

// Raises the string exception.
[[noreturn]] void ZvStringThrow();
// The units of a 0-terminated wide text in front of its first 0.
std::size_t ZvWideLength(const WCHAR* text);

// True while the process has never had a second thread, read from the C library's flag for
// it. The library clears it before it starts a second thread, and the thread start orders all
// that came before, so while it reads true no other thread can touch a block's count and a
// plain increment or decrement does what an interlocked one would, without the locked
// instruction (the C++ library's shared pointers count the same way). Once a second thread
// has run, every count is interlocked for the rest of the process.
inline bool ZvSingleThreaded() { return __libc_single_threaded != 0; }

#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZV_STRING_SHORT_SCAN 1
// ZvWideLength for the short texts most appends are made of, in the caller: two aligned loads
// of 16 bytes cover a text of up to 8 units wherever it starts. An aligned load never crosses
// into the next page, so the bytes it reads around the text are mapped, though no part of it;
// a sanitizer would report them, so its builds count unit by unit instead.
inline std::size_t ZvShortWideLength(const WCHAR* text)
{
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    if ((address & 1) != 0) return ZvWideLength(text);  // units that straddle the blocks' lanes
    const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    // Bits of the bytes that belong to 0 units; those in front of the text are shifted out.
    unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero))) >>
                     (address & 15);
    if (zeros != 0) return static_cast<std::size_t>(__builtin_ctz(zeros)) / sizeof(WCHAR);
    ++block;
    const std::size_t before = (reinterpret_cast<std::uintptr_t>(block) - address) / sizeof(WCHAR);
    zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    if (zeros != 0) return before + static_cast<std::size_t>(__builtin_ctz(zeros)) / sizeof(WCHAR);
    return before + 8 + ZvWideLength(reinterpret_cast<const WCHAR*>(block + 1));
}
#else
#define ZV_STRING_SHORT_SCAN 0
#endif

// The machinery both strings share, over the character type Ch; S is the string class built
// on it, which the members return.
template <class Ch, class S>
class CZvStringT {
public:
    // Shares the nil data, which counts no references of the strings'.
    CZvStringT() noexcept : m_pszData(NilChars()) {}
    // A block of exactly the text's length; a null text gives a private empty block.
    CZvStringT(const Ch* text);
    // A block of exactly count characters; a null chars with a count raises.
    CZvStringT(const Ch* chars, int count);
    // Default construction followed by operator=(Ch*): a null text gives the nil data.
    CZvStringT(Ch* text);
    // Here in the caller: a copy is one increment (interlocked once a second thread has
    // run), and a call into the library would add to it.
    CZvStringT(const CZvStringT& other)
    {
        other.TakeBack();
        CZvStringData* data = other.GetData();
        AddRef(data);
        Attach(data);
    }
    ~CZvStringT()
    {
        if (GetData()->pendingBstr != nullptr) FreePending();
        Release(GetData());
    }

    S& operator=(const CZvStringT& other);
    S& operator=(const Ch* text);

    void SetString(const Ch* chars, int count);
    int GetLength() const
    {
        TakeBack();
        return Length();
    }
    int GetByteLength() const;
    const Ch* GetString() const
    {
        TakeBack();
        return m_pszData;
    }
    operator const Ch*() const { return GetString(); }
    bool IsEmpty() const { return GetLength() == 0; }
    // The unit at index for 0 <= index <= length (length gives the terminator).
    Ch GetAt(int index) const;
    // Room for at least n characters in a block of this string's own; the length is kept.
    Ch* GetBuffer(int n);
    void Empty();

    template <class... A>
    void Format(const Ch* format, const A&... args)
    {
        FormatV(format, pal::MakeFormatArgs(args...));
    }
    // A format that the formatter rejects leaves the text unchanged.
    void FormatV(const Ch* format, pal::FormatArgs args);
    template <class... A>
    void AppendFormat(const Ch* format, const A&... args)
    {
        AppendFormatV(format, pal::MakeFormatArgs(args...));
    }
    void AppendFormatV(const Ch* format, pal::FormatArgs args);

    // The appends run here in the caller, up to a block that must grow or fork.
    void Append(const Ch* text)
    {
        TakeBack();
        const int count = UnitCount(text);
        if (count > 0) Store(LengthOf(GetData()), text, count);
    }
    void Append(const S& other);
    S& operator+=(const Ch* text)
    {
        Append(text);
        return Self();
    }
    S& operator+=(const S& other)
    {
        Append(other);
        return Self();
    }

    S Left(int count) const;
    S Mid(int first, int count) const;
    int Find(const Ch* part, int start = 0) const;
    // The index of the last ch before the first 0 unit (so ch = 0 gives that 0), or -1.
    int ReverseFind(Ch ch) const;
    S& MakeLower();
    S& MakeUpper();
    // White space: tab, line feed, vertical tab, form feed, carriage return, blank, and in
    // the wide string the ideographic space U+3000.
    S& TrimRight();
    S& Trim();
    int Remove(Ch ch);

protected:
    CZvStringData* GetData() const { return reinterpret_cast<CZvStringData*>(m_pszData) - 1; }
    int Capacity() const { return GetData()->capacityBytes / static_cast<int>(sizeof(Ch)); }
    // The length in characters, with no pending BSTR to take back.
    int Length() const { return LengthOf(GetData()); }
    // The header's byte count in characters; never negative, so a shift.
    static int LengthOf(const CZvStringData* data)
    {
        return static_cast<int>(static_cast<unsigned>(data->lengthBytes) / sizeof(Ch));
    }
    // Takes back a BSTR that GetBSTR handed out: its text, as a COM callee may have changed
    // it in place, replaces this string's text, and the BSTR is freed.
    void TakeBack() const
    {
        if (GetData()->pendingBstr != nullptr) TakeBackSlow();
    }
    // Another string holds the block too. Acquiring, so that once the others have let go,
    // their reads of the text come before this string's writes.
    bool IsShared() const { return ReadAcquire(&GetData()->refs) > 1; }
    // Frees a pending BSTR without taking its text.
    void FreePending();
    // Before every write: a block of this string's own with room for n characters (and at
    // least the length); a shared block is forked, a small one grows geometrically up to 1024
    // characters, then by 1024 at a time.
    void PrepareWrite(int n)
    {
        if (IsShared() || Capacity() < n) PrepareWriteSlow(n);
    }
    // Moves to a new block of capacity n with the text kept, releasing the old one.
    void Fork(int n);
    // Sets the length (0..capacity) and writes the terminator.
    void SetLength(int n);
    void Attach(CZvStringData* data) { m_pszData = static_cast<Ch*>(data->Chars()); }
    // One more reference to a block; the nil data takes none (see CZvStringMgr::NilData).
    static void AddRef(CZvStringData* data)
    {
        if (GetZvStringMgr()->IsNil(data)) return;
        if (ZvSingleThreaded())
            ++data->refs;
        else
            InterlockedIncrement(&data->refs);
    }
    static void Release(CZvStringData* data)
    {
        // A sole owner needs no interlocked decrement: no other string holds the block, so
        // none can take a reference to it meanwhile.
        if (ReadAcquire(&data->refs) == 1) {
            GetZvStringMgr()->Free(data);
            return;
        }
        if (GetZvStringMgr()->IsNil(data)) return;
        // Read as more than 1 above, and with no second thread nothing has changed it since:
        // another string keeps the block.
        if (ZvSingleThreaded())
            --data->refs;
        else if (InterlockedDecrement(&data->refs) < 1)
            GetZvStringMgr()->Free(data);
    }
    // Writes count characters from chars at index at (at most the length), giving a length of
    // at + count. chars may lie in this string's own block.
    void Store(int at, const Ch* chars, int count)
    {
        CZvStringData* data = GetData();
        // Reckoned in the header's bytes, which at (at most the length) leaves nonnegative.
        const std::size_t from = static_cast<std::size_t>(at) * sizeof(Ch);
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Ch);
        // A private block with room stays as it is, so a source inside it stays in place too.
        if (bytes <= static_cast<std::size_t>(data->capacityBytes) - from && !IsShared()) {
            auto* out = reinterpret_cast<unsigned char*>(m_pszData) + from;
            MoveUnits(reinterpret_cast<Ch*>(out), chars, bytes);
            data->lengthBytes = static_cast<int>(from + bytes);
            *reinterpret_cast<Ch*>(out + bytes) = 0;
        } else {
            StoreSlow(at, chars, count);
        }
    }
    void StoreSlow(int at, const Ch* chars, int count);
    // memmove of bytes, with the short pieces most appends are made of moved here without a
    // call: every load comes before the first store, so the pieces may overlap.
    static void MoveUnits(Ch* to, const Ch* from, std::size_t bytes)
    {
        auto* out = reinterpret_cast<unsigned char*>(to);
        const auto* in = reinterpret_cast<const unsigned char*>(from);
#pragma GCC diagnostic push
        // GCC 12 warns of the loads of an 8-byte word from a short literal inlined here,
        // on the branch that only pieces of at least 8 bytes take.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
        if (bytes >= 8 && bytes <= 32) {
            unsigned long long a, b, c, d;
            __builtin_memcpy(&a, in, 8);
            __builtin_memcpy(&b, in + bytes - 8, 8);
            if (bytes > 16) {
                __builtin_memcpy(&c, in + 8, 8);
                __builtin_memcpy(&d, in + bytes - 16, 8);
                __builtin_memcpy(out + 8, &c, 8);
                __builtin_memcpy(out + bytes - 16, &d, 8);
            }
            __builtin_memcpy(out, &a, 8);
            __builtin_memcpy(out + bytes - 8, &b, 8);
        } else {
            __builtin_memmove(out, in, bytes);
        }
#pragma GCC diagnostic pop
    }
    // The units of a text in front of its 0 (0 for null); a text too long for the string
    // raises.
    static int UnitCount(const Ch* text)
    {
        if (text == nullptr) return 0;
        std::size_t length;
        if constexpr (sizeof(Ch) == sizeof(WCHAR)) {
#if ZV_STRING_SHORT_SCAN
            length = ZvShortWideLength(text);
#else
            // Most texts are short: counted here, without a call, in a loop of a fixed count
            // that the compiler lays out as one compare and branch per unit.
#pragma GCC diagnostic push
            // GCC 12 sees a short literal inlined here and warns of the units past its end,
            // which the loop never reaches: it stops at the terminator.
#pragma GCC diagnostic ignored "-Warray-bounds"
            for (length = 0; length < 16; ++length)
                if (text[length] == 0) break;
            if (length == 16) length += ZvWideLength(text + 16);
#pragma GCC diagnostic pop
#endif
        } else {
            length = __builtin_strlen(text);
        }
        if (length > 0x7FFFFFFF) ZvStringThrow();
        return static_cast<int>(length);
    }
    // Store of the formatted text; a rejected format stores nothing, a text too long for the
    // string raises.
    void FormatAt(int at, const Ch* format, pal::FormatArgs args);
    // The formatter's growth of this string's block, which FormatAt writes into.
    static bool GrowForFormat(pal::FormatBuffer<Ch>& buffer, std::size_t more);
    // S's constructor for a text made of two parts.
    static S Concat(const Ch* a, int countA, const Ch* b, int countB);

private:
    static Ch* NilChars() { return static_cast<Ch*>(GetZvStringMgr()->NilData()->Chars()); }
    void TakeBackSlow() const;
    void PrepareWriteSlow(int n);
    bool InOwnBlock(const Ch* chars) const;
    // Replaces every unit of the text by map's answer for it.
    S& MapUnits(Ch (*map)(Ch));
    S& Self() { return static_cast<S&>(*this); }

    // Mutable, since reading members take back a pending BSTR, and GetBSTR (const) forks.
    mutable Ch* m_pszData;
};

class CZvStringW final : public CZvStringT<WCHAR, CZvStringW> {
    using Base = CZvStringT<WCHAR, CZvStringW>;
    friend Base;

public:
    using Base::Base;
    using Base::operator=;
    CZvStringW() noexcept = default;
    CZvStringW(const CZvStringW& other) = default;
    CZvStringW& operator=(const CZvStringW& other) = default;
    // Called with 0: an empty string (the value is not used).
    explicit CZvStringW(int) noexcept {}
    // count copies of ch.
    CZvStringW(WCHAR ch, int count);
    explicit CZvStringW(const CZvBSTR& text);

    // The characters as a writable pointer (for calls that take a writable command line).
    // It does not fork, since every non-const conversion comes here: writing through it is
    // only safe on a block of the string's own (after GetBuffer).
    operator WCHAR*() { return const_cast<WCHAR*>(GetString()); }

    // A BSTR with the current text, recorded as pending in this string's own block (a shared
    // block is forked first). The caller hands it to a COM method and never frees it; the
    // string takes it back, with any change made in place, at its next member call.
    BSTR GetBSTR() const;

    friend CZvStringW operator+(const CZvStringW& a, const CZvStringW& b);
    friend CZvStringW operator+(const CZvStringW& a, const WCHAR* b);
    friend CZvStringW operator+(const WCHAR* a, const CZvStringW& b);
};

// Ordinal comparisons of the units.
bool operator==(const CZvStringW& a, const CZvStringW& b);
bool operator!=(const CZvStringW& a, const CZvStringW& b);
bool operator==(const CZvStringW& a, const WCHAR* b);
bool operator<(const CZvStringW& a, const CZvStringW& b);
bool operator>(const CZvStringW& a, const CZvStringW& b);

// The narrow string, for UTF-8 text; MakeUpper and Trim touch ASCII characters only, so the
// text stays well-formed.
class CZvStringA final : private CZvStringT<char, CZvStringA> {
    using Base = CZvStringT<char, CZvStringA>;
    friend Base;

public:
    CZvStringA() noexcept = default;
    CZvStringA(const char* text) : Base(text) {}
    CZvStringA(const CZvStringA& other) = default;
    CZvStringA& operator=(const CZvStringA& other) = default;
    using Base::operator=;

    using Base::operator const char*;
    using Base::Append;
    using Base::Format;
    using Base::GetAt;
    using Base::GetLength;
    using Base::GetString;
    using Base::MakeUpper;
    using Base::SetString;
    using Base::Trim;

private:
    // For the shared machinery (substrings), which the narrow string does not offer.
    CZvStringA(const char* chars, int count) : Base(chars, count) {}
};

// The strings are passed as their C strings (a %s stops at an embedded 0, as on Windows),
// whose 0 lies at the latest at the length.
inline pal::BoundedText<WCHAR> pal_format_as(const CZvStringW& text)
{
    const WCHAR* chars = text.GetString();
    return {chars, static_cast<std::size_t>(text.GetLength())};
}
inline pal::BoundedText<char> pal_format_as(const CZvStringA& text)
{
    const char* chars = text.GetString();
    return {chars, static_cast<std::size_t>(text.GetLength())};
}

// Owns one BSTR.
class CZvBSTR {
public:
    CZvBSTR() = default;
    CZvBSTR(const WCHAR* text);
    CZvBSTR(const CZvStringW& text);
    ~CZvBSTR();
    CZvBSTR(const CZvBSTR&) = delete;
    CZvBSTR& operator=(const CZvBSTR&) = delete;

    CZvBSTR& operator=(const WCHAR* text);
    // Equal texts; a null BSTR equals a null or empty text, as COM treats them alike.
    bool operator==(const WCHAR* text) const;
    operator WCHAR*() const { return m_bstr; }
    // The address of the BSTR, for an out parameter; the old BSTR is freed first.
    BSTR* operator&();
    // A copy for the caller: S_OK, E_POINTER for a null out pointer, E_OUTOFMEMORY.
    HRESULT CopyTo(WCHAR** copy) const;
    bool IsEmpty() const;

private:
    BSTR m_bstr = nullptr;
};

// One member, the text pointer: strings pass like pointers.
static_assert(sizeof(CZvStringW) == sizeof(void*));
static_assert(sizeof(CZvStringA) == sizeof(void*));

extern template class CZvStringT<WCHAR, CZvStringW>;
extern template class CZvStringT<char, CZvStringA>;
