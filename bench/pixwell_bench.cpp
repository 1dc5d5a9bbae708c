// The image codec library against libpng and libjpeg called directly, on the same images with the
// same settings, in one run; prints the library's time over the direct call for each job.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pixwell/pixwell.h"
#include "run_times.h"

namespace {

using Bytes = std::vector<unsigned char>;
// A camera-sized frame: codec time per pixel, not per-call costs, decides the ratio.
constexpr int kW = 2048, kH = 2048;

// Reads go from the file in place, writes append to out.
struct Memory {
    // Borrowed, not owned: the file's bytes must outlive this object. It stays null when encoding,
    // so MemRead may run only where a file was given.
    const Bytes* in = nullptr;
    Bytes out;
    // When reading, this is the offset of the next byte to take. After a write it equals the size
    // of out.
    size_t pos = 0;
};

// Hands over at most what is left: with 10 bytes remaining a request for 4096 copies 10 and
// returns 10, and the next call returns 0.
int MemRead(void* u, void* b, int n)
{
    auto* m = static_cast<Memory*>(u);
    size_t k = std::min(static_cast<size_t>(n), m->in->size() - m->pos);
    std::memcpy(b, m->in->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}
// The position follows the end of out, so MemTell reports the bytes written so far.
int MemWrite(void* u, const void* b, int n)
{
    auto* m = static_cast<Memory*>(u);
    m->out.insert(m->out.end(), static_cast<const unsigned char*>(b), static_cast<const unsigned char*>(b) + n);
    m->pos = m->out.size();
    return n;
}
int MemTell(void* u) { return static_cast<int>(static_cast<Memory*>(u)->pos); }
// Origin 0 sets the position to off; any other origin moves it from where it stands, so at 100 an
// off of -8 gives 92.
int MemSeek(void* u, int off, int origin)
{
    auto* m = static_cast<Memory*>(u);
    m->pos = static_cast<size_t>((origin == 0 ? 0 : static_cast<long>(m->pos)) + off);
    return 0;
}
int MemFlush(void*) { return 0; }

// Like a photograph for the codecs: smooth shading, hard edges of shapes and fine grain, so that
// the entropy coder and the transform both have real work (a plain gradient compresses to almost
// nothing and leaves only the colour conversion to measure).
const Bytes& Pixels()
{
    // Built on the first call and kept, so both sides of each pair work on identical bytes.
    static Bytes p = [] {
        Bytes v(static_cast<size_t>(kW) * kH * 4);
        // A fixed seed gives the same grain in each run, which keeps results comparable between
        // runs.
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            // The product wraps modulo 2^32, which is well defined for unsigned values. The top
            // byte is used because the low bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            return seed >> 24;
        };
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                unsigned char* q = &v[(static_cast<size_t>(y) * kW + x) * 4];
                const double sky = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.003);
                // Coordinates within a 256-pixel tile, measured from its centre, so they run from
                // -128 to 127: x = 300 gives 44 - 128 = -84.
                const int cx = x % 256 - 128, cy = y % 256 - 128;
                // The radius depends on the tile: column 3, row 4 gives 40 + 7 % 5 * 12 = 64. It
                // is at most 88, so a disc never reaches its tile's edge.
                const bool disc = cx * cx + cy * cy < (40 + (x / 256 + y / 256) % 5 * 12) * (40 + (x / 256 + y / 256) % 5 * 12);
                const double texture = 0.5 + 0.5 * std::sin(x * 0.09 + std::sin(y * 0.05) * 3);
                // From -12 to 11, drawn once per pixel and added to all three channels, so it
                // changes brightness rather than hue.
                const int grain = static_cast<int>(next() % 24) - 12;
                double r = disc ? 200 * texture : 60 + 150 * sky;
                double g = disc ? 90 + 60 * texture : 90 + 110 * sky;
                double b = disc ? 40 : 140 + 100 * sky * texture;
                // Stored as B, G, R, A. The clamp matters for red: a disc with texture near 0 and
                // grain -12 falls below zero, and converting a negative double to unsigned char is
                // undefined.
                q[0] = static_cast<unsigned char>(std::clamp(b + grain, 0.0, 255.0));
                q[1] = static_cast<unsigned char>(std::clamp(g + grain, 0.0, 255.0));
                q[2] = static_cast<unsigned char>(std::clamp(r + grain, 0.0, 255.0));
                q[3] = 255;
            }
        return v;
    }();
    return p;
}

// The context refers to ops and ops to m, so both locals must live until the frame is written.
Bytes PwEncode(int format)
{
    Memory m;
    pwStreamOps ops{MemRead, MemWrite, MemTell, MemSeek, MemFlush, &m};
    pwEncodeContext ctx;
    pwCreateEncoder(&ctx);
    ctx.stream = &ops;
    ctx.format = format;
    ctx.width = kW;
    ctx.height = kH;
    ctx.pixels = Pixels().data();
    ctx.stride = 4 * kW;
    pwWriteImageFrame(&ctx);
    // A returned member is copied, not moved, so this copy is part of the timed work; RawPngEncode
    // pays it too.
    return m.out;
}

// No format is passed, so this serves PNG and JPEG files alike. The caller must size out for the
// whole frame, 2048 * 2048 * 4 = 16777216 bytes, as nothing here grows it.
void PwDecode(const Bytes& file, Bytes& out)
{
    Memory m{&file, {}, 0};
    pwStreamOps ops{MemRead, MemWrite, MemTell, MemSeek, MemFlush, &m};
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = &ops;
    pwReadImageInfo(&ctx);
    ctx.pixels = out.data();
    ctx.stride = 4 * kW;
    pwReadImageFrame(&ctx);
    pwDestroyDecoder(&ctx);
}

// libpng returns the pointer given when the callbacks were set, so the direct calls go through the
// same memory stream as the library.
void PngRead(png_structp p, png_bytep d, size_t n) { MemRead(png_get_io_ptr(p), d, static_cast<int>(n)); }
void PngWrite(png_structp p, png_bytep d, size_t n) { MemWrite(png_get_io_ptr(p), d, static_cast<int>(n)); }
// Memory needs no flushing, but passing null would make libpng use its default flush, which takes
// the stream pointer for a FILE.
void PngFlush(png_structp) {}

void RawPngDecode(const Bytes& file, Bytes& out)
{
    Memory m{&file, {}, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &m, PngRead);
    png_read_info(png, info);
    png_set_bgr(png);
    // Must follow the choice of transformations and precede the first row, since it puts the BGR
    // order into effect.
    png_read_update_info(png, info);
    for (int y = 0; y < kH; ++y)
        png_read_row(png, &out[y * 4 * kW], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

Bytes RawPngEncode()
{
    Memory m;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &m, PngWrite, PngFlush);
    // Level 0 makes zlib store rows uncompressed, so the file is slightly larger than the raw
    // pixels and match searching stays out of the times.
    png_set_compression_level(png, 0);
    png_set_compression_strategy(png, 1);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_bgr(png);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y)
        png_write_row(png, &Pixels()[y * 4 * kW]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return m.out;
}

void RawJpegDecode(const Bytes& file, Bytes& out)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    // Set before the decompressor is created, because creation already reports errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGRA;  // the library's own layout, so no conversion is left to do
    // Chosen after the header is read, which resets the decoding parameters to defaults, and
    // before decompression starts.
    c.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = &out[static_cast<size_t>(c.output_scanline) * 4 * kW];
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

Bytes RawJpegEncode(bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from null and 0, libjpeg allocates and grows the buffer itself; the caller frees
    // it.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 4;
    // The fourth byte is skipped as padding. The layout must be known before jpeg_set_defaults,
    // which derives the JPEG colour space from it.
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    // Costs an extra pass to fit the Huffman tables to the image. Set after the defaults, which
    // would clear it.
    c.optimize_coding = TRUE;
    jpeg_set_quality(&c, 50, FALSE);  // the library's own writer's quality
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; ++y) {
        JSAMPROW row = const_cast<unsigned char*>(&Pixels()[y * 4 * kW]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Buffer and size are final only after this call; destroying the compressor leaves the buffer
    // alone.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

template <typename F>
void Loop(benchmark::State& state, F f)
{
    for (auto _ : state)
        f();
    // Items are pixels, 4194304 per iteration, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PngDecode_Direct(benchmark::State& s)
{
    // Encoding the input and allocating the output happen before the loop, so neither is timed.
    Bytes file = RawPngEncode(), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { RawPngDecode(file, out); });
}
void BM_PngDecode_Pixwell(benchmark::State& s)
{
    Bytes file = RawPngEncode(), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { PwDecode(file, out); });
}
void BM_PngEncode_Direct(benchmark::State& s)
{
    Loop(s, [] { benchmark::DoNotOptimize(RawPngEncode()); });
}
void BM_PngEncode_Pixwell(benchmark::State& s)
{
    Loop(s, [] { benchmark::DoNotOptimize(PwEncode(PW_FORMAT_PNG)); });
}
void BM_JpegDecode_Direct(benchmark::State& s)
{
    Bytes file = RawJpegEncode(false), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { RawJpegDecode(file, out); });
}
void BM_JpegDecode_Pixwell(benchmark::State& s)
{
    Bytes file = RawJpegEncode(false), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { PwDecode(file, out); });
}
void BM_ProgressiveDecode_Direct(benchmark::State& s)
{
    // A progressive file spreads each block's coefficients over several scans, which the decoder
    // must gather before it can give full-quality rows.
    Bytes file = RawJpegEncode(true), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { RawJpegDecode(file, out); });
}
void BM_ProgressiveDecode_Pixwell(benchmark::State& s)
{
    Bytes file = RawJpegEncode(true), out(static_cast<size_t>(kW) * kH * 4);
    Loop(s, [&] { PwDecode(file, out); });
}
void BM_JpegEncode_Direct(benchmark::State& s)
{
    Loop(s, [] { benchmark::DoNotOptimize(RawJpegEncode(false)); });
}
void BM_JpegEncode_Pixwell(benchmark::State& s)
{
    Loop(s, [] { benchmark::DoNotOptimize(PwEncode(PW_FORMAT_JPEG)); });
}

// Registered without UseRealTime, so the reported names carry no "/real_time" suffix; the lookup
// in main relies on that.
BENCHMARK(BM_PngDecode_Direct);
BENCHMARK(BM_PngDecode_Pixwell);
BENCHMARK(BM_PngEncode_Direct);
BENCHMARK(BM_PngEncode_Pixwell);
BENCHMARK(BM_JpegDecode_Direct);
BENCHMARK(BM_JpegDecode_Pixwell);
BENCHMARK(BM_ProgressiveDecode_Direct);
BENCHMARK(BM_ProgressiveDecode_Pixwell);
BENCHMARK(BM_JpegEncode_Direct);
BENCHMARK(BM_JpegEncode_Pixwell);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\nlibrary time / direct time:\n");
    for (const char* job : {"PngDecode", "PngEncode", "JpegDecode", "ProgressiveDecode", "JpegEncode"}) {
        const std::string base = std::string("BM_") + job;
        // The first name's time is divided by the second's, so 1.250 means the library takes a
        // quarter longer. Job names must match the middle part of the function names.
        const double ratio = times.Ratio(base + "_Pixwell", base + "_Direct");
        if (ratio > 0) std::printf("  %-18s %.3f\n", job, ratio);
    }
    return 0;
}
