// Appends a resource bundle (src/resource_format.h) to an executable or library, replacing
// the bundle it already has.
//   vemirc FILE MANIFEST
// Each line of the manifest: TYPE NAME LANGUAGE DATA-FILE, where TYPE and NAME are numbers,
// RT_* names (for TYPE) or names, LANGUAGE a number (0 neutral, 2052, 1033, ...), and the data
// file is relative to the manifest's folder. Blank lines and lines starting with '#' are skipped.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../src/process/resource_format.h"
#include "pal/codepage.h"
#include "pal/text.h"

namespace {

namespace res = pal::resources;

struct Item {
    bool typeIsName, nameIsName;
    std::uint16_t typeId, nameId, language;
    std::u16string typeName, nameName;
    std::string data;
};

bool ParseId(const std::string& text, bool allowTypes, bool& isName, std::uint16_t& id, std::u16string& name)
{
    static const struct {
        const char* name;
        std::uint16_t id;
    } types[] = {{"RT_BITMAP", 2},  {"RT_ICON", 3},        {"RT_DIALOG", 5},   {"RT_STRING", 6},
                 {"RT_RCDATA", 10}, {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16}, {"RT_MANIFEST", 24}};
    if (allowTypes)
        for (const auto& t : types)
            if (text == t.name) {
                isName = false;
                id = t.id;
                return true;
            }
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long value = std::stoul(text);
        if (value == 0 || value > 0xFFFF) return false;
        isName = false;
        id = static_cast<std::uint16_t>(value);
        return true;
    }
    isName = true;
    id = 0;
    name = pal::Utf8ToUtf16(text);
    for (auto& c : name)
        c = pal::ToUpper(c);
    return !name.empty();
}

bool Fail(const std::string& message)
{
    std::fprintf(stderr, "vemirc: %s\n", message.c_str());
    return false;
}

bool ReadManifest(const std::filesystem::path& manifest, std::vector<Item>& items)
{
    std::ifstream in(manifest);
    if (!in) return Fail("cannot read " + manifest.string());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string type, name, language, file;
        fields >> type >> name >> language;
        std::getline(fields >> std::ws, file);
        while (!file.empty() && (file.back() == '\r' || file.back() == ' '))
            file.pop_back();
        Item item{};
        if (file.empty() || !ParseId(type, true, item.typeIsName, item.typeId, item.typeName) ||
            !ParseId(name, false, item.nameIsName, item.nameId, item.nameName) ||
            language.find_first_not_of("0123456789") != std::string::npos || language.empty())
            return Fail(manifest.string() + ":" + std::to_string(number) + ": expected TYPE NAME LANGUAGE FILE");
        item.language = static_cast<std::uint16_t>(std::stoul(language));
        std::ifstream data(manifest.parent_path() / file, std::ios::binary);
        if (!data) return Fail("cannot read " + (manifest.parent_path() / file).string());
        item.data.assign(std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>());
        items.push_back(std::move(item));
    }
    return true;
}

template <class T>
void Put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string Bundle(const std::vector<Item>& items)
{
    std::string out;
    std::vector<res::Entry> entries;
    std::u16string names;
    for (const auto& item : items) {
        out.append((res::kAlignment - out.size() % res::kAlignment) % res::kAlignment, '\0');
        res::Entry e{};
        e.typeId = item.typeId;
        e.nameId = item.nameId;
        e.language = item.language;
        e.flags = static_cast<std::uint16_t>((item.typeIsName ? res::kTypeIsName : 0) |
                                             (item.nameIsName ? res::kNameIsName : 0));
        e.typeOffset = static_cast<std::uint32_t>(names.size());
        e.typeLength = static_cast<std::uint32_t>(item.typeName.size());
        names += item.typeName;
        e.nameOffset = static_cast<std::uint32_t>(names.size());
        e.nameLength = static_cast<std::uint32_t>(item.nameName.size());
        names += item.nameName;
        e.dataOffset = out.size();
        e.dataSize = item.data.size();
        out += item.data;
        entries.push_back(e);
    }
    out.append((res::kAlignment - out.size() % res::kAlignment) % res::kAlignment, '\0');
    res::Trailer trailer{};
    std::memcpy(trailer.magic, res::kMagic, sizeof trailer.magic);
    trailer.count = static_cast<std::uint32_t>(entries.size());
    trailer.namesLength = static_cast<std::uint32_t>(names.size());
    trailer.directoryOffset = out.size();
    for (const auto& e : entries)
        Put(out, e);
    out.append(reinterpret_cast<const char*>(names.data()), names.size() * 2);
    trailer.bundleSize = out.size() + sizeof trailer;
    Put(out, trailer);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vemirc FILE MANIFEST\n");
        return 2;
    }
    std::vector<Item> items;
    if (!ReadManifest(argv[2], items)) return 1;
    std::fstream file(argv[1], std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        Fail(std::string("cannot open ") + argv[1]);
        return 1;
    }
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(file.tellg());
    std::uint64_t keep = size;
    res::Trailer old{};
    if (size >= sizeof old) {
        file.seekg(static_cast<std::streamoff>(size - sizeof old));
        file.read(reinterpret_cast<char*>(&old), sizeof old);
        if (std::memcmp(old.magic, res::kMagic, sizeof old.magic) == 0 && old.bundleSize <= size)
            keep = size - old.bundleSize;
    }
    file.close();
    std::filesystem::resize_file(argv[1], keep);
    std::ofstream out(argv[1], std::ios::binary | std::ios::app);
    const std::string bundle = Bundle(items);
    out.write(bundle.data(), static_cast<std::streamsize>(bundle.size()));
    return out.good() ? 0 : 1;
}
