/*
 * Runs eight threads at once against a lock, the text conversions and the pool of file tasks. One
 * helper hands each thread its number and joins them, so results are compared after the last
 * thread has ended. In the two disk tests the threads count failures in an atomic and leave the
 * assertion to the main thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <string>
#include <thread>
#include <vector>

#include "strata/disk_util.h"
#include "strata/list_entry.h"
#include "strata/lock.h"

namespace {

using namespace Stowa;

constexpr int kThreads = 8;

void RunOnThreads(const std::function<void(int thread)>& body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    // The bodies capture locals of the test by reference, so returning before the joins would
    // leave threads writing to dead variables.
    for (std::thread& t : threads)
        t.join();
}

TEST(LockThreads, KeepsOneThreadAtATimeInside)
{
    CLock lock;
    // Not atomic: the lock alone keeps increments from being lost, and 8 threads times 10000 must
    // give 80000.
    long counter = 0;
    RunOnThreads([&](int) {
        for (int i = 0; i < 10000; ++i) {
            lock.Lock();
            lock.Lock();  // recursive
            ++counter;
            lock.Unlock();
            lock.Unlock();
        }
    });
    EXPECT_EQ(counter, kThreads * 10000L);
}

TEST(DiskUtilThreads, ConversionsRunOnManyThreadsAtOnce)
{
    std::atomic<int> wrong{0};
    RunOnThreads([&](int t) {
        // Each thread its own text, longer than any shared buffer of a fixed size would hold.
        std::u16string text(3000 + t * 7, static_cast<char16_t>(u'\u4e00' + t));
        // One character of two UTF-16 units and four UTF-8 bytes, so a split pair would show in
        // the comparison.
        text += u"\U0001F600";
        const CZvStringW wide(text.c_str(), static_cast<int>(text.size()));
        for (int i = 0; i < 200; ++i) {
            CZvStringA utf8;
            DiskUtil::WCharToMByte(wide, utf8);
            CZvStringW back;
            DiskUtil::MByteToWChar(utf8, back);
            if (!(back == wide)) ++wrong;
        }
    });
    EXPECT_EQ(wrong, 0);
}

TEST(DiskUtilThreads, FileTasksComeFromThePoolOnManyThreadsAtOnce)
{
    std::atomic<int> failed{0};
    RunOnThreads([&](int t) {
        LIST_ENTRY head;
        ListEntry::InitializeListHead(&head);
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 100; ++i) {
                DiskUtil::tagFileTask* task = DiskUtil::AllocFileTask();
                if (task == nullptr) {
                    ++failed;
                    continue;
                }
                task->size = static_cast<ULONGLONG>(t);
                ListEntry::InsertTailList(&head, &task->link);
            }
            while (!ListEntry::IsListEmpty(&head)) {
                // The cast needs link to be the first member of the task, and the loop ends only
                // if FreeFileTask also unlinks the entry.
                auto* task = reinterpret_cast<DiskUtil::tagFileTask*>(head.Flink);
                if (task->size != static_cast<ULONGLONG>(t)) ++failed;
                DiskUtil::FreeFileTask(task);
            }
        }
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace
