// The back-ends report from their own threads: every callback reaches the task manager's
// thread as one message, and nothing of the manager is touched elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/message.h"
#include "task_scripted.h"
#include "testing/temp_root.h"
#include "vemidisk/disk_task_mgr.h"

namespace vemidisk_test {
namespace {

// Four threads report sizes for one known task while this thread pumps the messages and hands each
// to the manager. The test then counts what the core was told, so a lost, doubled or misrouted
// callback shows up as a wrong count or path.
TEST(TaskCallbacks, EventsFromManyThreadsAreHandledOnTheManagersThreadOneEach)
{
    vemi::testing::TempRoot root;
    MSG msg;
    // The peek creates this thread's message queue before anything is posted to it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    CStowaDb db;
    ASSERT_EQ(db.Open(77), 1);
    CConfigCenter config;
    config.Initialize(77);
    ScriptedCore core;
    CDiskTaskMgr mgr(core, [&core](CDiskTaskMgr&) { return std::make_unique<ScriptedTransfers>(core.calls); });
    ASSERT_EQ(mgr.Load(), 1);
    IPC::tagFileInfo info{};
    info.size = 10;
    ASSERT_EQ(mgr.AddTask(kTaskDownload, u"\\d.bin", u"C:\\d.bin", info, nullptr), 0);
    // Forgets whatever adding the task told the core, so the count below comes from the size
    // callbacks alone.
    core.told.clear();

    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&mgr, t] {
            for (int i = 0; i < kEach; ++i) {
                mgr.OnDownloadSize(u"\\d.bin", static_cast<ULONGLONG>(t * kEach + i + 1));
                mgr.OnDownloadFileName(u"\\gone", u"C:\\x");  // no such task: dropped
            }
        });
    }
    const DWORD deadline = GetTickCount() + 120000;
    // Pumps while the threads are still posting. The deadline turns a lost message into a failed
    // count instead of an endless wait.
    while (core.told.size() < static_cast<size_t>(kThreads * kEach) && GetTickCount() < deadline) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) mgr.DispatchMessageW(msg.wParam, msg.lParam);
        }
        Sleep(1);
    }
    for (std::thread& thread : threads) thread.join();
    // Nothing more is posted after the joins, so this drain also brings out a surplus event that
    // came after the loop had counted 1000.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == kStowaMessage) mgr.DispatchMessageW(msg.wParam, msg.lParam);
    }
    EXPECT_EQ(core.told.size(), static_cast<size_t>(kThreads * kEach));
    for (const Told& told : core.told) EXPECT_EQ(told.path, "\\d.bin");
}

}  // namespace
}  // namespace vemidisk_test
