/*
 * Keeps each string in one heap block: a 32-bit byte count, the text and a zero terminator, with
 * callers holding a pointer to the text. Length and free step back over the count, so they take
 * only pointers allocated here.
 */
#include "pal/bstr.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t ByteLength(BSTR text)
{
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - kPrefix, kPrefix);
    return bytes;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // In 32 bits 0x80000000 units would wrap to 0 bytes; the limit below also leaves room for
    // prefix and terminator.
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * sizeof(OLECHAR);
    if (bytes > 0xFFFFFFF0ULL) return nullptr;
    auto* block = static_cast<char*>(std::calloc(1, kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, kPrefix);
    auto* chars = reinterpret_cast<BSTR>(block + kPrefix);
    // Null text leaves a zeroed string of the requested length.
    if (text != nullptr) std::memcpy(chars, text, bytes);
    return chars;
}

UINT SysStringLen(BSTR text) { return text == nullptr ? 0 : ByteLength(text) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : ByteLength(text); }

void SysFreeString(BSTR text)
{
    if (text != nullptr) std::free(reinterpret_cast<char*>(text) - kPrefix);
}
