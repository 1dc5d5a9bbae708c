#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pal/codepage.h"
#include "pal/path.h"

namespace vemi::testing {

TempRoot::TempRoot(const pal::MachineRootOptions& options)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vemi-root-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary root");
    folder_ = pattern;
    if (const char* previous = std::getenv("VEMI_ROOT")) previous_ = previous;
    if (const char* previous = std::getenv("LD_LIBRARY_PATH")) previousLibraries_ = previous;
    setenv("LD_LIBRARY_PATH", std::filesystem::path(BuiltProgram("")).parent_path().c_str(), 1);
    if (!pal::CreateMachineRoot(folder_, options) || !pal::UseMachineRoot(folder_))
        throw std::runtime_error("cannot use the temporary root " + folder_);
}

TempRoot::~TempRoot()
{
    // Back to the root the process had, so that what runs later (the log written at exit
    // among it) does not work in a folder that is gone.
    if (!previous_.empty()) pal::UseMachineRoot(previous_);
    if (previousLibraries_.empty())
        unsetenv("LD_LIBRARY_PATH");
    else
        setenv("LD_LIBRARY_PATH", previousLibraries_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string TempRoot::Host(std::u16string_view windowsPath) const
{
    std::string host;
    EXPECT_TRUE(pal::HostPathOf(windowsPath, host)) << pal::Utf16ToUtf8(windowsPath);
    return host;
}

void TempRoot::SetProfile(std::u16string_view section, std::u16string_view key, std::u16string_view value) const
{
    ASSERT_TRUE(pal::SetMachineProfileValue(folder_, section, key, value));
}

void TempRoot::WriteFile(std::u16string_view windowsPath, std::string_view bytes) const
{
    const std::filesystem::path host = Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << host;
}

std::string TempRoot::ReadFile(std::u16string_view windowsPath) const
{
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void TempRoot::InstallProgram(const std::string& hostProgram, std::u16string_view windowsPath) const
{
    const std::filesystem::path host = Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(hostProgram, host, std::filesystem::copy_options::overwrite_existing);
}

std::string BuiltProgram(const std::string& name)
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::vector<pid_t> ProcessesOf(const std::string& hostProgram)
{
    const std::filesystem::path program = std::filesystem::weakly_canonical(hostProgram);
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe == program) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

}  // namespace vemi::testing
