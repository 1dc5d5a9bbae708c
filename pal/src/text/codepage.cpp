/*
 * Converts text between UTF-16 and UTF-8 or a Windows code page. UTF-8 is coded by hand, which
 * gives exact control over ill-formed input; other code pages go through iconv, with the
 * replacement of bad characters done here. The public functions first turn pseudo code pages into
 * real ones with Resolve, then pick one of the two routes. The Win32 entry points convert into a
 * temporary string and let Deliver apply the size rules, while the pal helpers return strings and
 * replace what they cannot convert.
 */
#include "pal/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "machine.h"
#include "pal/error.h"

static_assert(std::endian::native == std::endian::little, "UTF-16LE is handed to iconv as host order");

namespace pal {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Expects a code point up to 0x10FFFF that is no surrogate, which DecodeUtf8 ensures. U+1F600 less
// 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
void PutUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// UTF-8 to UTF-16. Ill-formed input becomes one U+FFFD per maximal subpart (the longest
// prefix of a well-formed sequence), or fails when strict.
bool DecodeUtf8(std::string_view in, bool strict, std::u16string& out)
{
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int need = 0;
        char32_t c = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            c = b0 & 0x0F;
            // A smaller second byte would encode a value below 0x800, which has a shorter form;
            // the 0x90 limit after 0xF0 does the same for values below 0x10000.
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;  // no encoded surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            c = b0 & 0x07;
            if (b0 == 0xF0) low = 0x90;
            // Anything higher would pass U+10FFFF, the last code point.
            if (b0 == 0xF4) high = 0x8F;
        } else {
            if (strict) return false;
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= in.size()) {
                complete = false;
                break;
            }
            const auto b = static_cast<unsigned char>(in[j]);
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            // Only the second byte has a narrowed range. The offending byte is not consumed: E2 82
            // 41 gives one U+FFFD, and 41 is then decoded as "A".
            if (b < lo || b > hi) {
                complete = false;
                break;
            }
            // Each trail byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        if (!complete) {
            if (strict) return false;
            out.push_back(kReplacement);
            i = j;  // the maximal subpart ends where the sequence broke
            continue;
        }
        PutUtf16(out, c);
        i = j;
    }
    return true;
}

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD, or fails when strict.
bool EncodeUtf8(std::u16string_view in, bool strict, std::string& out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        // The bound is tested before in[i + 1] is read, so a high surrogate at the very end counts
        // as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra increment skips the
            // low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            if (strict) return false;
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // U+1F600 comes out as F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// Callers resolve before comparing with CP_UTF8, so a machine whose ANSI code page is UTF-8 takes
// the UTF-8 route as well.
UINT Resolve(UINT codePage)
{
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return GetACP();
        case CP_OEMCP:
            return GetOEMCP();
        default:
            return codePage;
    }
}

// Owns one conversion descriptor and closes it on every exit; copying is deleted because two
// owners would close it twice.
class Iconv {
public:
    Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok()) iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as -1, not as null.
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

std::string IconvName(UINT codePage) { return "CP" + std::to_string(codePage); }

// A double-byte or single-byte code page to UTF-16; an undecodable byte becomes '?'.
// Nothing when the code page is unknown; false in *valid when strict input was ill-formed.
std::optional<std::u16string> DecodeCodePage(UINT codePage, std::string_view in, bool strict, bool* valid)
{
    // The byte order is named because plain "UTF-16" can make iconv put a byte order mark in front
    // of the text.
    Iconv cd("UTF-16LE", IconvName(codePage).c_str());
    if (!cd.ok()) return std::nullopt;
    std::u16string out;
    char16_t buffer[256];
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    *valid = true;
    while (left > 0) {
        char* dst = reinterpret_cast<char*>(buffer);
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd.get(), &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(reinterpret_cast<char16_t*>(dst) - buffer));
        // iconv has moved src and left past what it converted. E2BIG only means the buffer is
        // full, so the loop goes on with an empty one; other errors are bad or truncated input.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (strict) {
            *valid = false;
            // Returns a value even though the input was bad, so that the caller can tell this from
            // an unknown code page.
            return out;
        }
        out.push_back(u'?');
        // With code page 936, the lead byte 0x81 before a space gives "?" and the space survives.
        ++src;  // resynchronise on the next byte, as a lead byte without its trail byte does
        --left;
        // Null arguments put the descriptor back into its initial state, so nothing of the failed
        // sequence affects the next one.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// UTF-16 to a code page; a character it lacks becomes the default character.
std::optional<std::string> EncodeCodePage(UINT codePage, std::u16string_view in, const char* defaultChar,
                                          bool* usedDefault)
{
    Iconv cd(IconvName(codePage).c_str(), "UTF-16LE");
    if (!cd.ok()) return std::nullopt;
    // At most two bytes are looked at, enough for a double-byte default character, so one that
    // fills both needs no terminator.
    const std::string fallback = defaultChar != nullptr ? std::string(defaultChar, strnlen(defaultChar, 2)) : "?";
    std::string out;
    char buffer[512];
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
    // iconv counts bytes, so left is twice the number of units, and src below moves by 2 or 4.
    std::size_t left = in.size() * 2;
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t r = iconv(cd.get(), &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        out += fallback;
        *usedDefault = true;
        char16_t unit;
        std::memcpy(&unit, src, 2);
        std::size_t skip = 2;
        // A surrogate pair is skipped whole, so one missing character gives one default character,
        // not two. The test on left keeps the read of the second unit inside the input.
        if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
            char16_t next;
            std::memcpy(&next, src + 2, 2);
            if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;
        }
        src += skip;
        left -= std::min(skip, left);
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Applies the Win32 size rules. Size and capacity count elements of unit bytes each; zero capacity
// asks for the needed size, and a buffer that is too small gets nothing written and yields 0 with
// ERROR_INSUFFICIENT_BUFFER.
int Deliver(std::size_t size, int capacity, const void* data, void* destination, std::size_t unit)
{
    if (size > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (capacity == 0) return static_cast<int>(size);
    if (size > static_cast<std::size_t>(capacity)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, data, size * unit);
    return static_cast<int>(size);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    DecodeUtf8(text, false, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    EncodeUtf8(text, false, out);
    return out;
}

std::u16string MultiByteToUtf16(UINT codePage, std::string_view text)
{
    codePage = Resolve(codePage);
    if (codePage == CP_UTF8) return Utf8ToUtf16(text);
    bool valid = true;
    // An unknown code page gives an empty string, with no error reported to the caller.
    return DecodeCodePage(codePage, text, false, &valid).value_or(std::u16string());
}

std::string Utf16ToMultiByte(UINT codePage, std::u16string_view text)
{
    codePage = Resolve(codePage);
    if (codePage == CP_UTF8) return Utf16ToUtf8(text);
    bool used = false;
    return EncodeCodePage(codePage, text, nullptr, &used).value_or(std::string());
}

}  // namespace pal

// The machine profile's code pages arrive with the machine root; until then the
// layer's default profile (936) answers.
UINT GetACP() { return pal::CurrentMachine()->Number(u"System", u"AnsiCodePage", 936); }
UINT GetOEMCP() { return pal::CurrentMachine()->Number(u"System", u"OemCodePage", 936); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR destination,
                        int destinationChars)
{
    if (source == nullptr || sourceBytes == 0 || sourceBytes < -1 || destinationChars < 0 ||
        (destination == nullptr && destinationChars != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Done before the flag check, because UTF-8 accepts fewer flags than the other code pages.
    codePage = pal::Resolve(codePage);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    if ((codePage == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) ||
        (flags & ~(MB_ERR_INVALID_CHARS | MB_PRECOMPOSED)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted too: "abc" returns 4. An explicit length is
    // taken as it is, and the result gets a terminator only if the source range holds one.
    const std::size_t length = sourceBytes == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceBytes);
    const std::string_view in(source, length);
    std::u16string out;
    bool valid = true;
    if (codePage == CP_UTF8) {
        valid = pal::DecodeUtf8(in, strict, out);
    } else {
        auto decoded = pal::DecodeCodePage(codePage, in, strict, &valid);
        if (!decoded) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        out = std::move(*decoded);
    }
    // Can only happen in strict mode; otherwise bad input has been replaced and valid is still
    // true.
    if (!valid) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return pal::Deliver(out.size(), destinationChars, out.data(), destination, sizeof(WCHAR));
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR destination,
                        int destinationBytes, LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (source == nullptr || sourceChars == 0 || sourceChars < -1 || destinationBytes < 0 ||
        (destination == nullptr && destinationBytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    codePage = pal::Resolve(codePage);
    const std::size_t length =
        sourceChars == -1 ? std::char_traits<char16_t>::length(source) + 1 : static_cast<std::size_t>(sourceChars);
    const std::u16string_view in(source, length);
    std::string out;
    if (codePage == CP_UTF8) {
        // UTF-8 can encode every character, so a default character or a request to report its use
        // is refused.
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        if (!pal::EncodeUtf8(in, (flags & WC_ERR_INVALID_CHARS) != 0, out)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        bool used = false;
        auto encoded = pal::EncodeCodePage(codePage, in, defaultChar, &used);
        if (!encoded) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Stored before Deliver, so a call that only asks for the size reports it as well.
        if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
        out = std::move(*encoded);
    }
    return pal::Deliver(out.size(), destinationBytes, out.data(), destination, 1);
}
