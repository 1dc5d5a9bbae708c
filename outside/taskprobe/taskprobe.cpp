// The process-check library: which processes of the machine root run a program or have a
// library loaded, and ending them. Paths are ANSI texts of full Windows paths; a process's
// program and libraries are read from the host's view of it (/proc) and compared as Windows
// paths, without case.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pal/windows.h"

namespace {

std::vector<DWORD> RootProcesses()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

// The host file a Windows path stands for, with links resolved; empty when it does not exist.
std::string HostFile(const char* path)
{
    std::string host;
    if (path == nullptr || !pal::HostPathOf(pal::MultiByteToUtf16(CP_ACP, path), host)) return {};
    char resolved[PATH_MAX];
    return realpath(host.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string ProgramOf(DWORD id)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/" + std::to_string(id) + "/exe").c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool HasLoaded(DWORD id, const std::string& file)
{
    std::ifstream maps("/proc/" + std::to_string(id) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, std::string::npos, file) == 0) return true;
    }
    return false;
}

// The first root process that runs the program; 0 when none does.
DWORD FindRunning(const std::string& program)
{
    if (program.empty()) return 0;
    for (DWORD id : RootProcesses())
        if (ProgramOf(id) == program) return id;
    return 0;
}

bool WaitThenEnd(DWORD id, DWORD timeout)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return true;  // already gone
    bool ended = WaitForSingleObject(process, timeout) == WAIT_OBJECT_0;
    if (!ended && TerminateProcess(process, 1)) ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

}  // namespace

extern "C" {

// Nonzero while a process runs the program; its id goes to processId. The third argument is
// the caller's mode and is not used.
int IsProcRunning(const char* path, DWORD* processId, int)
{
    const DWORD id = FindRunning(HostFile(path));
    if (processId != nullptr) *processId = id;
    return id != 0 ? 1 : 0;
}

// Waits up to timeout ms for the program's process to end, and ends it otherwise; nonzero
// when no process runs it any more.
int WaitKillProcRunning(const char* path, DWORD timeout)
{
    const DWORD id = FindRunning(HostFile(path));
    return id == 0 || WaitThenEnd(id, timeout) ? 1 : 0;
}

int WaitKillProcIDRunning(DWORD processId, DWORD timeout) { return WaitThenEnd(processId, timeout) ? 1 : 0; }

// Nonzero while any process of the root has the library loaded. count holds the capacity of
// processIds (in entries) on entry and the number of such processes on return; at most the
// capacity of ids is written.
int IsModuleExist(const char* path, DWORD* count, DWORD* processIds)
{
    const DWORD capacity = count != nullptr && processIds != nullptr ? *count : 0;
    const std::string file = HostFile(path);
    DWORD found = 0;
    if (!file.empty())
        for (DWORD id : RootProcesses())
            if (HasLoaded(id, file)) {
                if (found < capacity) processIds[found] = id;
                ++found;
            }
    if (count != nullptr) *count = found;
    return found != 0 ? 1 : 0;
}

}  // extern "C"
