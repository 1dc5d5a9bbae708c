// The engine's pictures: the sizes of the resolution codes, the colour conversions, the camera's
// test pattern, PNG files and the check of a key frame's size. The renderers' surfaces
// (PixelSurface, in engine.h) are drawn here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pal/windows.h"

namespace nyro {

struct Size {
    int width;
    int height;
};
// Sizes of the resolution codes; code 1 is no resolution.
constexpr Size kSizes[18] = {{768, 432}, {0, 0},     {128, 96},  {160, 120},  {176, 144},   {720, 480},
                             {704, 576}, {800, 600}, {960, 720}, {1024, 768}, {1440, 1080}, {400, 240},
                             {800, 480}, {320, 240}, {352, 288}, {640, 480},  {1280, 720},  {1920, 1080}};
// Preview sizes: 4:3, the plain middle and wide.
constexpr Size kPreviewSizes[3] = {{320, 240}, {352, 288}, {640, 360}};

bool ValidCode(int code);
// The code whose size is width x height; -1 for none.
int CodeOfSize(int width, int height);
// A VP8 key frame's header (a three-byte frame tag, the start code, 14-bit width and height)
// claims no more than the allowed size.
bool KeyFrameFits(const std::vector<BYTE>& frame, Size allowed);

void RgbToYuv(std::uint32_t rgb, BYTE& y, BYTE& u, BYTE& v);
void I420ToRgb(const BYTE* y, int ys, const BYTE* u, int us, const BYTE* v, int vs, int width, int height,
               std::vector<std::uint32_t>& out);
std::size_t I420Size(int width, int height);
void PackedI420ToRgb(const BYTE* data, int width, int height, std::vector<std::uint32_t>& out);
// The test pattern: a field of the sender's colour with a white bar moving through its top quarter,
// under a light grain as a real sensor has, so the encoder spends the bit rate it is given.
void DrawPattern(std::uint32_t colour, int frame, int width, int height, std::vector<BYTE>& out);
// The picture as a PNG file at a Windows path of the machine root (created or replaced).
bool WritePng(LPCWSTR path, const std::vector<std::uint32_t>& rgb, int width, int height);

}  // namespace nyro
