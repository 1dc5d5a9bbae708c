// The image-strip button: one quarter of a strip of four frames (normal, hover, pressed,
// disabled), following the mouse, with an optional caption drawn over it.
#pragma once

#include <functional>
#include <string>

#include "vcl/controls.h"

namespace plugwarden {

class TPNGButton : public vcl::TGraphicControl {
public:
    enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

    explicit TPNGButton(vcl::TForm* owner);

    // Copies the strip; the button takes and keeps (by its constraints) the size of one frame.
    void SetPngImg(const vcl::TPngImage& image);
    const vcl::TPngImage& PngImg() const { return image_; }
    void SetDown(bool value);
    bool Down() const { return down_; }
    void SetCaption(const std::u16string& caption) { caption_ = caption; }
    const std::u16string& Caption() const { return caption_; }
    int CurrentState() const { return state_; }

    std::function<void(TPNGButton*)> OnMouseEnter, OnMouseLeave;

    void SetEnabled(bool value) override;
    void Paint(HDC dc) override;
    void MouseDown(vcl::TMouseButton button, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, int x, int y) override;
    void CMMouseEnter() override;
    void CMMouseLeave() override;

private:
    void ShowState(int state);

    vcl::TPngImage image_;
    int state_ = kNormal;
    bool down_ = false;
    std::u16string caption_;
};

}  // namespace plugwarden
