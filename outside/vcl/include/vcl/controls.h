// A small form library on the layer's windows: forms that own a window and host windowless
// graphic controls, which paint on the form and get its mouse input.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pal/windows.h"

namespace vcl {

class TForm;
class TPopupMenu;

enum class TMouseButton { mbLeft, mbRight };

// A module's resource as a stream of bytes; names and types are compared without case.
class TResourceStream {
public:
    TResourceStream(HMODULE module, LPCWSTR name, LPCWSTR type);
    bool Found() const { return data_ != nullptr; }
    const void* Memory() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A PNG (or any 32-bit bitmap) with premultiplied alpha; owns its bitmap.
class TPngImage {
public:
    TPngImage() = default;
    ~TPngImage();
    TPngImage(const TPngImage&) = delete;
    TPngImage& operator=(const TPngImage&) = delete;

    // False when the stream is missing or holds no PNG.
    bool LoadFromStream(const TResourceStream& stream);
    bool LoadFromResourceName(HMODULE module, LPCWSTR name, LPCWSTR type);
    // Takes ownership of a 32-bit bitmap.
    void Assign(HBITMAP bitmap);
    void CopyFrom(const TPngImage& other);
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return bitmap_ == nullptr; }
    // Blends the whole image with its top-left corner at (x, y).
    void Draw(HDC dc, int x, int y) const;

private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0, height_ = 0;
};

// Bounds a control's size keeps to; 0 leaves a side free.
struct TSizeConstraints {
    int MinWidth = 0, MaxWidth = 0, MinHeight = 0, MaxHeight = 0;
};

// The image that decodes whatever format the platform does: PNG is the only one here.
using TWICImage = TPngImage;

// A windowless control: bounds in its form's client coordinates; the form paints it and
// routes the mouse to it.
class TGraphicControl {
public:
    explicit TGraphicControl(TForm* owner);
    virtual ~TGraphicControl();
    TGraphicControl(const TGraphicControl&) = delete;
    TGraphicControl& operator=(const TGraphicControl&) = delete;

    int Left = 0, Top = 0;
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The size within Constraints.
    void SetBounds(int left, int top, int width, int height);
    TSizeConstraints Constraints;
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool value);
    bool Visible = true;
    TForm* Owner() const { return owner_; }

    std::function<void(TGraphicControl*)> OnClick;
    // Shown where the right button is released over the control.
    TPopupMenu* PopupMenu = nullptr;
    void Invalidate();

    // Hooks of the form's input routing; coordinates are the control's own.
    virtual void Paint(HDC dc) = 0;
    virtual void MouseDown(TMouseButton button, int x, int y);
    virtual void MouseUp(TMouseButton button, int x, int y);
    // While the mouse moves over the control, or anywhere while it holds a pressed button.
    virtual void MouseMove(int, int) {}
    // The wheel turned over the control by delta (WHEEL_DELTA a notch); true when it was used.
    virtual bool MouseWheel(int, int, int) { return false; }
    virtual void CMMouseEnter() {}
    virtual void CMMouseLeave() {}
    // A key pressed while the control has the form's keyboard (the control last pressed with
    // the mouse that takes keys); true when it was used.
    virtual bool KeyDown(int) { return false; }
    virtual bool TakesKeys() const { return false; }

protected:
    int width_ = 0, height_ = 0;

private:
    TForm* owner_;
    bool enabled_ = true;
    bool clicked_ = false;  // pressed with the left button and not yet released
};

// A top-level window; derived forms paint in Paint and own their controls. It carries the
// program's icon (resource "MAINICON"), when there is one.
class TForm {
public:
    TForm(int clientWidth, int clientHeight, const std::u16string& caption, DWORD style = WS_POPUP);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return hwnd_; }
    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }
    const std::u16string& Caption() const { return caption_; }
    void Show();
    void Close();

protected:
    virtual void Paint(HDC) {}
    virtual void MouseDown(TMouseButton, int, int) {}
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend class TGraphicControl;
    static LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    TGraphicControl* ControlAt(int x, int y) const;
    void Hover(TGraphicControl* control);
    void OnPaint();

    HWND hwnd_ = nullptr;
    int width_, height_;
    std::u16string caption_;
    std::vector<TGraphicControl*> controls_;
    TGraphicControl* hover_ = nullptr;
    TGraphicControl* captured_ = nullptr;
    TGraphicControl* keys_ = nullptr;  // the control the keyboard goes to
    HICON smallIcon_ = nullptr, bigIcon_ = nullptr;
};

}  // namespace vcl
