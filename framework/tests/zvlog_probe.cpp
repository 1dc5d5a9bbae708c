// A process that logs through its own process logger, started by the log's process tests:
//   zvlog_probe write N [switches]   logs N records and ends
//   zvlog_probe serve [switches]     waits for a viewer, logs 5 records, waits until the
//                                    viewer is gone, logs one more; exit code 0 when that
//                                    record cleared the registration
#include <string>

#include "pal/windows.h"
#include "tessel/zvlog.h"

namespace {

// As a program does: the logger starts before main, on the main thread.
const bool g_started = (CreateZvLogger(), true);

void PumpFor(DWORD milliseconds)
{
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::u16string mode = count > 1 ? args[1] : u"";
    const int records = count > 2 ? _wtoi(args[2]) : 0;
    LocalFree(args);
    CZvLogger* logger = GetZvLogger();
    if (mode == u"write") {
        for (int i = 0; i < records; ++i)
            SubmitTraceFormat(u"file", __LINE__, u"func", 1, u"probe", u"record %d of %lu", i, GetCurrentProcessId());
        return 0;
    }
    if (mode != u"serve") return 2;
    while (logger->Control(kZvLogGetViewer, 0) == 0)
        PumpFor(20);
    const HWND viewer = reinterpret_cast<HWND>(logger->Control(kZvLogGetViewer, 0));
    for (int i = 0; i < 5; ++i)
        SubmitTraceFormat(u"file", __LINE__, u"func", 2, u"live", u"record %d", i);
    while (IsWindow(viewer))
        PumpFor(20);
    SubmitTraceFormat(u"file", __LINE__, u"func", 2, u"live", u"after the viewer");
    return logger->Control(kZvLogGetViewer, 0) == 0 ? 0 : 3;
}
