// The machine root inside the layer: the loaded profile and its drive table.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ini.h"
#include "pal/file.h"
#include "pal/types.h"

namespace pal {

struct Drive {
    WCHAR letter;                        // upper case
    std::string host;                    // the folder it stands for
    std::string realHost;                // the same with symbolic links resolved, for the escape check
    UINT type;                           // a DRIVE_* value
    std::optional<ULONGLONG> freeBytes;  // from the profile, else the host's figure
    std::optional<ULONGLONG> totalBytes;
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Reads the root's profile; null with the last error when it cannot.
    static std::shared_ptr<const Machine> Load(const std::string& root);

    const std::string& Root() const { return root_; }
    std::string HostFile(std::string_view name) const { return root_ + "/" + std::string(name); }
    std::u16string Value(std::u16string_view section, std::u16string_view key,
                         std::u16string_view defaultValue = {}) const;
    DWORD Number(std::u16string_view section, std::u16string_view key, DWORD defaultValue) const;
    bool Administrator() const { return Number(u"System", u"Administrator", 0) != 0; }
    const std::vector<Drive>& Drives() const { return drives_; }
    const Drive* FindDrive(WCHAR letter) const;
    // The drive's folder as an O_PATH descriptor, opened on first use and kept while the root
    // is loaded, for opens beneath it that need no walk; -1 when it cannot be opened (then
    // the next call tries again). A drive folder replaced while the root is loaded keeps the
    // old one here: roots do not replace their drives' folders.
    int DriveFolder(const Drive& drive) const;
    // Full Windows paths, upper case, without a trailing separator.
    const std::vector<std::u16string>& ReadOnlyFolders() const { return readOnly_; }
    const IniDocument& Profile() const { return profile_; }

private:
    std::string root_;
    IniDocument profile_;
    std::vector<Drive> drives_;
    std::vector<std::u16string> readOnly_;
    mutable std::array<std::atomic<int>, 26> driveFolders_;  // by letter from 'A'
};

// The root in use, loaded on first use. A process without a usable root cannot do anything
// Windows-like, so failing to load it ends the process with a message.
std::shared_ptr<const Machine> CurrentMachine();

// Writes a host file atomically: a temporary file beside it, synced, then renamed over it.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);
// The same for a name in an open folder (AT_FDCWD for a path), never following a link there.
bool WriteFileAtomically(int folder, const std::string& name, std::string_view bytes, unsigned mode);
bool ReadHostFile(const std::string& path, std::string& bytes);
// Reads an open file from its position to the end.
bool ReadHostFile(int fd, std::string& bytes);
// Creates the folder and its missing parents with the given mode.
bool MakeHostFolders(const std::string& path, unsigned mode);

}  // namespace pal
