// CTaskDataMgr: the persistent task list, one task record (record_codec.h) per row of the
// ":task" domain of CStowaDb, the row id being the record id.
//
// One instance (Singleton), used on the plugin core's thread; it needs the CStowaDb instance
// open from Initialize until it ends.
#pragma once

#include "data/record_codec.h"
#include "strata/singleton.h"

namespace Stowa {

class CTaskDataMgr : public Singleton<CTaskDataMgr> {
public:
    CTaskDataMgr() = default;
    virtual ~CTaskDataMgr() = default;

    // Takes ":task" from the database, creating it when missing. 1, or 0 (logged).
    int Initialize();
    // Appends the record under the next row id and stores that id in it. 1, or 0 for a null
    // record, no domain, a record that cannot be encoded or a failed write.
    int Add(tagTaskRecord* record);
    // The first or next task in row-id order, with its row id as the record id. A row that
    // cannot be read or does not decode is logged and skipped, so one broken row hides no
    // other. 0 at the end, without a domain or for a null record.
    int GetTaskFirst(tagTaskRecord* record);
    int GetTaskNext(tagTaskRecord* record);
    // 1 when the row is gone (also when there was none), 0 for a negative id or a failure.
    int Delete(LONGLONG id);
    // Deletes every row the task walk hands out (a broken row stays, for nobody could save it
    // again); the ids are collected first, since a delete ends a running walk.
    // 1 (also when empty), or 0 at the first failed delete or without a domain.
    int Clear();
    // Commits the database. 1 on success.
    int Flush();

    using Singleton<CTaskDataMgr>::GetSingleton;
    using Singleton<CTaskDataMgr>::GetSingletonPtr;

private:
    // Decodes row after row from row on, skipping those that cannot be read or decoded.
    int FirstDecodable(const unsigned char* row, unsigned int length, LONGLONG rowId, tagTaskRecord* record);

    CBtreeDomain* m_domain = nullptr;
};

}  // namespace Stowa
