// The authorized applications of the firewall's current profile, kept in the machine root as
// the text file kNetFwStorePath: one application a line, "<enabled 0|1>\t<name>\t<image path>"
// in UTF-8 (a tab cannot occur in a Windows name). Image paths compare without case, as the
// firewall compares them. Each change rewrites the file through a temporary file and a rename.
#pragma once

#include <string>
#include <vector>

#include "pal/windows.h"

inline constexpr const char16_t* kNetFwStorePath = u"C:\\Windows\\System32\\NetFw\\AuthorizedApplications.txt";

struct NetFwApplication {
    std::u16string path, name;
    bool enabled = true;
};

std::vector<NetFwApplication> NetFwApplications();
// The entry of an image path; E_INVALIDARG for a null or empty path, E_NOT_FOUND when absent.
HRESULT NetFwItem(LPCWSTR path, NetFwApplication& found);
// Adds the application, or replaces the entry of the same image path (which enables it).
// E_OUTOFMEMORY for an empty name, as the firewall's Name property answers it.
HRESULT NetFwAdd(const NetFwApplication& application);
// S_OK also when the path was not listed.
HRESULT NetFwRemove(LPCWSTR path);
