// A stand-in for the network-disk core in tests: an IPC server whose handler runs on a thread
// of its own and answers each request from a fixed script, as the core would, so that clients
// can be tested before the core exists.
//
// The script, per request (cookie first, then notifications with cookie -1):
//   userInfo    code 1; then the user information with 200
//   applyDisk   code 1; then the user information with 200
//   dataImport  code 1; then code = the request's result
//   signature   the answer; then a group of two local changes and a comment notification
//   openFolder  "" or "\docs": 200 with the folder and its children (one deleted child is
//               left out); "\docs\a.txt": 200 with the file; else 8 and no entry
//   copyFile / moveFile   code 1; then 200 with the same paths and undo
//   deleteFile  code 1; then 200
//   createFile  code 1; then 200 with the new entry
//   renameFile  code 1; then 200 with the new name and a time
//   diskTask    action 1: code 0 with both scripted tasks; 2 to 6: code 0 with the task of the
//               path when it is a scripted one, else 8; others: 27
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pipewell/ipc_server.h"

namespace pipewell_test {

// An IPC name no other test of any process uses: the prefix, the process id and a serial.
std::u16string UniqueName(const std::string& prefix);

// One request as the handler received it.
struct Received {
    unsigned int id;
    int cookie;
    std::string fields;  // the message's getters, as "key=value" joined by blanks
    bool autoDelete;     // as it arrived
    bool onCoreThread;   // OnMessage ran on the core's thread, not the server's
};

class ScriptedCore {
public:
    // Starts the core thread and the server under the name; Started() tells whether it listens.
    explicit ScriptedCore(const std::u16string& name);
    ~ScriptedCore();
    ScriptedCore(const ScriptedCore&) = delete;
    ScriptedCore& operator=(const ScriptedCore&) = delete;

    bool Started() const { return started_; }
    std::vector<Received> Requests();
    // Runs fn on the core thread (answers are sent from there) and waits for it.
    void OnCoreThread(void (*fn)(Stowa::CIPCServer&));

    // The message loop of the core thread, waiting until it is stopped.
    class Handler;

private:
    static DWORD Main(void* self);

    std::u16string name_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_ = nullptr;
    bool started_ = false;
    std::mutex mutex_;
    std::vector<Received> requests_;
    friend class Handler;
};

}  // namespace pipewell_test
