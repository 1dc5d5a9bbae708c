// What other parts of the layer keep in the registry.
#pragma once

#include <string>

#include "pal/types.h"

namespace pal {

// Adds a move (or a deletion, without a target) to the registry's list of file operations
// for the next restart, as MOVEFILE_DELAY_UNTIL_REBOOT does; the Win32 error, or 0.
DWORD RecordPendingRename(const std::u16string& from, const std::u16string* to, bool replace);

}  // namespace pal
