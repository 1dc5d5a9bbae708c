// The plugin manager: its main window until it is closed.
#include "pal/presenter.h"
#include "plugwarden/main_form.h"

int main()
{
    pal::StartPresenterOrExit("plugwarden");
    int code = 0;
    {
        plugwarden::TFormMain form(plugwarden::LoadCatalogue(nullptr), plugwarden::ProgramFolder());
        form.Show();
        MSG msg;
        while (form.Handle() != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        code = static_cast<int>(msg.wParam);
    }
    pal::StopPresenter();
    return code;
}
