#include "pal/text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

namespace pal {
namespace {

struct CasePair {
    char16_t from;
    char16_t to;
};
struct CodeRange {
    char16_t first;
    char16_t last;
};
#include "unicode_tables.inc"

using CaseTable = std::array<char16_t, 0x10000>;

CaseTable BuildTable(const CasePair* pairs, std::size_t count)
{
    CaseTable table;
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = static_cast<char16_t>(c);
    for (std::size_t i = 0; i < count; ++i)
        table[pairs[i].from] = pairs[i].to;
    return table;
}

const CaseTable& UpperTable()
{
    static const CaseTable table = BuildTable(kUpperPairs, std::size(kUpperPairs));
    return table;
}

const CaseTable& LowerTable()
{
    static const CaseTable table = BuildTable(kLowerPairs, std::size(kLowerPairs));
    return table;
}

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A value that CharLowerW takes as one character rather than a pointer.
bool IsPackedChar(const WCHAR* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

}  // namespace

WCHAR ToUpper(WCHAR ch) { return UpperTable()[ch]; }
WCHAR ToLower(WCHAR ch) { return LowerTable()[ch]; }

std::u16string UpperCase(std::u16string_view text)
{
    const CaseTable& upper = UpperTable();
    std::u16string out(text);
    for (auto& c : out)
        c = upper[c];
    return out;
}

bool IsNonSpacing(WCHAR ch)
{
    const auto* end = std::end(kNonSpacingRanges);
    const auto* it = std::upper_bound(std::begin(kNonSpacingRanges), end, ch,
                                      [](WCHAR c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(kNonSpacingRanges) && ch <= (it - 1)->last;
}

int CompareNoCase(const WCHAR* a, std::size_t lengthA, const WCHAR* b, std::size_t lengthB)
{
    const CaseTable& upper = UpperTable();
    const std::size_t n = std::min(lengthA, lengthB);
    for (std::size_t i = 0; i < n; ++i) {
        const int d = static_cast<int>(upper[a[i]]) - static_cast<int>(upper[b[i]]);
        if (d != 0) return d;
    }
    return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

}  // namespace pal

std::size_t wcslen(const WCHAR* text) { return std::char_traits<char16_t>::length(text); }

int wcscmp(const WCHAR* a, const WCHAR* b)
{
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count)
{
    for (; count > 0; --count, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
    return 0;
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count)
{
    for (; count > 0; --count, ++a, ++b) {
        const WCHAR ua = pal::ToUpper(*a);
        const WCHAR ub = pal::ToUpper(*b);
        if (ua != ub) return ua < ub ? -1 : 1;
        if (*a == 0) return 0;
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, static_cast<std::size_t>(-1)); }

const WCHAR* wcschr(const WCHAR* text, WCHAR ch)
{
    for (;; ++text) {
        if (*text == ch) return text;
        if (*text == 0) return nullptr;
    }
}
WCHAR* wcschr(WCHAR* text, WCHAR ch) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(text), ch)); }

const WCHAR* wcsrchr(const WCHAR* text, WCHAR ch)
{
    const WCHAR* found = nullptr;
    for (;; ++text) {
        if (*text == ch) found = text;
        if (*text == 0) return found;
    }
}
WCHAR* wcsrchr(WCHAR* text, WCHAR ch) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(text), ch)); }

const WCHAR* wcsstr(const WCHAR* text, const WCHAR* sought)
{
    const std::u16string_view hay(text);
    const std::size_t at = hay.find(std::u16string_view(sought));
    return at == std::u16string_view::npos ? nullptr : text + at;
}
WCHAR* wcsstr(WCHAR* text, const WCHAR* sought)
{
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(text), sought));
}

bool iswspace(WCHAR ch)
{
    switch (ch) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return ch >= 0x2000 && ch <= 0x200A;
    }
}

int _wtoi(const WCHAR* text)
{
    while (iswspace(*text))
        ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    long long value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int lstrlenW(LPCWSTR text) { return text == nullptr ? 0 : static_cast<int>(wcslen(text)); }

int lstrcmpW(LPCWSTR a, LPCWSTR b) { return wcscmp(a ? a : u"", b ? b : u""); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return _wcsicmp(a ? a : u"", b ? b : u""); }

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int count)
{
    if (destination == nullptr || count <= 0) return destination;
    int i = 0;
    for (; i < count - 1 && source != nullptr && source[i] != 0; ++i)
        destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

LPWSTR CharNextW(LPCWSTR text)
{
    if (*text == 0) return const_cast<LPWSTR>(text);
    const WCHAR first = *text++;
    if (pal::IsHighSurrogate(first) && pal::IsLowSurrogate(*text)) ++text;
    while (*text != 0 && pal::IsNonSpacing(*text))
        ++text;
    return const_cast<LPWSTR>(text);
}

LPWSTR CharLowerW(LPWSTR textOrChar)
{
    if (pal::IsPackedChar(textOrChar)) {
        const auto ch = static_cast<WCHAR>(reinterpret_cast<std::uintptr_t>(textOrChar));
        return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(pal::ToLower(ch)));
    }
    for (WCHAR* p = textOrChar; *p != 0; ++p)
        *p = pal::ToLower(*p);
    return textOrChar;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length)
{
    for (DWORD i = 0; i < length; ++i)
        text[i] = pal::ToUpper(text[i]);
    return length;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length)
{
    for (DWORD i = 0; i < length; ++i)
        text[i] = pal::ToLower(text[i]);
    return length;
}
