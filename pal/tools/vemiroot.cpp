// Creates and inspects machine roots.
//   vemiroot init [--interactive] [--user NAME] FOLDER   a root with the default profile (an
//                                                        existing one is kept) and the system
//                                                        programs in its system folder
//   vemiroot show [FOLDER]                               profile, drives and processes
//   vemiroot set FOLDER SECTION KEY VALUE                one profile value
//   vemiroot path FOLDER WINDOWS-PATH                    the host path it stands for
//   vemiroot registry [FOLDER]                           the registry as a tree
// FOLDER defaults to the root the layer would use (VEMI_ROOT, else the one in the home folder).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pal/windows.h"

namespace {

std::string Narrow(std::u16string_view text) { return pal::Utf16ToUtf8(text); }

int Usage()
{
    std::fprintf(stderr,
                 "usage: vemiroot init [--interactive] [--user NAME] FOLDER\n"
                 "       vemiroot show [FOLDER]\n"
                 "       vemiroot set FOLDER SECTION KEY VALUE\n"
                 "       vemiroot path FOLDER WINDOWS-PATH\n"
                 "       vemiroot registry [FOLDER]\n");
    return 2;
}

bool Use(const char* folder)
{
    if (folder == nullptr) return true;
    if (pal::UseMachineRoot(folder)) return true;
    std::fprintf(stderr, "vemiroot: %s is no machine root (error %u)\n", folder, GetLastError());
    return false;
}

// The system's own programs that the setup runs (the module registration and the Installer's
// program), built beside this tool, with the platform layer they link, into the root's system
// folder under their Windows names. Each is written beside and renamed into place, so that a
// process of the root running the old file keeps it.
bool PlaceSystemPrograms(const char* folder)
{
    namespace fs = std::filesystem;
    if (!Use(folder)) return false;
    WCHAR system[MAX_PATH] = {};
    std::string target;
    if (GetSystemDirectoryW(system, MAX_PATH) == 0 || !pal::HostPathOf(system, target)) {
        std::fprintf(stderr, "vemiroot: %s has no system folder (error %u)\n", folder, GetLastError());
        return false;
    }
    std::error_code error;
    const fs::path built = fs::read_symlink("/proc/self/exe", error).parent_path();
    fs::create_directories(target, error);
    const std::pair<const char*, const char*> programs[] = {
        {"regsvr32.exe", "regsvr32.exe"}, {"vemi_msiexec", "msiexec.exe"}, {"libpal.so", "libpal.so"}};
    for (const auto& [from, to] : programs) {
        const fs::path placed = fs::path(target) / to, temporary = placed.string() + ".new";
        fs::copy_file(built / from, temporary, fs::copy_options::overwrite_existing, error);
        if (!error) fs::rename(temporary, placed, error);
        if (error) {
            std::fprintf(stderr, "vemiroot: cannot place %s in %s: %s\n", (built / from).c_str(), target.c_str(),
                         error.message().c_str());
            return false;
        }
    }
    return true;
}

int Show()
{
    std::printf("root      %s\n", pal::MachineRootFolder().c_str());
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
    std::printf("windows   %u.%u.%u %s\n", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
                Narrow(version.szCSDVersion).c_str());
    WCHAR user[256];
    DWORD size = 256;
    GetUserNameW(user, &size);
    std::printf("user      %s%s, code page %u, language %u\n", Narrow(user).c_str(),
                IsUserAnAdmin() ? " (administrator)" : "", GetACP(), GetUserDefaultLangID());
    for (WCHAR letter = u'A'; letter <= u'Z'; ++letter) {
        const WCHAR root[] = {letter, u':', u'\\', 0};
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_NO_ROOT_DIR) continue;
        static const char* kinds[] = {"unknown", "none", "removable", "fixed", "remote", "cdrom", "ramdisk"};
        std::string host;
        pal::HostPathOf(root, host);
        ULARGE_INTEGER free{}, total{};
        GetDiskFreeSpaceExW(root, &free, &total, nullptr);
        std::printf("drive     %s %-9s %s (%llu of %llu bytes free)\n", Narrow(root).c_str(), kinds[type], host.c_str(),
                    static_cast<unsigned long long>(free.QuadPart), static_cast<unsigned long long>(total.QuadPart));
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID != GetCurrentProcessId())
            std::printf("process   %u %s\n", entry.th32ProcessID, Narrow(entry.szExeFile).c_str());
    CloseHandle(snapshot);
    return 0;
}

void DumpKey(HKEY key, const std::u16string& path)
{
    std::printf("[%s]\n", Narrow(path).c_str());
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        nameLength = 16384;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
        std::string shown;
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
            std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / 2);
            while (!text.empty() && text.back() == u'\0')
                text.pop_back();
            for (auto& c : text)
                if (c == u'\0') c = u'|';
            shown = "\"" + Narrow(text) + "\"";
        } else if (type == REG_DWORD && size == 4) {
            DWORD value;
            std::memcpy(&value, data.data(), 4);
            shown = "dword:" + std::to_string(value);
        } else {
            char hex[4];
            shown = "hex(" + std::to_string(type) + "):";
            for (BYTE b : data) {
                std::snprintf(hex, sizeof hex, "%02x", b);
                shown += hex;
            }
        }
        std::printf("  %s = %s\n", name[0] == u'\0' ? "@" : Narrow(name).c_str(), shown.c_str());
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        DumpKey(child, path + u"\\" + name);
        RegCloseKey(child);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "init") {
        pal::MachineRootOptions options;
        const char* folder = nullptr;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--interactive") == 0)
                options.interactive = true;
            else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc)
                options.userName = pal::Utf8ToUtf16(argv[++i]);
            else
                folder = argv[i];
        }
        if (folder == nullptr) return Usage();
        if (!pal::CreateMachineRoot(folder, options)) {
            std::fprintf(stderr, "vemiroot: cannot create %s (error %u)\n", folder, GetLastError());
            return 1;
        }
        return PlaceSystemPrograms(folder) ? 0 : 1;
    }
    if (command == "show") return Use(argc > 2 ? argv[2] : nullptr) ? Show() : 1;
    if (command == "set" && argc == 6) {
        if (!pal::SetMachineProfileValue(argv[2], pal::Utf8ToUtf16(argv[3]), pal::Utf8ToUtf16(argv[4]),
                                         pal::Utf8ToUtf16(argv[5]))) {
            std::fprintf(stderr, "vemiroot: cannot change %s (error %u)\n", argv[2], GetLastError());
            return 1;
        }
        return 0;
    }
    if (command == "path" && argc == 4) {
        if (!Use(argv[2])) return 1;
        std::string host;
        if (!pal::HostPathOf(pal::Utf8ToUtf16(argv[3]), host)) {
            std::fprintf(stderr, "vemiroot: %s is refused (error %u)\n", argv[3], GetLastError());
            return 1;
        }
        std::printf("%s\n", host.c_str());
        return 0;
    }
    if (command == "registry") {
        if (!Use(argc > 2 ? argv[2] : nullptr)) return 1;
        DumpKey(HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE");
        DumpKey(HKEY_CURRENT_USER, u"HKEY_CURRENT_USER");
        DumpKey(HKEY_USERS, u"HKEY_USERS");
        return 0;
    }
    return Usage();
}
