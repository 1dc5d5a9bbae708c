/*
 * Answers the shell's and the system's questions for well-known folders from the [Folders] section
 * of the machine profile. The two shell calls turn a CSIDL into a profile key, check that the
 * folder exists on the host, create it if asked, and differ in how they report errors. The Windows
 * and system directory calls name their key directly and skip those steps. Callers get the Windows
 * form of the path, not the host's.
 */
#include "file_internal.h"
#include "pal/error.h"
#include "pal/shell.h"
#include "pal/text.h"

namespace {

// The profile's [Folders] key of each CSIDL the components use.
const char16_t* FolderKey(int csidl)
{
    // The low byte is the folder and the flags lie above it: CSIDL_APPDATA with CSIDL_FLAG_CREATE
    // is 0x801A, and 0x1A is looked up.
    switch (csidl & 0xFF) {
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return u"Desktop";
        case CSIDL_PROGRAMS:
            return u"Programs";
        case CSIDL_PERSONAL:
            return u"Personal";
        case CSIDL_STARTUP:
            return u"Startup";
        case CSIDL_STARTMENU:
            return u"StartMenu";
        case CSIDL_FONTS:
            return u"Fonts";
        case CSIDL_COMMON_STARTMENU:
            return u"CommonStartMenu";
        case CSIDL_COMMON_PROGRAMS:
            return u"CommonPrograms";
        case CSIDL_COMMON_STARTUP:
            return u"CommonStartup";
        case CSIDL_COMMON_DESKTOPDIRECTORY:
            return u"CommonDesktop";
        case CSIDL_APPDATA:
            return u"AppData";
        case CSIDL_LOCAL_APPDATA:
            return u"LocalAppData";
        case CSIDL_COMMON_APPDATA:
            return u"CommonAppData";
        case CSIDL_WINDOWS:
            return u"Windows";
        case CSIDL_SYSTEM:
            return u"System";
        case CSIDL_PROGRAM_FILES:
            return u"ProgramFiles";
        case CSIDL_PROFILE:
            return u"Profile";
        case CSIDL_PROGRAM_FILES_COMMON:
            return u"ProgramFilesCommon";
        case CSIDL_COMMON_DOCUMENTS:
            return u"CommonDocuments";
        default:
            // Callers report a folder that is not listed here as an invalid parameter.
            return nullptr;
    }
}

// The folder's path into path (MAX_PATH characters); the Win32 error, or 0.
DWORD SpecialFolder(int csidl, bool create, LPWSTR path)
{
    const char16_t* key = FolderKey(csidl);
    if (key == nullptr || path == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string folder = pal::CurrentMachine()->Value(u"Folders", key);
    if (folder.empty()) return ERROR_FILE_NOT_FOUND;
    while (folder.size() > 3 && folder.back() == u'\\')
        folder.pop_back();
    // One place is needed for the terminator. Without this test lstrcpynW would cut the path short
    // and the call would still succeed.
    if (folder.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    pal::HostPath target;
    if (!pal::TranslatePath(folder, pal::PathUse::Read, target)) return GetLastError();
    // The host path serves just to test for the folder and to create it.
    if (!target.exists) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!pal::MakeHostFolders(target.host, pal::kPrivateFolderMode)) return pal::Win32ErrorFromErrno(errno);
    }
    lstrcpynW(path, folder.c_str(), MAX_PATH);
    return ERROR_SUCCESS;
}

// Neither trims the path nor checks that the folder exists; the length rules are those of
// CopyPathOut.
UINT FolderOut(const char16_t* key, LPWSTR buffer, UINT size)
{
    const std::u16string folder = pal::CurrentMachine()->Value(u"Folders", key);
    return pal::CopyPathOut(folder, buffer, size);
}

}  // namespace

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create)
{
    // Creation depends on the create argument here; CSIDL_FLAG_CREATE within csidl has no effect.
    const DWORD error = SpecialFolder(csidl, create != FALSE, path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path)
{
    // Creation is asked for by a flag inside csidl, and the error comes back as the result: a
    // missing folder gives 0x80070002.
    const DWORD error = SpecialFolder(csidl, (csidl & CSIDL_FLAG_CREATE) != 0, path);
    if (error == ERROR_INVALID_PARAMETER) return E_INVALIDARG;
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(u"Windows", buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(u"System", buffer, size); }
