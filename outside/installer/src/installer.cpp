// The Installer's calls over packages read with libmsi. A run selects the package's features
// (Feature and Condition tables against INSTALLLEVEL) and the components they carry (whose own
// Condition holds), installs those components' files (from the embedded cabinet), registry
// values and shortcuts into the machine root, records the product under the Uninstall key with
// a copy of the package of its own in the Windows folder's "Installer" folder, and reports to
// the external UI handler as the Installer does. Every value read from the package is checked
// before anything changes (a bad one fails the run with ERROR_INSTALL_PACKAGE_INVALID); a
// cancel or a failure puts back everything the run changed.
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "condition.h"
#include "msi.h"
#include "package.h"
#include "pal/codepage.h"
#include "pal/machine.h"
#include "pal/path.h"
#include "pal/private_profile.h"

namespace {

using installer::ConditionContext;
using installer::EvaluateCondition;
using installer::Package;
using installer::Query;
using installer::Row;
using Properties = std::map<std::string, std::string>;

constexpr int kCancel = 2;  // IDCANCEL, the answer that ends a run
constexpr const char16_t* kProducts = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// ---- settings of the process and the handle table

std::mutex settingsLock;
INSTALLUILEVEL uiLevel = INSTALLUILEVEL_DEFAULT;
INSTALLUI_HANDLERW uiHandler = nullptr;
DWORD uiFilter = 0;
LPVOID uiContext = nullptr;
DWORD logMode = 0;
std::u16string logFile;
bool logAppend = false;

// A query being read. It shares ownership of its package, so closing the database handle leaves
// the view usable. The package is declared before the query because members are destroyed in
// reverse order: the query goes while its package still exists.
struct View {
    std::shared_ptr<Package> package;
    std::unique_ptr<Query> query;
    bool executed = false;
};
using Object = std::variant<std::shared_ptr<Package>, std::shared_ptr<View>, Row>;
// Guards the table and the counter. A handle is a key into this one map whatever it names; the
// variant tells a package, a view and a record apart.
std::mutex handlesLock;
std::map<MSIHANDLE, Object> handles;
MSIHANDLE nextHandle = 1;

// Handles count up from 1, which leaves 0 free as no handle (MsiCloseHandle accepts it). A closed
// number is not handed out again, so a stale handle finds nothing rather than another object.
MSIHANDLE AddHandle(Object object)
{
    std::lock_guard<std::mutex> hold(handlesLock);
    handles.emplace(nextHandle, std::move(object));
    return nextHandle++;
}

// Null for an unknown handle and for one of another kind, so a view passed where a record belongs
// is refused as an invalid handle. The pointer outlives the lock: map insertions do not move
// elements, but closing the handle ends its validity.
template <class T>
T* FindHandle(MSIHANDLE handle)
{
    std::lock_guard<std::mutex> hold(handlesLock);
    auto found = handles.find(handle);
    return found == handles.end() ? nullptr : std::get_if<T>(&found->second);
}

// ---- texts

std::string Utf8(std::u16string_view text) { return pal::Utf16ToUtf8(text); }
std::u16string Wide(std::string_view text) { return pal::Utf8ToUtf16(text); }

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Copies a text out as the Installer does: the length without the terminator comes back, and
// ERROR_MORE_DATA when the buffer cannot hold it with its terminator.
UINT CopyOut(const std::u16string& text, LPWSTR buffer, DWORD* size)
{
    if (size == nullptr) return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD room = *size;
    *size = static_cast<DWORD>(text.size());
    if (buffer == nullptr) return ERROR_SUCCESS;
    // The terminator needs a place too: the text "abc" with room for 3 gives "ab", a size of 3 and
    // ERROR_MORE_DATA, and fits with room for 4. A caller that gets ERROR_MORE_DATA must add one
    // to the returned size before it tries again.
    if (room <= text.size()) {
        if (room > 0) lstrcpynW(buffer, text.c_str(), static_cast<int>(room));
        return ERROR_MORE_DATA;
    }
    lstrcpynW(buffer, text.c_str(), static_cast<int>(room));
    return ERROR_SUCCESS;
}

// "NAME=value NAME="a ""quoted"" value"": a quoted value ends at a lone quote, "" inside it is
// one quote. False for a malformed line.
bool ParseCommandLine(std::u16string_view line, Properties& properties)
{
    size_t at = 0;
    while (true) {
        while (at < line.size() && line[at] == u' ')
            ++at;
        if (at == line.size()) return true;
        // A name runs up to the next =, so a word without one fails the line: in A B=1 the name
        // would be "A B", and the blank in it is refused.
        const size_t equals = line.find(u'=', at);
        if (equals == std::u16string_view::npos || equals == at) return false;
        const std::u16string_view name = line.substr(at, equals - at);
        if (name.find(u' ') != std::u16string_view::npos || name.find(u'"') != std::u16string_view::npos) return false;
        std::u16string value;
        at = equals + 1;
        if (at < line.size() && line[at] == u'"') {
            // For "a ""b""" each doubled quote adds one quote and the last one closes, which gives
            // a "b". Reaching the end of the line first means that the closing quote is absent.
            for (++at;; ++at) {
                if (at == line.size()) return false;
                if (line[at] == u'"') {
                    if (at + 1 < line.size() && line[at + 1] == u'"') {
                        value += u'"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += line[at];
            }
            if (at < line.size() && line[at] != u' ') return false;
        } else {
            while (at < line.size() && line[at] != u' ') {
                if (line[at] == u'"') return false;
                value += line[at++];
            }
        }
        // Names are stored in upper case, so a command line can set INSTALLDIR but cannot reach a
        // mixed-case name such as ProductCode. A name given twice keeps the last value, and NAME=
        // stores an empty one.
        properties[Upper(Utf8(name))] = Utf8(value);
    }
}

std::u16string ProductKey(const std::string& productCode) { return kProducts + Wide(productCode); }

// Reads one REG_SZ value of a product record. A missing value and one of another type both give an
// empty text; found tells these from a value that is present but empty.
std::u16string ReadProductValue(HKEY key, LPCWSTR name, bool* found = nullptr)
{
    DWORD type = 0, size = 0;
    const bool present = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
    if (found != nullptr) *found = present;
    if (!present) return {};
    // The registry reports the size in bytes and may count the terminator, hence the division here
    // and the trimming below.
    std::u16string value(size / sizeof(WCHAR), u'\0');
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size);
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return value;
}

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Picks the long half of a "short|long" name: "PROGRA~1|Program Files" gives "Program Files"; a
// name without a bar is returned whole.
std::u16string LongName(const std::string& name)
{
    const size_t bar = name.find('|');
    return Wide(bar == std::string::npos ? name : name.substr(bar + 1));
}

// Creates the folder and its missing parents; the folders made are appended to made.
bool MakeFolders(const std::u16string& folder, std::vector<std::u16string>& made)
{
    std::u16string path = folder;
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    // Two characters or fewer is a drive such as "C:", which ends the recursion.
    if (path.size() <= 2 || FileExists(path)) return true;
    const size_t slash = path.rfind(u'\\');
    // Parents first, so made lists outer folders before inner ones and an undo must walk it
    // backwards.
    if (slash != std::u16string::npos && !MakeFolders(path.substr(0, slash), made)) return false;
    if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
    made.push_back(path);
    return true;
}

// Removes the folder and its parents while they are empty.
void RemoveEmptyFolders(std::u16string folder)
{
    while (!folder.empty() && folder.back() == u'\\')
        folder.pop_back();
    // RemoveDirectoryW fails on a folder that still holds something, and that failure ends the
    // climb. From "C:\App\Bin" it tries that folder, then "C:\App", and stops at "C:" because of
    // the length test.
    while (folder.size() > 3 && RemoveDirectoryW(folder.c_str())) {
        const size_t slash = folder.rfind(u'\\');
        if (slash == std::u16string::npos) return;
        folder.resize(slash);
    }
}

HKEY RootKey(int root, const Properties& properties)
{
    switch (root) {
        case 0:
            return HKEY_CLASSES_ROOT;
        case 1:
            return HKEY_CURRENT_USER;
        case 2:
            return HKEY_LOCAL_MACHINE;
        case 3:
            return HKEY_USERS;
        // -1, the remaining value that Gather lets through, means per machine or per user
        // according to ALLUSERS.
        default: {
            auto all = properties.find("ALLUSERS");
            return all != properties.end() && all->second == "1" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        }
    }
}

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Gives nullopt when the key or the value does not exist. SetRegistryValue keeps that difference
// for its undo: an absent value is deleted again, an empty one is written back.
std::optional<RegistryValue> ReadValue(HKEY root, const std::u16string& key, const std::u16string& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value;
    DWORD size = 0;
    std::optional<RegistryValue> result;
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        result = std::move(value);
    }
    RegCloseKey(opened);
    return result;
}

// RegCreateKeyExW opens an existing key or creates it with its missing parents, so undo can
// restore a value whose key was deleted in between.
bool WriteValue(HKEY root, const std::u16string& key, const std::u16string& name, const RegistryValue& value)
{
    HKEY opened = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const bool written = RegSetValueExW(opened, name.c_str(), 0, value.type, value.data.data(),
                                        static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written;
}

// Deletes the value, then the key and its parents while they hold nothing.
void DeleteValue(HKEY root, std::u16string key, const std::u16string& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return;
    RegDeleteValueW(opened, name.c_str());
    RegCloseKey(opened);
    while (!key.empty()) {
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
        WCHAR text[256];
        DWORD length = 256, valueSize = 256;
        const bool empty =
            RegEnumKeyExW(opened, 0, text, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS &&
            RegEnumValueW(opened, 0, text, &valueSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
        RegCloseKey(opened);
        if (!empty || RegDeleteKeyW(root, key.c_str()) != ERROR_SUCCESS) return;
        const size_t slash = key.rfind(u'\\');
        if (slash == std::u16string::npos) return;
        key.resize(slash);
    }
}

// One name of a path as the tables write it: not empty, not "." or "..", and none of the
// characters a file name cannot hold (a separator among them).
bool IsPlainName(const std::string& name)
{
    // Folder and file names are appended to paths as they stand; a separator or ".." here would
    // lead to a place outside the folder that the tables name.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            return false;
    return true;
}

// "short|long" or one name, each plain.
bool IsFileName(const std::string& name)
{
    const size_t bar = name.find('|');
    if (bar == std::string::npos) return IsPlainName(name);
    return IsPlainName(name.substr(0, bar)) && IsPlainName(name.substr(bar + 1));
}

// A DefaultDir: "target[:source]", each a file name or "." (the parent folder itself).
bool IsDefaultDir(const std::string& value)
{
    // A part left out stands in as ".", which passes. For "APPDIR|My App:src" the names checked
    // are "APPDIR", "My App", "src" and ".".
    const size_t colon = value.find(':');
    for (const std::string& part : {value.substr(0, colon), colon == std::string::npos ? "." : value.substr(colon + 1)}) {
        const size_t bar = part.find('|');
        for (const std::string& name : {part.substr(0, bar), bar == std::string::npos ? "." : part.substr(bar + 1)})
            if (name != "." && !IsPlainName(name)) return false;
    }
    return true;
}

// The whole text must be the number: "12a", " 12", "+12", an empty text and a value beyond 64 bits
// all give nullopt.
std::optional<long long> Integer(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The kind of a Registry table value, from its unformatted text: "#x" binary, "#%" an
// expandable text, "##" a text that starts with one '#', "#" a number; otherwise a text (a
// list of texts when its formatted form holds [~]).
enum class ValueKind { Text, Expandable, Number, Binary };

// Through prefix the caller learns how many characters to drop before formatting. "#x0aff" drops 2
// and leaves "0aff", "#42" drops 1 and leaves "42", "##a" drops 1 and leaves "#a". A lone "#" is
// too short for a marker and stays a text.
ValueKind KindOf(const std::string& value, size_t& prefix)
{
    prefix = 0;
    if (value.size() < 2 || value[0] != '#') return ValueKind::Text;
    prefix = 2;
    if (value[1] == 'x' || value[1] == 'X') return ValueKind::Binary;
    if (value[1] == '%') return ValueKind::Expandable;
    if (value[1] == '#') {
        prefix = 1;  // the text keeps its second '#'
        return ValueKind::Text;
    }
    prefix = 1;
    return ValueKind::Number;
}

// The value for the formatted text that follows the prefix; nullopt when it is not one of
// its kind (a number that is not one, or beyond 32 bits; hex digits that are not, or odd).
std::optional<RegistryValue> ValueOf(ValueKind kind, const std::string& formatted)
{
    RegistryValue value;
    // Texts are stored as UTF-16 with their terminator, which the + 1 takes in: "ab" becomes 6
    // bytes.
    auto text = [&value](const std::u16string& wide, DWORD type) {
        value.type = type;
        const auto* bytes = reinterpret_cast<const BYTE*>(wide.c_str());
        value.data.assign(bytes, bytes + (wide.size() + 1) * sizeof(WCHAR));
    };
    switch (kind) {
        case ValueKind::Binary: {
            if (formatted.size() % 2 != 0) return std::nullopt;
            value.type = REG_BINARY;
            // "0aff" becomes the two bytes 0A FF. from_chars stops at a character that is not a
            // hex digit, so the test of stop catches a pair such as "1g".
            for (size_t at = 0; at < formatted.size(); at += 2) {
                unsigned byte = 0;
                const char* first = formatted.data() + at;
                const auto [stop, error] = std::from_chars(first, first + 2, byte, 16);
                if (error != std::errc() || stop != first + 2) return std::nullopt;
                value.data.push_back(static_cast<BYTE>(byte));
            }
            return value;
        }
        case ValueKind::Number: {
            const auto number = Integer(formatted);
            // The range takes both signed and unsigned 32-bit notation: -1 and 4294967295 both end
            // up as the DWORD FFFFFFFF.
            if (!number || *number < INT32_MIN || *number > UINT32_MAX) return std::nullopt;
            const DWORD dword = static_cast<DWORD>(*number);
            const auto* bytes = reinterpret_cast<const BYTE*>(&dword);
            value.type = REG_DWORD;
            value.data.assign(bytes, bytes + sizeof dword);
            return value;
        }
        case ValueKind::Expandable:
            text(Wide(formatted), REG_EXPAND_SZ);
            return value;
        case ValueKind::Text:
            break;
    }
    if (formatted.find('\0') == std::string::npos) {
        text(Wide(formatted), REG_SZ);
        return value;
    }
    // [~] separates the texts of a list; empty ends are only where the list joins another.
    std::u16string list;
    // An a, a null and a b become a, null, b, null and a last null that closes the list. Empty
    // texts are skipped, since an empty entry would end a REG_MULTI_SZ early.
    for (size_t at = 0; at <= formatted.size();) {
        const size_t end = std::min(formatted.find('\0', at), formatted.size());
        if (end > at) list += Wide(formatted.substr(at, end - at)) + u'\0';
        at = end + 1;
    }
    list += u'\0';
    if (list.size() == 1) list += u'\0';
    value.type = REG_MULTI_SZ;
    const auto* bytes = reinterpret_cast<const BYTE*>(list.data());
    value.data.assign(bytes, bytes + list.size() * sizeof(WCHAR));
    return value;
}

// A name for a new file in the folder that no file there has yet.
std::u16string UniqueName(const std::u16string& folder, const std::u16string& suffix)
{
    // Tick count and process id help to keep processes apart and the atomic counter does so for
    // threads; the existence test catches what is left. The folder must end in a backslash, and an
    // empty result means that no name was found.
    static std::atomic<UINT> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        WCHAR name[40];
        if (swprintf_s(name, 40, u"%x%x%x", static_cast<UINT>(GetTickCount()), static_cast<UINT>(GetCurrentProcessId()),
                       counter++) < 0)
            return {};
        const std::u16string path = folder + name + suffix;
        if (!FileExists(path)) return path;
    }
    return {};
}

// ---- one run

class Run {
public:
    // One run over one package, used once: construct, Execute, destroy. The handler and log
    // settings are copied under the lock here and then used without it, so a handler may call
    // MsiSetExternalUIW itself without a deadlock.
    Run(std::shared_ptr<Package> package, std::u16string packagePath, Properties properties)
        : package_(std::move(package)), packagePath_(std::move(packagePath)), properties_(std::move(properties))
    {
        std::lock_guard<std::mutex> hold(settingsLock);
        handler_ = uiHandler;
        filter_ = uiFilter;
        context_ = uiContext;
        logMode_ = logMode;
        if (!logFile.empty()) {
            log_ = CreateFileW(logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               logAppend ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (log_ == INVALID_HANDLE_VALUE) log_ = nullptr;
            // In append mode OPEN_ALWAYS leaves the position at the start, so it must first move
            // to the end or new lines would overwrite the older log.
            if (log_ != nullptr) SetFilePointer(log_, 0, nullptr, FILE_END);
        }
    }
    // Runs after Execute has committed or undone, so the backups in the scratch folder are no
    // longer needed and go with it. A run that ended in Gather has no scratch folder.
    ~Run()
    {
        if (log_ != nullptr) CloseHandle(log_);
        if (!scratch_.empty()) {
            std::string host;
            std::error_code ignored;
            if (pal::HostPathOf(scratch_, host)) std::filesystem::remove_all(host, ignored);
        }
    }

    UINT Execute(const std::u16string& commandLine);

private:
    // The message through the handler (when its filter takes it) and into the log; false when
    // the handler answered Cancel.
    bool Message(UINT type, const std::u16string& text)
    {
        // The top byte is the kind, and bit 1 << kind selects it in both masks:
        // INSTALLMESSAGE_ACTIONSTART is 0x08000000, kind 8, and matches
        // INSTALLLOGMODE_ACTIONSTART, 1 << 8.
        const UINT kind = type >> 24;
        if (log_ != nullptr && (logMode_ & (1u << kind)) != 0) Log(text);
        if (handler_ == nullptr || (filter_ & (1u << kind)) == 0) return true;
        return handler_(context_, type, text.c_str()) != kCancel;
    }
    void Log(const std::u16string& text)
    {
        const std::string line = Utf8(text) + "\r\n";
        DWORD written = 0;
        WriteFile(log_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    // Opens one phase of the run: the time-stamped action line, then a progress message announcing
    // kTicks for each ACTIONDATA message that follows. False when the handler cancelled at either;
    // the second is not sent after a cancel of the first.
    bool ActionStart(const char16_t* action, const char16_t* description)
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        WCHAR text[256];
        swprintf_s(text, 256, u"Action %02d:%02d:%02d: %s. %s", local.tm_hour, local.tm_min, local.tm_sec, action,
                   description);
        return Message(INSTALLMESSAGE_ACTIONSTART, text) &&
               Message(INSTALLMESSAGE_PROGRESS, u"1: 1 2: " + Wide(std::to_string(kTicks)) + u" 3: 1");
    }
    // The handler's answer is ignored, because the run is failing in either case and Execute
    // undoes its changes on the returned code.
    UINT Fail(const std::u16string& text)
    {
        Message(INSTALLMESSAGE_ERROR | 0x10, text);
        return ERROR_INSTALL_FAILURE;
    }

    std::string Property(const std::string& name) const
    {
        auto found = properties_.find(name);
        return found == properties_.end() ? std::string() : found->second;
    }
    std::u16string Folder(const std::string& directory);
    std::string Format(const std::string& text);
    bool Gather();
    bool SelectComponents();
    bool Selected(const std::string& component) const { return selected_.count(component) != 0; }
    bool ProductRegistered() const;
    UINT Install(const std::u16string& commandLine);
    UINT Remove();
    bool PlaceFile(const std::u16string& source, const std::u16string& destination);
    bool SetRegistryValue(HKEY root, const std::u16string& key, const std::u16string& name,
                          const std::optional<RegistryValue>& value);
    bool CreateKey(HKEY root, const std::u16string& key);
    void RemoveKeyTree(HKEY root, const std::u16string& key);
    std::u16string Scratch(const std::u16string& name) { return scratch_ + u"\\" + name; }

    static constexpr int kTicks = 1000;  // progress ticks of one file, value or shortcut

    struct FileEntry {
        std::string key, component, directory;
        std::u16string name;
    };
    struct RegistryEntry {
        std::string component;
        int root;
        std::string key, name;
        std::optional<std::string> value;  // none: the key alone ("+", "-" or "*" as name)
    };
    struct ShortcutEntry {
        std::string component, directory, name, target, arguments, description, workingDirectory;
    };
    struct ComponentEntry {
        std::string directory, condition;
    };
    struct FeatureEntry {
        std::string parent;
        long long level;
    };

    std::shared_ptr<Package> package_;
    std::u16string packagePath_;
    Properties properties_;
    INSTALLUI_HANDLERW handler_ = nullptr;
    DWORD filter_ = 0;
    LPVOID context_ = nullptr;
    DWORD logMode_ = 0;
    HANDLE log_ = nullptr;
    // Resolved folders by Directory key, filled by Folder. The entries depend on properties_, so a
    // change of properties after the first lookup needs a clear, as Remove does.
    std::map<std::string, std::u16string> folders_;
    std::map<std::string, std::pair<std::string, std::string>> directories_;  // parent, DefaultDir
    std::vector<FileEntry> files_;
    std::vector<RegistryEntry> registry_;
    std::vector<ShortcutEntry> shortcuts_;
    std::map<std::string, ComponentEntry> components_;
    std::map<std::string, FeatureEntry> features_;
    std::multimap<std::string, std::string> featureComponents_;  // feature, component
    std::multimap<std::string, std::pair<long long, std::string>> featureConditions_;  // level, condition
    std::set<std::string> selected_;  // the components this run installs or removes
    std::string cabinet_;
    std::u16string scratch_;
    // The two halves of the rollback. undo_ holds how to reverse the steps done so far and runs
    // backwards on failure; commit_ holds steps that cannot be reversed and runs forwards after
    // success. A new step that changes the machine must add its entry to one of them.
    std::vector<std::function<void()>> undo_, commit_;
    int backups_ = 0;
};

// Resolves a Directory key to a full path that ends in a backslash: a property of that name wins,
// then the known system folders, then the parent's path plus the target name. The recursion over
// parents ends because Gather has refused cycles and unknown parents, so Folder must not be called
// before it.
std::u16string Run::Folder(const std::string& directory)
{
    if (auto known = folders_.find(directory); known != folders_.end()) return known->second;
    std::u16string path;
    const std::string set = Property(directory);
    // First the folder for one user, second the one for all users, chosen by ALLUSERS; where both
    // entries are equal it makes no difference.
    static const std::map<std::string, std::pair<int, int>> standard = {
        {"ProgramFilesFolder", {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES}},
        {"CommonFilesFolder", {CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMON}},
        {"ProgramMenuFolder", {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}},
        {"StartMenuFolder", {CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU}},
        {"StartupFolder", {CSIDL_STARTUP, CSIDL_COMMON_STARTUP}},
        {"DesktopFolder", {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY}},
        {"AppDataFolder", {CSIDL_APPDATA, CSIDL_APPDATA}},
        {"LocalAppDataFolder", {CSIDL_LOCAL_APPDATA, CSIDL_LOCAL_APPDATA}},
        {"CommonAppDataFolder", {CSIDL_COMMON_APPDATA, CSIDL_COMMON_APPDATA}},
        {"PersonalFolder", {CSIDL_PERSONAL, CSIDL_PERSONAL}},
        {"SystemFolder", {CSIDL_SYSTEM, CSIDL_SYSTEM}},
        {"WindowsFolder", {CSIDL_WINDOWS, CSIDL_WINDOWS}},
        {"FontsFolder", {CSIDL_FONTS, CSIDL_FONTS}},
    };
    if (!set.empty()) {
        path = Wide(set);
    } else if (auto special = standard.find(directory); special != standard.end()) {
        WCHAR folder[MAX_PATH];
        const int csidl = Property("ALLUSERS") == "1" ? special->second.second : special->second.first;
        if (SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE)) path = folder;
    } else if (auto entry = directories_.find(directory); entry != directories_.end()) {
        std::string name = entry->second.second;
        if (const size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
        // A row without a parent, or one that is its own parent, is a root; its DefaultDir name
        // plays no part in the path.
        if (entry->second.first.empty() || entry->second.first == directory) {
            path = u"C:\\";  // TARGETDIR: the root drive
        } else {
            path = Folder(entry->second.first);
            if (name != ".") path += LongName(name);
        }
    }
    if (path.empty() || path.back() != u'\\') path += u'\\';
    folders_[directory] = path;
    return path;
}

// [NAME] a property or a folder, [#key] a file's path, [\c] the character c, [~] nothing.
std::string Run::Format(const std::string& text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t open = text.find('[', at);
        const size_t close = open == std::string::npos ? open : text.find(']', open);
        // Without a complete pair of brackets the rest is copied as it is.
        if (close == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        if (name.size() == 2 && name[0] == '\\') {
            out += name[1];
        } else if (name == "~") {
            out += '\0';  // the null character: it separates the texts of a list
        } else if (!name.empty() && name[0] == '#') {
            for (const FileEntry& file : files_)
                if (file.key == name.substr(1)) out += Utf8(Folder(file.directory) + file.name);
        } else if (properties_.count(name) != 0) {
            out += properties_[name];
        } else if (directories_.count(name) != 0) {
            out += Utf8(Folder(name));
        }
        at = close + 1;
    }
    return out;
}

// Reads the tables and checks every value the run will use; false for a package that holds
// one it cannot use (the run then changes nothing).
bool Run::Gather()
{
    // These five tables must be readable; Condition, Registry, Shortcut and Media are optional and
    // count as empty when their query fails.
    auto directories = package_->Select("SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`");
    auto components = package_->Select("SELECT `Component`, `Directory_`, `Condition` FROM `Component`");
    auto features = package_->Select("SELECT `Feature`, `Feature_Parent`, `Level` FROM `Feature`");
    auto featureComponents = package_->Select("SELECT `Feature_`, `Component_` FROM `FeatureComponents`");
    auto files = package_->Select("SELECT `File`, `Component_`, `FileName` FROM `File`");
    if (!directories || !components || !features || !featureComponents || !files) return false;
    for (const Row& row : *directories) {
        if (!row[0] || row[0]->empty() || !row[2] || !IsDefaultDir(*row[2])) return false;
        directories_[*row[0]] = {row[1].value_or(""), *row[2]};
    }
    // Every parent exists and every chain of parents ends at a root.
    for (const auto& [name, entry] : directories_) {
        std::string at = name;
        // A chain without a cycle has no more links than there are rows, so exceeding that count
        // proves a loop. Folder recurses over the same chain and would not end on one.
        for (size_t steps = 0;; ++steps) {
            const auto found = directories_.find(at);
            if (found == directories_.end() || steps > directories_.size()) return false;
            const std::string& parent = found->second.first;
            if (parent.empty() || parent == at) break;
            at = parent;
        }
    }
    for (const Row& row : *components) {
        // The checks follow the references: directories, then components, then what refers to
        // components, so a name is looked up in a map that is already full.
        if (!row[0] || row[0]->empty() || !row[1] || directories_.count(*row[1]) == 0) return false;
        components_[*row[0]] = {*row[1], row[2].value_or("")};
    }
    for (const Row& row : *features) {
        const auto level = Integer(row[2].value_or(""));
        if (!row[0] || row[0]->empty() || !level || *level < 0) return false;
        features_[*row[0]] = {row[1].value_or(""), *level};
    }
    for (const auto& [name, feature] : features_)
        if (!feature.parent.empty() && features_.count(feature.parent) == 0) return false;
    for (const Row& row : *featureComponents) {
        if (!row[0] || features_.count(*row[0]) == 0 || !row[1] || components_.count(*row[1]) == 0) return false;
        featureComponents_.emplace(*row[0], *row[1]);
    }
    for (const Row& row :
         package_->Select("SELECT `Feature_`, `Level`, `Condition` FROM `Condition`").value_or(std::vector<Row>{})) {
        const auto level = Integer(row[1].value_or(""));
        if (!row[0] || features_.count(*row[0]) == 0 || !level || *level < 0) return false;
        // Rows of one feature keep the order they were read in; SelectComponents lets the last one
        // that holds win.
        featureConditions_.emplace(*row[0], std::pair{*level, row[2].value_or("")});
    }
    for (const Row& row : *files) {
        // The key must be a plain name because Install uses it as a file name in the unpacked
        // cabinet.
        if (!row[0] || row[0]->empty() || !IsPlainName(*row[0]) || !row[1] || components_.count(*row[1]) == 0 ||
            !row[2] || !IsFileName(*row[2]))
            return false;
        files_.push_back({*row[0], *row[1], components_[*row[1]].directory, LongName(*row[2])});
    }
    for (const Row& row : package_->Select("SELECT `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`")
                              .value_or(std::vector<Row>{})) {
        const auto root = Integer(row[0].value_or(""));
        if (!root || *root < -1 || *root > 3 || !row[1] || row[1]->empty() || !row[4] ||
            components_.count(*row[4]) == 0)
            return false;
        const std::string name = row[2].value_or("");
        if (!row[3] && name != "+" && name != "-" && name != "*") return false;
        if (row[3]) {
            // The literal parts of a value of a fixed kind are checked here; what a property
            // puts in is checked when it is formatted.
            size_t prefix = 0;
            const ValueKind kind = KindOf(*row[3], prefix);
            // A number such as "#12a" is caught before anything changes; with a "[" the text
            // depends on properties, so Install makes the check then.
            if (row[3]->find('[') == std::string::npos && !ValueOf(kind, row[3]->substr(prefix))) return false;
        }
        registry_.push_back({*row[4], static_cast<int>(*root), *row[1], name, row[3]});
    }
    for (const Row& row :
         package_->Select("SELECT `Directory_`, `Name`, `Target`, `Arguments`, `Description`, `WkDir`, `Component_` "
                          "FROM `Shortcut`")
             .value_or(std::vector<Row>{})) {
        if (!row[0] || directories_.count(*row[0]) == 0 || !row[1] || !IsFileName(*row[1]) || !row[6] ||
            components_.count(*row[6]) == 0 || (row[5] && !row[5]->empty() && directories_.count(*row[5]) == 0))
            return false;
        shortcuts_.push_back({*row[6], *row[0], *row[1], row[2].value_or(""), row[3].value_or(""), row[4].value_or(""),
                              row[5].value_or("")});
    }
    // Only a name that starts with # is taken, as that marks a cabinet stored inside the package.
    // When several rows have one, the last wins.
    for (const Row& row : package_->Select("SELECT `Cabinet` FROM `Media`").value_or(std::vector<Row>{}))
        if (row[0] && !row[0]->empty() && (*row[0])[0] == '#') cabinet_ = row[0]->substr(1);
    return true;
}

// The product counts as installed when its Uninstall key holds LocalPackage as a text; the key
// alone is not enough.
bool Run::ProductRegistered() const
{
    HKEY product = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey(Property("ProductCode")).c_str(), 0, KEY_READ, &product) !=
        ERROR_SUCCESS)
        return false;
    bool found = false;
    ReadProductValue(product, u"LocalPackage", &found);
    RegCloseKey(product);
    return found;
}

// The features whose level (from the Feature table, or the last Condition row that holds) is
// above 0 and not above INSTALLLEVEL, under a parent that is selected too; the components they
// carry whose own condition holds. False when a condition is not well formed.
bool Run::SelectComponents()
{
    const bool installed = ProductRegistered();
    // Set before any condition is read, since conditions may test Installed; emplace leaves a
    // value that is already there.
    if (installed) properties_.emplace("Installed", "1");
    const ConditionContext context{
        [this](const std::string& name) { return Property(name); },
        [installed](char sign, const std::string&) {
            // Installed states: local when the product is; requested states are not known yet.
            if (sign == '!' || sign == '?') return installed ? 3 : 2;
            return -1;
        }};
    // An unset INSTALLLEVEL counts as 1, so features of level 1 are chosen and those of level 3
    // are not.
    const auto installLevel = Integer(Property("INSTALLLEVEL").empty() ? "1" : Property("INSTALLLEVEL"));
    if (!installLevel) return false;
    std::map<std::string, long long> levels;
    for (const auto& [name, feature] : features_) {
        long long level = feature.level;
        const auto [first, last] = featureConditions_.equal_range(name);
        for (auto condition = first; condition != last; ++condition) {
            const auto holds = EvaluateCondition(condition->second.second, context);
            if (!holds) return false;
            // No break here: with a table level of 1 and rows (3, true), (0, true) the feature
            // ends at 0, which turns it off. Going on also finds a malformed condition in a later
            // row.
            if (*holds) level = condition->second.first;
        }
        levels[name] = level;
    }
    std::set<std::string> features;
    for (const auto& [name, feature] : features_) {
        bool on = true;
        std::string at = name;
        // Climbs from the feature to its root and stops at the first one that is off. The bound on
        // steps ends a loop of parents; at is then not empty and the feature stays unselected.
        for (size_t steps = 0; on && !at.empty() && steps <= features_.size(); ++steps) {
            on = levels[at] > 0 && levels[at] <= *installLevel;
            at = features_[at].parent == at ? "" : features_[at].parent;
        }
        if (on && at.empty()) features.insert(name);
    }
    for (const auto& [feature, component] : featureComponents_) {
        if (features.count(feature) == 0) continue;
        const auto holds = EvaluateCondition(components_[component].condition, context);
        if (!holds) return false;
        // One selected feature is enough for a component, and the set keeps it once however many
        // features carry it.
        if (*holds) selected_.insert(component);
    }
    return true;
}

// Puts a file in place; what it replaces is kept aside until the run commits.
bool Run::PlaceFile(const std::u16string& source, const std::u16string& destination)
{
    // The undo entries are pushed so that walking them backwards deletes the new file, moves the
    // backup into place and then removes the folders that were made, inner ones first.
    std::vector<std::u16string> made;
    const size_t slash = destination.rfind(u'\\');
    if (!MakeFolders(destination.substr(0, slash), made)) return false;
    undo_.push_back([made] {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            RemoveDirectoryW(folder->c_str());
    });
    if (FileExists(destination)) {
        // Moved rather than deleted, so undo can bring the old file back; MOVEFILE_COPY_ALLOWED
        // lets the move cross volumes.
        const std::u16string backup = Scratch(u"backup" + Wide(std::to_string(backups_++)));
        if (!MoveFileExW(destination.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
            return false;
        undo_.push_back(
            [backup, destination] { MoveFileExW(backup.c_str(), destination.c_str(), MOVEFILE_COPY_ALLOWED); });
    }
    if (source.empty()) return true;  // a removal
    // Registered before the copy, so that a copy that fails halfway is deleted too.
    undo_.push_back([destination] { DeleteFileW(destination.c_str()); });
    if (!CopyFileW(source.c_str(), destination.c_str(), FALSE)) return false;
    // A package carries no execute bits; a program (by its extension, as the system decides)
    // is installed runnable, so that a person can start it from the host too.
    std::string host;
    std::error_code ignored;
    if (destination.size() > 4 && lstrcmpiW(destination.c_str() + destination.size() - 4, u".exe") == 0 &&
        pal::HostPathOf(destination, host))
        std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add,
                                     ignored);
    return true;
}

// A key the package makes on its own; made by this run, it goes again when the run fails.
bool Run::CreateKey(HKEY root, const std::u16string& key)
{
    HKEY opened = nullptr;
    // An existing key gets no undo entry, because the run must not delete what it did not make.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
        RegCloseKey(opened);
        return true;
    }
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    undo_.push_back([root, key] { RegDeleteKeyW(root, key.c_str()); });
    return true;
}

// A key the package removes with all it holds, once the removal commits.
void Run::RemoveKeyTree(HKEY root, const std::u16string& key)
{
    // Deferred to the commit because a deleted tree is not kept anywhere and could not be
    // restored.
    commit_.push_back([root, key] {
        std::function<void(const std::u16string&)> remove = [&](const std::u16string& at) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(root, at.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
            // The names are collected first: deleting while enumerating would shift the indexes
            // and skip keys. Children go before their parent, since RegDeleteKeyW refuses a key
            // that has subkeys.
            std::vector<std::u16string> children;
            WCHAR name[256];
            for (DWORD index = 0;; ++index) {
                DWORD length = 256;
                if (RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                children.emplace_back(name, length);
            }
            RegCloseKey(opened);
            for (const std::u16string& child : children)
                remove(at + u"\\" + child);
            RegDeleteKeyW(root, at.c_str());
        };
        remove(key);
    });
}

bool Run::SetRegistryValue(HKEY root, const std::u16string& key, const std::u16string& name,
                           const std::optional<RegistryValue>& value)
{
    // The old value is read before the write and captured by copy, so undo does not depend on
    // later steps. When several steps hit the same value, the backward walk ends at the oldest
    // one.
    std::optional<RegistryValue> old = ReadValue(root, key, name);
    undo_.push_back([root, key, name, old] {
        if (old)
            WriteValue(root, key, name, *old);
        else
            DeleteValue(root, key, name);
    });
    if (!value) return DeleteValue(root, key, name), true;
    return WriteValue(root, key, name, *value);
}

// Drives the run: Gather first, so a bad package ends it with nothing changed, then the scratch
// folder, then Install or Remove. Their result alone decides between commit_ and undo_; failures
// inside those steps are not reported.
UINT Run::Execute(const std::u16string& commandLine)
{
    if (!Gather()) return ERROR_INSTALL_PACKAGE_INVALID;
    // The scratch folder lies beside the cached packages and has a name of its own for this run;
    // Folder is usable from here on because Gather has filled the directories.
    scratch_ = UniqueName(Folder("WindowsFolder") + u"Installer\\", u"");
    std::vector<std::u16string> made;
    if (scratch_.empty() || !MakeFolders(scratch_, made)) return ERROR_INSTALL_FAILURE;
    Message(INSTALLMESSAGE_INITIALIZE, u"");
    if (log_ != nullptr) Log(u"=== Logging started: " + packagePath_ + u" ===\r\n******* Command Line: " + commandLine);
    // REMOVE is compared without case, so REMOVE=all removes as well.
    UINT result = Upper(Property("REMOVE")) == "ALL" ? Remove() : Install(commandLine);
    if (result == ERROR_SUCCESS) {
        for (auto& step : commit_)
            step();
    } else {
        // Backwards, because later steps build on earlier ones: a file must leave a folder before
        // the folder can be removed.
        for (auto step = undo_.rbegin(); step != undo_.rend(); ++step)
            (*step)();
    }
    if (log_ != nullptr) Log(u"=== Logging stopped: result " + Wide(std::to_string(result)) + u" ===");
    Message(INSTALLMESSAGE_TERMINATE, u"");
    return result;
}

// Copies files, writes registry values, makes shortcuts and records the product, in that order,
// reporting an item before it is handled. A return other than ERROR_SUCCESS makes Execute undo the
// steps so far, so nothing here cleans up by itself.
UINT Run::Install(const std::u16string& commandLine)
{
    const std::string productCode = Property("PRODUCTCODE").empty() ? Property("ProductCode") : Property("PRODUCTCODE");
    if (productCode.empty() || !SelectComponents()) return ERROR_INSTALL_PACKAGE_INVALID;
    std::vector<const FileEntry*> files;
    std::vector<const RegistryEntry*> values;
    std::vector<const ShortcutEntry*> shortcuts;
    for (const FileEntry& file : files_)
        if (Selected(file.component)) files.push_back(&file);
    for (const RegistryEntry& entry : registry_)
        if (Selected(entry.component)) values.push_back(&entry);
    for (const ShortcutEntry& shortcut : shortcuts_)
        if (Selected(shortcut.component)) shortcuts.push_back(&shortcut);
    const size_t items = files.size() + values.size() + shortcuts.size();
    // The progress total is the items times kTicks, matching the ticks announced by ActionStart: 3
    // files and 2 values give 5000.
    if (!Message(INSTALLMESSAGE_COMMONDATA, u"1: 0 2: " + Wide(Property("ProductLanguage")) + u" 3: 936") ||
        !Message(INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1") ||
        !Message(INSTALLMESSAGE_PROGRESS, u"1: 0 2: " + Wide(std::to_string(items * kTicks)) + u" 3: 0 4: 1"))
        return ERROR_INSTALL_USEREXIT;

    if (!ActionStart(u"InstallFiles", u"Copying new files")) return ERROR_INSTALL_USEREXIT;
    const std::u16string unpacked = Scratch(u"cab");
    std::string hostUnpacked;
    std::vector<std::u16string> made;
    // A run that installs no files needs no cabinet. Otherwise a missing cabinet name and a failed
    // extraction end the same way.
    if (!files.empty() &&
        (cabinet_.empty() || !MakeFolders(unpacked, made) || !pal::HostPathOf(unpacked, hostUnpacked) ||
         !package_->ExtractCabinet(cabinet_, hostUnpacked)))
        return Fail(u"Error 1335. The cabinet file required for this installation is corrupt and cannot be used.");
    for (const FileEntry* file : files) {
        const std::u16string destination = Folder(file->directory) + file->name;
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"File: " + file->name + u", Directory: " + Folder(file->directory)))
            return ERROR_INSTALL_USEREXIT;
        // The unpacked file is found under its File key, while the table's FileName gives the
        // installed name.
        if (!PlaceFile(unpacked + u"\\" + Wide(file->key), destination))
            return Fail(u"Error 1310. Error writing to file: " + destination);
    }
    if (!ActionStart(u"WriteRegistryValues", u"Writing system registry values")) return ERROR_INSTALL_USEREXIT;
    for (const RegistryEntry* entry : values) {
        const std::u16string key = Wide(Format(entry->key));
        const HKEY root = RootKey(entry->root, properties_);
        if (!entry->value) {  // the key alone: made when the name asks for it at install
            if (!Message(INSTALLMESSAGE_ACTIONDATA, u"Key: " + key)) return ERROR_INSTALL_USEREXIT;
            // The markers + and * create the key here; - acts at removal alone.
            if (entry->name != "-" && !CreateKey(root, key)) return Fail(u"Error 1402. Could not open key " + key);
            continue;
        }
        const std::u16string name = Wide(Format(entry->name));
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"Key: " + key + u", Name: " + name)) return ERROR_INSTALL_USEREXIT;
        size_t prefix = 0;
        // The kind is fixed from the unformatted text, so a property whose value starts with #
        // cannot turn a text into a number or binary value.
        const ValueKind kind = KindOf(*entry->value, prefix);
        const auto value = ValueOf(kind, Format(entry->value->substr(prefix)));
        if (!value) return Fail(u"Error 1406. Could not write value " + name + u" to key " + key);
        if (!SetRegistryValue(root, key, name, value))
            return Fail(u"Error 1406. Could not write value " + name + u" to key " + key);
    }
    if (!ActionStart(u"CreateShortcuts", u"Creating shortcuts")) return ERROR_INSTALL_USEREXIT;
    for (const ShortcutEntry* shortcut : shortcuts) {
        const std::u16string path = Folder(shortcut->directory) + LongName(shortcut->name);
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"Shortcut: " + LongName(shortcut->name)))
            return ERROR_INSTALL_USEREXIT;
        // A shortcut is a small profile file: its target, arguments and working folder.
        const std::u16string made = Scratch(u"shortcut" + Wide(std::to_string(backups_++)));
        const std::u16string target = Wide(Format(shortcut->target));
        const std::u16string folder = shortcut->workingDirectory.empty() ? u"" : Folder(shortcut->workingDirectory);
        // Built in the scratch folder and then placed like a file, so an existing shortcut is
        // backed up and undo works the same way.
        WritePrivateProfileStringW(u"Shortcut", u"Target", target.c_str(), made.c_str());
        WritePrivateProfileStringW(u"Shortcut", u"Arguments", Wide(Format(shortcut->arguments)).c_str(), made.c_str());
        WritePrivateProfileStringW(u"Shortcut", u"WorkingDirectory", folder.c_str(), made.c_str());
        WritePrivateProfileStringW(u"Shortcut", u"Description", Wide(shortcut->description).c_str(), made.c_str());
        if (!PlaceFile(made, path)) return Fail(u"Error 1310. Error writing to file: " + path);
    }

    // Registering the product is the last step; a cancel can no longer come after it. Each
    // product's package copy has a name of its own.
    const std::u16string cached = UniqueName(Folder("WindowsFolder") + u"Installer\\", u".msi");
    if (cached.empty() || !CopyFileW(packagePath_.c_str(), cached.c_str(), FALSE))
        return Fail(u"Error 1311. Could not cache " + cached);
    // The cached copy exists before the registry points to it; a failure in the registration below
    // deletes it again.
    undo_.push_back([cached] { DeleteFileW(cached.c_str()); });
    const std::u16string key = ProductKey(productCode);
    HKEY product = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &product, nullptr) != ERROR_SUCCESS)
        return Fail(u"Error 1402. Could not open key " + key);
    // Read before LocalPackage is overwritten, so that the copy of an earlier install can be
    // deleted at commit.
    bool existed = false;
    const std::u16string oldPackage = ReadProductValue(product, u"LocalPackage", &existed);
    RegCloseKey(product);
    // The selected components, null-separated with an extra null at the end. Remove takes this
    // list rather than evaluating conditions again, as properties may have changed since.
    std::u16string components;
    for (const std::string& component : selected_)
        components += Wide(component) + u'\0';
    components += u'\0';
    RegistryValue list{REG_MULTI_SZ, {}};
    const auto* bytes = reinterpret_cast<const BYTE*>(components.data());
    list.data.assign(bytes, bytes + components.size() * sizeof(WCHAR));
    auto text = [](const std::u16string& value) {
        const auto* bytes = reinterpret_cast<const BYTE*>(value.c_str());
        return RegistryValue{REG_SZ, std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(WCHAR))};
    };
    // These values go through SetRegistryValue, so a failed reinstall restores the earlier record.
    // CommandLine is kept whole because Remove parses it again to find the same folders.
    const std::pair<const char16_t*, RegistryValue> record[] = {
        {u"LocalPackage", text(cached)},
        {u"InstallLocation", text(Folder("INSTALLDIR"))},
        {u"Language", text(Wide(Property("ProductLanguage")))},
        {u"ProductName", text(Wide(Property("ProductName")))},
        {u"VersionString", text(Wide(Property("ProductVersion")))},
        {u"CommandLine", text(commandLine)},
        {u"Components", list},
    };
    for (const auto& [name, value] : record)
        if (!SetRegistryValue(HKEY_LOCAL_MACHINE, key, name, value)) return Fail(u"Error 1402. Could not open key " + key);
    // Waits for the commit: until then an undo may still put the old LocalPackage value back, and
    // it must name a file that exists.
    if (existed && oldPackage != cached) commit_.push_back([oldPackage] { DeleteFileW(oldPackage.c_str()); });
    return ERROR_SUCCESS;
}

// Takes out what the selected components brought. Files and shortcuts are moved to the scratch
// folder and values are saved for undo, so a cancel restores them; key trees, empty folders and
// the cached package go at commit.
UINT Run::Remove()
{
    const std::string productCode = Property("ProductCode");
    HKEY product = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductKey(productCode).c_str(), 0, KEY_READ, &product) != ERROR_SUCCESS)
        return ERROR_UNKNOWN_PRODUCT;
    const std::u16string recorded = ReadProductValue(product, u"CommandLine");
    const std::u16string localPackage = ReadProductValue(product, u"LocalPackage");
    RegCloseKey(product);
    // The folders the install chose (INSTALLDIR) hold for the removal too, unless it sets them.
    Properties installed;
    ParseCommandLine(recorded, installed);
    // emplace keeps what the run already has, so a value on the removal's own command line wins
    // over the recorded one.
    for (auto& [name, value] : installed)
        properties_.emplace(name, value);
    // Execute has already resolved WindowsFolder, so the cache is not empty, and entries made
    // before the recorded properties came in could be stale.
    folders_.clear();
    // What the install put in: the components it recorded.
    if (const auto list = ReadValue(HKEY_LOCAL_MACHINE, ProductKey(productCode), u"Components");
        list && list->type == REG_MULTI_SZ) {
        const std::u16string names(reinterpret_cast<const char16_t*>(list->data.data()), list->data.size() / sizeof(WCHAR));
        for (size_t at = 0; at < names.size();) {
            const size_t end = std::min(names.find(u'\0', at), names.size());
            if (end > at) selected_.insert(Utf8(names.substr(at, end - at)));
            at = end + 1;
        }
    } else if (!SelectComponents()) {
        return ERROR_INSTALL_PACKAGE_INVALID;
    }

    size_t items = 0;
    for (const FileEntry& file : files_)
        items += Selected(file.component);
    for (const RegistryEntry& entry : registry_)
        items += Selected(entry.component);
    for (const ShortcutEntry& shortcut : shortcuts_)
        items += Selected(shortcut.component);
    if (!Message(INSTALLMESSAGE_COMMONDATA, u"1: 0 2: " + Wide(Property("ProductLanguage")) + u" 3: 936") ||
        !Message(INSTALLMESSAGE_COMMONDATA, u"1: 2 2: 1") ||
        !Message(INSTALLMESSAGE_PROGRESS, u"1: 0 2: " + Wide(std::to_string(items * kTicks)) + u" 3: 0 4: 1"))
        return ERROR_INSTALL_USEREXIT;
    // Folders that lost a file or a shortcut; they are visited at commit, since undo needs them to
    // move the files back.
    std::vector<std::u16string> folders;
    if (!ActionStart(u"RemoveShortcuts", u"Removing shortcuts")) return ERROR_INSTALL_USEREXIT;
    for (const ShortcutEntry& shortcut : shortcuts_) {
        if (!Selected(shortcut.component)) continue;
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"Shortcut: " + LongName(shortcut.name))) return ERROR_INSTALL_USEREXIT;
        // An empty source makes PlaceFile move the shortcut away without putting anything in its
        // place. The result is not tested, so a shortcut that cannot be moved does not end the
        // removal.
        PlaceFile(u"", Folder(shortcut.directory) + LongName(shortcut.name));
        folders.push_back(Folder(shortcut.directory));
    }
    if (!ActionStart(u"RemoveRegistryValues", u"Removing system registry values")) return ERROR_INSTALL_USEREXIT;
    for (const RegistryEntry& entry : registry_) {
        if (!Selected(entry.component)) continue;
        const std::u16string key = Wide(Format(entry.key)), name = Wide(Format(entry.name));
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"Key: " + key + u", Name: " + name)) return ERROR_INSTALL_USEREXIT;
        if (!entry.value) {
            // The markers - and * take the whole tree away; + leaves it.
            if (entry.name != "+") RemoveKeyTree(RootKey(entry.root, properties_), key);
            continue;
        }
        SetRegistryValue(RootKey(entry.root, properties_), key, name, std::nullopt);
    }
    if (!ActionStart(u"RemoveFiles", u"Removing files")) return ERROR_INSTALL_USEREXIT;
    for (const FileEntry& file : files_) {
        if (!Selected(file.component)) continue;
        if (!Message(INSTALLMESSAGE_ACTIONDATA, u"File: " + file.name + u", Directory: " + Folder(file.directory)))
            return ERROR_INSTALL_USEREXIT;
        if (!PlaceFile(u"", Folder(file.directory) + file.name))
            return Fail(u"Error 1306. Another application has exclusive access to " + Folder(file.directory) +
                        file.name);
        folders.push_back(Folder(file.directory));
    }
    // Once the last value is gone, DeleteValue removes the product's key as well, if nothing else
    // is in it; MsiGetProductInfoW then answers ERROR_UNKNOWN_PRODUCT.
    for (const char16_t* name :
         {u"LocalPackage", u"InstallLocation", u"Language", u"ProductName", u"VersionString", u"CommandLine", u"Components"})
        SetRegistryValue(HKEY_LOCAL_MACHINE, ProductKey(productCode), name, std::nullopt);
    commit_.push_back([folders, localPackage] {
        for (const auto& folder : folders)
            RemoveEmptyFolders(folder);
        DeleteFileW(localPackage.c_str());
    });
    return ERROR_SUCCESS;
}

std::shared_ptr<Package> OpenPackage(LPCWSTR path)
{
    std::string host;
    if (path == nullptr || !pal::HostPathOf(path, host) || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    return std::shared_ptr<Package>(Package::Open(host));
}

}  // namespace

extern "C" {

// The handle keeps the package open until it is closed and no view shares it.
UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database)
{
    if (database == nullptr || persist != MSIDBOPEN_READONLY) return ERROR_INVALID_PARAMETER;
    auto package = OpenPackage(databasePath);
    if (package == nullptr) return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    *database = AddHandle(std::move(package));
    return ERROR_SUCCESS;
}

UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view)
{
    auto* package = FindHandle<std::shared_ptr<Package>>(database);
    if (package == nullptr || query == nullptr || view == nullptr) return ERROR_INVALID_HANDLE;
    auto opened = std::make_shared<View>();
    opened->package = *package;
    opened->query = installer::OpenQuery(**package, Utf8(query));
    if (opened->query == nullptr) return ERROR_BAD_QUERY_SYNTAX;
    *view = AddHandle(std::move(opened));
    return ERROR_SUCCESS;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE)
{
    auto* opened = FindHandle<std::shared_ptr<View>>(view);
    if (opened == nullptr) return ERROR_INVALID_HANDLE;
    if (!(*opened)->query->Execute()) return ERROR_FUNCTION_FAILED;
    (*opened)->executed = true;
    return ERROR_SUCCESS;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record)
{
    auto* opened = FindHandle<std::shared_ptr<View>>(view);
    if (opened == nullptr || record == nullptr) return ERROR_INVALID_HANDLE;
    // A fetch before MsiViewExecute is a wrong order of calls, not the end of the rows, and has
    // its own code.
    if (!(*opened)->executed) return ERROR_INVALID_HANDLE_STATE;
    // A fetched row becomes a record handle of its own, which stays in the table until the caller
    // closes it, even after the view is closed.
    auto row = (*opened)->query->Fetch();
    if (!row) return ERROR_NO_MORE_ITEMS;
    *record = AddHandle(std::move(*row));
    return ERROR_SUCCESS;
}

UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buffer, DWORD* size)
{
    auto* row = FindHandle<Row>(record);
    if (row == nullptr) return ERROR_INVALID_HANDLE;
    // A null field and a field number outside the record both read as an empty text, without an
    // error.
    const std::string text = field >= 1 && field <= row->size() ? (*row)[field - 1].value_or("") : std::string();
    return CopyOut(Wide(text), buffer, size);
}

UINT MsiCloseHandle(MSIHANDLE handle)
{
    std::lock_guard<std::mutex> hold(handlesLock);
    // Zero is accepted and does nothing; a second close of the same handle is an error.
    if (handle != 0 && handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR buffer, DWORD* size)
{
    if (product == nullptr || property == nullptr) return ERROR_INVALID_PARAMETER;
    static const char16_t* const known[] = {u"LocalPackage", u"InstallLocation", u"Language", u"ProductName",
                                            u"VersionString"};
    bool isKnown = false;
    for (const char16_t* name : known)
        isKnown = isKnown || lstrcmpW(name, property) == 0;
    if (!isKnown) return ERROR_UNKNOWN_PROPERTY;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kProducts + std::u16string(product)).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ERROR_UNKNOWN_PRODUCT;
    bool found = false;
    // A product counts as known only with a LocalPackage that is not empty. The requested property
    // itself may be missing and then comes back as an empty text.
    const std::u16string value = ReadProductValue(key, u"LocalPackage", &found);
    const std::u16string answer = ReadProductValue(key, property);
    RegCloseKey(key);
    if (!found || value.empty()) return ERROR_UNKNOWN_PRODUCT;
    return CopyOut(answer, buffer, size);
}

// Parses the command line, opens the package, takes the machine-wide mutex and lets a Run do the
// work. A malformed line and a package that does not open are refused before the mutex exists, so
// they leave nothing to release.
UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine)
{
    Properties overrides;
    if (!ParseCommandLine(commandLine != nullptr ? commandLine : u"", overrides)) return ERROR_INVALID_COMMAND_LINE;
    auto package = OpenPackage(packagePath);
    if (package == nullptr) return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    // One run at a time on the machine, as the Installer's execute mutex makes it.
    HANDLE running = CreateMutexW(nullptr, FALSE, u"Global\\_MSIExecute");
    if (running == nullptr) return ERROR_INSTALL_FAILURE;
    // A wait of zero means no queue: a second run gets ERROR_INSTALL_ALREADY_RUNNING at once.
    if (WaitForSingleObject(running, 0) != WAIT_OBJECT_0) {
        CloseHandle(running);
        return ERROR_INSTALL_ALREADY_RUNNING;
    }
    // The command line is laid over the package's own properties, so its value wins where both set
    // a name.
    Properties properties = package->Properties();
    for (auto& [name, value] : overrides)
        properties[name] = value;
    UINT result;
    {
        // The inner block destroys the Run before the mutex is released, so the log is closed and
        // the scratch folder cleared away when the next run can start.
        Run run(std::move(package), packagePath, std::move(properties));
        result = run.Execute(commandLine != nullptr ? commandLine : u"");
    }
    ReleaseMutex(running);
    CloseHandle(running);
    return result;
}

// Stores the level and returns the one before; INSTALLUILEVEL_NOCHANGE makes it a pure query. The
// window is not used.
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND*)
{
    std::lock_guard<std::mutex> hold(settingsLock);
    const INSTALLUILEVEL previous = uiLevel;
    if (level != INSTALLUILEVEL_NOCHANGE) uiLevel = level;
    return previous;
}

// Handler, filter and context change together under the lock, so a Run never pairs one caller's
// handler with another's context. The previous handler is returned so that a caller can put it
// back.
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context)
{
    std::lock_guard<std::mutex> hold(settingsLock);
    const INSTALLUI_HANDLERW previous = uiHandler;
    uiHandler = handler;
    uiFilter = filter;
    uiContext = context;
    return previous;
}

UINT MsiEnableLogW(DWORD mode, LPCWSTR file, DWORD attributes)
{
    std::lock_guard<std::mutex> hold(settingsLock);
    // A null file turns logging off. The file itself is opened by the next Run, so a bad path is
    // not reported here.
    logMode = file != nullptr ? mode : 0;
    logFile = file != nullptr ? file : u"";
    logAppend = (attributes & INSTALLLOGATTRIBUTES_APPEND) != 0;
    return ERROR_SUCCESS;
}

UINT MsiGetFileVersionW(LPCWSTR path, LPWSTR version, DWORD* versionSize, LPWSTR language, DWORD* languageSize)
{
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::u16string own = std::u16string(system) + u"\\msi.dll";
    if (lstrcmpiW(own.c_str(), path) == 0) {
        const std::u16string answer = pal::MachineProfileValue(u"Installer", u"Version", u"4.5.6002.18005");
        if (language != nullptr && languageSize != nullptr) CopyOut(u"0", language, languageSize);
        return CopyOut(answer, version, versionSize);
    }
    // Any other file answers from its version resource.
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    // Size zero covers both a missing file and one without a version resource; the attributes tell
    // them apart.
    if (size == 0) return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? ERROR_FILE_NOT_FOUND : ERROR_FILE_INVALID;
    std::vector<BYTE> block(size);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, handle, size, block.data()) || !VerQueryValueW(block.data(), u"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO))
        return ERROR_FILE_INVALID;
    VS_FIXEDFILEINFO fixed{};
    // Copied out of the block, so the code does not depend on the alignment of the returned
    // pointer.
    std::memcpy(&fixed, value, sizeof fixed);
    if (fixed.dwSignature != 0xFEEF04BDu) return ERROR_FILE_INVALID;
    WCHAR text[64];
    // Each DWORD packs two numbers, the leading one in the upper half: an MS part of 0x00040005
    // prints as 4.5.
    swprintf_s(text, 64, u"%u.%u.%u.%u", fixed.dwFileVersionMS >> 16, fixed.dwFileVersionMS & 0xFFFF,
               fixed.dwFileVersionLS >> 16, fixed.dwFileVersionLS & 0xFFFF);
    if (language != nullptr && languageSize != nullptr) {
        WCHAR languages[16] = u"0";
        // A translation entry is a language word followed by a code page word, hence the minimum
        // of 4 bytes; the first word is taken, and 0x0409 prints as 1033. Without an entry the
        // language stays 0.
        if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
            WORD first = 0;
            std::memcpy(&first, value, sizeof first);
            swprintf_s(languages, 16, u"%u", static_cast<UINT>(first));
        }
        CopyOut(languages, language, languageSize);
    }
    return CopyOut(text, version, versionSize);
}

}  // extern "C"
