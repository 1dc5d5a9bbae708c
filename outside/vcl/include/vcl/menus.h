// Popup menus on the layer's menus: items with captions ("-" is a separator) and click
// handlers, shown at a screen point over their form.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/controls.h"

namespace vcl {

class TMenuItem {
public:
    TMenuItem(std::u16string caption, std::function<void(TMenuItem*)> onClick)
        : Caption(std::move(caption)), OnClick(std::move(onClick))
    {
    }
    std::u16string Caption;
    std::function<void(TMenuItem*)> OnClick;
    bool Checked = false;
    bool Enabled = true;
    bool IsLine() const { return Caption == u"-"; }
};

class TPopupMenu {
public:
    explicit TPopupMenu(TForm* owner) : owner_(owner) {}

    TMenuItem& Add(std::u16string caption, std::function<void(TMenuItem*)> onClick = nullptr);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem& Item(int index) { return *items_[static_cast<std::size_t>(index)]; }
    // Shows the menu at a screen point until an item is chosen (its OnClick runs) or the
    // menu is cancelled.
    void Popup(int x, int y);

private:
    TForm* owner_;
    std::vector<std::unique_ptr<TMenuItem>> items_;
};

}  // namespace vcl
