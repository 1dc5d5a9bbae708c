#include "vemidisk/task_requests.h"

#include <cstring>

#include "strata/list_entry.h"

namespace Stowa {

// Drawn in this order when the library loads: the request messages, then the callback ones.
const unsigned int CTaskUpdateFolderMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskCreateFolderMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskPreDownloadMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskPreResumeMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskPreUploadMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskReportProgressMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskDownloadCompleteMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskDownloadProgressMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskDownloadNameMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskDownloadSizeMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskUploadProgressMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskUploadCompleteMsg::ID = CMsgBase::GenerateId();
const unsigned int CTaskScanCompleteMsg::ID = CMsgBase::GenerateId();

CRequestTask::CRequestTask(tagTASK_DATA* task) : m_pTask(task)
{
    ListEntry::InitializeListHead(&m_link);
    if (task != nullptr) ListEntry::InsertTailList(&task->requests, &m_link);
}

CRequestTask::~CRequestTask() { ListEntry::RemoveEntryList(&m_link); }

// The ring is the message's link and the task's, plus any further messages of the task; the
// pointer is kept beside it so that the task is never guessed from another message's link.
tagTASK_DATA* CRequestTask::GetTask() const
{
    return m_link.Flink == &m_link ? nullptr : m_pTask;
}

CTaskPreResumeMsg::CTaskPreResumeMsg(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local,
                                     const unsigned char* sha1)
    : CRequestTask(task), m_remote(remote), m_local(local)
{
    if (sha1 != nullptr) std::memcpy(m_sha1, sha1, sizeof m_sha1);
}

CTaskPreUploadMsg::CTaskPreUploadMsg(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local,
                                     const unsigned char* sha1, const unsigned char* md5)
    : CRequestTask(task), m_remote(remote), m_local(local)
{
    if (sha1 != nullptr) std::memcpy(m_sha1, sha1, sizeof m_sha1);
    if (md5 != nullptr) std::memcpy(m_md5, md5, sizeof m_md5);
}

CTaskPreUploadMsg::CTaskPreUploadMsg(tagTASK_DATA* task, const CZvStringW& remote, const tagPreUploadData* data,
                                     int code)
    : CRequestTask(task), m_remote(remote), m_code(code), m_hasData(data != nullptr)
{
    if (data != nullptr) m_data = *data;
}

}  // namespace Stowa
