// The string pool: five fixed-size block allocators for small blocks and the C library heap
// for the rest, behind StringPoolAlloc/Realloc/Free.
//
// Small strings are the bulk of all allocations, so they are carved from large chunks that
// are never released; a freed block is only ever reused by its own size class. The switch
// "/DisableMemPool" anywhere in the process command line sends every request to the heap
// instead, for the life of the process, so that a process never mixes the two.
//
// Locks: each fixed allocator's free list is guarded by its own critical section. A thread
// takes it only when its own cache of the class's freed blocks is empty on an allocation or
// full on a free: the cache holds up to a few hundred blocks and gives them all back to their
// class when it is full and at the thread's end. The chunk list, shared by the five, has one pool-wide
// lock, taken inside an allocator's section when it adds a chunk. The owner look-up of Free and Realloc takes no lock: each chunk starts at a
// multiple of kZvPoolChunkAlign and is recorded by that address in an index that only grows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pal/sync.h"
#include "pal/types.h"

class CFixedAllocator;

// One thread's cached free blocks of one block size, linked as on a free list; the tail (the
// first block cached) lets the whole list join the free list in one step.
struct CZvPoolCachedBlocks {
    CFixedAllocator* owner;
    void* head;
    void* tail;
    int count;
};

// The head of one chunk, followed by its payload. Holds a pointer, so it is 24 bytes on
// 64-bit (12 on 32-bit).
struct CZvPoolChunk {
    CFixedAllocator* owner;
    int payloadBytes;
    CZvPoolChunk* next;
};

// The largest block a fixed class hands out: a block known to be larger came from the heap,
// whether the pool is enabled or not.
inline constexpr std::size_t kZvPoolLargestBlock = 128;

// Chunks start at multiples of this, and each is smaller, so the aligned address below a block
// names the only chunk that can hold it.
inline constexpr std::uintptr_t kZvPoolChunkAlign = std::uintptr_t{1} << 19;

// The owner of the chunk at each aligned address (null: no chunk there), in two levels over
// the 47-bit user address space; written under the chunk list's lock, read without one.
class CZvPoolChunkIndex {
public:
    CFixedAllocator* Find(const void* block) const;
    void Add(const CZvPoolChunk* chunk);

private:
    static constexpr int kLevelBits = 14;
    struct Leaf {
        std::atomic<CFixedAllocator*> owners[std::size_t{1} << kLevelBits] = {};
    };
    std::atomic<Leaf*> m_top[std::size_t{1} << kLevelBits] = {};
};

// The chunks of all five fixed allocators; new chunks go to the front.
struct CZvPoolChunkList {
    CRITICAL_SECTION lock;
    CZvPoolChunk* head = nullptr;
    CZvPoolChunkIndex index;
};

class CAllocator {
public:
    virtual ~CAllocator() = default;
    virtual void* Alloc(std::size_t size) = 0;
    virtual void Free(void* block) = 0;
};

class CFixedAllocator final : public CAllocator {
public:
    CFixedAllocator(int blocksPerChunk, int blockSize, CZvPoolChunkList* chunks);
    ~CFixedAllocator() override;
    CFixedAllocator(const CFixedAllocator&) = delete;
    CFixedAllocator& operator=(const CFixedAllocator&) = delete;

    // A block of BlockSize() bytes (the size asked for is not looked at): the last one this
    // thread freed into its cache, else from the free list; null when a new chunk was needed
    // and could not be allocated.
    void* Alloc(std::size_t size) override;
    // Puts the block back: into the calling thread's cache of this allocator's blocks, whose
    // overflow and whose rest at the thread's end go to the free list. Null is ignored. The
    // allocator must outlive the threads that free into it (the pool's live as long as the
    // process).
    void Free(void* block) override;
    int BlockSize() const { return m_blockSize; }

private:
    struct CacheReturn;
    bool AddChunk();
    // The paths that take the lock are kept out of Alloc and Free, so that the thread cache's
    // paths save no registers and tail-call them.
    // Alloc from the free list, for a thread whose cache holds no block of this class.
    [[gnu::noinline]] void* AllocShared();
    // Free of a block whose class does not hold the thread's cached list: the thread's first
    // free of the size, another class of the same size, or a thread whose cache was given
    // back at its end.
    [[gnu::noinline]] void FreeElsewhere(void* block);
    // Moves a thread's cached list to the free list, leaving it empty.
    [[gnu::noinline]] void GiveBack(CZvPoolCachedBlocks& list);

    CRITICAL_SECTION m_lock;
    int m_blocksPerChunk;
    int m_blockSize;
    // Which of a thread's cached lists holds this allocator's blocks.
    int m_cacheSlot;
    CZvPoolChunkList* m_chunks;
    // Free blocks are linked through their first pointer-sized word.
    void* m_freeList = nullptr;
};

class CDefaultAllocator final : public CAllocator {
public:
    void* Alloc(std::size_t size) override;
    void Free(void* block) override;
    void* Realloc(void* block, std::size_t size);
    // Realloc of a block whose first held bytes (at most its size) are all that must be kept.
    void* ReallocHeld(void* block, std::size_t held, std::size_t size);
};

class CStringMemPool {
public:
    static constexpr int kFixedClasses = 5;

    CStringMemPool();
    CStringMemPool(const CStringMemPool&) = delete;
    CStringMemPool& operator=(const CStringMemPool&) = delete;

    // From the first size class (8, 16, 32, 64, 128 bytes) that holds n bytes, else the heap.
    void* Alloc(std::size_t n);
    // Keeps a block in its class when the new size belongs to the same class; moves it between
    // classes (copying what fits); a heap block stays on the heap. Null block: Alloc.
    void* Realloc(void* block, std::size_t n);
    void Free(void* block);
    // Realloc and Free for a caller that knows the size it asked for the block (or one in the
    // same size class): the class follows from it, without the owner look-up. A heap block
    // moves with its first held bytes, which must be at most its size.
    void* ReallocSized(void* block, std::size_t held, std::size_t n);
    void FreeSized(void* block, std::size_t held);

    // The allocator a block belongs to: the fixed class whose chunk contains it, else the heap.
    CAllocator* FindOwner(const void* block);
    CFixedAllocator& FixedClass(int index) { return m_fixed[index]; }
    CDefaultAllocator& Heap() { return m_heap; }

private:
    CAllocator* ClassFor(std::size_t n);
    // Moves a block of the fixed class owner to the allocator for n bytes, unless that is owner.
    void* MoveBlock(CFixedAllocator* owner, void* block, std::size_t n);
    // The fixed class whose chunk contains the block, or null.
    CFixedAllocator* FixedOwner(const void* block);

    CFixedAllocator m_fixed[kFixedClasses];
    CDefaultAllocator m_heap;
    CZvPoolChunkList m_chunks;
};

// The process's pool, created on first use and never destroyed.
CStringMemPool* GetStringMemPool();

// 1 unless "/DisableMemPool" is in the process command line (read once, on the first call).
BOOL IsStringPoolEnabled();
// n bytes, zeroed, or null.
void* StringPoolAlloc(std::size_t n);
// The block moved or grown to n bytes, or null (the old block is then still valid); bytes
// beyond the old size are not zeroed.
void* StringPoolRealloc(void* block, std::size_t n);
void StringPoolFree(void* block);
// The same for a caller that knows the size it asked for the block (held bytes, or a size of
// the same class: the pool's classes are the powers of two from 8 to kZvPoolLargestBlock; a
// heap block's held bytes, at most its size, are the ones a move keeps).
void* StringPoolReallocSized(void* block, std::size_t held, std::size_t n);
void StringPoolFreeSized(void* block, std::size_t held);
