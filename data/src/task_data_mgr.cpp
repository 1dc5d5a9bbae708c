#include "data/task_data_mgr.h"

#include <vector>

#include "data/stowa_db.h"
#include "tessel/zvlog.h"

namespace Stowa {

int CTaskDataMgr::Initialize()
{
    CStowaDb* db = CStowaDb::GetSingleton();
    if (db != nullptr) {
        m_domain = db->GetDomain(Db::Task);
        if (m_domain == nullptr && db->CreateDomain(Db::Task, nullptr, nullptr) == kDbOk)
            m_domain = db->GetDomain(Db::Task);
    }
    if (m_domain != nullptr) return 1;
    SubmitTraceFormat(u"task_data_mgr.cpp", __LINE__, u"CTaskDataMgr::Initialize", 3, u"DiskData",
                      u"Setup domain %s failed!", Db::Task);
    return 0;
}

int CTaskDataMgr::Add(tagTaskRecord* record)
{
    if (record == nullptr || m_domain == nullptr) return 0;
    const int length = DbDomain::Codec(*m_domain, *record);
    if (length == 0) return 0;
    ULONGLONG id = 0;
    if (m_domain->Add(length, m_domain->GetBuffer(0), &id) != kDbOk) return 0;
    record->id = static_cast<LONGLONG>(id);
    return 1;
}

int CTaskDataMgr::FirstDecodable(const unsigned char* row, unsigned int length, LONGLONG rowId, tagTaskRecord* record)
{
    for (;; row = m_domain->Next(length, &rowId)) {
        if (row == nullptr) {
            // The end, or a row whose bytes cannot be read: that one alone is passed over.
            const int error = m_domain->RowReadError();
            if (error == kDbOk) return 0;
            SubmitTraceFormat(u"task_data_mgr.cpp", __LINE__, u"CTaskDataMgr::FirstDecodable", 3, u"DiskData",
                              u"Task record %I64d cannot be read (%d), skipped", rowId, error);
            continue;
        }
        if (DbDomain::Decode(static_cast<int>(length), row, *record)) {
            record->id = rowId;
            return 1;
        }
        SubmitTraceFormat(u"task_data_mgr.cpp", __LINE__, u"CTaskDataMgr::FirstDecodable", 3, u"DiskData",
                          u"Task record %I64d of %u bytes does not decode, skipped", rowId, length);
    }
}

int CTaskDataMgr::GetTaskFirst(tagTaskRecord* record)
{
    if (record == nullptr || m_domain == nullptr) return 0;
    unsigned int length = 0;
    LONGLONG rowId = 0;
    const unsigned char* row = m_domain->First(length, &rowId);
    return FirstDecodable(row, length, rowId, record);
}

int CTaskDataMgr::GetTaskNext(tagTaskRecord* record)
{
    if (record == nullptr || m_domain == nullptr) return 0;
    unsigned int length = 0;
    LONGLONG rowId = 0;
    const unsigned char* row = m_domain->Next(length, &rowId);
    return FirstDecodable(row, length, rowId, record);
}

int CTaskDataMgr::Delete(LONGLONG id)
{
    if (id < 0 || m_domain == nullptr) return 0;
    return m_domain->Delete(id, nullptr, nullptr) == kDbOk ? 1 : 0;
}

int CTaskDataMgr::Clear()
{
    if (m_domain == nullptr) return 0;
    // Only the rows the walk hands out go: a row nobody could read was never loaded, so
    // nobody can save it again.
    std::vector<LONGLONG> ids;
    tagTaskRecord record;
    for (int more = GetTaskFirst(&record); more; more = GetTaskNext(&record))
        ids.push_back(record.id);
    for (LONGLONG id : ids)
        if (m_domain->Delete(id, nullptr, nullptr) != kDbOk) return 0;
    return 1;
}

int CTaskDataMgr::Flush()
{
    CStowaDb* db = CStowaDb::GetSingleton();
    return db != nullptr && db->Flush() == kDbOk ? 1 : 0;
}

}  // namespace Stowa
