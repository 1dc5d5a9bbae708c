// Modules (shared libraries of the root) and the resources appended to them.
#pragma once

#include "pal/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using FARPROC = void (*)();

// A resource type or name given by number, as MAKEINTRESOURCEW makes it.
constexpr LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)); }
constexpr bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);
inline const LPCWSTR RT_MANIFEST = MAKEINTRESOURCEW(24);

inline constexpr WORD LANG_NEUTRAL = 0;
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

// dlopen of the translated path. Differs: only absolute Windows paths (no search order),
// else ERROR_MOD_NOT_FOUND. A module's exported DllMain, when it has one, is called with
// DLL_PROCESS_ATTACH on the first load and DLL_PROCESS_DETACH on the last FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// By name only; an ordinal fails with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Null: the program. Otherwise a loaded module by its full path or its file name (".dll"
// assumed without an extension), without case.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The module's Windows path (the program's as it was started); a short buffer gets what fits,
// terminated, and the call returns size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// Resources of a module (null: the program), read in place from a mapping of its file. Types
// and names by number or by name ("#123" is the number 123), without case. FindResourceW takes
// the profile's language, then neutral, then English (1033), then any.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// Exactly that language; LANG_NEUTRAL chooses as FindResourceW does.
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Nothing to free: the mapping lives as long as the module. FALSE, as on Windows since NT.
BOOL FreeResource(HGLOBAL data);

// The fixed part of a version resource.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS, dwFileVersionLS;
    DWORD dwProductVersionMS, dwProductVersionLS;
    DWORD dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype;
    DWORD dwFileDateMS, dwFileDateLS;
};

// The version resource (RT_VERSION 1) of a file, read from its resource bundle without loading
// it, as on Windows; 0 and ERROR_RESOURCE_TYPE_NOT_FOUND (1813) or ERROR_RESOURCE_DATA_NOT_FOUND
// (1812) for a file without one, ERROR_FILE_NOT_FOUND for no file. handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, DWORD* handle);
// Copies up to size bytes of that resource.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// A value of a version block by its path: "\" the fixed part, "\VarFileInfo\Translation" the
// language and code page pairs, "\StringFileInfo\<lang><cp>\<name>" a text (length in
// characters); FALSE for a path the block does not hold or a block that is not well formed.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
