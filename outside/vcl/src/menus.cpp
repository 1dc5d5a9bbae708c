#include "vcl/menus.h"

namespace vcl {

TMenuItem& TPopupMenu::Add(std::u16string caption, std::function<void(TMenuItem*)> onClick)
{
    items_.push_back(std::make_unique<TMenuItem>(std::move(caption), std::move(onClick)));
    return *items_.back();
}

void TPopupMenu::Popup(int x, int y)
{
    HMENU menu = CreatePopupMenu();
    // Commands are the items' positions plus one, so 0 stays "nothing chosen".
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const TMenuItem& item = *items_[i];
        if (item.IsLine()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        AppendMenuW(menu, MF_STRING | (item.Checked ? MF_CHECKED : 0) | (item.Enabled ? 0 : MF_GRAYED), i + 1,
                    item.Caption.c_str());
    }
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, owner_->Handle(), nullptr));
    DestroyMenu(menu);
    if (chosen == 0 || chosen > items_.size()) return;
    TMenuItem& item = *items_[chosen - 1];
    if (item.OnClick) item.OnClick(&item);
}

}  // namespace vcl
