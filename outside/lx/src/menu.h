// Popup menus: Lx's own floating windows with one item element per row.
#pragma once

#include <vector>

#include "element.h"

namespace lx {

class Menu final : public CZvComObject<ILxMenu> {
public:
    static constexpr int kItemHeight = 24;
    static constexpr int kWidth = 160;

    HRESULT SetParent(IUnknown* frame) override;
    HRESULT CreateItem(ILxMenuItem** item) override;
    HRESULT AppendItem(ILxMenuItem* item) override;
    HRESULT ShowAt(POINT screen) override;
    HRESULT Close() override;
    HRESULT GetHWND(HWND* hwnd) override;

    // An item was clicked: the menu closes, then the item hears it was chosen.
    void OnItemChosen(Element* item);

private:
    ~Menu() override;
    void* CastTo(REFIID iid) override;
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND owner_ = nullptr;
    HWND hwnd_ = nullptr;
    std::vector<Element*> items_;  // held
};

}  // namespace lx
