// FS: the framework's file-name helpers.
#pragma once

#include "tessel/zvstring.h"

namespace FS {

// The path as a plain file path: blanks and quotation marks around it dropped, '/' written as
// '\', and doubled separators after a leading "\\" (a share) collapsed.
CZvStringW ConvertToPureFile(LPCWSTR path);

}  // namespace FS
