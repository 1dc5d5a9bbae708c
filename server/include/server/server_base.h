// The front end shared by the service's server and the local server: one primary proxy that
// carries the user's operations one at a time, and a pool of further proxies that list
// folders in the background (the update walk) and serve a priority listing of the folder the
// user opens.
//
// Rules:
//   1. Everything runs on the thread that constructed the server; the proxies' answers come
//      there as messages. Nothing is locked.
//   2. Operations that send return 1 when exactly one callback of the file system follows, 5
//      when the primary proxy is busy, and any other value as their immediate result.
//   3. A pool proxy is in the idle list or busy with one request. One taken off the list
//      whose request is not sent goes back at once.
//   4. Every folder the server takes on for a listing (GetFileList's folder, each folder
//      GetNextUpdate hands out) gets exactly one IFileSystem::OnGetFileListComplete, also
//      when its request cannot be sent (then with the proxy's result and no list), or one
//      ReleaseEntryPath when a priority node is dropped; so the file system's reference on
//      it always comes back.
//   5. A walk ends with one OnUpdateComplete once no folder is left and nothing is
//      outstanding: 200 when every background listing answered (listed, unchanged, or the
//      folder gone), else the code of the first one that failed.
#pragma once

#include <memory>
#include <vector>

#include "server/file_system.h"

namespace Stowa {

template <class P>
class CServerBase : public IServerBase {
public:
    explicit CServerBase(IFileSystem* fileSystem);
    // Deletes the pool proxies, then the primary.
    ~CServerBase() override;
    // Each proxy is bound to this server; a copy would share them.
    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    // Builds the pool from the configured number of update threads (that number less one
    // proxies, none below 2) and gives every proxy the user number; 1. A second call does
    // nothing more.
    int Init();

    // Operations of the primary proxy.
    int GetFileListEx(_DENTRY* folder);
    int CreateFolder(_DENTRY* parent, const CZvStringW& path);
    int CreateFileW(const CZvStringW& path);
    int CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW& extra,
                  const FILETIME* time);
    int DeleteFileW(_DENTRY* entry);
    int RenameFile(_DENTRY* entry, const CZvStringW& name);

    // Priority listing: the folder is listed by the next idle pool proxy, ahead of the walk.
    // A folder that is already waiting or being listed is released at once; a different
    // waiting one is released and replaced.
    void GetFileList(_DENTRY* folder);
    // One step of the update walk: the file system's next folder on an idle pool proxy.
    void Update();

    IFileSystem* GetFileSystem() override { return m_pFileSystem; }
    int OnMessage(CMsgBase* msg) override;
    void OnGetFileListComplete(int index, _DENTRY* folder, _DENTRY* list, int code) override;
    virtual int IsBusy() { return 0; }

    // For tests and hosts: the state of the pool.
    int GetPoolSize() const { return static_cast<int>(m_pool.size()); }
    int GetIdleCount() const;
    int GetOutstanding() const { return m_nOutstanding; }

protected:
    struct Slot {
        LIST_ENTRY link;  // first: a slot is found from its link
        P* proxy;         // owned
        int index = 0;     // the proxy's place in the pool
        int priority = 0;  // 1 while it lists a priority node
    };

    P& Primary() { return m_primary; }
    // The first idle slot, taken off the idle list; null when none is idle.
    Slot* TakeIdle();
    // A pool proxy's request ended (or was not sent): its slot goes back to the head of the
    // idle list.
    void GiveBack(int index);
    // After a pool proxy came back from other work: a waiting priority node, else the walk's
    // next folder, so that neither waits for a listing that may never come.
    void Resume();

private:
    // Lists folder on the first idle slot; false when the request was not sent, after the
    // folder's failure went to the file system.
    bool ListOnIdle(_DENTRY* folder, int priority);
    // The waiting priority node on an idle slot; true when one was sent.
    bool StartPending();
    // The walk's next folders until one is sent; the walk's end when none is left and
    // nothing is outstanding.
    void NextUpdate(const char* line);
    void NoteWalkCode(int code);

    IFileSystem* m_pFileSystem;
    _DENTRY* m_pPendingNode = nullptr;
    _DENTRY* m_pPriorityNode = nullptr;
    int m_nPoolSize = 0;
    int m_nOutstanding = 0;
    std::vector<std::unique_ptr<Slot>> m_pool;
    LIST_ENTRY m_idle;
    P m_primary;
    // The walk's result so far (rule 5).
    int m_nWalkCode;
};

}  // namespace Stowa
