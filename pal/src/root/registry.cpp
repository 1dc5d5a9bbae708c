// The registry file.
//
// Format (UTF-8 text, one record a line, parents before their children):
//   vemi-registry 1
//   key <path>                       e.g. key HKEY_LOCAL_MACHINE\SOFTWARE\Morvale
//   value <type> :<name> <hex bytes> a value of the key above; the bytes as Windows keeps them
// In <path> and <name>, '%', blanks and control characters are written %XX. The file is
// replaced whole under an exclusive flock of <root>/registry.lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "kernel_object.h"
#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/registry.h"
#include "pal/text.h"
#include "path.h"
#include "registry_internal.h"

namespace pal {
namespace {

// Names compare without case, and an empty name is the key's default value. data holds the raw
// bytes for whatever type says, so a string is stored with exactly the terminators its writer
// passed.
struct RegValue {
    std::u16string name;
    DWORD type;
    std::string data;
};

// One key of the tree. A parent owns its children, so erasing a child frees the whole subtree.
// Values stay in the order they were added, which is the order RegEnumValueW counts in.
struct RegNode {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<RegNode>> children;  // by upper-case name
    std::vector<RegValue> values;

    // Null when there is no such child. The lookup folds case the same way AddChild does; the two
    // must agree or a stored key could not be found again.
    RegNode* Child(std::u16string_view child) const
    {
        auto it = children.find(UpperCase(child));
        return it == children.end() ? nullptr : it->second.get();
    }
    RegNode& AddChild(std::u16string_view child)
    {
        // operator[] makes an empty slot for a new name, which is filled below. An existing child
        // keeps the spelling it was created with: after SOFTWARE, adding Software returns the same
        // node, still named SOFTWARE.
        auto& slot = children[UpperCase(child)];
        if (!slot) {
            slot = std::make_unique<RegNode>();
            slot->name = child;
        }
        return *slot;
    }
    // The pointer goes into the vector, so adding or erasing a value of this key may invalidate
    // it.
    RegValue* Value(std::u16string_view valueName)
    {
        for (auto& v : values)
            if (EqualsNoCase(v.name, valueName)) return &v;
        return nullptr;
    }
};

// A key path's names: only '\\' separates, since '/' may be part of a key's name.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path) { return SplitNames(path, std::u16string_view(u"\\")); }

// A path without names gives top itself. Nothing is created on the way; callers that want missing
// keys made walk with AddChild instead.
RegNode* FindNode(RegNode& top, std::u16string_view path)
{
    RegNode* node = &top;
    for (const auto& name : SplitKeyPath(path)) {
        node = node->Child(name);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// Session Manager becomes Session%20Manager. With blanks gone from names, Read can split a value
// line at blanks and take one record from one line. UTF-8 bytes from 0x80 up pass unchanged.
std::string Escape(std::u16string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, a byte from 0x80 up would pass the <= 0x20
    // test and index hex below zero.
    for (unsigned char c : Utf16ToUtf8(text)) {
        if (c <= 0x20 || c == '%' || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Both cases are needed, because Escape writes upper-case digits and Write puts value data in
// lower case.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// With percent: literal bytes and %XX escapes; without: hex pairs only.
bool Unhex(std::string_view in, std::string& out, bool percent)
{
    // out may hold a partial result when this returns false, so it is meaningful only on success.
    // Empty input succeeds with empty output, which is how a value without data is read back.
    out.clear();
    for (std::size_t i = 0; i < in.size();) {
        if (percent && in[i] != '%') {
            out += in[i++];
            continue;
        }
        if (percent) ++i;
        // A cut-off pair fails: for %4 at the end, i stands on the 4 and i + 2 is one past the
        // size. Without percent, an odd number of digits fails here too.
        if (i + 2 > in.size()) return false;
        const int hi = HexDigit(in[i]), lo = HexDigit(in[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Depth first, so a key's line and its values come before its children's lines, as Read needs to
// know which key a value belongs to. The path is built from the stored spellings, not the
// upper-case map keys.
void Write(const RegNode& node, const std::u16string& path, std::string& out)
{
    // The nameless top node gets no record; it just starts the recursion, and its children become
    // the root keys.
    if (!path.empty()) {
        out += "key " + Escape(path) + "\n";
        static const char hex[] = "0123456789abcdef";
        for (const auto& v : node.values) {
            // The colon keeps the name field from being empty. A default value of type 4 with data
            // 01000000 is written as "value 4 : 01000000"; without the colon, Read would take the
            // data for the name.
            out += "value " + std::to_string(v.type) + " :" + Escape(v.name) + " ";
            for (unsigned char c : v.data) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            out += "\n";
        }
    }
    for (const auto& [upper, child] : node.children)
        Write(*child, path.empty() ? child->name : path + u"\\" + child->name, out);
}

// Lines of the file that do not parse (someone edited it by hand): a damaged key line with
// the value lines under it, or a value line that fails alone. They are written back as they
// stand at the top of the file, before any key line, where they read the same way again: a
// damaged line costs nothing but itself.
using KeptLines = std::vector<std::string>;

// Parses the file into top, and the lines that do not parse into kept.
void Read(std::string_view text, RegNode& top, KeptLines& kept)
{
    std::istringstream in{std::string(text)};
    std::string line;
    // Stays null until a good key line is read, so value lines above the first key go to kept.
    // That is what lets kept lines, written at the top, be read as kept again.
    RegNode* key = nullptr;
    bool keyDamaged = false;  // the value lines that follow belong to a damaged key line
    std::string decoded, name;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("vemi-registry ", 0) == 0) continue;
        if (line.rfind("key ", 0) == 0) {
            keyDamaged = !Unhex(std::string_view(line).substr(4), decoded, true);
            // Cleared before the damage check, so values below a damaged line cannot land in the
            // key read before it.
            key = nullptr;
            if (keyDamaged) {
                kept.push_back(line);
                continue;
            }
            key = &top;
            // Walking with AddChild makes parents that have no line of their own, and a key line
            // that appears twice adds to the same node.
            for (const auto& part : SplitKeyPath(Utf8ToUtf16(decoded)))
                key = &key->AddChild(part);
            continue;
        }
        if (line.rfind("value ", 0) == 0 && key != nullptr && !keyDamaged) {
            std::istringstream fields(line.substr(6));
            std::string type, escapedName, data;
            // A value with no data leaves the third field empty, and that decodes to zero bytes.
            // The line is stored only when both the name and the data decode.
            fields >> type >> escapedName >> data;
            if (!type.empty() && escapedName.size() >= 1 && escapedName[0] == ':' &&
                Unhex(std::string_view(escapedName).substr(1), name, true) && Unhex(data, decoded, false)) {
                key->values.push_back(RegValue{Utf8ToUtf16(name),
                                               static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10)), decoded});
                continue;
            }
        }
        // Reached by value lines that do not decode or have no key, and by lines that start with
        // none of the known words.
        kept.push_back(line);
    }
}

// The registry file of the root in use, cached while the file stays the same.
class Store {
public:
    // Runs f on the tree under the file lock; a change (f returning true in *changed) is
    // written back. Returns f's Win32 error.
    template <class F>
    DWORD Transact(bool write, F&& f)
    {
        // Guards top_, kept_ and stamp_ between threads, while the flock below works between
        // processes. It is held while f runs and is not recursive, so f must not call Transact
        // again, and must not keep node pointers, since a later Load may replace the tree.
        std::lock_guard<std::mutex> guard(lock_);
        const auto machine = CurrentMachine();
        const std::string path = machine->HostFile("registry");
        // The lock is a file of its own because the registry file is replaced on each write: a
        // lock on the replaced file would not hold back a process that opens the new one.
        // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock
        // on.
        const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0) return Win32ErrorFromErrno(errno);
        // Writers take the lock exclusively before they load, so that load, change and write are
        // one step and two processes cannot overwrite each other's changes. Readers share it. A
        // signal may interrupt the wait, which is then begun again.
        while (flock(lockFd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
        DWORD error = Load(path);
        bool changed = false;
        // f must leave the tree as it was when it returns an error or does not set changed:
        // nothing is written then, and the cached tree goes on serving later calls.
        if (error == ERROR_SUCCESS) error = f(*top_, changed);
        if (error == ERROR_SUCCESS && changed && write) {
            std::string text = "vemi-registry 1\n";
            for (const std::string& line : kept_)
                text += line + "\n";
            Write(*top_, u"", text);
            if (!WriteFileAtomically(path, text, 0600)) {
                error = Win32ErrorFromErrno(errno);
                stamp_ = {};  // reread: the tree holds a change the file lacks
            } else {
                // Stamped while the lock is still held, so that the stamp belongs to the file just
                // written and the next call can use the tree without reading it again.
                Stamp(path);
            }
        }
        close(lockFd);  // drops the flock
        return error;
    }

private:
    // What tells one state of the file from another. The path is part of it because the current
    // machine, and with it the file, may differ between calls. A default stamp has an empty path
    // and so does not match the stamp of a real path.
    struct FileStamp {
        std::string path;
        ino_t inode = 0;
        off_t size = -1;
        struct timespec mtime {};
        bool operator==(const FileStamp& o) const
        {
            return path == o.path && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };

    static FileStamp StampOf(const std::string& path)
    {
        FileStamp stamp;
        stamp.path = path;
        struct stat st {};
        // A file that is not there keeps inode 0 and size -1. Two such stamps of one path are
        // equal, so the tree of a missing file is cached as well.
        if (stat(path.c_str(), &st) == 0) {
            stamp.inode = st.st_ino;
            stamp.size = st.st_size;
            stamp.mtime = st.st_mtim;
        }
        return stamp;
    }
    void Stamp(const std::string& path) { stamp_ = StampOf(path); }

    DWORD Load(const std::string& path)
    {
        // Taken before the file is read. If someone edits the file during the read, the stamp is
        // the older one, and the next call sees a difference and reads again.
        const FileStamp now = StampOf(path);
        if (top_ && now == stamp_) return ERROR_SUCCESS;
        // Built aside and moved in at the end, so a failed read leaves the previous tree, kept
        // lines and stamp together.
        auto top = std::make_unique<RegNode>();
        KeptLines kept;
        std::string text;
        if (ReadHostFile(path, text)) {
            // A missing file is no error: the registry then starts with just the keys added below.
            Read(text, *top, kept);
        } else if (errno != ENOENT) {
            return Win32ErrorFromErrno(errno);
        }
        // These keys must exist for the predefined handles to work. They are added in memory
        // without setting changed, and reach the file with the next real write. Where the file
        // already has them, AddChild changes nothing.
        for (const char16_t* root : {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_USERS"})
            top->AddChild(root);
        top->Child(u"HKEY_LOCAL_MACHINE")->AddChild(u"SOFTWARE").AddChild(u"Classes");  // HKEY_CLASSES_ROOT
        top_ = std::move(top);
        kept_ = std::move(kept);
        stamp_ = now;
        return ERROR_SUCCESS;
    }

    std::mutex lock_;
    std::unique_ptr<RegNode> top_;
    KeptLines kept_;
    FileStamp stamp_;
};

Store& TheStore()
{
    // Created on first use and not destroyed, so code that runs while the process exits can still
    // reach the registry.
    static auto* store = new Store;
    return *store;
}

// Holds a path rather than a node, because nodes die when the file is reread or the key is
// deleted. Calls look the path up again; a handle whose key is gone gets ERROR_KEY_DELETED, and
// works again if a key of that path is created anew.
class RegistryKey : public KernelObject {
public:
    RegistryKey(std::u16string path, REGSAM access) : path(std::move(path)), access(access) {}
    std::u16string path;  // full, from the root key's name
    REGSAM access;
};

// The rights that make Open ask WritesRefused at once, so a caller is refused when opening and not
// at its first write.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

// The full path and access of a key handle; predefined keys have every right.
bool KeyOf(HKEY key, std::u16string& path, REGSAM& access)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    access = KEY_ALL_ACCESS;
    switch (value) {
        case 0x80000000:
            // The classes root is no tree of its own but this key, so what is written through
            // either path is seen through both, and the administrator rule for HKEY_LOCAL_MACHINE
            // covers it.
            path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
            return true;
        case 0x80000001:
            path = u"HKEY_CURRENT_USER";
            return true;
        case 0x80000002:
            path = u"HKEY_LOCAL_MACHINE";
            return true;
        case 0x80000003:
            path = u"HKEY_USERS";
            return true;
        default:
            break;
    }
    // The handle table checks the kind: a handle to some other object yields nothing here and ends
    // as ERROR_INVALID_HANDLE.
    auto object = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
    if (!object) return false;
    path = object->path;
    access = object->access;
    return true;
}

std::u16string Join(const std::u16string& path, LPCWSTR subKey)
{
    // No subkey means the key itself. Otherwise HKEY_LOCAL_MACHINE with SOFTWARE\Classes gives
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
    if (subKey == nullptr) return path;
    std::u16string out = path;
    for (const auto& name : SplitKeyPath(subKey))
        out += u"\\" + name;
    return out;
}

// Paths under HKEY_LOCAL_MACHINE need an administrator; those under the user roots do not. The
// path is folded to upper case first because callers may spell it in any case.
bool WritesRefused(const std::u16string& path)
{
    return UpperCase(path).rfind(u"HKEY_LOCAL_MACHINE", 0) == 0 && !CurrentMachine()->Administrator();
}

LSTATUS Open(HKEY key, LPCWSTR subKey, REGSAM access, PHKEY result, bool create, LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::u16string base;
    REGSAM baseAccess;
    if (!KeyOf(key, base, baseAccess)) return ERROR_INVALID_HANDLE;
    const std::u16string path = Join(base, subKey);
    // There is one tree for both views, so these flags select nothing and are not kept among the
    // handle's rights.
    access &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if ((access & kWriteAccess) != 0 && WritesRefused(path)) return ERROR_ACCESS_DENIED;
    bool created = false;
    // An open needs just the shared lock. A create takes the exclusive one from the start, as
    // whether the key is missing is known only once the tree is loaded.
    const DWORD error = TheStore().Transact(create, [&](RegNode& top, bool& changed) -> DWORD {
        if (FindNode(top, path) != nullptr) return ERROR_SUCCESS;
        // Tells a base key that has been deleted from a subkey that is merely absent, and keeps a
        // create from bringing the deleted base back.
        if (FindNode(top, base) == nullptr) return ERROR_KEY_DELETED;
        if (!create) return ERROR_FILE_NOT_FOUND;
        // Needed besides the check above, which looks at the requested rights: a create with
        // KEY_READ asks for no write right but would still add a key.
        if (WritesRefused(path)) return ERROR_ACCESS_DENIED;
        // Missing keys between the base and the last name are created too.
        RegNode* node = &top;
        for (const auto& name : SplitKeyPath(path))
            node = &node->AddChild(name);
        created = changed = true;
        return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
    // Done after the transaction, so the store's lock is not held here. If no handle can be had, a
    // key just created stays in the registry.
    HANDLE handle = InsertHandle(std::make_shared<RegistryKey>(path, access));
    if (handle == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    *result = reinterpret_cast<HKEY>(handle);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Copies bytes out the way the Reg*W calls do: a null buffer asks for the size.
LSTATUS CopyData(const std::string& data, LPBYTE out, LPDWORD size)
{
    if (size == nullptr) return out == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const auto needed = static_cast<DWORD>(data.size());
    const DWORD room = *size;
    *size = needed;
    if (out == nullptr) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    std::copy(data.begin(), data.end(), out);
    return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::u16string& name, LPWSTR out, LPDWORD length)
{
    if (out == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    // On entry *length counts the terminator, on return it does not. Classes has 7 characters, so
    // 7 is refused, 8 is enough, and 7 comes back. When refused, *length is left as it was.
    if (*length <= name.size()) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = u'\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Runs f on the key a handle names, with the access the call needs.
template <class F>
LSTATUS OnKey(HKEY key, REGSAM needed, bool write, F&& f)
{
    // The checks go from the handle to its rights to the administrator rule, before the file is
    // touched. With needed 0 any valid registry handle passes the second one. f then runs under
    // the store's lock with a node that exists.
    std::u16string path;
    REGSAM access;
    if (!KeyOf(key, path, access)) return ERROR_INVALID_HANDLE;
    if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (write && WritesRefused(path)) return ERROR_ACCESS_DENIED;
    return static_cast<LSTATUS>(TheStore().Transact(write, [&](RegNode& top, bool& changed) -> DWORD {
        RegNode* node = FindNode(top, path);
        if (node == nullptr) return ERROR_KEY_DELETED;
        return f(*node, changed);
    }));
}

}  // namespace

DWORD RecordPendingRename(const std::u16string& from, const std::u16string* to, bool replace)
{
    const std::u16string path = u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    if (WritesRefused(path)) return ERROR_ACCESS_DENIED;
    return TheStore().Transact(true, [&](RegNode& top, bool& changed) -> DWORD {
        // There is no handle here, so the path is walked from the top and missing keys are made.
        RegNode* node = &top;
        for (const auto& name : SplitKeyPath(path))
            node = &node->AddChild(name);
        RegValue* value = node->Value(u"PendingFileRenameOperations");
        if (value == nullptr) {
            node->values.push_back(RegValue{u"PendingFileRenameOperations", REG_MULTI_SZ, {}});
            value = &node->values.back();
        }
        // Pairs of strings, the target empty for a deletion, and one more terminator for the list.
        std::u16string list(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2);
        if (list.size() >= 2 && list.back() == u'\0' && list[list.size() - 2] == u'\0') list.pop_back();
        list += u"\\??\\" + from + u'\0';
        // The leading ! marks a move that may replace an existing target.
        if (to != nullptr) list += (replace ? u"!\\??\\" : u"\\??\\") + *to;
        list += u'\0';
        list += u'\0';
        value->type = REG_MULTI_SZ;
        value->data.assign(reinterpret_cast<const char*>(list.data()), list.size() * 2);
        changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace pal

// The class, options and security attributes are not used; a key is stored the same way whatever
// they say. A null subKey is refused here, while RegOpenKeyExW takes it as the key itself.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition)
{
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    return pal::Open(key, subKey, access, result, true, disposition);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return pal::Open(key, subKey, access, result, false, nullptr);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    // Checked before the lookup, so this error comes first even for a value that does not exist,
    // and *type is left alone.
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    return pal::OnKey(key, KEY_QUERY_VALUE, false, [&](pal::RegNode& node, bool&) -> DWORD {
        const pal::RegValue* value = node.Value(valueName != nullptr ? valueName : u"");
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        // Set before the data is copied, so a caller that gets ERROR_MORE_DATA or asks just for
        // the size still learns the type.
        if (type != nullptr) *type = value->type;
        return static_cast<DWORD>(pal::CopyData(value->data, data, size));
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    // Null data is accepted with size 0, which stores an empty value.
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    return pal::OnKey(key, KEY_SET_VALUE, true, [&](pal::RegNode& node, bool& changed) -> DWORD {
        const std::u16string name = valueName != nullptr ? valueName : u"";
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        // An existing value keeps its place and the spelling of its name; just type and data
        // change. The file is written even if they are the same as before.
        if (pal::RegValue* value = node.Value(name)) {
            value->type = type;
            value->data = bytes;
        } else {
            node.values.push_back(pal::RegValue{name, type, bytes});
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    return pal::OnKey(key, KEY_SET_VALUE, true, [&](pal::RegNode& node, bool& changed) -> DWORD {
        const std::u16string name = valueName != nullptr ? valueName : u"";
        for (auto it = node.values.begin(); it != node.values.end(); ++it) {
            if (!pal::EqualsNoCase(it->name, name)) continue;
            // The iterator is invalid after this, hence the return. Later values move down by one,
            // so a caller that deletes while it enumerates should not advance its index.
            node.values.erase(it);
            changed = true;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    if (subKey == nullptr || subKey[0] == u'\0') return ERROR_INVALID_PARAMETER;
    const auto names = pal::SplitKeyPath(subKey);
    if (names.empty()) return ERROR_INVALID_PARAMETER;
    // No right is asked of the handle itself; the administrator rule still applies because this is
    // a write.
    return pal::OnKey(key, 0, true, [&](pal::RegNode& node, bool& changed) -> DWORD {
        pal::RegNode* parent = &node;
        // Stops one name short of the end: for A\B\C it walks A and B, and C is looked up as the
        // target. A missing name on the way ends the loop with a null parent.
        for (std::size_t i = 0; i + 1 < names.size() && parent != nullptr; ++i)
            parent = parent->Child(names[i]);
        pal::RegNode* target = parent != nullptr ? parent->Child(names.back()) : nullptr;
        if (target == nullptr) return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is not deleted; the caller has to remove those first. Its values go
        // with it.
        if (!target->children.empty()) return ERROR_ACCESS_DENIED;
        parent->children.erase(pal::UpperCase(names.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                      LPDWORD classLength, LPFILETIME lastWrite)
{
    return pal::OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](pal::RegNode& node, bool&) -> DWORD {
        // The index counts in the order of the upper-case names, so a key created or deleted
        // between two calls can shift the ones after it.
        if (index >= node.children.size()) return ERROR_NO_MORE_ITEMS;
        auto it = node.children.begin();
        std::advance(it, index);
        const LSTATUS status = pal::CopyName(it->second->name, name, nameLength);
        if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
        // Keys have no class, so an empty one is returned. The room in *classLength must be read
        // here, before the next line overwrites it.
        if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = u'\0';
        if (classLength != nullptr) *classLength = 0;
        // The tree keeps no write times; a zero time is returned.
        if (lastWrite != nullptr) *lastWrite = FILETIME{};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size)
{
    return pal::OnKey(key, KEY_QUERY_VALUE, false, [&](pal::RegNode& node, bool&) -> DWORD {
        if (index >= node.values.size()) return ERROR_NO_MORE_ITEMS;
        const pal::RegValue& value = node.values[index];
        // The name comes first. If the data then does not fit, *nameLength has already been
        // changed: for Start it is 5, which is too small for a second try, so the caller must set
        // it again before calling once more.
        const LSTATUS status = pal::CopyName(value.name, name, nameLength);
        if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
        if (type != nullptr) *type = value.type;
        return static_cast<DWORD>(pal::CopyData(value.data, data, size));
    });
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined keys are not in the handle table; closing one does nothing and it stays usable.
    if (reinterpret_cast<ULONG_PTR>(key) >= 0x80000000 && reinterpret_cast<ULONG_PTR>(key) <= 0x80000003)
        return ERROR_SUCCESS;
    // The kind is checked before the removal, so that a handle to another sort of object is
    // refused and stays open.
    if (!pal::LookupHandleAs<pal::RegistryKey>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
    pal::RemoveHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}
