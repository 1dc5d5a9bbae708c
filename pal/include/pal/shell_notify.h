// Notification-area icons (Shell_NotifyIconW). The layer has no taskbar: the icons a process
// added are kept as a recorded tray state of the process, which TrayIcons reads and
// ClickTrayIcon acts on as a person's click on the icon would.
#pragma once

#include <string>
#include <vector>

#include "pal/window.h"

inline constexpr DWORD NIM_ADD = 0x0;
inline constexpr DWORD NIM_MODIFY = 0x1;
inline constexpr DWORD NIM_DELETE = 0x2;

inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_INFO = 0x10;

inline constexpr DWORD NIIF_NONE = 0x0;
inline constexpr DWORD NIIF_INFO = 0x1;
inline constexpr DWORD NIIF_WARNING = 0x2;
inline constexpr DWORD NIIF_ERROR = 0x3;

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

// As on Windows: an icon is named by its window and id; NIM_ADD fails for a name already
// added, NIM_MODIFY and NIM_DELETE for one that is not; only the members uFlags names are
// taken. Fails with ERROR_INVALID_PARAMETER without data or window.
BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

namespace pal {

struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::u16string tip;
    // The last balloon asked for (empty info: none).
    std::u16string info, infoTitle;
    DWORD infoFlags = 0;
    UINT timeout = 0;
};

// The icons of this process in the order they were added.
std::vector<TrayIcon> TrayIcons();
// Posts the icon's callback message (wParam the id, lParam the mouse message) to its window, as
// a click on the icon; FALSE when there is no such icon or it has no callback message.
BOOL ClickTrayIcon(HWND window, UINT id, UINT mouseMessage);

}  // namespace pal
