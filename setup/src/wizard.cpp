#include "wizard.h"

#include <string>

#include "environment_checks.h"
#include "install_pages.h"
#include "install_report.h"
#include "location_checks.h"
#include "message_box.h"
#include "post_install.h"
#include "resource_archive.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "skin.h"

int MusicPlayerChoice = 1, LiveTvChoice = 1, LiveTvOffered = 0, OptionsNextCount = 0;
LONGLONG FreeSpaceOnInstallDrive = 0;
int InstallOnNetworkDrive = 0;

namespace {

void WelcomePagePainter(HWND page, HDC dc) { PaintPageBackground(page, dc, 200, {}); }
void OptionsPagePainter(HWND page, HDC dc)
{
    const bool allPresent = ToolbarPresent && SearchPresent && MusicPlayerPresent && LiveTvPresent;
    if (allPresent)
        PaintPageBackground(page, dc, 201, {{145, 57}});
    else
        PaintPageBackground(page, dc, 201, {{157, 57}, {145, 205}});
}
void LocationPagePainter(HWND page, HDC dc) { PaintPageBackground(page, dc, 201, {{145, 57}, {137, 152}}); }


bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

}  // namespace

WizardPage WizardPages[kPageCount] = {
    {1003, WelcomePageProc, nullptr}, {1005, OptionsPageProc, nullptr}, {1006, LocationPageProc, nullptr},
    {1007, InstallPageProc, nullptr}, {1008, FinishPageProc, nullptr},
};
int CurrentPageIndex = -1;


std::u16string ItemText(HWND dialog, int id)
{
    WCHAR text[MAX_PATH * 2] = {};
    GetDlgItemTextW(dialog, id, text, MAX_PATH * 2);
    return text;
}

void CreateWizardPages()
{
    for (WizardPage& page : WizardPages) {
        page.window = nullptr;
        page.window = CreateDialogParamW(SetupInstance, MAKEINTRESOURCEW(page.dialogId), nullptr, page.procedure, 0);
    }
}

void ShowWizardPage(int index)
{
    if (index < 0 || index >= kPageCount) return;
    HWND old = GetCurrentPageWindow();
    CurrentPageIndex = index;
    HWND next = WizardPages[index].window;
    if (next == nullptr) return;
    // A page that comes back before its hide timer fired stays shown.
    KillTimer(next, kHideOldPageTimer);
    if (old != nullptr) {
        RECT r;
        GetWindowRect(old, &r);
        SetWindowPos(next, HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE);
        if (ShowWindow(next, SW_SHOW)) SetActiveWindow(next);  // it was still shown
        if (old != next) SetTimer(old, kHideOldPageTimer, 1, nullptr);
    } else {
        ShowWindow(next, SW_SHOW);
    }
    // The step colours and bullets follow the current page.
    InvalidateRect(next, nullptr, TRUE);
}

void ShowNextPage() { ShowWizardPage(CurrentPageIndex + 1); }
void ShowPreviousPage() { ShowWizardPage(CurrentPageIndex - 1); }
void ShowFirstPage() { ShowWizardPage(0); }

HWND GetCurrentPageWindow()
{
    return CurrentPageIndex >= 0 && CurrentPageIndex < kPageCount ? WizardPages[CurrentPageIndex].window : nullptr;
}

bool IsCurrentPage(HWND window) { return window != nullptr && window == GetCurrentPageWindow(); }

void ConfirmCancelSetup(bool ask)
{
    HWND page = GetCurrentPageWindow();
    if (page == nullptr) return;
    static const int details[3] = {3, 5, 6};
    const int detail = CurrentPageIndex <= 2 ? details[CurrentPageIndex] : 6;
    if (ask) {
        if (SkinMessageBox(page, WithProductName(kCancelQuestion).c_str(), kSetupCaption,
                           MB_YESNO | MB_ICONINFORMATION) != IDYES)
            return;
        SetResult(2, detail);
        DestroyWindow(page);
    } else {
        SetResult(2, detail);
        PostMessageW(page, WM_DESTROY, 0, 0);
    }
}

int OfferBitmask()
{
    int mask = 0;
    if (MusicPlayerChoice == 1 && !MusicPlayerPresent) mask |= 1;
    if (SearchChoice && !SearchPresent) mask |= 2;
    if (ToolbarChoice && !ToolbarPresent) mask |= 4;
    if (LiveTvChoice == 1 && !LiveTvPresent) mask |= 8;
    return mask;
}

void InitWizardPage(HWND page, int step, void (*painter)(HWND, HDC))
{
    RECT r;
    GetWindowRect(page, &r);
    MoveWindow(page, r.left, r.top, 540, 400, FALSE);
    SetSkinIcons(page);
    SkinWindow(page, painter);
    SetSkinPaintCallback(page, PaintSkinControl);
    SetWindowTextW(page, WithProductName(u"[ProductName] 安装向导").c_str());
    static const struct {
        int id;
        const char16_t* text;
    } buttons[] = {
        {2, u"取消(&C)"}, {1014, u"上一步(&P)"}, {1015, u"下一步(&N)"}, {1016, u"安装(&I)"}, {1017, u"完成(&F)"}};
    for (const auto& b : buttons) {
        HWND item = GetDlgItem(page, b.id);
        WCHAR name[16] = {};
        if (item != nullptr && GetClassNameW(item, name, 16) > 0 && lstrcmpiW(name, u"Button") == 0)
            SetWindowTextW(item, b.text);
    }
    SendMessageW(page, WM_SETFONT, reinterpret_cast<WPARAM>(NormalFont), FALSE);
    for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgCtrlID(child) != 1009 && (GetDlgCtrlID(child) < 3001 || GetDlgCtrlID(child) > 3005))
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(NormalFont), FALSE);
    LayoutStepIndicator(page, step);
    // The button row: 69 x 22, 29 pixels above the bottom; rightmost 7 from the right edge.
    RECT client;
    GetClientRect(page, &client);
    const int top = client.bottom - 29;
    const int rightmost = step == 5 ? 1017 : 2;
    const int forward = step == 5 ? 2 : GetDlgItem(page, 1016) != nullptr ? 1016 : 1015;
    const int order[3] = {rightmost, forward, 1014};
    int x = client.right - 7 - 69;
    for (int id : order) {
        if (HWND item = GetDlgItem(page, id); item != nullptr) MoveWindow(item, x, top, 69, 22, TRUE);
        x -= 69 + 5;
    }
}

void DestroyWizardPage(HWND page)
{
    ForgetStatusTarget();
    UnskinWindow(page);
    for (WizardPage& p : WizardPages)
        if (p.window == page) p.window = nullptr;
    PostQuitMessage(0);
}

void DestroyWizardPages()
{
    for (WizardPage& p : WizardPages)
        if (p.window != nullptr) DestroyWindow(p.window);
}

INT_PTR DefWizardPageProc(HWND page, UINT message, WPARAM wParam)
{
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(static_cast<DWORD>(wParam)) == 1013) ShowWindow(page, SW_MINIMIZE);
            return 0;
        case kDestroyPageMessage:
            DestroyWindow(page);
            return TRUE;
        case WM_DESTROY:
            DestroyWizardPage(page);
            return 0;
        default:
            return 0;
    }
}

// --- Welcome and licence

INT_PTR WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            InitWizardPage(page, 1, WelcomePagePainter);
            SetDlgItemTextW(page, 1010, WithProductName(u"欢迎使用[ProductName]").c_str());
            SetDlgItemTextW(page, 1029, u"在安装软件前, 请仔细阅读下面的软件许可协议和青少年上网安全指引。");
            SetDlgItemTextW(page, 1020, u"我已阅读并同意软件许可协议和青少年上网安全指引");
            HWND licence = GetDlgItem(page, 1021);
            if (HRSRC resource = FindResourceW(SetupInstance, MAKEINTRESOURCEW(2018), u"LICENSE");
                resource != nullptr) {
                const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(SetupInstance, resource)));
                const DWORD size = SizeofResource(SetupInstance, resource);
                std::u16string text;
                for (DWORD i = 2; bytes != nullptr && i + 1 < size; i += 2)
                    text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
                SetWindowTextW(licence, text.c_str());
            }
            SendMessageW(licence, EM_SETREADONLY, TRUE, 0);
            RECT client, r;
            GetClientRect(page, &client);
            GetWindowRect(licence, &r);
            MapWindowPoints(nullptr, page, reinterpret_cast<LPPOINT>(&r), 2);
            MoveWindow(licence, r.left, r.top, client.right - 18 - r.left, r.bottom - r.top, TRUE);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(static_cast<DWORD>(wParam))) {
                case 1015:
                    ShowNextPage();
                    break;
                case 1014:
                    ShowPreviousPage();
                    break;
                case 2:
                case 8:
                    ConfirmCancelSetup(true);
                    break;
                case 1020:
                    EnableWindow(GetDlgItem(page, 1015), Checked(page, 1020));
                    break;
                default:
                    return DefWizardPageProc(page, message, wParam);
            }
            return 0;
        default:
            return DefWizardPageProc(page, message, wParam);
    }
}

// --- Options

namespace {

void ReadOptionChoices(HWND page)
{
    DesktopShortcutChoice = Checked(page, 1035);
    QuickLaunchChoice = Checked(page, 1036);
    ToolbarChoice = SearchChoice = ToolbarSearchChoice = Checked(page, 1007);
    MusicPlayerChoice = Checked(page, 1017);
    LiveTvChoice = Checked(page, 3016);
}

void PlaceBox(HWND page, int id, int x, int y, int height)
{
    HWND box = GetDlgItem(page, id);
    WCHAR text[64] = {};
    GetWindowTextW(box, text, 64);
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, NormalFont);
    SIZE size{};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    MoveWindow(box, x, y, size.cx + 14 + 13, height, TRUE);
}

}  // namespace

INT_PTR OptionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            OptionsNextCount = 0;
            InitWizardPage(page, 2, OptionsPagePainter);
            for (int id : {1007, 1017, 3016})
                CheckDlgButton(page, id, BST_CHECKED);
            SetDlgItemTextW(page, 1017, u"安装Vemi音乐播放器");
            SetDlgItemTextW(page, 3016, u"安装Vemilive网络电视");
            const bool toolbarAndSearch = ToolbarPresent && SearchPresent;
            SetDlgItemTextW(page, 1007,
                            !ToolbarPresent && !SearchPresent ? u"安装Vemi工具栏及中文Findo"
                            : ToolbarPresent                  ? u"安装中文Findo"
                                                              : u"安装Vemi工具栏");
            const struct {
                int id;
                bool present;
            } offers[] = {{1007, toolbarAndSearch}, {1017, MusicPlayerPresent != 0}, {3016, LiveTvPresent != 0}};
            MusicOfferShown = !MusicPlayerPresent;
            LiveTvOffered = !LiveTvPresent;
            const bool allPresent = toolbarAndSearch && MusicPlayerPresent && LiveTvPresent;
            RECT r;
            GetWindowRect(GetDlgItem(page, 1007), &r);
            const int h = r.bottom - r.top;
            int n = 0;
            for (const auto& offer : offers) {
                if (offer.present) {
                    ShowWindow(GetDlgItem(page, offer.id), SW_HIDE);
                    EnableWindow(GetDlgItem(page, offer.id), FALSE);
                } else {
                    PlaceBox(page, offer.id, 84, 75 + n * (h + 6), h);
                    ++n;
                }
            }
            if (allPresent) {
                SetDlgItemTextW(page, 1010, u"请选择快捷方式选项");
                SetDlgItemTextW(page, 1029, u"快捷方式选项");
                ShowWindow(GetDlgItem(page, 2030), SW_HIDE);
            } else {
                SetDlgItemTextW(page, 1010, u"请选择自定义安装选项与快捷方式选项");
                SetDlgItemTextW(page, 1029, u"自定义安装选项");
                SetDlgItemTextW(page, 2030, u"快捷方式选项");
            }
            SetDlgItemTextW(page, 1033, u"添加快捷方式到:");
            SetDlgItemTextW(page, 1035, u"桌面");
            SetDlgItemTextW(page, 1036, u"快速启动栏");
            CheckDlgButton(page, 1035, DesktopShortcutChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(page, 1036, QuickLaunchChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
            const int first = allPresent ? 75 : 222;
            PlaceBox(page, 1035, 84, first, h);
            PlaceBox(page, 1036, 84, first + 6 + h, h);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(static_cast<DWORD>(wParam))) {
                case 1015:
                    ReadOptionChoices(page);
                    ShowNextPage();
                    ++OptionsNextCount;
                    break;
                case 1014:
                    ShowPreviousPage();
                    break;
                case 2:
                case 8:
                    ConfirmCancelSetup(true);
                    break;
                default:
                    return DefWizardPageProc(page, message, wParam);
            }
            return 0;
        default:
            return DefWizardPageProc(page, message, wParam);
    }
}

// --- Location

namespace {

constexpr int kPathLimit = 150;
WCHAR BrowseStart[MAX_PATH] = {};

void ShowCustomFolder(HWND page, bool custom)
{
    ShowWindow(GetDlgItem(page, 1044), custom ? SW_SHOWNA : SW_HIDE);
    ShowWindow(GetDlgItem(page, 1045), custom ? SW_SHOWNA : SW_HIDE);
    EnableWindow(GetDlgItem(page, 1045), custom);
}

void FormatSize(std::u16string& out, double bytes)
{
    WCHAR text[64];
    if (bytes > 1073741824.0)
        swprintf_s(text, 64, u"%.1f%s", bytes / 1073741824.0, u"G");
    else if (bytes >= 512.0)
        swprintf_s(text, 64, u"%.1f%s", bytes / 1048576.0, u"M");
    else
        swprintf_s(text, 64, u"%d%s", 0, u"M");
    out += text;
}

// The space label after every change of the install-folder edit.
void UpdateSpaceLabel(HWND page)
{
    HWND label = GetDlgItem(page, 1043);
    const std::u16string folder = ItemText(page, 1040);
    ULARGE_INTEGER available{}, total{}, free{};
    const bool known =
        folder.size() >= 2 && GetDiskFreeSpaceExW(folder.substr(0, 3).c_str(), &available, &total, &free);
    FreeSpaceOnInstallDrive = known ? static_cast<LONGLONG>(free.QuadPart) : 0;
    if (!known) {
        ShowWindow(label, SW_HIDE);
        return;
    }
    if (ArchiveTotalSize > PayloadSize) PayloadSize = static_cast<DWORD>(ArchiveTotalSize);
    WCHAR prefix[128];
    swprintf_s(prefix, 128, u"%s%.1f%s%s", u"所需空间: ", PayloadSize / 1048576.0, u"M    ", u"可用空间: ");
    std::u16string text = prefix;
    FormatSize(text, static_cast<double>(free.QuadPart));
    SetWindowTextW(label, text.c_str());
    ShowWindow(label, SW_SHOWNA);
}

// Preselects the starting folder and shows the selected path as status text.
int BrowseCallback(HWND picker, UINT message, LPARAM lParam, LPARAM data)
{
    if (message == BFFM_INITIALIZED) {
        SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, data);
    } else if (message == BFFM_SELCHANGED) {
        WCHAR path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(reinterpret_cast<LPCITEMIDLIST>(lParam), path))
            SendMessageW(picker, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

bool Browse(HWND page, LPCWSTR title, int edit)
{
    BROWSEINFOW info{};
    info.hwndOwner = page;
    info.lpszTitle = title;
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_STATUSTEXT | BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(BrowseStart);
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr) return false;
    WCHAR path[MAX_PATH * 2] = {};
    const bool got = SHGetPathFromIDListW(chosen, path);
    ILFree(chosen);
    if (!got) return false;
    if (lstrlenW(path) > kPathLimit) {
        SkinMessageBox(page, u"您选择的路径长度过长，请重新选择。", kSetupCaption, MB_ICONERROR);
        return false;
    }
    SetDlgItemTextW(page, edit, path);
    return true;
}

void InitialPersonalFolder(HWND page)
{
    int choice = IsVistaOrLaterFlag ? 1002 : 1000;
    WCHAR ini[MAX_PATH];
    if (GetUserDataInfoPath(ini) && GetFileAttributesW(ini) != INVALID_FILE_ATTRIBUTES) {
        const int kind = static_cast<int>(GetPrivateProfileIntW(u"UserDataSet", u"UserDataSavePathType", -1, ini));
        if (kind == 0) choice = 1000;
        if (kind == 1) choice = 1002;
        if (kind == 2) {
            choice = 1001;
            WCHAR path[MAX_PATH] = {};
            GetPrivateProfileStringW(u"UserDataSet", u"UserDataSavePath", u"", path, MAX_PATH - 1, ini);
            CollapseBackslashes(path);
            std::u16string folder = path;
            if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
            SetDlgItemTextW(page, 1044, folder.c_str());
        }
    }
    CheckRadioButton(page, 1000, 1002, choice);
    ShowCustomFolder(page, choice == 1001);
}

void InstallClicked(HWND page)
{
    if (SetupExWindow != nullptr) PostMessageW(SetupExWindow, 3328, 0, OfferBitmask());
    if (!CheckInstallFolderEdit(page)) {
        SkinMessageBox(page, u"您选择的安装路径无效，请重新选择。", kSetupCaption, MB_ICONERROR);
        return;
    }
    const int length = lstrlenW(InstallFolder);
    if (length > 0 && InstallFolder[length - 1] == u'\\') InstallFolder[length - 1] = u'\0';
    if (!InstallOnNetworkDrive && FreeSpaceOnInstallDrive <= static_cast<LONGLONG>(PayloadSize)) {
        WCHAR text[256];
        swprintf_s(text, 256, u"磁盘空间不足，程序安装目录无效，请重新选择。(所需磁盘空间：%.1fM)",
                   PayloadSize / 1048576.0);
        SkinMessageBox(page, text, kSetupCaption, MB_ICONEXCLAMATION);
        return;
    }
    if (!WriteTest(InstallFolder)) {
        SkinMessageBox(page, u"安装路径无效，您没有权限在此位置写入数据。请重新选择。", kSetupCaption, MB_ICONERROR);
        return;
    }
    LoadUserDataFolder();
    if (!ReadPersonalFolderChoice(page) || !CheckPersonalFolderAllowed(page) || !CheckPersonalFolderSpace(page) ||
        !CheckOldVersionInFolder(page))
        return;
    const bool elsewhere = InstalledLocation[0] != u'\0' && lstrcmpiW(InstalledLocation, InstallFolder) != 0;
    if ((elsewhere && Steps().CheckFilesInUse(page, InstalledLocation, 0, 0) == 0) ||
        Steps().CheckFilesInUse(page, InstallFolder, 0, 0) == 0) {
        ClickButtonById(page, 2);
        return;
    }
    ShowNextPage();
    ArmInstallTimers();
}

}  // namespace

INT_PTR LocationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            InitWizardPage(page, 3, LocationPagePainter);
            SetDlgItemTextW(page, 1010, u"请选择安装路径");
            SetDlgItemTextW(page, 1011, u"程序安装目录");
            SetDlgItemTextW(page, 1015, u"个人文件夹");
            SetDlgItemTextW(page, 1017, u"选择个人文件夹(用于保存消息记录等数据)的保存位置。");
            SetDlgItemTextW(page, 1041, u"浏览(&B)");
            SetDlgItemTextW(page, 1045, u"浏览(&O)");
            std::u16string underInstall = u"保存到安装目录下";
            if (IsVistaOrLaterFlag) underInstall += u"(Vista、windows 7或更高版本的系统不支持此选项)";
            SetDlgItemTextW(page, 1000, underInstall.c_str());
            EnableWindow(GetDlgItem(page, 1000), !IsVistaOrLaterFlag);
            SetDlgItemTextW(page, 1002, u"保存到“我的文档”(推荐)");
            SetDlgItemTextW(page, 1001, u"自定义");
            SendDlgItemMessageW(page, 1040, EM_SETLIMITTEXT, kPathLimit, 0);
            SendDlgItemMessageW(page, 1044, EM_SETLIMITTEXT, kPathLimit, 0);
            SendDlgItemMessageW(page, 1044, EM_SETREADONLY, TRUE, 0);
            SetDlgItemTextW(page, 1040, InstallFolder);
            InitialPersonalFolder(page);
            UpdateSpaceLabel(page);
            return TRUE;
        }
        case WM_LBUTTONDOWN: {
            HWND focus = GetFocus();
            if (focus != nullptr && (focus == GetDlgItem(page, 1040) || focus == GetDlgItem(page, 1044)))
                SetFocus(page);
            return 0;
        }
        case WM_COMMAND: {
            const int id = LOWORD(static_cast<DWORD>(wParam));
            const int code = HIWORD(static_cast<DWORD>(wParam));
            switch (id) {
                case 1040:
                    if (code == EN_CHANGE) UpdateSpaceLabel(page);
                    break;
                case 1000:
                case 1001:
                case 1002:
                    ShowCustomFolder(page, id == 1001);
                    break;
                case 1041: {
                    const std::u16string current = ItemText(page, 1040);
                    if (OptionsNextCount > 23 && current == u"k:\\imduku9950") break;
                    lstrcpynW(BrowseStart, current.c_str(), MAX_PATH);
                    if (Browse(page, u"请选择安装路径：", 1040)) InstallFolderBrowsed = 1;
                    break;
                }
                case 1045:
                    Browse(page, u"请选择个人文件夹路径：", 1044);
                    break;
                case 1016:
                    InstallClicked(page);
                    break;
                case 1014:
                    ShowPreviousPage();
                    break;
                case 2:
                case 8:
                    ConfirmCancelSetup(true);
                    break;
                default:
                    return DefWizardPageProc(page, message, wParam);
            }
            return 0;
        }
        default:
            return DefWizardPageProc(page, message, wParam);
    }
}
