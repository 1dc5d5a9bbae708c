// The engine both faces share: a table of tasks by address, each downloaded on a thread of
// its own. Thread rules:
//  1. Add, Start, Remove and StopAll may come from any thread; they take the table's lock.
//  2. Events are reported on the task's thread, in the order of dlengine/records.h, except
//     "task created", which Add reports on the caller's thread before it returns.
//  3. Remove and StopAll wait for the task's run to end: after they return, that task reports
//     nothing more. They must not be called from inside an event of the same task.
//  4. A task thread runs one task at a time. One whose task ended parks for the next (up to
//     kParkedThreads park; more end), so that the files of a folder, one after another, do not
//     each make and end a thread. StopAll also ends the parked threads: after it returns, no
//     thread of the engine runs.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/types.h"

namespace dlengine {

class EngineEvents {
public:
    virtual void OnEngineEvent(int code, ULONG engineId, const void* data, size_t size) = 0;

protected:
    ~EngineEvents() = default;
};

struct EngineTuning {
    long connectTimeoutSeconds = 30;
    long stallSeconds = 60;
};

// The checks an address, a header text and a peer's file name pass before they are used.
// http and https only, no control characters or spaces; bytes above 0x7F are percent-encoded.
bool EncodeAddress(const std::string& address, std::string& encoded);
// No CR, LF or other control character: the text goes into a request header.
bool IsHeaderText(const std::string& text);
// One name inside a folder: no separators, no "." or "..", nothing Windows refuses in a name.
bool IsSafeFileName(const std::u16string& name);

class DownloadEngine {
public:
    DownloadEngine(EngineEvents& events, EngineTuning tuning);
    ~DownloadEngine();  // StopAll
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Checks and keeps a task record; E_INVALIDARG for a record whose fields do not pass,
    // DLENGINE_E_DUPLICATE for an address that is already a live task.
    HRESULT Add(const BYTE* record, size_t size, ULONG& engineId);
    // Starts a kept task (once); DLENGINE_E_NOTASK when there is none with that address.
    HRESULT Start(const std::string& address);
    // Stops the task and forgets it; its partial file stays for a later resume.
    HRESULT Remove(const std::string& address);
    void StopAll();

    struct Task;

private:
    struct TaskThread;
    // A task thread's life: the task handed to it, then parked for the next one.
    void Serve(TaskThread& self);
    void WaitEnded(const Task& task);
    void Run(Task& task);
    void Report(Task& task, int code, const void* data, size_t size);
    // A transfer handle: an ended task's, with its open connections, so that the files of a
    // folder, one after another, go over one connection; else a new one.
    void* TakeHandle();
    void GiveBack(void* handle);

    EngineEvents& events_;
    const EngineTuning tuning_;
    std::mutex lock_;
    ULONG nextId_ = 1;                                      // under lock_
    std::map<std::string, std::shared_ptr<Task>> tasks_;  // by the record's address, under lock_
    std::vector<void*> idleHandles_;                      // libcurl easy handles, under lock_
    std::vector<std::unique_ptr<TaskThread>> threads_;    // every task thread not joined, under lock_
    std::vector<TaskThread*> parked_;                     // those waiting for a task, under lock_
    std::condition_variable ended_;                       // a task's run ended
};

}  // namespace dlengine
