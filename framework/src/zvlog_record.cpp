/*
 * Validates and decodes one binary log record held in memory. ZvLogRecordCheck goes first: it
 * takes the size from the leading four bytes, proves that the offsets and terminators agree with
 * it, and returns that size, or 0 for a refusal. ZvLogRecordRead then copies the fields out,
 * relying on those checks and repeating none of them. Both read numbers low byte first and undo
 * the scrambling of category and message with the same table.
 */
#include "tessel/zvlog_record.h"

namespace {

// The top byte is widened before its shift: as a promoted int, a value of 0x80 or more would be
// shifted into the sign bit.
DWORD Get32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
ULONGLONG Get64(const BYTE* p) { return Get32(p) | (static_cast<ULONGLONG>(Get32(p + 4)) << 32); }

// The length of the 0-terminated text in [from, to), or -1 when no 0 ends it there; with
// scrambled, units are unscrambled by their position first.
long TextLength(const BYTE* record, std::size_t from, std::size_t to, bool scrambled)
{
    for (std::size_t at = from, i = 0; at + 2 <= to; at += 2, ++i) {
        WORD unit = Get16(record + at);
        // The index counts from the start of each text, not of the record, and wraps after 64
        // units. The terminator is scrambled too, so it shows as 0 only after this step.
        if (scrambled) unit ^= kZvLogScramble[i % 64];
        if (unit == 0) return static_cast<long>(i);
    }
    return -1;
}

// The length must not be negative: -1 from TextLength would turn into a huge size here.
std::u16string Text(const BYTE* record, std::size_t from, long length, bool scrambled)
{
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    for (long i = 0; i < length; ++i) {
        WORD unit = Get16(record + from + 2 * static_cast<std::size_t>(i));
        text[static_cast<std::size_t>(i)] = static_cast<char16_t>(scrambled ? unit ^ kZvLogScramble[i % 64] : unit);
    }
    return text;
}

}  // namespace

const WORD kZvLogScramble[64] = {
    0x7335, 0x8CFB, 0x0A36, 0x166B, 0x4283, 0xFA50, 0x0F01, 0x7880, 0x90BE, 0xB9ED, 0x8C71, 0x5AC0, 0x9CA7,
    0x53EA, 0xF9CC, 0xF602, 0x7D43, 0x0137, 0x5A06, 0xD12B, 0x00CD, 0xF9E1, 0xFAA6, 0xC23E, 0x6F69, 0x4EB8,
    0xDF98, 0xA9B8, 0x05E6, 0x87FF, 0xAFD5, 0x72A6, 0x4459, 0x98AC, 0x6972, 0x00CB, 0xA446, 0xACE8, 0xDDF5,
    0xCEC9, 0x2793, 0x59D0, 0xF9E3, 0xACE2, 0x6684, 0xFB09, 0xF73B, 0x62F0, 0xEE9A, 0x80BC, 0x78FA, 0x62E8,
    0x951A, 0x56A1, 0x3D43, 0x1676, 0xAC60, 0xD495, 0x76B4, 0x2065, 0xDB85, 0xAEDF, 0x259D, 0x117B,
};

DWORD ZvLogRecordCheck(const BYTE* bytes, std::size_t available, bool* incomplete)
{
    if (incomplete != nullptr) *incomplete = false;
    if (available < 4) {
        if (incomplete != nullptr) *incomplete = true;
        return 0;
    }
    const DWORD size = Get32(bytes);
    // A malformed size is refused before the comparison with the available bytes, so it is not
    // reported as incomplete and a caller does not wait for more data.
    if (size < kZvLogHeaderSize || size % 4 != 0) return 0;
    if (size > available) {
        if (incomplete != nullptr) *incomplete = true;
        return 0;
    }
    const std::size_t function = Get16(bytes + kZvLogOffsetsOffset);
    const std::size_t category = Get16(bytes + kZvLogOffsetsOffset + 2);
    const std::size_t message = Get16(bytes + kZvLogOffsetsOffset + 4);
    const std::size_t payload = Get16(bytes + kZvLogOffsetsOffset + 6);
    const std::size_t payloadBytes = Get32(bytes + 24);
    // The ordered offsets keep the text scans below inside the record. Up to 3 bytes may follow
    // the payload: one ending at 405 fits a size of 408, but not 412.
    if (function != kZvLogHeaderSize || category < function || message < category || payload < message ||
        payload + payloadBytes > size || size - (payload + payloadBytes) >= 4)
        return 0;
    // Each text fills its span exactly: its terminator is the span's last unit.
    const long functionLength = TextLength(bytes, function, category, false);
    const long categoryLength = TextLength(bytes, category, message, true);
    const long messageLength = TextLength(bytes, message, payload, true);
    if (functionLength < 0 || categoryLength < 0 || messageLength < 0 ||
        category != function + 2 * static_cast<std::size_t>(functionLength + 1) ||
        message != category + 2 * static_cast<std::size_t>(categoryLength + 1) ||
        payload != message + 2 * static_cast<std::size_t>(messageLength + 1))
        return 0;
    // These two fields have a fixed width, so their terminator may stand anywhere inside; what
    // follows it is not examined.
    if (TextLength(bytes, kZvLogModuleOffset, kZvLogSourceOffset, false) < 0 ||
        TextLength(bytes, kZvLogSourceOffset, kZvLogHeaderSize, false) < 0)
        return 0;
    return size;
}

// Call only on bytes that ZvLogRecordCheck accepted: no length is passed, and unordered offsets
// would make the subtractions below wrap.
ZvLogRecordFields ZvLogRecordRead(const BYTE* bytes)
{
    ZvLogRecordFields r;
    r.size = Get32(bytes);
    r.level = static_cast<int>(Get32(bytes + 4));
    r.line = static_cast<int>(Get32(bytes + 8));
    r.processId = Get32(bytes + 12);
    r.threadId = Get32(bytes + 16);
    r.tickCount = Get32(bytes + 20);
    r.time = static_cast<LONGLONG>(Get64(bytes + 32));
    r.performanceCounter = static_cast<LONGLONG>(Get64(bytes + 40));
    r.sessionId = Get32(bytes + kZvLogSessionOffset);
    r.processStartTick = Get32(bytes + kZvLogStartTickOffset);
    const std::size_t category = Get16(bytes + kZvLogOffsetsOffset + 2);
    const std::size_t message = Get16(bytes + kZvLogOffsetsOffset + 4);
    const std::size_t payload = Get16(bytes + kZvLogOffsetsOffset + 6);
    r.moduleBase =
        Text(bytes, kZvLogModuleOffset, TextLength(bytes, kZvLogModuleOffset, kZvLogSourceOffset, false), false);
    r.sourceFile =
        Text(bytes, kZvLogSourceOffset, TextLength(bytes, kZvLogSourceOffset, kZvLogHeaderSize, false), false);
    // The length comes from the span without another scan: 8 bytes are 4 units, less the
    // terminator 3.
    r.function = Text(bytes, kZvLogHeaderSize, static_cast<long>((category - kZvLogHeaderSize) / 2 - 1), false);
    r.category = Text(bytes, category, static_cast<long>((message - category) / 2 - 1), true);
    r.message = Text(bytes, message, static_cast<long>((payload - message) / 2 - 1), true);
    r.payload.assign(bytes + payload, bytes + payload + Get32(bytes + 24));
    return r;
}
