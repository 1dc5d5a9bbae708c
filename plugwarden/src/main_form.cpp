#include "plugwarden/main_form.h"

#include <map>
#include <string>

#include "pal/shell_browse.h"

namespace plugwarden {

namespace {

constexpr int kEnabledTitleImage = 1, kDisabledTitleImage = 0;

void LoadImages(vcl::TImageList& list, const std::u16string& prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        auto image = std::make_unique<vcl::TPngImage>();
        std::u16string name = prefix;
        for (char c : std::to_string(i))
            name += static_cast<char16_t>(c);
        image->LoadFromResourceName(nullptr, name.c_str(), u"ICONS");
        list.Add(std::move(image));
    }
}

}  // namespace

std::u16string ProgramFolder()
{
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.rfind(u'\\') == std::u16string::npos ? 0 : path.rfind(u'\\'));
}

TFormMain::TFormMain(std::vector<CatalogueEntry> catalogue, std::u16string programFolder)
    : TFormSkin(541, 401, u"Vemi2011插件管理器"), manager_(std::move(catalogue), std::move(programFolder))
{
    for (TPNGButton* button : {&BtnApply, &BtnBrowse})
        LoadStrip(*button, u"btn");
    BtnApply.Left = 463;
    BtnApply.Top = 372;
    BtnApply.SetCaption(u"应用");
    BtnBrowse.Left = 387;
    BtnBrowse.Top = 372;
    BtnBrowse.SetCaption(u"浏览...");
    BtnApply.OnClick = [this](vcl::TGraphicControl*) { BtnApplyClick(); };
    BtnBrowse.OnClick = [this](vcl::TGraphicControl*) { BtnBrowseClick(); };

    ListView1.SetBounds(16, 57, 508, 296);
    ListView1.Columns = {{u"插件名称", 110}, {u"功能说明", 300}, {u"建议", 70}};
    ListView1.Groups = {{kEnabled, u"启用的插件", kEnabledTitleImage}, {kDisabled, u"关闭的插件", kDisabledTitleImage}};
    LoadImages(ImageListIcons, u"ICON", kIconCount);
    LoadImages(ImageListGroups, u"GROUP", 2);
    PopupMenu1.Add(u"刷新列表", [this](vcl::TMenuItem*) { Pop_RefreshClick(); });
    PopupMenu1.Add(u"-");
    PopupMenu1.Add(u"全部选择", [this](vcl::TMenuItem*) { Pop_SelectAllClick(); });
    PopupMenu1.Add(u"反向选择", [this](vcl::TMenuItem*) { Pop_SelectInvertClick(); });
    PopupMenu1.Add(u"推荐选择", [this](vcl::TMenuItem*) { Pop_SelectRecomClick(); });
    ListView1.PopupMenu = &PopupMenu1;
    ListView1.SmallImages = &ImageListIcons;
    ListView1.GroupHeaderImages = &ImageListGroups;
    ListView1.OnDeletion = [](vcl::TListView*, vcl::TListItem& item) { delete static_cast<TLVData*>(item.Data); };
    ListView1.OnColumnClick = [this](vcl::TListView*, int column) {
        manager_.SortBy(column);
        ListView1.AlphaSort();
    };
    ListView1.OnCompare = [this](const vcl::TListItem& a, const vcl::TListItem& b) {
        const int column = manager_.SortColumn();
        if (column == 0) return lstrcmpiW(a.Caption.c_str(), b.Caption.c_str());
        return lstrcmpiW(a.SubItems[column - 1].c_str(), b.SubItems[column - 1].c_str());
    };
    LoadPluginList();
}

void TFormMain::LoadPluginList()
{
    manager_.LoadPluginList();
    Fill();
}

void TFormMain::Fill()
{
    ListView1.Clear();
    for (const PluginRow& row : manager_.Rows()) {
        vcl::TListItem& item = ListView1.Add();
        item.Caption = row.name;
        item.SubItems = {row.description, row.recommendation};
        item.ImageIndex = row.icon;
        item.GroupID = row.group;
        item.Checked = row.checked;
        item.Data = new TLVData{row.key};
    }
}

void TFormMain::ChecksToRows()
{
    std::map<std::u16string, bool> checks;
    for (int i = 0; i < ListView1.Count(); ++i)
        checks[static_cast<TLVData*>(ListView1.Item(i).Data)->key] = ListView1.Item(i).Checked;
    for (PluginRow& row : manager_.Rows())
        row.checked = checks[row.key];
}

void TFormMain::RowsToChecks()
{
    std::map<std::u16string, bool> checks;
    for (const PluginRow& row : manager_.Rows())
        checks[row.key] = row.checked;
    for (int i = 0; i < ListView1.Count(); ++i)
        ListView1.Item(i).Checked = checks[static_cast<TLVData*>(ListView1.Item(i).Data)->key];
    ListView1.Invalidate();
}

int TFormMain::Box(const Message& message, UINT buttons)
{
    return MessageBoxW(Handle(), message.text.c_str(), message.caption.c_str(), message.icon | buttons);
}

void TFormMain::BtnApplyClick()
{
    ChecksToRows();
    // Apply is disabled only once the empty-list and the client boxes have let the moves go on.
    const std::optional<Message> result =
        manager_.Apply([this](const Message& running) { return Box(running, MB_RETRYCANCEL) == IDRETRY; },
                       [this] { BtnApply.SetEnabled(false); });
    Fill();
    BtnApply.SetEnabled(true);
    if (result) Box(*result);
}

void TFormMain::BtnBrowseClick()
{
    BROWSEINFOW info{};
    info.hwndOwner = Handle();
    info.lpszTitle = u"请选择Vemi的安装目录";
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    std::optional<std::u16string> folder;
    if (LPITEMIDLIST list = SHBrowseForFolderW(&info)) {
        WCHAR path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(list, path)) folder = path;
        ILFree(list);
    }
    // Only a new installation refills the list: otherwise the checks not yet applied stay.
    const std::optional<Message> result = manager_.Browse(folder);
    if (folder && !result) Fill();
    if (result) Box(*result);
}

void TFormMain::Pop_SelectAllClick()
{
    ChecksToRows();
    manager_.SelectAll();
    RowsToChecks();
}

void TFormMain::Pop_SelectInvertClick()
{
    ChecksToRows();
    manager_.SelectInvert();
    RowsToChecks();
}

void TFormMain::Pop_SelectRecomClick()
{
    ChecksToRows();
    manager_.SelectRecommended();
    RowsToChecks();
}

}  // namespace plugwarden
