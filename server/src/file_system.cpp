#include "server/file_system.h"

namespace Stowa {

// Owners that have no pool ignore what pool proxies report.
void IServerBase::OnGetFileListComplete(int, _DENTRY*, _DENTRY*, int) {}
void IServerBase::OnReportProgressComplete(int, int) {}
void IServerBase::OnUpdateTimestampComplete(int, const FILETIME*, int) {}

}  // namespace Stowa
