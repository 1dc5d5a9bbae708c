/*
 * Decides whether a file name or a whole path is acceptable on the disk, counting lengths in
 * UTF-16 units. IsPathValid strips a drive or root prefix and puts each component through the same
 * NameValid that IsFileNameValid uses, so both follow one set of name rules.
 */
#include "pipewell/disk_path.h"

#include <string_view>

namespace Stowa::DiskUtil {

namespace {

constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxPath = 259;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool NameValid(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxName || name == u"." || name == u"..") return false;
    if (name.back() == u'.' || name.back() == u' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t u = name[i];
        if (u < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(u) != std::u16string_view::npos) return false;
        // A high surrogate must be followed at once by a low one; the pair counts as two units
        // towards the limit.
        if (IsHigh(u)) {
            if (i + 1 == name.size() || !IsLow(name[i + 1])) return false;
            ++i;
        } else if (IsLow(u)) {
            return false;
        }
    }
    return true;
}

std::u16string_view View(const CZvStringW& s) { return {s.GetString(), static_cast<std::size_t>(s.GetLength())}; }

}  // namespace

int IsFileNameValid(const CZvStringW& name) { return NameValid(View(name)) ? 1 : 0; }

int IsPathValid(const CZvStringW& path)
{
    std::u16string_view rest = View(path);
    if (rest.empty() || rest.size() > kMaxPath) return 0;
    const bool drive = rest.size() >= 3 &&
                       ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z')) &&
                       rest[1] == u':' && rest[2] == u'\\';
    if (drive) {
        rest.remove_prefix(3);
    } else if (rest[0] == u'\\') {
        rest.remove_prefix(1);
    } else {
        return 0;
    }
    if (rest.empty()) return 1;
    while (true) {
        const std::size_t cut = rest.find(u'\\');
        if (!NameValid(rest.substr(0, cut))) return 0;
        if (cut == std::u16string_view::npos) return 1;
        rest.remove_prefix(cut + 1);
    }
}

}  // namespace Stowa::DiskUtil
