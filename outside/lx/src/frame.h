// A frame: the elements of one markup section in a window of their own.
#pragma once

#include <map>
#include <string>

#include "element.h"
#include "wisp.h"

namespace lx {

class Frame final : public CZvComObject<ILxWindow, ILxEventSource, ILxNotifySite, ILxFrameNotify> {
public:
    Frame() = default;

    // Builds the section node (a "frame" or "topwindow" node) into this empty frame: the
    // elements, then the windows inside parent. False with the broken rule in error (the
    // frame stays empty).
    bool Build(const WispNode& section, const std::u16string& file, IUnknown* parent, const std::u16string& base,
               std::u16string* error);
    bool IsBuilt() const { return root_ != nullptr; }

    // Messages of the frame's own window that the frame answers; false lets the element's
    // procedure run.
    bool OnRootMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // ILxFrame
    HRESULT Create(IUnknown* parent, IZvData* bag) override;
    HRESULT GetHWND(HWND* hwnd) override;
    HRESULT FindElement(LPCWSTR id, REFIID iid, void** element) override;
    HRESULT Close(DWORD code) override;
    HRESULT SetOuter(IUnknown* outer) override;
    HRESULT SetAttributes(IZvData* bag) override;
    HRESULT GetAttribute(LPCWSTR name, BSTR* value) override;
    HRESULT SetCloseSink(IUnknown* sink) override;
    HRESULT GetTopWindow(ILxWindow** window) override;
    HRESULT Update(BOOL erase) override;
    HRESULT GetSize(SIZE* size) override;
    HRESULT SetSize(LONG width, LONG height) override;
    HRESULT GetMargins(RECT* margins) override;
    // ILxWindow
    HRESULT Show(int command) override;
    HRESULT BringToFront() override;
    HRESULT PlaceOver(HWND other, BOOL center) override;
    HRESULT SetTopMost(BOOL topMost) override;
    HRESULT SetTitle(LPCWSTR title) override;
    HRESULT SetStyleName(LPCWSTR name) override;
    HRESULT GetStyleName(BSTR* name) override;
    HRESULT IsMaximized(BOOL* maximized) override;
    HRESULT GetMinSize(SIZE* size) override;
    HRESULT SetMinSize(LONG width, LONG height) override;
    HRESULT SetFixedSize(LONG width, LONG height) override;
    // ILxEventSource and ILxNotifySite: those of the frame's own window.
    HRESULT Subscribe(DWORD code, ILxEventSink* sink) override;
    HRESULT Unsubscribe(DWORD code, ILxEventSink* sink) override;
    HRESULT AddDestroySink(ILxDestroySink* sink) override;
    HRESULT RemoveDestroySink(ILxDestroySink* sink) override;
    HRESULT FireEvent(DWORD code, IZvData* argument) override;
    HRESULT SetElementSink(IUnknown* sink) override;
    // ILxFrameNotify: a frame without an outer object tells itself, and does nothing more.
    HRESULT OnFrameNotify(DWORD code, IZvData* argument) override;
    HRESULT OnFrameClosing() override;

private:
    ~Frame() override;
    void* CastTo(REFIID iid) override;
    void Notify(DWORD code, IZvData* argument);
    HRESULT Shut(DWORD code);
    void ApplyStyle();

    Element* root_ = nullptr;
    std::map<std::u16string, Element*> byId_;
    bool topLevel_ = false;
    bool closed_ = false;
    IUnknown* outer_ = nullptr;  // not held: it owns the frame
    ILxCloseSink* closeSink_ = nullptr;
    std::map<std::u16string, std::u16string> attributes_;
    std::map<std::u16string, COLORREF> styles_;
    std::u16string styleName_;
    SIZE minSize_{0, 0};
    SIZE fixedSize_{-1, -1};
};

}  // namespace lx
