// Whether something is at a path: the one test the setup's steps make before they touch it.
#pragma once

#include <string>

#include "pal/windows.h"

// A file or folder is at the path.
inline bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
