#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "ini.h"
#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/private_profile.h"
#include "pal/text.h"
#include "path.h"

namespace {

struct LoadedFile {
    pal::HostPath path;
    pal::IniDocument document;
    bool utf16 = false;
    bool exists = false;
};

std::mutex& ProfileLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::u16string ProfilePath(LPCWSTR fileName)
{
    const std::u16string name = fileName;
    if (name.find_first_of(u"\\/:") != std::u16string::npos) return name;
    return pal::CurrentMachine()->Value(u"Folders", u"Windows", u"C:\\Windows") + u"\\" + name;
}

// False with the last error when the path is refused; a missing file loads empty.
bool Load(LPCWSTR fileName, pal::PathUse use, LoadedFile& file)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!pal::TranslatePath(ProfilePath(fileName), use, file.path)) return false;
    std::string bytes;
    const int fd = pal::OpenBeneath(file.path, O_RDONLY | O_CLOEXEC, 0);
    const bool read = fd >= 0 && pal::ReadHostFile(fd, bytes);
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!read) {
        if (error != ENOENT) {
            SetLastError(pal::Win32ErrorFromErrno(error));
            return false;
        }
        return true;
    }
    file.exists = true;
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        file.utf16 = true;
        text.resize((bytes.size() - 2) / 2);
        std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
    } else {
        text = pal::MultiByteToUtf16(CP_ACP, bytes);
    }
    file.document = pal::IniDocument::Parse(text);
    return true;
}

// Writes the file as the name in an open folder.
bool SaveIn(const LoadedFile& file, int folder, const std::string& name)
{
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, 0) == 0 && (st.st_mode & S_IWUSR) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // read-only, also for root
        return false;
    }
    const std::u16string text = file.document.Serialise();
    std::string bytes;
    if (file.utf16) {
        bytes = "\xFF\xFE";
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    } else {
        bytes = pal::Utf16ToMultiByte(CP_ACP, text);
    }
    const unsigned mode = file.exists ? (st.st_mode & 07777) : 0600;
    if (!pal::WriteFileAtomically(folder, name, bytes, mode)) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool Save(const LoadedFile& file)
{
    // Written in the folder the walk beneath the drive reaches, never through a name again.
    std::string name;
    const int folder = pal::OpenParentBeneath(file.path, name);
    if (folder < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : pal::Win32ErrorFromErrno(errno));
        return false;
    }
    const bool saved = SaveIn(file, folder, name);
    close(folder);
    return saved;
}

// Copies a list of strings, each terminated and the list closed by one more terminator; when
// they do not fit, what fits and the closing pair, returning size - 2 as Windows does.
DWORD CopyList(const std::vector<std::u16string>& items, LPWSTR buffer, DWORD size)
{
    if (buffer == nullptr || size == 0) return 0;
    if (size == 1) {
        buffer[0] = u'\0';
        return 0;
    }
    std::u16string all;
    for (const auto& item : items) {
        all += item;
        all += u'\0';
    }
    if (all.size() + 1 <= size) {
        std::copy(all.begin(), all.end(), buffer);
        buffer[all.size()] = u'\0';
        return static_cast<DWORD>(all.size());
    }
    std::copy(all.begin(), all.begin() + (size - 2), buffer);
    buffer[size - 2] = u'\0';
    buffer[size - 1] = u'\0';
    return size - 2;
}

DWORD CopyValue(std::u16string_view value, LPWSTR buffer, DWORD size)
{
    if (buffer == nullptr || size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = u'\0';
    return static_cast<DWORD>(n);
}

std::u16string Unquoted(std::u16string value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR fileName)
{
    LoadedFile file;
    std::lock_guard<std::mutex> guard(ProfileLock());
    if (!Load(fileName, pal::PathUse::Read, file)) return std::nullopt;
    if (!file.exists) SetLastError(ERROR_FILE_NOT_FOUND);
    auto value = file.document.Get(section, key);
    if (!value) return std::nullopt;
    return Unquoted(*value);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName)
{
    if (section == nullptr || key == nullptr) {
        LoadedFile file;
        std::unique_lock<std::mutex> guard(ProfileLock());
        if (!Load(fileName, pal::PathUse::Read, file)) return 0;
        guard.unlock();
        std::vector<std::u16string> items;
        if (section == nullptr) {
            items = file.document.SectionNames();
        } else {
            for (auto& [name, value] : file.document.Entries(section))
                items.push_back(name);
        }
        return CopyList(items, buffer, size);
    }
    SetLastError(ERROR_SUCCESS);
    if (auto value = Lookup(section, key, fileName)) return CopyValue(*value, buffer, size);
    std::u16string fallback = defaultValue != nullptr ? defaultValue : u"";
    while (!fallback.empty() && (fallback.back() == u' ' || fallback.back() == u'\t'))
        fallback.pop_back();
    return CopyValue(fallback, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName)
{
    if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
    const auto value = Lookup(section, key, fileName);
    if (!value) return static_cast<UINT>(defaultValue);
    std::size_t i = 0;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == u'-' || (*value)[i] == u'+')) negative = (*value)[i++] == u'-';
    unsigned base = 10;
    if (i + 1 < value->size() && (*value)[i] == u'0' && ((*value)[i + 1] == u'x' || (*value)[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    UINT result = 0;
    for (; i < value->size(); ++i) {
        const char16_t c = (*value)[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        result = result * base + digit;
    }
    return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName)
{
    if (section == nullptr) return key == nullptr && value == nullptr ? TRUE : FALSE;
    LoadedFile file;
    std::lock_guard<std::mutex> guard(ProfileLock());
    if (!Load(fileName, pal::PathUse::Write, file)) return FALSE;
    if (key == nullptr) {
        if (!file.document.HasSection(section)) return TRUE;
        file.document.DeleteSection(section);
    } else if (value == nullptr) {
        if (!file.document.Get(section, key)) return TRUE;
        file.document.DeleteKey(section, key);
    } else {
        file.document.Set(section, key, value);
    }
    return Save(file) ? TRUE : FALSE;
}

std::vector<std::pair<std::u16string, std::u16string>> pal::ReadProfileSection(std::u16string_view text,
                                                                               std::u16string_view section)
{
    if (!text.empty() && text.front() == u'\xFEFF') text.remove_prefix(1);
    return IniDocument::Parse(text).Entries(section);
}
