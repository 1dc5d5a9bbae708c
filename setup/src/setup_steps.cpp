#include "setup_steps.h"

#include <string>

#include "install_log.h"

namespace {

SetupSteps defaultSteps;
SetupSteps* current = &defaultSteps;

}  // namespace

int SetupSteps::MessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type, bool)
{
    const std::u16string line = std::u16string(caption) + u": " + text + u"\r\n";
    WriteInstallLog(line.c_str());
    return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
}

SetupSteps& Steps() { return *current; }

void UseSetupSteps(SetupSteps* steps) { current = steps != nullptr ? steps : &defaultSteps; }
