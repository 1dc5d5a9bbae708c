// A scripted server and a recording core for the file-system tests: the server records each
// request and returns what the test set; the test then plays the service's answer through the
// file system's IFileSystem operations, as the real server would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/remote_file_system_of.h"

namespace vemidisk_test {

using namespace Stowa;

struct Call {
    Call() = default;
    Call(std::string o, _DENTRY* e = nullptr, _DENTRY* s = nullptr, CZvStringW p = {}, CZvStringW n = {})
        : op(std::move(o)), entry(e), second(s), path(std::move(p)), name(std::move(n))
    {
    }
    std::string op;
    _DENTRY* entry = nullptr;
    _DENTRY* second = nullptr;
    CZvStringW path;
    CZvStringW name;
};

// One pool proxy: a walk lists one folder at a time.
class ScriptedServer {
public:
    explicit ScriptedServer(IFileSystem* fs) : m_fs(fs) {}

    int Init() { return 1; }
    int GetFileListEx(_DENTRY* folder) { return Record({"GetFileListEx", folder}); }
    // On a pool proxy: the primary connection stays as it was.
    void GetFileList(_DENTRY* folder) { m_calls.push_back({"GetFileList", folder}); }
    int CreateFolder(_DENTRY* parent, const CZvStringW& path) { return Record({"CreateFolder", parent, nullptr, path}); }
    int CreateFileW(const CZvStringW& path) { return Record({"CreateFile", nullptr, nullptr, path}); }
    int CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW&, const FILETIME*)
    {
        // The path of the copy, named when the request goes out, as the proxy does.
        CZvStringW path;
        DEntry::CombineName(path, FsDetail::FullName(folder).GetString(),
                            name.IsEmpty() ? DEntry::GetName(source) : name.GetString());
        return Record({"CopyFile", folder, source, path, name});
    }
    int MoveFileW(_DENTRY* entry, _DENTRY* folder, const CZvStringW& name, const CZvStringW&, const FILETIME*)
    {
        return Record({"MoveFile", entry, folder, CZvStringW(), name});
    }
    int DeleteFileW(_DENTRY* entry) { return Record({"DeleteFile", entry}); }
    int RenameFile(_DENTRY* entry, const CZvStringW& name) { return Record({"RenameFile", entry, nullptr, {}, name}); }
    int PreDownloadFile(_DENTRY* entry) { return Record({"PreDownload", entry}); }
    void UpdateTimestamp() { m_calls.push_back({"UpdateTimestamp"}); }
    // The primary connection has a request out: set when one went out, cleared by the test
    // before it delivers the answer, as the proxy does.
    int IsBusy() { return busy; }
    int busy = 0;
    // The answer the test delivers came to a resent request.
    bool IsAnswerResent() { return resent; }
    bool resent = false;

    // The walk: one listing at a time, as a server with one idle pool proxy.
    void Update()
    {
        if (m_walking) return;
        Next();
    }
    // The answer of the walk's listing.
    void AnswerWalk(_DENTRY* folder, _DENTRY* list, int code)
    {
        m_walking = false;
        m_fs->OnGetFileListComplete(folder, list, 1, 0, code);
        if (m_fs->IsUpdating()) Next();
    }

    // What the next request returns.
    int result = 1;
    std::vector<Call>& Calls() { return m_calls; }
    Call Last() const { return m_calls.empty() ? Call{} : m_calls.back(); }

private:
    int Record(Call call)
    {
        m_calls.push_back(call);
        if (result == 1) busy = 1;
        return result;
    }
    void Next()
    {
        if (_DENTRY* folder = m_fs->GetNextUpdate()) {
            m_walking = true;
            m_calls.push_back({"WalkList", folder});
        } else {
            m_fs->OnUpdateComplete(200);
        }
    }

    IFileSystem* m_fs;
    bool m_walking = false;
    std::vector<Call> m_calls;
};

class RecordingCore : public IFileSysCallback {
public:
    struct Event {
        Event(std::string w, CZvStringW p = {}, CZvStringW o = {}, int c = 0)
            : what(std::move(w)), path(std::move(p)), other(std::move(o)), code(c)
        {
        }
        std::string what;
        CZvStringW path;
        CZvStringW other;
        int code = 0;
    };
    std::vector<Event> events;
    // Called inside OnDeleteFileComplete, to see what the cache holds by then.
    std::function<void()> onDelete;

    void OnConfigComplete(int code) override { events.push_back({"config", {}, {}, code}); }
    void OnPreUploadComplete(const CZvStringW& path, void*, int code) override
    {
        events.push_back({"preupload", path, {}, code});
    }
    void OnUpdateComplete(IFileSystem*, const CZvStringW& path, int code) override
    {
        events.push_back({"update", path, {}, code});
    }
    void OnFileAdded(IFileSystem*, _DENTRY*, int) override {}
    void OnFileDeleted(IFileSystem*, _DENTRY* entry) override
    {
        events.push_back({"deleted", FsDetail::FullName(entry)});
    }
    void OnFileChanged(IFileSystem*, _DENTRY*) override {}
    void OnFileRenamed(IFileSystem*, const CZvStringW& path, const CZvStringW& name, const FILETIME*,
                       int code) override
    {
        events.push_back({"renamed", path, name, code});
    }
    void OnFileComment(IFileSystem*, const CZvStringW&, const CZvStringW&, const FILETIME*, int) override {}
    void OnFolderChanged(IFileSystem*, _DENTRY* folder) override
    {
        // The children in list order as the merge left them.
        CZvStringW children;
        for (_DENTRY* c = DEntry::FindChildFirst(folder); c != nullptr; c = DEntry::FindChildNext(folder, c)) {
            if (DEntry::IsDeleted(c)) continue;
            if (!children.IsEmpty()) children += u";";
            children += DEntry::GetName(c);
        }
        events.push_back({"folder", FsDetail::FullName(folder), children});
    }
    void OnFileNotifyBegin() override {}
    void OnFileNotify(_FILE_NOTIFY*, _DENTRY*) override {}
    void OnFileNotifyEnd() override {}
    void OnCreateFileComplete(IFileSystem*, _DENTRY*, const CZvStringW& path, _DENTRY*, int code) override
    {
        events.push_back({"created", path, {}, code});
    }
    void OnDeleteFileComplete(IFileSystem*, const CZvStringW& path, int code) override
    {
        if (onDelete) onDelete();
        events.push_back({"delete", path, {}, code});
    }
    void OnCopyComplete(IFileSystem*, const CZvStringW& source, const CZvStringW& destination, int,
                        int code) override
    {
        events.push_back({"copy", source, destination, code});
    }
    void OnMoveComplete(IFileSystem*, const CZvStringW& source, const CZvStringW& destination, int,
                        int code) override
    {
        events.push_back({"move", source, destination, code});
    }
    // Takes the listing: its local paths go into other, joined with ";".
    void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                 int code) override
    {
        CZvStringW paths;
        for (DiskUtil::tagFileTask* t = list; t != nullptr;) {
            if (!paths.IsEmpty()) paths += u";";
            paths += *t->localPath;
            t = reinterpret_cast<DiskUtil::tagFileTask*>(t->link.Flink);
            if (t == list) break;
        }
        DiskUtil::FreeFileTaskList(list);
        events.push_back({"locallist", path, paths, code});
        listedCounts.push_back(count);
        listedSizes.push_back(size);
    }
    std::vector<int> listedCounts;
    std::vector<ULONGLONG> listedSizes;

    void OnPreDownloadComplete(const CZvStringW& path, _DENTRY*, void*, int code) override
    {
        events.push_back({"predownload", path, {}, code});
    }
    void OnServerIdle(IFileSystem*) override { events.push_back({"idle"}); }
};

}  // namespace vemidisk_test
