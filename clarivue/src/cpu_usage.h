// CCpuUsage: the processor load since the previous measurement, of the whole machine or of one
// process, in percent.
#pragma once

#include "pal/windows.h"

namespace clarivue {

// The machine's idle, kernel and user times (kernel includes idle), as the kernel's
// system-times call gives them.
using SystemTimesFn = BOOL (*)(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user);
// A process's kernel and user times, in the units of the system times it goes with.
using ProcessTimesFn = BOOL (*)(HANDLE process, LPFILETIME kernel, LPFILETIME user);

class CCpuUsage {
public:
    // With the kernel's system-times call when it can be found.
    CCpuUsage();
    CCpuUsage(SystemTimesFn systemTimes, ProcessTimesFn processTimes)
        : systemTimes_(systemTimes), processTimes_(processTimes)
    {
        Reset(0);
    }
    ~CCpuUsage();
    CCpuUsage(const CCpuUsage&) = delete;
    CCpuUsage& operator=(const CCpuUsage&) = delete;

    // Forgets the remembered times; with a process id, measures that process from now on.
    void Reset(DWORD processId);
    // E_POINTER without the system-times call, E_FAIL when a time cannot be read, E_UNEXPECTED
    // when no time passed; S_OK with Value() set.
    HRESULT Measure();
    DWORD Value() const { return value_; }

private:
    SystemTimesFn systemTimes_;
    ProcessTimesFn processTimes_;
    HANDLE process_ = nullptr;
    ULONGLONG idle_ = 0, total_ = 0, process_busy_ = 0;
    DWORD value_ = 0;
};

}  // namespace clarivue
