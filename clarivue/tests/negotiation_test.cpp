#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "file_player.h"
#include "manager.h"
#include "plugin_data.h"
#include "utility.h"

namespace {

using clarivue::testing::DispatchStubs;
using clarivue::testing::VideoInstanceStubs;
using clarivue::testing::SiteStubs;

using namespace clarivue;

const std::vector<BYTE> kGolden = {0x00, 0x01, 0x00, 0x01, 0x04, 0x00, 0x03, 0x02, 0x11, 0x02, 0x01, 0x0A, 0x03,
                                   0x04, 0x00, 0x02, 0x04, 0x01, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01,
                                   0x01, 0x06, 0x01, 0x04, 0x07, 0x04, 0x00, 0x00, 0x09, 0x60, 0x08, 0x01, 0x01};

PluginData GoldenRecord()
{
    PluginData d;
    d.dwSDK = 0x00030211;
    d.cCamera = 10;
    d.dwFW = 0x00020401;
    d.cHDUser = 1;
    d.nCPUCore = 4;
    d.dwCPUMHz = 2400;
    d.cAudioAvailable = 1;
    return d;
}

TEST(CapabilityBlock, GoldenBlockEncodesAndDecodes)
{
    ASSERT_EQ(kGolden.size(), kCapabilityBlockSize);
    IZvBuffer* block = nullptr;
    GoldenRecord().Encode(&block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<BYTE>(block->GetData(), block->GetData() + block->GetSize()), kGolden);
    block->Release();
    PluginData d;
    d.Decode(kGolden.data(), static_cast<DWORD>(kGolden.size()));
    BYTE a[kPluginRecordSize], b[kPluginRecordSize];
    d.ToRecord(a);
    GoldenRecord().ToRecord(b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

TEST(CapabilityBlock, TolerantReaderSurvivesDamagedBlocks)
{
    struct Case {
        const char* what;
        std::vector<BYTE> block;
        BYTE camera;
        DWORD mhz;
        BYTE cores;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, 0, 0},
        {"lone tag", {0x02}, 0, 0, 0},
        {"length beyond the end keeps earlier items", {0x02, 0x01, 0x0A, 0x07, 0x04, 0x00, 0x00}, 10, 0, 0},
        {"unknown tag 9 of length 3 is skipped", {0x02, 0x01, 0x0A, 0x09, 0x03, 1, 2, 3, 0x06, 0x01, 0x02}, 10, 0, 2},
        {"known tag with another width is skipped", {0x07, 0x02, 0x09, 0x60, 0x06, 0x01, 0x08}, 0, 0, 8},
        {"zero length takes nothing", {0x02, 0x00, 0x06, 0x01, 0x03}, 0, 0, 3},
        {"a camera type this side does not know is kept", {0x02, 0x01, 0x07}, 7, 0, 0},
        {"a clock beyond any probe is kept", {0x07, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFF, 0},
        {"every length 255", std::vector<BYTE>(40, 0xFF), 0, 0, 0},
    };
    for (const Case& c : cases) {
        PluginData d;
        d.Decode(c.block.data(), static_cast<DWORD>(c.block.size()));
        EXPECT_EQ(d.cCamera, c.camera) << c.what;
        EXPECT_EQ(d.dwCPUMHz, c.mhz) << c.what;
        EXPECT_EQ(d.nCPUCore, c.cores) << c.what;
    }
    PluginData d;
    d.Decode(static_cast<IZvBuffer*>(nullptr));
    EXPECT_EQ(d.cCamera, 0);
}

// The peer's fields are read as they stand, not rewritten to this side's notion of them.
TEST(CapabilityBlock, KeepsThePeersValuesAsSent)
{
    const std::vector<BYTE> block = {0x02, 0x01, 0x09, 0x08, 0x01, 0x10, 0x07, 0x04, 0x00,
                                     0x00, 0x17, 0x70, 0x05, 0x01, 0x02};
    PluginData d;
    d.Decode(block.data(), static_cast<DWORD>(block.size()));
    EXPECT_EQ(d.cCamera, 9);
    EXPECT_EQ(d.cAudioAvailable, 0x10);
    EXPECT_EQ(d.dwCPUMHz, 6000u);
    EXPECT_EQ(d.cHDUser, 2);
}

TEST(PluginRecord, TextsThatFillTheirFieldAreReadWithinIt)
{
    PluginData d = GoldenRecord();
    for (WCHAR& c : d.firmwareText)
        c = u'F';
    for (WCHAR& c : d.serialText)
        c = u'S';
    BYTE record[kPluginRecordSize];
    d.ToRecord(record);
    PluginData back;
    ASSERT_TRUE(back.FromRecord(record, sizeof record));
    EXPECT_EQ(back.FirmwareText(), CZvStringW(u"FFFFFFFFFFFFFFFFF"));
    EXPECT_EQ(back.SerialText(), CZvStringW(u"SSSSSSSSSSSSSS"));
    EXPECT_TRUE(back.SecondText().IsEmpty());
    EXPECT_EQ(record[4], 0x60);  // little-endian clock at offset 4
    EXPECT_EQ(record[5], 0x09);
    EXPECT_FALSE(back.FromRecord(record, sizeof record - 1));
}

TEST(PluginRecord, ClockFallsBackToTheRegistryThenTo1500)
{
    EXPECT_EQ(ChooseCpuMHz(2400, 0), 2400u);
    EXPECT_EQ(ChooseCpuMHz(0, 3000), 3000u);
    EXPECT_EQ(ChooseCpuMHz(6000, 3000), 3000u);
    EXPECT_EQ(ChooseCpuMHz(0, 0), 1500u);
    EXPECT_EQ(ChooseCpuMHz(5001, 9000), 1500u);
}

TEST(Utilities, ResolutionNamesAndHResultNames)
{
    CZvStringW text;
    EXPECT_EQ(ResolutionName(15, &text), std::make_pair(640, 480));
    EXPECT_EQ(text, CZvStringW(u"VGA(640x480)"));
    ResolutionName(17, &text, false);
    EXPECT_EQ(text, CZvStringW(u"1920x1080"));
    for (WORD code : {WORD{1}, WORD{18}}) {
        EXPECT_EQ(ResolutionName(code, &text), std::make_pair(1280, 720));
        EXPECT_EQ(text, CZvStringW(u"NO_VIDEO(N/A)"));
        ResolutionName(code, &text, false);
        EXPECT_EQ(text, CZvStringW(u"N/A"));
    }
    EXPECT_EQ(MapRemoteResolutionToPreview(16), 2);
    EXPECT_EQ(MapRemoteResolutionToPreview(13), 0);
    EXPECT_EQ(MapRemoteResolutionToPreview(4), 1);
    EXPECT_EQ(HResultName(E_INVALIDARG), CZvStringW(u"E_INVALIDARG"));
    // Each unknown value keeps its own text, also when threads ask at once.
    const CZvStringW first = HResultName(static_cast<HRESULT>(0x80001234));
    const CZvStringW second = HResultName(static_cast<HRESULT>(0x8000ABCD));
    EXPECT_EQ(first, CZvStringW(u"0x80001234"));
    EXPECT_EQ(second, CZvStringW(u"0x8000abcd"));
    EXPECT_EQ(FormatTenths(125), CZvStringW(u"12.5"));
    EXPECT_EQ(FormatTenths(120), CZvStringW(u"12"));
    EXPECT_NE(FindFreeUdpPort(), 0);
}

TEST(Utilities, NetworkLevelCountsThresholdsNotAboveTheAverage)
{
    IZvData* stats = nullptr;
    ASSERT_EQ(ZvCreateData(&stats), S_OK);
    stats->SetDWord(u"STAT_dwVideoBitRateOut", 600000);
    stats->SetDWord(u"STAT_dwVideoBitRateIn", 200000);
    EXPECT_EQ(NetworkLevel(stats, false, false), 0);
    EXPECT_EQ(NetworkLevel(stats, true, false), 3);
    EXPECT_EQ(NetworkLevel(stats, false, true), 1);
    EXPECT_EQ(NetworkLevel(stats, true, true), 2);  // 400 kbit/s on average
    stats->Release();
}

// An instance whose state query answers a given state, or fails.
class FakeInstance final : public VideoInstanceStubs<IZvVideoInstance> {
public:
    explicit FakeInstance(WORD state, bool fails = false) : state_(state), fails_(fails) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetState(WORD* state) override
    {
        if (fails_) return E_FAIL;
        *state = state_;
        return S_OK;
    }

private:
    WORD state_;
    bool fails_;
};

TEST(NegotiationRules, BusyOverEveryConnectionState)
{
    struct Case {
        const char* what;
        bool present;
        WORD state;
        bool queryFails;
        bool busy;
    };
    const Case cases[] = {
        {"no instance", false, 0, false, false}, {"idle", true, 0, false, true},
        {"connecting", true, 1, false, true},    {"in a call", true, 2, false, true},
        {"closed", true, 3, false, false},       {"state query fails", true, 2, true, false},
    };
    for (const Case& c : cases) {
        FakeInstance instance(c.state, c.queryFails);
        std::map<DWORD, IZvVideoInstance*> table;
        if (c.present) table[42] = &instance;
        EXPECT_EQ(IsCallBusy(table, 0), c.busy) << c.what << ", any uin";
        EXPECT_EQ(IsCallBusy(table, 42), c.busy) << c.what << ", its uin";
        EXPECT_FALSE(IsCallBusy(table, 7)) << c.what << ", another uin";
    }
}

TEST(NegotiationRules, AuthorisationOverBothSides)
{
    // active, local HD user with camera, peer HD user, peer camera -> authorised
    const struct {
        bool active, local, remote, camera, authorised;
    } cases[] = {
        {true, true, false, false, true},   {true, false, true, false, true},   {true, false, false, true, false},
        {true, false, false, false, false}, {false, true, false, false, true},  {false, false, true, true, true},
        {false, false, true, false, false}, {false, false, false, true, false}, {false, false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAuthorized(c.active, c.local, c.remote, c.camera), c.authorised)
            << c.active << c.local << c.remote << c.camera;
}

struct Frames {
    std::atomic<int> count{0};
    std::atomic<int> bytes{0};
    static void Take(void* user, const BYTE*, int length)
    {
        auto* f = static_cast<Frames*>(user);
        f->bytes += length;
        ++f->count;
    }
};

std::string WriteFile(const std::string& content)
{
    char path[] = "/tmp/fileplayerXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return path;
}

template <class F>
bool WaitFor(F done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(FilePlayerSource, ReplaysFramesAndStopsPromptlyDuringALongSleep)
{
    // The second time stamp asks for an hour's pause; it is clamped, and Stop wakes the thread.
    const std::string path = WriteFile("7 head 0 3 abc 3600000 2 xy 3600001");
    Frames frames;
    FilePlayer player(&Frames::Take, &frames, path);
    player.Start();
    ASSERT_TRUE(WaitFor([&] { return frames.count >= 1; }));
    player.Stop();
    std::remove(path.c_str());
}

TEST(FilePlayerSource, RejectsBadLengthsAndEndsWithoutAFile)
{
    Frames frames;
    {
        FilePlayer missing(&Frames::Take, &frames, "/tmp/no-such-file-player-input");
        missing.Start();
        missing.Stop();
    }
    for (const char* content : {"1 h 0 -5 x", "1 h 0 999999999 x", "1 h 0 0 x"}) {
        const std::string path = WriteFile(content);
        FilePlayer player(&Frames::Take, &frames, path);
        player.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        player.Stop();
        std::remove(path.c_str());
    }
    EXPECT_EQ(frames.count, 0);
}

TEST(FilePlayerSource, TruncatedLastFrameStartsTheReplayOver)
{
    const std::string path = WriteFile("1 h 0 2 ab 1 9 abcdef");
    Frames frames;
    FilePlayer player(&Frames::Take, &frames, path);
    player.Start();
    EXPECT_TRUE(WaitFor([&] { return frames.count >= 3; }));
    player.Stop();
    EXPECT_EQ(frames.bytes, frames.count * 2);
    std::remove(path.c_str());
}

}  // namespace
