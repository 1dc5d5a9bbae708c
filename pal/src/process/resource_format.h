// The resource bundle that the build tool (vemirc) appends to an executable or library and
// the layer reads through a memory mapping. All numbers little-endian.
//
//   data       each resource's bytes, starting at multiples of 16 from the bundle's start
//   directory  count Entry records
//   names      the string types and names, UTF-16LE, upper case (lookups ignore case)
//   trailer    the file's last 32 bytes
// Offsets count from the bundle's start, which is the file size minus Trailer::bundleSize.
#pragma once

#include <cstdint>

namespace pal::resources {

inline constexpr char kMagic[8] = {'V', 'E', 'M', 'I', 'R', 'E', 'S', '1'};
inline constexpr std::uint16_t kTypeIsName = 1;
inline constexpr std::uint16_t kNameIsName = 2;
inline constexpr std::uint64_t kAlignment = 16;

struct Entry {
    std::uint16_t typeId;  // when the type is a number
    std::uint16_t nameId;  // when the name is a number
    std::uint16_t language;
    std::uint16_t flags;       // kTypeIsName | kNameIsName
    std::uint32_t typeOffset;  // in characters, into the names area
    std::uint32_t typeLength;
    std::uint32_t nameOffset;
    std::uint32_t nameLength;
    std::uint64_t dataOffset;
    std::uint64_t dataSize;
};
static_assert(sizeof(Entry) == 40);

struct Trailer {
    char magic[8];
    std::uint32_t count;
    std::uint32_t namesLength;  // in characters
    std::uint64_t directoryOffset;
    std::uint64_t bundleSize;  // from the bundle's start through the trailer
};
static_assert(sizeof(Trailer) == 32);

}  // namespace pal::resources
