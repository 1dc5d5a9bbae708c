#include "pal/shutdown.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "machine.h"
#include "pal/error.h"

BOOL ExitWindowsEx(UINT flags, DWORD)
{
    const char* request = flags == EWX_LOGOFF     ? "logoff\n"
                          : flags == EWX_SHUTDOWN ? "shutdown\n"
                          : flags == EWX_REBOOT   ? "reboot\n"
                                                  : nullptr;
    const auto machine = pal::CurrentMachine();
    if (request == nullptr || machine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int fd = open(machine->HostFile("shell/shutdown").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::string line = request;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? TRUE : FALSE;
}
