#include "data/stowa_db.h"

#include "pal/windows.h"

namespace Stowa {
namespace {

// The folder exists when this returns: made now (private to the user) or there already.
bool EnsureFolder(const CZvStringW& path)
{
    if (CreateDirectoryW(path, nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

CStowaDb::~CStowaDb()
{
    if (IsOpen()) Flush();
}

int CStowaDb::Open(ULONG uin)
{
    WCHAR appData[MAX_PATH];
    if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE)) return 0;
    CZvStringW path = appData;
    for (const WCHAR* folder : {u"\\Morvale", u"\\VemiDisk"}) {
        path += folder;
        if (!EnsureFolder(path)) return 0;
    }
    CZvStringW file;
    file.Format(Db::File, uin);
    path += u"\\";
    path += file;
    return CBTree::Open(path) == kDbOk ? 1 : 0;
}

}  // namespace Stowa
