#include "lx_wrap.h"

#include <algorithm>

#include "site.h"
#include "video_frame_markup.h"

namespace clarivue {

namespace {

CZvStringW BaseOr(LPCWSTR base)
{
    if (base != nullptr && base[0] != 0) return base;
    return GetPluginName();
}

// The identity of an element, by which the map knows it.
IUnknown* IdentityOf(IUnknown* element)
{
    IUnknown* identity = nullptr;
    if (element == nullptr || FAILED(element->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    identity->Release();  // the map holds the element through its event source
    return identity;
}

}  // namespace

HRESULT CreateElementByWisp(LPCWSTR path, IUnknown** element, IUnknown* parent, LPCWSTR base, DWORD flags)
{
    const CZvStringW b = BaseOr(base);
    return Util::Lx::RawCreateLxElementByWisp(path, element, parent, b.GetString(), flags);
}

HRESULT InitElementByWisp(LPCWSTR path, IUnknown* element, IUnknown* parent, LPCWSTR base, DWORD flags)
{
    const CZvStringW b = BaseOr(base);
    return Util::Lx::RawInitLxElementByWisp(path, element, parent, b.GetString(), flags);
}

HRESULT CreateWrappedByWisp(LPCWSTR path, REFIID iid, void** out, IUnknown* parent)
{
    *out = nullptr;
    IUnknown* element = nullptr;
    if (FAILED(CreateElementByWisp(path, &element, parent, nullptr, 0)) || element == nullptr) return E_FAIL;
    const HRESULT hr = element->QueryInterface(iid, out);
    element->Release();
    return SUCCEEDED(hr) && *out != nullptr ? S_OK : E_FAIL;
}

HRESULT BuildWindowMarkup(LPCWSTR section, REFIID iid, void** inner, IUnknown* parent)
{
    CZvStringW path = MakeWispPath();
    path += u"VideoFrame.xml|";
    path += section;
    const CZvStringW base = GetPluginName();
    // The markup travels in the module, under the package of the plugin's name.
    Util::Lx::RegisterWispMarkup(std::u16string(base.GetString()), u"VideoFrame.xml", kVideoFrameMarkup);
    HRESULT hr;
    if (*inner != nullptr)
        hr = InitElementByWisp(path.GetString(), static_cast<IUnknown*>(*inner), parent, base.GetString(), 0);
    else
        hr = CreateWrappedByWisp(path.GetString(), iid, inner, parent);
    return FAILED(hr) ? E_FAIL : S_OK;
}

bool HandElementSink(ILxFrame* frame, LPCWSTR id, IUnknown* sink)
{
    CElementRef<ILxNotifySite> site(frame, id, IID_ILxNotifySite);
    return site && SUCCEEDED(site->SetElementSink(sink));
}

HWND ElementWindow(ILxFrame* frame, LPCWSTR id)
{
    CElementRef<ILxWin> win(frame, id, IID_ILxWin);
    HWND hwnd = nullptr;
    if (win) win->GetHWND(&hwnd);
    return hwnd;
}

// The map's event and destruction sink; inert once the map is gone.
class CElementEventMap::Sink final : public CZvComObject<ILxEventSink, ILxDestroySink> {
public:
    explicit Sink(CElementEventMap* owner) : owner_(owner) {}
    void Detach() { owner_ = nullptr; }
    HRESULT OnElementEvent(DWORD code, IUnknown* element, IZvData* argument) override
    {
        return owner_ != nullptr ? owner_->Dispatch(code, element, argument) : S_OK;
    }
    HRESULT OnElementDestroyed(IUnknown* element) override
    {
        if (owner_ != nullptr) owner_->Unbind(element);
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_ILxEventSink) return static_cast<ILxEventSink*>(this);
        if (iid == IID_ILxDestroySink) return static_cast<ILxDestroySink*>(this);
        return nullptr;
    }
    CElementEventMap* owner_;
};

CElementEventMap::CElementEventMap() : sink_(new Sink(this)) {}

CElementEventMap::~CElementEventMap()
{
    Clear();
    sink_->Detach();
    static_cast<ILxEventSink*>(sink_)->Release();
}

int CElementEventMap::Bind(IUnknown* element, DWORD code, Handler handler)
{
    return BindAny(element, code, std::move(handler), nullptr);
}

int CElementEventMap::BindFull(IUnknown* element, DWORD code, FullHandler handler)
{
    return BindAny(element, code, nullptr, std::move(handler));
}

int CElementEventMap::BindById(ILxFrame* frame, LPCWSTR id, DWORD code, Handler handler)
{
    CElementRef<IUnknown> element(frame, id, IID_IUnknown);
    return element ? Bind(element.get(), code, std::move(handler)) : 0;
}

int CElementEventMap::BindFullById(ILxFrame* frame, LPCWSTR id, DWORD code, FullHandler handler)
{
    CElementRef<IUnknown> element(frame, id, IID_IUnknown);
    return element ? BindFull(element.get(), code, std::move(handler)) : 0;
}

int CElementEventMap::BindAny(IUnknown* element, DWORD code, Handler shortHandler, FullHandler fullHandler)
{
    ILxEventSource* source = nullptr;
    if (element == nullptr ||
        FAILED(element->QueryInterface(IID_ILxEventSource, reinterpret_cast<void**>(&source))) || source == nullptr)
        return 0;
    if (FAILED(source->Subscribe(code, sink_))) {
        source->Release();
        return 0;
    }
    source->AddDestroySink(sink_);
    IUnknown* identity = IdentityOf(element);
    const Key key{identity, code};
    if (shortHandler) {
        short_[key] = std::move(shortHandler);
        full_.erase(key);
    } else {
        full_[key] = std::move(fullHandler);
        short_.erase(key);
    }
    const bool known = std::any_of(elements_.begin(), elements_.end(), [&](auto& e) { return e.first == identity; });
    if (known)
        source->Release();
    else
        elements_.push_back({identity, source});
    return 1;
}

void CElementEventMap::Unbind(IUnknown* element)
{
    IUnknown* identity = IdentityOf(element);
    auto it = std::find_if(elements_.begin(), elements_.end(), [&](auto& e) { return e.first == identity; });
    if (it == elements_.end()) return;
    ILxEventSource* source = it->second;
    elements_.erase(it);
    source->RemoveDestroySink(sink_);
    std::vector<DWORD> codes;
    for (auto& entry : short_)
        if (entry.first.first == identity) codes.push_back(entry.first.second);
    for (auto& entry : full_)
        if (entry.first.first == identity) codes.push_back(entry.first.second);
    for (DWORD code : codes)
        source->Unsubscribe(code, sink_);
    std::erase_if(short_, [&](auto& entry) { return entry.first.first == identity; });
    std::erase_if(full_, [&](auto& entry) { return entry.first.first == identity; });
    source->Release();
}

void CElementEventMap::Clear()
{
    while (!elements_.empty()) {
        IUnknown* identity = elements_.back().first;
        Unbind(identity);
    }
    short_.clear();
    full_.clear();
}

HRESULT CElementEventMap::Dispatch(DWORD code, IUnknown* element, IZvData* argument)
{
    ILxObject* object = nullptr;
    if (element == nullptr || FAILED(element->QueryInterface(IID_ILxObject, reinterpret_cast<void**>(&object))))
        return S_OK;
    object->Release();
    const Key key{IdentityOf(element), code};
    if (auto it = short_.find(key); it != short_.end()) {
        Handler handler = it->second;  // a handler may unbind itself
        handler(argument);
    } else if (auto full = full_.find(key); full != full_.end()) {
        FullHandler handler = full->second;
        handler(code, element, argument);
    }
    return S_OK;
}

bool CElementEventMap::AddMenuItem(ILxMenu* menu, LPCWSTR text, Handler handler, bool checked, bool enabled,
                                   DWORD state, LPCWSTR icon, LPCWSTR tooltip, int number)
{
    ILxMenuItem* item = nullptr;
    if (menu == nullptr || FAILED(menu->CreateItem(&item)) || item == nullptr) return false;
    item->SetId(u"");
    item->SetText(text);
    item->SetChecked(checked);
    item->Enable(enabled);
    item->SetState(state);
    if (icon != nullptr) item->SetIcon(icon);
    if (tooltip != nullptr) item->SetTooltip(tooltip);
    if (number != 0) item->SetNumber(number);
    Bind(item, LXE_MENUITEM_CHOSEN, std::move(handler));
    const bool appended = SUCCEEDED(menu->AppendItem(item));
    item->Release();
    return appended;
}

namespace {

// The hooked windows of the thread (the user-interface thread), by handle.
std::map<HWND, CSubclassedWindow*>& Hooked()
{
    static std::map<HWND, CSubclassedWindow*> hooked;
    return hooked;
}

}  // namespace

bool CSubclassedWindow::Subclass(HWND hwnd, Hook hook)
{
    if (hwnd == nullptr || !IsWindow(hwnd) || hwnd_ != nullptr) return false;
    hwnd_ = hwnd;
    hook_ = std::move(hook);
    Hooked()[hwnd] = this;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSubclassedWindow::Procedure)));
    return true;
}

void CSubclassedWindow::Restore()
{
    if (hwnd_ == nullptr) return;
    if (IsWindow(hwnd_) &&
        GetWindowLongPtrW(hwnd_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&CSubclassedWindow::Procedure))
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    Hooked().erase(hwnd_);
    hwnd_ = nullptr;
    previous_ = DefWindowProcW;
}

LRESULT CSubclassedWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto it = Hooked().find(hwnd);
    if (it == Hooked().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
    CSubclassedWindow* self = it->second;
    const WNDPROC previous = self->previous_;
    if (message == WM_NCDESTROY) {
        self->Restore();  // the window goes: nothing of ours may stay on it
        return CallWindowProcW(previous, hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (self->hook_ && self->hook_(hwnd, message, wParam, lParam, &result)) return result;
    return CallWindowProcW(previous, hwnd, message, wParam, lParam);
}

}  // namespace clarivue
