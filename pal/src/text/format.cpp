// The formatter: one parser and one writer, instantiated for wide and narrow formats.

#include "pal/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "pal/codepage.h"

namespace pal {
namespace {

enum class Width : std::uint8_t { Default, Short, Char, Long, LongLong, Int64, Int32, PointerSized, Wide, Narrow };

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    std::optional<int> precision;
    Width size = Width::Default;
    char type = 0;
};

template <class Ch>
class Formatter {
public:
    Formatter(const Ch* format, FormatArgs args) : p_(format), args_(args) {}

    // The formatted text, or nothing when the format does not match its arguments.
    std::optional<std::basic_string<Ch>> Run()
    {
        if (p_ == nullptr) return std::nullopt;
        while (*p_ != 0) {
            if (*p_ != '%') {
                out_.push_back(*p_++);
                continue;
            }
            ++p_;
            if (*p_ == '%') {
                out_.push_back(*p_++);
                continue;
            }
            Directive d;
            if (!Parse(d) || !Emit(d)) return std::nullopt;
        }
        if (next_ != args_.size()) return std::nullopt;
        return std::move(out_);
    }

private:
    const FormatArg* Take()
    {
        if (next_ >= args_.size()) return nullptr;
        return &args_[next_++];
    }

    // An int argument for '*' widths and precisions.
    std::optional<int> TakeInt()
    {
        const FormatArg* a = Take();
        if (a == nullptr || a->kind() != FormatArg::Kind::Integer || a->size() > 4) return std::nullopt;
        return static_cast<int>(static_cast<std::int32_t>(a->bits()));
    }

    std::optional<int> Number()
    {
        long long n = 0;
        while (*p_ >= '0' && *p_ <= '9') {
            n = n * 10 + (*p_++ - '0');
            if (n > std::numeric_limits<int>::max()) return std::nullopt;
        }
        return static_cast<int>(n);
    }

    bool Parse(Directive& d)
    {
        for (;; ++p_) {
            if (*p_ == '-')
                d.left = true;
            else if (*p_ == '+')
                d.plus = true;
            else if (*p_ == ' ')
                d.space = true;
            else if (*p_ == '0')
                d.zero = true;
            else if (*p_ == '#')
                d.alternate = true;
            else
                break;
        }
        if (*p_ == '*') {
            ++p_;
            auto w = TakeInt();
            if (!w) return false;
            if (*w < 0) {
                d.left = true;
                d.width = *w == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -*w;
            } else {
                d.width = *w;
            }
        } else {
            auto w = Number();
            if (!w) return false;
            d.width = *w;
        }
        if (*p_ == '.') {
            ++p_;
            if (*p_ == '*') {
                ++p_;
                auto prec = TakeInt();
                if (!prec) return false;
                if (*prec >= 0) d.precision = *prec;  // a negative precision counts as none
            } else {
                auto prec = Number();
                if (!prec) return false;
                d.precision = *prec;
            }
        }
        if (p_[0] == 'I' && p_[1] == '6' && p_[2] == '4') {
            d.size = Width::Int64;
            p_ += 3;
        } else if (p_[0] == 'I' && p_[1] == '3' && p_[2] == '2') {
            d.size = Width::Int32;
            p_ += 3;
        } else if (p_[0] == 'I') {
            d.size = Width::PointerSized;
            ++p_;
        } else if (p_[0] == 'l' && p_[1] == 'l') {
            d.size = Width::LongLong;
            p_ += 2;
        } else if (p_[0] == 'h' && p_[1] == 'h') {
            d.size = Width::Char;
            p_ += 2;
        } else if (p_[0] == 'l') {
            d.size = Width::Long;
            ++p_;
        } else if (p_[0] == 'h') {
            d.size = Width::Short;
            ++p_;
        } else if (p_[0] == 'w') {
            d.size = Width::Wide;
            ++p_;
        } else if (p_[0] == 'z') {
            d.size = Width::PointerSized;
            ++p_;
        }
        if (*p_ == 0 || static_cast<std::uint32_t>(*p_) > 0x7F) return false;
        d.type = static_cast<char>(*p_++);
        return true;
    }

    bool Emit(const Directive& d)
    {
        switch (d.type) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                return EmitInteger(d);
            case 'c':
            case 'C':
                return EmitChar(d);
            case 's':
            case 'S':
                return EmitText(d);
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                return EmitFloating(d);
            case 'p':
                return EmitPointer(d);
            default:
                return false;  // %n among them: never supported
        }
    }

    // The bytes an integer argument of this directive must have: 0 accepts up to 4.
    static bool SizeFits(const Directive& d, std::size_t size)
    {
        switch (d.size) {
            case Width::Default:
            case Width::Short:
            case Width::Char:
            case Width::Long:
            case Width::Int32:
                return size <= 4;
            case Width::LongLong:
            case Width::Int64:
                return size == 8;
            case Width::PointerSized:
                return size <= sizeof(void*);
            default:
                return false;
        }
    }

    bool EmitInteger(const Directive& d)
    {
        const FormatArg* a = Take();
        if (a == nullptr || a->kind() != FormatArg::Kind::Integer || !SizeFits(d, a->size())) return false;
        // Widen as the argument's own type would be passed, then read it at the directive's width.
        std::uint64_t raw = a->bits();
        if (a->isSigned() && a->size() < 8) {
            const int shift = 64 - 8 * static_cast<int>(a->size());
            raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(raw << shift) >> shift);
        }
        const bool isSignedType = d.type == 'd' || d.type == 'i';
        bool negative = false;
        std::uint64_t magnitude = 0;
        const int bits = d.size == Width::Short  ? 16
                         : d.size == Width::Char ? 8
                         : (d.size == Width::LongLong || d.size == Width::Int64 ||
                            (d.size == Width::PointerSized && sizeof(void*) == 8))
                             ? 64
                             : 32;
        const std::uint64_t mask = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
        std::uint64_t value = raw & mask;
        if (isSignedType && bits < 64 && (value >> (bits - 1)) != 0) {
            negative = true;
            magnitude = (~value + 1) & mask;
        } else if (isSignedType && bits == 64 && static_cast<std::int64_t>(value) < 0) {
            negative = true;
            magnitude = ~value + 1;
        } else {
            magnitude = value;
        }

        const unsigned base = d.type == 'x' || d.type == 'X' ? 16 : d.type == 'o' ? 8 : 10;
        std::string digits;
        if (!(magnitude == 0 && d.precision && *d.precision == 0)) {
            char buffer[32];
            auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, static_cast<int>(base));
            digits.assign(buffer, r.ptr);
            if (d.type == 'X')
                for (char& c : digits)
                    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        if (d.precision && digits.size() < static_cast<std::size_t>(*d.precision))
            digits.insert(0, static_cast<std::size_t>(*d.precision) - digits.size(), '0');
        if (d.alternate && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");

        std::string prefix;
        if (isSignedType) {
            if (negative)
                prefix = "-";
            else if (d.plus)
                prefix = "+";
            else if (d.space)
                prefix = " ";
        }
        if (d.alternate && base == 16 && magnitude != 0) prefix += d.type == 'x' ? "0x" : "0X";
        Pad(prefix, digits, d, d.zero && !d.left && !d.precision);
        return true;
    }

    bool EmitChar(const Directive& d)
    {
        const FormatArg* a = Take();
        if (a == nullptr || a->kind() != FormatArg::Kind::Integer || a->size() > 4) return false;
        bool wide = IsWideText(d);
        std::basic_string<Ch> text;
        if (wide) {
            const char16_t unit = static_cast<char16_t>(a->bits() & 0xFFFF);
            text = FromWide(std::u16string_view(&unit, 1));
        } else {
            const char byte = static_cast<char>(a->bits() & 0xFF);
            text = FromNarrow(std::string_view(&byte, 1));
        }
        PadText(text, d);
        return true;
    }

    // Whether a text or character directive names a wide text.
    static bool IsWideText(const Directive& d)
    {
        const bool upper = d.type == 'S' || d.type == 'C';
        if (d.size == Width::Short) return false;
        if (d.size == Width::Long || d.size == Width::Wide) return true;
        return sizeof(Ch) == 2 ? !upper : upper;
    }

    bool EmitText(const Directive& d)
    {
        const FormatArg* a = Take();
        if (a == nullptr) return false;
        if (d.size != Width::Default && d.size != Width::Short && d.size != Width::Long && d.size != Width::Wide)
            return false;
        const bool wide = IsWideText(d);
        const auto wanted = wide ? FormatArg::Kind::WideText : FormatArg::Kind::NarrowText;
        const bool isNull = (a->kind() == FormatArg::Kind::Pointer && a->bits() == 0) ||
                            (a->kind() == wanted && (wide ? a->wide() == nullptr : a->narrow() == nullptr));
        if (!isNull && a->kind() != wanted) return false;

        std::basic_string<Ch> text;
        if (isNull) {
            text = FromNarrow("(null)");
        } else if (wide) {
            text = FromWide(Clip(a->length() == FormatArg::npos ? std::u16string_view(a->wide())
                                                                : std::u16string_view(a->wide(), a->length()),
                                 d));
        } else {
            text = FromNarrow(Clip(a->length() == FormatArg::npos ? std::string_view(a->narrow())
                                                                  : std::string_view(a->narrow(), a->length()),
                                   d));
        }
        if (isNull && d.precision && text.size() > static_cast<std::size_t>(*d.precision))
            text.resize(static_cast<std::size_t>(*d.precision));
        PadText(text, d);
        return true;
    }

    // The precision cuts a text before it is converted, so that no character is split.
    template <class View>
    static View Clip(View view, const Directive& d)
    {
        if (d.precision && view.size() > static_cast<std::size_t>(*d.precision))
            view = view.substr(0, static_cast<std::size_t>(*d.precision));
        return view;
    }

    bool EmitFloating(const Directive& d)
    {
        const FormatArg* a = Take();
        if (a == nullptr || a->kind() != FormatArg::Kind::Floating) return false;
        if (d.size != Width::Default && d.size != Width::Long) return false;
        const double value = a->real();
        const char lower = static_cast<char>(d.type | 0x20);
        const bool upper = d.type != lower;
        std::string digits;
        const bool negative = std::signbit(value);
        const double magnitude = std::fabs(value);
        if (std::isnan(value)) {
            digits = "nan";
        } else if (std::isinf(value)) {
            digits = "inf";
        } else {
            char buffer[400];
            std::to_chars_result r{};
            const int precision = d.precision.value_or(6);
            switch (lower) {
                case 'f':
                    r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, precision);
                    break;
                case 'e':
                    r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific,
                                      precision);
                    break;
                case 'g':
                    r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::general,
                                      precision == 0 ? 1 : precision);
                    break;
                default:  // 'a'
                    r = d.precision ? std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::hex,
                                                    precision)
                                    : std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::hex);
                    break;
            }
            if (r.ec != std::errc()) return false;
            digits.assign(buffer, r.ptr);
            if (lower == 'a') digits.insert(0, "0x");
            if (d.alternate && digits.find('.') == std::string::npos && lower != 'a') {
                const std::size_t e = digits.find('e');
                digits.insert(e == std::string::npos ? digits.size() : e, ".");
            }
        }
        if (upper)
            for (char& c : digits)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::string prefix = negative ? "-" : d.plus ? "+" : d.space ? " " : "";
        Pad(prefix, digits, d, d.zero && !d.left && std::isfinite(value));
        return true;
    }

    bool EmitPointer(const Directive& d)
    {
        const FormatArg* a = Take();
        if (a == nullptr || a->kind() != FormatArg::Kind::Pointer) return false;
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, a->bits(), 16);
        std::string digits(buffer, r.ptr);
        digits.insert(0, 2 * sizeof(void*) - digits.size(), '0');
        for (char& c : digits)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        Pad("", digits, d, false);
        return true;
    }

    // Writes prefix and digits (ASCII) padded to the directive's width.
    void Pad(const std::string& prefix, const std::string& digits, const Directive& d, bool zeroFill)
    {
        const std::size_t length = prefix.size() + digits.size();
        const std::size_t width = static_cast<std::size_t>(d.width);
        const std::size_t fill = width > length ? width - length : 0;
        if (!d.left && !zeroFill) out_.append(fill, Ch(' '));
        out_.append(prefix.begin(), prefix.end());
        if (zeroFill) out_.append(fill, Ch('0'));
        out_.append(digits.begin(), digits.end());
        if (d.left) out_.append(fill, Ch(' '));
    }

    void PadText(const std::basic_string<Ch>& text, const Directive& d)
    {
        const std::size_t width = static_cast<std::size_t>(d.width);
        const std::size_t fill = width > text.size() ? width - text.size() : 0;
        if (!d.left) out_.append(fill, d.zero ? Ch('0') : Ch(' '));
        out_ += text;
        if (d.left) out_.append(fill, Ch(' '));
    }

    static std::basic_string<Ch> FromWide(std::u16string_view text)
    {
        if constexpr (sizeof(Ch) == 2)
            return std::u16string(text);
        else
            return Utf16ToMultiByte(CP_ACP, text);
    }
    static std::basic_string<Ch> FromNarrow(std::string_view text)
    {
        if constexpr (sizeof(Ch) == 2)
            return MultiByteToUtf16(CP_ACP, text);
        else
            return std::string(text);
    }

    const Ch* p_;
    FormatArgs args_;
    std::size_t next_ = 0;
    std::basic_string<Ch> out_;
};

template <class Ch>
int Append(std::basic_string<Ch>& out, const Ch* format, FormatArgs args)
{
    auto text = Formatter<Ch>(format, args).Run();
    if (!text || text->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
    out += *text;
    return static_cast<int>(text->size());
}

template <class Ch>
int Length(const Ch* format, FormatArgs args)
{
    std::basic_string<Ch> scratch;
    return Append(scratch, format, args);
}

template <class Ch>
int ToBuffer(Ch* buffer, std::size_t count, const Ch* format, FormatArgs args)
{
    if (buffer == nullptr || count == 0) return -1;
    std::basic_string<Ch> text;
    const int length = Append(text, format, args);
    if (length < 0 || text.size() >= count) {
        buffer[0] = 0;
        return -1;
    }
    std::char_traits<Ch>::copy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return length;
}

}  // namespace

int FormatAppend(std::u16string& out, const char16_t* format, FormatArgs args) { return Append(out, format, args); }
int FormatAppend(std::string& out, const char* format, FormatArgs args) { return Append(out, format, args); }
int FormatLength(const char16_t* format, FormatArgs args) { return Length(format, args); }
int FormatLength(const char* format, FormatArgs args) { return Length(format, args); }

}  // namespace pal

int _vscwprintf(const WCHAR* format, pal::FormatArgs args) { return pal::FormatLength(format, args); }
int _vscprintf(const char* format, pal::FormatArgs args) { return pal::FormatLength(format, args); }

int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, pal::FormatArgs args)
{
    return pal::ToBuffer(buffer, count, format, args);
}
int vsprintf_s(char* buffer, std::size_t count, const char* format, pal::FormatArgs args)
{
    return pal::ToBuffer(buffer, count, format, args);
}
