// The borderless skinned window: rounded corners, the background image, the program's icon
// and caption, and image buttons that minimise and close it.
#pragma once

#include <memory>

#include "plugwarden/png_button.h"

namespace plugwarden {

class TFormSkin : public vcl::TForm {
public:
    TFormSkin(int clientWidth = 445, int clientHeight = 342, const std::u16string& caption = u"FormSkin");

    TPNGButton BtnMin{this}, BtnClose{this};

protected:
    // Gives a button its strip from the resource of type "SKIN"; false when it is missing.
    static bool LoadStrip(TPNGButton& button, LPCWSTR name);
    void Paint(HDC dc) override;
    void MouseDown(vcl::TMouseButton button, int x, int y) override;
};

}  // namespace plugwarden
