/* Pixwell: reads PNG, JPEG, BMP and the ZOQ container into 32-bit pixel buffers and writes such
 * buffers back, on contexts the caller owns and streams the caller supplies. The library keeps no
 * global state and writes nothing to any log: every function returns 1 for success, 0 for failure.
 *
 * Pixels are 4 bytes each, blue, green, red, alpha, rows top-down, `stride` bytes between row
 * starts. Width and height are 1 to 16383; the stride is at least 4 x width and at most 65532, and
 * the caller's buffer holds stride x height bytes.
 *
 * Decoding: pwCreateDecoder, pwReadImageInfo (width, height, has-alpha), allocate and set pixels and
 * stride, pwReadImageFrame (any number of times), pwDestroyDecoder.
 * Encoding: pwCreateEncoder, fill the context, pwWriteImageFrame, pwDestroyEncoder.
 * One context is used by one thread at a time; different contexts are independent. */
#ifndef PIXWELL_PIXWELL_H
#define PIXWELL_PIXWELL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PIXWELL_BUILD)
#define PW_API __attribute__((visibility("default")))
#else
#define PW_API
#endif

/* The caller's stream. Every operation gets `user` as its first argument. */
typedef struct pwStreamOps {
    int (*read)(void* user, void* buffer, int length);        /* bytes read */
    int (*write)(void* user, const void* buffer, int length); /* bytes written */
    int (*tell)(void* user);                                  /* current position */
    int (*seek)(void* user, int offset, int origin);          /* origin 0: from the start, 1: from here */
    int (*flush)(void* user); /* the caller's own; the library passes it through, never calls it */
    void* user;
} pwStreamOps;

typedef struct pwRect {
    int x0, y0, x1, y1;
} pwRect;

/* What a ZOQ container adds to its image. The library owns it when decoding (freed by
 * pwDestroyDecoder); the caller owns it when encoding. */
typedef struct pwContainerInfo {
    unsigned short value1; /* carried through unchanged */
    unsigned short value2;
    int marginLeft, marginTop, marginRight, marginBottom; /* nine-grid margins */
    unsigned char key[4];
    int rectCount;
    pwRect* rects;
    unsigned char* extraChunks; /* further chunks, each whole, in file order */
    int extraLength;
} pwContainerInfo;

enum { PW_STATE_NEW = 0, PW_STATE_HEADER_READ = 1, PW_STATE_DONE = 2 };

typedef struct pwDecodeContext {
    int width;
    int height;
    int hasAlpha;
    pwContainerInfo* container; /* set for container files */
    pwStreamOps* stream;
    void* pixels;
    int stride;
    void* decoder; /* the library's */
    int state;     /* PW_STATE_* */
} pwDecodeContext;

enum { PW_FORMAT_RAW = 0, PW_FORMAT_JPEG = 1, PW_FORMAT_PNG = 2, PW_FORMAT_BMP = 3 };

typedef struct pwEncodeContext {
    pwStreamOps* stream;
    int format; /* PW_FORMAT_* */
    int width;
    int height;
    const void* pixels;
    int stride;
    const void* rawData; /* PW_FORMAT_RAW: these bytes are written as they are */
    int rawLength;
    pwContainerInfo* container; /* when set, the image is wrapped in a container */
} pwEncodeContext;

PW_API int pwCreateDecoder(pwDecodeContext* ctx);
PW_API int pwReadImageInfo(pwDecodeContext* ctx);
PW_API int pwReadImageFrame(pwDecodeContext* ctx);
PW_API int pwDestroyDecoder(pwDecodeContext* ctx);
PW_API int pwCreateEncoder(pwEncodeContext* ctx);
PW_API int pwWriteImageFrame(pwEncodeContext* ctx);
PW_API int pwDestroyEncoder(pwEncodeContext* ctx);

#ifdef __cplusplus
}
#endif

#endif
