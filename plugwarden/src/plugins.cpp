#include "plugwarden/plugins.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plugwarden {

namespace {

constexpr std::u16string_view kSection = u"VemiPlugin";
constexpr std::u16string_view kMarker = u"\\pluginList.db";
constexpr std::u16string_view kFolderPrefix = u"\\Com.Morvale.";
constexpr std::u16string_view kBackupName = u"插件备份";
constexpr std::u16string_view kClient = u"Vemi.EXE";
constexpr std::u16string_view kAdviseOn = u"建议开启";
constexpr const char16_t* kError = u"错误";
constexpr const char16_t* kNotice = u"提示";

// The catalogue's keys in its order; icon i + 1 belongs to key i.
constexpr std::array<std::u16string_view, kIconCount - 1> kIconKeys = {
    u"Albumia",    u"Bardline", u"Beacon",    u"Calendo",  u"Cardfolio", u"Chessyard",  u"Clarivue",  u"Cloudnote",
    u"Dailynews",  u"Doodle",   u"Emberpet",  u"Fileport", u"Gamebox",   u"Giftshop",   u"Groupvote", u"Healthguard",
    u"Inputpad",   u"Kiosk",    u"Lingua",    u"Livecast", u"Mailbox",   u"Mapspot",    u"Meetroom",  u"Mobisync",
    u"Newsfeed",   u"Palette",  u"Phototool", u"Quizhall", u"Readroom",  u"Remotehelp", u"Safelock",  u"Showroom",
    u"Stockwatch", u"Stowa",    u"Tvguide",   u"Weather",  u"Wordbank",  u"Zonespace"};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Fields end at "|" or at a blank; blanks before a field are skipped.
std::vector<std::u16string> SplitFields(std::u16string_view value)
{
    std::vector<std::u16string> fields;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && IsBlank(value[i]))
            ++i;
        const std::size_t start = i;
        while (i < value.size() && value[i] != u'|' && !IsBlank(value[i]))
            ++i;
        fields.emplace_back(value.substr(start, i - start));
        while (i < value.size() && IsBlank(value[i]))
            ++i;
        if (i < value.size() && value[i] == u'|') ++i;
    }
    return fields;
}

int ParseCode(const std::u16string& text)
{
    if (text.empty() || text.size() > 9) return -1;
    int value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A plugin folder or the backup folder must be a folder, the marker a file: a file named like a
// plugin is no plugin, and a folder named like the marker marks nothing.
bool FolderExists(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
bool FileExists(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::u16string FolderOf(const std::u16string& parent, const std::u16string& key)
{
    return parent + std::u16string(kFolderPrefix) + key;
}

// The text with its %variables% replaced (unchanged when the expansion fails).
std::u16string Expanded(const std::u16string& text)
{
    std::u16string out(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), u'\0');
    if (out.empty() || ExpandEnvironmentStringsW(text.c_str(), out.data(), static_cast<DWORD>(out.size())) == 0)
        return text;
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// HKLM value Install of one key of the client; nothing when the key or the value is missing.
std::optional<std::u16string> InstallFolder(const char16_t* subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::u16string> folder;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, u"Install", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(size / sizeof(char16_t) + 1, u'\0');
        size = static_cast<DWORD>(text.size() * sizeof(char16_t));
        if (RegQueryValueExW(key, u"Install", nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) ==
            ERROR_SUCCESS) {
            text.resize(std::char_traits<char16_t>::length(text.c_str()));
            folder = type == REG_EXPAND_SZ ? Expanded(text) : text;
        }
    }
    RegCloseKey(key);
    return folder;
}

// Case-insensitive, as the list view's compare handler sorts.
bool Less(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) < 0; }

}  // namespace

std::vector<CatalogueEntry> ParseCatalogue(std::u16string_view text)
{
    std::vector<CatalogueEntry> entries;
    for (const auto& [key, value] : pal::ReadProfileSection(text, kSection)) {
        // A line without a value names no plugin.
        if (key.empty() || value.empty()) continue;
        CatalogueEntry entry;
        entry.key = key;
        std::vector<std::u16string> fields = SplitFields(value);
        fields.resize(std::max<std::size_t>(fields.size(), 3));
        entry.name = fields[0];
        entry.description = fields[1];
        entry.code = ParseCode(fields[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CatalogueEntry> LoadCatalogue(HMODULE module)
{
    HRSRC found = FindResourceW(module, u"Ini", u"pelkin");
    if (found == nullptr) return {};
    const void* data = LockResource(LoadResource(module, found));
    const DWORD size = SizeofResource(module, found);
    if (data == nullptr) return {};
    std::u16string text(size / 2, u'\0');
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return ParseCatalogue(text);
}

std::u16string RecommendationText(int code)
{
    switch (code) {
        case 0:
            return u"建议禁用";
        case 1:
            return std::u16string(kAdviseOn);
        case 2:
            return u"可以禁用";
        default:
            return {};
    }
}

int GetIconIndex(std::u16string_view key)
{
    // The members of the icon enumeration are looked up by name, which ignores case.
    const std::u16string wanted(key);
    const auto it = std::find_if(kIconKeys.begin(), kIconKeys.end(), [&](std::u16string_view member) {
        return lstrcmpiW(std::u16string(member).c_str(), wanted.c_str()) == 0;
    });
    return it == kIconKeys.end() ? 0 : static_cast<int>(it - kIconKeys.begin()) + 1;
}

Folders FoldersOf(const std::u16string& installFolder)
{
    Folders folders;
    folders.plugin = installFolder + u"\\Plugin";
    folders.backup = folders.plugin + u"\\" + std::u16string(kBackupName);
    return folders;
}

bool IsPluginFolder(const std::u16string& pluginFolder)
{
    return !pluginFolder.empty() && FileExists(pluginFolder + std::u16string(kMarker));
}

std::optional<Folders> FindInstallation(const std::u16string& programFolder)
{
    if (Folders own = FoldersOf(programFolder); IsPluginFolder(own.plugin)) return own;
    // A newer key without Install does not hide an older installation.
    std::optional<std::u16string> install = InstallFolder(u"SOFTWARE\\Morvale\\Vemi2010");
    if (!install) install = InstallFolder(u"SOFTWARE\\Morvale\\Vemi2009");
    if (!install) return std::nullopt;
    Folders found = FoldersOf(*install);
    if (!IsPluginFolder(found.plugin)) return std::nullopt;
    return found;
}

bool ProcessExists(std::u16string_view exeName)
{
    const auto upper = [](std::u16string_view s) {
        std::u16string out(s);
        for (auto& c : out)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return out;
    };
    const std::u16string wanted = upper(exeName);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
        found = upper(entry.szExeFile) == wanted;
    CloseHandle(snapshot);
    return found;
}

PluginManager::PluginManager(std::vector<CatalogueEntry> catalogue, std::u16string programFolder)
    : catalogue_(std::move(catalogue)), programFolder_(std::move(programFolder))
{
}

void PluginManager::LoadPluginList()
{
    rows_.clear();
    if (!IsPluginFolder(folders_.plugin)) {
        std::optional<Folders> found = FindInstallation(programFolder_);
        if (!found) {
            folders_ = {};
            return;
        }
        folders_ = *found;
    }
    for (const CatalogueEntry& entry : catalogue_) {
        PluginRow row{entry.key, entry.name, entry.description, RecommendationText(entry.code),
                      GetIconIndex(entry.key)};
        if (FolderExists(FolderOf(folders_.plugin, entry.key))) {
            row.group = kEnabled;
            row.checked = true;
        } else if (FolderExists(FolderOf(folders_.backup, entry.key))) {
            row.group = kDisabled;
            row.checked = false;
        } else {
            continue;
        }
        rows_.push_back(std::move(row));
    }
}

std::optional<Message> PluginManager::Browse(const std::optional<std::u16string>& folder)
{
    if (!folder) return std::nullopt;
    Folders picked = FoldersOf(*folder);
    if (!IsPluginFolder(picked.plugin)) return Message{u"无效的Vemi安装目录！", kError, MB_ICONSTOP};
    folders_ = std::move(picked);
    LoadPluginList();
    return std::nullopt;
}

std::optional<Message> PluginManager::Apply(const std::function<bool(const Message&)>& retry,
                                            const std::function<void()>& moving)
{
    if (rows_.empty()) return Message{u"插件列表为空！", kError, MB_ICONSTOP};
    const Message running{u"请关闭Vemi后按“重试”按钮！", kError, MB_ICONWARNING};
    while (ProcessExists(kClient))
        if (!retry(running)) return std::nullopt;
    if (moving) moving();

    std::u16string failed, skipped;
    if (!FolderExists(folders_.backup) && !CreateDirectoryW(folders_.backup.c_str(), nullptr))
        failed += u"\r\n" + folders_.backup;
    for (const PluginRow& row : rows_) {
        const std::u16string live = FolderOf(folders_.plugin, row.key);
        const std::u16string backup = FolderOf(folders_.backup, row.key);
        const bool liveExists = FolderExists(live), backupExists = FolderExists(backup);
        const bool enable = row.checked && backupExists, disable = !row.checked && liveExists;
        if (!enable && !disable) continue;
        // Never let one copy of a plugin replace the other.
        if (liveExists && backupExists) {
            skipped += u"\r\n" + row.name;
            continue;
        }
        if (!MoveFileExW((enable ? backup : live).c_str(), (enable ? live : backup).c_str(), 0))
            failed += u"\r\n" + row.name;
    }
    LoadPluginList();
    if (failed.empty() && skipped.empty()) return Message{u"已完成插件设置！", kNotice, MB_ICONINFORMATION};
    std::u16string text;
    if (!failed.empty()) text += u"以下插件未能移动：" + failed;
    if (!skipped.empty())
        text += std::u16string(text.empty() ? u"" : u"\r\n\r\n") + u"以下插件在插件目录和备份目录中都存在，未作改动：" +
                skipped;
    return Message{text, kError, MB_ICONWARNING};
}

void PluginManager::SelectAll()
{
    for (auto& row : rows_)
        row.checked = true;
}

void PluginManager::SelectInvert()
{
    for (auto& row : rows_)
        row.checked = !row.checked;
}

void PluginManager::SelectRecommended()
{
    for (auto& row : rows_)
        row.checked = row.recommendation == kAdviseOn;
}

void PluginManager::SortBy(int column)
{
    sortColumn_ = column;
    const auto field = [column](const PluginRow& row) -> const std::u16string& {
        return column == 1 ? row.description : column == 2 ? row.recommendation : row.name;
    };
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const PluginRow& a, const PluginRow& b) { return Less(field(a), field(b)); });
}

}  // namespace plugwarden
