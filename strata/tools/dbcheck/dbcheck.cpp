#include "dbcheck.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dbcheck {
namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

template <typename... Parts>
std::string Text(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

class Checker {
public:
    Checker(const std::string& file, const Options& options, Report& report)
        : file_(file), options_(options), report_(report)
    {
    }

    void Run()
    {
        if (!CheckHeader()) return;
        owners_.assign(pageCount_ + 1, std::string());
        CheckFreeList();
        std::vector<std::pair<uint32_t, int>> roots;  // page, kind (-1 from the page, 0 table, 1 index)
        std::map<int64_t, std::string> schema;
        Tree(1, 0, schema);
        if (options_.collectRows) report_.rows[1] = schema;
        if (options_.roots.empty()) {
            for (const auto& [rowid, record] : schema)
                ReadSchemaRecord(rowid, record, roots);
        } else {
            for (uint32_t root : options_.roots)
                roots.emplace_back(root, -1);
        }
        for (const auto& [root, kind] : roots) {
            std::map<int64_t, std::string> rows;
            if (root <= 1 || root > pageCount_) {
                Problem("root page ", root, " lies outside pages 2 to ", pageCount_);
                continue;
            }
            Tree(root, kind, rows);
            if (options_.collectRows && !rows.empty()) report_.rows[root] = std::move(rows);
        }
        for (uint32_t page = 1; page <= pageCount_; ++page)
            if (owners_[page].empty() && page != lockPage_) Problem("page ", page, " is used by nothing");
    }

private:
    template <typename... Parts>
    void Problem(const Parts&... parts)
    {
        report_.problems.push_back(Text(parts...));
    }

    const uint8_t* Page(uint32_t number) const
    {
        return reinterpret_cast<const uint8_t*>(file_.data()) + size_t(number - 1) * pageSize_;
    }

    bool CheckHeader()
    {
        if (file_.size() < 100) {
            Problem("the file holds ", file_.size(), " bytes, less than the 100-byte header");
            return false;
        }
        const auto* h = reinterpret_cast<const uint8_t*>(file_.data());
        std::string magic = options_.magic;
        magic.resize(15);
        if (std::memcmp(h, magic.data(), 15) != 0 || h[15] != 0) Problem("the magic string does not match");
        pageSize_ = uint32_t(h[16]) << 8 | uint32_t(h[17]) << 16;
        if (pageSize_ < 512 || pageSize_ > 65536 || (pageSize_ & (pageSize_ - 1)) != 0) {
            Problem("page size ", pageSize_, " is not a power of two from 512 to 65536");
            return false;
        }
        report_.pageSize = pageSize_;
        if (h[19] > 2) Problem("read version ", int(h[19]), " is above 2");
        if (h[21] != 64 || h[22] != 32 || h[23] != 32) Problem("header bytes 21 to 23 are not 64, 32, 32");
        usable_ = pageSize_ - h[20];
        if (usable_ < 480) {
            Problem("usable size ", usable_, " is below 480");
            return false;
        }
        if (file_.size() % pageSize_ != 0)
            Problem("the file size ", file_.size(), " is not a multiple of the page size ", pageSize_);
        uint32_t filePages = static_cast<uint32_t>(file_.size() / pageSize_);
        pageCount_ = Be32(h + 28);
        report_.pageCount = pageCount_;
        if (pageCount_ == 0) {
            Problem("the header counts no pages");
            return false;
        }
        if (pageCount_ > filePages) {
            Problem("the header counts ", pageCount_, " pages, the file holds ", filePages);
            return false;
        }
        if (pageCount_ < filePages) Problem("the file holds ", filePages, " pages, the header counts ", pageCount_);
        lockPage_ = 0x40000000u / pageSize_ + 1;
        return true;
    }

    // Records the page's one user; false when it cannot be used by this one.
    bool Claim(uint32_t page, const std::string& user)
    {
        if (page == 0 || page > pageCount_) {
            Problem(user, " names page ", page, ", outside pages 1 to ", pageCount_);
            return false;
        }
        if (page == lockPage_) {
            Problem(user, " uses page ", page, ", which holds file offset 0x40000000");
            return false;
        }
        if (!owners_[page].empty()) {
            Problem("page ", page, " is used by ", owners_[page], " and by ", user);
            return false;
        }
        owners_[page] = user;
        return true;
    }

    void CheckFreeList()
    {
        const uint8_t* h = Page(1);
        uint32_t trunk = Be32(h + 32);
        uint32_t counted = 0;
        while (trunk != 0) {
            if (!Claim(trunk, Text("free-list trunk ", trunk))) break;
            const uint8_t* t = Page(trunk);
            uint32_t leaves = Be32(t + 4);
            if (leaves > usable_ / 4 - 2) {
                Problem("free-list trunk ", trunk, " holds ", leaves, " leaves, more than ", usable_ / 4 - 2);
                break;
            }
            for (uint32_t i = 0; i < leaves; ++i)
                Claim(Be32(t + 8 + 4 * i), Text("free-list leaf of trunk ", trunk));
            counted += 1 + leaves;
            trunk = Be32(t);
        }
        if (counted != Be32(h + 36))
            Problem("the header counts ", Be32(h + 36), " free pages, the list holds ", counted);
    }

    // A varint within [p, end): false when it runs past end.
    static bool Varint(const uint8_t*& p, const uint8_t* end, uint64_t& value)
    {
        value = 0;
        for (int i = 0; i < 9; ++i) {
            if (p >= end) return false;
            uint8_t b = *p++;
            if (i == 8) {
                value = value << 8 | b;
                return true;
            }
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return true;
    }

    uint32_t LocalSize(uint64_t payload, bool index) const
    {
        uint32_t maxLocal = index ? (usable_ - 12) * 64 / 255 - 23 : usable_ - 35;
        uint32_t minLocal = (usable_ - 12) * 32 / 255 - 23;
        if (payload <= maxLocal) return static_cast<uint32_t>(payload);
        uint32_t local = static_cast<uint32_t>(minLocal + (payload - minLocal) % (usable_ - 4));
        return local <= maxLocal ? local : minLocal;
    }

    // Follows the overflow chain of a payload; the bytes go to *bytes when it is given.
    void Overflow(uint32_t first, uint64_t rest, const std::string& user, std::string* bytes)
    {
        uint64_t pages = (rest + usable_ - 5) / (usable_ - 4);
        uint32_t page = first;
        for (uint64_t i = 0; i < pages; ++i) {
            if (page == 0) {
                Problem(user, ": overflow chain ends after ", i, " of ", pages, " pages");
                return;
            }
            if (!Claim(page, Text("overflow of ", user))) return;
            const uint8_t* o = Page(page);
            uint64_t take = rest < usable_ - 4 ? rest : usable_ - 4;
            if (bytes != nullptr) bytes->append(reinterpret_cast<const char*>(o + 4), take);
            rest -= take;
            page = Be32(o);
        }
        if (page != 0) Problem(user, ": overflow chain runs on past its ", pages, " pages");
    }

    struct Bounds {
        bool hasLow = false;
        int64_t low = 0;  // row ids above
        bool hasHigh = false;
        int64_t high = 0;  // row ids up to
    };

    void Tree(uint32_t root, int kind, std::map<int64_t, std::string>& rows)
    {
        int leafDepth = -1;
        if (!Claim(root, Text("tree ", root))) return;
        TreePage(root, root, kind, 1, Bounds{}, leafDepth, rows);
    }

    void TreePage(uint32_t root, uint32_t number, int& kind, int depth, const Bounds& bounds, int& leafDepth,
                  std::map<int64_t, std::string>& rows)
    {
        const std::string where = Text("page ", number, " of tree ", root);
        if (depth > 20) {
            Problem(where, ": deeper than 20 levels");
            return;
        }
        const uint8_t* p = Page(number);
        uint32_t h = number == 1 ? 100 : 0;
        uint8_t type = p[h];
        bool leaf = type == 10 || type == 13;
        bool index = type == 2 || type == 10;
        if (type != 2 && type != 5 && type != 10 && type != 13) {
            Problem(where, ": unknown page type ", int(type));
            return;
        }
        if (kind == -1) kind = index ? 1 : 0;
        if (kind != (index ? 1 : 0)) {
            Problem(where, ": ", index ? "an index" : "a table", " page in ", kind ? "an index" : "a table", " tree");
            return;
        }
        uint32_t cells = Be16(p + h + 3);
        uint32_t pointersEnd = h + (leaf ? 8 : 12) + 2 * cells;
        uint32_t contentStart = Be16(p + h + 5);
        if (contentStart == 0) contentStart = 65536;
        if (cells > (pageSize_ - 8) / 6) Problem(where, ": ", cells, " cells, more than ", (pageSize_ - 8) / 6);
        if (pointersEnd > usable_ || contentStart < pointersEnd || contentStart > usable_) {
            Problem(where, ": cell pointers end at ", pointersEnd, ", content starts at ", contentStart);
            return;
        }
        std::vector<uint8_t> used(usable_, 0);
        auto mark = [&](uint32_t from, uint32_t size, const std::string& what) {
            for (uint32_t i = from; i < from + size; ++i) {
                if (used[i] != 0) {
                    Problem(where, ": ", what, " at ", from, " overlaps other content at ", i);
                    return false;
                }
                used[i] = 1;
            }
            return true;
        };

        const uint8_t* end = p + usable_;
        std::vector<uint32_t> children;
        std::vector<int64_t> keys;
        for (uint32_t i = 0; i < cells; ++i) {
            uint32_t offset = Be16(p + pointersEnd - 2 * cells + 2 * i);
            std::string cell = Text("cell ", i, " of ", where);
            if (offset < contentStart || offset + 4 > usable_) {
                Problem(cell, ": offset ", offset, " lies outside the content area");
                continue;
            }
            const uint8_t* c = p + offset;
            uint32_t child = 0;
            if (!leaf) {
                child = Be32(c);
                c += 4;
            }
            uint64_t payload = 0, rowid = 0;
            bool hasPayload = type != 5;
            if ((hasPayload && !Varint(c, end, payload)) || (!index && !Varint(c, end, rowid))) {
                Problem(cell, ": runs past the usable area");
                continue;
            }
            uint32_t local = hasPayload ? LocalSize(payload, index) : 0;
            bool spills = hasPayload && payload > local;
            uint64_t size = uint64_t(c - (p + offset)) + local + (spills ? 4 : 0);
            if (size < 4) size = 4;
            if (offset + size > usable_) {
                Problem(cell, ": its ", size, " bytes run past the usable area");
                continue;
            }
            if (!mark(offset, static_cast<uint32_t>(size), cell)) continue;
            std::string bytes;
            bool keep = type == 13 && (options_.collectRows || root == 1);  // the schema is always read
            if (keep) bytes.assign(reinterpret_cast<const char*>(c), local);
            if (spills) Overflow(Be32(c + local), payload - local, cell, keep ? &bytes : nullptr);
            if (!index) {
                int64_t id = static_cast<int64_t>(rowid);
                if (!keys.empty() && id <= keys.back()) Problem(cell, ": row id ", id, " does not ascend");
                if ((bounds.hasLow && id <= bounds.low) || (bounds.hasHigh && id > bounds.high))
                    Problem(cell, ": row id ", id, " lies outside the range its parent gives");
                keys.push_back(id);
                if (keep) rows[id] = std::move(bytes);
            }
            if (!leaf) children.push_back(child);
        }

        uint32_t block = Be16(p + h + 1);
        uint32_t previousEnd = 0;
        while (block != 0) {
            if (block < contentStart || block + 4 > usable_ || block < previousEnd) {
                Problem(where, ": freeblock at ", block, " lies outside the content area or out of order");
                break;
            }
            uint32_t size = Be16(p + block + 2);
            if (size < 4 || block + size > usable_) {
                Problem(where, ": freeblock at ", block, " of ", size, " bytes");
                break;
            }
            if (!mark(block, size, Text("freeblock at ", block))) break;
            previousEnd = block + size;
            block = Be16(p + block);
        }
        uint32_t fragments = 0;
        for (uint32_t i = contentStart; i < usable_; ++i)
            fragments += used[i] == 0;
        if (fragments != p[h + 7])
            Problem(where, ": ", fragments, " loose bytes in the content area, the header counts ", int(p[h + 7]));

        if (leaf) {
            if (leafDepth == -1) leafDepth = depth;
            if (leafDepth != depth) Problem(where, ": a leaf at depth ", depth, ", others at ", leafDepth);
            return;
        }
        children.push_back(Be32(p + h + 8));
        for (size_t i = 0; i < children.size(); ++i) {
            if (!Claim(children[i], Text("child ", i, " of ", where))) continue;
            Bounds child = bounds;
            if (!index) {
                if (i > 0) child.hasLow = true, child.low = keys[i - 1];
                if (i < keys.size()) child.hasHigh = true, child.high = keys[i];
            }
            TreePage(root, children[i], kind, depth + 1, child, leafDepth, rows);
        }
    }

    // {u8 index flag, u16le name length, name, u16le base length, base, u32le root}
    void ReadSchemaRecord(int64_t rowid, const std::string& record, std::vector<std::pair<uint32_t, int>>& roots)
    {
        const auto* r = reinterpret_cast<const uint8_t*>(record.data());
        size_t n = record.size();
        auto le16 = [&](size_t at) { return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8; };
        if (n < 9 || r[0] > 1) {
            Problem("schema row ", rowid, ": not a domain record");
            return;
        }
        size_t nameLength = le16(1);
        if (3 + nameLength + 2 > n) {
            Problem("schema row ", rowid, ": the name runs past the record");
            return;
        }
        size_t baseLength = le16(3 + nameLength);
        if (5 + nameLength + baseLength + 4 != n || nameLength == 0 || nameLength % 2 || baseLength % 2) {
            Problem("schema row ", rowid, ": name lengths ", nameLength, " and ", baseLength, " do not fit ", n,
                    " bytes");
            return;
        }
        const uint8_t* root = r + 5 + nameLength + baseLength;
        roots.emplace_back(
            uint32_t(root[0]) | uint32_t(root[1]) << 8 | uint32_t(root[2]) << 16 | uint32_t(root[3]) << 24, r[0]);
    }

    const std::string& file_;
    const Options& options_;
    Report& report_;
    uint32_t pageSize_ = 0;
    uint32_t usable_ = 0;
    uint32_t pageCount_ = 0;
    uint32_t lockPage_ = 0;
    std::vector<std::string> owners_;
};

}  // namespace

Report CheckBytes(const std::string& file, const Options& options)
{
    Report report;
    Checker(file, options, report).Run();
    return report;
}

Report CheckFile(const std::string& path, const Options& options)
{
    Report report;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        report.problems.push_back(path + " is a folder, not a database file");
        return report;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        in.setstate(std::ios::badbit);
    }
    if (!in && !in.eof()) {
        report.problems.push_back("cannot read " + path);
        return report;
    }
    return CheckBytes(bytes, options);
}

}  // namespace dbcheck
