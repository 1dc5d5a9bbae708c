#include "vcl/list_view.h"

#include <algorithm>

namespace vcl {

namespace {

void Fill(HDC dc, const RECT& r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

constexpr LPCWSTR kHintClass = u"VclHintWindow";

// The hint window paints its caption on a pale yellow ground; the mouse passes through it.
LRESULT HintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            HBRUSH border = CreateSolidBrush(RGB(118, 118, 118));
            HBRUSH ground = CreateSolidBrush(RGB(255, 255, 225));
            FillRect(dc, &r, border);
            RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            FillRect(dc, &inner, ground);
            DeleteObject(border);
            DeleteObject(ground);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            WCHAR text[1024] = {};
            GetWindowTextW(hwnd, text, 1024);
            RECT area{inner.left + 4, inner.top, inner.right - 4, inner.bottom};
            DrawTextW(dc, text, -1, &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The width of a text in the list's font.
int TextWidth(const std::u16string& text)
{
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    DeleteDC(dc);
    return size.cx;
}

void Text(HDC dc, int x, int y, const std::u16string& text)
{
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

void TImageList::Draw(HDC dc, int x, int y, int index) const
{
    if (index >= 0 && index < Count()) images_[index]->Draw(dc, x, y);
}

TListView::~TListView()
{
    ShowHint(-1, -1);
    Clear();
}

TListItem& TListView::Add()
{
    items_.push_back(std::make_unique<TListItem>());
    Invalidate();
    return *items_.back();
}

void TListView::Clear()
{
    for (auto& item : items_)
        if (OnDeletion) OnDeletion(this, *item);
    ShowHint(-1, -1);
    items_.clear();
    scroll_ = 0;
    ItemIndex = -1;
    Invalidate();
}

void TListView::AlphaSort()
{
    // The selection stays with its item.
    const TListItem* selected = ItemIndex >= 0 && ItemIndex < Count() ? items_[ItemIndex].get() : nullptr;
    if (!OnCompare) return;
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const auto& a, const auto& b) { return OnCompare(*a, *b) < 0; });
    for (int k = 0; selected != nullptr && k < Count(); ++k)
        if (items_[k].get() == selected) ItemIndex = k;
    Invalidate();
}

// Walks the layout top-down: visit(groupIndex, itemIndex, top), itemIndex -1 for a group's
// header, top in the control's coordinates after scrolling. Returns the rows' whole height.
template <typename Visit>
int TListView::Layout(Visit visit)
{
    const int origin = kHeaderHeight - scroll_;
    int height = 0;
    for (int g = 0; g < static_cast<int>(Groups.size()); ++g) {
        bool any = false;
        for (const auto& item : items_)
            any = any || item->GroupID == Groups[g].GroupID;
        if (!any) continue;
        visit(g, -1, origin + height);
        height += kGroupHeight;
        if (Groups[g].Collapsed) continue;
        for (int i = 0; i < Count(); ++i)
            if (items_[i]->GroupID == Groups[g].GroupID) {
                visit(g, i, origin + height);
                height += kRowHeight;
            }
    }
    return height;
}

int TListView::MaxScroll()
{
    return std::max(0, Layout([](int, int, int) {}) - ViewHeight());
}

void TListView::ScrollBy(int pixels)
{
    const int to = std::clamp(ScrollPos() + pixels, 0, MaxScroll());
    if (to == scroll_) return;
    scroll_ = to;
    Invalidate();
}

RECT TListView::ThumbRect()
{
    const int most = MaxScroll();
    if (most == 0) return RECT{};
    const int track = Height() - 2 * kScrollBarWidth, view = ViewHeight();
    const int length = std::max(kScrollBarWidth, track * view / (view + most));
    const int top = kScrollBarWidth + (track - length) * ScrollPos() / most;
    return RECT{Width() - kScrollBarWidth, top, Width(), top + length};
}

TListView::Hit TListView::HitAt(int x, int y)
{
    Hit hit;
    if (y < kHeaderHeight) {
        for (int c = 0, left = 0; c < static_cast<int>(Columns.size()); left += Columns[c].Width, ++c)
            if (x >= left && x < left + Columns[c].Width) hit.column = c;
        return hit;
    }
    Layout([&](int g, int i, int top) {
        if (y < top || y >= top + (i < 0 ? kGroupHeight : kRowHeight)) return;
        if (i < 0) {
            hit.group = g;
            return;
        }
        hit.item = i;
        if (x >= 4 && x < 4 + kCheckSize + 2) hit.checkItem = i;
    });
    return hit;
}

void TListView::PaintScrollBar(HDC dc)
{
    const int left = Width() - kScrollBarWidth;
    Fill(dc, RECT{left, 0, Width(), Height()}, RGB(232, 234, 238));
    for (int top : {0, Height() - kScrollBarWidth}) {
        Fill(dc, RECT{left + 1, top + 1, Width() - 1, top + kScrollBarWidth - 1}, RGB(205, 210, 218));
        // An arrow: a small triangle of lines, pointing up at the top and down at the bottom.
        const bool up = top == 0;
        for (int row = 0; row < 4; ++row) {
            const int y = top + (up ? 6 + row : kScrollBarWidth - 7 - row);
            Fill(dc, RECT{left + 8 - row, y, left + 9 + row, y + 1}, RGB(80, 86, 96));
        }
    }
    const RECT thumb = ThumbRect();
    Fill(dc, RECT{thumb.left + 2, thumb.top + 1, thumb.right - 2, thumb.bottom - 1},
         dragOffset_ >= 0 ? RGB(120, 128, 142) : RGB(160, 168, 180));
}

void TListView::Paint(HDC dc)
{
    scroll_ = ScrollPos();  // rows may have gone since it was scrolled
    Fill(dc, RECT{0, 0, Width(), Height()}, RGB(255, 255, 255));
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const int right = RowsRight();
    const int rowsClip = SaveDC(dc);
    IntersectClipRect(dc, 0, kHeaderHeight, right, Height());
    Layout([&](int g, int i, int top) {
        if (top >= Height() || top + std::max(kGroupHeight, kRowHeight) <= kHeaderHeight) return;
        if (i < 0) {
            const TListGroup& group = Groups[g];
            if (GroupHeaderImages != nullptr) GroupHeaderImages->Draw(dc, 4, top + 4, group.TitleImage);
            SetTextColor(dc, RGB(30, 60, 140));
            Text(dc, 24, top + 5, (group.Collapsed ? u"+ " : u"- ") + group.Header);
            Fill(dc, RECT{24, top + kGroupHeight - 3, right - 8, top + kGroupHeight - 2}, RGB(160, 180, 220));
            SetTextColor(dc, RGB(0, 0, 0));
            return;
        }
        const TListItem& item = *items_[i];
        if (i == ItemIndex) Fill(dc, RECT{0, top, right, top + kRowHeight}, RGB(204, 228, 247));
        const int checkTop = top + (kRowHeight - kCheckSize) / 2;
        Fill(dc, RECT{4, checkTop, 4 + kCheckSize, checkTop + kCheckSize}, RGB(110, 120, 140));
        Fill(dc, RECT{5, checkTop + 1, 3 + kCheckSize, checkTop + kCheckSize - 1}, RGB(255, 255, 255));
        if (item.Checked) Fill(dc, RECT{7, checkTop + 3, 1 + kCheckSize, checkTop + kCheckSize - 3}, RGB(30, 120, 50));
        if (SmallImages != nullptr) SmallImages->Draw(dc, 20, top + 1, item.ImageIndex);
        int left = 0;
        for (int c = 0; c < static_cast<int>(Columns.size()); left += Columns[c].Width, ++c) {
            const std::u16string* text = c == 0                                           ? &item.Caption
                                         : c - 1 < static_cast<int>(item.SubItems.size()) ? &item.SubItems[c - 1]
                                                                                          : nullptr;
            if (text == nullptr) continue;
            // A text wider than its column ends in an ellipsis on a whole glyph.
            RECT cell{c == 0 ? 48 : left + 6, top, left + Columns[c].Width - 4, top + kRowHeight};
            DrawTextW(dc, text->c_str(), static_cast<int>(text->size()), &cell,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
    });
    RestoreDC(dc, rowsClip);
    Fill(dc, RECT{0, 0, right, kHeaderHeight}, RGB(236, 239, 244));
    for (int c = 0, left = 0; c < static_cast<int>(Columns.size()); left += Columns[c].Width, ++c) {
        Text(dc, left + 6, 4, Columns[c].Caption);
        Fill(dc, RECT{left + Columns[c].Width - 1, 3, left + Columns[c].Width, kHeaderHeight - 3}, RGB(190, 196, 206));
    }
    if (ScrollBarVisible()) PaintScrollBar(dc);
}

void TListView::MouseDown(TMouseButton button, int x, int y)
{
    TGraphicControl::MouseDown(button, x, y);
    if (button != TMouseButton::mbLeft || !Enabled()) return;
    if (ScrollBarVisible() && x >= RowsRight()) {
        const RECT thumb = ThumbRect();
        if (y < kScrollBarWidth)
            ScrollBy(-kRowHeight);
        else if (y >= Height() - kScrollBarWidth)
            ScrollBy(kRowHeight);
        else if (y < thumb.top)
            ScrollBy(-ViewHeight());
        else if (y >= thumb.bottom)
            ScrollBy(ViewHeight());
        else
            dragOffset_ = y - thumb.top;
        Invalidate();
        return;
    }
    scroll_ = ScrollPos();
    const Hit hit = HitAt(x, y);
    if (hit.column >= 0 && OnColumnClick) OnColumnClick(this, hit.column);
    if (hit.group >= 0) Groups[hit.group].Collapsed = !Groups[hit.group].Collapsed;
    if (hit.checkItem >= 0) items_[hit.checkItem]->Checked = !items_[hit.checkItem]->Checked;
    if (hit.item >= 0) ItemIndex = hit.item;
    scroll_ = ScrollPos();  // a collapsed group may have shortened the rows
    Invalidate();
}

bool TListView::KeyDown(int key)
{
    if (key == VK_SPACE) {
        if (ItemIndex < 0 || ItemIndex >= Count()) return false;
        items_[ItemIndex]->Checked = !items_[ItemIndex]->Checked;
        Invalidate();
        return true;
    }
    if (key != VK_UP && key != VK_DOWN && key != VK_HOME && key != VK_END) return false;
    // The shown rows in their order on screen.
    std::vector<int> shown;
    Layout([&](int, int i, int) {
        if (i >= 0) shown.push_back(i);
    });
    if (shown.empty()) return true;
    const auto at = std::find(shown.begin(), shown.end(), ItemIndex);
    std::size_t next = 0;
    if (key == VK_END || (at == shown.end() && key == VK_UP)) next = shown.size() - 1;
    if (at != shown.end() && key == VK_DOWN) next = std::min<std::size_t>(at - shown.begin() + 1, shown.size() - 1);
    if (at != shown.end() && key == VK_UP) next = at == shown.begin() ? 0 : at - shown.begin() - 1;
    ItemIndex = shown[next];
    ShowSelected();
    Invalidate();
    return true;
}

void TListView::ShowSelected()
{
    Layout([&](int, int i, int top) {
        if (i != ItemIndex) return;
        if (top < kHeaderHeight)
            ScrollBy(top - kHeaderHeight);
        else if (top + kRowHeight > Height())
            ScrollBy(top + kRowHeight - Height());
    });
}

void TListView::MouseUp(TMouseButton button, int x, int y)
{
    TGraphicControl::MouseUp(button, x, y);
    if (button == TMouseButton::mbLeft && dragOffset_ >= 0) {
        dragOffset_ = -1;
        Invalidate();
    }
}

void TListView::MouseMove(int x, int y)
{
    if (dragOffset_ < 0) {
        int item = -1, column = -1;
        if (y >= kHeaderHeight && x < RowsRight()) {
            Layout([&](int, int i, int top) {
                if (i >= 0 && y >= top && y < top + kRowHeight) item = i;
            });
            for (int c = 0, left = 0; c < static_cast<int>(Columns.size()); left += Columns[c].Width, ++c)
                if (x >= left && x < left + Columns[c].Width) column = c;
        }
        ShowHint(item, column);
        return;
    }
    const RECT thumb = ThumbRect();
    const int travel = Height() - 2 * kScrollBarWidth - (thumb.bottom - thumb.top);
    if (travel <= 0) return;
    const int top = std::clamp(y - dragOffset_, kScrollBarWidth, kScrollBarWidth + travel);
    ScrollBy((top - kScrollBarWidth) * MaxScroll() / travel - ScrollPos());
}

void TListView::ShowHint(int item, int column)
{
    const std::u16string* text = nullptr;
    if (item >= 0 && item < Count() && column >= 0 && column < static_cast<int>(Columns.size())) {
        const TListItem& it = *items_[item];
        text = column == 0                                         ? &it.Caption
               : column - 1 < static_cast<int>(it.SubItems.size()) ? &it.SubItems[column - 1]
                                                                   : nullptr;
        // The room the cell's text has, as Paint lays it out.
        const int room = Columns[column].Width - (column == 0 ? 48 : 6) - 4;
        if (text != nullptr && TextWidth(*text) <= room) text = nullptr;
    }
    if (text == nullptr) {
        if (hint_ != nullptr) DestroyWindow(hint_);
        hint_ = nullptr;
        hintItem_ = hintColumn_ = -1;
        return;
    }
    if (hint_ != nullptr && item == hintItem_ && column == hintColumn_) return;
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = HintProc;
        wc.lpszClassName = kHintClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return;
    if (hint_ != nullptr) DestroyWindow(hint_);
    hintItem_ = item;
    hintColumn_ = column;
    // Below the pointer, so that the pointer stays on the cell.
    POINT at;
    GetCursorPos(&at);
    const int width = TextWidth(*text) + 12;
    const int x = std::max(0, std::min<int>(at.x, GetSystemMetrics(SM_CXSCREEN) - width));
    hint_ = CreateWindowExW(WS_EX_TOPMOST, kHintClass, text->c_str(), WS_POPUP, x, at.y + 20, width, 20,
                            Owner()->Handle(), nullptr, nullptr, nullptr);
    if (hint_ != nullptr) ShowWindow(hint_, SW_SHOWNOACTIVATE);
}

bool TListView::MouseWheel(int delta, int, int)
{
    if (!ScrollBarVisible()) return false;
    ScrollBy(-delta * 3 * kRowHeight / WHEEL_DELTA);
    return true;
}

}  // namespace vcl
