/*
 * Opens a web address through the shell. OpenUrlInIM accepts http and https alone, has AddQuery
 * splice in the extra query, and scans the finished address last, so a space or quote brought in
 * by the query is refused as well.
 */
#include "marrowlib/util.h"
#include "pal/shell.h"

namespace Util::URL {
namespace {

// prefix must be given in lower case, as only the letters of text are folded.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

void AddQuery(std::u16string& url, std::u16string_view query)
{
    // Before a fragment, after an existing query.
    const size_t fragment = url.find(u'#');
    const size_t end = fragment == std::u16string::npos ? url.size() : fragment;
    // Without a '?' find gives npos, which is never below end; a '?' inside the fragment does not
    // count either.
    const bool hasQuery = url.find(u'?') < end;
    std::u16string part(hasQuery ? u"&" : u"?");
    part += query;
    url.insert(end, part);
}

}  // namespace

HRESULT OpenUrlInIM(LPCWSTR url, int modifyLevel, LPCWSTR extraQuery)
{
    if (url == nullptr || url[0] == 0 || modifyLevel < 0 || modifyLevel > 2) return E_INVALIDARG;
    std::u16string address(url);
    const size_t scheme = StartsWithNoCase(address, u"https://") ? 8 : StartsWithNoCase(address, u"http://") ? 7 : 0;
    if (scheme == 0 || address.size() == scheme) return E_INVALIDARG;

    if (extraQuery != nullptr && extraQuery[0] != 0) AddQuery(address, extraQuery);
    for (char16_t c : address)
        if (c <= u' ' || c == u'"') return E_INVALIDARG;  // one address, never a command line

    HINSTANCE result = ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW answers a value above 32 for success.
    return reinterpret_cast<INT_PTR>(result) > 32 ? S_OK : E_FAIL;
}

}  // namespace Util::URL
