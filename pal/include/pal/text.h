// Wide-string functions over char16_t, white-space tests and the fixed case mapping.
//
// Case mapping never consults the C locale: it uses one table of simple Unicode upper- and
// lower-case mappings of the basic plane, committed with the layer, because database key
// order depends on it. Case-insensitive comparisons compare the upper-case forms, unit by
// unit, as unsigned numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pal/types.h"

// C library string functions for WCHAR (the names the components use; on Windows these are
// the wchar_t functions, which are 16-bit there).
std::size_t wcslen(const WCHAR* text);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count);
const WCHAR* wcschr(const WCHAR* text, WCHAR ch);
WCHAR* wcschr(WCHAR* text, WCHAR ch);
const WCHAR* wcsrchr(const WCHAR* text, WCHAR ch);
WCHAR* wcsrchr(WCHAR* text, WCHAR ch);
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* sought);
WCHAR* wcsstr(WCHAR* text, const WCHAR* sought);
// Decimal value of the leading digits after optional white space and sign; 0 when none.
// Saturates to INT_MAX / INT_MIN on overflow, as the Windows C library does.
int _wtoi(const WCHAR* text);
// Tab, line feed, vertical tab, form feed, carriage return, blank, and the Unicode space
// separators of the basic plane; independent of the process locale.
bool iswspace(WCHAR ch);

// Win32 string functions. lstrlenW(nullptr) is 0; lstrcmpiW compares case-insensitively.
int lstrlenW(LPCWSTR text);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Copies at most count - 1 units and always terminates (count 0 writes nothing).
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int count);

// The next step of the text: one unit, together with a following low surrogate and any
// combining marks (categories Mn and Me) after it; at the terminator, the same pointer.
LPWSTR CharNextW(LPCWSTR text);
// Upper/lower-case conversion with the layer's table. Like Windows, a pointer whose high
// bits are zero is a single character in the low word and the converted character comes
// back the same way; otherwise the terminated text is converted in place.
LPWSTR CharLowerW(LPWSTR textOrChar);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);

namespace pal {

WCHAR ToUpper(WCHAR ch);
WCHAR ToLower(WCHAR ch);
// The text with every character through ToUpper.
std::u16string UpperCase(std::u16string_view text);
// A combining mark that CharNextW keeps with the character before it.
bool IsNonSpacing(WCHAR ch);
// Ordinal comparison of the upper-case forms; negative, zero or positive.
int CompareNoCase(const WCHAR* a, std::size_t lengthA, const WCHAR* b, std::size_t lengthB);

}  // namespace pal
