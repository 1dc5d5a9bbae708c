// Messages between threads: CMsgBase (a message), CMsgHandler (its receiver), CMsgHelper
// (posting and dispatching) and CMsgThread (a worker thread with its own dispatch loop).
//
// Delivery. A message is a heap object derived from CMsgBase. SendMsg posts it as thread
// message kStowaMessage to the thread recorded in the handler, with the handler in wParam and
// the message in lParam; that thread's loop hands wParam and lParam to some helper's
// DispatchMessageW, which calls the handler's OnMessage and then deletes the message when its
// auto-delete flag is still set. Ownership:
//   1. A message that SendMsg accepted (nonzero) belongs to the receiving side; one it refused
//      (0) stays with the sender, untouched.
//   2. A handler that keeps a message past OnMessage turns its auto-delete flag off before the
//      message is posted and deletes it itself later.
//   3. OnMessage runs only on the handler's thread, so a handler's state needs no lock while
//      only that thread touches it.
//
// A handler's end. Every handler is entered in a process-wide table of live handlers when it
// is constructed, with a serial number that is never reused, and leaves it when it is
// destroyed. SendMsg records each message it posts with its handler's serial; DispatchMessageW
// calls OnMessage only when that same handler is still in the table. A message that arrives
// after its handler ended is therefore not dispatched: it is deleted (auto-delete on) or left
// to its owner (auto-delete off), exactly as after an OnMessage that did nothing; a newer
// handler that happens to live at the old address does not receive it either. A message
// handed to DispatchMessageW without SendMsg is dispatched when its handler is live. The
// table does not make a running OnMessage safe against its handler being destroyed on
// another thread: a handler is destroyed on its own thread (also from within its own
// OnMessage), or when no dispatch to it can be running.
//
// Layout. These classes are derived from by the other network-disk libraries and by outside
// code: the fields and the order of the virtual operations below are an interface.
#pragma once

#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa {

// The private thread message that carries every message.
inline constexpr UINT kStowaMessage = WM_USER + 1000;

// The base of every message.
class CMsgBase {
public:
    CMsgBase() = default;
    CMsgBase(const CMsgBase&) = default;
    CMsgBase& operator=(const CMsgBase&) = default;
    // Also forgets the message's posts that were never dispatched, so that a new message at
    // the same address starts clean.
    virtual ~CMsgBase();
    // Each message class returns its own id, drawn once from GenerateId; 0xFFFFFFFF here.
    virtual unsigned int GetId();

    void SetAutoDelete(int autoDelete) { m_bAutoDelete = autoDelete; }
    int IsAutoDelete() const { return m_bAutoDelete; }

    // The counter's value, which then goes up by one. Message classes call it once each from a
    // static initialiser of their library, so ids follow the load order and are compared only
    // within one process.
    static unsigned int GenerateId();
    // The next id GenerateId hands out; 2024 at start.
    static unsigned int msgId;

protected:
    int m_bAutoDelete = 1;
};

// A receiver of messages, bound to the thread that constructed it.
class CMsgHandler {
public:
    CMsgHandler();
    // A copy is a handler of its own (with its own serial) bound to the same thread.
    CMsgHandler(const CMsgHandler& other);
    CMsgHandler& operator=(const CMsgHandler& other);
    virtual ~CMsgHandler();
    // Runs on the handler's thread; the result is not used.
    virtual int OnMessage(CMsgBase* msg);

    DWORD GetThread() const { return m_dwThreadId; }

protected:
    // A derived class may bind itself to another thread (its worker) by overwriting this in
    // its constructor, before anything is sent to it.
    DWORD m_dwThreadId;
};

// Posts messages and dispatches them on the receiving thread.
class CMsgHelper {
public:
    CMsgHelper() = default;
    CMsgHelper(const CMsgHelper&) = default;
    CMsgHelper& operator=(const CMsgHelper&) = default;
    virtual ~CMsgHelper() = default;
    // Receives the messages dispatched with wParam 0; does nothing here.
    virtual void DefMsgProc(CMsgBase* msg);

    // 0 for a null handler or message. Else posts the message to the handler's thread, and
    // while the post fails (no queue, or a full one) sleeps 100 ms and tries again, at most
    // 10 more times. Nonzero when a post succeeded. Any thread may call it.
    int SendMsg(CMsgHandler* handler, CMsgBase* msg);
    // For each kStowaMessage the receiving thread takes: lParam 0 does nothing; else the
    // message goes to the OnMessage of the handler in wParam (when that handler is live, see
    // above), or to this helper's DefMsgProc when wParam is 0, and is deleted afterwards when
    // its auto-delete flag was set as it arrived; a message with the flag off is not touched
    // after the call, so its receiver may delete it within OnMessage.
    void DispatchMessageW(WPARAM wParam, LPARAM lParam);
};

// A helper with a worker thread whose loop dispatches the messages posted to it.
//
// Idle after construction, running after StartThread, idle again after StopThread (the
// thread id keeps its old value). The worker ends when its loop takes WM_QUIT; one that does
// not end within StopThread's wait is terminated (TerminateThread), which in the platform
// layer lets it run on until its next blocking call. What it may still touch then is the
// message it is handling, that message's handler and the process-wide handler table, never
// this object: the loop does not touch the object between handing a message off and taking
// the next one, and the worker signals its exit event through a handle it copied at start.
// So the object may be destroyed as soon as StopThread returns, provided the handler that is
// stuck stays alive by shared ownership until its OnMessage returns. Messages still queued
// to a terminated worker are lost with its queue.
//
// A class that derives it and overrides Run, or that also derives CMsgHandler bound to the
// worker, stops the thread in its own destructor, while its own parts still exist.
class CMsgThread : public CMsgHelper {
public:
    CMsgThread();
    // Not copyable: two objects sharing one worker would each stop it and close its handles.
    CMsgThread(const CMsgThread&) = delete;
    CMsgThread& operator=(const CMsgThread&) = delete;
    // StopThread(5000).
    ~CMsgThread() override;
    // The worker's loop: kStowaMessage goes to DispatchMessageW, every other message is
    // dropped, WM_QUIT ends the loop with 0.
    virtual unsigned int Run();

    // Already started: 1. Else creates the exit event and the worker, names it when a name is
    // given and keeps the name; returns once the worker's queue exists, so that a message or
    // a stop sent right after it arrives. 1 when the worker exists, else 0.
    int StartThread(const char* name);
    // Not started: nothing. Else posts WM_QUIT, waits up to ms milliseconds for the worker to
    // end, terminates it when it did not, and closes the thread and event handles.
    void StopThread(DWORD ms);
    DWORD GetThreadId() const { return m_dwThreadId; }
    // Names the worker for debuggers, through the structured exception that they read; the
    // exception never leaves this function.
    void SetThreadName(const char* name);
    // The worker's entry. param is StartThread's start block, not the object: the worker
    // takes what it needs from it before StartThread returns.
    static DWORD ThreadProc(void* param);

protected:
    HANDLE m_hExitEvent;  // manual reset, set when Run returns
    HANDLE m_hThread;
    DWORD m_dwThreadId;
    CZvStringA m_strName;
};

}  // namespace Stowa
