// Popup menus: built with CreatePopupMenu and AppendMenuW or InsertMenuItemW, shown by
// TrackPopupMenu(Ex) as a popup window of the layer (class "#32768") with its own modal loop.
//
// The menu takes the mouse (a click outside it cancels) and the keys the calling thread reads
// (Up and Down move the highlight over the enabled items, Enter chooses, Esc cancels), so test
// input answers it as a person would. Items are text or separators, each with a check mark and
// an enabled state; differs from Windows: no submenus, bitmaps or owner-drawn items.
#pragma once

#include "pal/window.h"

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;

inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = MFS_GRAYED;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_UNCHECKED = 0x0000;
inline constexpr UINT MFS_DEFAULT = 0x1000;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_FTYPE = 0x0100;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPMENUITEMINFOW = MENUITEMINFOW*;
using LPCMENUITEMINFOW = const MENUITEMINFOW*;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

// As on Windows: an empty popup menu, until DestroyMenu.
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// As on Windows for MF_STRING and MF_SEPARATOR with the state flags above (MF_POPUP fails with
// ERROR_INVALID_PARAMETER); id is the item's command.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
// As on Windows for the MIIM_ masks above except MIIM_SUBMENU: before the item of that command
// or position, at the end when there is none.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
// As on Windows: the previous check state (MF_CHECKED or MF_UNCHECKED), -1 for no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// As on Windows: the previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), -1 for no such item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// As on Windows: the item's flags (MF_CHECKED, MF_GRAYED, MF_SEPARATOR), -1 for no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
// As on Windows, for a menu shown now by TrackPopupMenu (on any thread): the item's rectangle
// in screen coordinates (hwnd is the menu's owner).
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, LPRECT rect);

// As on Windows: shows the menu at the screen point (moved to lie on the screen), owned by
// hwnd, which must belong to the calling thread, and returns once an item is chosen or the
// menu is cancelled. The owner gets WM_ENTERMENULOOP, WM_INITMENUPOPUP and WM_EXITMENULOOP
// unless TPM_NONOTIFY. With TPM_RETURNCMD the chosen command is returned (0 when cancelled);
// otherwise WM_COMMAND with it is posted to hwnd and the return is nonzero on success.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect);
