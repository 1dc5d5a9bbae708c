#include "tessel/zvfs.h"

#include <string>

namespace FS {

CZvStringW ConvertToPureFile(LPCWSTR path)
{
    CZvStringW text(path == nullptr ? u"" : path);
    text.Trim();
    std::u16string in(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    while (!in.empty() && in.front() == u'"')
        in.erase(0, 1);
    while (!in.empty() && in.back() == u'"')
        in.pop_back();
    std::u16string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i] == u'/' ? u'\\' : in[i];
        if (c == u'\\' && !out.empty() && out.back() == u'\\' && out.size() > 1) continue;
        out += c;
    }
    return CZvStringW(out.c_str());
}

}  // namespace FS
