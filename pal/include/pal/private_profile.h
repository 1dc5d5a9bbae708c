// INI files through the Windows profile calls. A file that starts with the UTF-16LE byte
// order mark is read and written as UTF-16LE; any other file in the ANSI code page of the
// machine profile. A file these calls create is ANSI, as on Windows (a UTF-16 file is one
// that its maker started with the mark). A name without a folder lies in the Windows folder.
// Values lose blanks at both ends and one pair of matching quotes, as Windows reads them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pal/types.h"

// As on Windows: a null section lists the section names, a null key the section's keys, each
// terminated and the list closed with one more terminator (size - 2 when they do not fit);
// a missing key gives the default without its trailing blanks.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);
// The value's leading number (decimal, or hexadecimal after "0x"); 0 for a value that does not
// start with one, the default for a missing key.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
// A null value deletes the key, a null key the whole section.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

namespace pal {

// Profile text held in memory (an embedded resource), read as the calls above read a file,
// a leading byte-order mark skipped: each entry of the section, key and value, in file order.
std::vector<std::pair<std::u16string, std::u16string>> ReadProfileSection(std::u16string_view text,
                                                                          std::u16string_view section);

}  // namespace pal
