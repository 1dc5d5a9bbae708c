// System metrics, colours and non-client fonts, from the profile of the machine root.
#include <cstring>
#include <mutex>
#include <string>

#include "gdi_internal.h"
#include "pal/machine.h"
#include "pal/window.h"

namespace pal {
namespace {

// Answers queries for screen size, frame sizes, system colours and non-client metrics from
// built-in values, with the screen size and the colours open to override in the machine profile.
// An override that is missing or malformed gives way to the built-in value, so callers see no
// parse error. GetSysColor goes through the profile lookup at each call, whereas GetSysColorBrush
// builds its brushes once and keeps them. SystemParametersInfoW takes the work area and the
// caption height from GetSystemMetrics, so the two agree.
int ProfileNumber(std::u16string_view key, int fallback)
{
    const std::u16string value = MachineProfileValue(u"Display", key);
    if (value.empty()) return fallback;
    int n = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') return fallback;
        n = n * 10 + (c - u'0');
        // Checked after each digit, so n cannot overflow: "65536" is accepted, "65537" falls back.
        if (n > 1 << 16) return fallback;
    }
    return n;
}

// Windows' classic scheme.
constexpr COLORREF kClassic[] = {RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
                                 RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
                                 RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
                                 RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
                                 RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
                                 RGB(255, 255, 255)};
// The table is indexed by COLOR_* value, so its length is also the bound that GetSysColor and
// GetSysColorBrush check.
constexpr int kColors = static_cast<int>(sizeof(kClassic) / sizeof(kClassic[0]));

// "r,g,b" from [SystemColors] index=..., or the classic colour.
COLORREF ProfileColor(int index)
{
    const std::string key = std::to_string(index);
    const std::u16string value = MachineProfileValue(u"SystemColors", std::u16string(key.begin(), key.end()));
    int parts[3] = {0, 0, 0};
    int count = 0;
    bool digit = false;
    for (char16_t c : value) {
        if (c >= u'0' && c <= u'9' && count < 3) {
            // Capped at each digit, so "999" gives 255 and a long run of digits cannot overflow.
            parts[count] = std::min(255, parts[count] * 10 + (c - u'0'));
            digit = true;
        } else if (c == u',' && digit) {
            // A comma counts only after a digit, so "1,,2" reaches the branch below and yields the
            // classic colour.
            ++count;
            digit = false;
        } else if (c != u' ') {
            return kClassic[index];
        }
    }
    // Exactly two commas and a digit after the last: "10,20,30" passes, "10,20" and "10,20," do
    // not.
    if (count != 2 || !digit) return kClassic[index];
    return RGB(static_cast<BYTE>(parts[0]), static_cast<BYTE>(parts[1]), static_cast<BYTE>(parts[2]));
}

}  // namespace
}  // namespace pal

int GetSystemMetrics(int index)
{
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
            return pal::ProfileNumber(u"Width", 1024);
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return pal::ProfileNumber(u"Height", 768);
        case SM_CYCAPTION:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            // Also the answer for an index not listed above, so 0 does not tell an unknown metric
            // from a zero one.
            return 0;
    }
}

DWORD GetSysColor(int index)
{
    if (index < 0 || index >= pal::kColors) return 0;
    return pal::ProfileColor(index);
}

HBRUSH GetSysColorBrush(int index)
{
    // Shared by all callers and filled once. A colour changed in the profile after the first call
    // shows in GetSysColor but not in these brushes.
    static HBRUSH brushes[pal::kColors] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < pal::kColors; ++i) {
            auto brush = std::make_shared<pal::BrushObject>();
            brush->color = GetSysColor(i);
            // Marks the brush as a stock object, since the handle is handed out again and again
            // and no caller owns it.
            brush->stock = true;
            brushes[i] = pal::AddObject(brush);
        }
    });
    return index >= 0 && index < pal::kColors ? brushes[index] : nullptr;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID value, UINT)
{
    if (value == nullptr) return FALSE;
    if (action == SPI_GETWORKAREA) {
        *static_cast<RECT*>(value) = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    if (action == SPI_GETNONCLIENTMETRICS) {
        auto* metrics = static_cast<NONCLIENTMETRICSW*>(value);
        // The caller must set cbSize first; a structure of another size is refused before anything
        // is written to it.
        if (metrics->cbSize != sizeof(NONCLIENTMETRICSW)) return FALSE;
        const LOGFONTW& font = pal::DefaultFont();
        *metrics = NONCLIENTMETRICSW{};
        // The line above cleared the whole structure, cbSize included.
        metrics->cbSize = sizeof(NONCLIENTMETRICSW);
        metrics->iBorderWidth = 1;
        metrics->iScrollWidth = metrics->iScrollHeight = 16;
        metrics->iCaptionWidth = metrics->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
        metrics->iSmCaptionWidth = metrics->iSmCaptionHeight = 15;
        metrics->iMenuWidth = metrics->iMenuHeight = 19;
        metrics->lfCaptionFont = metrics->lfSmCaptionFont = metrics->lfMenuFont = metrics->lfStatusFont =
            metrics->lfMessageFont = font;
        // After the shared assignment, so that only the caption font turns bold.
        metrics->lfCaptionFont.lfWeight = FW_BOLD;
        return TRUE;
    }
    return FALSE;
}
