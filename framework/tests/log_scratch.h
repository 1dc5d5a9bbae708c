// A machine root of its own for one log test, with the files in its folder "C:\logs".
#pragma once

#include <filesystem>
#include <string>

#include "testing/temp_root.h"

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
