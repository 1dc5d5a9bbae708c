// dbcheck [--magic TEXT] [--roots N,N,...] FILE
// Prints each broken invariant of the database FILE (a host path) on a line of its own; exit
// code 0 when there is none, 1 when there are, 2 for a wrong call or a file whose header
// names no page size (nothing further can be read).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "dbcheck.h"

int main(int argc, char** argv)
{
    dbcheck::Options options;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--magic") == 0 && i + 1 < argc) {
            options.magic = argv[++i];
        } else if (std::strcmp(argv[i], "--roots") == 0 && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                options.roots.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 10)));
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: dbcheck [--magic TEXT] [--roots N,N,...] FILE\n");
        return 2;
    }
    dbcheck::Report report = dbcheck::CheckFile(path, options);
    for (const std::string& problem : report.problems)
        std::printf("%s\n", problem.c_str());
    if (report.ok()) std::printf("%s: %u pages of %u bytes, no problems\n", path, report.pageCount, report.pageSize);
    return report.ok() ? 0 : (report.pageSize == 0 ? 2 : 1);
}
