// The processes of a machine root: records, process handles, snapshots and the environment.
//
// A record is <root>/processes/<pid>: NUL-separated fields "1", start time (clock ticks
// after boot, from /proc), parent pid, Windows image path, Windows command line, and the
// exit code once known. The start time tells a registered process from a later one that
// got the same pid; records of ended processes are removed by the next snapshot.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel_object.h"
#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/memory.h"
#include "pal/path.h"
#include "pal/process.h"
#include "pal/shell.h"
#include "pal/text.h"
#include "path.h"
#include "process_internal.h"

extern char** environ;

namespace pal {

std::optional<ProcStat> ReadProcStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;  // fields from the third (state) on
    std::size_t at = close + 2;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 20) return std::nullopt;
    ProcStat stat;
    stat.state = fields[0].empty() ? 0 : fields[0][0];
    stat.threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
    stat.startTime = std::strtoull(fields[19].c_str(), nullptr, 10);
    return stat;
}

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::string RecordPath(const Machine& machine, pid_t pid)
{
    return machine.HostFile("processes/" + std::to_string(pid));
}

std::optional<ProcessRecord> ReadRecord(const Machine& machine, pid_t pid)
{
    std::string bytes;
    if (!ReadHostFile(RecordPath(machine, pid), bytes)) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 5 || fields[0] != "1") return std::nullopt;
    ProcessRecord record;
    record.startTime = std::strtoull(fields[1].c_str(), nullptr, 10);
    record.parent = static_cast<DWORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
    record.image = Utf8ToUtf16(fields[3]);
    record.commandLine = Utf8ToUtf16(fields[4]);
    if (fields.size() > 5 && !fields[5].empty())
        record.exitCode = static_cast<DWORD>(std::strtoul(fields[5].c_str(), nullptr, 10));
    return record;
}

bool WriteRecord(const Machine& machine, pid_t pid, const ProcessRecord& record)
{
    std::string bytes = "1";
    for (const std::string& field :
         {std::to_string(record.startTime), std::to_string(record.parent), Utf16ToUtf8(record.image),
          Utf16ToUtf8(record.commandLine), record.exitCode ? std::to_string(*record.exitCode) : std::string()}) {
        bytes += '\0';
        bytes += field;
    }
    return WriteFileAtomically(RecordPath(machine, pid), bytes, 0600);
}

// The record of a live process of the root: its start time matches and it has not ended.
std::optional<ProcessRecord> LiveRecord(const Machine& machine, pid_t pid)
{
    auto record = ReadRecord(machine, pid);
    if (!record) return std::nullopt;
    const auto stat = ReadProcStat(pid);
    if (!stat || stat->startTime != record->startTime || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return record;
}

std::u16string ComputedImagePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return u"";
    const std::string host(buffer, static_cast<std::size_t>(n));
    std::u16string path = HostToWindowsPath(host);
    if (!path.empty()) return path;
    // A program outside every drive is named by its host path with Windows separators.
    path = Utf8ToUtf16(host);
    for (auto& c : path)
        if (c == u'/') c = u'\\';
    return path;
}

DWORD ExitCodeFrom(int status, const std::optional<DWORD>& recorded)
{
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (recorded) return *recorded;
    switch (WTERMSIG(status)) {
        case SIGSEGV:
        case SIGBUS:
            return 0xC0000005;
        case SIGILL:
            return 0xC000001D;
        case SIGFPE:
            return 0xC0000094;
        case SIGABRT:
            return 3;
        default:
            return 1;
    }
}

class ProcessObject;

// Watches the processes that OpenProcess handles name, all on one thread: their pidfds in
// one epoll set. It holds the objects weakly, so closing the last handle frees the pidfd at
// once, whether or not the process has ended.
class OpenedProcesses {
public:
    static OpenedProcesses& Instance()
    {
        static auto* watcher = new OpenedProcesses;  // never destroyed: handles may close during exit
        return *watcher;
    }
    // False with errno when the pidfd cannot be watched.
    bool Add(const std::shared_ptr<ProcessObject>& object, int pidfd, std::uint64_t& id);
    void Remove(std::uint64_t id, int pidfd)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (watched_.erase(id) > 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
    }

private:
    OpenedProcesses() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
    void Run();

    std::mutex lock_;
    const int epoll_;
    std::unordered_map<std::uint64_t, std::weak_ptr<ProcessObject>> watched_;  // under lock_
    std::uint64_t next_ = 1;
    bool running_ = false;
};

class ProcessObject : public Waitable {
public:
    ProcessObject(pid_t pid, int pidfd, std::shared_ptr<const Machine> machine)
        : pid_(pid), pidfd_(pidfd), machine_(std::move(machine))
    {
    }
    ~ProcessObject() override
    {
        if (watchId_ != 0) OpenedProcesses::Instance().Remove(watchId_, pidfd_);
        close(pidfd_);
    }

    bool IsSignalled(DWORD) override { return ended_; }
    bool Acquire(DWORD) override { return false; }

    pid_t Pid() const { return pid_; }
    int Pidfd() const { return pidfd_; }
    const Machine& Root() const { return *machine_; }
    bool Ended()
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        return ended_;
    }
    DWORD ExitCode()
    {
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            if (!ended_) return STILL_ACTIVE;
            if (exitCode_) return *exitCode_;
        }
        // Another parent's process: the code is in the record once that parent reaps it.
        DWORD code = 0;
        for (int i = 0; i < 50; ++i) {
            auto record = ReadRecord(*machine_, pid_);
            if (record && record->exitCode) {
                code = *record->exitCode;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> guard(WaitLock());
        if (!exitCode_) exitCode_ = code;
        return *exitCode_;
    }

    // Runs on a thread of its own until the child ends, and reaps it: its exit code then goes
    // into its record, for the root's other processes.
    static void Reap(std::shared_ptr<ProcessObject> self)
    {
        int status = 0;
        while (waitpid(self->pid_, &status, 0) < 0 && errno == EINTR) {
        }
        auto record = ReadRecord(*self->machine_, self->pid_);
        const DWORD code = ExitCodeFrom(status, record ? record->exitCode : std::nullopt);
        if (record && !record->exitCode) {
            record->exitCode = code;
            WriteRecord(*self->machine_, self->pid_, *record);
        }
        std::lock_guard<std::mutex> guard(WaitLock());
        self->End(code);
    }
    // Under WaitLock(): the process has ended, with its code when known.
    void End(std::optional<DWORD> code)
    {
        exitCode_ = code;
        ended_ = true;
        NotifyWaiters(*this);
    }
    void Watched(std::uint64_t id) { watchId_ = id; }

private:
    pid_t pid_;
    int pidfd_;
    std::shared_ptr<const Machine> machine_;
    std::uint64_t watchId_ = 0;
    bool ended_ = false;              // under WaitLock()
    std::optional<DWORD> exitCode_;  // under WaitLock()
};

bool OpenedProcesses::Add(const std::shared_ptr<ProcessObject>& object, int pidfd, std::uint64_t& id)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (epoll_ < 0) return false;
    id = next_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) return false;
    watched_.emplace(id, object);
    if (!running_) {
        running_ = true;
        std::thread([this] { Run(); }).detach();
    }
    return true;
}

void OpenedProcesses::Run()
{
    epoll_event events[32];
    for (;;) {
        const int n = epoll_wait(epoll_, events, 32, -1);
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<ProcessObject> object;
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = watched_.find(events[i].data.u64);
                if (it == watched_.end()) continue;
                object = it->second.lock();
                // An ended process's pidfd stays readable: it leaves the set now.
                if (object) epoll_ctl(epoll_, EPOLL_CTL_DEL, object->Pidfd(), nullptr);
                watched_.erase(it);
            }
            if (!object) continue;
            auto record = ReadRecord(object->Root(), object->Pid());
            std::lock_guard<std::mutex> guard(WaitLock());
            object->End(record ? record->exitCode : std::nullopt);
        }
    }
}

// A process object for a child of this process (reaped when it ends) or another process of
// the root; null with the last error when it cannot be watched.
std::shared_ptr<ProcessObject> StartWatching(pid_t pid, int pidfd, std::shared_ptr<const Machine> machine, bool child)
{
    auto object = std::make_shared<ProcessObject>(pid, pidfd, std::move(machine));
    if (child) {
        std::thread(ProcessObject::Reap, object).detach();
        return object;
    }
    std::uint64_t id = 0;
    if (!OpenedProcesses::Instance().Add(object, pidfd, id)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    object->Watched(id);
    return object;
}

std::mutex& EnvironmentLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// The host name of a variable that matches name without case, or nothing.
std::optional<std::string> FindVariable(const std::u16string& name)
{
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr || eq == *e) continue;
        const std::u16string candidate = Utf8ToUtf16(std::string_view(*e, static_cast<std::size_t>(eq - *e)));
        if (EqualsNoCase(candidate, name)) return std::string(*e, static_cast<std::size_t>(eq - *e));
    }
    return std::nullopt;
}

void SetVariable(const std::u16string& name, const std::u16string* value)
{
    while (auto existing = FindVariable(name))
        unsetenv(existing->c_str());
    if (value != nullptr) setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(*value).c_str(), 1);
}

std::optional<std::u16string> GetVariable(const std::u16string& name)
{
    const auto host = FindVariable(name);
    if (!host) return std::nullopt;
    return Utf8ToUtf16(std::getenv(host->c_str()));
}

void PublishEnvironment(const Machine& machine)
{
    auto folder = [&](const char16_t* key) { return machine.Value(u"Folders", key); };
    const std::u16string profile = folder(u"Profile");
    const std::u16string windows = folder(u"Windows");
    const std::pair<const char16_t*, std::u16string> variables[] = {
        {u"ALLUSERSPROFILE", folder(u"CommonAppData")},
        {u"APPDATA", folder(u"AppData")},
        {u"LOCALAPPDATA", folder(u"LocalAppData")},
        {u"ProgramData", folder(u"CommonAppData")},
        {u"ProgramFiles", folder(u"ProgramFiles")},
        {u"CommonProgramFiles", folder(u"ProgramFilesCommon")},
        {u"SystemDrive", windows.substr(0, 2)},
        {u"SystemRoot", windows},
        {u"windir", windows},
        {u"TEMP", folder(u"Temp")},
        {u"TMP", folder(u"Temp")},
        {u"USERPROFILE", profile},
        {u"HOMEDRIVE", profile.substr(0, 2)},
        {u"HOMEPATH", profile.size() > 2 ? profile.substr(2) : u"\\"},
        {u"USERNAME", machine.Value(u"System", u"UserName", u"user")},
        {u"COMPUTERNAME", machine.Value(u"System", u"ComputerName", u"VEMI-PC")},
        {u"OS", u"Windows_NT"},
    };
    std::lock_guard<std::mutex> guard(EnvironmentLock());
    for (const auto& [name, value] : variables)
        if (!value.empty()) SetVariable(name, &value);
}

bool FileExists(const std::u16string& path, std::u16string& full)
{
    HostPath target;
    if (!TranslatePath(path, PathUse::Read, target) || !target.exists) return false;
    struct stat st {};
    if (stat(target.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    full = target.full;
    return true;
}

// The full Windows path of a program named as on a command line, searched as Windows does.
std::optional<std::u16string> FindProgram(const std::u16string& name)
{
    if (name.empty()) return std::nullopt;
    std::vector<std::u16string> candidates;
    if (name.find_first_of(u"\\/:") != std::u16string::npos) {
        candidates.push_back(name);
    } else {
        std::u16string image = OwnImagePath();
        image = image.substr(0, image.find_last_of(u'\\') + 1);
        WCHAR current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        const auto machine = CurrentMachine();
        for (const std::u16string& folder : {std::u16string(current), image, machine->Value(u"Folders", u"System"),
                                             machine->Value(u"Folders", u"Windows")}) {
            if (folder.empty()) continue;
            candidates.push_back(folder + (folder.back() == u'\\' ? u"" : u"\\") + name);
        }
    }
    const bool hasExtension = *PathFindExtensionW(name.c_str()) != u'\0';
    std::u16string full;
    for (const auto& candidate : candidates) {
        if (FileExists(candidate, full)) return full;
        if (!hasExtension && FileExists(candidate + u".exe", full)) return full;
    }
    return std::nullopt;
}

std::optional<std::u16string> ProgramOfCommandLine(std::u16string_view line)
{
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        return FindProgram(std::u16string(line.substr(1, close == std::u16string_view::npos ? close : close - 1)));
    }
    // Unquoted: "C:\Program Files\a b.exe x" tries "C:\Program", then "C:\Program Files\a", ...
    std::size_t blank = 0;
    while (true) {
        blank = line.find_first_of(u" \t", blank);
        const std::u16string prefix(line.substr(0, blank));
        if (auto found = FindProgram(prefix)) return found;
        if (blank == std::u16string_view::npos) return std::nullopt;
        ++blank;
    }
}

std::vector<std::string> EnvironmentFrom(LPVOID block, DWORD flags)
{
    std::vector<std::string> out;
    if (block == nullptr) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            out.emplace_back(*e);
        return out;
    }
    if ((flags & CREATE_UNICODE_ENVIRONMENT) != 0) {
        for (auto* p = static_cast<const WCHAR*>(block); *p != u'\0'; p += wcslen(p) + 1)
            out.push_back(Utf16ToUtf8(p));
    } else {
        for (auto* p = static_cast<const char*>(block); *p != '\0'; p += std::strlen(p) + 1)
            out.push_back(Utf16ToUtf8(MultiByteToUtf16(CP_ACP, p)));
    }
    // The child stays in this root whatever the block says.
    bool hasRoot = false;
    for (const auto& e : out)
        hasRoot = hasRoot || e.rfind("VEMI_ROOT=", 0) == 0;
    if (!hasRoot) out.push_back("VEMI_ROOT=" + CurrentMachine()->Root());
    return out;
}

class SnapshotObject : public KernelObject {
public:
    std::vector<PROCESSENTRY32W> entries;
    std::size_t next = 0;
};

}  // namespace

void JoinMachine(const Machine& machine)
{
    const pid_t self = getpid();
    const auto stat = ReadProcStat(self);
    auto record = ReadRecord(machine, self);
    if (!record || !stat || record->startTime != stat->startTime) {
        ProcessRecord fresh;
        fresh.startTime = stat ? stat->startTime : 0;
        fresh.parent = static_cast<DWORD>(getppid());
        fresh.image = ComputedImagePath();
        WriteRecord(machine, self, fresh);
    }
    PublishEnvironment(machine);
}

std::optional<ProcessRecord> OwnRecord()
{
    const auto machine = CurrentMachine();
    return LiveRecord(*machine, getpid());
}

std::u16string OwnImagePath()
{
    auto record = OwnRecord();
    return record && !record->image.empty() ? record->image : ComputedImagePath();
}

}  // namespace pal

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation)
{
    if ((applicationName == nullptr && commandLine == nullptr) || processInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string line = commandLine != nullptr ? std::u16string(commandLine) : std::u16string();
    const auto image = applicationName != nullptr ? pal::FindProgram(applicationName) : pal::ProgramOfCommandLine(line);
    if (!image) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    pal::HostPath program, folder;
    if (!pal::TranslatePath(*image, pal::PathUse::Read, program)) return FALSE;
    WCHAR current[MAX_PATH];
    if (currentDirectory == nullptr) {
        GetCurrentDirectoryW(MAX_PATH, current);
        currentDirectory = current;
    }
    if (!pal::TranslatePath(currentDirectory, pal::PathUse::Read, folder)) return FALSE;
    if (!folder.exists) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    struct stat st {};
    if (stat(program.host.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0)
        chmod(program.host.c_str(), (st.st_mode | S_IXUSR) & 07777);

    // Everything the child needs is built before fork: after it, the child only calls what
    // is safe in a copy of a threaded process.
    const std::u16string childLine = line.empty() ? pal::QuoteArguments({*image}) : line;
    const std::vector<std::u16string> split = pal::SplitCommandLine(childLine);
    std::vector<std::string> arguments;
    arguments.push_back(program.host);
    for (std::size_t i = 1; i < split.size(); ++i)
        arguments.push_back(pal::Utf16ToUtf8(split[i]));
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = pal::EnvironmentFrom(environment, creationFlags);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    int go[2], failed[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (pipe2(failed, O_CLOEXEC) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        close(go[0]);
        close(go[1]);
        return FALSE;
    }
    const int openLimit = static_cast<int>(std::min<long>(sysconf(_SC_OPEN_MAX), 65536));
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        close(failed[0]);
        char byte;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // A child gets no descriptor of its parent (sockets, files, pipes): handles are passed
        // only when marked inheritable, and this layer passes none.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < openLimit; ++fd)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        int error = 0;
        if (chdir(folder.host.c_str()) != 0) error = errno;
        if (error == 0) {
            execve(argv[0], argv.data(), envp.data());
            error = errno;
        }
        while (write(failed[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    close(go[0]);
    close(failed[1]);
    if (pid < 0) {
        const int error = errno;
        close(go[1]);
        close(failed[0]);
        SetLastError(pal::Win32ErrorFromErrno(error));
        return FALSE;
    }
    // Registered before it runs, so that it finds its command line and image path.
    const auto machine = pal::CurrentMachine();
    pal::ProcessRecord record;
    const auto stat = pal::ReadProcStat(pid);
    record.startTime = stat ? stat->startTime : 0;
    record.parent = static_cast<DWORD>(getpid());
    record.image = *image;
    record.commandLine = childLine;
    pal::WriteRecord(*machine, pid, record);
    const int pidfd = pal::PidfdOpen(pid);
    close(go[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(failed[0]);
    if (n > 0) {
        int status;
        waitpid(pid, &status, 0);
        unlink(pal::RecordPath(*machine, pid).c_str());
        if (pidfd >= 0) close(pidfd);
        SetLastError(error == ENOEXEC ? ERROR_BAD_EXE_FORMAT : pal::Win32ErrorFromErrno(error));
        return FALSE;
    }
    auto object = pal::StartWatching(pid, pidfd, machine, true);
    processInformation->hProcess = pal::InsertHandle(object);
    processInformation->hThread = pal::InsertHandle(object);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    auto object = pal::LookupHandleAs<pal::ProcessObject>(process);
    if (!object || exitCode == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId)
{
    const auto machine = pal::CurrentMachine();
    const auto pid = static_cast<pid_t>(processId);
    if (processId == 0 || !pal::LiveRecord(*machine, pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int pidfd = pal::PidfdOpen(pid);
    // Checked again with the pidfd held: the pid cannot change hands after this.
    if (pidfd < 0 || !pal::LiveRecord(*machine, pid)) {
        if (pidfd >= 0) close(pidfd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = pal::StartWatching(pid, pidfd, machine, false);
    return object ? pal::InsertHandle(std::move(object)) : nullptr;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    auto object = pal::LookupHandleAs<pal::ProcessObject>(process);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->Ended() || object->Pidfd() < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (auto record = pal::ReadRecord(object->Root(), object->Pid()); record && !record->exitCode) {
        record->exitCode = exitCode;
        pal::WriteRecord(object->Root(), object->Pid(), *record);
    }
    if (pal::PidfdSignal(object->Pidfd(), SIGKILL) != 0) {
        SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> value;
    {
        std::lock_guard<std::mutex> guard(pal::EnvironmentLock());
        value = pal::GetVariable(name);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return pal::CopyPathOut(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
{
    if (name == nullptr || name[0] == u'\0' || wcschr(name, u'=') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string text = value != nullptr ? value : u"";
    std::lock_guard<std::mutex> guard(pal::EnvironmentLock());
    pal::SetVariable(name, value != nullptr ? &text : nullptr);
    return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
{
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view in(source);
    std::u16string out;
    {
        std::lock_guard<std::mutex> guard(pal::EnvironmentLock());
        for (std::size_t i = 0; i < in.size();) {
            const std::size_t close = in[i] == u'%' ? in.find(u'%', i + 1) : std::u16string_view::npos;
            if (close == std::u16string_view::npos) {
                out += in[i++];
                continue;
            }
            const auto value = pal::GetVariable(std::u16string(in.substr(i + 1, close - i - 1)));
            if (value && close > i + 1) {
                out += *value;
                i = close + 1;
            } else {
                out += in.substr(i, close - i);  // unknown names stay, and the closing % may open the next
                i = close;
            }
        }
    }
    const auto needed = static_cast<DWORD>(out.size() + 1);
    if (destination != nullptr && size >= needed) {
        std::copy(out.begin(), out.end(), destination);
        destination[out.size()] = u'\0';
    }
    return needed;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if ((flags & TH32CS_SNAPPROCESS) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const auto machine = pal::CurrentMachine();
    auto snapshot = std::make_shared<pal::SnapshotObject>();
    const std::string folder = machine->HostFile("processes");
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<pid_t> pids;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    for (pid_t pid : pids) {
        const auto record = pal::LiveRecord(*machine, pid);
        if (!record) {
            // Ended, or its pid now belongs to a process of no root: the record goes. A child
            // whose parent has not yet collected its exit code keeps it until then.
            const auto stale = pal::ReadRecord(*machine, pid);
            const auto stat = pal::ReadProcStat(pid);
            const bool waiting = stale && stat && stat->startTime == stale->startTime && stat->state == 'Z';
            if (!waiting && (!stale || stale->exitCode || !stat || stat->startTime != stale->startTime))
                unlink(pal::RecordPath(*machine, pid).c_str());
            continue;
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        entry.th32ProcessID = static_cast<DWORD>(pid);
        entry.th32ParentProcessID = record->parent;
        const auto stat = pal::ReadProcStat(pid);
        entry.cntThreads = stat ? stat->threads : 1;
        entry.pcPriClassBase = 8;
        const std::u16string name = record->image.substr(record->image.find_last_of(u'\\') + 1);
        lstrcpynW(entry.szExeFile, name.c_str(), MAX_PATH);
        snapshot->entries.push_back(entry);
    }
    HANDLE handle = pal::InsertHandle(snapshot);
    return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

namespace {

BOOL NextProcess(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first)
{
    auto object = pal::LookupHandleAs<pal::SnapshotObject>(snapshot);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first) object->next = 0;
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = object->entries[object->next++];
    return TRUE;
}

}  // namespace

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextProcess(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return NextProcess(snapshot, entry, false); }
