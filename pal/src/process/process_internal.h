// Processes inside the layer.
#pragma once

#include "machine.h"

namespace pal {

// The process becomes part of the root it now uses: it registers itself there and takes
// the root's environment variables.
void JoinMachine(const Machine& machine);

}  // namespace pal

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pal {

// What the parent recorded for this process when it started it through CreateProcessW: the
// Windows command line and image path. Nothing for a process started otherwise.
struct ProcessRecord {
    unsigned long long startTime = 0;
    DWORD parent = 0;
    std::u16string image;
    std::u16string commandLine;
    std::optional<DWORD> exitCode;
};
std::optional<ProcessRecord> OwnRecord();
// The Windows path of the process's program.
std::u16string OwnImagePath();
// The command line with the quoting that CommandLineToArgvW undoes.
std::u16string QuoteArguments(const std::vector<std::u16string>& arguments);
// A command line split by the Windows argument rules (the program name without escapes).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

struct ProcStat {
    unsigned long long startTime = 0;
    char state = 0;
    DWORD threads = 0;
};
// Start time, state and thread count of a host process; nothing when it does not exist.
std::optional<ProcStat> ReadProcStat(pid_t pid);

}  // namespace pal
