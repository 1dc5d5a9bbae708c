/*
 * Turns a host folder with a machine.ini into the Windows machine the process sees: its drives,
 * read-only folders and system values. CurrentMachine picks the folder on first use, has
 * CreateMachineRoot fill it if needed, lets Machine::Load parse it, and Activate publishes the
 * result. The published machine is a shared pointer to const behind one mutex, so a change means
 * loading a new Machine and swapping the pointer, while holders of the old one keep it. The Win32
 * calls at the end answer from that machine's [System] section.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/machine.h"
#include "pal/text.h"
#include "process_internal.h"

namespace pal {
namespace {

// Owner-only modes: other host users can neither list the root nor read its profile.
constexpr unsigned kPrivateFolder = 0700;
constexpr unsigned kPrivateFile = 0600;

// Text of a new root's machine.ini. CreateMachineRoot uses it only when the root has no profile
// yet, so other options given later for the same root change nothing.
std::u16string DefaultProfile(const MachineRootOptions& options)
{
    const std::u16string& user = options.userName;
    const std::u16string home = u"C:\\Users\\" + user;
    std::u16string text =
        u"; The Windows machine this root stands for; `vemiroot set` changes one value.\n"
        u"[System]\n"
        u"MajorVersion=6\n"
        u"MinorVersion=1\n"
        u"BuildNumber=7601\n"
        u"ServicePack=Service Pack 1\n"
        u"Administrator=1\n"
        u"AnsiCodePage=936\n"
        u"OemCodePage=936\n"
        u"Language=2052\n"
        u"UserName=" +
        user +
        u"\n"
        u"ComputerName=VEMI-PC\n"
        u"\n"
        u"; letter=folder (inside the root, or an absolute host folder),kind[,free bytes[,total bytes]]\n"
        u"; kinds: fixed, removable, remote, cdrom, ramdisk\n"
        u"[Drives]\n"
        u"C=drive_c,fixed\n";
    // Z: shows the whole host file system, so it is added only when the options ask for an
    // interactive machine.
    if (options.interactive) text += u"Z=/,fixed\n";
    text +=
        u"\n"
        u"[Folders]\n"
        u"Windows=C:\\Windows\n"
        u"System=C:\\Windows\\system32\n"
        u"Fonts=C:\\Windows\\Fonts\n"
        u"ProgramFiles=C:\\Program Files\n"
        u"ProgramFilesCommon=C:\\Program Files\\Common Files\n"
        u"Profile=" +
        home +
        u"\n"
        u"AppData=" +
        home +
        u"\\AppData\\Roaming\n"
        u"LocalAppData=" +
        home +
        u"\\AppData\\Local\n"
        u"Temp=" +
        home +
        u"\\AppData\\Local\\Temp\n"
        u"Personal=" +
        home +
        u"\\Documents\n"
        u"Desktop=" +
        home +
        u"\\Desktop\n"
        u"StartMenu=" +
        home +
        u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\n"
        u"Programs=" +
        home +
        u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\n"
        u"Startup=" +
        home +
        u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\n"
        u"CommonAppData=C:\\ProgramData\n"
        u"CommonDocuments=C:\\Users\\Public\\Documents\n"
        u"CommonDesktop=C:\\Users\\Public\\Desktop\n"
        u"CommonStartMenu=C:\\ProgramData\\Microsoft\\Windows\\Start Menu\n"
        u"CommonPrograms=C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\n"
        u"CommonStartup=C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\n"
        u"\n"
        u"; Folders that refuse writes, as for a user without rights there (any key names).\n"
        u"[ReadOnlyFolders]\n"
        u"\n"
        u"; Services installed on first use, name=running|stopped (the Installer's runs, as on\n"
        u"; any machine).\n"
        u"[Services]\n"
        u"MSIServer=running\n"
        u"\n"
        u"; The maker's shared components the machine has (present) or lacks (missing); a setup\n"
        u"; installs those that are missing.\n"
        u"[Components]\n"
        u"VemiPhoto=missing\n"
        u"UploadControl=missing\n"
        u"\n"
        u"[Settings]\n";
    return text;
}

// An unrecognised kind gives DRIVE_UNKNOWN; Load still keeps such a drive.
UINT DriveType(std::u16string_view kind)
{
    static const struct {
        const char16_t* name;
        UINT type;
    } kinds[] = {{u"fixed", DRIVE_FIXED},
                 {u"removable", DRIVE_REMOVABLE},
                 {u"remote", DRIVE_REMOTE},
                 {u"cdrom", DRIVE_CDROM},
                 {u"ramdisk", DRIVE_RAMDISK}};
    for (const auto& k : kinds)
        if (EqualsNoCase(kind, k.name)) return k.type;
    return DRIVE_UNKNOWN;
}

// Gives at least one part, even for empty text, so callers may read parts[0] unchecked. Empty
// parts stay in place: "a,,5" gives "a", "" and "5". The parts are views into the text and must
// not outlive it.
std::vector<std::u16string_view> SplitCommas(std::u16string_view text)
{
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(u',', start);
        parts.push_back(TrimBlanks(text.substr(start, comma == std::u16string_view::npos ? comma : comma - start)));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Plain decimal digits only; a sign, a blank inside or empty text gives nothing instead of a
// partial number.
std::optional<ULONGLONG> ParseCount(std::u16string_view text)
{
    if (text.empty()) return std::nullopt;
    ULONGLONG value = 0;
    for (char16_t c : text) {
        // The limit leaves room for any next digit: at most 1844674407370955160 passes, and ten
        // times that plus 9 still fits in 64 bits.
        if (c < u'0' || c > u'9' || value > (ULLONG_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Brings a folder to the form RefusesWrites compares with: "c:/Data/" becomes "C:\DATA". Paths of
// three characters or fewer keep their separator, so "C:\" stays a root.
std::u16string UpperWindowsPath(std::u16string path)
{
    std::replace(path.begin(), path.end(), u'/', u'\\');
    path = UpperCase(path);
    while (path.size() > 3 && path.back() == u'\\')
        path.pop_back();
    return path;
}

std::string DefaultRootFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share/vemi/machine";
}

// The lock guards only the pointer. The Machine behind it is const and is read without this lock
// once the pointer has been copied.
struct Current {
    std::mutex lock;
    std::shared_ptr<const Machine> machine;
};

Current& TheCurrent()
{
    static auto* current = new Current;  // used during exit by records that unregister
    return *current;
}

void Activate(std::shared_ptr<const Machine> machine)
{
    // A child process that inherits the environment finds the same root here, through the getenv
    // in CurrentMachine.
    setenv("VEMI_ROOT", machine->Root().c_str(), 1);
    {
        std::lock_guard<std::mutex> guard(TheCurrent().lock);
        TheCurrent().machine = machine;
    }
    // Called after the lock is released and the machine is set: the mutex is not recursive, and
    // code that asks for the current machine from here on finds this one.
    JoinMachine(*machine);
}

}  // namespace

// Null means machine.ini could not be read, with errno left by ReadHostFile. Unusable drive lines
// are skipped and do not fail the load.
std::shared_ptr<const Machine> Machine::Load(const std::string& root)
{
    std::string bytes;
    if (!ReadHostFile(root + "/machine.ini", bytes)) return nullptr;
    auto machine = std::make_shared<Machine>();
    // The resolved path makes roots comparable: SetMachineProfileValue relies on two spellings of
    // one folder giving the same Root().
    char* real = realpath(root.c_str(), nullptr);
    machine->root_ = real != nullptr ? real : root;
    std::free(real);
    machine->profile_ = IniDocument::Parse(Utf8ToUtf16(bytes));
    for (const auto& [key, value] : machine->profile_.Entries(u"Drives")) {
        // Only single letters A to Z pass; DriveFolder uses the letter as an array index and
        // depends on this.
        if (key.size() != 1 || ToUpper(key[0]) < u'A' || ToUpper(key[0]) > u'Z') continue;
        const auto parts = SplitCommas(value);
        if (parts[0].empty()) continue;
        Drive drive{};
        drive.letter = ToUpper(key[0]);
        std::string folder = Utf16ToUtf8(parts[0]);
        // With the root /r, "drive_c" becomes /r/drive_c, while "/" or "/mnt/x" is taken as it
        // stands.
        drive.host = folder.front() == '/' ? folder : machine->root_ + "/" + folder;
        // Path code joins with "/" and compares prefixes, so no trailing slash may remain, except
        // for "/" itself.
        while (drive.host.size() > 1 && drive.host.back() == '/')
            drive.host.pop_back();
        // realHost is what resolved paths are checked against. When the folder cannot be resolved,
        // for example because it does not exist yet, the written path stands in.
        char* resolved = realpath(drive.host.c_str(), nullptr);
        drive.realHost = resolved != nullptr ? resolved : drive.host;
        std::free(resolved);
        drive.type = parts.size() > 1 ? DriveType(parts[1]) : DRIVE_FIXED;
        // The sizes stay unset when left out or not plain decimal numbers.
        if (parts.size() > 2) drive.freeBytes = ParseCount(parts[2]);
        if (parts.size() > 3) drive.totalBytes = ParseCount(parts[3]);
        machine->drives_.push_back(std::move(drive));
    }
    for (const auto& [key, value] : machine->profile_.Entries(u"ReadOnlyFolders"))
        if (!value.empty()) machine->readOnly_.push_back(UpperWindowsPath(value));
    return machine;
}

// The default stands in only for a missing key; a key with an empty value gives the empty string.
std::u16string Machine::Value(std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultValue) const
{
    auto value = profile_.Get(section, key);
    return value ? *value : std::u16string(defaultValue);
}

// Here an empty value also gives the default, unlike in Value. Text that is not a number gives 0,
// not the default.
DWORD Machine::Number(std::u16string_view section, std::u16string_view key, DWORD defaultValue) const
{
    const auto value = profile_.Get(section, key);
    if (!value || value->empty()) return defaultValue;
    return static_cast<DWORD>(_wtoi(value->c_str()));
}

// -1 marks a drive folder not opened yet. Relaxed stores are enough, since no other thread can see
// the object during construction.
Machine::Machine()
{
    for (auto& folder : driveFolders_)
        folder.store(-1, std::memory_order_relaxed);
}

// Descriptors from DriveFolder belong to the Machine and end with it: a caller must hold the
// shared pointer while using one and must not close it.
Machine::~Machine()
{
    for (auto& folder : driveFolders_)
        if (const int fd = folder.load(); fd >= 0) close(fd);
}

// Opens the drive's folder on first use and keeps the descriptor, without a lock. A failure is not
// kept, so the next call tries again.
int Machine::DriveFolder(const Drive& drive) const
{
    std::atomic<int>& kept = driveFolders_[drive.letter - u'A'];
    int fd = kept.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    // O_PATH gives a handle for resolving names beneath the folder, not for reading it, so read
    // permission on the folder is not needed.
    fd = open(drive.realHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int none = -1;
    // On failure the exchange puts the kept descriptor into none. If one thread stored 7 while
    // this one opened 9, none becomes 7, 9 is closed and 7 returned, so both threads use the same
    // one.
    if (kept.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) return fd;
    close(fd);  // another thread kept its own first
    return none;
}

// The pointer leads into the Machine and is valid only as long as it lives. If a letter occurs
// twice, the first entry wins.
const Drive* Machine::FindDrive(WCHAR letter) const
{
    letter = ToUpper(letter);
    for (const auto& drive : drives_)
        if (drive.letter == letter) return &drive;
    return nullptr;
}

// Never returns null: when the root cannot be created or loaded, the process exits with status 1.
std::shared_ptr<const Machine> CurrentMachine()
{
    {
        std::lock_guard<std::mutex> guard(TheCurrent().lock);
        if (TheCurrent().machine) return TheCurrent().machine;
    }
    // A second mutex lets one thread do the slow creation and loading without holding the
    // pointer's lock meanwhile.
    static std::mutex loading;
    std::lock_guard<std::mutex> once(loading);
    {
        // Checked again because a thread that waited for loading usually finds the machine already
        // made by the one before it.
        std::lock_guard<std::mutex> guard(TheCurrent().lock);
        if (TheCurrent().machine) return TheCurrent().machine;
    }
    const char* named = std::getenv("VEMI_ROOT");
    // An empty VEMI_ROOT counts as unset. Only the default root is made interactive and so gets
    // the Z: drive.
    const bool isDefault = named == nullptr || *named == '\0';
    const std::string folder = isDefault ? DefaultRootFolder() : std::string(named);
    MachineRootOptions options;
    options.interactive = isDefault;
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') options.userName = Utf8ToUtf16(user);
    auto machine = CreateMachineRoot(folder, options) ? Machine::Load(folder) : nullptr;
    if (!machine) {
        std::fprintf(stderr, "vemi: the machine root %s cannot be used (%s)\n", folder.c_str(), std::strerror(errno));
        std::exit(1);
    }
    Activate(machine);
    return machine;
}

// Reads from the descriptor's current position to the end and leaves it open. On false, errno
// tells why and bytes may hold the part read so far.
bool ReadHostFile(int fd, std::string& bytes)
{
    bytes.clear();
    char buffer[65536];
    ssize_t n;
    // An interrupted read gives -1 with EINTR and is repeated; nothing is appended for it.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    return n == 0;
}

bool ReadHostFile(const std::string& path, std::string& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ReadHostFile(fd, bytes);
    // close may change errno, and callers turn it into the last error.
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    return WriteFileAtomically(AT_FDCWD, path, bytes, mode);
}

// Writes a temporary file in the same folder and renames it over the name, so a reader sees the
// old content or the new, never a part. The result is a new file with the given mode, not the
// replaced file's.
bool WriteFileAtomically(int folder, const std::string& name, std::string_view bytes, unsigned mode)
{
    // The temporary name is unique per process, so two writers never share one; callers that
    // need the last writer to win hold their own lock around this.
    const std::string temp = name + ".new" + std::to_string(getpid());
    const int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = true;
    // write may take less than asked: of 10 bytes it may take 4, and the next round offers the
    // remaining 6.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that after a crash the name does not lead to content that
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!ok || renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        // If the data was written, the rename failed and errno is its own; otherwise the error
        // saved before close counts. It is picked before unlinkat can overwrite it.
        const int failed = ok ? errno : error;
        unlinkat(folder, temp.c_str(), 0);
        errno = failed;
        return false;
    }
    return true;
}

// Makes each missing prefix in turn: for "/a/b" first "/a", then "/a/b". Folders that exist keep
// their mode.
bool MakeHostFolders(const std::string& path, unsigned mode)
{
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading slash. After the last slash, at is npos and substr
        // gives the whole path, which ends the loop.
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        if (prefix.empty()) continue;
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir reports for a plain file, so this final check decides; a link to a
    // folder counts as one.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// May be called on a root that exists: missing folders are added and an existing machine.ini is
// left untouched.
bool CreateMachineRoot(const std::string& hostFolder, const MachineRootOptions& options)
{
    const char* folders[] = {"", "/drive_c", "/processes", "/objects", "/shell"};
    for (const char* sub : folders) {
        if (!MakeHostFolders(hostFolder + sub, kPrivateFolder)) {
            SetLastError(Win32ErrorFromErrno(errno));
            return false;
        }
    }
    const std::string profile = hostFolder + "/machine.ini";
    if (access(profile.c_str(), F_OK) == 0) return true;
    // Written beside and linked into place, so that two processes creating the same root at
    // once both end up with one whole profile.
    const std::string temp = profile + ".init" + std::to_string(getpid());
    if (!WriteFileAtomically(temp, Utf16ToUtf8(DefaultProfile(options)), kPrivateFile)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    // link, unlike rename, does not replace an existing name. EEXIST means another process put its
    // profile there first, and that one is kept.
    const bool linked = link(temp.c_str(), profile.c_str()) == 0 || errno == EEXIST;
    const int error = errno;
    unlink(temp.c_str());
    if (!linked) {
        SetLastError(Win32ErrorFromErrno(error));
        return false;
    }
    // The folders of the profile's layout exist from the start, as on a fresh Windows.
    auto machine = Machine::Load(hostFolder);
    if (!machine) return true;
    const Drive* c = machine->FindDrive(u'C');
    // Only folders on C: are made: "C:\Windows\system32" loses its "C:" and becomes
    // Windows/system32 below the drive's host folder. A folder that cannot be made does not fail
    // the call.
    for (const auto& [key, value] : machine->Profile().Entries(u"Folders")) {
        if (c == nullptr || value.size() < 3 || ToUpper(value[0]) != u'C') continue;
        std::string host = c->host;
        for (char16_t ch : value.substr(2))
            host += ch == u'\\' ? std::string("/") : Utf16ToUtf8(std::u16string(1, ch));
        MakeHostFolders(host, kPrivateFolder);
    }
    return true;
}

// Switches to a root that must already have a profile. On failure the current machine stays in
// place.
bool UseMachineRoot(const std::string& hostFolder)
{
    auto machine = Machine::Load(hostFolder);
    if (!machine) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    Activate(machine);
    return true;
}

std::string MachineRootFolder() { return CurrentMachine()->Root(); }

std::u16string MachineProfileValue(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view defaultValue)
{
    return CurrentMachine()->Value(section, key, defaultValue);
}

// Edits the profile on disk. A machine already loaded is const, so if this root is the current one
// it is loaded anew and swapped in; otherwise the running machine is unaffected.
bool SetMachineProfileValue(const std::string& hostFolder, std::u16string_view section, std::u16string_view key,
                            std::u16string_view value)
{
    const std::string path = hostFolder + "/machine.ini";
    std::string bytes;
    if (!ReadHostFile(path, bytes)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    IniDocument profile = IniDocument::Parse(Utf8ToUtf16(bytes));
    profile.Set(section, key, value);
    if (!WriteFileAtomically(path, Utf16ToUtf8(profile.Serialise()), kPrivateFile)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    // Looks at the pointer directly, since CurrentMachine would load, or even create, a root
    // merely to edit a file.
    std::shared_ptr<const Machine> current;
    {
        std::lock_guard<std::mutex> guard(TheCurrent().lock);
        current = TheCurrent().machine;
    }
    if (current && Machine::Load(hostFolder) && Machine::Load(hostFolder)->Root() == current->Root())
        return UseMachineRoot(hostFolder);
    return true;
}

}  // namespace pal

namespace {

// Copies text and its terminator when it fits in *size characters (counting the terminator
// when countTerminator); *size gets the length written or needed.
BOOL CopyOut(const std::u16string& text, LPWSTR buffer, LPDWORD size, bool countTerminator)
{
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For "user" needed is 5. A buffer of 4 fails and *size becomes 5; on success *size is 5 with
    // countTerminator, else 4.
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(countTerminator ? ERROR_INSUFFICIENT_BUFFER : ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    *size = countTerminator ? needed : needed - 1;
    return TRUE;
}

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    // The caller must set dwOSVersionInfoSize first: it tells which of the two structures the
    // memory holds.
    if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                            info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const auto machine = pal::CurrentMachine();
    info->dwMajorVersion = machine->Number(u"System", u"MajorVersion", 6);
    info->dwMinorVersion = machine->Number(u"System", u"MinorVersion", 1);
    info->dwBuildNumber = machine->Number(u"System", u"BuildNumber", 7601);
    info->dwPlatformId = machine->Number(u"System", u"PlatformId", VER_PLATFORM_WIN32_NT);
    const std::u16string pack = machine->Value(u"System", u"ServicePack");
    // The 128 includes the terminator, so a longer name is cut to 127 characters.
    lstrcpynW(info->szCSDVersion, pack.c_str(), 128);
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
        // "Service Pack 1" has its first digit at index 13, which gives 1; a text without digits
        // gives 0.
        const std::size_t digit = pack.find_first_of(u"0123456789");
        ex->wServicePackMajor = digit == std::u16string::npos ? 0 : static_cast<WORD>(_wtoi(pack.c_str() + digit));
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

BOOL IsUserAnAdmin() { return pal::CurrentMachine()->Administrator() ? TRUE : FALSE; }

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size)
{
    return CopyOut(pal::CurrentMachine()->Value(u"System", u"UserName", u"user"), buffer, size, true);
}

LANGID GetUserDefaultLangID()
{
    return static_cast<LANGID>(pal::CurrentMachine()->Number(u"System", u"Language", 2052));
}
// One profile value serves the user, system and interface language, so the three cannot differ.
LANGID GetSystemDefaultLangID() { return GetUserDefaultLangID(); }
LANGID GetUserDefaultUILanguage() { return GetUserDefaultLangID(); }
