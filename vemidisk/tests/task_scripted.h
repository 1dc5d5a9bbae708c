// Scripted doubles of what the task manager drives: the plugin core's task requests and the
// transfer back-ends. Each records its calls as short texts and answers from a script; the
// tests post the answers that a real core or back-end would send later.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "strata/disk_util.h"
#include "strata/list_entry.h"
#include "vemidisk/task_backends.h"

namespace vemidisk_test {

using namespace Stowa;

// Lets scripts, maps and recorded calls use plain std::string. The result is built from the C
// string alone, so it ends at the first null character.
inline std::string Narrow(const CZvStringW& text)
{
    CZvStringA out;
    DiskUtil::WCharToMByte(text, out);
    return std::string(out.GetString());
}

inline CZvStringW W(const std::string& text)
{
    CZvStringW out;
    DiskUtil::MByteToWChar(CZvStringA(text.c_str()), out);
    return out;
}

// The defaults describe a complete file with an all-zero hash. With folder set, IsRemoteFileExist
// still finds the entry, but GetRemoteFileId answers 0 for it.
struct RemoteFile {
    bool complete = true;
    bool folder = false;
    unsigned char sha[20] = {};
};

// What the user interface was told: path, code and the task's state at that moment.
struct Told {
    std::string path;
    int code;
    int state;
};

// One entry of a remote tree for a folder download.
struct RemoteEntry {
    std::string path;
    bool folder = false;
    ULONGLONG size = 0;
    ULONGLONG completed = 0;
};

class ScriptedCore : public ITaskCore {
public:
    ScriptedCore() { ListEntry::InitializeListHead(&pending); }
    // Unlinks the tasks that still wait, without freeing them. A task may outlive this object, and
    // its cacheLink must not keep pointing at a destroyed list head.
    ~ScriptedCore() { while (!ListEntry::IsListEmpty(&pending)) ListEntry::RemoveHeadList(&pending); }

    int PreDownload(tagTASK_DATA* task, const CZvStringW& remote) override
    {
        return Request(task, "PreDownload " + Narrow(remote));
    }
    int PreUpload(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local, const unsigned char*,
                  const unsigned char*) override
    {
        return Request(task, "PreUpload " + Narrow(remote) + " " + Narrow(local));
    }
    int PreResume(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW&, const unsigned char*) override
    {
        return Request(task, "PreResume " + Narrow(remote));
    }
    // A cancel bypasses Request: the answer is 200 whatever results holds, and the task is not
    // moved to pending.
    int UpdateFolder(tagTASK_DATA* task, const CZvStringW& path, int cancel) override
    {
        if (cancel) {
            calls.push_back("CancelUpdate " + Narrow(path));
            return 200;
        }
        return Request(task, "UpdateFolder " + Narrow(path));
    }
    int CreateFolder(tagTASK_DATA* task, const CZvStringW& path, int local) override
    {
        return Request(task, std::string(local ? "CreateLocalFolder " : "CreateFolder ") + Narrow(path));
    }
    // Without an answer the call returns 1 whatever results holds, and the task stays on its
    // current list. With one, 5 of 10 bytes for "\a" are recorded as "ReportProgress \a 5/10
    // answer" and go through Request.
    int ReportProgress(tagTASK_DATA* task, const CZvStringW& path, unsigned long long done, unsigned long long total,
                       int withAnswer) override
    {
        const std::string call = "ReportProgress " + Narrow(path) + " " + std::to_string(done) + "/" +
                                 std::to_string(total) + (withAnswer ? " answer" : "");
        if (!withAnswer) {
            calls.push_back(call);
            return 1;
        }
        return Request(task, call);
    }
    void OnDiskTask(tagTASK_DATA* task, int code, const CZvStringW&) override
    {
        // Path and state are copied here because the task may change after this call.
        told.push_back({Narrow(*task->remotePath), code, task->state});
    }
    void ClearTaskFileState(const CZvStringW& path) override { cleared.push_back(Narrow(path)); }
    // Each output pointer may be null. For an unknown path or a folder the outputs keep their old
    // contents, so the result must be tested first. Of key36 only the first byte is written.
    int GetRemoteFileId(const CZvStringW& path, unsigned char* key36, int* complete, unsigned char* sha20) override
    {
        auto found = remote.find(Narrow(path));
        if (found == remote.end() || found->second.folder) return 0;
        if (key36 != nullptr) key36[0] = 0x4B;
        if (complete != nullptr) *complete = found->second.complete ? 1 : 0;
        if (sha20 != nullptr) std::copy(found->second.sha, found->second.sha + 20, sha20);
        return 1;
    }
    int IsRemoteFileExist(const CZvStringW& path, int* isFolder) override
    {
        auto found = remote.find(Narrow(path));
        if (found == remote.end()) return 0;
        if (isFolder != nullptr) *isFolder = found->second.folder ? 1 : 0;
        return 1;
    }
    // Unlike the remote lookups, this one needs a non-null size, which is written only when the
    // path is found.
    int GetLocalFileSize(const CZvStringW& path, ULONGLONG* size) override
    {
        auto found = local.find(Narrow(path));
        if (found == local.end()) return 0;
        *size = found->second;
        return 1;
    }
    void UpdateRemoteFileSha(const CZvStringW& path, const unsigned char*, const unsigned char*) override
    {
        calls.push_back("UpdateRemoteFileSha " + Narrow(path));
    }
    // Appends the scripted tree, as the core would from its cached remote tree.
    void BuildDownloadList(tagTASK_DATA* task) override
    {
        calls.push_back("BuildDownloadList");
        for (const RemoteEntry& entry : tree) {
            DiskUtil::tagFileTask* child = DiskUtil::AllocFileTask();
            child->isFolder = entry.folder ? 1 : 0;
            *child->remotePath = W(entry.path);
            child->size = entry.size;
            child->completedSize = entry.completed;
            // The sums take the full size even of partly completed files, and childCount includes
            // folders: an empty folder and a 100-byte file with 40 bytes done add 100 and 2.
            task->folderSize += entry.size;
            ++task->childCount;
            ListEntry::InsertTailList(&task->children, &child->link);
        }
    }
    // With no task there is nothing to queue, so even result 1 leaves pending unchanged.
    int GetLocalFileList(const CZvStringW& path) override { return Request(nullptr, "GetLocalFileList " + Narrow(path)); }

    // The last call, or "" when there was none.
    std::string Last() const { return calls.empty() ? std::string() : calls.back(); }
    // Compares the whole text: "PreUpload \a" does not match a recorded "PreUpload \a C:\a".
    bool Called(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call) return true;
        return false;
    }

    std::vector<std::string> calls;
    std::vector<Told> told;
    std::vector<std::string> cleared;
    std::map<std::string, RemoteFile> remote;
    std::map<std::string, ULONGLONG> local;
    std::vector<RemoteEntry> tree;
    // The result of the next request operations, by the operation's first word; 1 otherwise.
    std::map<std::string, int> results;
    // Tasks whose sent request (result 1) waits for its answer, as the core keeps them.
    _LIST_ENTRY pending;

private:
    // Records the call before looking up its result, so refused requests show in calls too. Only
    // result 1 counts as sent and moves the task to pending.
    int Request(tagTASK_DATA* task, const std::string& call)
    {
        calls.push_back(call);
        // "PreResume \a" is looked up as "PreResume". The entry is not used up, so it answers
        // every later request of that kind until the test changes it.
        auto found = results.find(call.substr(0, call.find(' ')));
        const int code = found == results.end() ? 1 : found->second;
        if (code == 1 && task != nullptr) {
            // The single cacheLink must leave its present list before it joins another, so it has
            // to be initialised already. A repeated request thus moves the task to the tail
            // instead of linking it twice.
            ListEntry::RemoveEntryList(&task->cacheLink);
            ListEntry::InsertTailList(&pending, &task->cacheLink);
        }
        return code;
    }
};

// The log is held by reference and must outlive this object. Given the core's calls vector, both
// doubles record into one common order.
class ScriptedTransfers : public ITransferMgr {
public:
    explicit ScriptedTransfers(std::vector<std::string>& log) : m_log(log) {}
    int Transfer(tagTASK_DATA& task, ULONG& id) override { return Start("Transfer", task, id); }
    int Scan(tagTASK_DATA& task, ULONG& id) override { return Start("Scan", task, id); }
    int Stop(tagTASK_DATA& task) override
    {
        m_log.push_back("Stop " + Narrow(*task.remotePath));
        return 1;
    }
    int Pause(tagTASK_DATA& task) override
    {
        m_log.push_back("Pause " + Narrow(*task.remotePath));
        return 1;
    }

    int transferResult = 1;
    int scanResult = 1;

private:
    int Start(const char* what, tagTASK_DATA& task, ULONG& id)
    {
        m_log.push_back(std::string(what) + " " + Narrow(*task.remotePath));
        // The id is handed out even when the scripted result is a failure. Transfers and scans
        // share the counter, so ids start at 101 and do not repeat.
        id = ++m_nextId;
        return std::string(what) == "Scan" ? scanResult : transferResult;
    }

    std::vector<std::string>& m_log;
    ULONG m_nextId = 100;
};

}  // namespace vemidisk_test
