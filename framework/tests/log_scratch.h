// A folder of its own for one log test, with files named by their Windows paths.
#pragma once

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pal/codepage.h"

class LogScratch {
public:
    LogScratch()
    {
        char folder[] = "/tmp/zvlog-test-XXXXXX";
        folder_ = mkdtemp(folder);
    }
    ~LogScratch() { std::filesystem::remove_all(folder_); }
    std::u16string Path(const std::u16string& name) const { return pal::Utf8ToUtf16(Host(name)); }
    std::string Read(const std::u16string& name) const
    {
        std::ifstream in(Host(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void Write(const std::u16string& name, const std::string& bytes) const
    {
        std::ofstream(Host(name), std::ios::binary) << bytes;
    }
    bool Exists(const std::u16string& name) const { return std::filesystem::exists(Host(name)); }
    void Remove(const std::u16string& name) const { std::filesystem::remove(Host(name)); }

private:
    std::string Host(const std::u16string& name) const { return folder_ + "/" + pal::Utf16ToUtf8(name); }
    std::string folder_;
};
