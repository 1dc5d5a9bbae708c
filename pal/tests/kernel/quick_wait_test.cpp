#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pal/quick_wait.h"

namespace {

using namespace std::chrono_literals;

// Whether the waiter's next wait spins, after waits whose answers came at once (ready during
// the spin or, without one, when the block returns) or after a block longer than the longest
// spin.
TEST(QuickWait, SpinsOnlyWhileItsWaitsAreAnsweredWithinTheLongestSpin)
{
    enum Answer { kAtOnce, kLate };
    const struct {
        const char* what;
        std::vector<Answer> waits;
        bool spinsNext;
    } cases[] = {
        {"a new waiter has not seen a wait yet", {}, false},
        {"answered at once", {kAtOnce}, true},
        {"answered later than the longest spin", {kAtOnce, kAtOnce, kLate}, false},
        {"answered at once again after a late answer", {kLate, kAtOnce}, true},
    };
    for (const auto& c : cases) {
        pal::QuickWait wait(50ms);
        for (Answer a : c.waits) {
            const bool spins = wait.Start();
            if (a == kAtOnce && spins) {
                EXPECT_TRUE(wait.Spin([] { return true; })) << c.what;
            }
            if (a == kLate) std::this_thread::sleep_for(100ms);
            wait.Finish();
        }
        EXPECT_EQ(wait.Start(), c.spinsNext) << c.what;
    }
}

// A waiter whose waits alternate between short and long ones spins for the long ones: after a
// wait of 100 ms and a short one, an answer that another thread gives a moment later is taken
// during the spin.
TEST(QuickWait, SpinsForTheLongerOfItsRecentWaits)
{
    pal::QuickWait wait(1s);
    wait.Wait([] { return false; }, [] { std::this_thread::sleep_for(100ms); });
    wait.Wait([] { return true; }, [] {});
    std::atomic<bool> answered{false};
    std::thread answering([&] {
        std::this_thread::sleep_for(1ms);
        answered = true;
    });
    bool blocked = false;
    wait.Wait([&] { return answered.load(); }, [&] { blocked = true; });
    answering.join();
    EXPECT_FALSE(blocked) << "the answer came within the spin";
    // Without a long wait before it, the spin is as short as the waits were, and ends unanswered.
    pal::QuickWait quick(1s);
    quick.Wait([] { return true; }, [] {});
    EXPECT_TRUE(quick.Start());
    EXPECT_FALSE(quick.Spin([] { return false; }));
    quick.Finish();
}

}  // namespace
