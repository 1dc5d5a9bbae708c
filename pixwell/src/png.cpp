// PNG through libpng: every colour type and depth comes out as 8-bit blue, green, red, alpha rows;
// the writer stores 8-bit RGBA. libpng reports errors by a long jump back into these functions, so
// nothing between a setjmp and the libpng calls it guards owns resources.
#include <png.h>

#include <new>

#include "codec.h"

namespace Pewmar::Image {

namespace {

// The library writes nothing to any log: libpng's messages are dropped.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Returning lets libpng carry on, so a warning fails neither a read nor a write.
void PngWarning(png_structp, png_const_charp) {}

// libpng's callback has no result to return, so a short read becomes png_error, which PngError
// turns into a jump to the setjmp of the running method.
void PngRead(png_structp png, png_bytep data, size_t length)
{
    auto* s = static_cast<pwStreamOps*>(png_get_io_ptr(png));
    if (!ReadAll(s, data, static_cast<int>(length))) png_error(png, "Read Error");
}

void PngWrite(png_structp png, png_bytep data, size_t length)
{
    auto* s = static_cast<pwStreamOps*>(png_get_io_ptr(png));
    if (!WriteAll(s, data, static_cast<int>(length))) png_error(png, "Write Error");
}

// Passed to libpng all the same: given a null flush function, it falls back to one that takes the
// I/O pointer for a FILE.
void PngFlush(png_structp) {}

}  // namespace

class PngDecoder : public BaseDecoder {
public:
    // A failed return leaves png_ and info_ as they are, for Close to destroy. The transforms
    // chosen here must give four bytes a pixel, since ReadFrame lets libpng write straight into
    // the caller's rows.
    bool ReadInfo(pwDecodeContext* ctx) override
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
        if (png_ == nullptr) return false;
        info_ = png_create_info_struct(png_);
        if (info_ == nullptr) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, ctx->stream, PngRead);
        png_read_info(png_, info_);

        int colorType = png_get_color_type(png_, info_);
        if (png_get_bit_depth(png_, info_) == 16) png_set_strip_16(png_);
        if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png_);
        if ((colorType & PNG_COLOR_MASK_COLOR) && png_get_bit_depth(png_, info_) < 8) png_set_expand(png_);
        // Grey becomes three equal channels, and depths below 8 are scaled up to 8 bits. libpng
        // applies transforms in its own order, whatever the order of these calls.
        if (colorType == PNG_COLOR_TYPE_GRAY) {
            png_set_gray_to_rgb(png_);
            png_set_expand(png_);
        }
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (colorType == PNG_COLOR_TYPE_RGB_ALPHA || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) hasAlpha_ = true;
        if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png_);
            png_set_expand(png_);
        }
        // Adds an opaque alpha byte where the image has no alpha; existing alpha is left alone.
        png_set_filler(png_, 255, PNG_FILLER_AFTER);
        if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png_);
        passes_ = png_set_interlace_handling(png_);
        // Must follow the transforms: from here the getters describe the converted rows, which the
        // 32-bit check relies on.
        png_read_update_info(png_, info_);
        if (png_get_channels(png_, info_) * png_get_bit_depth(png_, info_) != 32) return false;

        ctx->width = static_cast<int>(png_get_image_width(png_, info_));
        ctx->height = static_cast<int>(png_get_image_height(png_, info_));
        ctx->hasAlpha = hasAlpha_ ? 1 : 0;
        return true;
    }

    bool ReadFrame(pwDecodeContext* ctx) override
    {
        if (!ValidDecodeTarget(ctx)) return false;
        // The jump buffer set in ReadInfo went stale when that call returned, so it is set again
        // before libpng can fail here.
        if (setjmp(png_jmpbuf(png_))) return false;
        // An interlaced image takes seven passes over the same rows, each adding to what the
        // earlier ones left; any other image takes one.
        for (int pass = 0; pass < passes_; ++pass) {
            for (int y = 0; y < ctx->height; ++y)
                png_read_row(png_, RowOf(ctx->pixels, ctx->stride, y), nullptr);
        }
        // Reads on to the end of the PNG, so a stream cut off after the last row still fails the
        // frame.
        png_read_end(png_, nullptr);
        return true;
    }

    bool Close(pwDecodeContext*) override
    {
        if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        png_ = nullptr;
        info_ = nullptr;
        hasAlpha_ = false;
        passes_ = 0;
        return true;
    }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool hasAlpha_ = false;
    int passes_ = 0;
};

BaseDecoder* NewPngDecoder() { return new (std::nothrow) PngDecoder; }

int WritePng(const pwEncodeContext* ctx)
{
    if (!ValidEncodeSource(ctx)) return 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr) return 0;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    // png and info are not assigned after this point, so both still hold their values when a jump
    // lands here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, ctx->stream, PngWrite, PngFlush);
    png_set_compression_level(png, 0);
    png_set_compression_strategy(png, 1);
    png_set_IHDR(png, info, ctx->width, ctx->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_bgr(png);
    png_write_info(png, info);
    int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < ctx->height; ++y)
            png_write_row(png, RowOf(ctx->pixels, ctx->stride, y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace Pewmar::Image
