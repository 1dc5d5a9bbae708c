// Shared pieces of pixwell's tests: an in-memory stream, one-call decode and encode, the
// independent decoders' cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pixwell/pixwell.h"

namespace pixwell_test {

using Bytes = std::vector<std::uint8_t>;

// A growable byte stream; writes beyond `writeLimit` bytes in total are cut short, and a read
// that would reach beyond position `readFailsAt` fails (-1), as a broken device does.
class MemoryStream {
public:
    explicit MemoryStream(Bytes bytes = {});
    pwStreamOps* ops() { return &ops_; }

    Bytes data;
    int pos = 0;
    long long writeLimit = -1;
    long long readFailsAt = -1;

private:
    pwStreamOps ops_;
};

struct Decoded {
    int info = 0;   // pwReadImageInfo's result
    int frame = 0;  // pwReadImageFrame's result
    int width = 0, height = 0, hasAlpha = 0, state = 0;
    Bytes bgra;  // width x height x 4, rows packed
};

// Decodes a whole file; the frame is read only for images up to maxPixels, as a caller bounds
// what it allocates, and `frames` times (the result and pixels are the last frame's).
Decoded Decode(const Bytes& file, long long maxPixels = 1 << 22, int frames = 1);

// An encode context for packed BGRA rows of width x height over a stream.
pwEncodeContext EncodeContext(MemoryStream& stream, int format, int width, int height, const Bytes& bgra,
                              pwContainerInfo* container = nullptr);

// Writes pixels (packed BGRA rows) in a format; *result gets pwWriteImageFrame's result.
Bytes Encode(int format, int width, int height, const Bytes& bgra, int* result = nullptr,
             pwContainerInfo* container = nullptr);

// A BGRA test pattern with varying alpha.
Bytes Pattern(int width, int height);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
// A new folder, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
// Runs a shell command; its exit status.
int Run(const std::string& command);

struct OracleCase {
    std::string name, image, rgba;
    int width = 0, height = 0;
};
// The independent decoders' cases of one kind ("png", "jpeg", "bmp"), generated into dir.
std::vector<OracleCase> OracleCases(const std::string& kind, const std::string& dir);
// An independent decoder's RGBA of a file.
Bytes OracleDecode(const std::string& path);

Bytes Cat(std::initializer_list<Bytes> parts);

// RGBA (oracle order) to BGRA (ours).
Bytes RgbaToBgra(const Bytes& rgba);

}  // namespace pixwell_test
