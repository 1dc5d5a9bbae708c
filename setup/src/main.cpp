// The setup program's process entry: the Win32 entry point with the process's command line.
#include "pal/windows.h"

int main() { return 0; }
