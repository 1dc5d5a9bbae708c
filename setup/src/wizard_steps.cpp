#include "wizard_steps.h"

#include "environment_checks.h"
#include "install_pages.h"
#include "location_checks.h"
#include "message_box.h"
#include "pal/shell_notify.h"
#include "post_install.h"
#include "prepare.h"
#include "setup_state.h"
#include "skin.h"
#include "wizard.h"

namespace {

constexpr int kPrepareDialog = 1002;
constexpr UINT_PTR kShowTimer = 1001;
constexpr UINT kTrayIconId = 10, kTrayMessage = 11026;

// The preparation dialog as the preparation thread sees it.
class WindowPrepareDialog : public PrepareDialog {
public:
    HWND Window() override { return window_; }
    int MessageBoxHideOwner(LPCWSTR text, LPCWSTR caption, UINT type) override
    {
        return SkinMessageBoxHideOwner(window_, text, caption, type);
    }
    void CreatePages() override { SendMessageW(window_, kCreatePagesMessage, 0, 0); }
    void End(INT_PTR result) override { EndDialog(window_, result); }

    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
};

void PrepareDialogPainter(HWND, HDC dc) { DrawImageAt(dc, SkinImage(2023), 20, 44); }

// The tray icon with its information balloon (texts cut to what the tray holds).
void ShowTrayBalloon(HWND window, UINT id, HICON icon, UINT message, LPCWSTR info, LPCWSTR title, LPCWSTR tip)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = message;
    data.hIcon = icon;
    lstrcpynW(data.szTip, tip, 128);
    lstrcpynW(data.szInfo, info, 256);
    lstrcpynW(data.szInfoTitle, title, 64);
    data.dwInfoFlags = NIIF_INFO;
    data.uTimeout = 100;
    Shell_NotifyIconW(NIM_ADD, &data);
}

}  // namespace

UINT PrepareShowDelay = 10;

INT_PTR PrepareDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG: {
            auto* prepare = reinterpret_cast<WindowPrepareDialog*>(lParam);
            prepare->window_ = dialog;
            SetSkinIcons(dialog);
            SkinDialog(dialog, PrepareDialogPainter);
            SetSkinPaintCallback(dialog, PaintSkinControl);
            SetWindowTextW(dialog, WithProductName(u"[ProductName] 安装向导").c_str());
            SetDlgItemTextW(dialog, 2, u"取消");
            SetDlgItemTextW(dialog, 1011, u"正在检查安装环境，请稍候...");
            EnableWindow(GetDlgItem(dialog, 2), FALSE);
            EnableWindow(GetDlgItem(dialog, 8), FALSE);
            for (int id : {2, 1011})
                SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(NormalFont), FALSE);
            ShowWindow(dialog, SW_HIDE);
            SetTimer(dialog, kShowTimer, PrepareShowDelay, nullptr);
            prepare->thread_ = StartPrepareThread(prepare);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kShowTimer) {
                KillTimer(dialog, kShowTimer);
                ShowWindow(dialog, SW_SHOW);
            }
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(static_cast<DWORD>(wParam))) {
                case 1013: {
                    // Minimised into the tray: hidden behind a balloon until the icon is clicked.
                    // A show still pending (a loaded machine runs timers late) must not bring
                    // the dialog back beside its tray icon.
                    KillTimer(dialog, kShowTimer);
                    ShowWindow(dialog, SW_HIDE);
                    WCHAR title[64] = {};
                    GetWindowTextW(dialog, title, 64);
                    ShowTrayBalloon(dialog, kTrayIconId, SmallIcon, kTrayMessage, u"单击这里恢复", title,
                                    u"单击这里恢复");
                    break;
                }
                case 2:
                case 8:
                    if (SkinMessageBox(dialog, WithProductName(kCancelQuestion).c_str(),
                                       kSetupCaption, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
                        SetResult(2, 1);
                        EndDialog(dialog, IDCANCEL);
                    }
                    break;
                default:
                    break;
            }
            return TRUE;
        case kCreatePagesMessage:
            Steps().CreateWizardPages();
            return TRUE;
        case kTrayMessage:
            if (wParam == kTrayIconId && static_cast<UINT>(lParam) == WM_LBUTTONDOWN) {
                Steps().RemoveTrayIcon(dialog, kTrayIconId);
                ShowWindow(dialog, SW_SHOWNORMAL);
            }
            return TRUE;
        case WM_DESTROY:
            UnskinWindow(dialog);
            Steps().RemoveTrayIcon(dialog, kTrayIconId);
            return TRUE;
        default:
            return FALSE;
    }
}

int WizardSteps::MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook look)
{
    switch (look) {
        case BoxLook::System:
            return MessageBoxW(owner, text, caption, type | MB_SYSTEMMODAL);
        case BoxLook::SkinnedHideOwner:
            return SkinMessageBoxHideOwner(owner, text, caption, type);
        case BoxLook::Skinned:
            break;
    }
    return SkinMessageBox(owner, text, caption, type);
}

void WizardSteps::StartUi()
{
    // The skin's fonts and the box's line height follow the system from the first window on,
    // before the system requirements are checked.
    IsVistaOrLaterFlag = QueryVistaOrLater();
    InstallKeyboardHook();
    StartGdiplus(SetupInstance);
    LoadSkinResources();
}

void WizardSteps::StopUi()
{
    DestroyWizardPages();
    FreeSkinResources();
    StopGdiplus();
    UnhookKeyboard();
}

INT_PTR WizardSteps::RunPrepareDialog()
{
    WindowPrepareDialog prepare;
    const INT_PTR result = DialogBoxParamW(SetupInstance, MAKEINTRESOURCEW(kPrepareDialog), nullptr, PrepareDialogProc,
                                           reinterpret_cast<LPARAM>(&prepare));
    // The thread may still run after a cancel; it must not outlive the object it reports to.
    if (prepare.thread_ != nullptr) {
        WaitForSingleObject(prepare.thread_, INFINITE);
        CloseHandle(prepare.thread_);
    }
    return result == IDOK ? IDOK : IDCANCEL;
}

void WizardSteps::RemoveTrayIcon(HWND window, int id)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = static_cast<UINT>(id);
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void WizardSteps::ShowFirstPage() { ::ShowFirstPage(); }
void WizardSteps::SetWizardProgress(DWORD total, DWORD done, int newStep) { ::SetWizardProgress(total, done, newStep); }
void WizardSteps::SetStatusText(LPCWSTR text) { ::SetStatusText(text); }
void WizardSteps::SetProgressBarPos(int step) { ::SetProgressBarPos(step); }
void WizardSteps::CreateWizardPages() { ::CreateWizardPages(); }

void WizardSteps::ReadInstallFacts()
{
    SetupSteps::ReadInstallFacts();
    // The location page starts with the client's usual folder when nothing named another.
    if (InstallFolder[0] == u'\0') {
        WCHAR programFiles[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
        swprintf_s(InstallFolder, MAX_PATH, u"%s\\Morvale\\Vemi2011", programFiles);
    }
}
HWND WizardSteps::CurrentPageWindow() { return GetCurrentPageWindow(); }
HWND WizardSteps::InstallPageWindow() { return ::InstallPageWindow; }
bool WizardSteps::InstallPageCurrent() { return CurrentPageIndex == kInstallPage; }

InstallChoices WizardSteps::Choices()
{
    InstallChoices choices = SetupSteps::Choices();
    choices.desktopShortcut = DesktopShortcutChoice == 1;
    choices.quickLaunch = QuickLaunchChoice == 1;
    return choices;
}

void WizardSteps::InstallerErrorBox(HWND owner, UINT code) { ::InstallerErrorBox(owner, code); }
void WizardSteps::ConfirmCancelSetup(bool ask) { ::ConfirmCancelSetup(ask); }
void WizardSteps::ClickCancel(HWND page) { SendMessageW(GetDlgItem(page, 2), BM_CLICK, 0, 0); }
void WizardSteps::ShowCancelButton(HWND window, bool show)
{
    ShowWindow(GetDlgItem(window, 2), show ? SW_SHOWNA : SW_HIDE);
}
void WizardSteps::SetInstallerStatus(HWND window, LPCWSTR text) { SetDlgItemTextW(window, 1011, text); }
void WizardSteps::DestroyPage(HWND page) { SendMessageW(page, kDestroyPageMessage, 0, 0); }

WizardSteps& TheWizardSteps()
{
    static WizardSteps steps;
    return steps;
}
