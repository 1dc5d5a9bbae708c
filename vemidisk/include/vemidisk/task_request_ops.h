// CTaskRequestsOf<Fs>: the plugin core's side of the task manager's seam (ITaskCore). It
// sends the task manager's server requests through the remote file system Fs, one at a time
// with the core's other requests, and answers each with a request message of the same class
// posted to the manager; it answers the manager's questions about remote entries and builds
// the file lists of folder downloads.
//
// Rules:
//  1. The core owns the busy slot and the queue (ITaskRequestHost). A request made while the
//     slot is held is queued as its request message and returns 5; the core hands it back to
//     RunQueued when its turn comes. A request that went out (1) holds the slot, and its task
//     waits in the pending list until the answer, which goes to the oldest pending task.
//  2. A pending task that is freed leaves the list (its cacheLink), so an answer with no
//     pending task is dropped and the queue moves on; a queued message whose task is gone is
//     dropped when its turn comes.
//  3. A pre-upload answered with 1023 (the service holds part of the file) becomes a resume
//     with the kept SHA-1; the manager gets one answer, the resume's.
//  4. A request that meets the server still held by an undone copy's late answer (5 from the
//     file system) is not lost: it waits at the head of the queue, holding the slot, until
//     the file system reports the server idle, and returns 5 like any queued request.
//  5. Everything runs on the core's thread, which is the manager's.
#pragma once

#include <cstring>

#include "ledgerfs/dcache.h"
#include "pipewell/disk_path.h"
#include "pipewell/ipc_server.h"
#include "strata/disk_util.h"
#include "strata/list_entry.h"
#include "strata/msg.h"
#include "vemidisk/file_system.h"
#include "vemidisk/task_backends.h"
#include "vemidisk/task_requests.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

// What the core provides to its task requests.
class ITaskRequestHost {
public:
    virtual int IsCoreBusy() = 0;
    virtual void SetCoreBusy(int busy) = 0;
    // Appends the message to the core's first-in, first-out queue; the core owns it then.
    virtual void QueueRequest(CRequestTask* msg) = 0;
    // The request was refused because the server is still held (rule 4): the core keeps it
    // first in the queue and holds the slot until the server is idle again.
    virtual void WaitForServer(CRequestTask* msg) = 0;
    // Takes queued requests while the busy slot is free.
    virtual void TryNextRequest() = 0;
    // The local server's answers (0 success for the folder; 1 with the information).
    virtual int CreateLocalFolder(const CZvStringW& path) = 0;
    virtual int GetLocalFileInfo(const CZvStringW& path, IPC::tagFileInfo& info) = 0;
    virtual int GetLocalFileSize(const CZvStringW& path, ULONGLONG* size) = 0;
    virtual int GetLocalFileList(const CZvStringW& path) = 0;
    // CIPCServer::OnDiskTask(-1, action, path, code, task, null) and the unsolicited user
    // information, towards the user interface.
    virtual void SendDiskTask(int action, const CZvStringW& path, int code, tagTASK_DATA* task) = 0;
    virtual void SendUserInfo() = 0;

protected:
    ~ITaskRequestHost() = default;
};

template <class Fs>
class CTaskRequestsOf : public ITaskCore, public CMsgHelper {
public:
    CTaskRequestsOf(Fs& fs, ITaskRequestHost& host) : m_fs(fs), m_host(host) { ListEntry::InitializeListHead(&m_pending); }
    CTaskRequestsOf(const CTaskRequestsOf&) = delete;
    CTaskRequestsOf& operator=(const CTaskRequestsOf&) = delete;
    ~CTaskRequestsOf()
    {
        while (!ListEntry::IsListEmpty(&m_pending)) ListEntry::RemoveHeadList(&m_pending);
    }

    // Where the answers go (the task manager, constructed after this object).
    void SetTaskManager(CMsgHandler* manager) { m_manager = manager; }

    int UpdateFolder(tagTASK_DATA* task, const CZvStringW& path, int cancel) override
    {
        VdLog(kLog, u"CVemiDisk::UpdateFolder start %s %d", path, cancel);
        if (cancel) {
            // Only the update that this task sent is cancelled: it is the pending task.
            // Another task's update goes on; a queued one is dropped with its task.
            if (task == nullptr || !IsPending(task)) return 200;
            VdLog(kLog, u"CVemiDisk::UpdateFolder cancle upload...");
            m_fs.CancelUpdate();
            return 200;
        }
        if (m_host.IsCoreBusy()) {
            VdLog(kLog, u"CVemiDisk::UpdateFolder busy %s", path);
            return Queue(new CTaskUpdateFolderMsg(task, path, 0));
        }
        const int code = m_fs.StartFolderUpdate(path);
        VdLog(kLog, u"CVemiDisk::UpdateFolder %s nCode=%d", path, code);
        if (code == kServerHeld) return Wait(new CTaskUpdateFolderMsg(task, path, 0));
        return Sent(task, code);
    }

    int CreateFolder(tagTASK_DATA* task, const CZvStringW& path, int local) override
    {
        if (local) return m_host.CreateLocalFolder(path);
        if (m_host.IsCoreBusy()) return Queue(new CTaskCreateFolderMsg(task, path, 0));
        const int code = m_fs.CreateFolder(path);
        VdLog(kLog, u"CVemiDisk::CreateFolder %s nCode=%d", path, code);
        if (code == 1) m_requestMode = 1;
        if (code == kServerHeld) return Wait(new CTaskCreateFolderMsg(task, path, 0));
        return Sent(task, code);
    }

    int PreUpload(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local, const unsigned char* md5,
                  const unsigned char* sha1) override
    {
        VdLog(kLog, u"CVemiDisk::PreUpload start %s, thread=%d", remote, static_cast<int>(GetCurrentThreadId()));
        if (m_host.IsCoreBusy()) {
            VdLog(kLog, u"CVemiDisk::PreUpload busy, cache this request %s", remote);
            return Queue(new CTaskPreUploadMsg(task, remote, local, sha1, md5));
        }
        CZvStringW parentPath;
        DiskUtil::GetFilePath(remote, parentPath);
        _DENTRY* folder = m_fs.FindEntry(parentPath);
        IPC::tagFileInfo info{};
        if (folder == nullptr || !m_host.GetLocalFileInfo(local, info)) {
            if (folder != nullptr) m_fs.ReleaseEntryPath(folder);
            return 11;
        }
        // The file goes up under the task's disk name, which the user may have chosen apart from
        // the local one; the task finds its entry by that name afterwards.
        DiskUtil::GetFileName(remote, info.name);
        const int code = m_fs.PreUploadFile(folder, &info, md5, sha1);
        m_fs.ReleaseEntryPath(folder);
        VdLog(kLog, u"CVemiDisk::PreUpload file %s, nCode=%d, thread=%d", remote, code,
              static_cast<int>(GetCurrentThreadId()));
        if (code == 1) {
            if (sha1 != nullptr) std::memcpy(m_keptSha, sha1, sizeof m_keptSha);
            m_uploadPending = 1;
            m_requestMode = 1;
        }
        if (code == kServerHeld) return Wait(new CTaskPreUploadMsg(task, remote, local, sha1, md5));
        return Sent(task, code);
    }

    int PreDownload(tagTASK_DATA* task, const CZvStringW& remote) override
    {
        VdLog(kLog, u"CVemiDisk::PreDownload start %s", remote);
        if (m_host.IsCoreBusy()) {
            VdLog(kLog, u"CVemiDisk::PreDownload busy, cache this request %s", remote);
            return Queue(new CTaskPreDownloadMsg(task, remote, 0, nullptr));
        }
        const int code = m_fs.PreDownloadByPath(remote);
        VdLog(kLog, u"CVemiDisk::PreDownload %s nCode=%d", remote, code);
        if (code == kServerHeld) return Wait(new CTaskPreDownloadMsg(task, remote, 0, nullptr));
        return Sent(task, code);
    }

    int PreResume(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local,
                  const unsigned char* sha1) override
    {
        VdLog(kLog, u"CVemiDisk::PreResume start %s", remote);
        if (m_host.IsCoreBusy()) {
            VdLog(kLog, u"CVemiDisk::PreResume busy, cache this request %s", remote);
            return Queue(new CTaskPreResumeMsg(task, remote, local, sha1));
        }
        if (!DiskUtil::IsPathValid(remote)) {
            VdLog(kLog, u"CVemiDisk::PreResume failed for invalid path %s %s", remote, local);
            return 3;
        }
        _DENTRY* entry = m_fs.FindEntry(remote);
        if (entry == nullptr) return 8;
        IPC::tagFileInfo info{};
        if (!local.IsEmpty() && !m_host.GetLocalFileInfo(local, info)) {
            m_fs.ReleaseEntryPath(entry);
            return 26;
        }
        DEntry::SetSha(entry, sha1);
        // The entry's references pass to the answer when the request went out.
        const int code = m_fs.ResumeFile(entry);
        if (code != 1) m_fs.ReleaseEntryPath(entry);
        VdLog(kLog, u"CVemiDisk::PreResume %s nCode=%d", remote, code);
        if (code == kServerHeld) return Wait(new CTaskPreResumeMsg(task, remote, local, sha1));
        return Sent(task, code);
    }

    int ReportProgress(tagTASK_DATA* task, const CZvStringW& path, unsigned long long done, unsigned long long total,
                       int withAnswer) override
    {
        if (!withAnswer) {
            _DENTRY* entry = m_fs.FindEntry(path);
            int code = 3;
            if (entry != nullptr) {
                entry->completedSize = done;
                entry->size = total;
                code = m_fs.ReportProgress(entry, 0);
                m_fs.ReleaseEntryPath(entry);
            }
            VdLog(kLog, u"CVemiDisk::ReportProgress without response %s %d", path, code);
            return code;
        }
        const int thread = static_cast<int>(GetCurrentThreadId());
        VdLog(kLog, u"CVemiDisk::ReportProgress start %s %I64d, %I64d, thread=%d", path, done, total, thread);
        if (m_host.IsCoreBusy()) {
            VdLog(kLog, u"CVemiDisk::ReportProgress busy, cache this request %s thread=%d", path, thread);
            return Queue(new CTaskReportProgressMsg(task, 0, path, done, total));
        }
        _DENTRY* entry = m_fs.FindEntry(path);
        int code = 3;
        if (entry == nullptr) {
            VdLog(u"VemiDisk", u"Report progress failed %s %d", path, code);
        } else {
            entry->completedSize = done;
            entry->size = total;
            code = m_fs.ReportProgress(entry, 1);
            m_fs.SaveEntry(entry);
            m_fs.ReleaseEntryPath(entry);
        }
        VdLog(kLog, u"CVemiDisk::ReportProgress end, %s nCode=%d thread=%d", path, code, thread);
        if (code == kServerHeld) return Wait(new CTaskReportProgressMsg(task, 0, path, done, total));
        return Sent(task, code);
    }

    // A queued request whose turn has come: run again with its arguments. A request whose task
    // was removed meanwhile is dropped (0). Otherwise the request's result; when it is final
    // (neither 1 nor 5) the manager gets it as the answer, since it was told 5 before.
    int RunQueued(CRequestTask* msg)
    {
        tagTASK_DATA* task = msg->GetTask();
        if (task == nullptr) return 0;
        const unsigned int id = msg->GetId();
        int code = 0;
        CZvStringW path;
        if (id == CTaskUpdateFolderMsg::ID) {
            path = static_cast<CTaskUpdateFolderMsg*>(msg)->m_path;
            code = UpdateFolder(task, path, 0);
            if (code != 1 && code != 5) Answer(new CTaskUpdateFolderMsg(task, path, code));
        } else if (id == CTaskCreateFolderMsg::ID) {
            path = static_cast<CTaskCreateFolderMsg*>(msg)->m_path;
            code = CreateFolder(task, path, 0);
            if (code != 1 && code != 5) Answer(new CTaskCreateFolderMsg(task, path, code));
        } else if (id == CTaskPreDownloadMsg::ID) {
            path = static_cast<CTaskPreDownloadMsg*>(msg)->m_path;
            code = PreDownload(task, path);
            if (code != 1 && code != 5) Answer(new CTaskPreDownloadMsg(task, path, code, nullptr));
        } else if (id == CTaskPreResumeMsg::ID) {
            auto* m = static_cast<CTaskPreResumeMsg*>(msg);
            code = PreResume(task, m->m_remote, m->m_local, m->m_sha1);
            if (code != 1 && code != 5) Answer(new CTaskPreUploadMsg(task, m->m_remote, nullptr, code));
        } else if (id == CTaskPreUploadMsg::ID) {
            auto* m = static_cast<CTaskPreUploadMsg*>(msg);
            code = PreUpload(task, m->m_remote, m->m_local, m->m_md5, m->m_sha1);
            if (code != 1 && code != 5) Answer(new CTaskPreUploadMsg(task, m->m_remote, nullptr, code));
        } else if (id == CTaskReportProgressMsg::ID) {
            auto* m = static_cast<CTaskReportProgressMsg*>(msg);
            code = ReportProgress(task, m->m_path, m->m_done, m->m_total, 1);
            if (code != 1 && code != 5) Answer(new CTaskReportProgressMsg(task, code, m->m_path, 0, 0));
        }
        return code;
    }

    // The file system's answers, forwarded by the core.
    void OnUpdateComplete(const CZvStringW& path, int code)
    {
        m_host.SetCoreBusy(0);
        if (tagTASK_DATA* task = GetCachedTask()) Answer(new CTaskUpdateFolderMsg(task, path, code));
        m_host.TryNextRequest();
    }

    // After the core answered the user interface for a created file or folder.
    void OnCreateFileComplete(const CZvStringW& path, int code)
    {
        const int mode = m_requestMode;
        m_requestMode = 0;
        if (!m_uploadPending) m_host.SetCoreBusy(0);
        if (mode == 1 && !m_uploadPending) {
            if (tagTASK_DATA* task = GetCachedTask()) Answer(new CTaskCreateFolderMsg(task, path, code));
        }
        if (!m_uploadPending) m_host.TryNextRequest();
    }

    // Also the answer of a resume.
    void OnPreUploadComplete(const CZvStringW& path, const tagPreUploadData* data, int code)
    {
        VdLog(kLog, u"Pre Upload complete %s %d", path, code);
        m_host.SetCoreBusy(0);
        m_uploadPending = 0;
        if (code == 1023) {
            VdLog(kLog, u"Pre Upload Error, code = %d, start resume ", code);
            tagTASK_DATA* task = GetCachedTask();
            if (task != nullptr) {
                const CZvStringW& local = task->isFolder && task->currentChild != nullptr
                                              ? *task->currentChild->localPath
                                              : *task->localPath;
                const int resumed = PreResume(task, path, local, m_keptSha);
                if (resumed == 1 || resumed == 5) return;  // the resume's answer follows
                Answer(new CTaskPreUploadMsg(task, path, nullptr, resumed));
            }
        } else {
            if (code == 200) m_host.SendUserInfo();
            tagTASK_DATA* task = GetCachedTask();
            VdLog(kLog, u"Pre Upload done, code = %d, pData=0x%08X, %s", code,
                  static_cast<unsigned int>(reinterpret_cast<UINT_PTR>(task)),
                  task != nullptr ? *task->remotePath : CZvStringW());
            if (code == 1022) MarkComplete(path);
            if (task != nullptr) Answer(new CTaskPreUploadMsg(task, path, data, code));
        }
        m_requestMode = 0;
        m_host.TryNextRequest();
    }

    void OnPreDownloadComplete(const CZvStringW& path, const tagPreDownloadData* data, int code)
    {
        VdLog(kLog, u"Pre Download complete %s %d", path, code);
        m_host.SetCoreBusy(0);
        if (tagTASK_DATA* task = GetCachedTask()) Answer(new CTaskPreDownloadMsg(task, path, code, data));
        m_host.TryNextRequest();
    }

    void OnReportProgressComplete(int code)
    {
        m_host.SetCoreBusy(0);
        if (tagTASK_DATA* task = GetCachedTask()) Answer(new CTaskReportProgressMsg(task, code, CZvStringW(), 0, 0));
        m_host.TryNextRequest();
    }

    // Entry questions.
    int GetRemoteFileId(const CZvStringW& path, unsigned char* key36, int* complete, unsigned char* sha20) override
    {
        _DENTRY* entry = m_fs.FindEntry(path);
        if (entry == nullptr) return 0;
        if (DEntry::IsFolder(entry)) {
            m_fs.ReleaseEntryPath(entry);
            return 0;
        }
        if (complete != nullptr) *complete = entry->size == entry->completedSize ? 1 : 0;
        if (sha20 != nullptr) std::memcpy(sha20, entry->sha, sizeof entry->sha);
        if (key36 != nullptr) std::memcpy(key36, entry->fileKey, sizeof entry->fileKey);
        m_fs.ReleaseEntryPath(entry);
        return 1;
    }

    int IsRemoteFileExist(const CZvStringW& path, int* isFolder) override
    {
        _DENTRY* entry = m_fs.FindEntry(path);
        if (entry == nullptr) return 0;
        if (isFolder != nullptr) *isFolder = DEntry::IsFolder(entry);
        m_fs.ReleaseEntryPath(entry);
        return 1;
    }

    int GetLocalFileSize(const CZvStringW& path, ULONGLONG* size) override { return m_host.GetLocalFileSize(path, size); }
    int GetLocalFileList(const CZvStringW& path) override { return m_host.GetLocalFileList(path); }

    void UpdateRemoteFileSha(const CZvStringW& path, const unsigned char* sha1, const unsigned char* md5) override
    {
        if (sha1 == nullptr) return;
        _DENTRY* entry = m_fs.FindEntry(path);
        if (entry == nullptr) return;
        DEntry::SetSha(entry, sha1);
        if (md5 != nullptr) std::memcpy(entry->md5, md5, sizeof entry->md5);
        m_fs.SaveEntryNow(entry);
        m_fs.ReleaseEntryPath(entry);
    }

    void ClearTaskFileState(const CZvStringW& path) override
    {
        _DENTRY* entry = m_fs.FindEntry(path);
        if (entry == nullptr) return;
        DEntry::ClearState(entry, kStateUploading | kStateDownloading);
        m_fs.ReleaseEntryPath(entry);
    }

    // The manager's notification of a change of a task: towards the user interface, and the
    // marks of a completed task's entry cleared.
    void OnDiskTask(tagTASK_DATA* task, int code, const CZvStringW& path) override
    {
        if (path.IsEmpty() && task->state != kTaskComplete) {
            m_host.SendDiskTask(task->type, *task->remotePath, code, task);
            return;
        }
        const CZvStringW& named = path.IsEmpty() ? *task->remotePath : path;
        ClearTaskFileState(named);
        m_host.SendDiskTask(task->type, named, code, task);
    }

    // The folder itself first, then its tree depth first, every file's size counted.
    void BuildDownloadList(tagTASK_DATA* task) override
    {
        _DENTRY* entry = m_fs.FindEntry(*task->remotePath);
        if (entry == nullptr) return;
        if (Append(task, entry) && DEntry::IsFolder(entry)) BuildChildFileList(task, entry);
        m_fs.ReleaseEntryPath(entry);
    }

    void BuildChildFileList(tagTASK_DATA* task, _DENTRY* folder)
    {
        m_fs.LoadChildren(folder, 0, 0);
        for (_DENTRY* child = DEntry::FindChildFirst(folder); child != nullptr;
             child = DEntry::FindChildNext(folder, child)) {
            if (DEntry::IsDeleted(child)) continue;
            if (Append(task, child) && DEntry::IsFolder(child)) BuildChildFileList(task, child);
        }
        m_fs.CloseFolder(folder, 0);
    }

    // The pending task of the request in flight, taken out of the list; null when none.
    tagTASK_DATA* GetCachedTask()
    {
        if (ListEntry::IsListEmpty(&m_pending)) return nullptr;
        PLIST_ENTRY link = ListEntry::RemoveHeadList(&m_pending);
        return reinterpret_cast<tagTASK_DATA*>(reinterpret_cast<char*>(link) - offsetof(tagTASK_DATA, cacheLink));
    }

private:
    static constexpr const WCHAR* kLog = u"TaskLog";
    // What the file system returns while the server cannot take the request; also what the
    // manager is told for a request that waits.
    static constexpr int kServerHeld = 5;

    int Queue(CRequestTask* msg)
    {
        m_host.QueueRequest(msg);
        return kServerHeld;
    }

    int Wait(CRequestTask* msg)
    {
        VdLog(kLog, u"CVemiDisk server held, request waits %d", static_cast<int>(msg->GetId()));
        m_host.WaitForServer(msg);
        return kServerHeld;
    }

    int Sent(tagTASK_DATA* task, int code)
    {
        if (code != 1) return code;
        m_host.SetCoreBusy(1);
        if (task != nullptr) {
            ListEntry::RemoveEntryList(&task->cacheLink);
            ListEntry::InsertTailList(&m_pending, &task->cacheLink);
        }
        return code;
    }

    bool IsPending(tagTASK_DATA* task)
    {
        for (PLIST_ENTRY link = m_pending.Flink; link != &m_pending; link = link->Flink)
            if (link == &task->cacheLink) return true;
        return false;
    }

    void Answer(CMsgBase* msg)
    {
        if (m_manager == nullptr || !SendMsg(m_manager, msg)) delete msg;
    }

    void MarkComplete(const CZvStringW& path)
    {
        _DENTRY* entry = m_fs.FindEntry(path);
        if (entry == nullptr) return;
        entry->completedSize = entry->size;
        m_fs.SaveEntry(entry);
        m_fs.ReleaseEntryPath(entry);
    }

    // One child record for the entry; 0 when memory ran out (nothing appended).
    int Append(tagTASK_DATA* task, _DENTRY* entry)
    {
        DiskUtil::tagFileTask* child = DiskUtil::AllocFileTask();
        if (child == nullptr) return 0;
        child->isFolder = DEntry::IsFolder(entry) ? 1 : 0;
        DEntry::GetFullName(entry, *child->remotePath);
        if (!child->isFolder) {
            child->size = entry->size;
            child->completedSize = entry->completedSize;
            task->folderSize += entry->size;
        }
        ++task->childCount;
        ListEntry::InsertTailList(&task->children, &child->link);
        return 1;
    }

    Fs& m_fs;
    ITaskRequestHost& m_host;
    CMsgHandler* m_manager = nullptr;
    _LIST_ENTRY m_pending;  // tasks whose request is in flight, by cacheLink
    int m_requestMode = 0;  // 1: the create-folder answer belongs to a task request
    int m_uploadPending = 0;
    unsigned char m_keptSha[20] = {};
};

}  // namespace Stowa
