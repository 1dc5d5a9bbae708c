#include "frame.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "pal/bstr.h"
#include "pal/codepage.h"
#include "tessel/zvstringbundle.h"

namespace lx {
namespace {

constexpr struct {
    const char* tag;
    Kind kind;
} kKinds[] = {{"panel", Kind::Panel},       {"floatwin", Kind::FloatWin},
              {"button", Kind::Button},     {"toggle", Kind::Toggle},
              {"text", Kind::Text},         {"label", Kind::Label},
              {"checkbox", Kind::CheckBox}, {"radiogroup", Kind::RadioGroup},
              {"radio", Kind::Radio},       {"volume", Kind::Volume},
              {"netstate", Kind::NetState}};

const std::set<std::string> kElementAttributes = {
    "id",     "x",         "y",        "width", "height",  "margin", "hidden",   "enabled", "color", "pushedcolor",
    "border", "textcolor", "fontsize", "text",  "checked", "pushed", "selected", "levels",  "level"};
const std::set<std::string> kSectionAttributes = {"id",     "x",     "y",     "width",    "height",
                                                  "margin", "color", "title", "minwidth", "minheight"};

// Reads the attributes of one node, collecting the first broken rule.
class NodeReader {
public:
    NodeReader(const WispNode& node, const std::u16string& file, std::u16string* error)
        : node_(node), file_(file), error_(error)
    {
    }

    bool Fail(const std::string& what)
    {
        if (error_->empty())
            *error_ = file_ + u":" +
                      pal::Utf8ToUtf16(std::to_string(node_.line) + ":" + std::to_string(node_.column) + ": <" +
                                       node_.tag + "> " + what);
        return false;
    }
    bool CheckKnown(const std::set<std::string>& allowed)
    {
        for (const auto& [name, value] : node_.attributes)
            if (allowed.count(name) == 0) return Fail("has an unknown attribute \"" + name + "\"");
        return true;
    }
    const std::u16string* Find(const char* name) const
    {
        auto it = node_.attributes.find(name);
        return it == node_.attributes.end() ? nullptr : &it->second;
    }
    bool Int(const char* name, LONG* out, LONG low, LONG high)
    {
        const std::u16string* v = Find(name);
        if (v == nullptr) return true;
        const std::string text = pal::Utf16ToUtf8(*v);
        long value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
            return Fail("attribute \"" + std::string(name) + "\" is not a number " + std::to_string(low) + ".." +
                        std::to_string(high));
        *out = value;
        return true;
    }
    bool Bool(const char* name, bool* out)
    {
        const std::u16string* v = Find(name);
        if (v == nullptr) return true;
        if (*v == u"true")
            *out = true;
        else if (*v == u"false")
            *out = false;
        else
            return Fail("attribute \"" + std::string(name) + "\" is neither true nor false");
        return true;
    }
    bool Color(const char* name, COLORREF* out)
    {
        const std::u16string* v = Find(name);
        if (v == nullptr) return true;
        const std::string text = pal::Utf16ToUtf8(*v);
        unsigned value = 0;
        if (text.size() != 7 || text[0] != '#' ||
            std::from_chars(text.data() + 1, text.data() + 7, value, 16).ptr != text.data() + 7)
            return Fail("attribute \"" + std::string(name) + "\" is not a colour #RRGGBB");
        *out = RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        return true;
    }
    // "a,b" or "a,b,c,d" of numbers.
    bool Numbers(const char* name, std::vector<LONG>* out, size_t count)
    {
        const std::u16string* v = Find(name);
        if (v == nullptr) return true;
        const std::string text = pal::Utf16ToUtf8(*v);
        std::vector<LONG> values;
        size_t start = 0;
        while (true) {
            const size_t comma = text.find(',', start);
            const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            long value = 0;
            auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < -100000 ||
                value > 100000)
                break;
            values.push_back(value);
            if (comma == std::string::npos) {
                if (values.size() == count) {
                    *out = values;
                    return true;
                }
                break;
            }
            start = comma + 1;
        }
        return Fail("attribute \"" + std::string(name) + "\" is not " + std::to_string(count) +
                    " numbers separated by commas");
    }
    // A text; "@key" is looked up in the string bundle as "base:key", "@@..." stands for "@...".
    std::u16string Text(const char* name, const std::u16string& base) const
    {
        const std::u16string* v = Find(name);
        if (v == nullptr) return u"";
        if (v->size() >= 2 && (*v)[0] == u'@' && (*v)[1] == u'@') return v->substr(1);
        if (!v->empty() && (*v)[0] == u'@') {
            const std::u16string key = base + u":" + v->substr(1);
            return ZvStringBundle::LoadStringW(CZvStringW(key.c_str())).GetString();
        }
        return *v;
    }

private:
    const WispNode& node_;
    const std::u16string& file_;
    std::u16string* error_;
};

// Geometry and look shared by sections and elements.
bool ReadBox(NodeReader& r, Element* e)
{
    LONG x = 0, y = 0, width = 0, height = 0;
    std::vector<LONG> margin;
    bool ok = r.Int("x", &x, -100000, 100000) && r.Int("y", &y, -100000, 100000) && r.Int("width", &width, 0, 100000) &&
              r.Int("height", &height, 0, 100000) && r.Numbers("margin", &margin, 4) &&
              r.Color("color", &e->look.color);
    if (!ok) return false;
    e->rect = {x, y, x + width, y + height};
    if (!margin.empty()) e->margins = {margin[0], margin[1], margin[2], margin[3]};
    return true;
}

struct Builder {
    const std::u16string& file;
    const std::u16string& base;
    std::u16string* error;
    std::map<std::u16string, Element*>& byId;

    bool Children(const WispNode& node, Element* parent)
    {
        for (const WispNode& child : node.children) {
            if (child.tag == "style" && parent->GetKindValue() == Kind::Root) continue;
            if (!One(child, parent)) return false;
        }
        return true;
    }

    bool One(const WispNode& node, Element* parent)
    {
        NodeReader r(node, file, error);
        Kind kind = Kind::Panel;
        bool known = false;
        for (const auto& k : kKinds)
            if (node.tag == k.tag) {
                kind = k.kind;
                known = true;
            }
        if (!known) return r.Fail("is not an element kind");
        if (!r.CheckKnown(kElementAttributes)) return false;
        if ((kind == Kind::Radio) != (parent->GetKindValue() == Kind::RadioGroup))
            return r.Fail(kind == Kind::Radio ? "must lie in a <radiogroup>" : "cannot lie in a <radiogroup>");

        const std::u16string* id = r.Find("id");
        auto* e = new Element(kind, id != nullptr ? *id : u"");
        parent->AddChild(e);  // the parent owns it from here, also when a rule breaks below
        if (id != nullptr) {
            if (id->empty()) return r.Fail("has an empty id");
            if (!byId.emplace(*id, e).second) return r.Fail("repeats the id \"" + pal::Utf16ToUtf8(*id) + "\"");
        }
        LONG fontSize = e->look.fontSize, level = 0;
        std::vector<LONG> levels;
        bool checked = false, pushed = false, selected = false;
        if (!ReadBox(r, e) || !r.Color("pushedcolor", &e->look.pushedColor) || !r.Color("border", &e->look.border) ||
            !r.Color("textcolor", &e->look.textColor) || !r.Int("fontsize", &fontSize, 6, 72) ||
            !r.Bool("hidden", &e->hidden) || !r.Bool("enabled", &e->enabled) || !r.Bool("checked", &checked) ||
            !r.Bool("pushed", &pushed) || !r.Bool("selected", &selected) || !r.Numbers("levels", &levels, 2) ||
            !r.Int("level", &level, -100000, 100000))
            return false;
        e->look.fontSize = fontSize;
        e->text = r.Text("text", base);
        e->pushed = checked || pushed || selected;
        if (!levels.empty()) {
            if (levels[0] > levels[1]) return r.Fail("attribute \"levels\" goes down");
            e->levelLow = levels[0];
            e->levelHigh = levels[1];
        }
        e->level = std::clamp<LONG>(level, e->levelLow, e->levelHigh);
        return Children(node, e);
    }
};

}  // namespace

Frame::~Frame()
{
    outer_ = nullptr;  // the outer object is going, or gone
    Shut(0);
    if (root_ != nullptr) root_->Release();
    if (closeSink_ != nullptr) closeSink_->Release();
}

void* Frame::CastTo(REFIID iid)
{
    if (iid == IID_ILxWindow || iid == IID_ILxFrame) return static_cast<ILxWindow*>(this);
    if (iid == IID_ILxEventSource) return static_cast<ILxEventSource*>(this);
    if (iid == IID_ILxNotifySite) return static_cast<ILxNotifySite*>(this);
    if (iid == IID_ILxFrameNotify) return static_cast<ILxFrameNotify*>(this);
    return nullptr;
}

bool Frame::Build(const WispNode& section, const std::u16string& file, IUnknown* parent, const std::u16string& base,
                  std::u16string* error)
{
    error->clear();
    NodeReader r(section, file, error);
    if (section.tag != "frame" && section.tag != "topwindow") return r.Fail("is not a section (frame or topwindow)");
    if (!r.CheckKnown(kSectionAttributes)) return false;

    auto* root = new Element(Kind::Root, section.attributes.at("id"));
    std::map<std::u16string, Element*> byId;
    std::map<std::u16string, COLORREF> styles;
    LONG minWidth = 0, minHeight = 0;
    bool ok = ReadBox(r, root) && r.Int("minwidth", &minWidth, 0, 100000) && r.Int("minheight", &minHeight, 0, 100000);
    for (const WispNode& child : section.children) {
        if (!ok || child.tag != "style") continue;
        NodeReader s(child, file, error);
        COLORREF color = kNoColor;
        const std::u16string* name = s.Find("name");
        ok = s.CheckKnown({"name", "color"}) && s.Color("color", &color);
        if (ok && (name == nullptr || name->empty())) ok = s.Fail("has no name");
        if (ok) styles[*name] = color;
    }
    ok = ok && Builder{file, base, error, byId}.Children(section, root);
    if (!ok) {
        root->Release();
        return false;
    }

    HWND parentWindow = WindowOf(parent);
    if (parent != nullptr && parentWindow == nullptr) {
        root->Release();
        return r.Fail("cannot be built: the parent has no window");
    }
    topLevel_ = section.tag == "topwindow" || parentWindow == nullptr;
    DWORD style = WS_CLIPCHILDREN;
    DWORD exStyle = 0;
    std::u16string title = r.Text("title", base);
    if (section.tag == "topwindow") {
        style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        root->hidden = true;  // shown by its owner
        if (parentWindow != nullptr) parentWindow = GetAncestor(parentWindow, GA_ROOT);
        if (r.Find("x") == nullptr) {
            const LONG width = root->rect.right - root->rect.left, height = root->rect.bottom - root->rect.top;
            OffsetRect(&root->rect, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                       (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
        }
    } else if (parentWindow != nullptr) {
        style |= WS_CHILD | WS_CLIPSIBLINGS;
    } else {
        style |= WS_POPUP;  // a frame without a parent floats
    }
    root_ = root;
    byId_ = std::move(byId);
    styles_ = std::move(styles);
    minSize_ = {minWidth, minHeight};
    root->SetFrame(this);
    if (!root->Realize(parentWindow, style, exStyle, title)) {
        root->Release();
        root_ = nullptr;
        byId_.clear();
        return r.Fail("cannot be built: a window could not be made");
    }
    return true;
}

bool Frame::OnRootMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
        case WM_SIZE: {
            RECT r;
            GetWindowRect(root_->Window(), &r);
            root_->rect.right = root_->rect.left + (r.right - r.left);
            root_->rect.bottom = root_->rect.top + (r.bottom - r.top);
            IZvData* bag = nullptr;
            if (FAILED(ZvCreateData(&bag))) return false;
            bag->SetInt(u"nWidth", r.right - r.left);
            bag->SetInt(u"nHeight", r.bottom - r.top);
            Notify(LXE_FRAME_SIZE, bag);
            bag->Release();
            return false;
        }
        case WM_SYSKEYDOWN: {
            IZvData* bag = nullptr;
            if (FAILED(ZvCreateData(&bag))) return false;
            bag->SetInt(u"nKey", static_cast<INT>(wParam));
            bag->SetInt(u"nFlags", static_cast<INT>(lParam));
            Notify(LXE_FRAME_SYSKEY, bag);
            bag->Release();
            return false;
        }
        case WM_CLOSE: {
            *result = 0;
            IZvData* bag = nullptr;
            if (FAILED(ZvCreateData(&bag))) return true;
            bag->SetBool(u"bAllow", true);
            Notify(LXE_FRAME_QUERYCLOSE, bag);
            bool allow = true;
            bag->GetBool(u"bAllow", &allow);
            bag->Release();
            if (allow) Close(IDCANCEL);
            return true;
        }
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!topLevel_ || (pos->flags & SWP_NOSIZE) != 0) return false;
            if (fixedSize_.cx >= 0) pos->cx = fixedSize_.cx;
            if (fixedSize_.cy >= 0) pos->cy = fixedSize_.cy;
            pos->cx = std::max<int>(pos->cx, minSize_.cx);
            pos->cy = std::max<int>(pos->cy, minSize_.cy);
            return false;
        }
    }
    return false;
}

void Frame::Notify(DWORD code, IZvData* argument)
{
    ILxFrameNotify* target = nullptr;
    if (outer_ == nullptr || FAILED(outer_->QueryInterface(IID_ILxFrameNotify, reinterpret_cast<void**>(&target)))) {
        target = this;
        AddRef();
    }
    target->OnFrameNotify(code, argument);
    target->Release();
}

HRESULT Frame::Create(IUnknown*, IZvData*) { return E_NOTIMPL; }

HRESULT Frame::GetHWND(HWND* hwnd)
{
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = root_ != nullptr ? root_->Window() : nullptr;
    return *hwnd != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT Frame::FindElement(LPCWSTR id, REFIID iid, void** element)
{
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    if (id == nullptr) return E_INVALIDARG;
    auto it = byId_.find(id);
    if (it == byId_.end()) return E_NOT_FOUND;
    return it->second->QueryInterface(iid, element);
}

HRESULT Frame::Close(DWORD code)
{
    AddRef();
    const HRESULT hr = Shut(code);
    Release();
    return hr;
}

HRESULT Frame::Shut(DWORD code)
{
    if (closed_ || root_ == nullptr) return S_FALSE;
    closed_ = true;
    ILxFrameNotify* target = nullptr;
    if (outer_ != nullptr && SUCCEEDED(outer_->QueryInterface(IID_ILxFrameNotify, reinterpret_cast<void**>(&target)))) {
        target->OnFrameClosing();
        target->Release();
    }
    root_->Destroy();
    byId_.clear();
    if (closeSink_ != nullptr) {
        ILxCloseSink* sink = std::exchange(closeSink_, nullptr);
        sink->OnFrameClosed(outer_ != nullptr ? outer_ : Identity(), code);
        sink->Release();
    }
    return S_OK;
}

HRESULT Frame::SetOuter(IUnknown* outer)
{
    outer_ = outer;
    return S_OK;
}

HRESULT Frame::SetAttributes(IZvData* bag)
{
    if (bag == nullptr) return E_POINTER;
    for (const char16_t* key : {u"strMinWidth", u"strMinHeight", u"strTitle"}) {
        BSTR value = nullptr;
        if (FAILED(bag->GetString(key, &value))) continue;
        const std::u16string text(value, SysStringLen(value));
        SysFreeString(value);
        attributes_[key] = text;
        long number = 0;
        const std::string digits = pal::Utf16ToUtf8(text);
        const bool isNumber = std::from_chars(digits.data(), digits.data() + digits.size(), number).ptr ==
                                  digits.data() + digits.size() &&
                              !digits.empty();
        if (std::u16string_view(key) == u"strMinWidth" && isNumber) minSize_.cx = number;
        if (std::u16string_view(key) == u"strMinHeight" && isNumber) minSize_.cy = number;
        if (std::u16string_view(key) == u"strTitle") SetTitle(text.c_str());
    }
    return S_OK;
}

HRESULT Frame::GetAttribute(LPCWSTR name, BSTR* value)
{
    if (name == nullptr || value == nullptr) return E_POINTER;
    *value = nullptr;
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return E_NOT_FOUND;
    *value = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Frame::SetCloseSink(IUnknown* sink)
{
    if (sink == nullptr) return S_FALSE;
    ILxCloseSink* found = nullptr;
    if (FAILED(sink->QueryInterface(IID_ILxCloseSink, reinterpret_cast<void**>(&found)))) return E_NOINTERFACE;
    if (closeSink_ != nullptr) closeSink_->Release();
    closeSink_ = found;
    return S_OK;
}

HRESULT Frame::GetTopWindow(ILxWindow** window)
{
    if (window == nullptr) return E_POINTER;
    *window = nullptr;
    if (root_ == nullptr || root_->Window() == nullptr) return E_UNEXPECTED;
    Element* top = Element::FromWindow(GetAncestor(root_->Window(), GA_ROOT));
    if (top == nullptr || top->GetFrame() == nullptr) return E_FAIL;
    return top->GetFrame()->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(window));
}

HRESULT Frame::Update(BOOL erase) { return root_ != nullptr ? root_->Update(erase) : E_UNEXPECTED; }

HRESULT Frame::GetSize(SIZE* size) { return root_ != nullptr ? root_->GetSize(size) : E_UNEXPECTED; }
HRESULT Frame::SetSize(LONG width, LONG height)
{
    return root_ != nullptr ? root_->SetSize(width, height) : E_UNEXPECTED;
}
HRESULT Frame::GetMargins(RECT* margins) { return root_ != nullptr ? root_->GetMargins(margins) : E_UNEXPECTED; }

HRESULT Frame::Show(int command)
{
    if (root_ == nullptr || root_->Window() == nullptr) return E_UNEXPECTED;
    root_->hidden = command == SW_HIDE;
    ShowWindow(root_->Window(), command);
    return S_OK;
}

HRESULT Frame::BringToFront()
{
    if (root_ == nullptr || root_->Window() == nullptr) return E_UNEXPECTED;
    BringWindowToTop(root_->Window());
    return S_OK;
}

HRESULT Frame::PlaceOver(HWND other, BOOL center)
{
    RECT target, own;
    if (root_ == nullptr || !topLevel_ || !GetWindowRect(other, &target) || !GetWindowRect(root_->Window(), &own))
        return E_UNEXPECTED;
    LONG x = target.left, y = target.top;
    if (center) {
        x += ((target.right - target.left) - (own.right - own.left)) / 2;
        y += ((target.bottom - target.top) - (own.bottom - own.top)) / 2;
    }
    SetWindowPos(root_->Window(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    OffsetRect(&root_->rect, x - root_->rect.left, y - root_->rect.top);
    return S_OK;
}

HRESULT Frame::SetTopMost(BOOL topMost)
{
    if (root_ == nullptr || !topLevel_) return E_UNEXPECTED;
    SetWindowPos(root_->Window(), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return S_OK;
}

HRESULT Frame::SetTitle(LPCWSTR title)
{
    if (root_ == nullptr || root_->Window() == nullptr) return E_UNEXPECTED;
    SetWindowTextW(root_->Window(), title != nullptr ? title : u"");
    return S_OK;
}

HRESULT Frame::SetStyleName(LPCWSTR name)
{
    if (name == nullptr) return E_POINTER;
    auto it = styles_.find(name);
    if (it == styles_.end()) return E_INVALIDARG;
    styleName_ = name;
    if (root_ != nullptr && it->second != kNoColor) {
        root_->look.color = it->second;
        root_->Update(TRUE);
    }
    return S_OK;
}

HRESULT Frame::GetStyleName(BSTR* name)
{
    if (name == nullptr) return E_POINTER;
    *name = SysAllocStringLen(styleName_.data(), static_cast<UINT>(styleName_.size()));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Frame::IsMaximized(BOOL* maximized)
{
    if (maximized == nullptr) return E_POINTER;
    if (root_ == nullptr || root_->Window() == nullptr) return E_UNEXPECTED;
    *maximized = (GetWindowLongPtrW(root_->Window(), GWL_STYLE) & WS_MAXIMIZE) != 0;
    return S_OK;
}

HRESULT Frame::GetMinSize(SIZE* size)
{
    if (size == nullptr) return E_POINTER;
    *size = minSize_;
    return S_OK;
}

HRESULT Frame::SetMinSize(LONG width, LONG height)
{
    if (width < 0 || height < 0) return E_INVALIDARG;
    minSize_ = {width, height};
    return S_OK;
}

HRESULT Frame::SetFixedSize(LONG width, LONG height)
{
    fixedSize_ = {width, height};
    return S_OK;
}

HRESULT Frame::Subscribe(DWORD code, ILxEventSink* sink)
{
    return root_ != nullptr ? root_->Subscribe(code, sink) : E_UNEXPECTED;
}
HRESULT Frame::Unsubscribe(DWORD code, ILxEventSink* sink)
{
    return root_ != nullptr ? root_->Unsubscribe(code, sink) : E_UNEXPECTED;
}
HRESULT Frame::AddDestroySink(ILxDestroySink* sink)
{
    return root_ != nullptr ? root_->AddDestroySink(sink) : E_UNEXPECTED;
}
HRESULT Frame::RemoveDestroySink(ILxDestroySink* sink)
{
    return root_ != nullptr ? root_->RemoveDestroySink(sink) : E_UNEXPECTED;
}
HRESULT Frame::FireEvent(DWORD code, IZvData* argument)
{
    return root_ != nullptr ? root_->FireEvent(code, argument) : E_UNEXPECTED;
}
HRESULT Frame::SetElementSink(IUnknown* sink) { return root_ != nullptr ? root_->SetElementSink(sink) : E_UNEXPECTED; }

HRESULT Frame::OnFrameNotify(DWORD, IZvData*) { return S_OK; }
HRESULT Frame::OnFrameClosing() { return S_OK; }

}  // namespace lx
