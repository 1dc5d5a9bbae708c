#include "pal/shell_notify.h"

#include <algorithm>
#include <mutex>

#include "pal/error.h"
#include "pal/window.h"

namespace {

std::mutex trayLock;
std::vector<pal::TrayIcon> tray;

std::vector<pal::TrayIcon>::iterator Find(HWND window, UINT id)
{
    return std::find_if(tray.begin(), tray.end(),
                        [&](const pal::TrayIcon& icon) { return icon.window == window && icon.id == id; });
}

std::u16string Bounded(const WCHAR* text, std::size_t capacity)
{
    return std::u16string(text, std::find(text, text + capacity, u'\0'));
}

void Take(pal::TrayIcon& icon, const NOTIFYICONDATAW& data)
{
    if ((data.uFlags & NIF_MESSAGE) != 0) icon.callbackMessage = data.uCallbackMessage;
    if ((data.uFlags & NIF_ICON) != 0) icon.icon = data.hIcon;
    if ((data.uFlags & NIF_TIP) != 0) icon.tip = Bounded(data.szTip, 128);
    if ((data.uFlags & NIF_INFO) != 0) {
        icon.info = Bounded(data.szInfo, 256);
        icon.infoTitle = Bounded(data.szInfoTitle, 64);
        icon.infoFlags = data.dwInfoFlags;
        icon.timeout = data.uTimeout;
    }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data)
{
    if (data == nullptr || data->hWnd == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(trayLock);
    auto found = Find(data->hWnd, data->uID);
    switch (message) {
        case NIM_ADD: {
            if (found != tray.end()) return FALSE;
            pal::TrayIcon icon;
            icon.window = data->hWnd;
            icon.id = data->uID;
            Take(icon, *data);
            tray.push_back(std::move(icon));
            return TRUE;
        }
        case NIM_MODIFY:
            if (found == tray.end()) return FALSE;
            Take(*found, *data);
            return TRUE;
        case NIM_DELETE:
            if (found == tray.end()) return FALSE;
            tray.erase(found);
            return TRUE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

namespace pal {

std::vector<TrayIcon> TrayIcons()
{
    std::lock_guard<std::mutex> hold(trayLock);
    return tray;
}

BOOL ClickTrayIcon(HWND window, UINT id, UINT mouseMessage)
{
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> hold(trayLock);
        auto found = Find(window, id);
        if (found == tray.end() || found->callbackMessage == 0) return FALSE;
        callback = found->callbackMessage;
    }
    return PostMessageW(window, callback, id, mouseMessage);
}

}  // namespace pal
