// The folder picker: SHBrowseForFolderW over the folders of the machine root's drives.
//
// The picker is a modal window of the layer titled "浏览文件夹" with the caller's title text,
// the selected path (typing edits it: characters are added, Backspace removes one), the status
// text, and a tree of folders: the drives (or the root the caller gives, opened) at the top,
// each branch with a box that opens and closes it, rows one line high. A click on a row selects
// its folder, on its box opens or closes it; Up and Down move the selection, Right opens a
// branch or goes into it, Left closes it or goes up, the wheel scrolls. OK (Enter) gives the
// selection when it is an existing folder; Cancel (Esc) gives null.
#pragma once

#include "pal/window.h"

// An item identifier list of the layer: it holds a folder's Windows path. Freed with ILFree.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM data);
struct BROWSEINFOW {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;  // null: the drives
    LPWSTR pszDisplayName;   // MAX_PATH characters: the chosen folder's name
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
// Messages of the callback (to it) and of the picker (from it).
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;
inline constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;

// As on Windows: a modal picker owned by hwndOwner; the callback gets BFFM_INITIALIZED (when
// it may send BFFM_SETSELECTIONW with wParam TRUE and a path in lParam, and
// BFFM_SETSTATUSTEXTW) and BFFM_SELCHANGED with the new selection's list. Returns the chosen
// folder's list, or null when cancelled.
LPITEMIDLIST SHBrowseForFolderW(LPBROWSEINFOW info);
// As on Windows: the list's path into MAX_PATH characters.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);
// A list for a path (SHParseDisplayName's simple use); null for an empty path.
LPITEMIDLIST ILCreateFromPathW(LPCWSTR path);
void ILFree(LPITEMIDLIST list);
