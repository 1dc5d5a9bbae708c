// The formatter: one parser and one writer, instantiated for wide and narrow formats.

#include "pal/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "pal/codepage.h"

namespace pal {
namespace {

using format_detail::Directive;
using format_detail::Width;

format_detail::ArgShape ShapeOf(const FormatArg& a)
{
    const bool null = (a.kind() == FormatArg::Kind::Pointer && a.bits() == 0) ||
                      (a.kind() == FormatArg::Kind::WideText && a.wide() == nullptr) ||
                      (a.kind() == FormatArg::Kind::NarrowText && a.narrow() == nullptr);
    return {a.kind(), a.size(), null};
}

template <class Ch>
class Formatter {
public:
    // Writes behind what out holds already.
    Formatter(std::basic_string<Ch>& out, const Ch* format, FormatArgs args) : p_(format), args_(args), out_(out) {}

    // Appends the formatted text; false (part of it may be appended) when the format does not
    // match its arguments.
    bool Run()
    {
        if (p_ == nullptr) return false;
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
            if (!format_detail::ParseDirective(p_, d) || !TakeStars(d)) return false;
            const FormatArg* a = Take();
            if (a == nullptr || !format_detail::Fits<Ch>(d, ShapeOf(*a))) return false;
            if (!Emit(d, *a)) return false;
        }
        if (next_ != args_.size()) return false;
        return true;
    }

private:
    const FormatArg* Take()
    {
        if (next_ >= args_.size()) return nullptr;
        return &args_[next_++];
    }

    // An int argument for a '*' width or precision.
    std::optional<int> TakeInt()
    {
        const FormatArg* a = Take();
        if (a == nullptr || !format_detail::FitsStar(ShapeOf(*a))) return std::nullopt;
        return static_cast<int>(static_cast<std::int32_t>(a->bits()));
    }

    bool TakeStars(Directive& d)
    {
        if (d.widthFromArgument) {
            auto w = TakeInt();
            if (!w) return false;
            if (*w < 0) {
                d.left = true;
                d.width = *w == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -*w;
            } else {
                d.width = *w;
            }
        }
        if (d.precisionFromArgument) {
            auto prec = TakeInt();
            if (!prec) return false;
            d.precision = *prec >= 0 ? *prec : -1;  // a negative precision counts as none
        }
        return true;
    }

    // Writes the argument, which fits the directive.
    bool Emit(const Directive& d, const FormatArg& a)
    {
        switch (d.type) {
            case 'c':
            case 'C':
                EmitChar(d, a);
                return true;
            case 's':
            case 'S':
                EmitText(d, a);
                return true;
            case 'p':
                EmitPointer(d, a);
                return true;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                return EmitFloating(d, a);
            default:
                EmitInteger(d, a);
                return true;
        }
    }

    void EmitInteger(const Directive& d, const FormatArg& a)
    {
        // Widen as the argument's own type would be passed, then read it at the directive's width.
        std::uint64_t raw = a.bits();
        if (a.isSigned() && a.size() < 8) {
            const int shift = 64 - 8 * static_cast<int>(a.size());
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
        if (!(magnitude == 0 && d.precision == 0)) {
            char buffer[32];
            auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, static_cast<int>(base));
            digits.assign(buffer, r.ptr);
            if (d.type == 'X')
                for (char& c : digits)
                    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        }
        if (d.precision >= 0 && digits.size() < static_cast<std::size_t>(d.precision))
            digits.insert(0, static_cast<std::size_t>(d.precision) - digits.size(), '0');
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
        Pad(prefix, digits, d, d.zero && !d.left && d.precision < 0);
    }

    void EmitChar(const Directive& d, const FormatArg& a)
    {
        std::basic_string<Ch> text;
        if (format_detail::IsWideText<Ch>(d)) {
            const char16_t unit = static_cast<char16_t>(a.bits() & 0xFFFF);
            text = FromWide(std::u16string_view(&unit, 1));
        } else {
            const char byte = static_cast<char>(a.bits() & 0xFF);
            text = FromNarrow(std::string_view(&byte, 1));
        }
        PadText(text, d);
    }

    void EmitText(const Directive& d, const FormatArg& a)
    {
        std::basic_string<Ch> text;
        if (ShapeOf(a).null) {
            text = FromNarrow("(null)");
            if (d.precision >= 0 && text.size() > static_cast<std::size_t>(d.precision))
                text.resize(static_cast<std::size_t>(d.precision));
        } else if (a.kind() == FormatArg::Kind::WideText) {
            const auto view = Clip(a.length() == FormatArg::npos ? std::u16string_view(a.wide())
                                                                 : std::u16string_view(a.wide(), a.length()),
                                   d);
            if constexpr (sizeof(Ch) == 2) {
                PadText(view, d);  // the same width: no copy
                return;
            } else {
                text = FromWide(view);
            }
        } else {
            const auto view = Clip(
                a.length() == FormatArg::npos ? std::string_view(a.narrow()) : std::string_view(a.narrow(), a.length()),
                d);
            if constexpr (sizeof(Ch) == 1) {
                PadText(view, d);
                return;
            } else {
                text = FromNarrow(view);
            }
        }
        PadText(text, d);
    }

    // The precision cuts a text before it is converted, so that no character is split.
    template <class View>
    static View Clip(View view, const Directive& d)
    {
        if (d.precision >= 0 && view.size() > static_cast<std::size_t>(d.precision))
            view = view.substr(0, static_cast<std::size_t>(d.precision));
        return view;
    }

    bool EmitFloating(const Directive& d, const FormatArg& a)
    {
        const double value = a.real();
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
            const int precision = d.precision >= 0 ? d.precision : 6;
            // Room for every digit a double has in front of the point (309) and the precision's
            // digits after it, so that long precisions print in full as on Windows.
            std::string room(static_cast<std::size_t>(precision) + 400, '\0');
            char* const buffer = room.data();
            char* const bufferEnd = buffer + room.size();
            std::to_chars_result r{};
            switch (lower) {
                case 'f':
                    r = std::to_chars(buffer, bufferEnd, magnitude, std::chars_format::fixed, precision);
                    break;
                case 'e':
                    r = std::to_chars(buffer, bufferEnd, magnitude, std::chars_format::scientific, precision);
                    break;
                case 'g':
                    r = std::to_chars(buffer, bufferEnd, magnitude, std::chars_format::general,
                                      precision == 0 ? 1 : precision);
                    break;
                default:  // 'a'
                    r = d.precision >= 0
                            ? std::to_chars(buffer, bufferEnd, magnitude, std::chars_format::hex, precision)
                            : std::to_chars(buffer, bufferEnd, magnitude, std::chars_format::hex);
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

    void EmitPointer(const Directive& d, const FormatArg& a)
    {
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, a.bits(), 16);
        std::string digits(buffer, r.ptr);
        digits.insert(0, 2 * sizeof(void*) - digits.size(), '0');
        for (char& c : digits)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        Pad("", digits, d, false);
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

    void PadText(std::basic_string_view<Ch> text, const Directive& d)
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
    std::basic_string<Ch>& out_;
};

template <class Ch>
int Append(std::basic_string<Ch>& out, const Ch* format, FormatArgs args)
{
    const std::size_t before = out.size();
    if (!Formatter<Ch>(out, format, args).Run() ||
        out.size() - before > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        out.resize(before);
        return -1;
    }
    return static_cast<int>(out.size() - before);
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

int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, pal::FormatArgs args)
{
    return pal::ToBuffer(buffer, count, format, args);
}
