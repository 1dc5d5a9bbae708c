// CFileDataMgr: the entry store of one file system in the per-user database.
//
// Domains: Name (":remote") holds one record per entry (DbDomain::Codec of the entry), keyed
// by the parent's database key, the name's byte length and the name; the row id is the
// entry's database key. Name + ":recycle" holds the records of deleted folders whose children
// are still in the entry domain, under the folder's old row id; CleanRecycle removes one such
// folder's children per run.
//
// Row ids: a new record never takes a row id that the recycle domain still names, else the
// clean-up of the old folder would delete the new entry's children.
//
// Without a database or when a domain cannot be made the store has no domains, and every
// operation refuses its work (0). One instance per Name, reached through GetInstance; used on
// the plugin core's thread.
#pragma once

#include <vector>

#include "ledgerfs/dcache.h"
#include "pal/windows.h"

namespace Stowa {

class CBtreeDomain;

template <const WCHAR* const* Name>
class CFileDataMgr {
public:
    CFileDataMgr();
    ~CFileDataMgr();
    CFileDataMgr(const CFileDataMgr&) = delete;
    CFileDataMgr& operator=(const CFileDataMgr&) = delete;

    // The registered instance, or null.
    static CFileDataMgr* GetInstance() { return ms_instance; }

    // Gets or makes both domains and sets their key operators; 1, or 0 when there is no
    // database or a domain cannot be made (the store then stays without domains).
    int Open();
    int IsOpen() const { return m_pEntries != nullptr && m_pRecycle != nullptr; }

    // Adds or replaces the entry's record by key; the row id becomes its database key. 1 or 0.
    int SaveRecord(_DENTRY* entry);
    // Rewrites the record under the entry's database key (the key may change: a rename or a
    // move). checkKey: only entries with a parent and a key above 1 (not the root). 1 or 0.
    int UpdateRecord(_DENTRY* entry, bool checkKey = true);
    // Fills the entry from the record of its parent and name, with its database key. 1 or 0.
    int LoadRecord(_DENTRY* entry);
    // The folder's child records in key order, decoded into tmp (reset first) with their row
    // id and the folder as parent; 0 at the end.
    int FirstChildRecord(_DENTRY* folder, _DENTRY* tmp);
    int NextChildRecord(_DENTRY* folder, _DENTRY* tmp);
    // Deletes the entry's row; a folder's record goes to the recycle domain under the same
    // row id. 1 on success (also when the entry has no row).
    int RemoveRecord(_DENTRY* entry);
    // Removes the children of the first folder of the recycle domain, moving child folders
    // there in turn, then that folder. 1 when done or nothing is left, 0 on a failure.
    int CleanRecycle();
    // Commits the database. 1 or 0.
    int Flush();

private:
    // Encodes the entry into m_record and its key into m_key; false when it cannot be encoded.
    bool Encode(const _DENTRY& entry);
    // The key prefix of a folder's children (its database key as a varint) in m_key.
    int ChildPrefix(const _DENTRY* folder);
    int DecodeChild(const unsigned char* row, unsigned int length, LONGLONG rowid, _DENTRY* folder, _DENTRY* tmp);
    // The next row id that neither domain names.
    int FreshRowId(LONGLONG* rowid);

    std::vector<unsigned char> m_record;
    std::vector<unsigned char> m_key;
    int m_keyLength = 0;
    CBtreeDomain* m_pEntries = nullptr;
    CBtreeDomain* m_pRecycle = nullptr;

    static CFileDataMgr* ms_instance;
};

}  // namespace Stowa
