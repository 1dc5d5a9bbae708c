// The disk's limits, as the service's configuration gives them, asked about what an operation
// is about to add: one file, one folder, or a whole tree. Callers keep their own log lines.
#pragma once

#include "data/config_center.h"

namespace Stowa::DiskLimits {

inline const CConfigCenter& Config() { return *CConfigCenter::GetSingleton(); }

// bytes more would go past the disk's total space.
inline bool SpaceExceeded(ULONGLONG bytes) { return Config().GetUsedSpace() + bytes > Config().GetTotalSpace(); }

// entries more would go past the file-count limit.
inline bool CountExceeded(ULONGLONG entries)
{
    return ULONGLONG{Config().GetFileCount()} + entries > Config().GetMaxFileCount();
}

// A folder depth levels below the disk's top is deeper than the disk allows.
inline bool DepthExceeded(long long depth) { return depth > Config().GetFolderDeep(); }

// A file of that size is larger than the service takes.
inline bool SizeUnsupported(ULONGLONG size) { return size >= Config().GetMaxFileSize(); }

// The first limit broken by adding entries with bytes in all, reaching depth levels below the
// disk's top: 17 depth, 18 space, 16 file count; 0 when none is.
inline int AddLimit(ULONGLONG bytes, ULONGLONG entries, long long depth = 0)
{
    if (DepthExceeded(depth)) return 17;
    if (SpaceExceeded(bytes)) return 18;
    if (CountExceeded(entries)) return 16;
    return 0;
}

}  // namespace Stowa::DiskLimits
