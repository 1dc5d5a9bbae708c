// A machine root of its own for one test: made in a fresh temporary folder, used by the
// process (and, through VEMI_ROOT, by every process it starts) while the object lives, and
// removed afterwards, the process going back to the root VEMI_ROOT named before. While it
// lives, the processes the test starts find the build's libraries (LD_LIBRARY_PATH), wherever
// the test copies a program or library into the root; a test of the installed client clears
// that, so that they load the installed ones only.
//
//   vemi::testing::TempRoot root;                        // C: only, administrator
//   root.SetProfile(u"System", u"Administrator", u"0");  // the process sees it at once
//   root.WriteFile(u"C:\\data\\a.txt", "bytes");
//   std::string host = root.Host(u"C:\\data\\a.txt");
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "pal/machine.h"

namespace vemi::testing {

class TempRoot {
public:
    explicit TempRoot(const pal::MachineRootOptions& options = {});
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Folder() const { return folder_; }
    // The host path of a Windows path in this root (it need not exist).
    std::string Host(std::u16string_view windowsPath) const;
    void SetProfile(std::u16string_view section, std::u16string_view key, std::u16string_view value) const;
    // Writes a file (and its folders) at a Windows path, bypassing the layer.
    void WriteFile(std::u16string_view windowsPath, std::string_view bytes) const;
    std::string ReadFile(std::u16string_view windowsPath) const;
    // Copies a host program into the root under a Windows path, as an installer would.
    void InstallProgram(const std::string& hostProgram, std::u16string_view windowsPath) const;

private:
    std::string folder_;
    std::string previous_;  // VEMI_ROOT before this root, empty when it was not set
    std::string previousLibraries_;  // LD_LIBRARY_PATH before, empty when it was not set
};

// A program of the build (in the folder of the running test), by name.
std::string BuiltProgram(const std::string& name);
// The running processes of a program, by its host path.
std::vector<pid_t> ProcessesOf(const std::string& hostProgram);

}  // namespace vemi::testing
