#include "class_registration.h"

#include <cstdint>

#include "pal/com.h"

namespace standin {
namespace {

std::u16string FileNameOf(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::uint64_t Fnv1a(std::u16string_view text, std::uint64_t seed)
{
    std::uint64_t hash = seed;
    for (char16_t c : text) {
        for (int shift : {0, 8}) {
            hash ^= static_cast<std::uint8_t>(c >> shift);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

LSTATUS SetDefault(HKEY parent, const std::u16string& subKey, const std::u16string& value)
{
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status;
}

}  // namespace

std::u16string ClassIdOf(std::u16string_view fileName)
{
    std::u16string lower(fileName);
    CharLowerW(lower.data());
    const std::uint64_t high = Fnv1a(lower, 0xcbf29ce484222325ull), low = Fnv1a(lower, 0x84222325cbf29ce4ull);
    GUID id{};
    id.Data1 = static_cast<DWORD>(high >> 32);
    id.Data2 = static_cast<WORD>(high >> 16);
    // A name-based identifier (version 3 bits, RFC 4122 variant), never one of a real class.
    id.Data3 = static_cast<WORD>((high & 0x0fff) | 0x3000);
    for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<BYTE>(low >> (56 - 8 * i));
    id.Data4[0] = static_cast<BYTE>((id.Data4[0] & 0x3f) | 0x80);
    OLECHAR text[39];
    StringFromGUID2(id, text, 39);
    return text;
}

HRESULT RegisterClassOf(std::u16string_view path, const char16_t* serverKey)
{
    const std::u16string name = FileNameOf(path), key = u"CLSID\\" + ClassIdOf(name);
    LSTATUS status = SetDefault(HKEY_CLASSES_ROOT, key, name);
    if (status == ERROR_SUCCESS) status = SetDefault(HKEY_CLASSES_ROOT, key + u"\\" + serverKey, std::u16string(path));
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT UnregisterClassOf(std::u16string_view path)
{
    const std::u16string key = u"CLSID\\" + ClassIdOf(FileNameOf(path));
    for (const char16_t* server : {u"\\InprocServer32", u"\\LocalServer32", u""}) {
        const LSTATUS status = RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + server).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    return S_OK;
}

}  // namespace standin
