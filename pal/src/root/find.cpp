// Folder listings with Windows wildcards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "file_internal.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/text.h"
#include "wildcard.h"

namespace pal {
namespace {

class FindObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

enum Token : char16_t {
    kStar = 0xF000,  // any run of characters
    kDosStar,        // any run up to the name's last dot
    kDosQm,          // one character, or none before a dot or the end
    kDosDot,         // a dot, or nothing at the end
};

// The pattern in the form the file system matches, as Windows turns "*.*" into "*", a '?'
// into its DOS form, and a '.' before a wildcard or '*' before a '.' likewise.
std::u16string Compile(std::u16string_view pattern)
{
    if (pattern == u"*.*") return std::u16string(1, kStar);
    std::u16string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (c == u'*')
            out += next == u'.' ? kDosStar : kStar;
        else if (c == u'?')
            out += kDosQm;
        else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
            out += kDosDot;
        else
            out += ToUpper(c);
    }
    return out;
}

constexpr std::size_t kNone = std::u16string_view::npos;

// Whether the compiled pattern p matches name from position i on.
bool Match(std::u16string_view p, std::u16string_view name, std::size_t i, std::size_t lastDot)
{
    if (p.empty()) return i == name.size();
    const std::u16string_view rest = p.substr(1);
    switch (p[0]) {
        case kStar:
            for (std::size_t k = i; k <= name.size(); ++k)
                if (Match(rest, name, k, lastDot)) return true;
            return false;
        case kDosStar: {
            const std::size_t limit = lastDot == kNone || i > lastDot ? name.size() : lastDot;
            for (std::size_t k = i; k <= limit; ++k)
                if (Match(rest, name, k, lastDot)) return true;
            return false;
        }
        case kDosQm:
            if (i == name.size() || name[i] == u'.') return Match(rest, name, i, lastDot);
            return Match(rest, name, i + 1, lastDot);
        case kDosDot:
            if (i == name.size()) return Match(rest, name, i, lastDot);
            return name[i] == u'.' && Match(rest, name, i + 1, lastDot);
        default:
            return i < name.size() && ToUpper(name[i]) == p[0] && Match(rest, name, i + 1, lastDot);
    }
}

void Fill(WIN32_FIND_DATAW& data, const std::string& host, const std::u16string& name, const struct stat& st)
{
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = HostAttributes(host, st);
    HostTimes(-1, host.c_str(), &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
    const auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    lstrcpynW(data.cFileName, name.c_str(), MAX_PATH);
}

}  // namespace

bool IsPlainName(std::u16string_view pattern)
{
    // A last '.' matches the end of a name too, as '*' and '?' match more than themselves.
    return pattern.find_first_of(u"*?") == std::u16string_view::npos && !pattern.empty() && pattern.back() != u'.';
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name)
{
    const std::u16string compiled = Compile(pattern);
    return Match(compiled, name, 0, name.rfind(u'.'));
}

}  // namespace pal

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view whole(pattern);
    const std::size_t cut = whole.find_last_of(u"\\/");
    const std::u16string_view name = cut == std::u16string_view::npos ? whole : whole.substr(cut + 1);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string folder = cut == std::u16string_view::npos ? u"." : std::u16string(whole.substr(0, cut + 1));
    if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
    pal::HostPath target;
    if (!pal::TranslatePath(folder, pal::PathUse::Read, target)) return INVALID_HANDLE_VALUE;
    // Opened beneath the drive's folder, so that a link swapped in cannot show another folder.
    const int folderFd = pal::OpenBeneath(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folderFd < 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::pair<std::u16string, std::string>> found;
    // A name without wildcards matches only its own entries, which the folder's name index
    // gives: the look-up of one file costs the same in a folder of any size.
    std::optional<std::vector<std::string>> named;
    if (pal::IsPlainName(name)) named = pal::NamesNoCase(target.host, name);
    if (named) {
        close(folderFd);
        for (const std::string& hostName : *named)
            found.emplace_back(pal::Utf8ToUtf16(hostName), hostName);
    } else {
        DIR* dir = fdopendir(folderFd);
        if (dir == nullptr) {
            close(folderFd);
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        const bool top = target.full.size() == 3;
        while (dirent* entry = readdir(dir)) {
            const std::u16string entryName = pal::Utf8ToUtf16(entry->d_name);
            const bool dots = entryName == u"." || entryName == u"..";
            if (dots && top) continue;
            if (!pal::WildcardMatch(name, entryName)) continue;
            found.emplace_back(entryName, std::string(entry->d_name));
        }
        closedir(dir);
    }
    auto find = std::make_shared<pal::FindObject>();
    // Windows lists NTFS folders in name order; "." and ".." sort first by that order too.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return pal::CompareNoCase(a.first.data(), a.first.size(), b.first.data(), b.first.size()) < 0;
    });
    for (const auto& [entryName, hostName] : found) {
        const std::string host = (target.host == "/" ? std::string() : target.host) + "/" + hostName;
        struct stat st {};
        if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) continue;
        find->entries.emplace_back();
        pal::Fill(find->entries.back(), host, entryName, st);
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->entries[0];
    find->next = 1;
    HANDLE handle = pal::InsertHandle(find);
    return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
{
    auto object = pal::LookupHandleAs<pal::FindObject>(find);
    if (!object || data == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = object->entries[object->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    if (!pal::LookupHandleAs<pal::FindObject>(find)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pal::RemoveHandle(find);
    return TRUE;
}
