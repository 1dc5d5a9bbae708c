#include "command_line.h"

int UnzipSwitch = 0;
int InstallSwitch = 0;
int SilentUpgrade = 0;
WCHAR PathArgument[MAX_PATH] = {};
WCHAR Path2Argument[MAX_PATH] = {};
WCHAR CmdArgument[MAX_PATH] = {};
WCHAR ParaArgument[MAX_PATH] = {};
HWND CallerWindow = nullptr;
int LaunchMode = 0;
int UpgradeStep = 0;

namespace {

// Percent at the end of each step; step n spans from entry n-1 to entry n.
constexpr double kUpgradeStepTable[15] = {0, 1, 15, 16, 18, 35, 58, 62, 78, 96, 97, 98, 98, 99, 99};
constexpr int kUpgradeSteps = 14;

// A window handle written in decimal, quotes dropped; 0 for anything else.
HWND ReadWindowNumber(LPCWSTR text)
{
    ULONG_PTR value = 0;
    for (LPCWSTR c = text; *c != u'\0'; ++c) {
        if (*c == u'"') continue;
        if (*c < u'0' || *c > u'9') break;
        value = value * 10 + static_cast<ULONG_PTR>(*c - u'0');
    }
    return reinterpret_cast<HWND>(value);
}

}  // namespace

void FindArgValue(LPWSTR* args, int count, LPCWSTR keyword, LPWSTR out)
{
    const int length = lstrlenW(keyword);
    for (int i = 0; i < count; ++i) {
        if (lstrlenW(args[i]) < length || pal::CompareNoCase(args[i], length, keyword, length) != 0) continue;
        lstrcpynW(out, args[i] + length, MAX_PATH);
        return;
    }
}

void ParseCommandLine(LPCWSTR commandLine)
{
    UnzipSwitch = InstallSwitch = SilentUpgrade = 0;
    PathArgument[0] = Path2Argument[0] = CmdArgument[0] = ParaArgument[0] = u'\0';
    CallerWindow = nullptr;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine, &count);
    if (args == nullptr) count = 0;
    for (int i = 0; i < count; ++i) {
        int* flag = lstrcmpiW(args[i], u"/unzip") == 0 ? &UnzipSwitch
                    : lstrcmpiW(args[i], u"/i") == 0   ? &InstallSwitch
                    : lstrcmpiW(args[i], u"/s") == 0   ? &SilentUpgrade
                                                       : nullptr;
        if (flag == nullptr) continue;
        *flag = 1;
        break;
    }
    WCHAR notify[MAX_PATH] = {}, mode[MAX_PATH] = {};
    FindArgValue(args, count, u"path", PathArgument);
    FindArgValue(args, count, u"path2", Path2Argument);
    FindArgValue(args, count, u"notify", notify);
    CallerWindow = ReadWindowNumber(notify);
    FindArgValue(args, count, u"cmd", CmdArgument);
    FindArgValue(args, count, u"para", ParaArgument);
    FindArgValue(args, count, u"mode", mode);
    if (args != nullptr) LocalFree(args);

    if (notify[0] == u'\0' && mode[0] == u'\0')
        LaunchMode = 1;
    else if (notify[0] != u'\0')
        LaunchMode = 2;
    else if (_wtoi(mode) == 2)
        LaunchMode = 3;
}

void NotifyCaller(ULONG_PTR kind, LONG value)
{
    if (SilentUpgrade == 0) return;
    COPYDATASTRUCT data{kind, sizeof value, &value};
    SendMessageW(CallerWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

void ReportUpgradeProgress(DWORD total, DWORD done, int newStep)
{
    if (newStep != 0) {
        ++UpgradeStep;
        NotifyCaller(static_cast<ULONG_PTR>(UpgradeStep) * 10, 0);
    }
    if (UpgradeStep > kUpgradeSteps) return NotifyCaller(kCallerProgress, kCallerProgressEnd);
    if (UpgradeStep <= 0) return NotifyCaller(kCallerProgress, 0);
    const double lo = kUpgradeStepTable[UpgradeStep - 1], hi = kUpgradeStepTable[UpgradeStep];
    const double span = (hi - lo) / 100 * kCallerProgressEnd;
    const double part = total == 0 ? 0 : done <= total ? done * span / total : span;
    NotifyCaller(kCallerProgress, static_cast<LONG>(part + lo / 100 * kCallerProgressEnd));
}
