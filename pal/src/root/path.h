// Windows paths inside the layer: normalisation and translation to host paths.
//
// A full Windows path is "X:\a\b": '\' and '/' both separate, doubled separators collapse, "."
// goes, ".." takes the name before it (a ".." above the drive's top is refused, where
// Windows would stay at the top), trailing dots and blanks of a name go. Translation maps the
// drive to its host folder and each name to the entry that matches it exactly, else without
// case; a name that matches nothing stays as given (a file about to be made). The result
// never leaves the drive's folder, also not through a symbolic link.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include "pal/types.h"

namespace pal {

enum class PathUse { Read, Write };

struct HostPath {
    std::shared_ptr<const Machine> machine;
    const Drive* drive = nullptr;
    std::u16string full;  // the normalised Windows path
    std::string host;
    bool exists = false;        // the whole path names an entry
    bool parentExists = false;  // every name but the last names a folder
};

// False with the last error set (ERROR_INVALID_NAME, ERROR_BAD_NETPATH, ERROR_ACCESS_DENIED for
// ".." above the top).
bool FullWindowsPath(std::u16string_view path, std::u16string& full);
// Costs one openat2 beneath the drive's folder (two for a name not made yet) when every name
// is written as it exists; a name of another case or an absolute link take a walk of the path.
// False with the last error set; a write into a folder of the profile's refuse-writes list
// fails with ERROR_ACCESS_DENIED, a missing drive with ERROR_PATH_NOT_FOUND.
bool TranslatePath(LPCWSTR path, PathUse use, HostPath& out);
bool TranslatePath(std::u16string_view path, PathUse use, HostPath& out);
// The error for a failed host call on a translated path: a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD PathError(const HostPath& path, int error);
// The Windows path of a host path, through the drive whose folder holds it most closely;
// empty when no drive holds it.
std::u16string HostToWindowsPath(const std::string& host);
// Opens a translated path's host file with open()'s flags and mode beneath its drive's folder:
// one openat2 that the kernel keeps beneath the folder, and only for an absolute link (which
// must point inside the drive) a walk that opens each name beneath the folder it holds and
// reads a link at the step that meets it, so a link swapped in after the translation cannot
// lead out. -1 with errno, EACCES for a way out.
int OpenBeneath(const HostPath& path, int flags, mode_t mode);
// The folder that holds a translated path's last name, reached by the same walk, and that
// name as the folder lists it: the *at calls then act on the entry itself (a link there is
// not followed), never on what a name outside the walk leads to. -1 with errno, EACCES for a
// way out or for the drive's own folder.
int OpenParentBeneath(const HostPath& path, std::string& name);
// The usual open in one system call: a path whose every name is an entry exactly as written,
// opened beneath its drive's folder with open()'s flags (no O_CREAT), out filled as
// TranslatePath fills it. -1 whenever that one step cannot decide (a name missing or of
// another case, an absolute link, a way out, any error): the caller then translates the path
// and walks it with OpenBeneath, which gives the answer and its error.
int OpenExactBeneath(LPCWSTR path, int flags, HostPath& out);
// The folder that holds the last name of a path below a folder of its drive, when every name
// before it is written as it exists: opened (O_PATH) beneath the drive's folder in one step,
// out filled as TranslatePath fills it but for exists, which is not looked at, and the last
// name as the folder would list it. -1 whenever that step cannot decide (a folder name missing
// or of another case, a link out, a path at the drive's top, any error): the caller then
// translates the path.
int OpenExactParentBeneath(LPCWSTR path, HostPath& out, std::string& name);
// Whether an entry of a host folder, held open as fd, equals name without case, from the
// index that NamesNoCase keeps; nothing when the folder cannot be indexed.
std::optional<bool> HasNameNoCase(int fd, const std::string& folder, std::u16string_view name);
// Every entry of a host folder whose name equals name without case, from an index of the
// folder that inotify keeps current (no listing per look-up); nothing when the folder cannot be
// indexed, and the caller lists it.
std::optional<std::vector<std::string>> NamesNoCase(const std::string& folder, std::u16string_view name);
// Whether a name of a Windows path has none of the characters a name may not hold.
bool IsValidName(std::u16string_view name);
// Whether the profile refuses writes at this full Windows path.
bool RefusesWrites(const Machine& machine, std::u16string_view full);

// The names of a path between any of the separators; doubled separators give no empty name.
template <class Char>
std::vector<std::basic_string<Char>> SplitNames(std::basic_string_view<Char> path,
                                                std::basic_string_view<Char> separators)
{
    std::vector<std::basic_string<Char>> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(separators, start);
        if (end == std::basic_string_view<Char>::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}
// A Windows path's separators.
inline constexpr std::u16string_view kPathSeparators = u"\\/";

// Copies text and terminator into a buffer of size characters: the length without the
// terminator when it fits, else the size needed with it, as the Get...PathW calls answer.
DWORD CopyPathOut(std::u16string_view text, LPWSTR buffer, DWORD size);

}  // namespace pal
