/*
 * Instantiates the remote file system template for CHttpServer in this unit.
 */
#include "vemidisk/remote_file_system.h"

namespace Stowa {

template class CRemoteFileSystemOf<CHttpServer>;

}  // namespace Stowa
