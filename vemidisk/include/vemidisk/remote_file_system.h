// CRemoteFileSystem: the user's disk on the network-disk service, over the HTTP server.
#pragma once

#include "server/http_server.h"
#include "vemidisk/remote_file_system_of.h"

namespace Stowa {

extern template class CRemoteFileSystemOf<CHttpServer>;

class CRemoteFileSystem : public CRemoteFileSystemOf<CHttpServer> {};

}  // namespace Stowa
