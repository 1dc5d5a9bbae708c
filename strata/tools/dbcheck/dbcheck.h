// Checks a database file against every invariant of its format and lists what is broken:
// the header; every page used exactly once (by a tree, an overflow chain or the free list);
// each tree page's cells, freeblocks and fragment count; overflow lengths; row id order of
// table trees; one depth for all leaves of a tree, at most 20 levels; the free-list counts.
// Index keys are ordered by a comparator the file does not name, so their order is not checked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dbcheck {

struct Options {
    // The 15 characters before the header's zero byte.
    std::string magic = "VemiDiskData1.0";
    // The trees' root pages. Empty: read from the schema records in page 1's tree.
    std::vector<uint32_t> roots;
    // Keep the rows of every table tree in the report.
    bool collectRows = false;
};

struct Report {
    std::vector<std::string> problems;
    uint32_t pageSize = 0;
    uint32_t pageCount = 0;
    // Table root -> row id -> payload (with Options::collectRows), page 1's tree included.
    std::map<uint32_t, std::map<int64_t, std::string>> rows;
    bool ok() const { return problems.empty(); }
};

Report CheckBytes(const std::string& file, const Options& options = {});
// The file at a host path; a file that cannot be read is one problem.
Report CheckFile(const std::string& path, const Options& options = {});

}  // namespace dbcheck
