// The profile manager's decisions over a series of seconds of statistics.
#include <gtest/gtest.h>

#include "profile_levels.h"

namespace {

using clarivue::ProfileLevels;

struct Second {
    DWORD kbpsOut;
    DWORD remoteCpu;
};

IZvData* Stats(const Second& s)
{
    IZvData* bag = nullptr;
    ZvCreateData(&bag);
    bag->SetDWord(u"STAT_dwVideoBitRateOut", s.kbpsOut * 1000);
    bag->SetDWord(u"STAT_dwRemoteCPUUsage", s.remoteCpu);
    bag->SetDWord(u"STAT_dwVideoFrameRateOut", 20);
    return bag;
}

// What one decision wrote.
struct Written {
    bool decided = false;
    WORD resolution = 0;  // 0 when not written
    bool hasResolution = false;
    DWORD bitRate = 0;
    WORD frameRate = 0;
};

Written Tick(ProfileLevels& levels, const Second& s)
{
    IZvData* stats = Stats(s);
    IZvData* params = nullptr;
    ZvCreateData(&params);
    Written w;
    w.decided = levels.Tick(stats, params);
    w.hasResolution = SUCCEEDED(params->GetWord(u"AvParam_wResolution", &w.resolution));
    params->GetDWord(u"AvParam_dwBitRate", &w.bitRate);
    params->GetWord(u"AvParam_wFrameRate", &w.frameRate);
    stats->Release();
    params->Release();
    return w;
}

// Ticks until the next decision and answers it.
Written Decide(ProfileLevels& levels, const Second& s)
{
    for (int i = 0; i < 100; ++i) {
        const Written w = Tick(levels, s);
        if (w.decided) return w;
    }
    return {};
}

TEST(ProfileLevels, FirstDecisionAfterFiveSecondsThenEveryTwenty)
{
    ProfileLevels levels;
    levels.Restart(3);
    int ticks = 0;
    while (!Tick(levels, {300, 0}).decided)
        ++ticks;
    EXPECT_EQ(ticks + 1, 5);
    ticks = 0;
    while (!Tick(levels, {300, 0}).decided)
        ++ticks;
    EXPECT_EQ(ticks + 1, 20);
}

TEST(ProfileLevels, StepsDownUnderACapAndUpWhenItLifts)
{
    ProfileLevels levels;
    levels.Restart(3);
    ASSERT_EQ(levels.Level(), 1);
    // 60 kbit/s carries only level 0: one step down with its parameters.
    Written w = Decide(levels, {60, 0});
    EXPECT_EQ(levels.Level(), 0);
    ASSERT_TRUE(w.hasResolution);
    EXPECT_EQ(w.resolution, 14);
    EXPECT_EQ(w.bitRate, 150u);
    // At level 0 a low rate changes nothing more than the frame rate.
    w = Decide(levels, {60, 0});
    EXPECT_EQ(levels.Level(), 0);
    EXPECT_FALSE(w.hasResolution);
    // The down hold still runs after one window, so the jump up waits until it has run out.
    for (int i = 0; i < 10 && levels.Level() == 0; ++i)
        Decide(levels, {1500, 0});
    EXPECT_EQ(levels.Level(), 3);
}

TEST(ProfileLevels, BusyPeerProcessorStepsDownButNotBelowZero)
{
    ProfileLevels levels;
    levels.Restart(3);
    Written w = Decide(levels, {1500, 85});
    EXPECT_EQ(levels.Level(), 0);
    EXPECT_TRUE(w.hasResolution);
    w = Decide(levels, {1500, 85});
    EXPECT_EQ(levels.Level(), 0);
    EXPECT_FALSE(w.hasResolution);
    EXPECT_EQ(w.frameRate, 0);
}

TEST(ProfileLevels, FrameRateFollowsTheProfileAndTheLevelsThreshold)
{
    struct Case {
        int profile;
        DWORD kbps;
        WORD frameRate;
    };
    // At level 1 (threshold 250) with a rate that suggests level 1 or 2 but never above.
    const Case cases[] = {{0, 249, 12}, {0, 250, 22}, {1, 249, 22}, {1, 210, 22}};
    for (const Case& c : cases) {
        ProfileLevels levels;
        levels.Restart(1);
        levels.SetProfile(c.profile);
        const Written w = Decide(levels, {c.kbps, 0});
        EXPECT_EQ(levels.Level(), 1) << c.kbps;
        EXPECT_FALSE(w.hasResolution) << c.kbps;
        EXPECT_EQ(w.frameRate, c.frameRate) << "profile " << c.profile << ", " << c.kbps << " kbit/s";
    }
}

TEST(ProfileLevels, NotAnHDUserNeverClimbsAboveLevelOne)
{
    ProfileLevels levels;
    levels.Restart(1);
    for (int i = 0; i < 30; ++i)
        Decide(levels, {4000, 0});
    EXPECT_EQ(levels.Level(), 1);
}

TEST(ProfileLevels, HistoryKeepsTheNewestSamples)
{
    ProfileLevels levels;
    levels.Restart(3);
    for (std::size_t i = 0; i < ProfileLevels::kHistoryLimit + 50; ++i)
        levels.Tick(nullptr, nullptr);
    EXPECT_EQ(levels.HistorySize(), ProfileLevels::kHistoryLimit);
}

}  // namespace
