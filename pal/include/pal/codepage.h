// Conversion between UTF-16 and multibyte code pages: UTF-8, and the machine's ANSI/OEM
// code page (936 unless the machine profile says otherwise) through iconv.
#pragma once

#include <string>
#include <string_view>

#include "pal/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

UINT GetACP();
UINT GetOEMCP();

// As on Windows since Vista: a byte count of -1 converts through the terminator and counts
// it; a destination size of 0 asks for the needed size; a destination that is too small
// fails with ERROR_INSUFFICIENT_BUFFER. Ill-formed UTF-8 becomes U+FFFD per maximal
// ill-formed subpart; an invalid byte of a double-byte code page becomes '?'. With
// MB_ERR_INVALID_CHARS ill-formed input fails with ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR destination,
                        int destinationChars);

// As on Windows: a lone surrogate becomes U+FFFD in UTF-8 (or fails with
// WC_ERR_INVALID_CHARS); a character that the code page lacks becomes the default character
// ('?' unless defaultChar is given) and sets *usedDefaultChar. For CP_UTF8 defaultChar and
// usedDefaultChar must be null, else ERROR_INVALID_PARAMETER.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR destination,
                        int destinationBytes, LPCSTR defaultChar, LPBOOL usedDefaultChar);

namespace pal {

// Whole-string conversions for the layer and its callers: the same rules as above, without
// the flags (ill-formed input is replaced, never refused).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string MultiByteToUtf16(UINT codePage, std::string_view text);
std::string Utf16ToMultiByte(UINT codePage, std::u16string_view text);

}  // namespace pal
