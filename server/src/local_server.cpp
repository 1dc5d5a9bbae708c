#include "server/local_server.h"

#include <string>
#include <vector>

#include "pal/path.h"
#include "pipewell/disk_path.h"
#include "pipewell/ipc_server.h"
#include "server_base.inl"

namespace Stowa {

template class CServerBase<CLocalProxy>;

namespace {

using DiskUtil::tagFileTask;

CZvStringW WorkFolder()
{
    CConfigCenter* config = CConfigCenter::GetSingleton();
    return config ? config->GetWorkFolder() : CZvStringW();
}

ULONGLONG FoundSize(const WIN32_FIND_DATAW& data)
{
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsDots(const WCHAR* name)
{
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

bool IsFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The first find record of pattern; false when nothing matches.
bool FindOne(const CZvStringW& pattern, WIN32_FIND_DATAW& data)
{
    HANDLE find = FindFirstFileW(pattern.GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

CZvStringW Join(const CZvStringW& folder, const WCHAR* name)
{
    const int n = folder.GetLength();
    if (n > 0 && folder.GetAt(n - 1) == u'\\') return folder + name;
    return folder + u"\\" + name;
}

// One level of a folder for an upload: every entry but "." and "..", symbolic links left out
// (an upload must not leave the folder, nor loop through a link to a folder above it), in
// find order; the first record heads the list. 3 when the folder cannot be read, else 0
// (with what was listed when the records ran out).
int ListLevel(const CZvStringW& path, tagFileTask*& list, int& count, ULONGLONG& size)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Join(path, u"*").GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) return 3;
    do {
        if (IsDots(data.cFileName)) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        const CZvStringW local = Join(path, data.cFileName);
        tagFileTask* task = DiskUtil::AllocFileTask();
        if (!task) break;
        *task->localPath = local;
        task->size = FoundSize(data);
        task->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        if (!list)
            list = task;
        else
            ListEntry::InsertTailList(&list->link, &task->link);
        ++count;
        size += task->size;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
}

// A traverser's request (path only) and, sent to the server, its answer.
class CLocalFileListMsg : public CMsgBase {
public:
    CLocalFileListMsg(CLocalFolderTraverse* from, const CZvStringW& folder) : traverser(from), path(folder) {}
    ~CLocalFileListMsg() override { DiskUtil::FreeFileTaskList(list); }
    CLocalFileListMsg(const CLocalFileListMsg&) = delete;
    CLocalFileListMsg& operator=(const CLocalFileListMsg&) = delete;
    unsigned int GetId() override { return ID; }

    static const unsigned int ID;

    int result = 0;  // 0 listed, 3 the folder could not be read
    int count = 0;
    CLocalFolderTraverse* traverser;
    ULONGLONG size = 0;
    CZvStringW path;
    tagFileTask* list = nullptr;  // owned until taken
};

const unsigned int CLocalFileListMsg::ID = CMsgBase::GenerateId();

// One entry of a proxy's listing, as read on the proxy's thread. Entries of the file system
// are made only on the file system's thread, so the answer carries these.
struct tagLocalRecord {
    CZvStringW name;
    ULONGLONG size = 0;
    ULONG flags = 0;
    FILETIME creationTime = {};
    FILETIME modificationTime = {};
};

// A proxy's listing: the request (index, folder path, the folder's time) to the proxy's
// thread, and the answer (index, code, the folder's time and its entries) to the owner.
class CGetFileListMsg : public CMsgBase {
public:
    CGetFileListMsg(int from, const CZvStringW& folder, const FILETIME& time)
        : index(from), path(folder), folderTime(time)
    {
    }
    unsigned int GetId() override { return ID; }

    static const unsigned int ID;

    int index;
    CZvStringW path;
    FILETIME folderTime;
    int code = 0;  // 200 listed, 4 missing, 3 not a folder
    std::vector<tagLocalRecord> records;
};

const unsigned int CGetFileListMsg::ID = CMsgBase::GenerateId();

}  // namespace

ULONG LocalEntryFlags(DWORD attributes)
{
    ULONG flags = 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) flags |= kEntryReadOnly;
    if (attributes & FILE_ATTRIBUTE_HIDDEN) flags |= kEntryHidden;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) flags |= kEntryFolder;
    return flags;
}

CLocalProxy::CLocalProxy(IServerBase* owner, int index) : CServerProxy(owner, index) {}

CLocalProxy::~CLocalProxy() { StopThread(5000); }

int CLocalProxy::Init(ULONG uin)
{
    StartThread(nullptr);
    CMsgHandler::m_dwThreadId = CMsgThread::GetThreadId();
    m_uin = uin;
    return 1;
}

int CLocalProxy::GetFileList(_DENTRY* folder)
{
    if (!folder) return ServiceCode::kBadArgument;
    CZvStringW path;
    DEntry::GetFullName(folder, path);
    auto* request = new CGetFileListMsg(m_nIndex, WorkFolder() + path, folder->modificationTime);
    if (SendMsg(this, request)) return 1;
    delete request;
    return 0;
}

int CLocalProxy::OnMessage(CMsgBase* msg)
{
    if (msg->GetId() != CGetFileListMsg::ID) return 1;
    auto* request = static_cast<CGetFileListMsg*>(msg);
    auto* answer = new CGetFileListMsg(request->index, request->path, request->folderTime);
    WIN32_FILE_ATTRIBUTE_DATA folder{};
    if (!GetFileAttributesExW(request->path.GetString(), GetFileExInfoStandard, &folder)) {
        answer->code = 4;
    } else if (!IsFolder(folder.dwFileAttributes)) {
        answer->code = 3;
    } else {
        answer->code = ServiceCode::kOk;
        answer->folderTime = folder.ftLastWriteTime;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(Join(request->path, u"*").GetString(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (IsDots(data.cFileName)) continue;
                answer->records.push_back({CZvStringW(data.cFileName), FoundSize(data),
                                           LocalEntryFlags(data.dwFileAttributes) | kEntryLocal, data.ftCreationTime,
                                           data.ftLastWriteTime});
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    if (!SendMsg(m_pOwner, answer)) delete answer;
    return 1;
}

int CLocalProxy::CreateFolder(_DENTRY*, const CZvStringW& path)
{
    const CZvStringW full = WorkFolder() + path;
    if (CreateDirectoryW(full.GetString(), nullptr)) return 0;
    switch (GetLastError()) {
        case ERROR_ALREADY_EXISTS:
            return 9;
        case ERROR_PATH_NOT_FOUND:
            return 11;
        default:
            return ServiceCode::kFailed;
    }
}

int CLocalProxy::CreateFileW(const CZvStringW&) { return 1; }
int CLocalProxy::DeleteFileW(_DENTRY*) { return 0; }
int CLocalProxy::RenameFile(_DENTRY*, const CZvStringW&) { return 0; }

CLocalFolderTraverse::CLocalFolderTraverse(CLocalServer* owner) : m_pOwner(owner)
{
    ListEntry::InitializeListHead(&link.entry);
    link.self = this;
    StartThread("LocalFileTraverse");
}

CLocalFolderTraverse::~CLocalFolderTraverse() { StopThread(5000); }

int CLocalFolderTraverse::List(const CZvStringW& path)
{
    auto* request = new CLocalFileListMsg(this, path);
    if (SendMsg(this, request)) return 1;
    delete request;
    return 0;
}

int CLocalFolderTraverse::OnMessage(CMsgBase* msg)
{
    if (msg->GetId() != CLocalFileListMsg::ID) return 1;
    auto* request = static_cast<CLocalFileListMsg*>(msg);
    auto* answer = new CLocalFileListMsg(this, request->path);
    answer->result = ListLevel(answer->path, answer->list, answer->count, answer->size);
    // The server's thread is this one; an answer that cannot be posted is handed over here,
    // so that the listing is answered and the traverser comes back.
    if (!SendMsg(m_pOwner, answer)) {
        m_pOwner->OnMessage(answer);
        delete answer;
    }
    return 1;
}

CLocalServer::CLocalServer(IFileSystem* fileSystem) : CServerBase<CLocalProxy>(fileSystem)
{
    ListEntry::InitializeListHead(&m_idleTraversers);
}

CLocalServer::~CLocalServer() { m_traversers.clear(); }

_DENTRY* CLocalServer::FindFileLocal(const CZvStringW& path)
{
    WIN32_FIND_DATAW data;
    if (!FindOne(WorkFolder() + path, data)) return nullptr;
    IFileSystem* fs = GetFileSystem();
    _DENTRY* entry = fs->AllocEntry();
    if (!entry) return nullptr;
    if (!DEntry::SetName(entry, data.cFileName)) {
        fs->FreeEntry(entry);
        return nullptr;
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) entry->size = FoundSize(data);
    entry->flags |= LocalEntryFlags(data.dwFileAttributes) | kEntryLocal;
    entry->creationTime = data.ftCreationTime;
    entry->modificationTime = data.ftLastWriteTime;
    return entry;
}

int CLocalServer::GetLocalFileInfo(const CZvStringW& fullPath, IPC::tagFileInfo& info)
{
    WIN32_FIND_DATAW data;
    if (!FindOne(fullPath, data)) return 0;
    info.name = CZvStringW(data.cFileName);
    info.size = FoundSize(data);
    info.attributes |= LocalEntryFlags(data.dwFileAttributes);
    info.creationTime = data.ftCreationTime;
    info.lastWriteTime = data.ftLastWriteTime;
    return 1;
}

int CLocalServer::DeleteLocalFile(const CZvStringW& fullPath)
{
    const WCHAR* path = fullPath.GetString();
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    if (::DeleteFileW(path)) return 1;
    const DWORD error = GetLastError();
    SetFileAttributesW(path, attributes);
    ServerLog("DeleteLocalFile failed %ls, error=%lu", fullPath, error);
    return ServiceCode::kFailed;
}

int CLocalServer::CreateLocalFolder(const CZvStringW& fullPath)
{
    if (!DiskUtil::IsPathValid(fullPath)) return 11;
    const WCHAR* path = fullPath.GetString();
    const DWORD existing = GetFileAttributesW(path);
    if (existing != INVALID_FILE_ATTRIBUTES) return IsFolder(existing) ? 0 : ServiceCode::kFailed;
    CZvStringW parent;
    DiskUtil::GetFilePath(fullPath, parent);
    // A drive's top is named with its separator ("C:\\").
    if (!parent.IsEmpty() && parent.GetAt(parent.GetLength() - 1) == u':') parent += u"\\";
    if (!IsFolder(GetFileAttributesW(parent.GetString()))) return 11;
    if (CreateDirectoryW(path, nullptr)) return 0;
    return IsFolder(GetFileAttributesW(path)) ? 0 : ServiceCode::kFailed;
}

int CLocalServer::GetLocalFileList(const CZvStringW& fullPath)
{
    if (!DiskUtil::IsPathValid(fullPath)) return 11;
    if (m_traversers.empty()) {
        for (int i = 0; i < kTraversers; ++i) {
            m_traversers.push_back(std::make_unique<CLocalFolderTraverse>(this));
            ListEntry::InsertTailList(&m_idleTraversers, &m_traversers.back()->link.entry);
        }
    }
    if (ListEntry::IsListEmpty(&m_idleTraversers)) return ServiceCode::kBusy;
    LIST_ENTRY* taken = ListEntry::RemoveHeadList(&m_idleTraversers);
    CLocalFolderTraverse* traverser = reinterpret_cast<CLocalFolderTraverse::Link*>(taken)->self;
    if (traverser->List(fullPath)) return ServiceCode::kSent;
    ListEntry::InsertHeadList(&m_idleTraversers, taken);
    return ServiceCode::kFailed;
}

int CLocalServer::IsLocalFileExist(const CZvStringW& path)
{
    return GetFileAttributesW((WorkFolder() + path).GetString()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

void CLocalServer::CalculateMd5(_DENTRY*) {}

int CLocalServer::OnMessage(CMsgBase* msg)
{
    if (msg->GetId() != CLocalFileListMsg::ID) return 1;
    auto* answer = static_cast<CLocalFileListMsg*>(msg);
    ListEntry::InsertTailList(&m_idleTraversers, &answer->traverser->link.entry);
    tagFileTask* list = answer->list;
    answer->list = nullptr;  // the file system takes it
    GetFileSystem()->OnLocalFileListComplete(answer->path, list, answer->count, answer->size, answer->result);
    return 1;
}

}  // namespace Stowa
