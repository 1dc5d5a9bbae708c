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
// Types of other components join by an ADL function `pal::FormatArg pal_format_arg(const T&)`
// (the string classes use it to be passed directly).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "pal/types.h"

namespace pal {

class FormatArg;

template <class T>
concept CustomFormatArg = requires(const T& value)
{
    {
        pal_format_arg(value)
        } -> std::same_as<FormatArg>;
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
    FormatArg(const std::u16string& text) : FormatArg(std::u16string_view(text)) {}
    FormatArg(const std::string& text) : FormatArg(std::string_view(text)) {}
    template <class T>
    requires(!TextUnit<T>) FormatArg(T* pointer)
        : kind_(Kind::Pointer), bits_(reinterpret_cast<std::uintptr_t>(pointer))
    {
    }
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), bits_(0) {}
    template <CustomFormatArg T>
    FormatArg(const T& value) : FormatArg(pal_format_arg(value))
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
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    Kind kind_;
    std::uint8_t size_ = 0;
    bool signed_ = false;
    union {
        std::uint64_t bits_;
        double real_;
        const char16_t* wide_;
        const char* narrow_;
    };
    std::size_t length_ = 0;
};

using FormatArgs = std::span<const FormatArg>;

// Appends the formatted text to out and returns its length in units; -1 leaves out as it was.
int FormatAppend(std::u16string& out, const char16_t* format, FormatArgs args);
int FormatAppend(std::string& out, const char* format, FormatArgs args);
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

// Length of the formatted text without the terminator, or -1.
int _vscwprintf(const WCHAR* format, pal::FormatArgs args);
int _vscprintf(const char* format, pal::FormatArgs args);
template <class... A>
int _scwprintf(const WCHAR* format, const A&... args)
{
    return _vscwprintf(format, pal::MakeFormatArgs(args...));
}
template <class... A>
int _scprintf(const char* format, const A&... args)
{
    return _vscprintf(format, pal::MakeFormatArgs(args...));
}

// Formats into a buffer of `count` units and returns the length written without the
// terminator. Differs from Windows: a text that does not fit leaves an empty string and
// returns -1 instead of calling the invalid-parameter handler.
int vswprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, pal::FormatArgs args);
int vsprintf_s(char* buffer, std::size_t count, const char* format, pal::FormatArgs args);
template <class... A>
int swprintf_s(WCHAR* buffer, std::size_t count, const WCHAR* format, const A&... args)
{
    return vswprintf_s(buffer, count, format, pal::MakeFormatArgs(args...));
}
template <class... A>
int sprintf_s(char* buffer, std::size_t count, const char* format, const A&... args)
{
    return vsprintf_s(buffer, count, format, pal::MakeFormatArgs(args...));
}
