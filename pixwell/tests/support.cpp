#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace pixwell_test {

namespace {

int StreamRead(void* user, void* buffer, int length)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (s->readFailsAt >= 0 && s->pos + length > s->readFailsAt) return -1;
    int n = std::max(0, std::min<int>(length, static_cast<int>(s->data.size()) - s->pos));
    if (n > 0) std::memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return n;
}

int StreamWrite(void* user, const void* buffer, int length)
{
    auto* s = static_cast<MemoryStream*>(user);
    int n = length;
    if (s->writeLimit >= 0) n = static_cast<int>(std::clamp<long long>(s->writeLimit, 0, length));
    if (s->writeLimit >= 0) s->writeLimit -= n;
    if (s->pos + n > static_cast<int>(s->data.size())) s->data.resize(s->pos + n);
    if (n > 0) std::memcpy(s->data.data() + s->pos, buffer, n);
    s->pos += n;
    return n;
}

int StreamTell(void* user) { return static_cast<MemoryStream*>(user)->pos; }

int StreamSeek(void* user, int offset, int origin)
{
    auto* s = static_cast<MemoryStream*>(user);
    long long target = (origin == 0 ? 0LL : s->pos) + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    s->pos = static_cast<int>(target);
    return 0;
}

int StreamFlush(void*) { return 0; }

}  // namespace

MemoryStream::MemoryStream(Bytes bytes)
    : data(std::move(bytes)), ops_{StreamRead, StreamWrite, StreamTell, StreamSeek, StreamFlush, this}
{
}

Decoded Decode(const Bytes& file, long long maxPixels, int frames)
{
    MemoryStream stream(file);
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = stream.ops();
    Decoded d;
    d.info = pwReadImageInfo(&ctx);
    d.width = ctx.width;
    d.height = ctx.height;
    d.hasAlpha = ctx.hasAlpha;
    if (d.info && static_cast<long long>(ctx.width) * ctx.height <= maxPixels && ctx.width > 0 && ctx.height > 0) {
        d.bgra.assign(static_cast<size_t>(ctx.width) * ctx.height * 4, 0);
        ctx.pixels = d.bgra.data();
        ctx.stride = ctx.width * 4;
        d.frame = pwReadImageFrame(&ctx);
        // Each further frame goes into a cleared buffer, so that it shows what it decoded.
        for (int i = 1; i < frames && d.frame == 1; ++i) {
            std::fill(d.bgra.begin(), d.bgra.end(), 0);
            d.frame = pwReadImageFrame(&ctx);
        }
    }
    d.state = ctx.state;
    pwDestroyDecoder(&ctx);
    return d;
}

pwEncodeContext EncodeContext(MemoryStream& stream, int format, int width, int height, const Bytes& bgra,
                              pwContainerInfo* container)
{
    pwEncodeContext ctx;
    pwCreateEncoder(&ctx);
    ctx.stream = stream.ops();
    ctx.format = format;
    ctx.width = width;
    ctx.height = height;
    ctx.pixels = bgra.data();
    ctx.stride = width * 4;
    ctx.container = container;
    return ctx;
}

Bytes Encode(int format, int width, int height, const Bytes& bgra, int* result, pwContainerInfo* container)
{
    MemoryStream stream;
    pwEncodeContext ctx = EncodeContext(stream, format, width, height, bgra, container);
    int r = pwWriteImageFrame(&ctx);
    if (result != nullptr) *result = r;
    pwDestroyEncoder(&ctx);
    return stream.data;
}

Bytes Pattern(int width, int height)
{
    Bytes p;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)));
            p.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)));
            p.push_back(static_cast<std::uint8_t>((x + y) * 4));
            p.push_back(static_cast<std::uint8_t>(255 - x * 3));
        }
    }
    return p;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr ? base : "/tmp") + "/pixwell-test-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

int Run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<OracleCase> OracleCases(const std::string& kind, const std::string& dir)
{
    if (Run("/usr/bin/python3 " PIXWELL_TESTS_DIR "/oracle.py cases " + kind + " " + dir) != 0)
        throw std::runtime_error("oracle.py failed for " + kind);
    std::ifstream manifest(dir + "/manifest");
    std::vector<OracleCase> cases;
    OracleCase c;
    while (manifest >> c.name >> c.image >> c.rgba >> c.width >> c.height)
        cases.push_back(c);
    return cases;
}

Bytes OracleDecode(const std::string& path)
{
    std::string out = path + ".oracle.rgba";
    if (Run("/usr/bin/python3 " PIXWELL_TESTS_DIR "/oracle.py decode " + path + " " + out) != 0)
        throw std::runtime_error("oracle.py could not decode " + path);
    return ReadFile(out);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes RgbaToBgra(const Bytes& rgba)
{
    Bytes out(rgba);
    for (size_t i = 0; i + 3 < out.size(); i += 4)
        std::swap(out[i], out[i + 2]);
    return out;
}

}  // namespace pixwell_test
