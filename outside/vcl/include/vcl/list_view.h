// A report-style list view drawn on its form: columns with clickable headers, check boxes,
// small images, and groups with a title image whose headers collapse their rows. Rows that do
// not fit scroll under the header, by the wheel (three rows a notch) and by a vertical scroll
// bar at the right edge (arrows a row, the track a page, the thumb dragged). A click on a row
// selects the whole row; once pressed, the list takes the keyboard: Up and Down move the
// selection over the shown rows (Home and End to the first and last), Space toggles the
// selected row's check box. A cell whose text does not fit its column shows the whole text
// in a hint window (class "VclHintWindow", its caption the text) while the mouse rests on it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/controls.h"

namespace vcl {

// Images of one size, drawn by index.
class TImageList {
public:
    void Add(std::unique_ptr<TPngImage> image) { images_.push_back(std::move(image)); }
    int Count() const { return static_cast<int>(images_.size()); }
    void Draw(HDC dc, int x, int y, int index) const;

private:
    std::vector<std::unique_ptr<TPngImage>> images_;
};

struct TListColumn {
    std::u16string Caption;
    int Width = 50;
};

struct TListGroup {
    int GroupID = 0;
    std::u16string Header;
    int TitleImage = -1;
    bool Collapsed = false;
};

struct TListItem {
    std::u16string Caption;
    std::vector<std::u16string> SubItems;
    int ImageIndex = -1;
    int GroupID = -1;
    bool Checked = false;
    void* Data = nullptr;  // released by the owner in OnDeletion
};

class TListView : public TGraphicControl {
public:
    explicit TListView(TForm* owner) : TGraphicControl(owner) {}
    ~TListView() override;

    static constexpr int kHeaderHeight = 22, kGroupHeight = 24, kRowHeight = 26, kCheckSize = 13;
    static constexpr int kScrollBarWidth = 17;

    std::vector<TListColumn> Columns;
    std::vector<TListGroup> Groups;
    const TImageList* SmallImages = nullptr;
    const TImageList* GroupHeaderImages = nullptr;

    std::function<void(TListView*, int column)> OnColumnClick;
    // Negative, zero or positive as item1 sorts before, with or after item2.
    std::function<int(const TListItem& item1, const TListItem& item2)> OnCompare;
    std::function<void(TListView*, TListItem&)> OnDeletion;

    // The selected item's index, -1 for none.
    int ItemIndex = -1;

    TListItem& Add();
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TListItem& Item(int index) { return *items_[index]; }
    // Orders the items by OnCompare; equal items keep their order.
    void AlphaSort();

    // How far the rows are scrolled (pixels, 0 at the top) and how far they can be.
    int ScrollPos() { return std::min(scroll_, MaxScroll()); }
    int MaxScroll();
    void ScrollBy(int pixels);
    bool ScrollBarVisible() { return MaxScroll() > 0; }
    // The scroll bar's thumb, in the control's coordinates (empty without a scroll bar).
    RECT ThumbRect();

    void Paint(HDC dc) override;
    void MouseDown(TMouseButton button, int x, int y) override;
    void MouseUp(TMouseButton button, int x, int y) override;
    void MouseMove(int x, int y) override;
    bool MouseWheel(int delta, int x, int y) override;
    bool KeyDown(int key) override;
    bool TakesKeys() const override { return true; }
    void CMMouseLeave() override { ShowHint(-1, -1); }

private:
    // What lies at a point: a column header, a group header or an item's check box.
    struct Hit {
        int column = -1, group = -1, checkItem = -1, item = -1;
    };
    // Scrolls so that the selected item's row shows.
    void ShowSelected();
    // The hint for an item's cell when its text does not fit (-1: none).
    void ShowHint(int item, int column);
    Hit HitAt(int x, int y);
    template <typename Visit>
    int Layout(Visit visit);
    int ViewHeight() const { return std::max(0, Height() - kHeaderHeight); }
    int RowsRight() { return Width() - (ScrollBarVisible() ? kScrollBarWidth : 0); }
    void PaintScrollBar(HDC dc);

    std::vector<std::unique_ptr<TListItem>> items_;
    int scroll_ = 0;
    int dragOffset_ = -1;  // where the thumb was taken, while it is dragged
    HWND hint_ = nullptr;
    int hintItem_ = -1, hintColumn_ = -1;
};

}  // namespace vcl
