// Validity of the paths and names that the user interface sends and the core keeps.
#pragma once

#include "tessel/zvstring.h"

namespace Stowa::DiskUtil {

// A name: 1 to 255 UTF-16 units; no control character, none of \ / : * ? " < > |, no unpaired
// surrogate; not "." or ".."; not ending in "." or a blank (which would name another file).
int IsFileNameValid(const CZvStringW& name);
// A path of at most 259 units: a disk path, "\" followed by names joined with "\" ("\" alone
// is the disk's top), or a local path, a drive letter, ":\" and names joined the same way
// ("C:\" alone is the drive's top). Every name is valid: no empty piece, no trailing "\".
int IsPathValid(const CZvStringW& path);

}  // namespace Stowa::DiskUtil
