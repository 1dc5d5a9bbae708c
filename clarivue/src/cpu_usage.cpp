/*
 * Turns ever-growing time counters into a percentage by comparing each reading with the one
 * before. Reset picks the process to watch and zeroes the remembered times; Measure reads new
 * ones, stores them and works out the load. The first Measure after Reset therefore averages over
 * the counters' whole life, and only later ones cover a recent span.
 */
#include "cpu_usage.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "tessel/zvlog.h"

namespace clarivue {
namespace {

ULONGLONG Ticks(const FILETIME& t) { return static_cast<ULONGLONG>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// Supplies the creation and exit times that GetProcessTimes insists on and drops them, leaving the
// ProcessTimesFn shape.
BOOL PlatformProcessTimes(HANDLE process, LPFILETIME kernel, LPFILETIME user)
{
    FILETIME creation{}, exit{};
    return GetProcessTimes(process, &creation, &exit, kernel, user);
}

// The kernel's call when it can be found by name, else the platform's own.
std::pair<SystemTimesFn, ProcessTimesFn> FindTimes()
{
    HMODULE kernel = GetModuleHandleW(u"Kernel32.dll");
    auto found = kernel == nullptr ? nullptr : reinterpret_cast<SystemTimesFn>(GetProcAddress(kernel, "GetSystemTimes"));
    if (found != nullptr) return {found, &PlatformProcessTimes};
    SubmitTraceFormat(u"cpu_usage.cpp", __LINE__, u"CCpuUsage", 3, u"Clarivue|Cpu",
                      u"GetProcAddress(Kernel32.dll, GetSystemTimes) last_error[%lu]", GetLastError());
    return {&GetSystemTimes, &PlatformProcessTimes};
}

}  // namespace

CCpuUsage::CCpuUsage() : CCpuUsage(nullptr, nullptr)
{
    std::tie(systemTimes_, processTimes_) = FindTimes();
}

CCpuUsage::~CCpuUsage() { Reset(0); }

void CCpuUsage::Reset(DWORD processId)
{
    // The pseudo handle is left alone; only a handle from OpenProcess is closed.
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
    // After a failed measurement Value() reads 0, not the previous load.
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
    // Kernel time already contains idle time, so adding idle here would count it twice.
    const ULONGLONG totalNow = Ticks(kernel) + Ticks(user);
    const ULONGLONG idleNow = Ticks(idle);
    // The differences are unsigned, so a counter that went backwards must give 0 instead of
    // wrapping to a huge number.
    const ULONGLONG total = totalNow > total_ ? totalNow - total_ : 0;
    const ULONGLONG idleGrowth = idleNow > idle_ ? idleNow - idle_ : 0;
    const ULONGLONG processGrowth = busyNow > process_busy_ ? busyNow - process_busy_ : 0;
    total_ = totalNow;
    idle_ = idleNow;
    process_busy_ = busyNow;
    if (total == 0) return E_UNEXPECTED;
    // With total 200 and idle growth 150, the machine was busy for 50, which gives 25; a process
    // that grew by 30 gives 15. The caps keep the result within 0 to 100.
    const ULONGLONG busy = process_ != nullptr ? std::min(processGrowth, total) : total - std::min(idleGrowth, total);
    value_ = static_cast<DWORD>(busy * 100 / total);
    return S_OK;
}

}  // namespace clarivue
