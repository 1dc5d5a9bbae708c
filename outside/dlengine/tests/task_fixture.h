// What the engine's tests share: task records as a client builds them, the events a client
// receives, and a file on the test service to download.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "testing/disk_service.h"
#include "dlengine/records.h"
#include "testing/temp_root.h"

namespace dlengine::testing {

inline constexpr auto kDeadline = std::chrono::seconds(60);

struct TaskOrder {
    std::string url, localPath, referer, cookie;
    std::string sha1Hex;  // empty: no check
    unsigned long long size = 0;
    bool small = false;  // the client's small-file flag
};

inline std::vector<BYTE> BuildRecord(const TaskOrder& order)
{
    std::vector<BYTE> record(task::kSize, 0);
    PutText(record.data() + task::kUrl, task::kUrlSize, order.url);
    PutText(record.data() + task::kLocalPath, task::kLocalPathSize, order.localPath);
    PutText(record.data() + task::kReferer, task::kRefererSize, order.referer);
    PutText(record.data() + task::kCookie, task::kCookieSize, order.cookie);
    std::memcpy(record.data() + task::kFileSize, &order.size, 8);
    record[task::kSmallFile] = order.small ? 1 : 0;
    for (size_t i = 0; i + 1 < order.sha1Hex.size() && i / 2 < task::kSha1Size; i += 2)
        record[task::kSha1 + i / 2] = static_cast<BYTE>(std::stoi(order.sha1Hex.substr(i, 2), nullptr, 16));
    return record;
}

struct Event {
    int code;
    ULONG id;
    std::string data;
};

// Events as they arrive, on any thread.
class EventLog {
public:
    void Add(int code, ULONG id, std::string data)
    {
        std::lock_guard lock(lock_);
        events_.push_back({code, id, std::move(data)});
        changed_.notify_all();
    }
    // The first event with this code for the task; false when none came in time.
    bool WaitFor(int code, ULONG id, Event& out)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kDeadline, [&] {
            for (const Event& e : events_)
                if (e.code == code && e.id == id) {
                    out = e;
                    return true;
                }
            return false;
        });
    }
    void Clear()
    {
        std::lock_guard lock(lock_);
        events_.clear();
    }
    std::vector<Event> Of(ULONG id)
    {
        std::lock_guard lock(lock_);
        std::vector<Event> out;
        for (const Event& e : events_)
            if (e.id == id) out.push_back(e);
        return out;
    }
    DWORD Result(const Event& finished) const
    {
        DWORD r = 0;
        std::memcpy(&r, finished.data.data(), 4);
        return r;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A file of the given bytes, complete on the service, and its download address.
struct ServiceFile {
    std::string url, cookie;  // cookie as "name=value"
};

inline ServiceFile PutOnService(const vemi::testing::DiskService& service, const vemi::testing::TempRoot& root,
                                const std::string& bytes, const std::string& name)
{
    root.WriteFile(u"C:\\source\\" + std::u16string(name.begin(), name.end()), bytes);
    const auto slot = service.Slot(root.Host(u"C:\\source\\" + std::u16string(name.begin(), name.end())), name);
    service.Put(slot.serverKey, 0, bytes);
    const auto ticket = service.Ticket(slot.fileKey);
    return {"http://127.0.0.1:" + std::to_string(service.Port()) + "/download/" + ticket.downloadKey + "/" + name,
            ticket.cookieName + "=" + ticket.cookieValue};
}

// The order every task's events keep: created, size, progress..., [file name], finished.
inline bool InOrder(const std::vector<Event>& events)
{
    static constexpr int order[] = {kEventTaskCreated, kEventSize, kEventProgress, kEventFileName, kEventFinished};
    size_t at = 0;
    for (const Event& e : events) {
        size_t rank = 0;
        while (rank < std::size(order) && order[rank] != e.code)
            ++rank;
        if (rank == std::size(order) || rank < at) return false;
        at = rank;
    }
    return !events.empty() && events.front().code == kEventTaskCreated && events.back().code == kEventFinished;
}

}  // namespace dlengine::testing
