#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pal/error.h"
#include "pal/handle.h"
#include "pal/sync.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
    BOOL otherEntered = TRUE;
    std::thread([&] { otherEntered = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherEntered);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&cs);
        if (otherEntered) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, CountsExactlyUnderContention)
{
    LONG volatile counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&counter);
            for (int i = 0; i < 5000; ++i)
                InterlockedDecrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 5000);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 1, 40000), 40000);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 2), 1) << "no exchange when the comparand differs";
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(InterlockedExchange(&counter, 9), 1);
    EXPECT_EQ(InterlockedExchangeAdd(&counter, 3), 9);
    EXPECT_EQ(counter, 12);
}

TEST(Handles, ClosingAHandleThatIsNotOpenFails)
{
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7777))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
