// The plugin manager's logic without its window: the catalogue, the client's installation,
// the rows of the list and Apply, which moves plugin folders between "Plugin" and its backup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pal/windows.h"

namespace plugwarden {

// One catalogue line: key=display name|description|recommendation code.
struct CatalogueEntry {
    std::u16string key, name, description;
    int code = -1;
};

// Reads section "VemiPlugin" of the catalogue's text (a leading byte-order mark is skipped),
// keys in file order.
std::vector<CatalogueEntry> ParseCatalogue(std::u16string_view text);
// The catalogue embedded in a module: resource "Ini" of type "pelkin", UTF-16LE text.
// Empty when the module has none.
std::vector<CatalogueEntry> LoadCatalogue(HMODULE module);

// 0 "建议禁用", 1 "建议开启", 2 "可以禁用", others empty.
std::u16string RecommendationText(int code);
// 0 is the generic icon; each catalogue key has the next icon, in catalogue order.
int GetIconIndex(std::u16string_view key);
inline constexpr int kIconCount = 39;

enum Group { kEnabled = 1, kDisabled = 2 };

struct PluginRow {
    std::u16string key, name, description, recommendation;
    int icon = 0;
    Group group = kEnabled;
    bool checked = true;
};

struct Message {
    std::u16string text, caption;  // caption "错误" or "提示"
    UINT icon = 0;                 // MB_ICON*
};

// The folders of one installation: its "Plugin" folder and the backup folder inside it.
struct Folders {
    std::u16string plugin, backup;
};
// Folders of the installation in `installFolder` (which holds "Plugin").
Folders FoldersOf(const std::u16string& installFolder);
// Whether `pluginFolder` holds the marker "pluginList.db".
bool IsPluginFolder(const std::u16string& pluginFolder);
// The "Plugin" folder beside the program, else the one of HKLM "SOFTWARE\Morvale\Vemi2010",
// else of "...Vemi2009" (value Install); nothing when none holds the marker.
std::optional<Folders> FindInstallation(const std::u16string& programFolder);

// Whether a process whose executable file name equals `exeName` (ASCII case ignored) runs.
bool ProcessExists(std::u16string_view exeName);

// The list and its commands, as the main form shows them.
class PluginManager {
public:
    PluginManager(std::vector<CatalogueEntry> catalogue, std::u16string programFolder);

    // Searches the installation again when the known one lost its marker, then rebuilds the rows.
    void LoadPluginList();
    // The picked folder (nothing when the picker was cancelled): a message when it is no
    // installation, else the list of that installation.
    std::optional<Message> Browse(const std::optional<std::u16string>& folder);

    // Runs the moves once `retry` (asked while "Vemi.EXE" runs) says to go on, calling `moving`
    // first; the message to show (none when cancelled).
    std::optional<Message> Apply(const std::function<bool(const Message&)>& retry,
                                 const std::function<void()>& moving = {});

    void SelectAll();
    void SelectInvert();
    void SelectRecommended();
    // Sorts ascending by a column: 0 name, 1 description, 2 recommendation.
    void SortBy(int column);

    std::vector<PluginRow>& Rows() { return rows_; }
    const Folders& CurrentFolders() const { return folders_; }
    int SortColumn() const { return sortColumn_; }

private:
    std::vector<CatalogueEntry> catalogue_;
    std::u16string programFolder_;
    Folders folders_;
    std::vector<PluginRow> rows_;
    int sortColumn_ = 0;
};

}  // namespace plugwarden
