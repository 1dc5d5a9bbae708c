// Test support for the pager and the file format: an in-memory file system that can fail or
// crash at any write, truncation or flush, and a scripted workload of transactions that
// builds a table tree with overflow rows and a free list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "strata/db_file.h"
#include "strata/db_format.h"

namespace strata_test {

// Files kept in memory. Each file has its current bytes and the bytes that a flush made
// durable. Writes, truncations and flushes are counted; the one numbered crashAt "crashes":
// a write puts down only the first half of its bytes, and it and every later call fail, as
// in a process that was killed there. failAt fails only that one call.
class MemoryFiles : public Stowa::IDbFileSystem {
public:
    struct File {
        std::string current;
        std::string durable;
    };

    int Open(const WCHAR* path, bool create, bool hidden, std::unique_ptr<Stowa::IDbFile>* file) override;
    bool Delete(const WCHAR* path) override;

    // The next process: counting starts again; with powerLoss every file loses what was not flushed.
    void Reboot(bool powerLoss);
    bool Exists(const std::u16string& path) const { return files_.count(path) != 0; }
    std::string& Bytes(const std::u16string& path) { return files_[path].current; }
    void MakeDurable(const std::u16string& path) { files_[path].durable = files_[path].current; }

    long crashAt = 0;
    long failAt = 0;
    long operations = 0;
    bool crashed = false;
    // "write", "truncate" or "flush", then the file's name, for each counted call.
    std::vector<std::string> log;

    // The outcome of the next counted call on file: kDbOk to go on, else its failure.
    int Count(const char* what, const std::u16string& path, bool* tear);

private:
    std::map<std::u16string, File> files_;
};

using Rows = std::map<int64_t, std::string>;

// The table the workload writes is rooted here; page 1 names it in the schema.
inline constexpr uint32_t kTableRoot = 2;

// The rows after each commit of the workload: [0] before the first one, [t] after commit t.
const std::vector<Rows>& WorkloadStates(uint32_t pageSize);
// Runs the workload on a new database at path; *committed counts the commits that
// succeeded before the first failure, whose code is returned. The table is written whole by
// a writer of its own, or, with engine, row by row through the B-tree engine, so that its
// pages split and merge.
int RunWorkload(const WCHAR* path, uint32_t pageSize, Stowa::IDbFileSystem& files, int* committed, bool engine = false);

// Why the database bytes are not exactly one of the states first..last of the workload, with
// every invariant of the format kept; empty when they are.
std::string MatchesState(const std::string& bytes, const std::vector<Rows>& states, int first, int last);

// A payload the other database program reads as a record of one blob column.
std::string BlobRecord(const std::string& blob);

}  // namespace strata_test
