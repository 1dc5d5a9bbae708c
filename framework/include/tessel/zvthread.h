// CZvThreadModel: the framework's worker thread. A derived class puts its work in Run, which
// checks the stop event between its steps (IsStopping, or a wait on GetStopEvent()).
#pragma once

#include "pal/handle.h"
#include "pal/sync.h"
#include "pal/thread.h"

class CZvThreadModel {
public:
    CZvThreadModel();
    // Waits for a running thread without a time limit: Run uses the object until it returns.
    virtual ~CZvThreadModel();
    CZvThreadModel(const CZvThreadModel&) = delete;
    CZvThreadModel& operator=(const CZvThreadModel&) = delete;

    // Clears the stop event and starts Run on a new thread; false when a thread still runs or
    // none could be made.
    bool Start();
    // Signals the stop event and waits up to ms milliseconds (INFINITE: without a limit);
    // true when no thread runs any more. A thread that did not end in time keeps running
    // and is waited for again by the next Stop or the destructor.
    bool Stop(DWORD ms = INFINITE);
    bool IsRunning() const;
    bool IsStopping() const;
    HANDLE GetStopEvent() const { return stop_; }

protected:
    virtual void Run() = 0;

private:
    static DWORD ThreadMain(LPVOID self);

    HANDLE stop_;
    HANDLE thread_ = nullptr;
};
