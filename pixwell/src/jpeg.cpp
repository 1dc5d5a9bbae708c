// JPEG through libjpeg: RGB, greyscale and CMYK (Adobe-inverted or plain) come out as blue, green,
// red, alpha 255; the writer stores the colour of such rows at quality 50. libjpeg reports errors
// by a long jump back into these functions, so its buffers come from its own pools.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "codec.h"

namespace Pewmar::Image {

namespace {

// Reads take the stream in large pieces, so that a whole image costs few calls and copies; writes
// hand the stream small ones, the buffer living on the caller's stack.
constexpr int kReadBufferSize = 64 * 1024;
constexpr int kWriteBufferSize = 4096;
// A small file may declare a huge image, and progressive decoding holds all its coefficients in
// memory (2 bytes per sample): past this, decoding fails instead of allocating. Progressive colour
// images up to about 13000 pixels square at 4:2:0, 9400 at 4:4:4, fit; baseline ones need little.
constexpr long kMemoryLimit = 512L << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// The library writes nothing to any log: warnings and traces are dropped.
void OutputMessage(j_common_ptr) {}

void InstallErrorManager(jpeg_common_struct* cinfo, ErrorManager* err)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = ErrorExit;
    err->pub.output_message = OutputMessage;
}

struct SourceManager {
    jpeg_source_mgr pub;
    pwStreamOps* stream;
    JOCTET buffer[kReadBufferSize];
};

void InitSource(j_decompress_ptr cinfo)
{
    cinfo->src->next_input_byte = nullptr;
    cinfo->src->bytes_in_buffer = 0;
}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    int got = src->stream->read(src->stream->user, src->buffer, kReadBufferSize);
    if (got <= 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    if (static_cast<size_t>(count) > src->pub.bytes_in_buffer) {
        src->stream->seek(src->stream->user, static_cast<int>(count - static_cast<long>(src->pub.bytes_in_buffer)), 1);
        src->pub.next_input_byte = nullptr;
        src->pub.bytes_in_buffer = 0;
    } else {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void TermSource(j_decompress_ptr) {}

struct DestinationManager {
    jpeg_destination_mgr pub;
    pwStreamOps* stream;
    JOCTET buffer[kWriteBufferSize];
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kWriteBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    if (!WriteAll(dest->stream, dest->buffer, kWriteBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    int used = kWriteBufferSize - static_cast<int>(dest->pub.free_in_buffer);
    if (used > 0 && !WriteAll(dest->stream, dest->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

class JpgDecoder : public BaseDecoder {
public:
    bool ReadInfo(pwDecodeContext* ctx) override
    {
        InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&cinfo_), &err_);
        if (setjmp(err_.jump)) return false;
        jpeg_CreateDecompress(&cinfo_, JPEG_LIB_VERSION, sizeof cinfo_);
        created_ = true;
        cinfo_.mem->max_memory_to_use = kMemoryLimit;
        source_.pub.init_source = InitSource;
        source_.pub.fill_input_buffer = FillInputBuffer;
        source_.pub.skip_input_data = SkipInputData;
        source_.pub.resync_to_restart = jpeg_resync_to_restart;
        source_.pub.term_source = TermSource;
        source_.pub.bytes_in_buffer = 0;
        source_.pub.next_input_byte = nullptr;
        source_.stream = ctx->stream;
        cinfo_.src = &source_.pub;

        jpeg_read_header(&cinfo_, TRUE);
        switch (cinfo_.jpeg_color_space) {
            case JCS_CMYK:
            case JCS_YCCK:
                cinfo_.out_color_space = JCS_CMYK;
                break;
            case JCS_GRAYSCALE:
            case JCS_RGB:
            case JCS_YCbCr:
                // RGB, delivered by the codec already in our byte order with alpha 255.
                cinfo_.out_color_space = JCS_EXT_BGRA;
                break;
            default:
                return false;
        }
        cinfo_.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&cinfo_);
        ctx->width = static_cast<int>(cinfo_.output_width);
        ctx->height = static_cast<int>(cinfo_.output_height);
        return true;
    }

    bool ReadFrame(pwDecodeContext* ctx) override
    {
        if (!ValidDecodeTarget(ctx) || !created_) return false;
        if (setjmp(err_.jump)) return false;
        if (cinfo_.out_color_space == JCS_EXT_BGRA) {
            // Every row of the target at once: the codec fills as many as it has per call.
            const JDIMENSION height = cinfo_.output_height;
            auto* rows = static_cast<JSAMPARRAY>((*cinfo_.mem->alloc_small)(
                reinterpret_cast<j_common_ptr>(&cinfo_), JPOOL_IMAGE, sizeof(JSAMPROW) * height));
            for (JDIMENSION y = 0; y < height; ++y)
                rows[y] = RowOf(ctx->pixels, ctx->stride, static_cast<int>(y));
            while (cinfo_.output_scanline < height) {
                const JDIMENSION done = cinfo_.output_scanline;
                jpeg_read_scanlines(&cinfo_, rows + done, height - done);
            }
        } else {
            ReadCmykRows(ctx);
        }
        jpeg_finish_decompress(&cinfo_);
        return true;
    }

    bool Close(pwDecodeContext*) override
    {
        if (created_) jpeg_destroy_decompress(&cinfo_);
        created_ = false;
        return true;
    }

private:
    // CMYK is turned into RGB here: with the Adobe marker the stored values are inverted inks.
    void ReadCmykRows(pwDecodeContext* ctx)
    {
        JSAMPARRAY row = (*cinfo_.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo_), JPOOL_IMAGE,
                                                     cinfo_.output_width * cinfo_.output_components, 1);
        bool inverted = cinfo_.saw_Adobe_marker;
        int width = static_cast<int>(cinfo_.output_width);
        while (cinfo_.output_scanline < cinfo_.output_height) {
            std::uint8_t* out = RowOf(ctx->pixels, ctx->stride, static_cast<int>(cinfo_.output_scanline));
            jpeg_read_scanlines(&cinfo_, row, 1);
            const JSAMPLE* in = row[0];
            for (int x = 0; x < width; ++x, out += 4, in += 4) {
                int c = in[0], m = in[1], y = in[2], k = in[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                out[0] = static_cast<std::uint8_t>(y * k / 255);
                out[1] = static_cast<std::uint8_t>(m * k / 255);
                out[2] = static_cast<std::uint8_t>(c * k / 255);
                out[3] = 255;
            }
        }
    }

    SourceManager source_{};
    ErrorManager err_{};
    jpeg_decompress_struct cinfo_{};
    bool created_ = false;
};

BaseDecoder* NewJpgDecoder() { return new (std::nothrow) JpgDecoder; }

int WriteJpeg(const pwEncodeContext* ctx)
{
    if (!ValidEncodeSource(ctx)) return 0;
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    DestinationManager dest{};
    InstallErrorManager(reinterpret_cast<jpeg_common_struct*>(&cinfo), &err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.stream = ctx->stream;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(ctx->width);
    cinfo.image_height = static_cast<JDIMENSION>(ctx->height);
    // The codec takes our blue, green, red, alpha rows as they are and ignores the alpha byte.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = TRUE;
    cinfo.smoothing_factor = 0;
    jpeg_set_quality(&cinfo, 50, FALSE);
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;

    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < ctx->height; ++y) {
        // libjpeg's row type is not const, but rows are only read.
        JSAMPROW row = const_cast<JSAMPROW>(RowOf(ctx->pixels, ctx->stride, y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

}  // namespace Pewmar::Image
