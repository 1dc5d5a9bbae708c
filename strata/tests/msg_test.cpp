#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>

#include "msg_support.h"

namespace {

using Stowa::CMsgBase;
using Stowa::CMsgHandler;
using Stowa::CMsgHelper;
using Stowa::kStowaMessage;
using strata_test::CountedMsg;
using strata_test::RecordingHandler;

class RecordingHelper : public CMsgHelper {
public:
    void DefMsgProc(CMsgBase* msg) override { seen.push_back(msg); }
    std::vector<CMsgBase*> seen;
};

// Hands every message waiting in the calling thread's queue to the helper.
int Pump(CMsgHelper& helper)
{
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != kStowaMessage) continue;
        helper.DispatchMessageW(msg.wParam, msg.lParam);
        ++count;
    }
    return count;
}

// The calling thread's queue, so that posts to it succeed.
void MakeQueue()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

TEST(MessageIds, AreConsecutiveFromTheOneCounter)
{
    EXPECT_GE(CountedMsg::kId, 2024u);
    const unsigned int first = CMsgBase::GenerateId();
    EXPECT_GT(first, CountedMsg::kId);
    EXPECT_EQ(CMsgBase::GenerateId(), first + 1);
    EXPECT_EQ(CMsgBase::msgId, first + 2);
    CMsgBase base;
    EXPECT_EQ(base.GetId(), 0xFFFFFFFFu);
    EXPECT_EQ(base.IsAutoDelete(), 1);
}

TEST(Dispatch, DeletesTheMessageAfterOnMessageOnlyWhenAutoDeleteIsOn)
{
    struct Case {
        int autoDelete;
        int handlerResult;
        int deletedAfter;
    };
    for (const Case c : {Case{1, 0, 1}, Case{1, 1, 1}, Case{0, 0, 0}, Case{0, 1, 0}}) {
        std::atomic<int> deleted{0};
        auto* msg = new CountedMsg(&deleted);
        msg->SetAutoDelete(c.autoDelete);
        RecordingHandler handler;
        handler.result = c.handlerResult;
        CMsgHelper helper;
        helper.DispatchMessageW(reinterpret_cast<WPARAM>(&handler), reinterpret_cast<LPARAM>(msg));
        ASSERT_EQ(handler.seen.size(), 1u);
        EXPECT_EQ(handler.seen[0], msg);
        EXPECT_EQ(deleted, c.deletedAfter) << c.autoDelete << " " << c.handlerResult;
        if (deleted == 0) delete msg;
    }
}

// The network-disk core deletes the messages it owns inside OnMessage.
TEST(Dispatch, LeavesAMessageWithAutoDeleteOffUntouchedAfterOnMessage)
{
    class Deleting : public CMsgHandler {
    public:
        int OnMessage(CMsgBase* msg) override
        {
            delete msg;
            return 1;
        }
    };
    std::atomic<int> deleted{0};
    auto* msg = new CountedMsg(&deleted);
    msg->SetAutoDelete(0);
    Deleting handler;
    CMsgHelper helper;
    helper.DispatchMessageW(reinterpret_cast<WPARAM>(&handler), reinterpret_cast<LPARAM>(msg));
    EXPECT_EQ(deleted, 1);  // once, by the handler; the sanitiser sees no later read
}

TEST(Dispatch, WithoutHandlerGoesToTheHelpersDefMsgProc)
{
    std::atomic<int> deleted{0};
    auto* msg = new CountedMsg(&deleted);
    RecordingHelper helper;
    helper.DispatchMessageW(0, reinterpret_cast<LPARAM>(msg));
    ASSERT_EQ(helper.seen.size(), 1u);
    EXPECT_EQ(helper.seen[0], msg);
    EXPECT_EQ(deleted, 1);
}

TEST(Dispatch, OfNoMessageDoesNothing)
{
    RecordingHandler handler;
    RecordingHelper helper;
    helper.DispatchMessageW(reinterpret_cast<WPARAM>(&handler), 0);
    helper.DispatchMessageW(0, 0);
    EXPECT_TRUE(handler.seen.empty());
    EXPECT_TRUE(helper.seen.empty());
}

TEST(SendMsg, RefusesANullHandlerOrMessage)
{
    std::atomic<int> deleted{0};
    CountedMsg msg(&deleted);
    RecordingHandler handler;
    CMsgHelper helper;
    EXPECT_EQ(helper.SendMsg(nullptr, &msg), 0);
    EXPECT_EQ(helper.SendMsg(&handler, nullptr), 0);
    EXPECT_EQ(deleted, 0);
}

TEST(SendMsg, PostsToTheHandlersThreadInOrder)
{
    MakeQueue();
    std::atomic<int> deleted{0};
    RecordingHandler handler;
    CMsgHelper helper;
    CountedMsg* sent[3];
    for (auto*& msg : sent) {
        msg = new CountedMsg(&deleted);
        ASSERT_NE(helper.SendMsg(&handler, msg), 0);
    }
    // The message carries the handler in wParam and itself in lParam.
    MSG peeked;
    ASSERT_TRUE(PeekMessageW(&peeked, nullptr, kStowaMessage, kStowaMessage, PM_NOREMOVE));
    EXPECT_EQ(peeked.wParam, reinterpret_cast<WPARAM>(&handler));
    EXPECT_EQ(peeked.lParam, reinterpret_cast<LPARAM>(sent[0]));

    EXPECT_EQ(Pump(helper), 3);
    ASSERT_EQ(handler.seen.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(handler.seen[i], sent[i]);
    EXPECT_EQ(deleted, 3);
}

// Storage for a handler, so that a new one can be built at the address of one that ended.
struct HandlerSlot {
    alignas(RecordingHandler) unsigned char bytes[sizeof(RecordingHandler)];
    RecordingHandler* Build() { return new (bytes) RecordingHandler; }
};

TEST(SendMsg, MessagesQueuedToAHandlerThatEndedAreNotDispatched)
{
    MakeQueue();
    std::atomic<int> deleted{0};
    CMsgHelper helper;
    HandlerSlot slot;
    RecordingHandler* ended = slot.Build();
    auto* owned = new CountedMsg(&deleted);
    auto* kept = new CountedMsg(&deleted);
    kept->SetAutoDelete(0);
    ASSERT_NE(helper.SendMsg(ended, owned), 0);
    ASSERT_NE(helper.SendMsg(ended, kept), 0);
    ended->~RecordingHandler();

    // A new handler at the same address does not receive them either.
    RecordingHandler* newer = slot.Build();
    ASSERT_EQ(newer, ended);
    EXPECT_EQ(Pump(helper), 2);
    EXPECT_TRUE(newer->seen.empty());
    // Handled as after an OnMessage that did nothing: deleted unless auto-delete is off.
    EXPECT_EQ(deleted, 1);
    delete kept;

    // What is sent to the newer handler reaches it.
    auto* fresh = new CountedMsg(&deleted);
    ASSERT_NE(helper.SendMsg(newer, fresh), 0);
    EXPECT_EQ(Pump(helper), 1);
    ASSERT_EQ(newer->seen.size(), 1u);
    EXPECT_EQ(newer->seen[0], fresh);
    newer->~RecordingHandler();
}

// A layer thread that never creates a queue: it waits until released.
class QueuelessThread {
public:
    QueuelessThread()
    {
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &QueuelessThread::Main, release_, 0, &id_);
    }
    ~QueuelessThread()
    {
        SetEvent(release_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(release_);
    }
    DWORD Id() const { return id_; }

private:
    static DWORD Main(LPVOID release)
    {
        WaitForSingleObject(release, INFINITE);
        return 0;
    }
    HANDLE release_;
    HANDLE thread_;
    DWORD id_ = 0;
};

TEST(SendMsg, GivesUpAfterTenPausesAndLeavesTheMessageWithTheSender)
{
    QueuelessThread target;
    RecordingHandler handler(target.Id());
    std::atomic<int> deleted{0};
    auto msg = std::make_unique<CountedMsg>(&deleted);
    CMsgHelper helper;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(helper.SendMsg(&handler, msg.get()), 0);
    // Ten pauses of 100 ms each come between the first post and the last.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(deleted, 0);
}

TEST(SendMsg, SucceedsOnARetryOnceTheQueueExists)
{
    struct Target {
        static DWORD Main(LPVOID param)
        {
            auto* self = static_cast<Target*>(param);
            Sleep(250);
            MSG msg;
            GetMessageW(&msg, nullptr, 0, 0);
            self->helper.DispatchMessageW(msg.wParam, msg.lParam);
            return 0;
        }
        CMsgHelper helper;
    } target;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &Target::Main, &target, 0, &id);
    RecordingHandler handler(id);
    std::atomic<int> deleted{0};
    CMsgHelper sender;
    EXPECT_NE(sender.SendMsg(&handler, new CountedMsg(&deleted)), 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(deleted, 1);
}

}  // namespace
