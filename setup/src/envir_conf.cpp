#include "envir_conf.h"
#include "file_checks.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

constexpr const char16_t* kEnvirConf = u"EnvirConf.ini";

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

void LowerAscii(std::u16string& text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
}

}  // namespace

std::u16string HashInstallPath(LPCWSTR path)
{
    if (path == nullptr) return {};
    std::u16string folder = path;
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
    LowerAscii(folder);
    const std::string oem = pal::Utf16ToMultiByte(CP_OEMCP, folder);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(oem.data(), std::min(oem.size(), folder.size()), digest, &size, EVP_md5(), nullptr);
    return BytesToHex(digest, static_cast<int>(size));
}

std::u16string GetAppDataFolder(bool common)
{
    WCHAR folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, common ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, FALSE)) return {};
    std::u16string result = folder;
    if (result.empty() || result.back() != u'\\') result += u'\\';
    return result;
}

std::u16string GetOldEnvirConfFolder(LPCWSTR installFolder, bool common)
{
    const std::u16string base = GetAppDataFolder(common);
    const std::u16string hash = HashInstallPath(installFolder);
    if (base.empty() || hash.empty()) return {};
    return base + u"Vemi\\" + hash + u"\\";
}

std::u16string GetMiscFolder()
{
    const std::u16string base = GetAppDataFolder(false);
    return base.empty() ? std::u16string() : base + u"Morvale\\Vemi\\Misc";
}

std::u16string GetCurrentEnvirConfPath() { return GetMiscFolder() + u"\\" + kEnvirConf; }

bool HexToBytes(LPCWSTR text, int count, BYTE* out)
{
    if (text == nullptr || count <= 0 || count % 2 != 0) return false;
    for (int i = 0; i < count; i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}

std::u16string BytesToHex(const BYTE* data, int length)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (int i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

bool BitsToText(const BYTE* data, int length, int first, int bits, std::u16string& out)
{
    if (first < 1 || bits < 0 || first - 1 + bits > length * 8) return false;
    out.clear();
    for (int bit = first - 1; bit < first - 1 + bits; ++bit)
        out += (data[bit / 8] >> (7 - bit % 8) & 1) != 0 ? u'1' : u'0';
    return true;
}

bool TextToBits(const std::u16string& text, BYTE* out, int length, int first)
{
    if (first < 1 || first - 1 + static_cast<int>(text.size()) > length * 8) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t bit = first - 1 + i;
        const BYTE mask = static_cast<BYTE>(0x80 >> bit % 8);
        if (text[i] == u'0')
            out[bit / 8] &= static_cast<BYTE>(~mask);
        else
            out[bit / 8] |= mask;
    }
    return true;
}

bool ReadScanCode(LPCWSTR file, LPCWSTR section, LPCWSTR key, DWORD& value)
{
    WCHAR text[257] = {};
    const DWORD length = GetPrivateProfileStringW(section, key, u"", text, 257, file);
    if (length != kScanBlockBytes * 2) return false;
    BYTE block[kScanBlockBytes];
    std::u16string bits;
    BYTE code[4] = {};
    if (!HexToBytes(text, static_cast<int>(length), block) ||
        !BitsToText(block, kScanBlockBytes, kScanCodeBit, 32, bits) || !TextToBits(bits, code, 4, 1))
        return false;
    value = static_cast<DWORD>(code[0]) | static_cast<DWORD>(code[1]) << 8 | static_cast<DWORD>(code[2]) << 16 |
            static_cast<DWORD>(code[3]) << 24;
    return true;
}

int MapEnvironmentCode(int code)
{
    switch (code) {
        case 28811:
            return 1;
        case 28912:
            return 0;
        case 28954:
            return 2;
        default:
            return -1;
    }
}

int MapScanCode(DWORD code)
{
    switch (code) {
        case 24650:
            return 0;
        case 24536:
            return 1;
        case 24402:
            return 2;
        case 21530:
            return 3;
        default:
            return -1;
    }
}

int ReadOldEnvirConf(LPCWSTR installFolder, int& type, int& scan)
{
    const std::u16string file = GetOldEnvirConfFolder(installFolder, false) + kEnvirConf;
    if (!Exists(file)) return 0;
    const int code = static_cast<int>(GetPrivateProfileIntW(u"Option", u"EnvirType", 0, file.c_str()));
    DWORD scanCode = 0;
    const int mapped = ReadScanCode(file.c_str(), u"Option", u"ScanOpt", scanCode) ? MapEnvironmentCode(code) : -1;
    if (mapped < 0) return 1;
    type = mapped;
    if (const int mappedScan = MapScanCode(scanCode); mappedScan >= 0) scan = mappedScan;
    return 1;
}

int ReadCurrentEnvirConf(int& type, int& scan)
{
    const std::u16string file = GetCurrentEnvirConfPath();
    WCHAR text[257] = {};
    if (GetPrivateProfileStringW(u"Option", u"ScanOpt", u"", text, 257, file.c_str()) == 0) return 0;
    DWORD scanCode = 0;
    if (!ReadScanCode(file.c_str(), u"Option", u"ScanOpt", scanCode)) {
        scan = 0;
        return 1;
    }
    scan = std::max(MapScanCode(scanCode), 0);
    type = std::max(
        MapEnvironmentCode(static_cast<int>(GetPrivateProfileIntW(u"Option", u"EnvirType", 0, file.c_str()))), 0);
    return 1;
}
