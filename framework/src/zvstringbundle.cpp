#include "tessel/zvstringbundle.h"

#include <mutex>
#include <string>
#include <vector>

#include "pal/private_profile.h"

namespace {
std::mutex g_lock;
std::u16string g_file = ZvStringBundle::kDefaultFile;

std::u16string BundleFile()
{
    std::lock_guard lock(g_lock);
    return g_file;
}
}  // namespace

CZvStringW ZvStringBundle::LoadStringW(const CZvStringW& key)
{
    const std::u16string full(key.GetString(), static_cast<std::size_t>(key.GetLength()));
    const std::size_t colon = full.find(u':');
    if (colon == std::u16string::npos || colon == 0) return CZvStringW();
    const std::u16string section = full.substr(0, colon), name = full.substr(colon + 1);
    const std::u16string file = BundleFile();
    std::vector<WCHAR> text(256);
    for (;;) {
        const DWORD got = GetPrivateProfileStringW(section.c_str(), name.c_str(), u"", text.data(),
                                                   static_cast<DWORD>(text.size()), file.c_str());
        // A full buffer may have cut the text: read again with a larger one.
        if (got + 1 < text.size()) return CZvStringW(text.data());
        text.resize(text.size() * 2);
    }
}

void ZvStringBundle::SetFile(LPCWSTR path)
{
    std::lock_guard lock(g_lock);
    g_file = path != nullptr ? path : kDefaultFile;
}
