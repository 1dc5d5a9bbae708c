// What the log tests share: a machine root of its own for one test, with the files in its
// folder "C:\logs", and the records of a record file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tessel/zvlog_record.h"
#include "testing/temp_root.h"

// Every record of the bytes; a broken one fails the test.
inline std::vector<ZvLogRecordFields> Records(const std::string& bytes)
{
    std::vector<ZvLogRecordFields> records;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        const DWORD size = ZvLogRecordCheck(data + at, bytes.size() - at);
        if (size == 0) {
            ADD_FAILURE() << "broken record at " << at;
            break;
        }
        records.push_back(ZvLogRecordRead(data + at));
        at += size;
    }
    return records;
}

class LogScratch {
public:
    LogScratch() { std::filesystem::create_directories(root_.Host(u"C:\\logs")); }
    std::u16string Path(const std::u16string& name) const { return u"C:\\logs\\" + name; }
    std::string Read(const std::u16string& name) const { return Exists(name) ? root_.ReadFile(Path(name)) : ""; }
    void Write(const std::u16string& name, const std::string& bytes) const { root_.WriteFile(Path(name), bytes); }
    bool Exists(const std::u16string& name) const { return std::filesystem::exists(root_.Host(Path(name))); }
    void Remove(const std::u16string& name) const { std::filesystem::remove(root_.Host(Path(name))); }
    const vemi::testing::TempRoot& Root() const { return root_; }

private:
    vemi::testing::TempRoot root_;
};
