#include "strata/disk_util.h"

#include "tessel/zvlog.h"

#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <boost/pool/singleton_pool.hpp>

#include "strata/list_entry.h"

namespace Stowa::DiskUtil {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000;
constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr FILETIME kUnixEpoch{static_cast<DWORD>(kUnixEpochAsFileTime & 0xFFFFFFFF),
                              static_cast<DWORD>(kUnixEpochAsFileTime >> 32)};

struct FileTaskPoolTag {};
// Folder uploads take one record per file, so records come from a pool. The pool is used
// only in this file, so that the library holds its one instance.
using FileTaskPool =
    boost::singleton_pool<FileTaskPoolTag, sizeof(tagFileTask), boost::default_user_allocator_new_delete, std::mutex>;

int SeparatorLength(const WCHAR* separator)
{
    return separator == nullptr ? 0 : static_cast<int>(std::char_traits<WCHAR>::length(separator));
}

// The start of each occurrence of the separator: the search goes on one character after the
// start of the previous one. f(hit) for each; the number of hits.
template <class F>
int ForEachSeparator(const CZvStringW& path, const WCHAR* separator, F f)
{
    int count = 0;
    for (int hit = path.Find(separator, 0); hit >= 0; hit = path.Find(separator, hit + 1)) {
        f(hit);
        ++count;
    }
    return count;
}

}  // namespace

void GetFileName(const CZvStringW& path, CZvStringW& out)
{
    const int slash = path.ReverseFind(u'\\');
    out = slash < 0 ? path : path.Mid(slash + 1, path.GetLength() - slash - 1);
}

void GetFilePath(const CZvStringW& path, CZvStringW& out)
{
    const int slash = path.ReverseFind(u'\\');
    if (slash < 0) {
        out.Empty();
        return;
    }
    out = path.Left(slash);
}

void WCharToMByte(const CZvStringW& in, CZvStringA& out)
{
    const int units = in.GetLength();
    const int bytes =
        units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, in.GetString(), units, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, in.GetString(), units, text.data(), bytes, nullptr, nullptr);
    out.SetString(text.c_str(), static_cast<int>(text.size()));
}

void MByteToWChar(const CZvStringA& in, CZvStringW& out)
{
    const int bytes = in.GetLength();
    const int units = bytes == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, in.GetString(), bytes, nullptr, 0);
    std::u16string text(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, in.GetString(), bytes, text.data(), units);
    out.SetString(text.c_str(), static_cast<int>(text.size()));
}

int ByteToString(const unsigned char* bytes, int len, CZvStringW& out)
{
    if (bytes == nullptr || len <= 0) return 0;
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text(static_cast<std::size_t>(len) * 2, u'\0');
    for (int i = 0; i < len; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out.SetString(text.c_str(), static_cast<int>(text.size()));
    return 1;
}

FILETIME UtcToFileTime(const LONGLONG& seconds)
{
    const __time64_t clamped = seconds < 0 ? 0 : (seconds > _MAX__TIME64_T ? _MAX__TIME64_T : seconds);
    std::tm parts{};
    if (_gmtime64_s(&parts, &clamped) != 0) return kUnixEpoch;
    const SYSTEMTIME time{static_cast<WORD>(parts.tm_year + 1900), static_cast<WORD>(parts.tm_mon + 1),
                          static_cast<WORD>(parts.tm_wday),        static_cast<WORD>(parts.tm_mday),
                          static_cast<WORD>(parts.tm_hour),        static_cast<WORD>(parts.tm_min),
                          static_cast<WORD>(parts.tm_sec),         0};
    FILETIME result{};
    return SystemTimeToFileTime(&time, &result) ? result : kUnixEpoch;
}

LONGLONG FileTimeToUtc(const FILETIME& time)
{
    const ULONGLONG value = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<LONGLONG>(value - kUnixEpochAsFileTime) / kTicksPerSecond;
}

LONGLONG SystemTimeToUtc(const SYSTEMTIME& time)
{
    FILETIME fileTime{};
    if (!SystemTimeToFileTime(&time, &fileTime)) return 0;
    return FileTimeToUtc(fileTime);
}

int GetPathLevel(const CZvStringW& path, const WCHAR* separator)
{
    const int separatorLength = SeparatorLength(separator);
    if (path.IsEmpty() || separatorLength == 0) return 0;
    int last = -1;
    int level = ForEachSeparator(path, separator, [&](int hit) { last = hit; });
    if (last >= 0 && last + separatorLength >= path.GetLength()) --level;
    SubmitTraceFormat(u"file", __LINE__, u"func", 3, u"DiskUtil", u"GetPathLevel %s %d", path, level);
    return level;
}

void SplitPath(const CZvStringW& path, std::vector<CZvStringW>& parts, const WCHAR* separator)
{
    const int separatorLength = SeparatorLength(separator);
    if (path.IsEmpty() || separatorLength == 0) return;
    int cut = 0;
    ForEachSeparator(path, separator, [&](int hit) {
        // Overlapping occurrences of a longer separator give empty pieces.
        parts.push_back(hit > cut ? path.Mid(cut, hit - cut) : CZvStringW());
        if (hit + separatorLength > cut) cut = hit + separatorLength;
    });
    if (cut < path.GetLength()) parts.push_back(path.Mid(cut, path.GetLength() - cut));
}

tagFileTask* AllocFileTask()
{
    void* memory = FileTaskPool::malloc();
    if (memory == nullptr) return nullptr;
    auto* task = new (memory) tagFileTask{};
    ListEntry::InitializeListHead(&task->link);
    task->remotePath = new (std::nothrow) CZvStringW;
    task->localPath = new (std::nothrow) CZvStringW;
    if (task->remotePath == nullptr || task->localPath == nullptr) {
        FreeFileTask(task);
        return nullptr;
    }
    return task;
}

void FreeFileTask(tagFileTask* task)
{
    if (task == nullptr) return;
    delete task->remotePath;
    delete task->localPath;
    ListEntry::RemoveEntryList(&task->link);
    task->~tagFileTask();
    FileTaskPool::free(task);
}

void FreeFileTaskList(tagFileTask* list)
{
    if (list == nullptr) return;
    // Each free unlinks its record from the head's list.
    while (!ListEntry::IsListEmpty(&list->link)) FreeFileTask(reinterpret_cast<tagFileTask*>(list->link.Flink));
    FreeFileTask(list);
}

}  // namespace Stowa::DiskUtil
