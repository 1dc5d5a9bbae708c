#include "tessel/zvstringbundle.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pal/file.h"
#include "pal/machine.h"
#include "pal/private_profile.h"
#include "pal/time.h"

namespace {

// A file's time stamp is taken from a coarse clock, so an edit a moment after the file was
// last written may leave its time and size as they were. Texts are kept only from a file
// whose last write lies this long before the read, so that any later edit shows as a newer
// time (a rule known from version control's index).
constexpr ULONGLONG kSettledTicks = 1000 * 10000ull;  // 1 s in 100 ns units

ULONGLONG Ticks(const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// The texts looked up in one bundle file (of one machine root), while the file keeps the
// stamp they were read under.
struct Cache {
    std::string root;
    std::u16string file;
    ULONGLONG written = 0, size = 0;
    bool settled = false;
    ULONGLONG checkedAt = 0;  // GetTickCount64 of the last look at the stamp
    std::map<std::u16string, CZvStringW> texts;  // by the whole key
};

std::mutex g_lock;
std::u16string g_file = ZvStringBundle::kDefaultFile;
Cache g_cache;

std::u16string BundleFile()
{
    std::lock_guard lock(g_lock);
    return g_file;
}

CZvStringW ReadText(const std::u16string& file, const std::u16string& section, const std::u16string& name)
{
    std::vector<WCHAR> text(256);
    for (;;) {
        const DWORD got = GetPrivateProfileStringW(section.c_str(), name.c_str(), u"", text.data(),
                                                   static_cast<DWORD>(text.size()), file.c_str());
        // A full buffer may have cut the text: read again with a larger one.
        if (got + 1 < text.size()) return CZvStringW(text.data());
        text.resize(text.size() * 2);
    }
}

}  // namespace

CZvStringW ZvStringBundle::LoadStringW(const CZvStringW& key)
{
    const std::u16string full(key.GetString(), static_cast<std::size_t>(key.GetLength()));
    const std::size_t colon = full.find(u':');
    if (colon == std::u16string::npos || colon == 0) return CZvStringW();
    const std::u16string file = BundleFile();
    const std::string root = pal::MachineRootFolder();
    const ULONGLONG tick = GetTickCount64();
    {
        // A download looks its texts up for every file, and a look at the stamp is a path walk
        // of several system calls: kept texts whose stamp was looked at a moment ago are used.
        std::lock_guard lock(g_lock);
        if (g_cache.settled && g_cache.root == root && g_cache.file == file && tick - g_cache.checkedAt < kRecheckMs) {
            const auto it = g_cache.texts.find(full);
            if (it != g_cache.texts.end()) return it->second;
        }
    }
    // The stamp before the read: an edit during the read shows as a new stamp next time.
    WIN32_FILE_ATTRIBUTE_DATA info{};
    const bool found = GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &info) != 0;
    const ULONGLONG written = found ? Ticks(info.ftLastWriteTime) : 0;
    const ULONGLONG size = found ? (ULONGLONG{info.nFileSizeHigh} << 32 | info.nFileSizeLow) : 0;
    {
        std::lock_guard lock(g_lock);
        if (found && g_cache.settled && g_cache.root == root && g_cache.file == file && g_cache.written == written &&
            g_cache.size == size) {
            g_cache.checkedAt = tick;
            const auto it = g_cache.texts.find(full);
            if (it != g_cache.texts.end()) return it->second;
        }
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const CZvStringW text = ReadText(file, full.substr(0, colon), full.substr(colon + 1));
    if (!found) return text;
    std::lock_guard lock(g_lock);
    if (g_cache.root != root || g_cache.file != file || g_cache.written != written || g_cache.size != size) {
        g_cache = Cache{root, file, written, size, false, tick, {}};
    }
    g_cache.settled = written + kSettledTicks < Ticks(now);
    g_cache.checkedAt = tick;
    if (g_cache.settled) g_cache.texts[full] = text;
    return text;
}

void ZvStringBundle::SetFile(LPCWSTR path)
{
    std::lock_guard lock(g_lock);
    g_file = path != nullptr ? path : kDefaultFile;
}
