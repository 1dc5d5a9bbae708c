#include "tessel/string_pool.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include <sanitizer/asan_interface.h>

#include "pal/process.h"
#include "pal/text.h"

namespace {

// Block size and blocks per chunk of the five size classes, smallest first.
struct SizeClass {
    int blockSize;
    int blocksPerChunk;
};
constexpr SizeClass kClasses[CStringMemPool::kFixedClasses] = {
    {8, 16384}, {16, 8192}, {32, 8192}, {64, 4096}, {128, 2048}};

// The class that holds n bytes, by the powers of two the classes double through; the heap's
// index (kFixedClasses) beyond the largest.
constexpr int ClassIndex(std::size_t n)
{
    if (n <= 8) return 0;
    if (n > kZvPoolLargestBlock) return CStringMemPool::kFixedClasses;
    return static_cast<int>(std::bit_width(n - 1)) - 3;
}
constexpr bool ClassIndexMatchesTheTable()
{
    for (int i = 0; i < CStringMemPool::kFixedClasses; ++i) {
        const auto size = static_cast<std::size_t>(kClasses[i].blockSize);
        if (ClassIndex(size) != i || (i > 0 && ClassIndex(size / 2 + 1) != i)) return false;
    }
    return static_cast<std::size_t>(kClasses[CStringMemPool::kFixedClasses - 1].blockSize) == kZvPoolLargestBlock &&
           ClassIndex(kZvPoolLargestBlock + 1) == CStringMemPool::kFixedClasses;
}
static_assert(ClassIndexMatchesTheTable());

class Lock {
public:
    explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Lock() { LeaveCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

char* Payload(CZvPoolChunk* chunk) { return reinterpret_cast<char*>(chunk + 1); }

// Free pool blocks are poisoned under AddressSanitizer, so that a use after free inside a
// chunk is caught as it would be on the heap; the macros are empty otherwise.
void* NextFree(void* block)
{
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void PushFree(void*& list, void* block, int blockSize)
{
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
    std::memcpy(block, &list, sizeof list);
    ASAN_POISON_MEMORY_REGION(block, blockSize);
    list = block;
}

// Blocks freed on a thread wait in that thread's cache, one list per block size, and serve
// the thread's next allocations of that size without taking the class's lock. A list that
// grows beyond kCacheLimit goes back to its class's free list whole, under one lock and
// without a walk over its blocks, and so does the list at the thread's end, so a block is only
// ever reused by its own class.
constexpr int kCacheLimit = 256;

// Trivially destructible, so that frees after the thread's cache was given back (strings
// destroyed late in the thread's end) still find it: they go straight to their class then.
struct ThreadCache {
    CZvPoolCachedBlocks lists[CStringMemPool::kFixedClasses];
    bool armed;   // the thread's end will give the blocks back
    bool closed;  // given back: the cache takes no more blocks
};
// Reached at a fixed offset from the thread pointer, as every allocation and free asks for it:
// small enough for the spare static space that a library loaded after start may still take.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache t_cache;

// The list of the blocks of one size: 8 bytes and up, doubling.
int CacheSlot(int blockSize)
{
    int slot = 0;
    for (int size = 8; size < blockSize && slot < CStringMemPool::kFixedClasses - 1; size *= 2)
        ++slot;
    return slot;
}

}  // namespace

CFixedAllocator::CFixedAllocator(int blocksPerChunk, int blockSize, CZvPoolChunkList* chunks)
    : m_blocksPerChunk(blocksPerChunk), m_blockSize(blockSize), m_cacheSlot(CacheSlot(blockSize)), m_chunks(chunks)
{
    InitializeCriticalSection(&m_lock);
}

CFixedAllocator::~CFixedAllocator() { DeleteCriticalSection(&m_lock); }

namespace {

constexpr int kAlignBits = 19;
static_assert(kZvPoolChunkAlign == std::uintptr_t{1} << kAlignBits);
constexpr int kAddressBits = 47;

}  // namespace

[[gnu::always_inline]] inline CFixedAllocator* CZvPoolChunkIndex::Find(const void* block) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    if ((address >> kAddressBits) != 0) return nullptr;
    const std::uintptr_t slot = address >> kAlignBits;
    const Leaf* leaf = m_top[slot >> kLevelBits].load(std::memory_order_acquire);
    if (leaf == nullptr) return nullptr;
    return leaf->owners[slot & ((std::uintptr_t{1} << kLevelBits) - 1)].load(std::memory_order_acquire);
}

void CZvPoolChunkIndex::Add(const CZvPoolChunk* chunk)
{
    const std::uintptr_t slot = reinterpret_cast<std::uintptr_t>(chunk) >> kAlignBits;
    Leaf* leaf = m_top[slot >> kLevelBits].load(std::memory_order_relaxed);
    if (leaf == nullptr) {
        leaf = new Leaf{};  // kept for the life of the process, as the chunks are
        m_top[slot >> kLevelBits].store(leaf, std::memory_order_release);
    }
    leaf->owners[slot & ((std::uintptr_t{1} << kLevelBits) - 1)].store(chunk->owner, std::memory_order_release);
}

bool CFixedAllocator::AddChunk()
{
    const int payload = m_blockSize * m_blocksPerChunk;
    static_assert(sizeof(CZvPoolChunk) + 262144 <= kZvPoolChunkAlign, "a chunk fits one aligned step");
    // A whole step, aligned: its pages past the chunk are never touched, so they cost no memory.
    const auto address = reinterpret_cast<std::uintptr_t>(std::aligned_alloc(kZvPoolChunkAlign, kZvPoolChunkAlign));
    if (address == 0) return false;
    if ((address >> kAddressBits) != 0) {  // beyond the index: not a chunk the pool can find
        std::free(reinterpret_cast<void*>(address));
        return false;
    }
    auto* chunk = reinterpret_cast<CZvPoolChunk*>(address);
    chunk->owner = this;
    chunk->payloadBytes = payload;
    // Pushed from the last block to the first, so the free list runs in address order.
    char* first = Payload(chunk);
    for (int i = m_blocksPerChunk - 1; i >= 0; --i)
        PushFree(m_freeList, first + static_cast<std::size_t>(i) * m_blockSize, m_blockSize);
    Lock lock(m_chunks->lock);
    chunk->next = m_chunks->head;
    m_chunks->head = chunk;
    m_chunks->index.Add(chunk);
    return true;
}

// Gives a thread's cached blocks back to their classes when the thread ends.
struct CFixedAllocator::CacheReturn {
    CacheReturn() { t_cache.armed = true; }
    ~CacheReturn()
    {
        t_cache.closed = true;
        for (CZvPoolCachedBlocks& list : t_cache.lists) {
            if (list.owner != nullptr) list.owner->GiveBack(list);
            // No owner: every later free of the thread takes the slow way, which sees the close.
            list.owner = nullptr;
        }
    }
};

void CFixedAllocator::GiveBack(CZvPoolCachedBlocks& list)
{
    if (list.head == nullptr) return;
    void* const first = list.head;
    void* const last = list.tail;
    list.head = list.tail = nullptr;
    list.count = 0;
    Lock lock(m_lock);
    ASAN_UNPOISON_MEMORY_REGION(last, sizeof(void*));
    std::memcpy(last, &m_freeList, sizeof m_freeList);
    ASAN_POISON_MEMORY_REGION(last, m_blockSize);
    m_freeList = first;
}

void* CFixedAllocator::Alloc(std::size_t)
{
    CZvPoolCachedBlocks& cached = t_cache.lists[m_cacheSlot];
    if (cached.owner == this && cached.head != nullptr) {
        void* block = cached.head;
        cached.head = NextFree(block);
        if (--cached.count == 0) cached.tail = nullptr;
        ASAN_UNPOISON_MEMORY_REGION(block, m_blockSize);
        return block;
    }
    return AllocShared();
}

void* CFixedAllocator::AllocShared()
{
    Lock lock(m_lock);
    if (m_freeList == nullptr && !AddChunk()) return nullptr;
    void* block = m_freeList;
    m_freeList = NextFree(block);
    ASAN_UNPOISON_MEMORY_REGION(block, m_blockSize);
    return block;
}

void CFixedAllocator::Free(void* block)
{
    if (block == nullptr) return;
    CZvPoolCachedBlocks& cached = t_cache.lists[m_cacheSlot];
    if (cached.owner != this) {
        FreeElsewhere(block);
        return;
    }
    if (cached.head == nullptr) cached.tail = block;
    PushFree(cached.head, block, m_blockSize);
    if (++cached.count > kCacheLimit) GiveBack(cached);
}

void CFixedAllocator::FreeElsewhere(void* block)
{
    ThreadCache& cache = t_cache;
    if (cache.closed) {
        Lock lock(m_lock);
        PushFree(m_freeList, block, m_blockSize);
        return;
    }
    CZvPoolCachedBlocks& cached = cache.lists[m_cacheSlot];
    // Another allocator of the same block size had the list: its blocks go home first.
    if (cached.owner != nullptr) {
        cached.owner->GiveBack(cached);
    } else if (!cache.armed) {
        thread_local CacheReturn giveBackAtThreadEnd;
        (void)giveBackAtThreadEnd;
    }
    cached = {this, nullptr, block, 0};
    PushFree(cached.head, block, m_blockSize);
    cached.count = 1;
}

void* CDefaultAllocator::Alloc(std::size_t size) { return std::malloc(size); }

void CDefaultAllocator::Free(void* block) { std::free(block); }

namespace {
constexpr std::size_t kThreadCached = 1024;
}  // namespace

// Small blocks move by a new block, a copy and a free: the C library serves those from its
// thread's cache of recent blocks (up to about 1 KiB), where its realloc takes the arena's
// general path, which splits and merges free chunks, for the block it moves to. Larger blocks
// go through realloc, which may grow them in place.
void* CDefaultAllocator::Realloc(void* block, std::size_t size)
{
    if (block == nullptr || size > kThreadCached) return std::realloc(block, size);
    return ReallocHeld(block, malloc_usable_size(block), size);
}

void* CDefaultAllocator::ReallocHeld(void* block, std::size_t held, std::size_t size)
{
    if (size > kThreadCached) return std::realloc(block, size);
    if (size <= held) return block;
    void* moved = std::malloc(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, held);
    std::free(block);
    return moved;
}

CStringMemPool::CStringMemPool()
    : m_fixed{{kClasses[0].blocksPerChunk, kClasses[0].blockSize, &m_chunks},
              {kClasses[1].blocksPerChunk, kClasses[1].blockSize, &m_chunks},
              {kClasses[2].blocksPerChunk, kClasses[2].blockSize, &m_chunks},
              {kClasses[3].blocksPerChunk, kClasses[3].blockSize, &m_chunks},
              {kClasses[4].blocksPerChunk, kClasses[4].blockSize, &m_chunks}}
{
    InitializeCriticalSection(&m_chunks.lock);
}

CAllocator* CStringMemPool::ClassFor(std::size_t n)
{
    const int index = ClassIndex(n);
    if (index == kFixedClasses) return &m_heap;
    return &m_fixed[index];
}

// Inlined into Free, the path of every pooled string's end.
[[gnu::always_inline]] inline CFixedAllocator* CStringMemPool::FixedOwner(const void* block)
{
    // The chunk at the aligned address below the block, when there is one, and when its
    // payload holds the block (not its head, nor the unused rest of its step).
    CFixedAllocator* owner = m_chunks.index.Find(block);
    if (owner == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    auto* chunk = reinterpret_cast<CZvPoolChunk*>(address & ~(kZvPoolChunkAlign - 1));
    const auto start = reinterpret_cast<std::uintptr_t>(Payload(chunk));
    if (start <= address && address < start + static_cast<std::uintptr_t>(chunk->payloadBytes)) return owner;
    return nullptr;
}

CAllocator* CStringMemPool::FindOwner(const void* block)
{
    CFixedAllocator* owner = FixedOwner(block);
    if (owner != nullptr) return owner;
    return &m_heap;
}

// The fixed classes' allocators are final: called directly, without the virtual call.
void* CStringMemPool::Alloc(std::size_t n)
{
    const int index = ClassIndex(n);
    if (index == kFixedClasses) return m_heap.Alloc(n);
    return m_fixed[index].Alloc(n);
}

void CStringMemPool::Free(void* block)
{
    if (block == nullptr) return;
    if (CFixedAllocator* owner = FixedOwner(block))
        owner->Free(block);
    else
        m_heap.Free(block);
}

void* CStringMemPool::Realloc(void* block, std::size_t n)
{
    if (block == nullptr) return Alloc(n);
    CFixedAllocator* owner = FixedOwner(block);
    // A heap block stays on the heap, whatever its new size.
    if (owner == nullptr) return m_heap.Realloc(block, n);
    return MoveBlock(owner, block, n);
}

void* CStringMemPool::ReallocSized(void* block, std::size_t held, std::size_t n)
{
    if (block == nullptr) return Alloc(n);
    const int index = ClassIndex(held);
    if (index == kFixedClasses) return m_heap.ReallocHeld(block, held, n);
    // Growth inside the class (a string's first steps): the block already has the room.
    if (ClassIndex(n) == index) return block;
    return MoveBlock(&m_fixed[index], block, n);
}

void CStringMemPool::FreeSized(void* block, std::size_t held)
{
    if (block == nullptr) return;
    const int index = ClassIndex(held);
    if (index == kFixedClasses)
        m_heap.Free(block);
    else
        m_fixed[index].Free(block);
}

void* CStringMemPool::MoveBlock(CFixedAllocator* owner, void* block, std::size_t n)
{
    CAllocator* target = ClassFor(n);
    if (owner == target) return block;
    void* moved = target->Alloc(n);
    if (moved == nullptr) return nullptr;
    const auto oldSize = static_cast<std::size_t>(owner->BlockSize());
    std::memcpy(moved, block, n < oldSize ? n : oldSize);
    owner->Free(block);
    return moved;
}

CStringMemPool* GetStringMemPool()
{
    static CStringMemPool* pool = new CStringMemPool;
    return pool;
}

BOOL IsStringPoolEnabled()
{
    static const BOOL enabled = wcsstr(GetCommandLineW(), u"/DisableMemPool") == nullptr ? TRUE : FALSE;
    return enabled;
}

namespace {

// The pool the StringPool* blocks come from, or null when "/DisableMemPool" sends them to the
// heap. Set by the first allocation, which comes before the growth or free of any block (a
// thread that frees a block another made learns of it through whatever handed the block
// over), so those paths read it without the first-use checks of the two functions above.
CStringMemPool* g_blockPool = nullptr;

CStringMemPool* AllocationPool()
{
    static CStringMemPool* const pool = IsStringPoolEnabled() ? (g_blockPool = GetStringMemPool()) : nullptr;
    return pool;
}

void* AllocateBlock(std::size_t n)
{
    CStringMemPool* pool = AllocationPool();
    return pool != nullptr ? pool->Alloc(n) : std::malloc(n);
}

}  // namespace

void* StringPoolAlloc(std::size_t n)
{
    void* block = AllocateBlock(n);
    if (block != nullptr) std::memset(block, 0, n);
    return block;
}

void* StringPoolRealloc(void* block, std::size_t n)
{
    if (block == nullptr) return AllocateBlock(n);
    return g_blockPool != nullptr ? g_blockPool->Realloc(block, n) : std::realloc(block, n);
}

void StringPoolFree(void* block)
{
    if (g_blockPool != nullptr)
        g_blockPool->Free(block);
    else
        std::free(block);
}

void* StringPoolReallocSized(void* block, std::size_t held, std::size_t n)
{
    if (block == nullptr) return AllocateBlock(n);
    return g_blockPool != nullptr ? g_blockPool->ReallocSized(block, held, n) : std::realloc(block, n);
}

void StringPoolFreeSized(void* block, std::size_t held)
{
    if (g_blockPool != nullptr)
        g_blockPool->FreeSized(block, held);
    else
        std::free(block);
}
