#include "install_pages.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "install_report.h"
#include "installer_driver.h"
#include "location_checks.h"
#include "message_box.h"
#include "pal/machine.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "skin.h"
#include "wizard.h"

const int StepTable[15] = {0, 5, 95, 99, 14, 45, 87, 99, 5, 33, 89, 99, 0, 65, 99};
int ProgressStep = 0;
float SlideAlpha = 0.0f;
HWND InstallPageWindow = nullptr;

namespace {

// Timers of the install page.
enum InstallTimers : UINT_PTR {
    kWaitTimer = 0,
    kFailureTimer = 1,
    kPostInstallTimer = 2,
    kFinishTimer = 3,
    kSlideTimer = 4
};
constexpr int kProgressBar = 1044, kStatusLabel = 1011;

// Written by worker threads through the page, read by the GUI thread.
std::atomic<HWND> StatusTarget{nullptr};
WCHAR BufferedStatusText[MAX_PATH] = {};
bool InstallArmed = false, FailureClosing = false, PostInstallPending = false, FinishPending = false;
bool FinishDone = false;
int SlideTicks = 0;
std::size_t CurrentSlide = 0;

constexpr const char16_t* kExtractFailed = u"提取安装文件失败。";

// The help article on the Installer service, a setting of the machine.
std::u16string InstallerHelpAddress()
{
    return pal::MachineProfileValue(u"Settings", u"InstallerHelpUrl",
                                    u"https://support.example.com/kb/installer-service");
}

HWND ProgressBar()
{
    HWND page = StatusTarget.load();
    return page != nullptr ? GetDlgItem(page, kProgressBar) : nullptr;
}

void InstallPagePainter(HWND page, HDC dc) { PaintPageBackground(page, dc, 201, {}); }
void FinishPagePainter(HWND page, HDC dc) { PaintPageBackground(page, dc, 200, {{123, 56}}); }

// The system's text for the code; a code without one is named, so the box never stands empty.
std::u16string InstallerErrorText(UINT code)
{
    if (std::u16string text = SystemErrorText(code); !text.empty()) return text;
    WCHAR text[128];
    swprintf_s(text, 128, u"安装失败，错误代码：%u。", code);
    return text;
}

void StartFailureCloseTimer(HWND page) { SetTimer(page, kFailureTimer, 200, nullptr); }

void DeleteShortcut(int csidl)
{
    WCHAR folder[MAX_PATH];
    if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) return;
    WCHAR path[MAX_PATH];
    if (swprintf_s(path, MAX_PATH, u"%s\\MorvaleVemi.lnk", folder) >= 0) DeleteFileW(path);
}

void OnInstallResult(HWND page, UINT result)
{
    EnableWindow(GetDlgItem(page, 2), FALSE);
    EnableWindow(GetDlgItem(page, 8), FALSE);
    if (result == 0 || result == 3010) {
        SetTimer(page, kPostInstallTimer, 200, nullptr);
        DeleteShortcut(CSIDL_STARTUP);
        if (DesktopShortcutChoice != 1) DeleteShortcut(CSIDL_DESKTOPDIRECTORY);
        return;
    }
    if (result == kErrorInstallUserExit)
        SetResult(2, 8);
    else {
        InstallerErrorBox(page, result);
        SetResult(3, static_cast<int>(result));
    }
    StartFailureCloseTimer(page);
    KillTimer(page, kSlideTimer);
}

void OnSlideTick(HWND page)
{
    const auto& slides = SlideImages();
    ++SlideTicks;
    RECT area{0, 30, 540, 315};
    if (SlideTicks >= 1 && SlideTicks <= 50) {
        SlideAlpha = std::min(1.0f, SlideAlpha + 0.02f);
        RedrawWindow(page, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW);
    } else if (SlideTicks >= 450 && SlideTicks <= 499) {
        SlideAlpha = std::max(0.0f, SlideAlpha - 0.02f);
        RedrawWindow(page, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW);
    } else if (SlideTicks >= 500) {
        SlideTicks = 0;
        if (!slides.empty()) CurrentSlide = (CurrentSlide + 1) % slides.size();
    }
}

void OnWaitTimer(HWND page)
{
    if ((PayloadState != kPayloadDone && PayloadState != kPayloadFailed) || UninstallState == 1 ||
        OldFolderUninstallState == 1)
        return;
    KillTimer(page, kWaitTimer);
    if (PayloadState == kPayloadFailed) {
        InstallArmed = false;
        SkinMessageBox(page, kExtractFailed, kSetupCaption, MB_ICONERROR);
        SetResult(6, 8);
        DestroyWindow(page);
        return;
    }
    if (UninstallState == 3) {
        InstallArmed = false;
        if (UninstallStateError == kErrorInstallUserExit)
            SetResult(2, 7);
        else
            SetResult(3, static_cast<int>(UninstallStateError));
        DestroyWindow(page);
        return;
    }
    if (!InstallArmed) return;
    InstallArmed = false;
    Steps().CleanInstallFolder(InstallFolder);
    SetStatusText(u"正在安装...");
    SetProgressBarPos(8);
    StartInstallThread(page);
}

void OnInstallTimer(HWND page, UINT_PTR timer)
{
    switch (timer) {
        case kWaitTimer:
            OnWaitTimer(page);
            break;
        case kFailureTimer:
            KillTimer(page, kFailureTimer);
            if (!FailureClosing) {
                FailureClosing = true;
                DestroyWindow(page);
            }
            break;
        case kPostInstallTimer:
            KillTimer(page, kPostInstallTimer);
            if (!PostInstallPending) {
                PostInstallPending = true;
                Steps().RunPostInstall(true, 0, page);
                FinishPending = true;
                SetTimer(page, kFinishTimer, 100, nullptr);
            }
            break;
        case kFinishTimer:
            if (PostInstallDone && FinishPending) {
                KillTimer(page, kFinishTimer);
                FinishPending = false;
                SendMessageW(page, WM_SYSCOMMAND, SC_RESTORE, 0);
                ShowNextPage();
                SetResult(1, 0);
            }
            break;
        case kSlideTimer:
            OnSlideTick(page);
            break;
        default:
            break;
    }
}

void CancelInstall(HWND page)
{
    if (SkinMessageBox(page, WithProductName(kCancelQuestion).c_str(), kSetupCaption,
                       MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    if (PayloadState == kPayloadRunning) {
        SetResult(2, 8);
        DestroyWindow(page);
    } else if (!InstallArmed) {
        InstallCancelRequested = 1;  // the Installer ends with 1602
    } else {
        // Armed but the installation has not started: nothing runs that could end it.
        SetResult(2, 8);
        DestroyWindow(page);
    }
}

}  // namespace

int ProgressPosition(int step, double fraction)
{
    if (step <= 0 || step >= 15) return 0;
    const int lo = StepTable[step] > StepTable[step - 1] ? StepTable[step - 1] : 0;
    const double span = (StepTable[step] - lo) / 100.0 * 30000.0;
    return static_cast<int>(lo / 100.0 * 30000.0 + std::clamp(fraction, 0.0, 1.0) * span);
}

void SetWizardProgress(DWORD total, DWORD done, int newStep)
{
    if (newStep) ++ProgressStep;
    HWND bar = ProgressBar();
    if (bar == nullptr) return;
    const double fraction = total == 0 ? 0.0 : done <= total ? static_cast<double>(done) / total : 1.0;
    PostMessageW(bar, kProgressSetPos, static_cast<WPARAM>(ProgressPosition(ProgressStep, fraction)), 0);
}

void ForgetStatusTarget() { StatusTarget = nullptr; }

void SetProgressBarPos(int step)
{
    ProgressStep = step;
    if (HWND bar = ProgressBar(); bar != nullptr) PostMessageW(bar, kProgressSetPos, 0, 0);
}

void SetStatusText(LPCWSTR text)
{
    if (text == nullptr) return;
    if (HWND page = StatusTarget.load(); page != nullptr)
        SetDlgItemTextW(page, kStatusLabel, text);
    else
        lstrcpynW(BufferedStatusText, text, MAX_PATH);
}

void ArmInstallTimers()
{
    InstallArmed = true;
    SetTimer(InstallPageWindow, kWaitTimer, 50, nullptr);
    SetTimer(InstallPageWindow, kSlideTimer, 10, nullptr);
}

void InstallerErrorBox(HWND owner, UINT code)
{
    switch (code) {
        case 2:
        case 1610:
        case 1612:
            SkinMessageBoxWithLink(nullptr,
                                   u"安装失败。\n\n可能是Windows安装服务出错。建议您参考微软提供的用户帮助来解决此问题"
                                   u"，然后再重试安装Vemi。",
                                   u"安装失败", MB_ICONERROR, u"查看微软用户帮助", InstallerHelpAddress().c_str());
            return;
        case 1625:
            SkinMessageBox(nullptr, u"安装失败。\n\n请确认您有足够的权限在这台电脑上安装软件，或者咨询系统管理员。",
                           u"安装失败", MB_ICONERROR);
            return;
        case 1632:
            SkinMessageBoxWithLink(nullptr,
                                   u"安装失败。\n\n请确认系统临时目录有足够的磁盘空间且您有权限在此目录下写入数据。",
                                   u"安装失败", MB_ICONERROR, u"磁盘清理", u"cleanmgr.exe");
            return;
        default: {
            std::u16string message = InstallerErrorText(code);
            if (const auto at = message.find(u"，。"); at != std::u16string::npos)
                message = message.substr(0, at) + u"。" + message.substr(at + 2);
            SkinMessageBox(owner, message.c_str(), kSetupCaption, MB_ICONERROR);
            return;
        }
    }
}

DWORD InstallThread(LPVOID parameter)
{
    auto page = static_cast<HWND>(parameter);
    EnterCriticalSection(&SetupLock);
    WCHAR package[MAX_PATH];
    swprintf_s(package, MAX_PATH, u"%s\\%s", PackageFolder, u"Vemi.msi");
    const DWORD attributes = GetFileAttributesW(package);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SkinMessageBox(page, kExtractFailed, kSetupCaption, MB_ICONERROR);
        LeaveCriticalSection(&SetupLock);
        SendMessageW(page, kInstallResultMessage, kErrorInstallUserExit, 0);
        return 0;
    }
    const UINT result = InstallProduct(package, InstallFolder, page, GetDlgItem(page, kProgressBar));
    LeaveCriticalSection(&SetupLock);
    if (HWND bar = GetDlgItem(page, kProgressBar); bar != nullptr) {
        SendMessageW(bar, kProgressSetPos, 30000, 0);
        Sleep(500);
    }
    SendMessageW(page, kInstallResultMessage, result, 0);
    return 0;
}

void StartInstallThread(HWND page)
{
    HANDLE thread = CreateThread(nullptr, 0, InstallThread, page, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

void DrawSlideBackground(HWND page, HDC dc, HDC cache, int width, int height)
{
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, cache, 0, 0, SRCCOPY);
    const auto& slides = SlideImages();
    if (!slides.empty()) {
        Gdiplus::Image* slide = slides[CurrentSlide % slides.size()];
        Gdiplus::ColorMatrix matrix{};
        for (int i = 0; i < 5; ++i)
            matrix.m[i][i] = 1.0f;
        matrix.m[3][3] = SlideAlpha;
        Gdiplus::ImageAttributes attributes;
        attributes.SetColorMatrix(&matrix);
        Gdiplus::Graphics(memory).DrawImage(
            slide, Gdiplus::Rect{0, 30, static_cast<INT>(slide->GetWidth()), static_cast<INT>(slide->GetHeight())}, 0,
            0, static_cast<INT>(slide->GetWidth()), static_cast<INT>(slide->GetHeight()), Gdiplus::UnitPixel,
            &attributes);
    }
    BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    (void)page;
}

INT_PTR InstallPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG: {
            InitWizardPage(page, 4, InstallPagePainter);
            InstallPageWindow = page;
            StatusTarget = page;
            SendDlgItemMessageW(page, kStatusLabel, WM_SETFONT, reinterpret_cast<WPARAM>(NormalFont), FALSE);
            HWND bar = GetDlgItem(page, kProgressBar);
            MoveWindow(bar, 2, 315, 536, 10, TRUE);
            SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ProgressBarProc));
            SendMessageW(bar, kProgressSetRange, 0, 30000);
            if (BufferedStatusText[0] != u'\0') SetDlgItemTextW(page, kStatusLabel, BufferedStatusText);
            CurrentSlide = 0;
            SlideTicks = 0;
            SlideAlpha = 0.0f;
            EnableWindow(GetDlgItem(page, 1016), FALSE);
            EnableWindow(GetDlgItem(page, 1014), FALSE);
            return TRUE;
        }
        case WM_TIMER:
            OnInstallTimer(page, wParam);
            return 0;
        case kInstallResultMessage:
            OnInstallResult(page, static_cast<UINT>(wParam));
            return TRUE;
        case kRestartRequiredMessage:
            RestartRequired = static_cast<int>(wParam);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(static_cast<DWORD>(wParam))) {
                case 2:
                case 8:
                    CancelInstall(page);
                    break;
                default:
                    return DefWizardPageProc(page, message, wParam);
            }
            return 0;
        case WM_DESTROY:
            for (UINT_PTR timer : {kWaitTimer, kFailureTimer, kPostInstallTimer, kFinishTimer, kSlideTimer})
                KillTimer(page, timer);
            StatusTarget = nullptr;
            InstallPageWindow = nullptr;
            DestroyWizardPage(page);
            return 0;
        default:
            (void)lParam;
            return DefWizardPageProc(page, message, wParam);
    }
}

void ReadFinishChoices(HWND page)
{
    auto checked = [&](int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0; };
    RunNowChoice = checked(1045);
    ShowNewFeaturesChoice = checked(1046);
    AutoStartChoice = checked(1047);
    StartPageChoice = checked(1038);
    if (AutoStartChoice == 1) AutoStartChosen = 1;
}

INT_PTR FinishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            InitWizardPage(page, 5, FinishPagePainter);
            SetDlgItemTextW(page, 1010, u"安装完成");
            SetDlgItemTextW(page, 1045, WithProductName(u"立即运行[ProductName]").c_str());
            SetDlgItemTextW(page, 1046, u"显示新特性");
            SetDlgItemTextW(page, 1047, WithProductName(u"开机时自动启动[ProductName]").c_str());
            SetDlgItemTextW(page, 1038, u"设置Morvale网为主页");
            RECT first;
            GetWindowRect(GetDlgItem(page, 1045), &first);
            MapWindowPoints(nullptr, page, reinterpret_cast<LPPOINT>(&first), 2);
            const int h = first.bottom - first.top, w = first.right - first.left;
            static const int allRows[4] = {1045, 1047, 1038, 1046};
            static const int shortRows[3] = {1045, 1047, 1046};
            const int* rows = allRows;
            int rowCount = 4;
            if (StartPageOptionHidden) {
                EnableWindow(GetDlgItem(page, 1038), FALSE);
                ShowWindow(GetDlgItem(page, 1038), SW_HIDE);
                rows = shortRows;
                rowCount = 3;
            } else {
                CheckDlgButton(page, 1038, BST_CHECKED);
            }
            int y = first.top;
            for (int i = 0; i < rowCount; ++i) {
                MoveWindow(GetDlgItem(page, rows[i]), first.left, y, w, h, TRUE);
                y += h + 6;
            }
            CheckDlgButton(page, 1045, RunNowChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(page, 1046, ShowNewFeaturesChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(page, 1047, AutoStartChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
            FinishDone = false;
            ShowWindow(GetDlgItem(page, 1014), SW_HIDE);
            ShowWindow(GetDlgItem(page, 2), SW_HIDE);
            EnableWindow(GetDlgItem(page, 2), FALSE);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(static_cast<DWORD>(wParam))) {
                case 1017:
                case 8:
                    if (FinishDone) break;
                    FinishDone = true;
                    ShowWindow(page, SW_HIDE);
                    ReadFinishChoices(page);
                    Steps().FinishInstall(0);
                    if (SetupExWindow != nullptr) PostMessageW(SetupExWindow, 3329, 0, 0);
                    DestroyWindow(page);
                    break;
                default:
                    return DefWizardPageProc(page, message, wParam);
            }
            return 0;
        default:
            return DefWizardPageProc(page, message, wParam);
    }
}
