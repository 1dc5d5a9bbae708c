// The messages that this process logged so far, read back from its log file.
#pragma once

#include <string>
#include <vector>

#include "pal/file.h"
#include "tessel/zvlog.h"
#include "tessel/zvlog_record.h"

namespace vemidisk_log {

// The process's logger makes the folder of its record file once, in the machine root it
// started in. A test in a root of its own makes that folder there as well, so that what the
// process logs from then on lands in this root's file.
inline void MakeLogFolder()
{
    const std::u16string path = GetZvLogger()->FilePath();
    for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

// The messages of the process's log so far.
inline std::vector<std::string> LogMessages()
{
    CZvLogger* logger = GetZvLogger();
    logger->FlushLogQueue(false);
    std::vector<std::string> out;
    HANDLE file = CreateFileW(logger->FilePath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return out;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        const DWORD size = ZvLogRecordCheck(data + at, bytes.size() - at);
        if (size == 0) break;
        const std::u16string message = ZvLogRecordRead(data + at).message;
        out.emplace_back(message.begin(), message.end());
        at += size;
    }
    return out;
}

}  // namespace vemidisk_log
