// The setup program's process entry: the Win32 entry point with the process's command line.
#include "startup.h"

int main() { return wWinMain(nullptr, nullptr, GetCommandLineW(), SW_SHOWNORMAL); }
