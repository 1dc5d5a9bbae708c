// Windows paths: full paths, the current folder, and the string helpers the components use.
// The layer maps drives to folders of the machine root (pal/machine.h).
#pragma once

#include "pal/types.h"

// As on Windows, except that a ".." above a drive's top fails with ERROR_ACCESS_DENIED
// instead of staying at the top, and UNC paths fail with ERROR_BAD_NETPATH.
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
// Also changes the host's current folder, so that host calls agree.
BOOL SetCurrentDirectoryW(LPCWSTR path);

// Shell path helpers, as on Windows. The buffers of PathAppendW, PathAddBackslashW and
// PathCombineW hold MAX_PATH characters; a longer result fails and leaves them unchanged.
BOOL PathFileExistsW(LPCWSTR path);
BOOL PathRemoveFileSpecW(LPWSTR path);
LPWSTR PathFindExtensionW(LPCWSTR path);

#include <string>
#include <string_view>

namespace pal {

// The host path a Windows path stands for, by the same translation as every call; false with
// the last error (for tools and tests that look at the root from outside).
bool HostPathOf(std::u16string_view path, std::string& host);
// The Windows path of a host path; empty when no drive holds it.
std::u16string WindowsPathOf(const std::string& host);

}  // namespace pal
