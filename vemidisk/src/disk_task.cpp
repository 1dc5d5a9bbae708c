#include "vemidisk/disk_task.h"

#include <cstring>
#include <mutex>
#include <new>

#include <boost/pool/singleton_pool.hpp>

#include "strata/list_entry.h"

namespace Stowa::TaskData {

namespace {

struct TaskPoolTag {};
// Grows 32 records at a time; its lock lets the destructor of the manager and any thread free.
using TaskPool = boost::singleton_pool<TaskPoolTag, sizeof(tagTASK_DATA), boost::default_user_allocator_new_delete,
                                       std::mutex, 32>;

void FreeTransferData(tagTASK_DATA* task)
{
    if (task->transferData == nullptr) return;
    if (task->type == kTaskDownload) {
        delete static_cast<tagPreDownloadData*>(task->transferData);
    } else {
        delete static_cast<tagPreUploadData*>(task->transferData);
    }
    task->transferData = nullptr;
}

}  // namespace

tagTASK_DATA* Alloc()
{
    void* memory = TaskPool::malloc();
    if (memory == nullptr) return nullptr;
    auto* task = static_cast<tagTASK_DATA*>(memory);
    std::memset(task, 0, sizeof *task);
    task->remotePath = new (std::nothrow) CZvStringW;
    task->localPath = new (std::nothrow) CZvStringW;
    task->spareText = new (std::nothrow) CZvStringW;
    task->shaText = new (std::nothrow) CZvStringW;
    ListEntry::InitializeListHead(&task->link);
    ListEntry::InitializeListHead(&task->hashLink);
    ListEntry::InitializeListHead(&task->children);
    ListEntry::InitializeListHead(&task->requests);
    ListEntry::InitializeListHead(&task->cacheLink);
    if (task->remotePath == nullptr || task->localPath == nullptr || task->spareText == nullptr ||
        task->shaText == nullptr) {
        Free(task);
        return nullptr;
    }
    return task;
}

void Free(tagTASK_DATA* task)
{
    if (task == nullptr) return;
    FreeTransferData(task);
    ListEntry::RemoveEntryList(&task->link);
    ListEntry::RemoveEntryList(&task->hashLink);
    // Every outstanding request message leaves the ring with it, so its answer finds no task.
    while (!ListEntry::IsListEmpty(&task->requests)) ListEntry::RemoveHeadList(&task->requests);
    ListEntry::RemoveEntryList(&task->cacheLink);
    while (!ListEntry::IsListEmpty(&task->children)) {
        DiskUtil::FreeFileTask(reinterpret_cast<DiskUtil::tagFileTask*>(ListEntry::RemoveHeadList(&task->children)));
    }
    task->currentChild = nullptr;
    delete task->remotePath;
    delete task->localPath;
    delete task->spareText;
    delete task->shaText;
    TaskPool::free(task);
}

tagPreUploadData* UploadData(tagTASK_DATA& task)
{
    if (task.transferData == nullptr) task.transferData = new (std::nothrow) tagPreUploadData;
    return static_cast<tagPreUploadData*>(task.transferData);
}

tagPreDownloadData* DownloadData(tagTASK_DATA& task)
{
    if (task.transferData == nullptr) task.transferData = new (std::nothrow) tagPreDownloadData;
    return static_cast<tagPreDownloadData*>(task.transferData);
}

}  // namespace Stowa::TaskData
