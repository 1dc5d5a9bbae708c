// The formatter: one parser and one writer, instantiated for wide and narrow formats.

#include "pal/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "pal/codepage.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies units until the first 0 or n of them, whichever comes first, and returns how many
// it copied: the end of a bounded text is found in the same pass as its copy. Every unit of
// from[0, n) is readable.
#if defined(__x86_64__)
// The long-text part of CopyToZero for wide texts, 128 bytes a step, on processors with AVX2;
// it stops in front of the first step that holds a 0 or passes the bound, and returns where.
__attribute__((target("avx2"))) std::size_t CopyToZeroAvx2(char16_t* to, const char16_t* from, std::size_t n)
{
    constexpr std::size_t kStep = 64;  // units of four 32-byte blocks
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        const auto* in = reinterpret_cast<const __m256i*>(from + i);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)),
                                            _mm256_or_si256(_mm256_cmpeq_epi16(c, zero), _mm256_cmpeq_epi16(d, zero)));
        if (!_mm256_testz_si256(any, any)) break;
        auto* out = reinterpret_cast<__m256i*>(to + i);
        _mm256_storeu_si256(out, a);
        _mm256_storeu_si256(out + 1, b);
        _mm256_storeu_si256(out + 2, c);
        _mm256_storeu_si256(out + 3, d);
    }
    return i;
}

// The whole of CopyToZero for wide texts on processors with AVX-512BW (n >= 32): 128 bytes a
// step, then blocks of 32 units, the last of them ending at n and overlapping the one before.
// No load or store is masked: a masked one whose unused lanes cross into the next page takes
// the processor's slow path on the machines we measured (about ten times the whole copy), and
// which texts meet it would depend on where the heap put them. The few units in front of a 0
// are copied by memcpy.
__attribute__((target("avx512f,avx512bw"))) std::size_t CopyToZeroAvx512(char16_t* to, const char16_t* from,
                                                                        std::size_t n)
{
    constexpr std::size_t kBlock = 32;
    std::size_t i = 0;
    for (; i + 2 * kBlock <= n; i += 2 * kBlock) {
        const __m512i a = _mm512_loadu_si512(from + i), b = _mm512_loadu_si512(from + i + kBlock);
        if ((_mm512_testn_epi16_mask(a, a) | _mm512_testn_epi16_mask(b, b)) != 0) break;
        _mm512_storeu_si512(to + i, a);
        _mm512_storeu_si512(to + i + kBlock, b);
    }
    for (; i + kBlock <= n; i += kBlock) {
        const __m512i v = _mm512_loadu_si512(from + i);
        const __mmask32 zeros = _mm512_testn_epi16_mask(v, v);
        if (zeros != 0) {
            const std::size_t k = static_cast<unsigned>(__builtin_ctz(zeros));
            std::memcpy(to + i, from + i, k * sizeof(char16_t));
            return i + k;
        }
        _mm512_storeu_si512(to + i, v);
    }
    if (i == n) return n;
    // The units from n - 32 up to i were looked at already and hold no 0.
    const std::size_t last = n - kBlock;
    const __m512i v = _mm512_loadu_si512(from + last);
    const __mmask32 zeros = _mm512_testn_epi16_mask(v, v);
    if (zeros == 0) {
        _mm512_storeu_si512(to + last, v);
        return n;
    }
    const std::size_t end = last + static_cast<unsigned>(__builtin_ctz(zeros));
    std::memcpy(to + i, from + i, (end - i) * sizeof(char16_t));
    return end;
}
#endif

template <class Ch>
std::size_t CopyToZero(Ch* to, const Ch* from, std::size_t n)
{
    std::size_t i = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(Ch) == 2) {
        static const bool avx512 = __builtin_cpu_supports("avx512bw");
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (n >= 32 && avx512) return CopyToZeroAvx512(to, from, n);
        if (n >= 64 && avx2) i = CopyToZeroAvx2(to, from, n);
    }
#endif
#if defined(__SSE2__)
    constexpr std::size_t kStep = 16 / sizeof(Ch);
    const __m128i zero = _mm_setzero_si128();
    const auto zeros = [&](__m128i v) {
        if constexpr (sizeof(Ch) == 2)
            return _mm_cmpeq_epi16(v, zero);
        else
            return _mm_cmpeq_epi8(v, zero);
    };
    // Four blocks a step while no 0 shows, then one at a time up to the 0 or the bound.
    for (; i + 4 * kStep <= n; i += 4 * kStep) {  // on from where a longer step stopped
        const auto* in = reinterpret_cast<const __m128i*>(from + i);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
        const __m128i any = _mm_or_si128(_mm_or_si128(zeros(a), zeros(b)), _mm_or_si128(zeros(c), zeros(d)));
        if (_mm_movemask_epi8(any) != 0) break;
        auto* out = reinterpret_cast<__m128i*>(to + i);
        _mm_storeu_si128(out, a);
        _mm_storeu_si128(out + 1, b);
        _mm_storeu_si128(out + 2, c);
        _mm_storeu_si128(out + 3, d);
    }
    for (; i + kStep <= n; i += kStep) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(zeros(v)));
        if (mask != 0) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask)) / sizeof(Ch);
            std::char_traits<Ch>::copy(to + i, from + i, k);
            return i + k;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
#endif
    for (; i < n && from[i] != 0; ++i)
        to[i] = from[i];
    return i;
}

// Where the formatter writes: a caller's buffer, written in place.
template <class Ch>
class BufferSink {
public:
    // A mismatch must be found before the first unit lands in the caller's text.
    static constexpr bool kChecksFirst = true;

    explicit BufferSink(FormatBuffer<Ch>& out) : out_(out) {}
    // Asks once for about the room the text takes; a buffer that cannot give it may still
    // hold the text.
    void Reserve(std::size_t n)
    {
        if (static_cast<std::size_t>(out_.limit - out_.end) < n) out_.grow(out_, n);
    }
    bool ok() const { return ok_; }
    template <class Unit>
    void Copy(const Unit* units, std::size_t n)
    {
        if (!Room(n)) return;
        if constexpr (std::is_same_v<Unit, Ch>) {
            // Most pieces are a format's short literals: moved here, not by a call.
            if (n <= kShortPiece) {
                for (std::size_t i = 0; i < n; ++i)
                    out_.end[i] = units[i];
            } else {
                std::char_traits<Ch>::copy(out_.end, units, n);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out_.end[i] = static_cast<Ch>(units[i]);
        }
        out_.end += n;
    }
    void Fill(std::size_t n, Ch unit)
    {
        if (!Room(n)) return;
        std::char_traits<Ch>::assign(out_.end, n, unit);
        out_.end += n;
    }
    // A bounded text up to its first 0, found in the same pass as the copy; how many units.
    std::size_t CopyBounded(const Ch* text, std::size_t bound)
    {
        if (!Room(bound)) return 0;
        const std::size_t n = CopyToZero(out_.end, text, bound);
        out_.end += n;
        return n;
    }

private:
    static constexpr std::size_t kShortPiece = 8;

    bool Room(std::size_t n)
    {
        if (!ok_) return false;
        if (static_cast<std::size_t>(out_.limit - out_.end) >= n) return true;
        ok_ = out_.grow(out_, n);
        return ok_;
    }

    FormatBuffer<Ch>& out_;
    bool ok_ = true;
};

// Where the formatter writes: behind what a std::basic_string holds, which the caller cuts
// back when the format turns out not to match.
template <class Ch>
class StringSink {
public:
    static constexpr bool kChecksFirst = false;

    explicit StringSink(std::basic_string<Ch>& out) : out_(out) {}
    void Reserve(std::size_t) {}
    bool ok() const { return true; }
    template <class Unit>
    void Copy(const Unit* units, std::size_t n)
    {
        out_.append(units, units + n);
    }
    void Fill(std::size_t n, Ch unit) { out_.append(n, unit); }
    std::size_t CopyBounded(const Ch* text, std::size_t bound)
    {
        const Ch* zero = std::char_traits<Ch>::find(text, bound, Ch(0));
        const std::size_t n = zero == nullptr ? bound : static_cast<std::size_t>(zero - text);
        out_.append(text, n);
        return n;
    }

private:
    std::basic_string<Ch>& out_;
};

template <class Ch, class Sink>
class Formatter {
public:
    Formatter(Sink& out, const Ch* format, FormatArgs args) : format_(format), args_(args), out_(out) {}

    // Writes the formatted text; false when the format does not match its arguments (a sink
    // that checks first has nothing written then) or the sink could not grow.
    bool Run()
    {
        if (format_ == nullptr) return false;
        if constexpr (Sink::kChecksFirst) {
            std::size_t estimate = 0;
            if (!Check(estimate)) return false;
            out_.Reserve(estimate);
        }
        std::size_t kept = 0;
        for (p_ = format_; *p_ != 0;) {
            if (*p_ != '%') {
                const Ch* literal = p_;
                while (*p_ != 0 && *p_ != '%')
                    ++p_;
                out_.Copy(literal, static_cast<std::size_t>(p_ - literal));
                continue;
            }
            ++p_;
            if (*p_ == '%') {
                out_.Copy(p_++, 1);
                continue;
            }
            if (kept < keptCount_) {
                // Parsed and matched by Check already; used in place, as it is used once.
                Kept& k = KeptDirectives()[kept++];
                p_ = k.after;
                TakeStars(k.directive);
                Emit(k.directive, args_[next_++]);
                continue;
            }
            Directive d;
            if (!format_detail::ParseDirective(p_, d) || !TakeStars(d)) return false;
            const FormatArg* a = Take();
            if (a == nullptr || !format_detail::Fits<Ch>(d, ShapeOf(*a))) return false;
            Emit(d, *a);
        }
        return next_ == args_.size() && out_.ok();
    }

private:
    // Whether every directive fits its argument, with no argument left over, and about how
    // many units the text will take (exact for literal parts and texts of known length). The
    // first kKept directives are kept as parsed, for Run to write without parsing them again.
    bool Check(std::size_t& estimate)
    {
        std::size_t next = 0;
        const auto take = [&]() -> const FormatArg* { return next < args_.size() ? &args_[next++] : nullptr; };
        for (const Ch* p = format_; *p != 0;) {
            if (*p++ != '%') {
                ++estimate;
                continue;
            }
            if (*p == '%') {
                ++p;
                ++estimate;
                continue;
            }
            // Parsed straight into its kept place: a copy of the directive just written field
            // by field would be read back whole before the writes reach the cache, and wait.
            Directive spare;
            const bool keep = keptCount_ < kKept;
            Directive& d = keep ? (new (&KeptDirectives()[keptCount_]) Kept{})->directive : spare;
            if (!format_detail::ParseDirective(p, d)) return false;
            if (d.widthFromArgument) {
                const FormatArg* a = take();
                if (a == nullptr || !format_detail::FitsStar(ShapeOf(*a))) return false;
            }
            if (d.precisionFromArgument) {
                const FormatArg* a = take();
                if (a == nullptr || !format_detail::FitsStar(ShapeOf(*a))) return false;
            }
            const FormatArg* a = take();
            if (a == nullptr || !format_detail::Fits<Ch>(d, ShapeOf(*a))) return false;
            if (keep) KeptDirectives()[keptCount_++].after = p;
            const bool text = a->kind() == FormatArg::Kind::WideText || a->kind() == FormatArg::Kind::NarrowText;
            estimate += static_cast<std::size_t>(d.width) +
                        (text && a->length() != FormatArg::npos ? a->length() : std::size_t{20});
        }
        return next == args_.size();
    }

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
    void Emit(const Directive& d, const FormatArg& a)
    {
        switch (d.type) {
            case 'c':
            case 'C':
                EmitChar(d, a);
                return;
            case 's':
            case 'S':
                EmitText(d, a);
                return;
            case 'p':
                EmitPointer(d, a);
                return;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                EmitFloating(d, a);
                return;
            default:
                EmitInteger(d, a);
                return;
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
            if constexpr (sizeof(Ch) == 2) {
                if (a.bounded() && (d.left || d.width == 0)) {
                    CopyBounded(a.wide(), d);
                    return;
                }
            }
            const auto view = Clip(TextOf(a.wide(), a), d);
            if constexpr (sizeof(Ch) == 2) {
                PadText(view, d);  // the same width: no copy
                return;
            } else {
                text = FromWide(view);
            }
        } else {
            if constexpr (sizeof(Ch) == 1) {
                if (a.bounded() && (d.left || d.width == 0)) {
                    CopyBounded(a.narrow(), d);
                    return;
                }
            }
            const auto view = Clip(TextOf(a.narrow(), a), d);
            if constexpr (sizeof(Ch) == 1) {
                PadText(view, d);
                return;
            } else {
                text = FromNarrow(view);
            }
        }
        PadText(text, d);
    }

    // The text of a text argument: up to its terminator, or its first 0 within the bound, or
    // its stated length.
    template <class Unit>
    static std::basic_string_view<Unit> TextOf(const Unit* text, const FormatArg& a)
    {
        if (a.length() == FormatArg::npos) return std::basic_string_view<Unit>(text);
        if (!a.bounded()) return std::basic_string_view<Unit>(text, a.length());
        const Unit* zero = std::char_traits<Unit>::find(text, a.length(), Unit(0));
        return std::basic_string_view<Unit>(text, zero == nullptr ? a.length() : static_cast<std::size_t>(zero - text));
    }

    // A bounded text of the format's width, with no fill in front of it: copied up to its
    // first 0 in one pass, then filled behind to the width.
    void CopyBounded(const Ch* text, const Directive& d)
    {
        std::size_t bound = args_[next_ - 1].length();
        if (d.precision >= 0 && bound > static_cast<std::size_t>(d.precision))
            bound = static_cast<std::size_t>(d.precision);
        const std::size_t n = out_.CopyBounded(text, bound);
        const std::size_t width = static_cast<std::size_t>(d.width);
        if (width > n) out_.Fill(width - n, Ch(' '));
    }

    // The precision cuts a text before it is converted, so that no character is split.
    template <class View>
    static View Clip(View view, const Directive& d)
    {
        if (d.precision >= 0 && view.size() > static_cast<std::size_t>(d.precision))
            view = view.substr(0, static_cast<std::size_t>(d.precision));
        return view;
    }

    void EmitFloating(const Directive& d, const FormatArg& a)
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
            // digits after it, so that long precisions print in full as on Windows; with it,
            // every conversion fits.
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
        if (!d.left && !zeroFill) out_.Fill(fill, Ch(' '));
        out_.Copy(prefix.data(), prefix.size());
        if (zeroFill) out_.Fill(fill, Ch('0'));
        out_.Copy(digits.data(), digits.size());
        if (d.left) out_.Fill(fill, Ch(' '));
    }

    void PadText(std::basic_string_view<Ch> text, const Directive& d)
    {
        const std::size_t width = static_cast<std::size_t>(d.width);
        const std::size_t fill = width > text.size() ? width - text.size() : 0;
        if (!d.left) out_.Fill(fill, d.zero ? Ch('0') : Ch(' '));
        out_.Copy(text.data(), text.size());
        if (d.left) out_.Fill(fill, Ch(' '));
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

    // A directive that Check parsed and matched, and where the format goes on behind it.
    struct Kept {
        Directive directive;
        const Ch* after;
    };
    static constexpr std::size_t kKept = 8;
    // Left unconstructed until Check fills it: most formats use a few of its places.
    Kept* KeptDirectives() { return std::launder(reinterpret_cast<Kept*>(keptStorage_)); }

    const Ch* format_;
    const Ch* p_ = nullptr;
    alignas(Kept) unsigned char keptStorage_[kKept * sizeof(Kept)];
    std::size_t keptCount_ = 0;
    FormatArgs args_;
    std::size_t next_ = 0;
    Sink& out_;
};

template <class Ch>
int Into(FormatBuffer<Ch>& buffer, const Ch* format, FormatArgs args)
{
    const std::ptrdiff_t at = buffer.end - buffer.begin;
    BufferSink<Ch> sink(buffer);
    const bool ok = Formatter<Ch, BufferSink<Ch>>(sink, format, args).Run();
    const std::ptrdiff_t length = buffer.end - buffer.begin - at;
    if (!ok || length > std::numeric_limits<int>::max()) {
        buffer.end = buffer.begin + at;
        return -1;
    }
    return static_cast<int>(length);
}

template <class Ch>
int Append(std::basic_string<Ch>& out, const Ch* format, FormatArgs args)
{
    const std::size_t before = out.size();
    StringSink<Ch> sink(out);
    if (!Formatter<Ch, StringSink<Ch>>(sink, format, args).Run() ||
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
    // One unit is kept for the terminator; a text that needs more room than that fails.
    FormatBuffer<Ch> out{buffer, buffer, buffer + count - 1, [](FormatBuffer<Ch>&, std::size_t) { return false; },
                         nullptr};
    const int length = Into(out, format, args);
    if (length < 0) {
        buffer[0] = 0;
        return -1;
    }
    *out.end = 0;
    return length;
}

}  // namespace

int FormatAppend(std::u16string& out, const char16_t* format, FormatArgs args) { return Append(out, format, args); }
int FormatAppend(std::string& out, const char* format, FormatArgs args) { return Append(out, format, args); }
int FormatInto(FormatBuffer<char16_t>& buffer, const char16_t* format, FormatArgs args)
{
    return Into(buffer, format, args);
}
int FormatInto(FormatBuffer<char>& buffer, const char* format, FormatArgs args) { return Into(buffer, format, args); }
int FormatLength(const char16_t* format, FormatArgs args) { return Length(format, args); }
int FormatLength(const char* format, FormatArgs args) { return Length(format, args); }

}  // namespace pal

int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, pal::FormatArgs args)
{
    return pal::ToBuffer(buffer, count, format, args);
}
