// The IPC server between the network-disk core and the disk's user interface in other
// processes, and the records its answers read.
//
// Transport: a Unix stream socket named from the IPC name in the user's private folder
// (pipewell/wire.h; frames in outside/pipewell/FRAMES.md). Only processes of the same user
// id are served: the server reads each connecting peer's credentials and closes others at
// once. A client whose frame is malformed or too large is closed; the others go on.
//
// Threads and ownership:
//   1. The server's worker thread accepts and reads clients and turns each request into one
//      of the messages of pipewell/ipc_msg.h, with a cookie of its own and auto-delete off,
//      and posts it to the handler with SendMsg. It never calls into the core otherwise.
//   2. The core calls the answer methods on its own thread. Each reads the entries and
//      records it is given only during the call, writes the answer into the frames waiting
//      for the clients, and wakes the worker, which sends them.
//   3. An answer with a cookie goes to the client whose request drew that cookie (once; the
//      cookie is then spent); cookie -1 goes to every connected client; an answer whose
//      client has gone is dropped.
//   4. A client that lets more than kMaxPendingBytes of answers pile up unread is closed.
#pragma once

#include <cstddef>

#include "ledgerfs/dcache.h"
#include "strata/msg.h"
#include "strata/singleton.h"
#include "tessel/zvstring.h"

namespace Stowa {

namespace IPC {

struct tagDiskUserInfo {
    BYTE userType;
    BYTE userState;
    ULONG fileCount;
    ULONGLONG usedBytes;
    ULONGLONG totalBytes;
    FILETIME creationTime;
    FILETIME modificationTime;
    ULONGLONG maxFileSize;
};

// One file as the local server, the task manager and the service requests pass it.
struct tagFileInfo {
    CZvStringW name;
    ULONGLONG size;
    ULONG attributes;  // bit 0: a folder; the mapped file attributes ORed in
    FILETIME creationTime;
    FILETIME lastWriteTime;
};

// The leading fields of the task manager's task record, which the server reads; tasks are
// walked along link.
struct tagDiskTask {
    LIST_ENTRY link;
    LIST_ENTRY hashLink;
    CZvStringW* remotePath;
    CZvStringW* localPath;
    CZvStringW* spareText;
    CZvStringW* shaText;
    BYTE type;   // 4 resumed upload, 5 download, 6 upload
    BYTE state;  // 0 waiting, 1 running, 2 paused, 3 complete, 4 failed, 5 pausing
    BYTE isFolder;
    ULONG speed;  // bytes per second
    ULONGLONG size;
    ULONGLONG done;
};

}  // namespace IPC

// Kinds of a local change.
inline constexpr int kNotifyAdded = 1;
inline constexpr int kNotifyRemoved = 2;
inline constexpr int kNotifyChanged = 3;
inline constexpr int kNotifyRenamed = 4;

// One local change in a chain.
struct _FILE_NOTIFY {
    _FILE_NOTIFY* next;
    int type;
    _DENTRY* entry;  // the new information
    const WCHAR* name;
    const WCHAR* oldName;  // renames only
};

class CIPCServer : public CMsgThread, public Singleton<CIPCServer> {
public:
    static constexpr std::size_t kMaxPendingBytes = 256 * 1024 * 1024;

    explicit CIPCServer(CMsgHandler* handler);
    CIPCServer(const CIPCServer&) = delete;
    CIPCServer& operator=(const CIPCServer&) = delete;
    // Shutdown().
    ~CIPCServer() override;
    // The worker's loop: the socket, the clients and the wake-up of the answer methods, until
    // Shutdown.
    unsigned int Run() override;

    // Listens under the name and starts the worker; 0 when the name gives no socket path, the
    // private folder is not private, another server listens under the name, or the server
    // runs already. A socket left by a server that ended is replaced.
    int Startup(const CZvStringW& name);
    // Stops the worker, closes every client and removes the socket. Messages posted already
    // stay with the handler.
    void Shutdown();
    static CIPCServer* GetSingletonPtr() { return GetSingleton(); }

    void OnUserInfoComplete(int cookie, IPC::tagDiskUserInfo* info, int unsolicited, int code);
    void OnApplyDiskComplete(int cookie, IPC::tagDiskUserInfo* info, int code);
    void OnDataImportComplete(int cookie, int code);
    void OnSignatureComplete(int cookie);
    // With the folder's non-deleted children when it is a folder.
    void OpenFolderComplete(int cookie, const CZvStringW& path, _DENTRY* folder, int code);
    void CopyFileComplete(int cookie, const CZvStringW& source, const CZvStringW& destination, int undo, int code);
    void MoveFileComplete(int cookie, const CZvStringW& source, const CZvStringW& destination, int undo, int code);
    void DeleteFileComplete(int cookie, const CZvStringW& path, int code);
    void CreateFileComplete(int cookie, const CZvStringW& path, _DENTRY* entry, int code);
    void RenameFileComplete(int cookie, const CZvStringW& path, const CZvStringW& newName, const FILETIME* time,
                            int code);
    void CommentFileComplete(int cookie, const CZvStringW& path, const CZvStringW& text, const FILETIME* time,
                             int code);
    // The tasks from first along link up to and including last (first alone when last is
    // null; none when first is null).
    void OnDiskTask(int cookie, int action, const CZvStringW& path, int code, IPC::tagDiskTask* first,
                    IPC::tagDiskTask* last);
    // Broadcasts: a group of local changes, one change at a time with the entry it concerns.
    void OnFileNotifyBegin();
    void OnFileNotify(_FILE_NOTIFY* notify, _DENTRY* entry);
    void OnFileNotifyEnd();

private:
    // The clients, the cookies and the socket, shared by the worker and the answer methods.
    struct State;

    CMsgHandler* m_pHandler;
    State* m_pState;
};

}  // namespace Stowa
