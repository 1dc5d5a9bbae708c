// The seven exported functions: context lifecycle, format detection and the encoder dispatch.
#include <cstring>

#include "codec.h"
#include "stream_window.h"

using namespace Pewmar::Image;

namespace Pewmar::Image {

namespace {

// Carries a decode context through its states and sends each call to the codec that fits the data.
// ReadImageInfo looks at the first 8 bytes, creates the matching decoder and lets it read the
// header; pwReadImageFrame then decodes with that object, restarting it for each frame after the
// first. A failed read moves the context to PW_STATE_DONE, which refuses further reads. Encoding
// keeps no codec object: the format field selects a writer, behind a container head if one is set.
constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

BaseDecoder* DecoderFor(const std::uint8_t (&head)[8], bool allowContainer)
{
    // Four bytes are compared, so the terminating zero of "ZOQ" must be in the stream too.
    if (std::memcmp(head, "ZOQ", 4) == 0) return allowContainer ? NewZoqDecoder() : nullptr;
    if (std::memcmp(head, kPngSignature, 8) == 0) return NewPngDecoder();
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return NewJpgDecoder();
    if (head[0] == 'B' && head[1] == 'M') return NewBmpDecoder();
    return nullptr;
}

int WriteImage(const pwEncodeContext* ctx)
{
    switch (ctx->format) {
        case PW_FORMAT_RAW:
            if (ctx->rawLength < 0 || (ctx->rawLength > 0 && ctx->rawData == nullptr)) return 0;
            return ctx->rawLength == 0 || WriteAll(ctx->stream, ctx->rawData, ctx->rawLength) ? 1 : 0;
        case PW_FORMAT_JPEG:
            return WriteJpeg(ctx);
        case PW_FORMAT_PNG:
            return WritePng(ctx);
        case PW_FORMAT_BMP:
            return WriteBmp(ctx);
        default:
            return 0;
    }
}

}  // namespace

// Fails if the header read again gives another size, since the caller's buffer was measured for
// the first one.
bool BaseDecoder::Restart(pwDecodeContext* ctx)
{
    Close(ctx);
    ctx->stream->seek(ctx->stream->user, start, 0);
    return ReadInfo(ctx) && ctx->width == infoWidth && ctx->height == infoHeight;
}

int ReadImageInfo(pwDecodeContext* ctx, bool allowContainer)
{
    pwStreamOps* s = ctx->stream;
    const int start = s->tell(s->user);
    std::uint8_t head[8] = {};
    int got = s->read(s->user, head, sizeof head);
    // Steps back over the bytes just examined, because the decoder reads its header from the
    // image's first byte.
    if (got > 0) s->seek(s->user, -got, 1);
    if (got == static_cast<int>(sizeof head)) {
        auto* decoder = DecoderFor(head, allowContainer);
        // Stored before ReadInfo runs, so pwDestroyDecoder also frees a decoder whose header
        // failed.
        ctx->decoder = decoder;
        if (decoder != nullptr && decoder->ReadInfo(ctx)) {
            decoder->infoWidth = ctx->width;
            decoder->infoHeight = ctx->height;
            decoder->start = start;
            ctx->state = PW_STATE_HEADER_READ;
            return 1;
        }
    }
    ctx->state = PW_STATE_DONE;
    return 0;
}

}  // namespace Pewmar::Image

extern "C" {

int pwCreateDecoder(pwDecodeContext* ctx)
{
    if (ctx == nullptr) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    return 1;
}

int pwReadImageInfo(pwDecodeContext* ctx)
{
    if (ctx == nullptr || ctx->state != PW_STATE_NEW || ctx->stream == nullptr) return 0;
    return ReadImageInfo(ctx, true);
}

int pwReadImageFrame(pwDecodeContext* ctx)
{
    if (ctx == nullptr || ctx->state != PW_STATE_HEADER_READ || ctx->stream == nullptr || ctx->pixels == nullptr)
        return 0;
    auto* decoder = static_cast<BaseDecoder*>(ctx->decoder);
    if (ctx->width == decoder->infoWidth && ctx->height == decoder->infoHeight) {
        // The caller's pixels and stride outlive the restart, which reads only the header.
        void* pixels = ctx->pixels;
        const int stride = ctx->stride;
        // The first frame goes on from the header already read; later ones must rewind first.
        const bool ready = !decoder->framed || decoder->Restart(ctx);
        ctx->pixels = pixels;
        ctx->stride = stride;
        decoder->framed = true;
        if (ready && decoder->ReadFrame(ctx)) return 1;
    }
    ctx->state = PW_STATE_DONE;
    return 0;
}

int pwDestroyDecoder(pwDecodeContext* ctx)
{
    if (ctx == nullptr) return 0;
    if (auto* decoder = static_cast<BaseDecoder*>(ctx->decoder)) {
        decoder->Close(ctx);
        delete decoder;
    }
    // Clearing the decoder pointer makes a second destroy harmless.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->state = PW_STATE_DONE;
    return 1;
}

int pwCreateEncoder(pwEncodeContext* ctx)
{
    if (ctx == nullptr) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    return 1;
}

int pwWriteImageFrame(pwEncodeContext* ctx)
{
    if (ctx == nullptr || ctx->stream == nullptr) return 0;
    if (ctx->format < PW_FORMAT_RAW || ctx->format > PW_FORMAT_BMP) return 0;
    if (ctx->container == nullptr) return WriteImage(ctx);

    pwStreamOps* caller = ctx->stream;
    if (!WriteContainerHead(caller, ctx->container)) return 0;
    StreamWindow window(caller, caller->tell(caller->user));
    ctx->stream = window.ops();
    int result = WriteImage(ctx);
    // The window lives only in this call, so the caller's stream must be put back whether or not
    // the write succeeded.
    ctx->stream = caller;
    return result;
}

int pwDestroyEncoder(pwEncodeContext* ctx)
{
    if (ctx == nullptr) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    return 1;
}

}  // extern "C"
