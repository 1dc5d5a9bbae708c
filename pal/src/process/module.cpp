/*
 * Implements Windows modules, their resources and file version data on top of dlopen and dlsym. An
 * HMODULE is the address of a Module record, kept in one table for loaded libraries, with a
 * separate record for the program. Resources come from a bundle at the end of the module's file,
 * mapped when first asked for; an HRSRC points to an entry of that bundle and the loaded data
 * points into the mapping, so both end with the module. The version functions map a file's bundle
 * just long enough to copy its version resource, and VerQueryValueW then walks that copy.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/machine.h"
#include "pal/module.h"
#include "pal/text.h"
#include "pal/path.h"
#include "path.h"
#include "process_internal.h"
#include "resource_format.h"

namespace pal {
namespace {

// A module's resources: its bundle, mapped read-only for the module's lifetime.
class Bundle {
public:
    ~Bundle()
    {
        // Ends every pointer that Data() gave out.
        if (map_ != nullptr) munmap(map_, mapLength_);
    }
    // Maps the bundle at the end of the file; an empty bundle when the file has none.
    void Open(const std::string& host)
    {
        const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        resources::Trailer trailer{};
        // The order of the checks matters: the size test keeps the read offset from going
        // negative, and the two bundleSize limits keep the subtractions here and in Index from
        // wrapping.
        const bool ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof trailer) &&
                        pread(fd, &trailer, sizeof trailer, st.st_size - static_cast<off_t>(sizeof trailer)) ==
                            static_cast<ssize_t>(sizeof trailer) &&
                        std::memcmp(trailer.magic, resources::kMagic, sizeof trailer.magic) == 0 &&
                        trailer.bundleSize <= static_cast<std::uint64_t>(st.st_size) &&
                        trailer.bundleSize >= sizeof trailer;
        if (ok) {
            const auto start = static_cast<std::uint64_t>(st.st_size) - trailer.bundleSize;
            const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
            // mmap needs an offset on a page boundary, so the mapping may start before the bundle.
            // With 4096-byte pages, a 10000-byte file and a 3000-byte bundle, start is 7000,
            // mapStart 4096, the length 5904 and base_ lies 2904 bytes into the mapping.
            const std::uint64_t mapStart = start & ~(page - 1);
            mapLength_ = static_cast<std::size_t>(st.st_size - static_cast<off_t>(mapStart));
            void* map = mmap(nullptr, mapLength_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(mapStart));
            if (map != MAP_FAILED) {
                map_ = map;
                base_ = static_cast<const char*>(map) + (start - mapStart);
                // Without entries, Matches reports that the file has no resource data; the mapping
                // itself stays until the destructor.
                if (!Index(trailer)) entries_.clear();
            }
        }
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }

    // The entries of one type and name.
    std::vector<const resources::Entry*> Matches(LPCWSTR type, LPCWSTR name, DWORD& error) const
    {
        // Several entries can match, differing in language, and Choose picks among them. The
        // pointers lead into entries_, which does not change after Open.
        std::vector<const resources::Entry*> found;
        // Tells a missing name from a missing type when nothing is found.
        bool typeSeen = false;
        for (const auto& entry : entries_) {
            if (!Is(entry, (entry.flags & resources::kTypeIsName) != 0, entry.typeId, entry.typeOffset,
                    entry.typeLength, type))
                continue;
            typeSeen = true;
            if (Is(entry, (entry.flags & resources::kNameIsName) != 0, entry.nameId, entry.nameOffset, entry.nameLength,
                   name))
                found.push_back(&entry);
        }
        error = found.empty() ? (entries_.empty() ? ERROR_RESOURCE_DATA_NOT_FOUND
                                 : typeSeen       ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                  : ERROR_RESOURCE_TYPE_NOT_FOUND)
                              : ERROR_SUCCESS;
        return found;
    }
    const void* Data(const resources::Entry& entry) const { return base_ + entry.dataOffset; }

private:
    // Checks every offset before anything is used: a damaged bundle has no resources.
    bool Index(const resources::Trailer& trailer)
    {
        // The bundle holds the data first, then the directory, the names and last the trailer;
        // offsets count from the bundle's start.
        const std::uint64_t size = trailer.bundleSize - sizeof trailer;
        const std::uint64_t directoryBytes = static_cast<std::uint64_t>(trailer.count) * sizeof(resources::Entry);
        // Each limit is tested by subtracting from what is left, after the offset itself has
        // passed, so no sum can overflow.
        if (trailer.directoryOffset > size || directoryBytes > size - trailer.directoryOffset) return false;
        const std::uint64_t namesStart = trailer.directoryOffset + directoryBytes;
        // namesLength counts UTF-16 units, hence the doubling to compare it with bytes.
        if (static_cast<std::uint64_t>(trailer.namesLength) * 2 > size - namesStart) return false;
        names_ = reinterpret_cast<const char16_t*>(base_ + namesStart);
        namesLength_ = trailer.namesLength;
        entries_.resize(trailer.count);
        std::memcpy(entries_.data(), base_ + trailer.directoryOffset, directoryBytes);
        for (const auto& e : entries_) {
            // Data must end before the directory: with the directory at 100, an entry at 90 may
            // have 10 bytes, and 11 are refused.
            if (e.dataOffset > trailer.directoryOffset || e.dataSize > trailer.directoryOffset - e.dataOffset)
                return false;
            // Name offsets and lengths are in UTF-16 units, like namesLength_.
            if (e.typeOffset > namesLength_ || e.typeLength > namesLength_ - e.typeOffset) return false;
            if (e.nameOffset > namesLength_ || e.nameLength > namesLength_ - e.nameOffset) return false;
        }
        return true;
    }

    bool Is(const resources::Entry&, bool isName, std::uint16_t id, std::uint32_t offset, std::uint32_t length,
            LPCWSTR wanted) const
    {
        // This test must come first: an integer id is passed in the pointer itself, and reading it
        // as a string would touch an invalid address.
        if (IS_INTRESOURCE(wanted)) return !isName && id == reinterpret_cast<ULONG_PTR>(wanted);
        // A string such as #16 also means the integer id 16.
        if (wanted[0] == u'#') return !isName && id == static_cast<std::uint16_t>(_wtoi(wanted + 1));
        // Stored names are compared by their length and need no terminator.
        return isName && CompareNoCase(names_ + offset, length, wanted, wcslen(wanted)) == 0;
    }

    void* map_ = nullptr;
    std::size_t mapLength_ = 0;
    const char* base_ = nullptr;
    const char16_t* names_ = nullptr;
    std::uint32_t namesLength_ = 0;
    std::vector<resources::Entry> entries_;
};

// Its address is the HMODULE, so a record must not move while it is loaded; the table therefore
// holds it through a unique_ptr.
struct Module {
    void* library = nullptr;  // null for the program
    std::string host;
    std::u16string windows;
    // Counts successful LoadLibraryW calls not yet matched by FreeLibrary; changed under the
    // table's lock.
    int references = 1;
    std::once_flag mapped;
    Bundle bundle;

    const Bundle& Resources()
    {
        // Threads asking at the same time wait for one Open; after that the bundle is only read
        // and needs no lock.
        std::call_once(mapped, [this] { bundle.Open(host); });
        return bundle;
    }
};

struct Modules {
    std::mutex lock;
    std::list<std::unique_ptr<Module>> loaded;
    Module program;
};

Modules& TheModules()
{
    // Never destroyed, so module handles can still be looked up while the process exits.
    static auto* modules = [] {
        auto* m = new Modules;
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        // readlink writes no terminator, so the length is passed. If it fails, host stays empty
        // and the program has no resources.
        if (n > 0) m->program.host.assign(buffer, static_cast<std::size_t>(n));
        // A null path makes dlopen return a handle for the program itself, so GetProcAddress can
        // search it like a library.
        m->program.library = dlopen(nullptr, RTLD_NOW);
        return m;
    }();
    return *modules;
}

// The module behind a handle (null: the program), or null when it is not loaded.
Module* ModuleOf(HMODULE handle)
{
    Modules& modules = TheModules();
    if (handle == nullptr) return &modules.program;
    std::lock_guard<std::mutex> guard(modules.lock);
    if (reinterpret_cast<Module*>(handle) == &modules.program) return &modules.program;
    // Handles are compared as addresses and never followed, so an unknown one gives null. The lock
    // ends on return: the record stays valid only while the module stays loaded.
    for (const auto& m : modules.loaded)
        if (reinterpret_cast<HMODULE>(m.get()) == handle) return m.get();
    return nullptr;
}

using DllEntry = BOOL (*)(HMODULE, DWORD, LPVOID);

}  // namespace
}  // namespace pal

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string_view name(fileName);
    // Accepts only a full path with a drive, such as C:\app\x.dll; there is no search for a bare
    // x.dll.
    if (name.size() < 3 || name[1] != u':' || (name[2] != u'\\' && name[2] != u'/')) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    pal::HostPath target;
    if (!pal::TranslatePath(name, pal::PathUse::Read, target)) return nullptr;
    if (!target.exists) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    pal::Modules& modules = pal::TheModules();
    std::unique_lock<std::mutex> guard(modules.lock);
    for (const auto& m : modules.loaded) {
        // Compares host paths, so different spellings that translate to the same host path share
        // one record. A repeated load adds a reference and does not call DllMain again.
        if (m->host == target.host) {
            ++m->references;
            return reinterpret_cast<HMODULE>(m.get());
        }
    }
    // Runs under the lock so that two threads cannot both add the same file. RTLD_NOW makes
    // unresolved functions fail the load here instead of at their first call.
    void* library = dlopen(target.host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto module = std::make_unique<pal::Module>();
    module->library = library;
    module->host = target.host;
    module->windows = target.full;
    auto* raw = module.get();
    modules.loaded.push_back(std::move(module));
    // DllMain may itself call functions that take this lock, so it must run without it.
    guard.unlock();
    auto entry = reinterpret_cast<pal::DllEntry>(dlsym(library, "DllMain"));
    // DllMain is optional; returning FALSE from it undoes the load.
    if (entry != nullptr && !entry(reinterpret_cast<HMODULE>(raw), DLL_PROCESS_ATTACH, nullptr)) {
        guard.lock();
        modules.loaded.remove_if([raw](const auto& m) { return m.get() == raw; });
        dlclose(library);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(raw);
}

BOOL FreeLibrary(HMODULE module)
{
    pal::Module* m = pal::ModuleOf(module);
    // ModuleOf takes null for the program, so a null handle has to be refused here.
    if (m == nullptr || m->library == nullptr || module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pal::Modules& modules = pal::TheModules();
    std::unique_lock<std::mutex> guard(modules.lock);
    // After two loads the first call takes the count from 2 to 1 and leaves the library in place.
    if (--m->references > 0) return TRUE;
    guard.unlock();
    // The record is still in the table here, so DllMain can use its own handle while it detaches.
    if (auto entry = reinterpret_cast<pal::DllEntry>(dlsym(m->library, "DllMain")))
        entry(module, DLL_PROCESS_DETACH, nullptr);
    // Copied out because remove_if destroys the record that m points to.
    void* library = m->library;
    guard.lock();
    modules.loaded.remove_if([m](const auto& each) { return each.get() == m; });
    guard.unlock();
    dlclose(library);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    pal::Module* m = pal::ModuleOf(module);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Values below 65536 are ordinals, not addresses. dlsym finds symbols by name only, so they
    // are refused before being read as text.
    if (procName == nullptr || (reinterpret_cast<ULONG_PTR>(procName) >> 16) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(m->library, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    pal::Modules& modules = pal::TheModules();
    // Adds no reference, here or below, so the result must not be passed to FreeLibrary.
    if (moduleName == nullptr) return reinterpret_cast<HMODULE>(&modules.program);
    std::u16string wanted = moduleName;
    const bool path = wanted.find_first_of(u"\\/") != std::u16string::npos;
    // A bare name without a dot gets .dll, so foo finds foo.dll; a name with a path is compared
    // with the full Windows path as given.
    if (!path && wanted.find(u'.') == std::u16string::npos) wanted += u".dll";
    std::lock_guard<std::mutex> guard(modules.lock);
    for (const auto& m : modules.loaded) {
        const std::u16string candidate = path ? m->windows : m->windows.substr(m->windows.rfind(u'\\') + 1);
        if (pal::EqualsNoCase(candidate, wanted)) return reinterpret_cast<HMODULE>(m.get());
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    pal::Module* m = pal::ModuleOf(module);
    if (m == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string path = m == &pal::TheModules().program ? pal::OwnImagePath() : m->windows;
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Strictly less, to leave room for the terminator, which the returned length does not count.
    if (path.size() < size) {
        std::copy(path.begin(), path.end(), fileName);
        fileName[path.size()] = u'\0';
        return static_cast<DWORD>(path.size());
    }
    // A path that is too long is cut: with size 5 the caller gets 4 characters and the terminator,
    // and the return value 5 equals the size passed in.
    std::copy(path.begin(), path.begin() + (size - 1), fileName);
    fileName[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

namespace {

// With exact set, only that language will do. Otherwise the preferred languages are tried in turn,
// and the first match in the bundle serves when none of them is there.
HRSRC Choose(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> exact)
{
    pal::Module* m = pal::ModuleOf(module);
    if (m == nullptr || type == nullptr || name == nullptr) {
        SetLastError(m == nullptr ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    const auto found = m->Resources().Matches(type, name, error);
    if (found.empty()) {
        SetLastError(error);
        return nullptr;
    }
    std::vector<WORD> order;
    if (exact) {
        order = {*exact};
    } else {
        order = {GetUserDefaultUILanguage(), LANG_NEUTRAL, 1033};
    }
    // Languages form the outer loop, so their order wins over the order of entries in the bundle.
    for (WORD language : order)
        for (const auto* entry : found)
            if (entry->language == language) return reinterpret_cast<HRSRC>(const_cast<pal::resources::Entry*>(entry));
    if (exact) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<pal::resources::Entry*>(found.front()));
}

}  // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return Choose(module, type, name, std::nullopt); }

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    // LANG_NEUTRAL asks for the usual search order, not for neutral entries alone.
    return Choose(module, type, name, language == LANG_NEUTRAL ? std::nullopt : std::optional<WORD>(language));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    pal::Module* m = pal::ModuleOf(module);
    if (m == nullptr || resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Points straight into the read-only mapping, so callers must not write to it. The module must
    // be the one the resource was found in, since the offset counts from that module's bundle.
    return const_cast<void*>(m->Resources().Data(*reinterpret_cast<const pal::resources::Entry*>(resource)));
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const pal::resources::Entry*>(resource)->dataSize);
}

// The memory belongs to the module's mapping, so there is nothing to free; FALSE is this
// function's success value on Windows.
BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace {

// One node of a version block: WORD length, WORD value length, WORD type (1 text), the key,
// then the value and the children, each on a 32-bit boundary.
struct VersionNode {
    // The pointers lead into the caller's block, which must outlive the node.
    const BYTE* start;
    WORD length, valueLength, type;
    std::u16string key;
    const BYTE* value;
    const BYTE* children;
};

std::optional<VersionNode> ReadVersionNode(const BYTE* start, const BYTE* end)
{
    if (end - start < 6) return std::nullopt;
    VersionNode node{};
    node.start = start;
    std::memcpy(&node.length, start, 2);
    std::memcpy(&node.valueLength, start + 2, 2);
    std::memcpy(&node.type, start + 4, 2);
    // The length includes the 6 header bytes. Refusing smaller values also makes sure that the
    // walk over siblings in VerQueryValueW moves forward.
    if (node.length < 6 || node.length > end - start) return std::nullopt;
    const BYTE* nodeEnd = start + node.length;
    const BYTE* at = start + 6;
    for (;; at += 2) {
        // Keeps a key without a terminator from being read past the node's end.
        if (nodeEnd - at < 2) return std::nullopt;
        char16_t c;
        std::memcpy(&c, at, 2);
        if (c == u'\0') break;
        node.key += c;
    }
    at += 2;
    // Rounds the offset from the node's start up to a multiple of 4, so 22 becomes 24; the block's
    // own address plays no part.
    auto align = [start](const BYTE* p) { return start + ((p - start + 3) & ~std::ptrdiff_t{3}); };
    node.value = align(at);
    // Text values give their length in UTF-16 units, others in bytes.
    const std::ptrdiff_t valueBytes = node.type == 1 ? node.valueLength * 2 : node.valueLength;
    if (node.value > nodeEnd || valueBytes > nodeEnd - node.value) return std::nullopt;
    // A last value may lack its padding, so the rounded position is held to the node's end, which
    // means no children.
    node.children = std::min(align(node.value + valueBytes), nodeEnd);
    return node;
}

std::optional<std::vector<BYTE>> FileVersionResource(LPCWSTR file)
{
    std::string host;
    if (file == nullptr || !pal::HostPathOf(file, host) || access(host.c_str(), F_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    // A bundle of its own, so the file need not be loaded as a module.
    pal::Bundle bundle;
    bundle.Open(host);
    DWORD error = ERROR_SUCCESS;
    const auto found = bundle.Matches(RT_VERSION, MAKEINTRESOURCEW(1), error);
    if (found.empty()) {
        SetLastError(error);
        return std::nullopt;
    }
    const auto* data = static_cast<const BYTE*>(bundle.Data(*found.front()));
    // Copied because the mapping ends with the local bundle on return.
    return std::vector<BYTE>(data, data + found.front()->dataSize);
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, DWORD* handle)
{
    if (handle != nullptr) *handle = 0;
    const auto resource = FileVersionResource(file);
    return resource ? static_cast<DWORD>(resource->size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data)
{
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto resource = FileVersionResource(file);
    if (!resource) return FALSE;
    // A smaller buffer gets only the first bytes, and the call still succeeds.
    std::memcpy(data, resource->data(), std::min<std::size_t>(size, resource->size()));
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length)
{
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
    const auto* start = static_cast<const BYTE*>(block);
    WORD total = 0;
    // The block's first WORD is its total length and the only limit known here, so the caller's
    // buffer must hold that many bytes.
    std::memcpy(&total, start, 2);
    auto node = ReadVersionNode(start, start + total);
    if (!node) return FALSE;
    std::u16string path = subBlock;
    std::size_t at = 0;
    // Goes down one level for each part of the path: \StringFileInfo\040904B0\CompanyName takes
    // three steps, while a lone backslash stays at the root.
    while (at < path.size()) {
        while (at < path.size() && path[at] == u'\\')
            ++at;
        if (at == path.size()) break;
        const std::size_t next = std::min(path.find(u'\\', at), path.size());
        const std::u16string part = path.substr(at, next - at);
        at = next;
        const BYTE* end = node->start + node->length;
        std::optional<VersionNode> child;
        for (const BYTE* c = node->children; c < end;) {
            child = ReadVersionNode(c, end);
            if (!child) return FALSE;
            if (pal::CompareNoCase(child->key.data(), child->key.size(), part.data(), part.size()) == 0) break;
            // Siblings start on 4-byte boundaries, so a node of length 70 is followed by the next
            // one 72 bytes on.
            c = child->start + ((child->length + 3) & ~3);
            // Cleared so that a child left after the loop means a match.
            child.reset();
        }
        if (!child) return FALSE;
        node = child;
    }
    *buffer = const_cast<BYTE*>(node->value);
    *length = node->valueLength;
    // An empty value returns FALSE although buffer and length are set. The length is in the node's
    // own units: characters for text, bytes otherwise.
    return node->valueLength > 0;
}
