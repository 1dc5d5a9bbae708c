// The setup program's process entry: the Win32 entry point with the process's command line.
#include "command_line.h"
#include "startup.h"
#include "wizard_steps.h"

int main()
{
    // The wizard's windows stand in for the steps, except in the silent upgrade.
    ParseCommandLine(GetCommandLineW());
    if (!SilentUpgrade) UseSetupSteps(&TheWizardSteps());
    return wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
}
