// Shows the platform layer's text handling on the words given on the command line: each
// word's UTF-16 length, its upper-case form, and its bytes in the ANSI code page.

#include <cstdio>
#include <string>

#include "pal/windows.h"

int main(int argc, char** argv)
{
    std::printf("ANSI code page %u\n", GetACP());
    const char* fallback[] = {"Vemi2011", "\xE7\xBD\x91\xE7\x9B\x98",
                              "stra\xC3\x9F"
                              "e"};
    const int count = argc > 1 ? argc - 1 : 3;
    for (int i = 0; i < count; ++i) {
        const char* word = argc > 1 ? argv[i + 1] : fallback[i];
        std::u16string wide = pal::Utf8ToUtf16(word);
        std::u16string upper = wide;
        CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
        const std::string ansi = pal::Utf16ToMultiByte(CP_ACP, wide);
        std::u16string line;
        pal::FormatAppend(line, u"%-12s %3d units  upper %-12s  ANSI",
                          pal::MakeFormatArgs(wide, static_cast<int>(wide.size()), upper));
        for (unsigned char b : ansi)
            pal::FormatAppend(line, u" %02X", pal::MakeFormatArgs(b));
        std::printf("%s\n", pal::Utf16ToUtf8(line).c_str());
    }
    return 0;
}
