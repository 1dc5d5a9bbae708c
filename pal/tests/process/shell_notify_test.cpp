// The recorded tray of the process: icons named by window and id, balloons, and a click that
// reaches the icon's window as its callback message.
#include <gtest/gtest.h>

#include "pal/shell_notify.h"
#include "pal/windows.h"

namespace {

// Fills in what names an icon, the window and the id, plus the flags that say which further
// members count. The rest stays zero for the caller to set.
NOTIFYICONDATAW Data(HWND window, UINT id, UINT flags)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = flags;
    return data;
}

TEST(ShellNotify, IconsAreAddedChangedClickedAndDeletedByWindowAndId)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"PalTrayTestClass";
    RegisterClassExW(&wc);
    HWND window =
        CreateWindowExW(0, u"PalTrayTestClass", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    NOTIFYICONDATAW data = Data(window, 10, NIF_MESSAGE | NIF_TIP | NIF_INFO);
    data.uCallbackMessage = WM_APP + 5;
    // The limits here are the sizes of the three text arrays and include the terminator.
    lstrcpynW(data.szTip, u"tip", 128);
    lstrcpynW(data.szInfo, u"balloon", 256);
    lstrcpynW(data.szInfoTitle, u"title", 64);
    data.dwInfoFlags = NIIF_INFO;
    data.uTimeout = 100;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));  // the same name twice

    auto icons = pal::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"tip");
    EXPECT_EQ(icons[0].info, u"balloon");
    EXPECT_EQ(icons[0].infoTitle, u"title");
    EXPECT_EQ(icons[0].infoFlags, NIIF_INFO);
    EXPECT_EQ(icons[0].timeout, 100u);

    NOTIFYICONDATAW tipOnly = Data(window, 10, NIF_TIP);  // other members stay as they were
    lstrcpynW(tipOnly.szTip, u"other", 128);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tipOnly));
    icons = pal::TrayIcons();
    EXPECT_EQ(icons[0].tip, u"other");
    EXPECT_EQ(icons[0].info, u"balloon");
    // Id 11 was not added. Changing it must fail and must not create it, as the failing delete
    // further down confirms.
    NOTIFYICONDATAW otherId = Data(window, 11, NIF_TIP);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &otherId));

    ASSERT_TRUE(pal::ClickTrayIcon(window, 10, WM_LBUTTONDOWN));
    MSG msg{};
    // The filter lets only the callback message through. The click has to be waiting in the queue
    // already, since no message loop runs here.
    ASSERT_TRUE(PeekMessageW(&msg, window, WM_APP + 5, WM_APP + 5, PM_REMOVE));
    // wParam carries the icon's id and lParam the mouse message.
    EXPECT_EQ(msg.wParam, 10u);
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>(WM_LBUTTONDOWN));
    EXPECT_FALSE(pal::ClickTrayIcon(window, 11, WM_LBUTTONDOWN));

    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &otherId) == FALSE);
    // Deleting needs no flags, because the window and the id are enough to name the icon.
    NOTIFYICONDATAW remove = Data(window, 10, 0);
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &remove));
    // This comes before the window is destroyed, so the empty list is the work of NIM_DELETE.
    EXPECT_TRUE(pal::TrayIcons().empty());
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
    DestroyWindow(window);
}

}  // namespace
