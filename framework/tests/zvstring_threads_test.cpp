#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessel/string_pool.h"
#include "tessel/zvstring.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

std::u16string Text(const CZvStringW& s) { return {s.GetString(), static_cast<std::size_t>(s.GetLength())}; }

// Copies made while the process has one thread count plainly; the threads started next
// release them with interlocked decrements. ctest runs each test in a process of its own, so
// there the copies come before the process's first thread.
TEST(ZvStringThreads, CountsTakenBeforeTheFirstThreadStayExactOnEightThreads)
{
    CZvStringW original(u"shared before the threads start");
    const WCHAR* const block = original.GetString();
    std::vector<std::vector<CZvStringW>> copies(kThreads, std::vector<CZvStringW>(kRounds, original));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&copies, t] {
            std::vector<CZvStringW>& mine = copies[static_cast<std::size_t>(t)];
            for (CZvStringW& copy : mine) {
                CZvStringW again = copy;
                copy = CZvStringW();
            }
            mine.clear();
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The sole owner again: a write keeps the block, where a count left too high would fork
    // it (and one too low would have freed it under a copy, which the sanitizers report).
    EXPECT_EQ(original.GetBuffer(original.GetLength()), block);
    EXPECT_EQ(Text(original), u"shared before the threads start");
}

// Eight threads copy, read, write their own copies of and destroy strings that share blocks
// with strings of the other threads; strings also change threads before they are destroyed.
TEST(ZvStringThreads, SharedBlocksSurviveCopiesReadsAndDestructionOnEightThreads)
{
    std::vector<CZvStringW> shared;
    std::vector<std::u16string> expected;
    for (int i = 0; i < 16; ++i) {
        // Short texts from the pools and long ones from the heap.
        expected.push_back(std::u16string(static_cast<std::size_t>(i * 7 + 1), static_cast<char16_t>(u'a' + i)));
        shared.emplace_back(expected.back().c_str());
    }

    std::mutex handoffLock;
    std::vector<CZvStringW> handoff;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const auto index = static_cast<std::size_t>((round + t) % shared.size());
                CZvStringW copy = shared[index];
                CZvStringW second;
                second = copy;
                if (Text(second) != expected[index]) ++mismatches;
                // A write forks: the other threads' copies keep their text.
                copy += u"!";
                copy.MakeUpper();
                if (copy.GetLength() != static_cast<int>(expected[index].size()) + 1) ++mismatches;
                CZvStringW empty;
                empty = CZvStringW();
                {
                    std::lock_guard<std::mutex> lock(handoffLock);
                    handoff.push_back(second);
                    if (handoff.size() > 32) handoff.erase(handoff.begin(), handoff.begin() + 16);
                }
                void* block = StringPoolAlloc(static_cast<std::size_t>(round % 160) + 1);
                static_cast<char*>(block)[0] = 1;
                StringPoolFree(block);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (std::size_t i = 0; i < shared.size(); ++i)
        EXPECT_EQ(Text(shared[i]), expected[i]);
}

}  // namespace
