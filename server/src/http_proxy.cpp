#include "server/http_proxy.h"

#include <cstring>

#include "data/config_center.h"
#include "pipewell/ipc_server.h"
#include "server_log.h"

namespace Stowa {

namespace {

using namespace ServiceCode;

const BYTE* FolderId(const _DENTRY* e) { return e ? e->folder.id : nullptr; }
const BYTE* ParentId(const _DENTRY* e) { return e ? FolderId(e->parent) : nullptr; }
const BYTE* GrandparentId(const _DENTRY* e) { return e ? ParentId(e->parent) : nullptr; }

CConfigCenter* Config() { return CConfigCenter::GetSingleton(); }

CZvStringW JoinPath(const _DENTRY* folder, const WCHAR* name)
{
    CZvStringW full;
    CZvStringW out;
    DEntry::GetFullName(folder, full);
    DEntry::CombineName(out, full.GetString(), name);
    return out;
}

// The extra data of an entry read as UTF-16 text, as moves and copies send it.
void StoreExtra(_DENTRY* e, const CZvStringW& extra)
{
    const int bytes = extra.GetLength() * 2;
    if (bytes > 0 && bytes <= 0xFFFF)
        DEntry::SetExtraData(e, static_cast<WORD>(bytes), reinterpret_cast<const BYTE*>(extra.GetString()));
}

// Fills a fresh entry from one listing record.
void FillEntry(_DENTRY* e, const tagListRecord& r)
{
    e->creationTime = r.creationTime;
    e->modificationTime = r.modificationTime;
    if (r.isFolder) {
        e->flags = 1 | (r.serviceFlag ? 0x20u : 0u);
        std::memcpy(e->folder.id, r.key, kFolderIdSize);
    } else {
        e->flags = 0;
        std::memcpy(e->fileKey, r.key, kFileKeySize);
        e->size = r.size;
        e->completedSize = r.completedSize;
        DEntry::SetSha(e, r.sha1);
        DEntry::SetMd5(e, r.digest);
    }
    DEntry::SetName(e, r.name.GetString());
    StoreExtra(e, r.extra);
}

}  // namespace

int CServerProxy::Init(ULONG uin)
{
    m_uin = uin;
    return 1;
}
int CServerProxy::GetFileList(_DENTRY*) { return 0; }
int CServerProxy::CreateFolder(_DENTRY*, const CZvStringW&) { return kNotSupported; }
int CServerProxy::CreateFileW(const CZvStringW&) { return kNotSupported; }
int CServerProxy::CopyFileW(_DENTRY*, _DENTRY*, const CZvStringW&, const CZvStringW&, const FILETIME*)
{
    return kNotSupported;
}
int CServerProxy::DeleteFileW(_DENTRY*) { return kNotSupported; }
int CServerProxy::RenameFile(_DENTRY*, const CZvStringW&) { return kNotSupported; }

CHttpProxy::CHttpProxy(IServerBase* owner, int index) : CServerProxy(owner, index), m_channel(this) {}

int CHttpProxy::Init(ULONG uin)
{
    m_uinOwn = uin;
    CHttpChannel::SetHost(Config() ? Config()->GetServerUrl() : CZvStringW(), uin);
    return 1;
}

int CHttpProxy::Send(CRequestWriter& w, WORD code)
{
    if (w.Finish(m_sequence, m_uinOwn, code) != 0) return kBadArgument;
    m_request = w.Data();
    ++m_sequence;
    m_nPending = code;
    if (m_channel.Request(m_request.data(), static_cast<int>(m_request.size())) != 0) return kSent;
    m_nPending = -1;
    return kFailed;
}

int CHttpProxy::GetUserInfo()
{
    if (IsBusy()) return kBusy;
    CRequestWriter w;
    return Send(w, 1);
}

int CHttpProxy::ApplyDisk()
{
    if (IsBusy()) return kBusy;
    CRequestWriter w;
    return Send(w, 2);
}

int CHttpProxy::DataImport(int flag)
{
    if (IsBusy()) return kBusy;
    CRequestWriter w;
    EncodeDataImport(w, flag);
    return Send(w, 3);
}

int CHttpProxy::UpdateTimestamp()
{
    if (IsBusy()) return kBusy;
    CRequestWriter w;
    return Send(w, 13);
}

int CHttpProxy::GetFileList(_DENTRY* folder)
{
    if (IsBusy()) return kBusy;
    if (!folder) return kBadArgument;
    m_pEntry = folder;
    CRequestWriter w;
    EncodeGetFileList(w, ParentId(folder), FolderId(folder), &folder->stamps.listTime);
    return Send(w, 14);
}

int CHttpProxy::CreateFolder(_DENTRY* parent, const CZvStringW& path)
{
    if (IsBusy()) return kBusy;
    CZvStringW name;
    DiskUtil::GetFileName(path, name);
    if (!parent || name.IsEmpty()) return kBadArgument;
    m_pEntry = parent;
    m_strPath = path;
    CRequestWriter w;
    EncodeCreateFolder(w, ParentId(parent), FolderId(parent), name);
    return Send(w, 12);
}

int CHttpProxy::DeleteFileW(_DENTRY* entry)
{
    if (IsBusy()) return kBusy;
    if (!entry) return kBadArgument;
    m_pEntry = entry;
    CRequestWriter w;
    if (DEntry::IsFolder(entry)) {
        EncodeDeleteFolder(w, GrandparentId(entry), ParentId(entry), FolderId(entry));
        return Send(w, 17);
    }
    EncodeDeleteFile(w, GrandparentId(entry), ParentId(entry), entry->fileKey);
    return Send(w, 9);
}

int CHttpProxy::RenameFile(_DENTRY* entry, const CZvStringW& name)
{
    if (IsBusy()) return kBusy;
    if (!entry || name.IsEmpty()) return kBadArgument;
    m_pEntry = entry;
    m_strName = name;
    CRequestWriter w;
    if (DEntry::IsFolder(entry)) {
        m_requestTime = FILETIME{};
        EncodeRenameFolder(w, GrandparentId(entry), ParentId(entry), FolderId(entry), name);
        return Send(w, 15);
    }
    GetSystemTimeAsFileTime(&m_requestTime);
    EncodeRenameFile(w, GrandparentId(entry), ParentId(entry), entry->fileKey, name, m_requestTime);
    return Send(w, 10);
}

int CHttpProxy::MoveFileW(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const CZvStringW& extra,
                          const FILETIME* time)
{
    if (IsBusy()) return kBusy;
    if (!entry || !destination) return kFailed;
    m_pEntry = entry;
    m_pSecond = destination;
    m_strName = name;
    CRequestWriter w;
    if (DEntry::IsFolder(entry)) {
        EncodeMoveFolder(w, GrandparentId(entry), ParentId(entry), FolderId(entry), ParentId(destination),
                         FolderId(destination));
        return Send(w, 16);
    }
    EncodeMoveFile(w, GrandparentId(entry), ParentId(entry), entry->fileKey, ParentId(destination),
                   FolderId(destination), name, extra, time);
    return Send(w, 11);
}

int CHttpProxy::CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW& extra,
                          const FILETIME* time)
{
    if (IsBusy()) return kBusy;
    if (!folder || !source) return kBadArgument;
    m_pEntry = folder;
    m_size = source->size;
    m_strPath = JoinPath(folder, name.IsEmpty() ? DEntry::GetName(source) : name.GetString());
    CRequestWriter w;
    EncodeCopyFile(w, m_uinOwn, ParentId(source), source->fileKey, ParentId(folder), FolderId(folder), name, extra,
                   time);
    return Send(w, 19);
}

int CHttpProxy::PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE* digest16, const BYTE* sha1)
{
    if (IsBusy()) return kBusy;
    if (!folder || !info) return kBadArgument;
    m_size = info->size;
    m_strPath = JoinPath(folder, info->name.GetString());
    CRequestWriter w;
    EncodePreUpload(w, ParentId(folder), FolderId(folder), sha1, digest16, info->size, info->name, info->lastWriteTime);
    return Send(w, 5);
}

int CHttpProxy::ReportProgress(_DENTRY* entry)
{
    if (IsBusy()) return kBusy;
    if (!entry) return kBadArgument;
    m_pEntry = entry;
    CRequestWriter w;
    EncodeReportProgress(w, ParentId(entry), entry->fileKey, entry->completedSize);
    return Send(w, 6);
}

int CHttpProxy::ResumeFile(_DENTRY* entry)
{
    if (IsBusy()) return kBusy;
    if (!entry) return kBadArgument;
    m_pEntry = entry;
    CRequestWriter w;
    EncodeResume(w, GrandparentId(entry), ParentId(entry), entry->fileKey, entry->sha);
    return Send(w, 7);
}

int CHttpProxy::PreDownloadFile(_DENTRY* entry)
{
    if (IsBusy()) return kBusy;
    if (!entry) return kBadArgument;
    m_pEntry = entry;
    DEntry::GetFullName(entry, m_strPath);
    CRequestWriter w;
    EncodePreDownload(w, m_uinOwn, ParentId(entry), entry->fileKey);
    return Send(w, 8);
}

bool CHttpProxy::AdoptSequence(const unsigned char* data, int length, int result)
{
    ULONG sequence = 0;
    if (result != kOk && !(m_nPending == 5 && result == kPartlyHeld)) return false;
    if (AnswerSequence(data, length, sequence)) m_sequence = sequence;
    return true;
}

void CHttpProxy::OnResponse(const unsigned char* data, int length, int result)
{
    const int code = m_nPending;
    // The service decides the number of the next request, except for the answers without a
    // body.
    if (code != 2 && code != 3 && code != 6) AdoptSequence(data, length, result);
    m_nPending = -1;
    if (!data) length = 0;
    switch (code) {
        case 1:
            OnUserInfo(data, length, result);
            break;
        case 2:
            if (result != kOk) {
                Fs()->OnApplyDiskComplete(result);
                break;
            }
            m_bApplyDisk = 1;
            if (GetUserInfo() != kSent) {
                m_bApplyDisk = 0;
                Fs()->OnApplyDiskComplete(kFailed);
            }
            break;
        case 3:
            Fs()->OnDataImportComplete(result);
            break;
        case 5:
            OnPreUpload(data, length, result);
            break;
        case 6:
            m_pOwner->OnReportProgressComplete(m_nIndex, result);
            break;
        case 7:
            OnResume(data, length, result);
            break;
        case 8:
            OnPreDownload(data, length, result);
            break;
        case 9:
        case 17:
            OnDelete(static_cast<WORD>(code), data, length, result);
            break;
        case 10:
        case 15:
            OnRename(data, length, result);
            break;
        case 11:
        case 16:
            OnMove(data, length, result);
            break;
        case 12:
            OnCreateFolder(data, length, result);
            break;
        case 13:
            OnUpdateTimestamp(data, length, result);
            break;
        case 14:
            OnFileList(data, length, result);
            break;
        case 19:
            OnCopyFile(data, length, result);
            break;
        default:
            break;
    }
}

void CHttpProxy::OnUserInfo(const BYTE* data, int length, int result)
{
    int code = result;
    if (result == kOk) {
        tagConfigAnswer answer;
        code = DecodeUserInfo(data, length, answer);
        if (code == kOk && Config()) Config()->ApplyConfig(answer);
    }
    if (!m_bApplyDisk) {
        Fs()->OnConfigComplete(code);
        return;
    }
    m_bApplyDisk = 0;
    if (code == kFailed || code == kMalformed) Fs()->OnConfigComplete(code);
    Fs()->OnApplyDiskComplete(code);
}

void CHttpProxy::OnFileList(const BYTE* data, int length, int result)
{
    _DENTRY* folder = m_pEntry;
    if (result != kOk) {
        m_pOwner->OnGetFileListComplete(m_nIndex, folder, nullptr, result);
        return;
    }
    tagFileList list;
    int hasList = 0;
    const int code = DecodeFileList(data, length, list, hasList);
    if (code != kOk || !hasList) {
        m_pOwner->OnGetFileListComplete(m_nIndex, folder, nullptr, code);
        return;
    }
    IFileSystem* fs = Fs();
    _DENTRY* head = fs->AllocEntry();
    if (!head) {
        m_pOwner->OnGetFileListComplete(m_nIndex, folder, nullptr, kFailed);
        return;
    }
    head->flags |= 1;
    head->modificationTime = list.modificationTime;
    ULONGLONG added = 0;
    for (const tagListRecord& record : list.records) {
        _DENTRY* e = fs->AllocEntry();
        if (!e) {
            fs->FreeEntry(head);
            m_pOwner->OnGetFileListComplete(m_nIndex, folder, nullptr, kFailed);
            return;
        }
        FillEntry(e, record);
        DEntry::AddChild(head, e);
        ++added;
    }
    head->size = added;
    m_pOwner->OnGetFileListComplete(m_nIndex, folder, head, kOk);
}

void CHttpProxy::OnCreateFolder(const BYTE* data, int length, int result)
{
    IFileSystem* fs = Fs();
    BYTE id[kFolderIdSize];
    FILETIME ctime, mtime, time;
    const int code = result == kOk ? DecodeCreateFolder(data, length, id, ctime, mtime, time) : result;
    if (code != kOk) {
        fs->OnCreateFileComplete(m_pEntry, m_strPath, nullptr, nullptr, code, 1);
        return;
    }
    _DENTRY* e = fs->AllocEntry();
    if (!e) {
        fs->OnCreateFileComplete(m_pEntry, m_strPath, nullptr, nullptr, kFailed, 1);
        return;
    }
    CZvStringW name;
    DiskUtil::GetFileName(m_strPath, name);
    DEntry::SetName(e, name.GetString());
    e->flags |= 1;
    std::memcpy(e->folder.id, id, kFolderIdSize);
    e->creationTime = ctime;
    e->modificationTime = mtime;
    if (Config()) Config()->AddFiles(1);
    fs->OnCreateFileComplete(m_pEntry, m_strPath, e, &time, kOk, 1);
}

void CHttpProxy::OnCopyFile(const BYTE* data, int length, int result)
{
    IFileSystem* fs = Fs();
    BYTE key[kFileKeySize];
    FILETIME ctime, time;
    const int code = result == kOk ? DecodeCopyFile(data, length, key, ctime, time) : result;
    if (code != kOk) {
        fs->OnCopyFileComplete(m_pEntry, m_strPath, nullptr, nullptr, code);
        return;
    }
    _DENTRY* e = fs->AllocEntry();
    if (!e) {
        fs->OnCopyFileComplete(m_pEntry, m_strPath, nullptr, nullptr, kFailed);
        return;
    }
    CZvStringW name;
    DiskUtil::GetFileName(m_strPath, name);
    DEntry::SetName(e, name.GetString());
    std::memcpy(e->fileKey, key, kFileKeySize);
    e->creationTime = ctime;
    if (Config()) {
        Config()->AddFiles(1);
        Config()->AddUsedSpace(m_size);
        ServerLog("OnFileCopyComplete used=%I64u, file=%I64u", Config()->GetUsedSpace(), m_size);
    }
    fs->OnCopyFileComplete(m_pEntry, m_strPath, e, &time, kOk);
}

void CHttpProxy::OnDelete(WORD code, const BYTE* data, int length, int result)
{
    FILETIME time;
    ULONGLONG freed = 0;
    ULONG removed = 1;
    int outcome = result;
    if (result == kOk) {
        if (code == 17) {
            outcome = DecodeDeleteFolder(data, length, freed, removed, time);
        } else {
            outcome = DecodeTime(data, length, 9, 9, time);
            freed = m_pEntry->size;
        }
    }
    if (outcome != kOk) {
        Fs()->OnDeleteFileComplete(m_pEntry, nullptr, outcome);
        return;
    }
    if (Config()) {
        Config()->RemoveFiles(removed);
        Config()->RemoveUsedSpace(freed);
        if (code == 9) ServerLog("OnFileDeleteComplete used=%I64u, file=%I64u", Config()->GetUsedSpace(), freed);
    }
    Fs()->OnDeleteFileComplete(m_pEntry, &time, kOk);
}

void CHttpProxy::OnRename(const BYTE* data, int length, int result)
{
    FILETIME time;
    // Every failure of a rename reads as a malformed answer to the file systems.
    if (result != kOk || DecodeTime(data, length, 10, 15, time) != kOk) {
        Fs()->OnRenameFileComplete(m_pEntry, nullptr, nullptr, nullptr, kMalformed);
        return;
    }
    Fs()->OnRenameFileComplete(m_pEntry, &m_strName, &m_requestTime, &time, kOk);
}

void CHttpProxy::OnMove(const BYTE* data, int length, int result)
{
    FILETIME time;
    const int code = result == kOk ? DecodeTime(data, length, 11, 16, time) : result;
    Fs()->OnMoveFileComplete(m_pEntry, m_pSecond, m_strName, code == kOk ? &time : nullptr, code);
}

void CHttpProxy::OnPreUpload(const BYTE* data, int length, int result)
{
    tagPreUploadData slot;
    int code = result;
    if (result == kOk || result == kPartlyHeld) {
        code = DecodePreUpload(data, length, slot) == kOk ? result : kMalformed;
    }
    if (code != kOk && code != kPartlyHeld) {
        Fs()->OnPreUploadComplete(m_strPath, nullptr, code);
        return;
    }
    slot.fileSize = m_size;
    // A file the service holds part of was counted when its first upload began.
    if (Config() && code == kOk) {
        Config()->AddFiles(1);
        Config()->AddUsedSpace(m_size);
    }
    Fs()->OnPreUploadComplete(m_strPath, &slot, code);
}

void CHttpProxy::OnResume(const BYTE* data, int length, int result)
{
    tagPreUploadData slot;
    const int code = result == kOk ? DecodeResume(data, length, slot) : result;
    Fs()->OnResumeComplete(m_pEntry, code == kOk ? &slot : nullptr, code);
}

void CHttpProxy::OnPreDownload(const BYTE* data, int length, int result)
{
    tagPreDownloadData ticket;
    const int code = result == kOk ? DecodePreDownload(data, length, ticket) : result;
    Fs()->OnPreDownloadComplete(m_strPath, m_pEntry, code == kOk ? &ticket : nullptr, code);
}

void CHttpProxy::OnUpdateTimestamp(const BYTE* data, int length, int result)
{
    FILETIME time;
    const int code = result == kOk ? DecodeTime(data, length, 13, 13, time) : result;
    m_pOwner->OnUpdateTimestampComplete(m_nIndex, code == kOk ? &time : nullptr, code);
}

}  // namespace Stowa
