// The setup program's process entry: the Win32 entry point with the process's command line.
#include "command_line.h"
#include "pal/presenter.h"
#include "startup.h"
#include "tessel/zvlog.h"
#include "wizard_steps.h"

// The framework's logger starts before the entry, on the main thread, which serves its control
// window: it reads its switches ("/loglevel:", "/logbuf:"), makes the log folders, rotates the
// record file and, at exit, writes its last batch (nothing logs through it here, so the file is
// made empty).
[[maybe_unused]] static const bool kLoggerStarted = (CreateZvLogger(), true);

int main()
{
    // The wizard's windows stand in for the steps, except in the silent upgrade; the display
    // shows them, and a wizard nobody could see ends at once with the reason.
    ParseCommandLine(GetCommandLineW());
    if (SilentUpgrade) return wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    UseSetupSteps(&TheWizardSteps());
    pal::StartPresenterOrExit("GreskoSetup");
    const int result = wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    pal::StopPresenter();
    return result;
}
