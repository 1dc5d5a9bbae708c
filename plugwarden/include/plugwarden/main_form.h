// The plugin manager's main window: the plugin list in two groups, Apply and Browse.
#pragma once

#include "plugwarden/plugins.h"
#include "plugwarden/skin_form.h"
#include "vcl/list_view.h"
#include "vcl/menus.h"

namespace plugwarden {

// A row's record: the catalogue key of its plugin.
struct TLVData {
    std::u16string key;
};

class TFormMain : public TFormSkin {
public:
    TFormMain(std::vector<CatalogueEntry> catalogue, std::u16string programFolder);

    TPNGButton BtnApply{this}, BtnBrowse{this};
    vcl::TListView ListView1{this};
    vcl::TImageList ImageListIcons, ImageListGroups;
    // The list's menu: "刷新列表", a line, "全部选择", "反向选择", "推荐选择".
    vcl::TPopupMenu PopupMenu1{this};

    void LoadPluginList();
    void BtnApplyClick();
    void BtnBrowseClick();
    void Pop_RefreshClick() { LoadPluginList(); }
    void Pop_SelectAllClick();
    void Pop_SelectInvertClick();
    void Pop_SelectRecomClick();

    PluginManager& Manager() { return manager_; }

private:
    int Box(const Message& message, UINT buttons = MB_OK);
    // The check boxes into the manager's rows, and back after a command changed them.
    void ChecksToRows();
    void RowsToChecks();
    void Fill();

    PluginManager manager_;
};

// The folder of the running program.
std::u16string ProgramFolder();

}  // namespace plugwarden
