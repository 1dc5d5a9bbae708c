#include "scripted_core.h"

#include <unistd.h>

#include <atomic>

#include "pipewell/ipc_msg.h"
#include "strata/disk_util.h"
#include "strata/list_entry.h"

namespace pipewell_test {

namespace {

using namespace Stowa;

constexpr UINT kRunOnCore = WM_APP + 1;

std::string Utf8(const CZvStringW& text)
{
    CZvStringA utf8;
    DiskUtil::WCharToMByte(text, utf8);
    return std::string(utf8.GetString(), utf8.GetLength());
}

FILETIME Time(ULONGLONG ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// The disk the script shows: \docs with a.txt, pics and a deleted child.
struct Disk {
    Disk()
    {
        cache = DCache::Init();
        docs = Add(cache->root, u"docs", kEntryFolder);
        file = Add(docs, u"a.txt", 0);
        file->size = 1234;
        file->completedSize = 1234;
        const BYTE sha[20] = {0xde, 0xad, 0xbe, 0xef};
        DEntry::SetSha(file, sha);
        Add(docs, u"pics", kEntryFolder);
        DCache::Delete(cache, Add(docs, u"gone", 0));
        docs->counts.childCount = 2;
        created = Add(docs, u"new", kEntryFolder);
    }
    ~Disk() { DCache::Destroy(cache); }
    _DENTRY* Add(_DENTRY* folder, const WCHAR* name, ULONG flags)
    {
        _DENTRY* e = DCache::AllocEntry(cache);
        e->flags = flags;
        e->creationTime = Time(130000000000000000ull);
        e->modificationTime = Time(130000000000000001ull);
        DEntry::SetName(e, name);
        DEntry::AddChild(folder, e);
        DCache::Insert(cache, e);
        return e;
    }

    _DCACHE* cache;
    _DENTRY* docs;
    _DENTRY* file;
    _DENTRY* created;
};

// Two tasks linked as the task manager links its records.
struct Tasks {
    Tasks()
    {
        ListEntry::InitializeListHead(&head);
        Fill(download, u"\\docs\\a.txt", u"C:\\down\\a.txt", 5, 1, 1234, 600);
        Fill(upload, u"\\up.bin", u"C:\\up.bin", 6, 0, 99, 0);
    }
    ~Tasks()
    {
        for (IPC::tagDiskTask* t : {&download, &upload}) {
            delete t->remotePath;
            delete t->localPath;
            delete t->spareText;
            delete t->shaText;
        }
    }
    void Fill(IPC::tagDiskTask& t, const WCHAR* path, const WCHAR* local, BYTE type, BYTE state, ULONGLONG size,
              ULONGLONG done)
    {
        t = {};
        t.remotePath = new CZvStringW(path);
        t.localPath = new CZvStringW(local);
        t.spareText = new CZvStringW();
        t.shaText = new CZvStringW(u"deadbeef");
        t.type = type;
        t.state = state;
        t.speed = 100;
        t.size = size;
        t.done = done;
        ListEntry::InsertTailList(&head, &t.link);
    }
    IPC::tagDiskTask* Find(const CZvStringW& path)
    {
        for (IPC::tagDiskTask* t : {&download, &upload}) {
            if (*t->remotePath == path) return t;
        }
        return nullptr;
    }

    LIST_ENTRY head;
    IPC::tagDiskTask download;
    IPC::tagDiskTask upload;
};

}  // namespace

class ScriptedCore::Handler : public CMsgHandler {
public:
    explicit Handler(ScriptedCore& core) : core_(core) {}
    void SetServer(CIPCServer* server) { server_ = server; }

    int OnMessage(CMsgBase* msg) override
    {
        auto* request = dynamic_cast<CIPCRequest*>(msg);
        if (request == nullptr) return 1;
        Received r{msg->GetId(), request->GetCookie(), Describe(msg), msg->IsAutoDelete() != 0,
                   GetCurrentThreadId() == m_dwThreadId};
        {
            std::lock_guard<std::mutex> lock(core_.mutex_);
            core_.requests_.push_back(r);
        }
        Answer(msg, request->GetCookie());
        delete msg;  // auto-delete is off: the receiver deletes
        return 1;
    }

private:
    static std::string Describe(CMsgBase* msg)
    {
        const unsigned int id = msg->GetId();
        if (id == CDataImportMsg::ID) return "result=" + std::to_string(static_cast<CDataImportMsg*>(msg)->GetResult());
        if (id == CSignatureMsg::ID) return "signature=" + Utf8(static_cast<CSignatureMsg*>(msg)->GetSignature());
        if (id == COpenFolderMsg::ID) {
            auto* m = static_cast<COpenFolderMsg*>(msg);
            return "path=" + Utf8(m->GetPath()) + " update=" + std::to_string(m->IsUpdate()) +
                   " refresh=" + std::to_string(m->IsRefresh());
        }
        if (id == CCopyFileMsg::ID || id == CMoveFileMsg::ID) {
            auto* m = dynamic_cast<CTransferFileRequest*>(msg);
            return "src=" + Utf8(m->GetSrc()) + " dst=" + Utf8(m->GetDst()) + " undo=" + std::to_string(m->IsUndo()) +
                   " overwrite=" + std::to_string(m->IsOverWrite());
        }
        if (id == CDeleteFileMsg::ID) return "path=" + Utf8(static_cast<CDeleteFileMsg*>(msg)->GetPath());
        if (id == CCreateFileMsg::ID) {
            auto* m = static_cast<CCreateFileMsg*>(msg);
            return "path=" + Utf8(m->GetPath()) + " folder=" + std::to_string(m->IsFolder());
        }
        if (id == CRenameFileMsg::ID) {
            auto* m = static_cast<CRenameFileMsg*>(msg);
            return "path=" + Utf8(m->GetPath()) + " newName=" + Utf8(m->GetNewName());
        }
        if (id == CDiskTaskMsg::ID) {
            auto* m = static_cast<CDiskTaskMsg*>(msg);
            return "action=" + std::to_string(m->GetAction()) + " path=" + Utf8(m->GetPath()) +
                   " localPath=" + Utf8(m->GetLocalPath());
        }
        return "";
    }

    void Answer(CMsgBase* msg, int cookie)
    {
        const unsigned int id = msg->GetId();
        CIPCServer& s = *server_;
        if (id == CUserInfoMsg::ID) {
            s.OnUserInfoComplete(cookie, nullptr, 0, 1);
            s.OnUserInfoComplete(-1, &info_, 0, 200);
        } else if (id == CApplyDiskMsg::ID) {
            s.OnApplyDiskComplete(cookie, nullptr, 1);
            s.OnApplyDiskComplete(-1, &info_, 200);
        } else if (id == CDataImportMsg::ID) {
            s.OnDataImportComplete(cookie, 1);
            s.OnDataImportComplete(-1, static_cast<CDataImportMsg*>(msg)->GetResult());
        } else if (id == CSignatureMsg::ID) {
            s.OnSignatureComplete(cookie);
            _FILE_NOTIFY renamed{nullptr, kNotifyRenamed, disk_.file, u"a.txt", u"old.txt"};
            _FILE_NOTIFY added{&renamed, kNotifyAdded, disk_.created, u"new", nullptr};
            s.OnFileNotifyBegin();
            s.OnFileNotify(&added, nullptr);
            s.OnFileNotify(&renamed, disk_.file);
            s.OnFileNotifyEnd();
            const FILETIME when = Time(130000000000000002ull);
            s.CommentFileComplete(-1, u"\\docs\\a.txt", u"a comment", &when, 200);
        } else if (id == COpenFolderMsg::ID) {
            const CZvStringW& path = static_cast<COpenFolderMsg*>(msg)->GetPath();
            _DENTRY* entry = nullptr;
            if (path.IsEmpty()) entry = disk_.cache->root;
            if (path == u"\\docs") entry = disk_.docs;
            if (path == u"\\docs\\a.txt") entry = disk_.file;
            s.OpenFolderComplete(cookie, path, entry, entry != nullptr ? 200 : 8);
        } else if (id == CCopyFileMsg::ID || id == CMoveFileMsg::ID) {
            auto* m = dynamic_cast<CTransferFileRequest*>(msg);
            auto answer = id == CCopyFileMsg::ID ? &CIPCServer::CopyFileComplete : &CIPCServer::MoveFileComplete;
            (s.*answer)(cookie, m->GetSrc(), m->GetDst(), m->IsUndo(), 1);
            (s.*answer)(-1, m->GetSrc(), m->GetDst(), m->IsUndo(), 200);
        } else if (id == CDeleteFileMsg::ID) {
            const CZvStringW& path = static_cast<CDeleteFileMsg*>(msg)->GetPath();
            s.DeleteFileComplete(cookie, path, 1);
            s.DeleteFileComplete(-1, path, 200);
        } else if (id == CCreateFileMsg::ID) {
            const CZvStringW& path = static_cast<CCreateFileMsg*>(msg)->GetPath();
            s.CreateFileComplete(cookie, path, nullptr, 1);
            s.CreateFileComplete(-1, path, disk_.created, 200);
        } else if (id == CRenameFileMsg::ID) {
            auto* m = static_cast<CRenameFileMsg*>(msg);
            const FILETIME when = Time(130000000000000003ull);
            s.RenameFileComplete(cookie, m->GetPath(), m->GetNewName(), nullptr, 1);
            s.RenameFileComplete(-1, m->GetPath(), m->GetNewName(), &when, 200);
        } else if (id == CDiskTaskMsg::ID) {
            auto* m = static_cast<CDiskTaskMsg*>(msg);
            const int action = m->GetAction();
            if (action == 1) {
                s.OnDiskTask(cookie, 1, u"", 0, &tasks_.download, &tasks_.upload);
            } else if (action >= 2 && action <= 6) {
                IPC::tagDiskTask* task = tasks_.Find(m->GetPath());
                s.OnDiskTask(cookie, action, m->GetPath(), task != nullptr ? 0 : 8, task, nullptr);
            } else {
                s.OnDiskTask(cookie, action, u"", 27, nullptr, nullptr);
            }
        }
    }

    ScriptedCore& core_;
    CIPCServer* server_ = nullptr;
    Disk disk_;
    Tasks tasks_;
    IPC::tagDiskUserInfo info_{
        1, 0, 42, 1000, 2000000, Time(129000000000000000ull), Time(129000000000000001ull), 1ull << 32};
};

std::u16string UniqueName(const std::string& prefix)
{
    static std::atomic<int> serial{0};
    const std::string n = prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    return std::u16string(n.begin(), n.end());
}

ScriptedCore::ScriptedCore(const std::u16string& name) : name_(name)
{
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &ScriptedCore::Main, this, 0, &threadId_);
    WaitForSingleObject(ready_, INFINITE);
}

ScriptedCore::~ScriptedCore()
{
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
}

std::vector<Received> ScriptedCore::Requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedCore::OnCoreThread(void (*fn)(CIPCServer&))
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostThreadMessageW(threadId_, kRunOnCore, reinterpret_cast<WPARAM>(fn), reinterpret_cast<LPARAM>(done));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

DWORD ScriptedCore::Main(void* param)
{
    auto* self = static_cast<ScriptedCore*>(param);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before anything is posted
    Handler handler(*self);
    CIPCServer server(&handler);
    handler.SetServer(&server);
    self->started_ = server.Startup(CZvStringW(self->name_.c_str())) != 0;
    SetEvent(self->ready_);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kStowaMessage) server.DispatchMessageW(msg.wParam, msg.lParam);
        if (msg.message == kRunOnCore) {
            reinterpret_cast<void (*)(CIPCServer&)>(msg.wParam)(server);
            SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
        }
    }
    server.Shutdown();
    return 0;
}

}  // namespace pipewell_test
