// The setup program's process entry: the Win32 entry point with the process's command line.
#include "command_line.h"
#include "pal/presenter.h"
#include "startup.h"
#include "wizard_steps.h"

int main()
{
    // The wizard's windows stand in for the steps, except in the silent upgrade; a display, when
    // there is one, shows them.
    ParseCommandLine(GetCommandLineW());
    if (SilentUpgrade) return wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    UseSetupSteps(&TheWizardSteps());
    pal::StartPresenter();
    const int result = wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    pal::StopPresenter();
    return result;
}
