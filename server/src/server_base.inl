// The definitions of CServerBase<P>, included by the file that instantiates each server.
#pragma once

#include <cstdint>

#include "data/config_center.h"
#include "server/server_base.h"
#include "server/service_protocol.h"
#include "server_log.h"
#include "strata/list_entry.h"

namespace Stowa {

namespace ServerBaseDetail {

// Listing answers after which the walk goes on as planned: the folder's children came, it
// had not changed, or it no longer exists (the file system then drops it).
inline bool IsWalkAnswer(int code)
{
    return code == ServiceCode::kOk || code == 8 || code == 1018 || code == 1019;
}

// The low bits of an entry's address, as the log lines name entries.
inline unsigned int LogId(const void* p) { return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace ServerBaseDetail

template <class P>
CServerBase<P>::CServerBase(IFileSystem* fileSystem)
    : m_pFileSystem(fileSystem), m_primary(this, -1), m_nWalkCode(ServiceCode::kOk)
{
    ListEntry::InitializeListHead(&m_idle);
}

template <class P>
CServerBase<P>::~CServerBase()
{
    for (const std::unique_ptr<Slot>& slot : m_pool)
        delete slot->proxy;
}

template <class P>
int CServerBase<P>::Init()
{
    if (!m_pool.empty()) return 1;
    CConfigCenter* config = CConfigCenter::GetSingleton();
    const ULONG uin = config ? config->GetUin() : 0;
    m_nPoolSize = config ? config->GetUpdateThread() : 0;
    for (int i = 0; i + 1 < m_nPoolSize; ++i) {
        auto slot = std::make_unique<Slot>();
        ListEntry::InitializeListHead(&slot->link);
        slot->index = i;
        slot->proxy = new P(this, i);
        slot->proxy->Init(uin);
        ListEntry::InsertTailList(&m_idle, &slot->link);
        m_pool.push_back(std::move(slot));
    }
    m_primary.Init(uin);
    return 1;
}

template <class P>
int CServerBase<P>::GetIdleCount() const
{
    int n = 0;
    for (const LIST_ENTRY* e = m_idle.Flink; e != &m_idle; e = e->Flink)
        ++n;
    return n;
}

template <class P>
int CServerBase<P>::GetFileListEx(_DENTRY* folder)
{
    return m_primary.GetFileList(folder);
}

template <class P>
int CServerBase<P>::CreateFolder(_DENTRY* parent, const CZvStringW& path)
{
    return m_primary.CreateFolder(parent, path);
}

template <class P>
int CServerBase<P>::CreateFileW(const CZvStringW& path)
{
    return m_primary.CreateFileW(path);
}

template <class P>
int CServerBase<P>::CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW& extra,
                              const FILETIME* time)
{
    return m_primary.CopyFileW(folder, source, name, extra, time);
}

template <class P>
int CServerBase<P>::DeleteFileW(_DENTRY* entry)
{
    return m_primary.DeleteFileW(entry);
}

template <class P>
int CServerBase<P>::RenameFile(_DENTRY* entry, const CZvStringW& name)
{
    return m_primary.RenameFile(entry, name);
}

template <class P>
int CServerBase<P>::OnMessage(CMsgBase*)
{
    return 1;
}

template <class P>
typename CServerBase<P>::Slot* CServerBase<P>::TakeIdle()
{
    if (ListEntry::IsListEmpty(&m_idle)) return nullptr;
    return reinterpret_cast<Slot*>(ListEntry::RemoveHeadList(&m_idle));
}

template <class P>
void CServerBase<P>::GiveBack(int index)
{
    if (index < 0 || index >= static_cast<int>(m_pool.size())) return;
    Slot* slot = m_pool[index].get();
    slot->priority = 0;
    ListEntry::InsertHeadList(&m_idle, &slot->link);
}

template <class P>
bool CServerBase<P>::ListOnIdle(_DENTRY* folder, int priority)
{
    Slot* slot = TakeIdle();
    if (!slot) return false;
    const int result = slot->proxy->GetFileList(folder);
    if (result == ServiceCode::kSent) {
        slot->priority = priority;
        if (priority)
            m_pPriorityNode = folder;
        else
            ++m_nOutstanding;
        return true;
    }
    GiveBack(slot->index);
    ServerLog("Get file list not sent %d, pFile=0x%08X", result, ServerBaseDetail::LogId(folder));
    // The file system gives back its reference on the folder with the answer; a request that
    // never went out answers here, with its result.
    if (!priority) NoteWalkCode(result);
    m_pFileSystem->OnGetFileListComplete(folder, nullptr, priority ? 0 : 1, 0, result);
    return false;
}

template <class P>
bool CServerBase<P>::StartPending()
{
    if (!m_pPendingNode || ListEntry::IsListEmpty(&m_idle)) return false;
    _DENTRY* folder = m_pPendingNode;
    m_pPendingNode = nullptr;
    return ListOnIdle(folder, 1);
}

template <class P>
void CServerBase<P>::GetFileList(_DENTRY* folder)
{
    ServerLog("GetFileList start 0x%08X", ServerBaseDetail::LogId(folder));
    if (!folder) return;
    if (folder == m_pPendingNode || folder == m_pPriorityNode) {
        ServerLog("GetFileList same with m_pPriorityNode");
        m_pFileSystem->ReleaseEntryPath(folder);
        return;
    }
    if (m_pPendingNode) m_pFileSystem->ReleaseEntryPath(m_pPendingNode);
    m_pPendingNode = folder;
    StartPending();
}

template <class P>
void CServerBase<P>::NoteWalkCode(int code)
{
    if (!ServerBaseDetail::IsWalkAnswer(code) && m_nWalkCode == ServiceCode::kOk) m_nWalkCode = code;
}

template <class P>
void CServerBase<P>::NextUpdate(const char* line)
{
    while (!ListEntry::IsListEmpty(&m_idle)) {
        _DENTRY* folder = m_pFileSystem->GetNextUpdate();
        if (!folder) {
            if (m_nOutstanding != 0) return;
            const int code = m_nWalkCode;
            m_nWalkCode = ServiceCode::kOk;
            ServerLog("Update complete");
            m_pFileSystem->OnUpdateComplete(code);
            return;
        }
        if (line) ServerLog("%s", line);
        if (ListOnIdle(folder, 0)) return;
    }
}

template <class P>
void CServerBase<P>::Update()
{
    NextUpdate(nullptr);
}

template <class P>
void CServerBase<P>::Resume()
{
    if (StartPending()) return;
    if (m_pFileSystem->IsUpdating()) NextUpdate("Update next node");
}

template <class P>
void CServerBase<P>::OnGetFileListComplete(int index, _DENTRY* folder, _DENTRY* list, int code)
{
    ServerLog("Get file list complete %d, pFile=0x%08X", index, ServerBaseDetail::LogId(folder));
    if (index < 0 || index >= static_cast<int>(m_pool.size())) {
        m_pFileSystem->OnGetFileListComplete(folder, list, 0, 1, code);
        return;
    }
    const int background = m_pool[index]->priority == 0;
    GiveBack(index);
    // The state is settled before the file system hears of it, since it may call back in.
    if (background) {
        --m_nOutstanding;
        NoteWalkCode(code);
    } else if (m_pPriorityNode == folder) {
        m_pPriorityNode = nullptr;
    }
    m_pFileSystem->OnGetFileListComplete(folder, list, background, 0, code);
    if (m_pPendingNode) ServerLog("Priority node exists, update Priority node");
    Resume();
}

}  // namespace Stowa
