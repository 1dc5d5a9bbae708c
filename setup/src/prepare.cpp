#include "prepare.h"

#include "resource_archive.h"
#include "setup_state.h"
#include "setup_steps.h"

DWORD PayloadRetryPause = 15000;

namespace {

constexpr int kPayloadAttempts = 4;
constexpr UINT kEndMessage = WM_APP + 1;  // the headless dialog's EndDialog

void ReportExtractProgress(DWORD total, DWORD done, int newStep) { Steps().SetWizardProgress(total, done, newStep); }

void RemoveTrailingSeparator(LPWSTR path)
{
    const int length = lstrlenW(path);
    if (length > 0 && (path[length - 1] == u'\\' || path[length - 1] == u'/')) path[length - 1] = u'\0';
}

// Extracts the package and copies it to the second name; false when the package is missing.
bool ExtractPackage()
{
    EnterCriticalSection(&SetupLock);
    const bool extracted = ExtractResourceArchive(SetupInstance, kPackageArchive, PackageFolder) == 0;
    if (extracted) {
        WCHAR package[MAX_PATH], copy[MAX_PATH];
        swprintf_s(package, MAX_PATH, u"%s\\Vemi.msi", PackageFolder);
        swprintf_s(copy, MAX_PATH, u"%s\\Vemi2010.msi", PackageFolder);
        CopyFileW(package, copy, FALSE);
    }
    LeaveCriticalSection(&SetupLock);
    return extracted;
}

INT_PTR Prepare(PrepareDialog& dialog)
{
    ExtractProgressCallback = ReportExtractProgress;
    Steps().SetStatusText(u"正在提取安装文件...");
    if (!ExtractPackage()) {
        dialog.MessageBoxHideOwner(u"提取安装文件失败。", kSetupCaption, MB_ICONERROR);
        SetResult(6, 1);
        return IDCANCEL;
    }
    StartPayloadExtractThread();

    Steps().ReadInstallFacts();
    swprintf_s(ClientExePath, MAX_PATH, u"%s\\bin\\Vemi.exe", InstallFolder);
    Steps().QueryInstallLocation(InstalledLocation);
    RemoveTrailingSeparator(InstalledLocation);
    ForgetClientMuiCache(InstalledLocation);
    Steps().EnsureInstallerService();
    if (!Steps().CleanUp2009Generation(dialog.Window())) {
        SetResult(6, 1);
        return IDCANCEL;
    }
    Steps().FindOldClientFolder();
    RememberOldInstallPath();
    dialog.CreatePages();
    if (!Steps().DecideVersionConflict(dialog.Window())) {
        ResultDetail = 1;
        return IDCANCEL;
    }
    return IDOK;
}

// The preparation dialog until windows exist: the calling thread's queue stands for the window,
// a page creation is carried there and waited for, and the end is a message to it.
class HeadlessPrepareDialog : public PrepareDialog {
public:
    HeadlessPrepareDialog() : thread_(GetCurrentThreadId()), done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~HeadlessPrepareDialog() override { CloseHandle(done_); }

    HWND Window() override { return nullptr; }
    int MessageBoxHideOwner(LPCWSTR text, LPCWSTR caption, UINT type) override
    {
        return Steps().MessageBox(nullptr, text, caption, type, BoxLook::SkinnedHideOwner);
    }
    void CreatePages() override
    {
        if (PostThreadMessageW(thread_, kCreatePagesMessage, 0, 0)) WaitForSingleObject(done_, INFINITE);
    }
    void End(INT_PTR result) override { PostThreadMessageW(thread_, kEndMessage, static_cast<WPARAM>(result), 0); }

    INT_PTR Run()
    {
        MSG msg;
        PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE);  // the queue exists before the thread posts
        HANDLE thread = StartPrepareThread(this);
        INT_PTR result = IDCANCEL;
        while (thread != nullptr && GetMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0) > 0) {
            if (msg.message == kCreatePagesMessage) {
                Steps().CreateWizardPages();
                SetEvent(done_);
            } else if (msg.message == kEndMessage) {
                result = static_cast<INT_PTR>(msg.wParam);
                break;
            }
        }
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        return result;
    }

private:
    DWORD thread_;
    HANDLE done_;
};

}  // namespace

DWORD PrepareThread(LPVOID parameter)
{
    auto* dialog = static_cast<PrepareDialog*>(parameter);
    dialog->End(Prepare(*dialog));
    return 0;
}

HANDLE StartPrepareThread(PrepareDialog* dialog) { return CreateThread(nullptr, 0, PrepareThread, dialog, 0, nullptr); }

DWORD PayloadExtractThread(LPVOID)
{
    EnterCriticalSection(&SetupLock);
    bool extracted = false;
    for (int attempt = 0; attempt < kPayloadAttempts && !extracted; ++attempt) {
        if (attempt > 0) Sleep(PayloadRetryPause);
        extracted = ExtractResourceArchive(SetupInstance, kPayloadArchive, PackageFolder) == 0;
    }
    if (extracted) PayloadSize = static_cast<DWORD>(ArchiveTotalSize);
    PayloadState = extracted ? kPayloadDone : kPayloadFailed;
    LeaveCriticalSection(&SetupLock);
    return 0;
}

int StartPayloadExtractThread()
{
    PayloadState = kPayloadRunning;
    PayloadThread = CreateThread(nullptr, 0, PayloadExtractThread, nullptr, 0, nullptr);
    if (PayloadThread != nullptr) return 1;
    PayloadState = kPayloadFailed;
    return 0;
}

void WaitForPayloadThread()
{
    if (PayloadThread == nullptr) return;
    WaitForSingleObject(PayloadThread, INFINITE);
    CloseHandle(PayloadThread);
    PayloadThread = nullptr;
}

void ForgetClientMuiCache(LPCWSTR folder)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache", 0,
                      KEY_SET_VALUE | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    WCHAR name[MAX_PATH];
    if (swprintf_s(name, MAX_PATH, u"%s\\Bin\\%s", folder, u"Vemi.exe") >= 0) RegDeleteValueW(key, name);
    RegCloseKey(key);
}

void RememberOldInstallPath()
{
    if (OldClientFolder[0] == u'\0' || Steps().InstalledVersionKnown()) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, u"OldVemiPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(OldClientFolder),
                   static_cast<DWORD>((lstrlenW(OldClientFolder) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

INT_PTR RunPrepareDialog()
{
    HeadlessPrepareDialog dialog;
    return dialog.Run();
}
