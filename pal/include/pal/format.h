// The one type-safe formatter of the layer, with the Windows meanings of the directives.
//
// Arguments are typed (no C varargs). In a wide format %s is a wide text and %S a narrow
// one; in a narrow format the other way round; %hs/%ls name the width outright. %d %i %u
// %x %X %o %c take a 32-bit integer (any integer of at most 4 bytes), %I64d/%lld and
// friends an 8-byte integer, %Id a pointer-sized one; %ld/%lu are 32-bit as on Windows.
// %e %f %g %a take a floating value, %p a pointer. A format whose directives do not match
// the arguments (a wrong kind or width, too few or too many arguments, an unknown
// directive, %n) yields -1 and writes nothing, as a rejected format does on Windows.
//
// Texts of the other width are converted with the ANSI code page, as a program that runs in
// the system locale sees them. A null text prints "(null)". Floating output never depends
// on the process locale.
//
// Types of other components join by an ADL function `pal_format_as(const T&)` that answers a
// value of a type the formatter takes (the string classes answer their C strings, so they are
// passed directly).
//
// A format known at compile time is checked there: CheckedFormat (WideFormat, NarrowFormat)
// is made only from a format whose directives match the argument types, so a mismatch stops
// the build instead of giving -1 at run time.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pal/types.h"

namespace pal {

class FormatArg;

// A C string whose terminator lies at most bound units in: a string object that knows its
// length but may hold a 0 unit inside hands over this, and prints up to its first 0, which the
// formatter finds while it copies instead of scanning for it first.
template <class Ch>
struct BoundedText {
    const Ch* text;
    std::size_t bound;
};

template <class T>
concept CustomFormatArg = requires(const T& value)
{
    pal_format_as(value);
};

template <class T>
concept TextUnit = std::same_as < std::remove_cv_t<T>,
char > || std::same_as<std::remove_cv_t<T>, char16_t>;

class FormatArg {
public:
    enum class Kind : std::uint8_t { Integer, Floating, WideText, NarrowText, Pointer };

    template <std::integral T>
    FormatArg(T value)
        : kind_(Kind::Integer), size_(sizeof(T)), signed_(std::is_signed_v<T>), bits_(static_cast<std::uint64_t>(value))
    {
    }
    template <class E>
    requires std::is_enum_v<E> FormatArg(E value) : FormatArg(static_cast<std::underlying_type_t<E>>(value)) {}
    FormatArg(double value) : kind_(Kind::Floating), real_(value) {}
    FormatArg(const char16_t* text) : kind_(Kind::WideText), wide_(text), length_(npos) {}
    FormatArg(const char* text) : kind_(Kind::NarrowText), narrow_(text), length_(npos) {}
    FormatArg(std::u16string_view text) : kind_(Kind::WideText), wide_(text.data()), length_(text.size()) {}
    FormatArg(std::string_view text) : kind_(Kind::NarrowText), narrow_(text.data()), length_(text.size()) {}
    FormatArg(BoundedText<char16_t> text)
        : kind_(Kind::WideText), bounded_(true), wide_(text.text), length_(text.text == nullptr ? npos : text.bound)
    {
    }
    FormatArg(BoundedText<char> text)
        : kind_(Kind::NarrowText), bounded_(true), narrow_(text.text), length_(text.text == nullptr ? npos : text.bound)
    {
    }
    FormatArg(const std::u16string& text) : FormatArg(std::u16string_view(text)) {}
    FormatArg(const std::string& text) : FormatArg(std::string_view(text)) {}
    template <class T>
    requires(!TextUnit<T>) FormatArg(T* pointer)
        : kind_(Kind::Pointer), bits_(reinterpret_cast<std::uintptr_t>(pointer))
    {
    }
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), bits_(0) {}
    template <CustomFormatArg T>
    FormatArg(const T& value) : FormatArg(pal_format_as(value))
    {
    }

    Kind kind() const { return kind_; }
    std::size_t size() const { return size_; }
    bool isSigned() const { return signed_; }
    std::uint64_t bits() const { return bits_; }
    double real() const { return real_; }
    const char16_t* wide() const { return wide_; }
    const char* narrow() const { return narrow_; }
    // Length of a text argument, or npos for a terminated C string.
    std::size_t length() const { return length_; }
    // The text ends at its first 0 unit, at most length() units in (a BoundedText).
    bool bounded() const { return bounded_; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    Kind kind_;
    std::uint8_t size_ = 0;
    bool signed_ = false;
    bool bounded_ = false;
    union {
        std::uint64_t bits_;
        double real_;
        const char16_t* wide_;
        const char* narrow_;
    };
    std::size_t length_ = 0;
};

using FormatArgs = std::span<const FormatArg>;

// The parts of a directive, and which arguments fit them: shared by the formatter and the
// compile-time check, so that both accept the same formats.
namespace format_detail {

enum class Width : std::uint8_t { Default, Short, Char, Long, LongLong, Int64, Int32, PointerSized, Wide };

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    bool widthFromArgument = false;  // '*': an int argument comes first
    int precision = -1;              // -1: none
    bool precisionFromArgument = false;
    Width size = Width::Default;
    char type = 0;
};

// What the check needs to know of an argument.
struct ArgShape {
    FormatArg::Kind kind = FormatArg::Kind::Integer;
    std::size_t size = 0;
    bool null = false;  // a null pointer, which a text directive prints as "(null)"
};

template <class Ch>
constexpr bool ReadNumber(const Ch*& p, int& n)
{
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > 0x7FFFFFFF) return false;
    }
    n = static_cast<int>(value);
    return true;
}

// Reads the directive that follows a '%' (not "%%"), leaving p behind it; false when it is
// malformed.
template <class Ch>
constexpr bool ParseDirective(const Ch*& p, Directive& d)
{
    for (;; ++p) {
        if (*p == '-')
            d.left = true;
        else if (*p == '+')
            d.plus = true;
        else if (*p == ' ')
            d.space = true;
        else if (*p == '0')
            d.zero = true;
        else if (*p == '#')
            d.alternate = true;
        else
            break;
    }
    if (*p == '*') {
        ++p;
        d.widthFromArgument = true;
    } else if (!ReadNumber(p, d.width)) {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            d.precisionFromArgument = true;
        } else {
            d.precision = 0;
            if (!ReadNumber(p, d.precision)) return false;
        }
    }
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        d.size = Width::Int64;
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        d.size = Width::Int32;
        p += 3;
    } else if (p[0] == 'I' || p[0] == 'z') {
        d.size = Width::PointerSized;
        ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
        d.size = Width::LongLong;
        p += 2;
    } else if (p[0] == 'h' && p[1] == 'h') {
        d.size = Width::Char;
        p += 2;
    } else if (p[0] == 'l') {
        d.size = Width::Long;
        ++p;
    } else if (p[0] == 'h') {
        d.size = Width::Short;
        ++p;
    } else if (p[0] == 'w') {
        d.size = Width::Wide;
        ++p;
    }
    if (*p == 0 || static_cast<std::uint32_t>(*p) > 0x7F) return false;
    d.type = static_cast<char>(*p++);
    return true;
}

// Whether a text or character directive of a format of Ch names a wide text.
template <class Ch>
constexpr bool IsWideText(const Directive& d)
{
    const bool upper = d.type == 'S' || d.type == 'C';
    if (d.size == Width::Short) return false;
    if (d.size == Width::Long || d.size == Width::Wide) return true;
    return sizeof(Ch) == 2 ? !upper : upper;
}

// The bytes an integer argument of this directive may have.
constexpr bool IntegerSizeFits(Width size, std::size_t bytes)
{
    switch (size) {
        case Width::Default:
        case Width::Short:
        case Width::Char:
        case Width::Long:
        case Width::Int32:
            return bytes <= 4;
        case Width::LongLong:
        case Width::Int64:
            return bytes == 8;
        case Width::PointerSized:
            return bytes <= sizeof(void*);
        default:
            return false;
    }
}

// The argument of a '*' width or precision: an int.
constexpr bool FitsStar(const ArgShape& a) { return a.kind == FormatArg::Kind::Integer && a.size <= 4; }

// Whether the argument fits the directive's conversion (%n and unknown ones fit nothing).
template <class Ch>
constexpr bool Fits(const Directive& d, const ArgShape& a)
{
    using Kind = FormatArg::Kind;
    switch (d.type) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            return a.kind == Kind::Integer && IntegerSizeFits(d.size, a.size);
        case 'c':
        case 'C':
            return a.kind == Kind::Integer && a.size <= 4;
        case 's':
        case 'S': {
            if (d.size != Width::Default && d.size != Width::Short && d.size != Width::Long && d.size != Width::Wide)
                return false;
            const Kind wanted = IsWideText<Ch>(d) ? Kind::WideText : Kind::NarrowText;
            return a.kind == wanted || (a.kind == Kind::Pointer && a.null);
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return a.kind == Kind::Floating && (d.size == Width::Default || d.size == Width::Long);
        case 'p':
            return a.kind == Kind::Pointer;
        default:
            return false;
    }
}

template <class T>
constexpr ArgShape ShapeOf()
{
    using U = std::remove_cvref_t<T>;
    using Kind = FormatArg::Kind;
    if constexpr (CustomFormatArg<U>) {
        return ShapeOf<decltype(pal_format_as(std::declval<const U&>()))>();
    } else if constexpr (std::is_enum_v<U>) {
        return ShapeOf<std::underlying_type_t<U>>();
    } else if constexpr (std::is_integral_v<U>) {
        return {Kind::Integer, sizeof(U), false};
    } else if constexpr (std::is_floating_point_v<U>) {
        return {Kind::Floating, 0, false};
    } else if constexpr (std::is_same_v<U, BoundedText<char16_t>>) {
        return {Kind::WideText, 0, false};
    } else if constexpr (std::is_same_v<U, BoundedText<char>>) {
        return {Kind::NarrowText, 0, false};
    } else if constexpr (std::is_array_v<U>) {
        return ShapeOf<std::remove_extent_t<U>*>();
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return {Kind::Pointer, 0, true};
    } else if constexpr (std::is_pointer_v<U>) {
        using Unit = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<Unit, char16_t>)
            return {Kind::WideText, 0, false};
        else if constexpr (std::is_same_v<Unit, char>)
            return {Kind::NarrowText, 0, false};
        else
            return {Kind::Pointer, 0, false};
    } else if constexpr (std::is_convertible_v<const U&, std::u16string_view>) {
        return {Kind::WideText, 0, false};
    } else {
        static_assert(std::is_convertible_v<const U&, std::string_view>, "a type the formatter does not take");
        return {Kind::NarrowText, 0, false};
    }
}

// Whether the format's directives take exactly arguments of the types A, in order.
template <class Ch, class... A>
constexpr bool FormatMatches(const Ch* p)
{
    constexpr ArgShape shapes[] = {ShapeOf<A>()..., ArgShape{}};
    constexpr std::size_t count = sizeof...(A);
    std::size_t next = 0;
    while (*p != 0) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        Directive d;
        if (!ParseDirective(p, d)) return false;
        if (d.widthFromArgument && (next >= count || !FitsStar(shapes[next++]))) return false;
        if (d.precisionFromArgument && (next >= count || !FitsStar(shapes[next++]))) return false;
        if (next >= count || !Fits<Ch>(d, shapes[next++])) return false;
    }
    return next == count;
}

// Not defined: reached only while a CheckedFormat is made from a format that does not match
// its arguments, where it stops the build.
void FormatDoesNotMatchItsArguments();

}  // namespace format_detail

// A format checked at compile time against the argument types A: made implicitly from a
// literal (or any constant text), it names the mismatch in the build's error.
template <class Ch, class... A>
class CheckedFormat {
public:
    template <class T>
    requires std::convertible_to<const T&, const Ch*>
    consteval CheckedFormat(const T& text) : text_(text)
    {
        if (!format_detail::FormatMatches<Ch, A...>(text_)) format_detail::FormatDoesNotMatchItsArguments();
    }
    const Ch* get() const { return text_; }

private:
    const Ch* text_;
};
template <class... A>
using WideFormat = CheckedFormat<char16_t, std::type_identity_t<A>...>;
template <class... A>
using NarrowFormat = CheckedFormat<char, std::type_identity_t<A>...>;

// Appends the formatted text to out and returns its length in units; -1 leaves out as it was.
int FormatAppend(std::u16string& out, const char16_t* format, FormatArgs args);
int FormatAppend(std::string& out, const char* format, FormatArgs args);
// A caller's buffer that the formatter writes into directly: units go to [end, limit). When
// a piece does not fit, grow is asked for room for at least `more` units behind end; it may
// move the buffer (it sets begin, end and limit anew) and returns false when it cannot give
// the room.
template <class Ch>
struct FormatBuffer {
    Ch* begin;
    Ch* end;
    Ch* limit;
    bool (*grow)(FormatBuffer& buffer, std::size_t more);
    void* context;
};
// Writes the formatted text at end (no terminator), moves end behind it and returns its
// length. A format that does not match its arguments gives -1 before anything is written; a
// grow that fails gives -1 with end back where it was, the units behind it undefined. The
// first grow asks for about the room the whole text takes.
int FormatInto(FormatBuffer<char16_t>& buffer, const char16_t* format, FormatArgs args);
int FormatInto(FormatBuffer<char>& buffer, const char* format, FormatArgs args);
// The length the formatted text would have, or -1.
int FormatLength(const char16_t* format, FormatArgs args);
int FormatLength(const char* format, FormatArgs args);

template <class... A>
std::array<FormatArg, sizeof...(A)> MakeFormatArgs(const A&... args)
{
    return {FormatArg(args)...};
}

}  // namespace pal

// The C library's names over the formatter.

// Formats into a buffer of `count` units and returns the length written without the
// terminator. Differs from Windows: a text that does not fit leaves an empty string and
// returns -1 instead of calling the invalid-parameter handler.
int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, pal::FormatArgs args);
template <class... A>
int swprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, const A&... args)
{
    return vswprintf_s(buffer, count, format, pal::MakeFormatArgs(args...));
}
