#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessel/string_mgr.h"
#include "tessel/string_pool.h"
#include "tessel/zvstring.h"

namespace {

// The fixed class index of a block, or -1 for the heap.
int ClassOf(const void* block)
{
    CStringMemPool* pool = GetStringMemPool();
    CAllocator* owner = pool->FindOwner(block);
    for (int i = 0; i < CStringMemPool::kFixedClasses; ++i)
        if (owner == &pool->FixedClass(i)) return i;
    EXPECT_EQ(owner, &pool->Heap());
    return -1;
}

TEST(StringPool, RequestsGoToTheFirstClassThatHoldsThem)
{
    ASSERT_TRUE(IsStringPoolEnabled());
    struct Case {
        std::size_t bytes;
        int sizeClass;
    };
    const Case cases[] = {{1, 0}, {8, 0}, {9, 1}, {20, 2}, {32, 2}, {33, 3}, {64, 3}, {65, 4}, {128, 4}, {129, -1}};
    for (const auto& c : cases) {
        auto* block = static_cast<unsigned char*>(StringPoolAlloc(c.bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(ClassOf(block), c.sizeClass) << c.bytes;
        for (std::size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(block[i], 0) << "zeroed, byte " << i;
        std::memset(block, 0xA5, c.bytes);
        StringPoolFree(block);
    }
    StringPoolFree(nullptr);
}

TEST(StringPool, FreedBlocksAreReusedByTheirOwnClass)
{
    CFixedAllocator& fixed = GetStringMemPool()->FixedClass(3);
    void* a = fixed.Alloc(64);
    fixed.Free(a);
    EXPECT_EQ(fixed.Alloc(64), a) << "the free list is last in, first out";
    fixed.Free(a);
    fixed.Free(nullptr);
}

// An allocator of its own, with chunks of four blocks, so that every chunk it adds shows;
// kept for the life of the process, as the pool's are.
struct SmallChunks {
    CZvPoolChunkList* chunks;
    CFixedAllocator* fixed;
};
SmallChunks MakeSmallChunks()
{
    static auto* kept = new std::vector<SmallChunks>;
    auto* chunks = new CZvPoolChunkList;
    InitializeCriticalSection(&chunks->lock);
    kept->push_back({chunks, new CFixedAllocator(4, 64, chunks)});
    return kept->back();
}

int ChunkCount(const CZvPoolChunkList& chunks)
{
    int count = 0;
    for (const CZvPoolChunk* chunk = chunks.head; chunk != nullptr; chunk = chunk->next)
        ++count;
    return count;
}

// Blocks freed on a thread wait in that thread's cache: they must reach the class's free list
// for other threads, once there are many of them and when the thread ends, or the class would
// keep adding chunks while freed blocks lie unused.
TEST(StringPool, BlocksFreedOnAnotherThreadServeThisOne)
{
    struct Case {
        const char* name;
        int freedThere;    // blocks the other thread allocates and frees
        int takenHere;     // blocks this thread then allocates
        bool threadEnded;  // whether the other thread has ended meanwhile
    };
    const Case cases[] = {
        {"after the thread ended", 4, 4, true},
        {"many, while the thread runs", 1000, 500, false},
    };
    for (const auto& c : cases) {
        const SmallChunks pool = MakeSmallChunks();
        std::mutex lock;
        std::condition_variable changed;
        bool freed = false;
        bool done = false;
        std::thread other([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < c.freedThere; ++i)
                blocks.push_back(pool.fixed->Alloc(64));
            for (void* block : blocks)
                pool.fixed->Free(block);
            std::unique_lock<std::mutex> hold(lock);
            freed = true;
            changed.notify_all();
            if (!c.threadEnded) changed.wait(hold, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return freed; });
        }
        if (c.threadEnded) other.join();
        const int before = ChunkCount(*pool.chunks);
        std::vector<void*> taken;
        for (int i = 0; i < c.takenHere; ++i)
            taken.push_back(pool.fixed->Alloc(64));
        EXPECT_EQ(ChunkCount(*pool.chunks), before) << c.name << ": no new chunk for blocks that were freed";
        for (void* block : taken)
            pool.fixed->Free(block);
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
            changed.notify_all();
        }
        if (!c.threadEnded) other.join();
    }
}

TEST(StringPool, ReallocKeepsMovesOrStaysOnTheHeap)
{
    struct Case {
        std::size_t from;
        std::size_t to;
        bool unchanged;  // the same block comes back
        int sizeClass;
    };
    const Case cases[] = {
        {20, 30, true, 2},     {20, 40, false, 3},   {40, 20, false, 2},
        {100, 129, false, -1}, {200, 50, false, -1}, {200, 400, false, -1},
    };
    // The owner looked up, and the sized form told the size the block was asked with.
    for (const bool sized : {false, true}) {
        for (const auto& c : cases) {
            auto* block = static_cast<unsigned char*>(StringPoolAlloc(c.from));
            for (std::size_t i = 0; i < c.from; ++i)
                block[i] = static_cast<unsigned char>(i + 1);
            auto* moved = static_cast<unsigned char*>(sized ? StringPoolReallocSized(block, c.from, c.to)
                                                            : StringPoolRealloc(block, c.to));
            ASSERT_NE(moved, nullptr);
            if (c.unchanged) {
                EXPECT_EQ(moved, block) << c.from << "->" << c.to << (sized ? " sized" : "");
            }
            EXPECT_EQ(ClassOf(moved), c.sizeClass) << c.from << "->" << c.to << (sized ? " sized" : "");
            const std::size_t kept = c.from < c.to ? c.from : c.to;
            for (std::size_t i = 0; i < kept; ++i)
                ASSERT_EQ(moved[i], static_cast<unsigned char>(i + 1))
                    << c.from << "->" << c.to << " byte " << i << (sized ? " sized" : "");
            StringPoolFree(moved);
        }
    }
    void* fresh = StringPoolRealloc(nullptr, 24);
    EXPECT_EQ(ClassOf(fresh), 2);
    StringPoolFree(fresh);
}

TEST(StringManager, AllocateAndReallocateRefuseNegativeCounts)
{
    IZvStringMgr* mgr = GetZvStringMgr();
    EXPECT_EQ(mgr->Clone(), mgr);
    EXPECT_EQ(mgr->Allocate(-1, 2), nullptr);
    EXPECT_EQ(mgr->Allocate(0x7FFFFFFF, 2), nullptr) << "capacity beyond the byte count";

    CZvStringData* data = mgr->Allocate(0, 2);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->refs, 1);
    EXPECT_EQ(data->capacityBytes, 0);
    EXPECT_EQ(data->lengthBytes, 0);
    EXPECT_EQ(data->pendingBstr, nullptr);
    EXPECT_EQ(*static_cast<WCHAR*>(data->Chars()), 0);
    EXPECT_EQ(mgr->Reallocate(data, -1, 2), nullptr);

    data->lengthBytes = 6;
    data->refs = 3;
    std::memcpy(data->Chars(), u"abc", 8);
    CZvStringData* grown = mgr->Reallocate(data, 60, 2);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->capacityBytes, 120);
    EXPECT_EQ(grown->lengthBytes, 6);
    EXPECT_EQ(grown->refs, 3);
    EXPECT_EQ(std::u16string(static_cast<WCHAR*>(grown->Chars())), u"abc");
    // A heap block whose text fills its room moves with all of it and its terminator.
    const std::u16string full(60, u'f');
    std::memcpy(grown->Chars(), full.c_str(), (full.size() + 1) * sizeof(WCHAR));
    grown->lengthBytes = 120;
    CZvStringData* moved = mgr->Reallocate(grown, 300, 2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->capacityBytes, 600);
    EXPECT_EQ(moved->lengthBytes, 120);
    EXPECT_EQ(std::u16string(static_cast<WCHAR*>(moved->Chars())), full);
    mgr->Free(moved);
}

TEST(StringManager, NilDataSurvivesAsManyReleasesAsItWasHandedOut)
{
    IZvStringMgr* mgr = GetZvStringMgr();
    CZvStringData* nil = mgr->GetNilString();
    const LONG before = nil->refs;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mgr->GetNilString(), nil);
    EXPECT_EQ(nil->refs, before + 100);
    for (int i = 0; i < 100; ++i)
        InterlockedDecrement(&nil->refs);
    {
        // Strings share it without counting: their copies, writes and releases leave its
        // count alone, so it stays shared (every write forks) and never reaches the pool.
        CZvStringW strings[100];
        EXPECT_EQ(strings[99].GetString(), nil->Chars());
        CZvStringW copy(strings[0]);
        strings[1] = copy;
        strings[2] += u"text";
        strings[2].Empty();
        EXPECT_EQ(strings[2].GetString(), nil->Chars());
        EXPECT_EQ(nil->refs, before);
    }
    EXPECT_EQ(nil->refs, before);
    EXPECT_EQ(nil->capacityBytes, 0);
    EXPECT_EQ(*static_cast<WCHAR*>(nil->Chars()), 0);
    EXPECT_EQ(ClassOf(nil), -1) << "never a pool block";
    InterlockedDecrement(&nil->refs);
}

TEST(StringManager, SmallStringsComeFromThePools)
{
    // Header plus text and terminator: 24 + 2 x 52 = 128 bytes on 64-bit.
    const int pooled = static_cast<int>((128 - sizeof(CZvStringData)) / 2) - 1;
    const CZvStringW fits(std::u16string(pooled, u'x').c_str());
    const CZvStringW beyond(std::u16string(pooled + 1, u'x').c_str());
    EXPECT_EQ(ClassOf(reinterpret_cast<const CZvStringData*>(fits.GetString()) - 1), 4);
    EXPECT_EQ(ClassOf(reinterpret_cast<const CZvStringData*>(beyond.GetString()) - 1), -1);
}

// The manager frees and grows blocks by the size their header tells, without the owner
// look-up: at each class boundary, for both character sizes, a freed block must go back to its
// own class (the next block of that class is the same one, from the thread's cache) and a grown
// one must land in the class of its new size.
TEST(StringManager, SizedFreeAndGrowthKeepEveryBlockInItsClass)
{
    CZvStringMgr* mgr = GetZvStringMgr();
    const int header = static_cast<int>(sizeof(CZvStringData));
    for (const int charSize : {1, 2}) {
        for (int c = 0; c < CStringMemPool::kFixedClasses; ++c) {
            const int classBytes = GetStringMemPool()->FixedClass(c).BlockSize();
            if (classBytes <= header + charSize) continue;  // no string block is that small
            // The most characters the class holds, and one more, which needs the next class.
            const int most = (classBytes - header) / charSize - 1;
            for (const int chars : {most, most + 1}) {
                const int expected = chars == most ? c : (c + 1 < CStringMemPool::kFixedClasses ? c + 1 : -1);
                CZvStringData* data = mgr->Allocate(chars, charSize);
                ASSERT_NE(data, nullptr);
                ASSERT_EQ(ClassOf(data), expected) << charSize << " x " << chars;
                mgr->Free(data);
                if (expected >= 0) {
                    void* again = GetStringMemPool()->FixedClass(expected).Alloc(1);
                    EXPECT_EQ(again, static_cast<void*>(data)) << "freed into its own class: " << charSize << " x " << chars;
                    GetStringMemPool()->FixedClass(expected).Free(again);
                }
            }
            // Growth from the smallest block of the class to the next class's first size.
            CZvStringData* data = mgr->Allocate(most, charSize);
            ASSERT_NE(data, nullptr);
            std::memset(data->Chars(), 0x41, static_cast<std::size_t>(most) * charSize);
            data->lengthBytes = most * charSize;
            CZvStringData* grown = mgr->Reallocate(data, most + 1, charSize);
            ASSERT_NE(grown, nullptr);
            EXPECT_EQ(ClassOf(grown), c + 1 < CStringMemPool::kFixedClasses ? c + 1 : -1) << charSize << " x " << most;
            EXPECT_EQ(static_cast<unsigned char*>(grown->Chars())[most * charSize - 1], 0x41);
            EXPECT_EQ(grown->lengthBytes, most * charSize);
            mgr->Free(grown);
        }
    }
}

// The switch is read from the command line, so a child process shows its effect.
std::string RunProbe(const std::string& arguments)
{
    const std::string command = std::string("'") + STRING_POOL_PROBE + "' " + arguments;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return "popen failed";
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr)
        text += buffer;
    const int status = pclose(out);
    if (status != 0) text += " exit " + std::to_string(status);
    return text;
}

TEST(StringPoolSwitch, DisableMemPoolAnywhereInTheCommandLineSendsBlocksToTheHeap)
{
    struct Case {
        const char* arguments;
        const char* expected;
    };
    const Case cases[] = {
        {"", "enabled=1 pooled=1\n"},
        {"/DisableMemPool", "enabled=0 pooled=0\n"},
        {"--name=x/DisableMemPooly", "enabled=0 pooled=0\n"},
        {"/disablemempool", "enabled=1 pooled=1\n"},
        {"/Disable MemPool", "enabled=1 pooled=1\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunProbe(c.arguments), c.expected) << c.arguments;
}

}  // namespace
