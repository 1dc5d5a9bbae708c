#include "vemidisk/file_data_mgr.h"

#include <algorithm>

#include "data/record_codec.h"
#include "data/stowa_db.h"
#include "strata/buffer_helper.h"

namespace Stowa {

template <const WCHAR* const* Name>
CFileDataMgr<Name>* CFileDataMgr<Name>::ms_instance = nullptr;

template <const WCHAR* const* Name>
CFileDataMgr<Name>::CFileDataMgr()
{
    ms_instance = this;
}

template <const WCHAR* const* Name>
CFileDataMgr<Name>::~CFileDataMgr()
{
    if (ms_instance == this) ms_instance = nullptr;
}

namespace {

CBtreeDomain* OpenDomain(CStowaDb& db, const CZvStringW& name)
{
    CBtreeDomain* domain = db.GetDomain(name);
    if (domain != nullptr) {
        domain->SetKeyOperator(DbDomain::KeyCmp<_DENTRY>, DbDomain::KeyGen<_DENTRY>);
        return domain;
    }
    if (db.CreateDomain(name, DbDomain::KeyCmp<_DENTRY>, DbDomain::KeyGen<_DENTRY>) != 0) return nullptr;
    return db.GetDomain(name);
}

}  // namespace

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::Open()
{
    CStowaDb* db = CStowaDb::GetSingletonPtr();
    if (db == nullptr || !db->IsOpen()) return 0;
    CZvStringW recycle(*Name);
    recycle += Db::Recycle;
    CBtreeDomain* entries = OpenDomain(*db, CZvStringW(*Name));
    CBtreeDomain* recycled = entries != nullptr ? OpenDomain(*db, recycle) : nullptr;
    if (recycled == nullptr) return 0;
    m_pEntries = entries;
    m_pRecycle = recycled;
    return 1;
}

template <const WCHAR* const* Name>
bool CFileDataMgr<Name>::Encode(const _DENTRY& entry)
{
    const int length = DbDomain::EncodedLength(entry);
    if (length <= 0) return false;
    m_record.resize(static_cast<std::size_t>(length));
    if (DbDomain::EncodeTo(entry, m_record.data()) != length) return false;
    for (;;) {
        int room = static_cast<int>(m_key.size());
        m_keyLength = room;
        DbDomain::KeyGen<_DENTRY>(length, m_record.data(), m_keyLength, m_key.data());
        if (m_keyLength < 0) return false;
        if (m_keyLength <= room) return true;
        m_key.resize(static_cast<std::size_t>(std::max(m_keyLength, 2 * length)));
    }
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::FreshRowId(LONGLONG* rowid)
{
    LONGLONG last = 0;
    LONGLONG recycled = 0;
    unsigned int length = 0;
    if (m_pEntries->Last(length, &last) == nullptr) last = 0;
    if (m_pRecycle->Last(length, &recycled) == nullptr) recycled = 0;
    *rowid = std::max(last, recycled) + 1;
    return 1;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::SaveRecord(_DENTRY* entry)
{
    if (entry == nullptr || !IsOpen() || !Encode(*entry)) return 0;
    unsigned int length = 0;
    LONGLONG rowid = 0;
    const bool exists = m_pEntries->Get(m_keyLength, m_key.data(), length, &rowid) != nullptr;
    int rc = 0;
    if (exists) {
        rc = m_pEntries->Add(m_keyLength, m_key.data(), static_cast<int>(m_record.size()), m_record.data(), &rowid, 1);
    } else {
        FreshRowId(&rowid);
        rc = m_pEntries->Add(rowid, nullptr, static_cast<int>(m_record.size()), m_record.data(), &rowid, 0);
    }
    if (rc != 0) return 0;
    entry->dbKey = rowid;
    return 1;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::UpdateRecord(_DENTRY* entry, bool checkKey)
{
    if (entry == nullptr || !IsOpen()) return 0;
    if (checkKey && (entry->parent == nullptr || entry->dbKey <= 1)) return 0;
    if (!Encode(*entry)) return 0;
    return m_pEntries->UpdateWithKeyChange(static_cast<int>(m_record.size()), m_record.data(),
                                           static_cast<ULONGLONG>(entry->dbKey)) == 0;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::LoadRecord(_DENTRY* entry)
{
    if (entry == nullptr || !IsOpen() || !Encode(*entry)) return 0;
    unsigned int length = 0;
    LONGLONG rowid = 0;
    const unsigned char* row = m_pEntries->Get(m_keyLength, m_key.data(), length, &rowid);
    if (row == nullptr || !DbDomain::Decode(static_cast<int>(length), row, *entry)) return 0;
    entry->dbKey = rowid;
    return 1;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::ChildPrefix(const _DENTRY* folder)
{
    if (m_key.size() < 22) m_key.resize(22);
    int position = 0;
    BufferHelper::SetVarint(static_cast<ULONGLONG>(folder->dbKey), m_key.data(), position);
    m_keyLength = position;
    return position;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::DecodeChild(const unsigned char* row, unsigned int length, LONGLONG rowid, _DENTRY* folder,
                                    _DENTRY* tmp)
{
    for (; row != nullptr; row = m_pEntries->FindNext(m_keyLength, m_key.data(), length, &rowid, nullptr)) {
        DEntry::ResetDentry(tmp);
        if (DbDomain::Decode(static_cast<int>(length), row, *tmp)) {
            tmp->dbKey = rowid;
            tmp->parent = folder;
            return 1;
        }
    }
    DEntry::ResetDentry(tmp);
    return 0;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::FirstChildRecord(_DENTRY* folder, _DENTRY* tmp)
{
    if (folder == nullptr || tmp == nullptr || !IsOpen()) return 0;
    ChildPrefix(folder);
    unsigned int length = 0;
    LONGLONG rowid = 0;
    const unsigned char* row = m_pEntries->FindFirst(m_keyLength, m_key.data(), length, &rowid, nullptr);
    return DecodeChild(row, length, rowid, folder, tmp);
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::NextChildRecord(_DENTRY* folder, _DENTRY* tmp)
{
    if (folder == nullptr || tmp == nullptr || !IsOpen()) return 0;
    // The prefix stays in m_key between the calls of one walk; it is rebuilt in case another
    // operation used the key buffer meanwhile, and FindNext continues from the cursor.
    ChildPrefix(folder);
    unsigned int length = 0;
    LONGLONG rowid = 0;
    const unsigned char* row = m_pEntries->FindNext(m_keyLength, m_key.data(), length, &rowid, nullptr);
    return DecodeChild(row, length, rowid, folder, tmp);
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::RemoveRecord(_DENTRY* entry)
{
    if (entry == nullptr || !IsOpen()) return 0;
    if (entry->dbKey <= 0) return 1;
    if (DEntry::IsFolder(entry)) {
        if (!Encode(*entry)) return 0;
        LONGLONG id = 0;
        if (m_pRecycle->Add(entry->dbKey, nullptr, static_cast<int>(m_record.size()), m_record.data(), &id, 1) != 0)
            return 0;
    }
    return m_pEntries->Delete(entry->dbKey, nullptr, nullptr) == 0;
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::CleanRecycle()
{
    if (!IsOpen()) return 0;
    unsigned int length = 0;
    LONGLONG folder = 0;
    if (m_pRecycle->First(length, &folder) == nullptr) return 1;
    _DENTRY parent;
    DEntry::InitDentry(&parent);
    parent.dbKey = folder;
    ChildPrefix(&parent);
    const std::vector<unsigned char> prefix(m_key.begin(), m_key.begin() + m_keyLength);
    std::vector<LONGLONG> children;
    std::vector<std::vector<unsigned char>> folders;
    LONGLONG rowid = 0;
    const auto keyLength = static_cast<LONGLONG>(prefix.size());
    for (const unsigned char* row = m_pEntries->FindFirst(keyLength, prefix.data(), length, &rowid, nullptr);
         row != nullptr; row = m_pEntries->FindNext(keyLength, prefix.data(), length, &rowid, nullptr)) {
        _DENTRY child;
        DEntry::InitDentry(&child);
        if (DbDomain::Decode(static_cast<int>(length), row, child) && DEntry::IsFolder(&child)) {
            folders.emplace_back(row, row + length);
            children.push_back(-rowid);  // a folder: its record goes to the recycle domain first
        } else {
            children.push_back(rowid);
        }
        DEntry::ResetDentry(&child);
    }
    std::size_t nextFolder = 0;
    for (LONGLONG& child : children) {
        if (child >= 0) continue;
        child = -child;
        const auto& record = folders[nextFolder++];
        LONGLONG id = 0;
        if (m_pRecycle->Add(child, nullptr, static_cast<int>(record.size()), record.data(), &id, 1) != 0) return 0;
    }
    for (LONGLONG child : children) {
        if (m_pEntries->Delete(child, nullptr, nullptr) != 0) return 0;
    }
    if (m_pRecycle->Delete(folder, nullptr, nullptr) != 0) return 0;
    return Flush();
}

template <const WCHAR* const* Name>
int CFileDataMgr<Name>::Flush()
{
    if (!IsOpen()) return 0;
    return m_pEntries->GetParent()->Flush() == 0;
}

template class CFileDataMgr<&Db::Remote>;
template class CFileDataMgr<&Db::Local>;

}  // namespace Stowa
