/*
 * Writes a block of a property bag as one line of report text and parses such a line back. For
 * writing, Encode lets the derived class declare the fields of the block type, checks each
 * declaration and appends number, kind letter and value. For reading, DecodeDataReport splits the
 * line at each '&' and applies the same limits on numbers, widths and characters. Both directions
 * share the header and the set of unescaped characters, so a change to either affects writing and
 * reading together.
 */
#include <charconv>

#include "marrowlib/drcodec.h"
#include "pal/bstr.h"
#include "pal/codepage.h"

namespace {

constexpr std::string_view kHeader = "DR1&cType=";
// Far above any report; a longer text is refused before anything is parsed.
constexpr size_t kMaxReportChars = 1 << 20;

bool Unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

void AppendEscaped(std::string& out, std::u16string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : pal::Utf16ToUtf8(text)) {
        if (Unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

char KindLetter(DRFieldType type)
{
    switch (type) {
        case DR_BYTE:
            return 'b';
        case DR_WORD:
            return 'w';
        case DR_DWORD:
            return 'd';
        case DR_STRING:
            return 's';
    }
    // Reached for a value outside the enum, which Encode then refuses as an invalid declaration.
    return 0;
}

// The value of one declared field as text; an HRESULT failure for a type mismatch.
HRESULT FieldValue(IZvData* bag, DRFieldType type, LPCWSTR key, std::string& out)
{
    // Separates an absent key, which gets a default, from a key of another type, whose getter
    // fails and ends the whole block.
    const bool present = bag->HasKey(key) != FALSE;
    HRESULT hr = S_OK;
    DWORD number = 0;
    switch (type) {
        case DR_BYTE: {
            BYTE v = 0;
            if (present) hr = bag->GetByte(key, &v);
            number = v;
            break;
        }
        case DR_WORD: {
            WORD v = 0;
            if (present) hr = bag->GetWord(key, &v);
            number = v;
            break;
        }
        case DR_DWORD:
            if (present) hr = bag->GetDWord(key, &number);
            break;
        case DR_STRING: {
            if (!present) {
                // Written in place of the value, so a decoded text "null" may stand for a key that
                // the bag did not hold.
                out += "null";
                return S_OK;
            }
            BSTR text = nullptr;
            hr = bag->GetString(key, &text);
            if (FAILED(hr)) return hr;
            // Uses the stored length of the BSTR, so a null character inside the text does not cut
            // it short.
            AppendEscaped(out, std::u16string_view(text, SysStringLen(text)));
            SysFreeString(text);
            return S_OK;
        }
    }
    if (FAILED(hr)) return hr;
    out += std::to_string(number);
    return S_OK;
}

// A decimal number without sign or leading zeros, at most max.
bool ParseNumber(std::string_view text, DWORD max, DWORD* value)
{
    // Accepts "0" but refuses "05", so each number has one spelling.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    unsigned long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing characters. The value is held in 64 bits, so 4294967296 is
    // seen to exceed max before the cast could turn it into 0.
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// Takes upper-case digits only, as AppendEscaped writes them; "%2f" is refused.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view text, std::string* out)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text. For "%20" they are 2 and 0, giving 2 * 16 + 0
            // = 32, a space.
            if (i + 2 >= text.size()) return false;
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (Unreserved(static_cast<unsigned char>(c))) {
            *out += c;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// Stores the key pointer without copying the text, so the key must stay valid until Encode has
// finished. Nothing is checked here; Encode does that.
void CDRStrCodecBase::Declare(WORD number, DRFieldType type, LPCWSTR key) { fields_.push_back({number, type, key}); }

void* CDRStrCodecBase::CastTo(REFIID iid) { return iid == IID_IDRStrCodec ? static_cast<IDRStrCodec*>(this) : nullptr; }

// Example: type 1 with field 3 declared as a word whose value is 500 gives "DR1&cType=1&f3=w500".
// The output stays null on every failure after the argument check.
HRESULT CDRStrCodecBase::Encode(IZvData* bag, BSTR* text)
{
    if (bag == nullptr || text == nullptr) return E_POINTER;
    *text = nullptr;
    BYTE type = 0;
    if (FAILED(bag->GetByte(u"cType", &type))) return E_INVALIDARG;

    fields_.clear();
    DeclareFields(type);
    // Moves the declarations into a local list and clears the member, so no early return below
    // leaves fields behind for the next call.
    std::vector<Field> fields = std::move(fields_);
    fields_.clear();
    if (fields.empty()) return E_INVALIDARG;

    std::string out(kHeader);
    out += std::to_string(type);
    // One flag for each possible WORD, so a field number can index it without a range check.
    std::vector<bool> seen(0x10000, false);
    for (const Field& f : fields) {
        const char kind = KindLetter(f.type);
        if (f.number == 0 || seen[f.number] || kind == 0 || f.key == nullptr) return E_INVALIDARG;
        seen[f.number] = true;
        out += "&f";
        out += std::to_string(f.number);
        out += '=';
        out += kind;
        const HRESULT hr = FieldValue(bag, f.type, f.key, out);
        if (FAILED(hr)) return hr;
    }
    const std::u16string wide(out.begin(), out.end());  // the text is ASCII
    *text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Returns a pointer into fields, valid only while that vector is unchanged, or null when the
// number is absent.
const DRReportField* DRReport::Find(WORD number) const
{
    for (const DRReportField& f : fields)
        if (f.number == number) return &f;
    return nullptr;
}

// The report pointer must not be null, since it is reset at the start and on each failure; error
// may be null.
bool DecodeDataReport(std::u16string_view wide, DRReport* report, std::string* error)
{
    auto fail = [&](std::string message) {
        *report = DRReport{};
        if (error != nullptr) *error = std::move(message);
        return false;
    };
    *report = DRReport{};
    if (wide.size() > kMaxReportChars) return fail("report text longer than " + std::to_string(kMaxReportChars));
    std::string text;
    text.reserve(wide.size());
    for (char16_t c : wide) {
        // Allows 0x21 to 0x7E only, so the cast below loses nothing. One char is stored per
        // character read, which makes text.size() the position of the refused one.
        if (c > 0x7E || c < 0x21) return fail("character outside printable ASCII at " + std::to_string(text.size()));
        text += static_cast<char>(c);
    }
    if (text.compare(0, kHeader.size(), kHeader) != 0) return fail("text does not begin with \"DR1&cType=\"");

    std::string_view rest = std::string_view(text).substr(kHeader.size());
    // Without a further '&' this is npos: substr then takes the whole remainder, and the loop
    // below ends.
    size_t end = rest.find('&');
    DWORD type = 0;
    if (!ParseNumber(rest.substr(0, end), 255, &type)) return fail("block type is not a number 0..255");
    // Filled locally and handed over only after the last field has passed, so the caller never
    // sees half a report.
    DRReport result;
    result.type = static_cast<BYTE>(type);
    std::vector<bool> seen(0x10000, false);
    while (end != std::string_view::npos) {
        rest = rest.substr(end + 1);
        end = rest.find('&');
        const std::string_view part = rest.substr(0, end);
        const std::string where = "field " + std::to_string(result.fields.size() + 1);
        const size_t equals = part.find('=');
        // Makes sure that a kind letter follows the '=', since it is read by index below. A
        // trailing '&' leaves an empty part and fails here too.
        if (part.size() < 2 || part[0] != 'f' || equals == std::string_view::npos || equals + 1 >= part.size())
            return fail(where + ": not of the form f<number>=<kind><value>");
        DWORD number = 0;
        if (!ParseNumber(part.substr(1, equals - 1), 0xFFFF, &number) || number == 0)
            return fail(where + ": field number is not 1..65535");
        if (seen[number]) return fail(where + ": field number " + std::to_string(number) + " appears twice");
        seen[number] = true;

        DRReportField field{static_cast<WORD>(number), DR_BYTE, 0, {}};
        const char kind = part[equals + 1];
        // May be empty: "f3=s" is a valid empty string, while "f3=w" fails later because
        // ParseNumber refuses empty text.
        const std::string_view value = part.substr(equals + 2);
        static constexpr struct {
            char letter;
            DRFieldType type;
            DWORD max;
        } kKinds[] = {{'b', DR_BYTE, 0xFF}, {'w', DR_WORD, 0xFFFF}, {'d', DR_DWORD, 0xFFFFFFFF}, {'s', DR_STRING, 0}};
        DWORD max = 0;
        bool known = false;
        for (const auto& k : kKinds)
            if (k.letter == kind) {
                field.type = k.type;
                max = k.max;
                known = true;
            }
        if (!known) return fail(where + ": unknown kind '" + std::string(1, kind) + "'");
        if (field.type == DR_STRING) {
            std::string bytes;
            if (!Unescape(value, &bytes)) return fail(where + ": broken escape or unescaped character in text");
            // Only measures the text, to detect invalid UTF-8. The result is 0 for an empty string
            // as well, hence the extra test on bytes.
            int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                            nullptr, 0);
            if (chars == 0 && !bytes.empty()) return fail(where + ": text is not UTF-8");
            field.text = pal::Utf8ToUtf16(bytes);
        } else if (!ParseNumber(value, max, &field.value)) {
            return fail(where + ": value is not a number within its width");
        }
        result.fields.push_back(std::move(field));
    }
    *report = std::move(result);
    return true;
}
