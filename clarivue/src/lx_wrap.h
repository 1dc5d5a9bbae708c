// The plugin's layer over the Lx framework: markup creation under the plugin's name, a smart
// pointer to a child element by id, the wrapper base of the plugin's two windows, the map of
// element events to handlers, and native child windows whose procedure the plugin hooks.
// Everything runs on the host's user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "lx/lx.h"
#include "objects.h"
#include "sink_delegate.h"
#include "tessel/zvcom.h"
#include "tessel/zvstring.h"

namespace clarivue {

// Util::Lx's creation with an empty base replaced by the plugin's name.
HRESULT CreateElementByWisp(LPCWSTR path, IUnknown** element, IUnknown* parent, LPCWSTR base, DWORD flags);
HRESULT InitElementByWisp(LPCWSTR path, IUnknown* element, IUnknown* parent, LPCWSTR base, DWORD flags);
// Creates the element and hands out its interface iid; E_FAIL when either is missing.
HRESULT CreateWrappedByWisp(LPCWSTR path, REFIID iid, void** out, IUnknown* parent);
// Builds a window's markup section of "VideoFrame.xml" into inner (or a new object into
// *inner when it is null); E_FAIL on failure.
HRESULT BuildWindowMarkup(LPCWSTR section, REFIID iid, void** inner, IUnknown* parent);
// Hands an element its own sink (ILxNotifySite); false without the element or the interface.
bool HandElementSink(ILxFrame* frame, LPCWSTR id, IUnknown* sink);

// One child element of a frame through interface I; null when the element or the interface
// is missing, and every user checks.
template <class I>
class CElementRef {
public:
    CElementRef(ILxFrame* frame, LPCWSTR id, REFIID iid)
    {
        if (frame != nullptr) frame->FindElement(id, iid, reinterpret_cast<void**>(&p_));
    }
    ~CElementRef()
    {
        if (p_ != nullptr) p_->Release();
    }
    CElementRef(const CElementRef&) = delete;
    CElementRef& operator=(const CElementRef&) = delete;
    I* operator->() const { return p_; }
    I* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};
using ElementRef = CElementRef<ILxElement>;
using ButtonRef = CElementRef<ILxButton>;
inline ElementRef Element(ILxFrame* frame, LPCWSTR id) { return {frame, id, IID_ILxElement}; }
inline ButtonRef Button(ILxFrame* frame, LPCWSTR id) { return {frame, id, IID_ILxButton}; }
// The native window of an element; null when it has none.
HWND ElementWindow(ILxFrame* frame, LPCWSTR id);

// The base of the plugin's windows: the primary interface Primary (an Lx frame interface with
// the window's own methods after it) forwards every framework method to an inner Lx object of
// class kInnerClass, which tells the wrapper its notifications. Derived classes implement
// Create and may override single methods, calling the forwarder when done.
template <class Primary, class Framework, const IID& kInnerClass>
class CLxFrameWrapper
    : public CZvComObject<Primary, ILxNotifySite, ILxFrameNotify, ILxEventSource, IDispatch, IProvideClassInfo> {
public:
    explicit CLxFrameWrapper(IUnknown* outer)
        : CZvComObject<Primary, ILxNotifySite, ILxFrameNotify, ILxEventSource, IDispatch, IProvideClassInfo>(outer)
    {
        if (FAILED(Util::Lx::CreateObject(kInnerClass, kInnerClass, reinterpret_cast<void**>(&inner_))))
            inner_ = nullptr;
        if (inner_ != nullptr) inner_->SetOuter(this->Identity());
    }

    // ILxFrame
    HRESULT GetHWND(HWND* hwnd) override { return inner_ ? inner_->GetHWND(hwnd) : E_FAIL; }
    HRESULT FindElement(LPCWSTR id, REFIID iid, void** e) override
    {
        return inner_ ? inner_->FindElement(id, iid, e) : E_FAIL;
    }
    HRESULT Close(DWORD code) override { return inner_ ? inner_->Close(code) : E_FAIL; }
    HRESULT SetOuter(IUnknown* outer) override { return inner_ ? inner_->SetOuter(outer) : E_FAIL; }
    HRESULT SetAttributes(IZvData* bag) override { return inner_ ? inner_->SetAttributes(bag) : E_FAIL; }
    HRESULT GetAttribute(LPCWSTR name, BSTR* value) override
    {
        return inner_ ? inner_->GetAttribute(name, value) : E_FAIL;
    }
    // A null sink is refused even without the inner object; any other one succeeds.
    HRESULT SetCloseSink(IUnknown* sink) override
    {
        if (sink == nullptr) return S_FALSE;
        if (inner_ != nullptr) inner_->SetCloseSink(sink);
        return S_OK;
    }
    HRESULT GetTopWindow(ILxWindow** window) override { return inner_ ? inner_->GetTopWindow(window) : E_FAIL; }
    HRESULT Update(BOOL erase) override { return inner_ ? inner_->Update(erase) : E_FAIL; }
    HRESULT GetSize(SIZE* size) override { return inner_ ? inner_->GetSize(size) : E_FAIL; }
    HRESULT SetSize(LONG w, LONG h) override { return inner_ ? inner_->SetSize(w, h) : E_FAIL; }
    HRESULT GetMargins(RECT* margins) override { return inner_ ? inner_->GetMargins(margins) : E_FAIL; }

    // Secondary interfaces: the inner object's same method.
    HRESULT SetElementSink(IUnknown* sink) override
    {
        return Secondary<ILxNotifySite>(IID_ILxNotifySite, [&](ILxNotifySite* s) { return s->SetElementSink(sink); });
    }
    HRESULT OnFrameNotify(DWORD code, IZvData* argument) override
    {
        return Secondary<ILxFrameNotify>(IID_ILxFrameNotify,
                                         [&](ILxFrameNotify* s) { return s->OnFrameNotify(code, argument); });
    }
    HRESULT OnFrameClosing() override
    {
        return Secondary<ILxFrameNotify>(IID_ILxFrameNotify, [&](ILxFrameNotify* s) { return s->OnFrameClosing(); });
    }
    HRESULT Subscribe(DWORD code, ILxEventSink* sink) override
    {
        return Secondary<ILxEventSource>(IID_ILxEventSource, [&](ILxEventSource* s) { return s->Subscribe(code, sink); });
    }
    HRESULT Unsubscribe(DWORD code, ILxEventSink* sink) override
    {
        return Secondary<ILxEventSource>(IID_ILxEventSource,
                                         [&](ILxEventSource* s) { return s->Unsubscribe(code, sink); });
    }
    HRESULT AddDestroySink(ILxDestroySink* sink) override
    {
        return Secondary<ILxEventSource>(IID_ILxEventSource, [&](ILxEventSource* s) { return s->AddDestroySink(sink); });
    }
    HRESULT RemoveDestroySink(ILxDestroySink* sink) override
    {
        return Secondary<ILxEventSource>(IID_ILxEventSource,
                                         [&](ILxEventSource* s) { return s->RemoveDestroySink(sink); });
    }
    HRESULT FireEvent(DWORD code, IZvData* argument) override
    {
        return Secondary<ILxEventSource>(IID_ILxEventSource,
                                         [&](ILxEventSource* s) { return s->FireEvent(code, argument); });
    }
    // The module carries no type library: nothing to serve by name (as CPluginObject).
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetClassInfo(ITypeInfo** info) override
    {
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }

protected:
    ~CLxFrameWrapper() override
    {
        if (inner_ != nullptr) {
            inner_->SetOuter(nullptr);
            inner_->Release();
        }
    }
    // The markup of the window's section built into the inner object.
    HRESULT BuildMarkup(LPCWSTR section, IUnknown* parent)
    {
        const bool created = inner_ == nullptr;
        const HRESULT hr = BuildWindowMarkup(section, kInnerClass, reinterpret_cast<void**>(&inner_), parent);
        if (SUCCEEDED(hr) && created) inner_->SetOuter(this->Identity());
        return hr;
    }
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_ILxFrame || iid == kInnerClass) return static_cast<Primary*>(this);
        if (iid == IID_ILxNotifySite) return static_cast<ILxNotifySite*>(this);
        if (iid == IID_ILxFrameNotify) return static_cast<ILxFrameNotify*>(this);
        if (iid == IID_ILxEventSource) return static_cast<ILxEventSource*>(this);
        if (iid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
        if (iid == IID_IDispatch) return static_cast<IDispatch*>(this);
        return CastToOwn(iid);
    }
    virtual void* CastToOwn(REFIID iid) = 0;

    Framework* inner_ = nullptr;

private:
    template <class I, class Call>
    HRESULT Secondary(REFIID iid, const Call& call)
    {
        if (inner_ == nullptr) return E_FAIL;
        I* s = nullptr;
        if (FAILED(inner_->QueryInterface(iid, reinterpret_cast<void**>(&s))) || s == nullptr) return E_FAIL;
        const HRESULT hr = call(s);
        s->Release();
        return hr;
    }
    ModuleLock lock_;
};

// Binds (element, event code) pairs to handlers. Each bound element is held with a reference
// until it is unbound, the map is cleared, or the element reports that it goes away.
class CElementEventMap {
public:
    using Handler = std::function<HRESULT(IZvData* argument)>;
    using FullHandler = std::function<HRESULT(DWORD code, IUnknown* element, IZvData* argument)>;

    CElementEventMap();
    ~CElementEventMap();
    CElementEventMap(const CElementEventMap&) = delete;
    CElementEventMap& operator=(const CElementEventMap&) = delete;

    // 1 when bound; 0 (nothing changed) without the element's event source or when the
    // subscription fails. A later binding of the same pair replaces the handler.
    int Bind(IUnknown* element, DWORD code, Handler handler);
    int BindFull(IUnknown* element, DWORD code, FullHandler handler);
    int BindById(ILxFrame* frame, LPCWSTR id, DWORD code, Handler handler);
    int BindFullById(ILxFrame* frame, LPCWSTR id, DWORD code, FullHandler handler);
    void Unbind(IUnknown* element);
    void Clear();
    // A new item of the menu with its handler bound to LXE_MENUITEM_CHOSEN; false when the
    // item cannot be made.
    bool AddMenuItem(ILxMenu* menu, LPCWSTR text, Handler handler, bool checked, bool enabled, DWORD state = 0,
                     LPCWSTR icon = nullptr, LPCWSTR tooltip = nullptr, int number = 0);

    std::size_t ElementCount() const { return elements_.size(); }

private:
    class Sink;
    using Key = std::pair<IUnknown*, DWORD>;  // the element's identity
    int BindAny(IUnknown* element, DWORD code, Handler shortHandler, FullHandler fullHandler);
    HRESULT Dispatch(DWORD code, IUnknown* element, IZvData* argument);

    Sink* sink_;
    std::map<Key, Handler> short_;
    std::map<Key, FullHandler> full_;
    std::vector<std::pair<IUnknown*, ILxEventSource*>> elements_;  // identity, held source
};

// A native window whose procedure the plugin hooks: the hook sees each message first and
// answers true when it handled it (with *result), else the previous procedure runs.
class CSubclassedWindow {
public:
    using Hook = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

    CSubclassedWindow() = default;
    ~CSubclassedWindow() { Restore(); }
    CSubclassedWindow(const CSubclassedWindow&) = delete;
    CSubclassedWindow& operator=(const CSubclassedWindow&) = delete;

    bool Subclass(HWND hwnd, Hook hook);
    bool Subclass(ILxFrame* frame, LPCWSTR id, Hook hook) { return Subclass(ElementWindow(frame, id), std::move(hook)); }
    // Puts the previous procedure back when the window's is still ours.
    void Restore();
    HWND Window() const { return hwnd_; }

private:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    WNDPROC previous_ = DefWindowProcW;
    Hook hook_;
};

// Delegates of the framework's sinks (see CSinkDelegate).
template <class Owner>
class CLxEventSinkDelegate final : public CSinkDelegate<Owner, ILxEventSink, IID_ILxEventSink> {
public:
    using CSinkDelegate<Owner, ILxEventSink, IID_ILxEventSink>::CSinkDelegate;
    HRESULT (Owner::*onEvent)(DWORD, IUnknown*, IZvData*) = nullptr;
    HRESULT OnElementEvent(DWORD code, IUnknown* element, IZvData* argument) override
    {
        return this->Forward(onEvent, code, element, argument);
    }
};

template <class Owner>
class CLxCloseSinkDelegate final : public CSinkDelegate<Owner, ILxCloseSink, IID_ILxCloseSink> {
public:
    using CSinkDelegate<Owner, ILxCloseSink, IID_ILxCloseSink>::CSinkDelegate;
    HRESULT (Owner::*onClosed)(IUnknown*, DWORD) = nullptr;
    HRESULT OnFrameClosed(IUnknown* frame, DWORD code) override { return this->Forward(onClosed, frame, code); }
};

}  // namespace clarivue
