/*
 * Works out, from the database of a 7z archive held in memory, which block (the format's folder)
 * each file's bytes lie in, without unpacking a file. ReadArchiveBlocks checks the fixed start
 * header and the database's CRC, then ReadHeader walks the sections; a compressed database goes
 * through DecodeHeader and back into ReadHeader. The section readers share one Reader cursor, so
 * each must consume its section to the last byte, in stored order, even where the values are not
 * kept. They gather Folder and StreamsInfo records, whose stream counts ReadHeader finally matches
 * against the files that have bytes.
 */
#include "archive_blocks.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>

namespace {

// Property ids of the 7z database.
enum : ULONGLONG {
    // Zero is also what a failed read returns, so loops that stop at kEnd need ok() as well to
    // tell an end from a failure.
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEncodedHeader = 0x17,
};

constexpr BYTE kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Pack positions and the database's offset both count from the end of these bytes, not from the
// start of the archive.
constexpr ULONGLONG kSignatureHeaderSize = 32;
constexpr BYTE kLzmaId[3] = {0x03, 0x01, 0x01};
// Far above what a setup archive holds; a count beyond it is a broken database.
constexpr ULONGLONG kMaxCount = 1 << 20;
// Limits the coders of a folder, the streams of a single coder and the folder's out streams in
// total.
constexpr ULONGLONG kMaxCodersInFolder = 64;
// Caps the database both as stored and as decoded, so a false size cannot ask for a huge buffer.
constexpr ULONGLONG kMaxHeaderSize = 64ull << 20;
constexpr int kMaxHeaderNesting = 4;

// The top byte is widened first because shifting it as an int could run into the sign bit.
DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
ULONGLONG Le64(const BYTE* p) { return Le32(p) | (static_cast<ULONGLONG>(Le32(p + 4)) << 32); }

// A cursor over bytes of the database; the first failure sticks.
class Reader {
public:
    // The bytes are borrowed: they must outlive the reader and any pointer that Bytes returns.
    Reader(const BYTE* data, size_t size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    BYTE Byte()
    {
        if (!Need(1)) return 0;
        return *p_++;
    }
    // The database's variable-length number: the leading one bits of the first byte count the
    // bytes that follow (little-endian); the rest of the first byte is the highest part.
    ULONGLONG Number()
    {
        // Example: 0x81 0x02 has one leading one bit, so one byte follows and gives 2; the
        // remaining low bit of 0x81 goes above it, 1 << 8, and the result is 258. A first byte of
        // 0xFF takes all eight following bytes and leaves the loop at its end.
        const BYTE first = Byte();
        BYTE mask = 0x80;
        ULONGLONG value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return value | (static_cast<ULONGLONG>(first & (mask - 1)) << (8 * i));
            value |= static_cast<ULONGLONG>(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A count that must fit the limit; each counted item takes at least one byte.
    ULONGLONG Count(ULONGLONG limit)
    {
        // Checking against the bytes left keeps later resize calls in proportion to the real data:
        // a count of 12 with 10 bytes left fails and yields 0, so the caller's loops do not run.
        const ULONGLONG count = Number();
        if (count > limit || count > Left()) Fail();
        return ok_ ? count : 0;
    }
    const BYTE* Bytes(ULONGLONG count)
    {
        // Compares with the room left instead of adding to the pointer, which a huge count could
        // carry past the end. Only the room is tested here, so after an earlier failure a non-null
        // result proves nothing; callers check ok().
        if (count > Left()) {
            Fail();
            return nullptr;
        }
        const BYTE* at = p_;
        p_ += count;
        return at;
    }
    void Skip(ULONGLONG count) { Bytes(count); }
    void Fail() { ok_ = false; }
    void Expect(ULONGLONG id)
    {
        if (Number() != id) Fail();
    }

private:
    bool Need(size_t count)
    {
        if (ok_ && Left() >= count) return true;
        Fail();
        return false;
    }
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

// A bit per item, highest bit first; or, after an "all defined" byte of 1, every item set.
std::vector<bool> ReadBits(Reader& in, ULONGLONG count)
{
    std::vector<bool> bits(count);
    // Rounds up to whole bytes: 10 items take 2 bytes, and item 9 is bit 0x40 of the second. If
    // the bytes are missing, all bits stay false and the reader has failed.
    const BYTE* bytes = in.Bytes((count + 7) / 8);
    if (bytes != nullptr)
        for (ULONGLONG i = 0; i < count; ++i)
            bits[i] = (bytes[i / 8] & (0x80 >> (i % 8))) != 0;
    return bits;
}

std::vector<bool> ReadDefined(Reader& in, ULONGLONG count)
{
    // A nonzero byte stands for the whole set, and no bit bytes follow it.
    if (in.Byte() != 0) return std::vector<bool>(count, true);
    return ReadBits(in, count);
}

void SkipDigests(Reader& in, ULONGLONG count)
{
    for (bool defined : ReadDefined(in, count))
        if (defined) in.Skip(4);
}

// Filled in stages: ReadFolder sets the coders and streams, ReadUnpackInfo the size and CRC,
// ReadSubStreamsInfo the number of unpacked streams. That number stays 1 when the archive does not
// state it.
struct Folder {
    ULONGLONG outStreams = 0;
    // The first coder, which is the only one a folder of the encoded header may have.
    ULONGLONG coders = 0;
    std::vector<BYTE> firstId, firstProperties;
    ULONGLONG unpackSize = 0;  // of its last out stream, which is the folder's result
    bool crcDefined = false;
    DWORD crc = 0;
    ULONGLONG unpackStreams = 1;
};

struct StreamsInfo {
    ULONGLONG packPosition = 0;
    std::vector<ULONGLONG> packSizes;
    std::vector<Folder> folders;
};

void ReadFolder(Reader& in, Folder& folder)
{
    folder.coders = in.Count(kMaxCodersInFolder);
    if (folder.coders == 0) in.Fail();
    ULONGLONG inStreams = 0;
    for (ULONGLONG i = 0; i < folder.coders && in.ok(); ++i) {
        // The low four bits give the length of the coder's id, 0x10 says that stream counts
        // follow, 0x20 that properties follow. So 0x23 is a three-byte id with properties and the
        // default of one stream in and one out.
        const BYTE flags = in.Byte();
        if ((flags & 0x80) != 0) in.Fail();  // alternative methods: never written
        const BYTE* id = in.Bytes(flags & 0x0F);
        ULONGLONG coderIn = 1, coderOut = 1;
        if ((flags & 0x10) != 0) {
            coderIn = in.Count(kMaxCodersInFolder);
            coderOut = in.Count(kMaxCodersInFolder);
        }
        const BYTE* properties = nullptr;
        ULONGLONG propertiesSize = 0;
        if ((flags & 0x20) != 0) {
            propertiesSize = in.Count(kMaxCount);
            properties = in.Bytes(propertiesSize);
        }
        // The ok() test comes first because id is null when its bytes were missing.
        if (i == 0 && in.ok()) {
            folder.firstId.assign(id, id + (flags & 0x0F));
            if (properties != nullptr) folder.firstProperties.assign(properties, properties + propertiesSize);
        }
        inStreams += coderIn;
        folder.outStreams += coderOut;
    }
    if (!in.ok() || folder.outStreams == 0 || folder.outStreams > kMaxCodersInFolder) {
        in.Fail();
        return;
    }
    // Every out stream but one feeds another coder, and each such link is stored as two numbers.
    // With 7 in and 4 out streams there are 3 links, which leaves 4 in streams to be fed from
    // packed data.
    const ULONGLONG bindPairs = folder.outStreams - 1;
    for (ULONGLONG i = 0; i < bindPairs; ++i) {
        in.Number();
        in.Number();
    }
    if (inStreams < bindPairs + 1) {
        in.Fail();
        return;
    }
    const ULONGLONG packed = inStreams - bindPairs;
    // The indexes of the packed streams are stored only when there are several; reading one for a
    // single stream would put the cursor out of step.
    if (packed > 1)
        for (ULONGLONG i = 0; i < packed; ++i)
            in.Number();
}

void ReadPackInfo(Reader& in, StreamsInfo& info)
{
    info.packPosition = in.Number();
    const ULONGLONG count = in.Count(kMaxCount);
    for (;;) {
        const ULONGLONG id = in.Number();
        if (!in.ok() || id == kEnd) return;
        // If this section is absent, packSizes stays empty and DecodeHeader refuses the block.
        if (id == kSize) {
            info.packSizes.resize(count);
            for (ULONGLONG& size : info.packSizes)
                size = in.Number();
        } else if (id == kCrc) {
            SkipDigests(in, count);
        } else {
            in.Fail();
        }
    }
}

void ReadUnpackInfo(Reader& in, StreamsInfo& info)
{
    in.Expect(kFolder);
    info.folders.resize(in.Count(kMaxCount));
    if (in.Byte() != 0) in.Fail();  // folders kept elsewhere: never written
    for (Folder& folder : info.folders)
        if (in.ok()) ReadFolder(in, folder);
    // The sizes come after all folder descriptions, one for each out stream, so outStreams of
    // every folder must be known by now.
    in.Expect(kCodersUnpackSize);
    for (Folder& folder : info.folders)
        for (ULONGLONG i = 0; i < folder.outStreams && in.ok(); ++i)
            folder.unpackSize = in.Number();
    for (;;) {
        const ULONGLONG id = in.Number();
        if (!in.ok() || id == kEnd) return;
        if (id != kCrc) {
            in.Fail();
            return;
        }
        const std::vector<bool> defined = ReadDefined(in, info.folders.size());
        for (size_t i = 0; i < info.folders.size() && in.ok(); ++i)
            if (defined[i]) {
                const BYTE* crc = in.Bytes(4);
                if (crc == nullptr) return;
                info.folders[i].crcDefined = true;
                info.folders[i].crc = Le32(crc);
            }
    }
}

void ReadSubStreamsInfo(Reader& in, StreamsInfo& info)
{
    ULONGLONG id = in.Number();
    if (id == kNumUnpackStream) {
        for (Folder& folder : info.folders)
            folder.unpackStreams = in.Count(kMaxCount);
        id = in.Number();
    }
    if (id == kSize) {
        // Starts at 1 because the last stream's size is not stored, being what remains of the
        // folder: 3 streams have 2 sizes here.
        for (const Folder& folder : info.folders)
            for (ULONGLONG i = 1; i < folder.unpackStreams && in.ok(); ++i)
                in.Number();
        id = in.Number();
    }
    while (in.ok() && id != kEnd) {
        if (id != kCrc) {
            in.Fail();
            return;
        }
        // Digests of the streams whose CRC the folder's own does not already give.
        ULONGLONG count = 0;
        // Example: a folder with one stream and its own CRC adds 0, a folder with three streams
        // adds 3, so 3 digests are described next.
        for (const Folder& folder : info.folders)
            count += folder.unpackStreams == 1 && folder.crcDefined ? 0 : folder.unpackStreams;
        if (count > kMaxCount) in.Fail();
        if (in.ok()) SkipDigests(in, count);
        id = in.Number();
    }
}

// The sections fill the same info, and the substreams reader loops over the folders that the
// unpack section has created, so it depends on that section coming first.
void ReadStreamsInfo(Reader& in, StreamsInfo& info)
{
    for (;;) {
        const ULONGLONG id = in.Number();
        if (!in.ok() || id == kEnd) return;
        if (id == kPackInfo)
            ReadPackInfo(in, info);
        else if (id == kUnpackInfo)
            ReadUnpackInfo(in, info);
        else if (id == kSubStreamsInfo)
            ReadSubStreamsInfo(in, info);
        else
            in.Fail();
    }
}

// The "empty stream" bits of the files: only they decide which files take a block's streams.
std::vector<bool> ReadEmptyStreams(Reader& in, ULONGLONG& files)
{
    files = in.Count(kMaxCount);
    std::vector<bool> empty(files, false);
    for (;;) {
        const ULONGLONG type = in.Number();
        if (!in.ok() || type == kEnd) return empty;
        const ULONGLONG size = in.Number();
        // Taking the property whole moves the cursor past it, so types other than kEmptyStream
        // need no code. Without that property every file counts as having bytes.
        const BYTE* property = in.Bytes(size);
        if (property == nullptr) return empty;
        if (type == kEmptyStream) {
            Reader bits(property, static_cast<size_t>(size));
            empty = ReadBits(bits, files);
            // The property has a reader of its own, whose failure must be passed on by hand.
            if (!bits.ok()) in.Fail();
        }
    }
}

// The encoded header's single LZMA block, decoded whole and checked against its CRC.
bool DecodeHeader(const BYTE* data, ULONGLONG size, const StreamsInfo& info, std::vector<BYTE>& out)
{
    if (info.folders.size() != 1 || info.packSizes.size() != 1) return false;
    const Folder& folder = info.folders[0];
    if (folder.coders != 1 || folder.firstId.size() != sizeof kLzmaId ||
        std::memcmp(folder.firstId.data(), kLzmaId, sizeof kLzmaId) != 0 || folder.unpackSize > kMaxHeaderSize)
        return false;
    const ULONGLONG start = kSignatureHeaderSize + info.packPosition;
    const ULONGLONG packSize = info.packSizes[0];
    // The position is tested before the sum is relied on, since a huge one would wrap it. For 1000
    // bytes and position 900, start is 932 and at most 68 packed bytes are accepted.
    if (info.packPosition > size || start > size || packSize > size - start) return false;

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, folder.firstProperties.data(), folder.firstProperties.size()) !=
        LZMA_OK)
        return false;
    lzma_stream stream = LZMA_STREAM_INIT;
    const bool started = lzma_raw_decoder(&stream, filters) == LZMA_OK;
    // With no allocator given, liblzma allocated the options with malloc; they are released here
    // whether or not the decoder started.
    free(filters[0].options);
    if (!started) return false;
    out.resize(static_cast<size_t>(folder.unpackSize));
    stream.next_in = data + start;
    stream.avail_in = static_cast<size_t>(packSize);
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // A 7z LZMA stream has no end mark: it ends where the unpacked size says.
    lzma_ret result = LZMA_OK;
    // Stops when the output is full or the input used up; input that ends early leaves avail_out
    // above 0 and counts as a failure.
    while (result == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0)
        result = lzma_code(&stream, LZMA_RUN);
    const bool complete = stream.avail_out == 0 && (result == LZMA_OK || result == LZMA_STREAM_END);
    lzma_end(&stream);
    return complete && (!folder.crcDefined || lzma_crc32(out.data(), out.size(), 0) == folder.crc);
}

bool ReadHeader(const BYTE* data, ULONGLONG size, const BYTE* header, size_t headerSize, int nesting,
                std::vector<int>& blockOfFile)
{
    Reader in(header, headerSize);
    const ULONGLONG kind = in.Number();
    if (kind == kEncodedHeader) {
        StreamsInfo packed;
        ReadStreamsInfo(in, packed);
        std::vector<BYTE> decoded;
        // Positions in a decoded header still refer to the archive, so data and size are passed on
        // unchanged. The nesting limit ends the recursion for an archive whose headers keep
        // decoding to encoded ones.
        return in.ok() && nesting < kMaxHeaderNesting && DecodeHeader(data, size, packed, decoded) &&
               ReadHeader(data, size, decoded.data(), decoded.size(), nesting + 1, blockOfFile);
    }
    if (kind != kHeader) return false;
    StreamsInfo main;
    std::vector<bool> empty;
    ULONGLONG files = 0;
    for (;;) {
        const ULONGLONG id = in.Number();
        if (!in.ok()) return false;
        if (id == kEnd) break;
        if (id == kArchiveProperties) {
            for (ULONGLONG type = in.Number(); in.ok() && type != kEnd; type = in.Number())
                in.Skip(in.Number());
        } else if (id == kAdditionalStreamsInfo) {
            // Parsed only to move the cursor past it; the result is dropped.
            StreamsInfo additional;
            ReadStreamsInfo(in, additional);
        } else if (id == kMainStreamsInfo) {
            ReadStreamsInfo(in, main);
        } else if (id == kFilesInfo) {
            empty = ReadEmptyStreams(in, files);
        } else {
            return false;
        }
    }
    if (!in.ok()) return false;
    // The files with bytes take the blocks' streams in order; the counts must meet exactly.
    blockOfFile.assign(files, kNoBlock);
    size_t block = 0;
    ULONGLONG taken = 0;
    for (ULONGLONG i = 0; i < files; ++i) {
        if (empty[i]) continue;
        // A loop, not a single step, because a block may hold no streams. With blocks of 2, 0 and
        // 1 streams and files data, empty, data, data, the result is 0, kNoBlock, 0, 2.
        while (block < main.folders.size() && taken == main.folders[block].unpackStreams) {
            ++block;
            taken = 0;
        }
        if (block == main.folders.size()) return false;
        blockOfFile[i] = static_cast<int>(block);
        ++taken;
    }
    // Steps over the last full block and any blocks without streams after it; a stream that no
    // file took stops it early and makes the result false.
    while (block < main.folders.size() && taken == main.folders[block].unpackStreams) {
        ++block;
        taken = 0;
    }
    return block == main.folders.size();
}

}  // namespace

// Data must hold size readable bytes. A false result can leave entries already assigned in
// blockOfFile, so they count only after true.
bool ReadArchiveBlocks(const BYTE* data, ULONGLONG size, std::vector<int>& blockOfFile)
{
    blockOfFile.clear();
    if (size < kSignatureHeaderSize || std::memcmp(data, kSignature, sizeof kSignature) != 0) return false;
    // This CRC covers the 20 bytes that hold the database's offset, size and CRC, so it is checked
    // before they are used.
    if (lzma_crc32(data + 12, 20, 0) != Le32(data + 8)) return false;
    const ULONGLONG offset = Le64(data + 12), headerSize = Le64(data + 20);
    const ULONGLONG available = size - kSignatureHeaderSize;
    // Subtracting from the available size avoids the sum of offset and size, which could wrap. A
    // size of 0 passes here, but ReadHeader then finds no header id and returns false.
    if (offset > available || headerSize > available - offset || headerSize > kMaxHeaderSize) return false;
    const BYTE* header = data + kSignatureHeaderSize + offset;
    if (lzma_crc32(header, static_cast<size_t>(headerSize), 0) != Le32(data + 28)) return false;
    return ReadHeader(data, size, header, static_cast<size_t>(headerSize), 0, blockOfFile);
}
