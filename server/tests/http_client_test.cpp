#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "request_text.h"
#include "resolver_hook.h"
#include "server/http_channel.h"
#include "server/http_client.h"
#include "server_log.h"
#include "testing/http_peer.h"

namespace {

using Stowa::CHttpChannel;
using Stowa::CHttpChannelCallback;
using Stowa::DiskHttp::CHttpClient;
using Stowa::DiskHttp::HttpLimits;
using vemi::testing::HttpPeer;
using vemi::testing::StalledPort;
using Clock = std::chrono::steady_clock;
using server_test::Names;

constexpr ULONG kUin = 4242;
// How long a test waits for something that must happen; reaching it is a failure.
constexpr int kPatienceMs = 20000;

std::mutex g_logLock;
std::vector<std::string> g_log;

void CaptureLog(const char* line)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.emplace_back(line);
}

int LogCount(const std::string& part)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    int count = 0;
    for (const std::string& line : g_log)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

CZvStringW Wide(const std::string& text) { return CZvStringW(std::u16string(text.begin(), text.end()).c_str()); }

// What the channel's callback was given.
struct Answer {
    std::optional<std::string> body;  // none for a null pointer
    int result;
    bool resent = false;  // what the channel said of the answer while its callback ran
};

class Recorder : public CHttpChannelCallback {
public:
    void OnResponse(const unsigned char* data, int length, int result) override
    {
        answers.push_back({data == nullptr ? std::nullopt
                                           : std::optional<std::string>(std::string(reinterpret_cast<const char*>(data),
                                                                                    static_cast<std::size_t>(length))),
                           result, channel != nullptr && channel->IsAnswerResent()});
    }
    const CHttpChannel* channel = nullptr;
    std::vector<Answer> answers;
};

// The test's own thread is the host thread: it owns the channels and pumps its queue,
// handing each kStowaMessage to the channel's DispatchMessageW as the host program does.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Stowa::SetServerLogSink(&CaptureLog);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before any answer is sent
        recorder.channel = &channel;
    }
    void TearDown() override
    {
        CHttpChannel::Cleanup();
        Names().Forget();
        Stowa::SetServerLogSink(nullptr);
        std::lock_guard<std::mutex> guard(g_logLock);
        g_log.clear();
    }

    void StartClient(const std::string& url, const HttpLimits& limits = {})
    {
        ASSERT_EQ(CHttpChannel::SetHost(Wide(url), kUin), 1);
        CHttpClient::GetSingleton()->SetLimits(limits);
    }

    // Pumps until done() holds; false when it never did.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kPatienceMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == Stowa::kStowaMessage) channel.DispatchMessageW(msg.wParam, msg.lParam);
            }
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLPOSTMESSAGE);
        }
    }

    // One request and its answer.
    Answer Exchange(const std::string& body)
    {
        const std::size_t before = recorder.answers.size();
        EXPECT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())),
                  1);
        EXPECT_TRUE(PumpUntil([&] { return recorder.answers.size() > before; }));
        EXPECT_FALSE(channel.IsBusy());
        return recorder.answers.size() > before ? recorder.answers.back() : Answer{std::nullopt, -1};
    }

    HttpPeer peer;
    Recorder recorder;
    CHttpChannel channel{&recorder};
};

TEST_F(HttpClientTest, ThreeRequestsTravelOverOneKeptAliveConnection)
{
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("one", 200)), HttpPeer::Answer(HttpPeer::Ok("two", 200)),
                 HttpPeer::Answer(HttpPeer::Ok("three", 200))});
    StartClient(peer.Url());
    for (const char* body : {"one", "two", "three"}) {
        const Answer answer = Exchange(std::string("request ") + body);
        EXPECT_EQ(answer.result, 200);
        EXPECT_EQ(answer.body, body);
    }
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST_F(HttpClientTest, SendsTheRequestTextByteForByte)
{
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("", 200))});
    StartClient("HTTP://LocalHost:" + std::to_string(peer.Port()));
    CHttpChannel::SetSignature(u"sig-4242");
    Exchange(std::string("\x01\x00\xff", 3));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0],
              server_test::ExpectedRequest("localhost", "sig-4242", kUin, std::string("\x01\x00\xff", 3)));
    // That a signature was set is logged, its value never.
    EXPECT_EQ(LogCount("Signature set"), 1);
    EXPECT_EQ(LogCount("sig-4242"), 0);
}

TEST_F(HttpClientTest, ASignatureOrHostWithALineBreakIsRefused)
{
    EXPECT_EQ(CHttpChannel::SetHost(u"http://evil\r\nX-Injected: 1", kUin), 0);
    EXPECT_EQ(LogCount("Url parse error!"), 1);
    CHttpChannel::Cleanup();

    peer.Script({HttpPeer::Answer(HttpPeer::Ok("", 200)), HttpPeer::Answer(HttpPeer::Ok("", 200))});
    StartClient(peer.Url());
    CHttpChannel::SetSignature(u"good");
    Exchange("a");
    CHttpChannel::SetSignature(u"bad\r\nX-Injected: 1");
    CHttpChannel::SetSignature(u"bad\nX-Injected: 1");
    Exchange("b");
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("X-Velkrin-Message-Signature: good\r\n"), std::string::npos);
    EXPECT_EQ(requests[1].find("X-Injected"), std::string::npos);
    EXPECT_EQ(LogCount("Signature refused"), 2);
}

TEST_F(HttpClientTest, AnAddressWithoutSlashesDoesNotStartAndALaterAddressChangesNothing)
{
    EXPECT_EQ(CHttpChannel::SetHost(u"127.0.0.1:80", kUin), 0);
    EXPECT_EQ(LogCount("Url parse error!"), 1);
    const std::string body = "x";
    EXPECT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 0);
    EXPECT_FALSE(channel.IsBusy());
    CHttpChannel::Cleanup();

    HttpPeer other;
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("first", 200))});
    StartClient(peer.Url());
    EXPECT_EQ(CHttpChannel::SetHost(Wide(other.Url()), kUin), 1);
    EXPECT_EQ(Exchange("x").body, "first");
    EXPECT_EQ(other.Connections(), 0);
}

// The name is the service's; waits for the address do not hold the caller, other requests
// or the worker, and the requests waiting for it go on once it is known.
TEST_F(HttpClientTest, AHeldNameHoldsNeitherTheCallerNorASecondRequest)
{
    peer.AnswerEveryRequest(HttpPeer::Ok("there", 200));
    Names().Hold("slow.test", "127.0.0.1");
    StartClient("http://slow.test:" + std::to_string(peer.Port()));
    ASSERT_TRUE(Names().WaitAsked(1));
    // Start returned while the name server still holds the question.
    EXPECT_EQ(Names().Answered(), 0);

    Recorder secondRecorder;
    CHttpChannel second(&secondRecorder);
    const std::string body = "x";
    EXPECT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 1);
    EXPECT_EQ(second.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 1);
    EXPECT_EQ(Names().Answered(), 0);
    EXPECT_EQ(peer.Connections(), 0);

    Names().Release("slow.test");
    ASSERT_TRUE(PumpUntil([&] { return recorder.answers.size() == 1 && secondRecorder.answers.size() == 1; }));
    EXPECT_EQ(recorder.answers[0].body, "there");
    EXPECT_EQ(secondRecorder.answers[0].body, "there");
    EXPECT_EQ(peer.Connections(), 2);
    // One question served both.
    EXPECT_EQ(Names().Asked(), 1);
}

TEST_F(HttpClientTest, ANameThatDoesNotResolveEndsItsRequestsWith28AndIsAskedAgain)
{
    peer.AnswerEveryRequest(HttpPeer::Ok("found", 200));
    const std::string url = "http://later.test:" + std::to_string(peer.Port());
    StartClient(url);
    const Answer failed = Exchange("x");
    EXPECT_EQ(failed.result, 28);
    EXPECT_EQ(failed.body, std::nullopt);
    EXPECT_GE(LogCount("Get address info failed later.test " + std::to_string(peer.Port())), 1);
    EXPECT_EQ(LogCount("CHttpClient::Request failed for invalid address"), 1);
    EXPECT_EQ(peer.Connections(), 0);

    Names().Add("later.test", "127.0.0.1");
    EXPECT_EQ(Exchange("y").body, "found");
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(HttpClientTest, AWaitForTheAddressEndsIn28AtTheConnectLimit)
{
    HttpLimits limits;
    limits.connectMs = 300;
    Names().Hold("stuck.test", "127.0.0.1");
    StartClient("http://stuck.test:" + std::to_string(peer.Port()), limits);
    EXPECT_EQ(Exchange("x").result, 28);
    EXPECT_EQ(Names().Answered(), 0);
    // The worker's stop waits for the name server's answer.
    Names().Release("stuck.test");
}

TEST_F(HttpClientTest, ABusyChannelTakesNoSecondRequest)
{
    peer.Script({HttpPeer::Silent()});
    StartClient(peer.Url());
    const std::string body = "x";
    ASSERT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 1);
    EXPECT_TRUE(channel.IsBusy());
    EXPECT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 0);
    // The client refuses a second request on a connection that is not idle.
    EXPECT_EQ(CHttpClient::GetSingleton()->Request(&channel, reinterpret_cast<const unsigned char*>(body.data()), 1),
              3);
    EXPECT_TRUE(channel.IsBusy());
}

TEST_F(HttpClientTest, DeliversEachKindOfAnswerAndKeepsTheConnectionInStep)
{
    struct Case {
        const char* name;
        HttpPeer::Step step;
        int result;
        std::optional<std::string> body;
    };
    const std::string ok = HttpPeer::Ok("payload", 200);
    const Case cases[] = {
        {"byte by byte", HttpPeer::AnswerByteByByte(ok), 200, "payload"},
        {"404", HttpPeer::Answer(HttpPeer::Make("HTTP/1.1 404 Not Found", {}, "gone")), 404, std::nullopt},
        {"service status 1023 with its body", HttpPeer::Answer(HttpPeer::Ok("partial", 1023)), 1023, "partial"},
        {"no status header",
         HttpPeer::Answer(HttpPeer::Make("HTTP/1.1 200 OK", {"Content-Type: application/octet-stream"}, "x")), 1000,
         std::nullopt},
        {"no content length", HttpPeer::Answer("HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\n\r\n"), 200, ""},
        {"informational head first", HttpPeer::AnswerByteByByte("HTTP/1.1 100 Continue\r\n\r\n" + ok), 200, "payload"},
        {"chunked",
         HttpPeer::AnswerByteByByte("HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "3\r\npay\r\n4\r\nload\r\n0\r\n\r\n"),
         200, "payload"},
        {"informational heads without end", HttpPeer::Answer([] {
             std::string run;
             for (int i = 0; i < 4000; ++i) run += "HTTP/1.1 100 Continue\r\n\r\n";
             return run;
         }()),
         1000, std::nullopt},
        {"surplus bytes", HttpPeer::Answer(ok + "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 5\r\n\r\n"), 200,
         "payload"},
        {"head too long", HttpPeer::Answer("HTTP/1.1 200 OK\r\nX-Long: " + std::string(70 * 1024, 'a')), 1000,
         std::nullopt},
        {"after them all", HttpPeer::Answer(HttpPeer::Ok("last", 200)), 200, "last"},
    };
    StartClient(peer.Url());
    for (const Case& c : cases) {
        peer.Script({c.step});
        const Answer answer = Exchange(c.name);
        EXPECT_EQ(answer.result, c.result) << c.name;
        EXPECT_EQ(answer.body, c.body) << c.name;
    }
    // The three answers the connection could not be trusted after each cost one new connection,
    // and nothing was sent twice.
    EXPECT_EQ(peer.Connections(), 4);
    EXPECT_EQ(peer.Requests().size(), std::size(cases));
}

TEST_F(HttpClientTest, ACloseBetweenRequestsGivesExactlyOneReconnectAndResend)
{
    peer.Script({HttpPeer::AnswerAndClose(HttpPeer::Ok("one", 200)), HttpPeer::Answer(HttpPeer::Ok("two", 200))});
    StartClient(peer.Url());
    EXPECT_EQ(Exchange("first").body, "one");
    const Answer second = Exchange("second");
    EXPECT_EQ(second.result, 200);
    EXPECT_EQ(second.body, "two");
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(LogCount("reconnect and retry"), 1);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(requests[1].size() - 6), "second");
}

// Only an answer to a request that had gone out whole and was sent again is marked resent: the
// service may have carried the first one out. The mark lasts only while the answer is handled.
TEST_F(HttpClientTest, AnAnswerToARequestSentAgainAfterItWentOutIsMarkedResent)
{
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("one", 200)), HttpPeer::Close(), HttpPeer::Answer(HttpPeer::Ok("two", 200)),
                 HttpPeer::Answer(HttpPeer::Ok("three", 200))});
    StartClient(peer.Url());
    const Answer first = Exchange("first");
    EXPECT_EQ(first.body, "one");
    EXPECT_FALSE(first.resent);
    const Answer second = Exchange("second");
    EXPECT_EQ(second.body, "two");
    EXPECT_TRUE(second.resent);
    EXPECT_FALSE(channel.IsAnswerResent());
    const Answer third = Exchange("third");
    EXPECT_EQ(third.body, "three");
    EXPECT_FALSE(third.resent);
    EXPECT_EQ(LogCount("reconnect and retry"), 1);
}

TEST_F(HttpClientTest, AFailureAfterTheReconnectGives28AndTheNextRequestConnectsAnew)
{
    peer.Script({HttpPeer::AnswerAndClose(HttpPeer::Ok("one", 200)), HttpPeer::Close(),
                 HttpPeer::Answer(HttpPeer::Ok("three", 200))});
    StartClient(peer.Url());
    EXPECT_EQ(Exchange("first").body, "one");
    const Answer failed = Exchange("second");
    EXPECT_EQ(failed.result, 28);
    EXPECT_EQ(failed.body, std::nullopt);
    EXPECT_EQ(LogCount("reconnect and retry"), 1);
    EXPECT_EQ(Exchange("third").body, "three");
    EXPECT_EQ(peer.Connections(), 3);
}

TEST_F(HttpClientTest, ARefusedConnectGives28)
{
    peer.Refuse();
    StartClient(peer.Url());
    const Answer answer = Exchange("x");
    EXPECT_EQ(answer.result, 28);
    EXPECT_EQ(answer.body, std::nullopt);
    EXPECT_EQ(LogCount("reconnect and retry"), 1);
}

// The limits are the behaviour here: each request ends by its limit, no sooner, and long
// before the generous bound.
TEST_F(HttpClientTest, ASilentPeerOrAStalledConnectEndsIn28AtTheTimeLimit)
{
    HttpLimits limits;
    limits.connectMs = 300;
    limits.receiveMs = 300;
    peer.Script({HttpPeer::Silent()});
    StartClient(peer.Url(), limits);
    auto start = Clock::now();
    EXPECT_EQ(Exchange("x").result, 28);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10000));
    EXPECT_EQ(peer.Requests().size(), 1u);
    CHttpChannel::Cleanup();

    StalledPort stalled;
    StartClient(stalled.Url(), limits);
    start = Clock::now();
    EXPECT_EQ(Exchange("x").result, 28);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10000));
}

// Each operation's limit holds from its own start, whichever limit came before it: a short
// receive limit after a long connect limit ends the request well within the test's patience.
TEST_F(HttpClientTest, AShortLimitAfterALongOneStillEndsTheRequest)
{
    HttpLimits limits;
    limits.connectMs = 600000;
    limits.sendMs = 600000;
    limits.receiveMs = 300;
    limits.requestMs = 600000;
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("first", 200)), HttpPeer::Silent()});
    StartClient(peer.Url(), limits);
    EXPECT_EQ(Exchange("x").body, "first");
    EXPECT_EQ(Exchange("y").result, 28);
}

// A request larger than the socket takes at once goes out whole on a kept-alive connection.
TEST_F(HttpClientTest, ARequestLargerThanTheSocketBufferGoesOutWhole)
{
    peer.Script({HttpPeer::Answer(HttpPeer::Ok("taken", 200)), HttpPeer::Answer(HttpPeer::Ok("taken", 200))});
    StartClient(peer.Url());
    EXPECT_EQ(Exchange("small").body, "taken");
    std::string large(16 * 1024 * 1024, 'L');
    large.back() = 'E';
    EXPECT_EQ(Exchange(large).body, "taken");
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_GE(requests[1].size(), large.size());
    EXPECT_EQ(requests[1].compare(requests[1].size() - large.size(), large.size(), large), 0);
    EXPECT_EQ(peer.Connections(), 1);
}

// Each byte comes well within the receive limit, so only the request's own limit ends it;
// the channel's next request gets a connection of its own.
TEST_F(HttpClientTest, AnAnswerThatTricklesEndsIn28AtTheRequestLimit)
{
    HttpLimits limits;
    limits.receiveMs = 2000;
    limits.requestMs = 1500;
    peer.Script({HttpPeer::Trickle(HttpPeer::Ok(std::string(200, 'x'), 200), 100),
                 HttpPeer::Answer(HttpPeer::Ok("next", 200))});
    StartClient(peer.Url(), limits);
    const auto start = Clock::now();
    EXPECT_EQ(Exchange("x").result, 28);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(Exchange("y").body, "next");
    EXPECT_EQ(peer.Connections(), 2);
}

// The channel's thread is gone, so its answer cannot be posted: the channel is free again for
// the next request, and the loss is logged.
TEST_F(HttpClientTest, AnAnswerThatCannotBePostedFreesTheChannel)
{
    peer.AnswerEveryRequest(HttpPeer::Ok("x", 200));
    StartClient(peer.Url());
    std::optional<CHttpChannel> orphan;
    std::thread([&] { orphan.emplace(&recorder); }).join();
    const std::string body = "lost";
    ASSERT_EQ(orphan->Request(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())), 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (orphan->IsBusy() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(orphan->IsBusy());
    EXPECT_EQ(LogCount("could not be posted"), 1);
    EXPECT_TRUE(recorder.answers.empty());
}

TEST_F(HttpClientTest, StopWithARequestInFlightEndsTheWorkerAndDeliversNothing)
{
    HttpLimits limits;
    limits.receiveMs = 600000;
    peer.Script({HttpPeer::Silent()});
    StartClient(peer.Url(), limits);
    const std::string body = "x";
    ASSERT_EQ(channel.Request(reinterpret_cast<const unsigned char*>(body.data()), 1), 1);
    ASSERT_TRUE(peer.WaitRequests(1, kPatienceMs));
    const auto start = Clock::now();
    CHttpChannel::Cleanup();
    // The worker ended by itself: Stop did not sit out its wait for a stuck one.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(CHttpClient::GetSingleton(), nullptr);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(recorder.answers.empty());
    EXPECT_TRUE(channel.IsBusy());
}

TEST_F(HttpClientTest, AChannelIgnoresMessagesOfOtherKinds)
{
    Stowa::CMsgBase other;
    EXPECT_EQ(channel.OnMessage(&other), 1);
    EXPECT_TRUE(recorder.answers.empty());
}

}  // namespace
