/*
 * Passes a finished local listing to the callback, which takes it over, or without one frees the
 * linked nodes before the head; FreeFileTask must unlink each node.
 */
#include "vemidisk/local_file_system.h"

namespace Stowa {

void CLocalFileSystem::OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count,
                                               ULONGLONG size, int code)
{
    if (m_pCallback != nullptr) {
        m_pCallback->OnLocalFileListComplete(path, list, count, size, code);
        return;
    }
    if (list == nullptr) return;
    while (list->link.Flink != &list->link)
        DiskUtil::FreeFileTask(reinterpret_cast<DiskUtil::tagFileTask*>(list->link.Flink));
    DiskUtil::FreeFileTask(list);
}

}  // namespace Stowa
