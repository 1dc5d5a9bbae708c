#include "cpu_usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "tessel/zvlog.h"

namespace clarivue {
namespace {

ULONGLONG Ticks(const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

void Store(ULONGLONG value, FILETIME* t)
{
    t->dwLowDateTime = static_cast<DWORD>(value);
    t->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// The platform layer does not carry the kernel's system-times call yet; until it does, the
// machine's times come from the first line of /proc/stat (clock ticks; only ratios matter).
BOOL ProcStatSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user)
{
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) return FALSE;
    unsigned long long u = 0, n = 0, s = 0, i = 0, w = 0, irq = 0, soft = 0;
    const int read = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &u, &n, &s, &i, &w, &irq, &soft);
    std::fclose(f);
    if (read < 4) return FALSE;
    Store(i + w, idle);
    Store(s + irq + soft + i + w, kernel);
    Store(u + n, user);
    return TRUE;
}

// The own process's times in the same clock ticks, fields 14 and 15 of /proc/self/stat (after
// the command name in parentheses, which may hold blanks).
BOOL ProcStatProcessTimes(HANDLE process, LPFILETIME kernel, LPFILETIME user)
{
    if (process != GetCurrentProcess()) return FALSE;
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (f == nullptr) return FALSE;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(text, ')');
    if (n == 0 || close == nullptr) return FALSE;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return FALSE;
    Store(stime, kernel);
    Store(utime, user);
    return TRUE;
}

BOOL PlatformProcessTimes(HANDLE process, LPFILETIME kernel, LPFILETIME user)
{
    FILETIME creation{}, exit{};
    return GetProcessTimes(process, &creation, &exit, kernel, user);
}

// The kernel's call with the platform's process times, or both from /proc.
std::pair<SystemTimesFn, ProcessTimesFn> FindTimes()
{
    HMODULE kernel = GetModuleHandleW(u"Kernel32.dll");
    auto found = kernel == nullptr ? nullptr : reinterpret_cast<SystemTimesFn>(GetProcAddress(kernel, "GetSystemTimes"));
    if (found != nullptr) return {found, &PlatformProcessTimes};
    SubmitTraceFormat(u"cpu_usage.cpp", __LINE__, u"CCpuUsage", 3, u"Clarivue|Cpu",
                      u"GetProcAddress(Kernel32.dll, GetSystemTimes) last_error[%lu]", GetLastError());
    return {&ProcStatSystemTimes, &ProcStatProcessTimes};
}

}  // namespace

CCpuUsage::CCpuUsage() : CCpuUsage(nullptr, nullptr)
{
    std::tie(systemTimes_, processTimes_) = FindTimes();
}

CCpuUsage::~CCpuUsage() { Reset(0); }

void CCpuUsage::Reset(DWORD processId)
{
    if (process_ != nullptr && process_ != GetCurrentProcess()) CloseHandle(process_);
    process_ = nullptr;
    idle_ = total_ = process_busy_ = 0;
    // The own process through its pseudo handle, which needs no closing.
    if (processId == GetCurrentProcessId())
        process_ = GetCurrentProcess();
    else if (processId != 0)
        process_ = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
}

HRESULT CCpuUsage::Measure()
{
    value_ = 0;
    if (systemTimes_ == nullptr) return E_POINTER;
    FILETIME idle{}, kernel{}, user{};
    if (!systemTimes_(&idle, &kernel, &user)) {
        SubmitTraceFormat(u"cpu_usage.cpp", __LINE__, u"CCpuUsage::Measure", 2, u"Clarivue|Cpu",
                          u"GetSystemTimes() last_error[%lu]", GetLastError());
        return E_FAIL;
    }
    ULONGLONG busyNow = 0;
    if (process_ != nullptr) {
        FILETIME pk{}, pu{};
        if (processTimes_ == nullptr || !processTimes_(process_, &pk, &pu)) {
            SubmitTraceFormat(u"cpu_usage.cpp", __LINE__, u"CCpuUsage::Measure", 2, u"Clarivue|Cpu",
                              u"GetProcessTimes() last_error[%lu]", GetLastError());
            return E_FAIL;
        }
        busyNow = Ticks(pk) + Ticks(pu);
    }
    const ULONGLONG totalNow = Ticks(kernel) + Ticks(user);
    const ULONGLONG idleNow = Ticks(idle);
    const ULONGLONG total = totalNow > total_ ? totalNow - total_ : 0;
    const ULONGLONG idleGrowth = idleNow > idle_ ? idleNow - idle_ : 0;
    const ULONGLONG processGrowth = busyNow > process_busy_ ? busyNow - process_busy_ : 0;
    total_ = totalNow;
    idle_ = idleNow;
    process_busy_ = busyNow;
    if (total == 0) return E_UNEXPECTED;
    const ULONGLONG busy = process_ != nullptr ? std::min(processGrowth, total) : total - std::min(idleGrowth, total);
    value_ = static_cast<DWORD>(busy * 100 / total);
    return S_OK;
}

}  // namespace clarivue
