// What the Lx tests share: a machine root with a markup package, sinks that record what
// they hear, and small helpers over bags and elements.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lx/lx.h"
#include "pal/bstr.h"
#include "pal/display.h"
#include "tessel/zvcom.h"
#include "testing/temp_root.h"

namespace lxtest {

inline constexpr char16_t kPackageFolder[] = u"C:\\Plugin\\Demo\\Wisp";

// A machine root whose package "Demo" holds the given markup files.
class MarkupRoot {
public:
    MarkupRoot() { Util::Lx::RegisterWispPackage(u"Demo", kPackageFolder); }
    ~MarkupRoot() { Util::Lx::RegisterWispPackage(u"Demo", u""); }
    void Write(const std::u16string& file, const std::string& markup) const
    {
        root.WriteFile(std::u16string(kPackageFolder) + u"\\" + file, markup);
    }
    vemi::testing::TempRoot root;
};

struct Heard {
    DWORD code;
    std::u16string element;
};

// Records every event it hears (element by id) and runs an optional reaction.
class RecordingSink : public CZvComObject<ILxEventSink> {
public:
    std::vector<Heard> heard;
    std::function<void(DWORD, IZvData*)> react;

    HRESULT OnElementEvent(DWORD code, IUnknown* element, IZvData* argument) override
    {
        std::u16string id;
        ILxObject* object = nullptr;
        if (element != nullptr &&
            SUCCEEDED(element->QueryInterface(IID_ILxObject, reinterpret_cast<void**>(&object)))) {
            BSTR text = nullptr;
            object->GetId(&text);
            id.assign(text, SysStringLen(text));
            SysFreeString(text);
            object->Release();
        }
        heard.push_back({code, id});
        if (react) react(code, argument);
        return S_OK;
    }
    std::vector<DWORD> Codes() const
    {
        std::vector<DWORD> codes;
        for (const Heard& h : heard)
            codes.push_back(h.code);
        return codes;
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_ILxEventSink ? static_cast<ILxEventSink*>(this) : nullptr; }
};

template <class I>
I* Find(ILxFrame* frame, const char16_t* id, REFIID iid)
{
    I* element = nullptr;
    frame->FindElement(id, iid, reinterpret_cast<void**>(&element));
    return element;
}

inline std::u16string Take(BSTR text)
{
    std::u16string out(text, SysStringLen(text));
    SysFreeString(text);
    return out;
}

// The centre of an element on the screen.
inline POINT Centre(ILxFrame* frame, const char16_t* id)
{
    ILxElement* e = Find<ILxElement>(frame, id, IID_ILxElement);
    RECT r{};
    if (e != nullptr) {
        e->GetScreenRect(&r);
        e->Release();
    }
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline void Click(POINT p) { pal::InputClick(nullptr, p.x, p.y); }

// The pixel of a window's capture at a client point, as 0xRRGGBB.
inline DWORD PixelAt(HWND hwnd, int x, int y)
{
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    if (!pal::CaptureWindow(hwnd, pixels, width, height) || x >= width || y >= height) return 0xFFFFFFFF;
    return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
}

}  // namespace lxtest
