/*
 * Runs whole video and voice calls inside one process and checks what comes out of the far end. A
 * Side owns an engine and a small pixel surface; its camera pictures go back into its own encoder,
 * and ConnectTo hands the resulting packets straight to the peer's receive functions. Tests
 * connect the sides, start them, poll with WaitFor until pixels, levels or statistics show the
 * expected effect, and stop the sources before the sides are destroyed. Other tests skip the call
 * and feed an engine or the C interface by hand with crafted packets, pictures and injected
 * faults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nyrocodec/engine.h"
#include "nyrocodec/nyrocodec.h"
#include "testing/temp_root.h"

namespace {

using nyro::Engine;
using nyro::PixelSurface;

// Both are 0xRRGGBB. Red and green differ by 160 and 144 in their top two channels, far beyond the
// tolerance of Near, so a side that showed its own camera could not pass for its peer. Blue
// differs by 32 and would not tell them apart.
constexpr std::uint32_t kRed = 0xC02020;
constexpr std::uint32_t kGreen = 0x20B040;

// Compares the three low bytes one by one and ignores the top byte. A channel may be off by 40,
// which leaves room for the colour conversion and lossy coding: 0xC0 (192) matches 152 to 232.
bool Near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -40 || d > 40) return false;
    }
    return true;
}

// Polls every 10 ms, up to 1000 times, so a failing condition costs at least ten seconds while a
// met one returns early.
template <class F>
bool WaitFor(F done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The condition runs once more after the loop, even when it has just succeeded. A condition
    // that consumes what it reads must therefore keep its result outside itself.
    return done();
}

// One side of a call: an engine whose camera feeds its encoder and whose packets go to the peer.
struct Side {
    explicit Side(std::uint32_t colour) : surface(pixels, 64, 48)
    {
        engine.SetPatternColour(colour);
        EXPECT_EQ(engine.Initialize(), 0);
        EXPECT_EQ(engine.InitializeCamera(), 0);
        EXPECT_EQ(engine.InitializeVideoEngine(true), 0);
        EXPECT_EQ(engine.InitializeVoiceEngine(), 0);
        // The camera's pictures pass through here on their way to the encoder, in the format and
        // size the engine names at that moment. The callback holds a pointer to this Side, so a
        // Side must stay where it was constructed.
        engine.RegisterRemoteData(
            [](void* user, const BYTE* data, int length) {
                Engine& e = static_cast<Side*>(user)->engine;
                int format, w, h;
                e.GetRemoteFormat(&format, &w, &h);
                e.TransferCameraData(format, data, w, h, length);
            },
            this);
        EXPECT_EQ(engine.InitializeRenderer(true, &surface), 0);
    }
    // Connects one direction: video, control and voice from this side to the peer. Tests that need
    // the peer's pictures or its receiver reports call it on both sides. The peer's engine is kept
    // as a plain pointer, so it must outlive the sending.
    void ConnectTo(Side& peer)
    {
        engine.RegisterSendVideoData(
            [](void* user, const BYTE* d, int n) { static_cast<Engine*>(user)->ReceiveVideoData(d, n); }, &peer.engine);
        engine.RegisterSendVideoControl(
            [](void* user, const BYTE* d, int n) { static_cast<Engine*>(user)->ReceiveVideoControl(d, n); },
            &peer.engine);
        engine.RegisterSendVoiceData(
            [](void* user, const BYTE* d, int n) { static_cast<Engine*>(user)->ReceiveVoiceData(d, n); }, &peer.engine);
    }
    // Starts video alone; tests that need sound call StartVoiceEngine themselves.
    void Start()
    {
        EXPECT_EQ(engine.StartVideoEngine(320, 240), 0);
        EXPECT_EQ(engine.StartCamera(), 0);
    }
    // Stops the sources before either side goes away, so no packet reaches a destroyed peer.
    void Stop()
    {
        engine.StopCamera();
        engine.StopVoiceEngine();
    }

    // The order matters: the surface is built on the pixels, and the engine, declared last, is
    // destroyed first, while the surface it draws into still exists.
    std::uint32_t pixels[64 * 48] = {};
    PixelSurface surface;
    Engine engine;
};

TEST(EngineCall, EachSideRendersThePeersPatternColour)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    b.ConnectTo(a);
    a.Start();
    b.Start();
    // The lower half of the pattern is the sender's colour; the moving bar stays in the top quarter.
    EXPECT_TRUE(WaitFor([&] { return a.surface.Frames() > 3 && Near(a.surface.Pixel(32, 36), kGreen); }));
    EXPECT_TRUE(WaitFor([&] { return b.surface.Frames() > 3 && Near(b.surface.Pixel(32, 36), kRed); }));
    a.Stop();
    b.Stop();
    NyroRtcpStatistics in{}, out{};
    ASSERT_EQ(a.engine.GetStatistics(&in, &out), 0);
    EXPECT_GT(in.count9, 0u);
    EXPECT_GT(in.count7, 0u);
    // Packets are handed over by direct calls and no fault is set, so nothing may be missing.
    EXPECT_EQ(in.cumulativeLost, 0u);
}

// Without send callbacks a side's packets go over a UDP port of 127.0.0.1 to itself; the sound
// devices and the gain control shape the microphone's level.
TEST(EngineCall, SocketTransportLoopsASideBackToItself)
{
    Side a(kRed);
    // Binding to port 0 lets the system choose a free port and getsockname reads it back. The
    // socket is closed so that the engine can bind the same port, and using it for both ports
    // makes the side its own peer. The value stays in network byte order throughout.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    EXPECT_EQ(a.engine.SetTransport(false, address.sin_port, address.sin_port, "not an address"), kNyroBadArgument);
    ASSERT_EQ(a.engine.SetTransport(false, address.sin_port, address.sin_port, "127.0.0.1"), 0);
    a.Start();
    EXPECT_TRUE(WaitFor([&] { return a.surface.Frames() > 3 && Near(a.surface.Pixel(32, 36), kRed); }));

    EXPECT_EQ(a.engine.SetTransport(true, address.sin_port, address.sin_port, "127.0.0.1"), kNyroFailed)
        << "the port is the video's";
    EXPECT_EQ(a.engine.SetSoundDevices(kSoundDeviceCount, -1, true), kNyroBadArgument);
    ASSERT_EQ(a.engine.SetSoundDevices(-1, -1, true), 0);
    a.engine.SetMicVolume(64);
    a.engine.SetAgc(true);
    EXPECT_EQ(a.engine.StartVoiceEngine(), 0);
    EXPECT_TRUE(WaitFor([&] { return a.engine.InputLevel() > 10000; })) << "the gain control ignores the volume";
    // The device changes while the voice engine runs, so the level is polled until the change has
    // worked its way through.
    ASSERT_EQ(a.engine.SetSoundDevices(kSoundDeviceDisabled, -1, true), 0);
    EXPECT_TRUE(WaitFor([&] { return a.engine.InputLevel() == 0; })) << "no microphone";
    bool speaker = false, mic = true;
    a.engine.GetSoundDeviceStatus(&speaker, &mic);
    EXPECT_TRUE(speaker);
    EXPECT_FALSE(mic);
    a.Stop();
    a.engine.SetTransport(false, 0, 0, nullptr);
}

TEST(EngineCall, InjectedLossShowsInBothSidesStatistics)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    b.ConnectTo(a);
    // The sender drops the packets, b counts the gaps as incoming loss, and a learns of them
    // through b's control packets. That is why both directions are connected although only a sends
    // pictures.
    a.engine.GetFaults().dropEveryNthPacket = 5;
    a.Start();
    NyroRtcpStatistics in{}, out{};
    EXPECT_TRUE(WaitFor([&] {
        b.engine.GetStatistics(&in, &out);
        return in.cumulativeLost >= 3;
    }));
    // The loss comes back to the sender in the receiver's reports, with a round trip.
    EXPECT_TRUE(WaitFor([&] {
        a.engine.GetStatistics(&in, &out);
        return out.cumulativeLost >= 1;
    }));
    a.Stop();
    b.Stop();
    b.engine.GetStatistics(&in, &out);
    // The slack of 10 sequence numbers allows for about two drops not yet counted. With a highest
    // sequence of 60, at least 10 losses are needed, where an exact fifth would be 12.
    EXPECT_GE(in.cumulativeLost * 5, in.highestSequence - 10);  // about one packet in five
}

TEST(EngineCall, LiveChangesOfRateSizeAndKeyFramesKeepThePictureFlowing)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return b.surface.Frames() > 2; }));
    EXPECT_EQ(a.engine.SetBitRate(128, 64, 256), 0);
    EXPECT_EQ(a.engine.SetCameraFrameRate(15), 0);
    EXPECT_EQ(a.engine.SetEncoderGop(5), 0);
    EXPECT_EQ(a.engine.SetCameraResolution(3), 0);  // 160x120
    // Atomic because the callback may run on an engine thread while the test polls. It starts at
    // -1, which is no payload type, and the callback's size check ignores pictures still arriving
    // at 320x240.
    std::atomic<int> codeSeen{-1};
    NyroVideoInfoCallbacks info{};
    info.incomingCodecChanged = [](void* user, int, int payloadType, int w, int h) {
        if (w == 160 && h == 120) *static_cast<std::atomic<int>*>(user) = payloadType;
    };
    b.engine.RegisterVideoInfo(&info, &codeSeen);
    // The payload type is the base plus the resolution code, so code 3 arrives as base + 3.
    EXPECT_TRUE(WaitFor([&] { return codeSeen == kNyroVideoPayloadBase + 3; }));
    NyroRtcpStatistics in{}, out{};
    // The comma operator fills the statistics first and then reads the count from them; the
    // condition below does the same on every poll.
    const DWORD keysBefore = (a.engine.GetStatistics(&in, &out), out.keyFrames);
    EXPECT_TRUE(WaitFor([&] { return a.engine.GetStatistics(&in, &out), out.keyFrames >= keysBefore + 2; }));
    a.Stop();
    // codeSeen was declared after the sides and is destroyed before them, so the engine must drop
    // its pointer first.
    b.engine.RegisterVideoInfo(nullptr, nullptr);
}

// The outgoing rate the sender reports is the rate it runs at. An encoder given few frames of a
// flat picture (a starved machine) sends far less, which is no sign of the link: the report
// holds at the set rate and, the link never having carried more, does not probe above it. Loss
// on the link is what brings it down.
TEST(EngineCall, OutgoingRateFollowsTheLinkNotAStarvedEncoder)
{
    // Collects reported rates under a lock, since the engine may report from a thread of its own
    // while the test reads.
    struct Reports {
        std::mutex lock;
        std::vector<int> bitRates;
        static void Add(void* user, int, int bitRate)
        {
            auto* r = static_cast<Reports*>(user);
            std::lock_guard l(r->lock);
            r->bitRates.push_back(bitRate);
        }
        std::vector<int> Taken()
        {
            std::lock_guard l(lock);
            // Hands over the list and leaves an empty one, so a report is looked at once.
            return std::exchange(bitRates, {});
        }
    };
    NyroVideoInfoCallbacks info{};
    info.outgoingRates = &Reports::Add;
    {
        SCOPED_TRACE("starved encoder on a clean link");
        Side a(kRed), b(kGreen);
        a.ConnectTo(b);
        b.ConnectTo(a);
        ASSERT_EQ(a.engine.StartVideoEngine(320, 240), 0);
        ASSERT_EQ(b.engine.StartVideoEngine(320, 240), 0);
        Reports reports;
        a.engine.RegisterVideoInfo(&info, &reports);
        ASSERT_EQ(a.engine.SetBitRate(300, 50, 1024), 0);
        // One I420 picture with every byte 128, a plain mid-grey: 320 * 240 * 3 / 2 = 115200
        // bytes. The camera stays off, so the encoder gets these pictures alone.
        std::vector<BYTE> flat(320 * 240 * 3 / 2, 128);
        NyroRtcpStatistics in{}, out{};
        // Twelve pictures 250 ms apart make three seconds at about four frames a second, enough
        // for the four reports required below.
        for (int frame = 0; frame < 12; ++frame) {
            ASSERT_EQ(a.engine.TransferCameraData(Nyro_I420, flat.data(), 320, 240, static_cast<int>(flat.size())), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        a.engine.GetStatistics(&in, &out);
        // Without this check the rate could hold at its set value merely because no feedback ever
        // arrived.
        EXPECT_GT(out.highestSequence, 0u) << "the peer's reports came back";
        const std::vector<int> seen = reports.Taken();
        EXPECT_GE(seen.size(), 4u);
        // SetBitRate takes kilobits and the report gives bits per second, so 300 must appear as
        // 300000.
        for (int bitRate : seen)
            EXPECT_EQ(bitRate, 300000);
        a.engine.RegisterVideoInfo(nullptr, nullptr);
    }
    {
        SCOPED_TRACE("half the packets lost");
        Side a(kRed), b(kGreen);
        a.ConnectTo(b);
        b.ConnectTo(a);
        ASSERT_EQ(b.engine.StartVideoEngine(320, 240), 0);
        Reports reports;
        a.engine.RegisterVideoInfo(&info, &reports);
        a.engine.GetFaults().dropEveryNthPacket = 2;
        a.Start();
        ASSERT_EQ(a.engine.SetBitRate(300, 50, 1024), 0);
        // Kept outside the condition because Taken empties the list and WaitFor evaluates the
        // condition again after success. The minimum must drop below 150000, half of the set rate.
        int lowest = 300000;
        EXPECT_TRUE(WaitFor([&] {
            for (int bitRate : reports.Taken())
                lowest = std::min(lowest, bitRate);
            return lowest < 150000;
        })) << lowest;
        a.Stop();
        a.engine.RegisterVideoInfo(nullptr, nullptr);
    }
}

TEST(EngineVoice, LevelsFollowTheToneAndTheMute)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    ASSERT_EQ(a.engine.StartVoiceEngine(), 0);
    EXPECT_TRUE(WaitFor([&] { return a.engine.InputLevel() > 5000 && b.engine.OutputLevel() > 3000; }));
    a.engine.SetInputMute(true);
    EXPECT_TRUE(a.engine.GetInputMute());
    // The muted side must read exactly 0, while the listener's level, measured after coding and
    // transport, may keep a small remainder.
    EXPECT_TRUE(WaitFor([&] { return a.engine.InputLevel() == 0 && b.engine.OutputLevel() < 200; }));
    a.Stop();
}

// The peer stops sending voice (as a mute on its side does): the speaker's level falls to
// silence instead of holding the last packet's.
TEST(EngineVoice, SpeakerLevelFallsWhenThePeerStopsSending)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    ASSERT_EQ(a.engine.StartVoiceEngine(), 0);
    EXPECT_TRUE(WaitFor([&] { return b.engine.OutputLevel() > 3000; }));
    a.engine.StopVoiceEngine();
    EXPECT_TRUE(WaitFor([&] { return b.engine.OutputLevel() == 0; }));
    // This stops the voice engine a second time, which must do no harm.
    a.Stop();
}

// A window that lets its surface go gets no more draws into it, while the call goes on.
TEST(EngineRender, ForgottenSurfaceIsNotDrawnInto)
{
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    b.ConnectTo(a);
    a.Start();
    b.Start();
    ASSERT_TRUE(WaitFor([&] { return b.surface.Frames() > 3; }));
    b.engine.ForgetSurface(&b.surface);
    // Read after ForgetSurface has returned, and it must not move again: a draw still under way
    // has to be finished by then. Waiting for ten more frames at the peer gives a stray draw time
    // to show up.
    const int drawn = b.surface.Frames();
    const int peerDrawn = a.surface.Frames();
    EXPECT_TRUE(WaitFor([&] { return a.surface.Frames() > peerDrawn + 10; })) << "the call went on";
    EXPECT_EQ(b.surface.Frames(), drawn);
    a.Stop();
    b.Stop();
}

// Adjusting a renderer with another window moves it there, as when the call's two videos
// change windows; adjusting without a window moves nothing.
TEST(EngineRender, AdjustingWithAnotherWindowMovesTheRenderer)
{
    std::uint32_t first[4] = {}, second[4] = {};
    PixelSurface a(first, 2, 2), b(second, 2, 2);
    // The handles are made-up values that serve as keys for BindSurface; no real window stands
    // behind them.
    const HWND windowA = reinterpret_cast<HWND>(0x1001), windowB = reinterpret_cast<HWND>(0x1002);
    nyro::BindSurface(windowA, &a);
    nyro::BindSurface(windowB, &b);
    int format = 0, width = 0, height = 0;
    ASSERT_EQ(NyroEngine_GetCameraPreviewDataFormat(&format, &width, &height), 0);
    const std::vector<BYTE> picture(static_cast<std::size_t>(width) * height * 3 / 2, 0x80);
    ASSERT_EQ(NyroEngine_InitializePreviewRenderer(windowA, Nyro_I420, width, height, FALSE), 0);
    ASSERT_EQ(NyroEngine_PreviewRenderer(picture.data(), static_cast<int>(picture.size())), 0);
    EXPECT_EQ(a.Frames(), 1);
    EXPECT_EQ(NyroEngine_AdjustLocalRenderWindowEx(nullptr, 320, 240, FALSE, TRUE), 0);
    ASSERT_EQ(NyroEngine_PreviewRenderer(picture.data(), static_cast<int>(picture.size())), 0);
    EXPECT_EQ(a.Frames(), 2) << "a size alone keeps the window";
    ASSERT_EQ(NyroEngine_AdjustLocalRenderWindowEx(windowB, 320, 240, FALSE, FALSE), 0);
    ASSERT_EQ(NyroEngine_PreviewRenderer(picture.data(), static_cast<int>(picture.size())), 0);
    EXPECT_EQ(a.Frames(), 2);
    EXPECT_EQ(b.Frames(), 1) << "the other window draws now";
    EXPECT_EQ(NyroEngine_AdjustLocalRenderWindowEx(reinterpret_cast<HWND>(0x1003), 320, 240, FALSE, FALSE),
              kNyroBadArgument)
        << "a window without a surface";
    // Both surfaces live on this test's stack, so the bindings must go before it ends. The last
    // call shows that unbinding also takes the surface from a renderer already using it.
    nyro::BindSurface(windowA, nullptr);
    nyro::BindSurface(windowB, nullptr);
    EXPECT_EQ(NyroEngine_PreviewRenderer(picture.data(), static_cast<int>(picture.size())), kNyroNotInitialized);
}

// Key frames that claim more than the resolution their payload type names are refused before
// the decoder sees them (each would have it allocate a picture of that size), and the sender
// is asked for a key frame it may send.
TEST(EngineInput, KeyFramesBeyondTheirResolutionAreRefused)
{
    Side b(kGreen);
    int keyRequests = 0;
    b.engine.RegisterSendVideoControl(
        [](void* user, const BYTE* d, int n) {
            // Control messages are told apart by their first byte; 206 is the one counted as a
            // request for a key frame.
            if (n > 0 && d[0] == 206) ++*static_cast<int*>(user);
        },
        &keyRequests);
    b.Start();
    struct Case {
        const char* what;
        int width, height;
    };
    WORD sequence = 0;
    // 16383 is the largest value of a 14-bit field. The other two cases exceed 320x240 by a single
    // pixel in one direction, so both dimensions must be checked.
    for (const Case& c : {Case{"the largest a header can say", 16383, 16383}, Case{"wider than 320x240", 321, 240},
                          Case{"taller than 320x240", 320, 241}}) {
        // A 12-byte RTP header, one descriptor byte, then the VP8 key frame header. Code 13 is
        // 320x240, and the marker bit ends the frame within this packet. Sequence numbers go high
        // byte first, the VP8 sizes low byte first: 321 becomes 0x41, 0x01.
        std::vector<BYTE> packet = {0x80, static_cast<BYTE>(0x80 | (kNyroVideoPayloadBase + 13)),
                                    static_cast<BYTE>(sequence >> 8), static_cast<BYTE>(sequence), 0, 0, 0, 1,
                                    0, 0, 0, 7, 3 /* frame start, key frame */, 0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A,
                                    static_cast<BYTE>(c.width), static_cast<BYTE>(c.width >> 8),
                                    static_cast<BYTE>(c.height), static_cast<BYTE>(c.height >> 8)};
        packet.resize(packet.size() + 200, 0);
        ++sequence;
        const int before = keyRequests;
        EXPECT_EQ(b.engine.ReceiveVideoData(packet.data(), static_cast<int>(packet.size())), kNyroBadArgument)
            << c.what;
        // There is no waiting here: the request must have gone out before ReceiveVideoData
        // returns.
        EXPECT_GT(keyRequests, before) << c.what;
    }
    // A frame that grows past what its resolution holds raw is dropped on the way in.
    std::vector<BYTE> start = {0x80, kNyroVideoPayloadBase + 2, 0, 100, 0, 0, 0, 2, 0, 0, 0, 7, 1};
    start.resize(start.size() + 1100, 0x55);
    EXPECT_EQ(b.engine.ReceiveVideoData(start.data(), static_cast<int>(start.size())), 0);
    int refused = 0;
    // Code 2 is 128x96, which is 18432 bytes as raw I420. At 1100 bytes a packet, 16 packets hold
    // 17600 and the 17th, sequence 116, brings 18700 and is refused. No packet carries the marker
    // bit, so the frame never completes. The rest would be enough to pass the limit again, so a
    // single refusal shows that packets without a frame start do not begin a new collection.
    for (WORD next = 101; next < 140; ++next) {
        std::vector<BYTE> more = {0x80, kNyroVideoPayloadBase + 2, static_cast<BYTE>(next >> 8), static_cast<BYTE>(next),
                                  0, 0, 0, 2, 0, 0, 0, 7, 0};
        more.resize(more.size() + 1100, 0x55);
        if (b.engine.ReceiveVideoData(more.data(), static_cast<int>(more.size())) == kNyroBadArgument) ++refused;
    }
    EXPECT_EQ(refused, 1) << "once, when the frame passes 128x96 raw";
    b.Stop();
}

TEST(EngineFaults, BusyCameraAndFailingRendererAreReported)
{
    // A bare engine, because the constructor of Side expects every initialization to succeed.
    Engine engine;
    engine.Initialize();
    engine.InitializeCamera();
    engine.GetFaults().cameraBusy = true;
    EXPECT_EQ(engine.SetCameraDeviceIndex(0), kNyroResourceNotAvailable);
    EXPECT_EQ(engine.StartCamera(), kNyroResourceNotAvailable);
    engine.GetFaults().rendererFails = true;
    std::uint32_t pixels[4];
    PixelSurface surface(pixels, 2, 2);
    EXPECT_EQ(engine.InitializeRenderer(false, &surface), kNyroRendererFailed);
}

TEST(EngineInput, MalformedPacketsAreRefused)
{
    Engine engine;
    engine.Initialize();
    // Four bytes cannot hold the 12-byte RTP header. The next packet's 0x40 says version 1 where
    // RTP uses 2, and the third is well formed but carries a payload type that is not video.
    const BYTE shortPacket[4] = {0x80, 110, 0, 1};
    const BYTE wrongVersion[16] = {0x40, 110};
    const BYTE voiceType[16] = {0x80, 96};
    EXPECT_NE(engine.ReceiveVideoData(nullptr, 10), 0);
    EXPECT_NE(engine.ReceiveVideoData(shortPacket, 4), 0);
    EXPECT_NE(engine.ReceiveVideoData(wrongVersion, 16), 0);
    EXPECT_NE(engine.ReceiveVideoData(voiceType, 16), 0);
    const BYTE shortReport[6] = {201, 0, 0, 0, 1, 0};
    EXPECT_NE(engine.ReceiveVideoControl(shortReport, 6), 0);
    // Four bytes are offered for a 320x240 picture that needs 115200, so the length must be
    // checked against the size before anything is read.
    EXPECT_NE(engine.TransferCameraData(Nyro_I420, shortPacket, 320, 240, 4), 0);
}

TEST(EngineSnapshot, WritesThePictureAsPng)
{
    vemi::testing::TempRoot root;
    Side a(kRed), b(kGreen);
    a.ConnectTo(b);
    std::u16string written;
    b.engine.RegisterCameraEvent(
        [](void* user, int event, int, LPCWSTR path) {
            if (event == 1 && path != nullptr) *static_cast<std::u16string*>(user) = path;
        },
        &written);
    // No picture has arrived yet, so there is nothing to save.
    EXPECT_EQ(b.engine.Snapshot(true, u"C:\\none.png"), E_UNEXPECTED);
    a.Start();
    ASSERT_TRUE(WaitFor([&] { return b.surface.Frames() > 0; }));
    a.Stop();
    // A Windows path of the machine root, where the settings put it.
    constexpr char16_t kPath[] = u"C:\\Snaps\\one.png";
    // Writing the placeholder makes the folder exist. Snapshot does not create folders, as the
    // failing last call shows.
    root.WriteFile(u"C:\\Snaps\\placeholder", "");
    ASSERT_EQ(b.engine.Snapshot(true, kPath), S_OK);
    EXPECT_EQ(written, kPath) << "the event names the file";
    const std::string png = root.ReadFile(kPath);
    ASSERT_GE(png.size(), 8u);
    // A PNG file opens with an eight-byte signature whose second to fourth bytes are these
    // letters.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(b.engine.Snapshot(true, u"C:\\NoSuchFolder\\two.png"), E_FAIL);
}

}  // namespace
