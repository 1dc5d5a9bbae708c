#include "resource_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "archive_blocks.h"

ExtractProgressFn ExtractProgressCallback = nullptr;
ULONGLONG ArchiveTotalSize = 0;
ULONGLONG ArchiveDoneSize = 0;

namespace {

// The decoder asks for the next bytes and gets a window of the mapping itself; a larger window
// saves it from gathering small ones into a buffer of its own.
constexpr ULONGLONG kReadWindow = 1 << 20;
constexpr ULONGLONG kWriteChunk = 16 * 1024 * 1024;
// Paths are built in buffers of MAX_PATH; longer ones fail instead of being cut.
constexpr int kPathLimit = 255;
// Solid blocks decoded side by side at most; each reader holds a dictionary of its own.
constexpr size_t kMaxReaders = 4;

la_ssize_t MemoryStreamRead(struct archive*, void* client, const void** buffer)
{
    auto* stream = static_cast<MemoryInStream*>(client);
    const ULONGLONG count = std::min(stream->size - stream->position, kReadWindow);
    *buffer = stream->base + stream->position;
    stream->position += count;
    return static_cast<la_ssize_t>(count);  // 0 at the end: end of input, not an error
}

// Seeking to exactly the end is allowed: the decoder goes there to learn the size.
la_int64_t MemoryStreamSeek(struct archive*, void* client, la_int64_t offset, int whence)
{
    auto* stream = static_cast<MemoryInStream*>(client);
    la_int64_t from = 0;
    if (whence == SEEK_CUR) from = static_cast<la_int64_t>(stream->position);
    if (whence == SEEK_END) from = static_cast<la_int64_t>(stream->size);
    if (offset > static_cast<la_int64_t>(stream->size) - from || offset < -from) return ARCHIVE_FATAL;
    stream->position = static_cast<ULONGLONG>(from + offset);
    return static_cast<la_int64_t>(stream->position);
}

la_int64_t MemoryStreamSkip(struct archive*, void* client, la_int64_t request)
{
    auto* stream = static_cast<MemoryInStream*>(client);
    const ULONGLONG count =
        std::min(stream->size - stream->position, static_cast<ULONGLONG>(std::max<la_int64_t>(request, 0)));
    stream->position += count;
    return static_cast<la_int64_t>(count);
}

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

ArchivePtr OpenArchive(MemoryInStream& stream)
{
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_7zip(a.get());
    archive_read_set_read_callback(a.get(), MemoryStreamRead);
    archive_read_set_seek_callback(a.get(), MemoryStreamSeek);
    archive_read_set_skip_callback(a.get(), MemoryStreamSkip);
    archive_read_set_callback_data(a.get(), &stream);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) return nullptr;
    return a;
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// An entry as the listing found it: what progress reports for it.
struct ListedEntry {
    bool file;
    ULONGLONG size;
};

// The entries in archive order; false when the archive's database is unreadable.
bool ListEntries(struct archive* a, std::vector<ListedEntry>& entries)
{
    entries.clear();
    struct archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        const bool file = archive_entry_filetype(entry) != AE_IFDIR;
        entries.push_back({file, file ? static_cast<ULONGLONG>(archive_entry_size(entry)) : 0});
    }
    return status == ARCHIVE_EOF;
}

int ArchiveError(struct archive* a) { return archive_errno(a) != 0 ? archive_errno(a) : E_FAIL; }

int WriteEntry(struct archive* a, struct archive_entry* entry, LPCWSTR destination)
{
    if (archive_entry_filetype(entry) != AE_IFREG) return E_FAIL;  // links and devices have no place here
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 == nullptr) return E_FAIL;
    WCHAR name[kPathLimit + 1];
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, name, kPathLimit + 1);
    if (length <= 0 || !IsSafeArchiveName(name)) return E_FAIL;
    WCHAR path[MAX_PATH];
    if (swprintf_s(path, kPathLimit + 1, u"%s\\%s", destination, name) < 0) return E_FAIL;
    WCHAR parent[MAX_PATH];
    if (GetParentPath(path, parent) && !CreateFolderPath(parent)) return E_FAIL;

    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    const ULONGLONG size = static_cast<ULONGLONG>(archive_entry_size(entry));
    ULONGLONG written = 0;
    int result = S_OK;
    for (;;) {
        const void* block = nullptr;
        size_t blockSize = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(a, &block, &blockSize, &offset);
        if (status == ARCHIVE_EOF) break;
        // A 7z file is one run of bytes; a gap would mean a decoder we do not expect.
        if (status != ARCHIVE_OK || static_cast<ULONGLONG>(offset) != written) {
            result = status != ARCHIVE_OK ? ArchiveError(a) : E_FAIL;
            break;
        }
        if (WriteFileChunked(file, block, blockSize) != blockSize) {
            result = E_FAIL;
            break;
        }
        written += blockSize;
    }
    if (CloseFileHandle(file) != 0 || (result == S_OK && written != size)) result = E_FAIL;
    return result;
}

// Entries [begin, end) of the archive: whole solid blocks, which one reader of its own decodes.
struct EntryRun {
    size_t begin, end;
};

// The entries cut into at most maxRuns runs of whole blocks with about equal bytes. Entries in
// no block go with the run before them, so that no run's reader ever decodes a block of another.
std::vector<EntryRun> SplitIntoRuns(const std::vector<ListedEntry>& entries, const std::vector<int>& blockOfFile,
                                    size_t maxRuns)
{
    ULONGLONG total = 0;
    for (const ListedEntry& entry : entries)
        total += entry.size;
    std::vector<EntryRun> runs{{0, entries.size()}};
    if (blockOfFile.size() != entries.size()) return runs;  // the two readings disagree: one pass
    ULONGLONG done = 0;
    int lastBlock = kNoBlock;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int block = blockOfFile[i];
        if (block == kNoBlock) continue;
        if (lastBlock != kNoBlock && block != lastBlock && runs.size() < maxRuns &&
            done * maxRuns >= total * runs.size()) {
            runs.back().end = i;
            runs.push_back({i, entries.size()});
        }
        lastBlock = block;
        done += entries[i].size;
    }
    return runs;
}

// The readers of one extraction and what they have finished. The calling thread reports the
// progress from here, in archive order, as the entries before each one are done.
class Extraction {
public:
    Extraction(const BYTE* data, ULONGLONG size, LPCWSTR destination, size_t entries)
        : data_(data), size_(size), destination_(destination), finished_(entries, false)
    {
    }

    // 0 when every entry was written, else the first failure (the other readers stop at their
    // next entry; what they wrote stays).
    int Run(const std::vector<EntryRun>& runs, const std::vector<ListedEntry>& entries)
    {
        std::vector<std::thread> readers;
        try {
            for (const EntryRun& run : runs)
                readers.emplace_back([this, run] { ExtractRun(run); });
        } catch (const std::system_error&) {
            Fail(E_FAIL);  // no thread for a run: its entries would never be written
        }
        const DWORD total = static_cast<DWORD>(ArchiveTotalSize);
        for (size_t i = 0; i < entries.size(); ++i) {
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return finished_[i] || failure_ != S_OK; });
                if (failure_ != S_OK) break;
            }
            if (!entries[i].file) continue;
            ArchiveDoneSize += entries[i].size;
            if (ExtractProgressCallback) ExtractProgressCallback(total, static_cast<DWORD>(ArchiveDoneSize), 0);
        }
        for (std::thread& reader : readers)
            reader.join();
        return failure_;
    }

private:
    void ExtractRun(EntryRun run)
    {
        MemoryInStream stream{data_, size_, 0};
        ArchivePtr a = OpenArchive(stream);
        int result = a ? S_OK : E_FAIL;
        struct archive_entry* entry = nullptr;
        // The entries before the run are passed over; their blocks are not decoded.
        for (size_t i = 0; result == S_OK && i < run.end && !Stopped(); ++i) {
            const int status = archive_read_next_header(a.get(), &entry);
            if (status != ARCHIVE_OK) {
                result = status == ARCHIVE_EOF ? E_FAIL : ArchiveError(a.get());  // fewer than listed
                break;
            }
            if (i < run.begin) continue;
            if (archive_entry_filetype(entry) != AE_IFDIR) result = WriteEntry(a.get(), entry, destination_);
            if (result == S_OK) Finish(i);
        }
        if (result != S_OK) Fail(result);
    }
    void Finish(size_t index)
    {
        std::lock_guard guard(lock_);
        finished_[index] = true;
        changed_.notify_all();
    }
    void Fail(int result)
    {
        std::lock_guard guard(lock_);
        if (failure_ == S_OK) failure_ = result;
        changed_.notify_all();
    }
    bool Stopped()
    {
        std::lock_guard guard(lock_);
        return failure_ != S_OK;
    }

    const BYTE* data_;
    ULONGLONG size_;
    LPCWSTR destination_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> finished_;  // by entry; guarded by lock_
    int failure_ = S_OK;          // guarded by lock_
};

// 0 on success, the decoder's error, or E_FAIL for a file-system failure or an unsafe name.
int ExtractAllFiles(const BYTE* data, ULONGLONG size, const std::vector<ListedEntry>& entries, LPCWSTR destination)
{
    ArchiveDoneSize = 0;
    std::vector<int> blockOfFile;
    if (!ReadArchiveBlocks(data, size, blockOfFile)) blockOfFile.clear();
    const size_t readers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxReaders);
    Extraction extraction(data, size, destination, entries.size());
    return extraction.Run(SplitIntoRuns(entries, blockOfFile, readers), entries);
}

}  // namespace

bool IsSafeArchiveName(LPCWSTR name)
{
    if (name[0] == u'\0' || IsSeparator(name[0])) return false;
    const WCHAR* part = name;
    for (const WCHAR* p = name;; ++p) {
        if (*p == u':') return false;
        if (*p == u'\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == u'.' && part[1] == u'.') return false;
            if (*p == u'\0') return true;
            part = p + 1;
        }
    }
}

int GetParentPath(LPCWSTR path, LPWSTR parent)
{
    const int length = lstrlenW(path);
    int last = length - 1;
    while (last >= 0 && !IsSeparator(path[last]))
        --last;
    if (last < 0) return 0;
    std::copy(path, path + last, parent);
    parent[last] = u'\0';
    return 1;
}

int CreateFolderPath(LPCWSTR path)
{
    if (lstrlenW(path) > kPathLimit) return 0;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return 1;
    WCHAR parent[MAX_PATH];
    if (!GetParentPath(path, parent)) {
        WCHAR root[MAX_PATH];
        swprintf_s(root, MAX_PATH, u"%s/", path);
        const UINT type = GetDriveTypeW(root);
        return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
    }
    if (!CreateFolderPath(parent)) return 0;
    return CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

ULONGLONG WriteFileChunked(HANDLE file, const void* data, ULONGLONG size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    ULONGLONG total = 0;
    while (total < size) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min(size - total, kWriteChunk));
        if (!WriteFile(file, bytes + total, piece, &written, nullptr) || written == 0) break;
        total += written;
    }
    return total;
}

int CloseFileHandle(HANDLE file) { return CloseHandle(file) ? 0 : 1; }

int ExtractArchiveFromMemory(const void* data, ULONGLONG size, LPCWSTR destination)
{
    // The database is read once for the total that the first progress call carries, and again
    // by each reader that writes files. Listing decodes nothing.
    const BYTE* bytes = static_cast<const BYTE*>(data);
    ArchiveTotalSize = 0;
    MemoryInStream listing{bytes, size, 0};
    ArchivePtr list = OpenArchive(listing);
    std::vector<ListedEntry> entries;
    if (!list || !ListEntries(list.get(), entries)) return 1;
    list.reset();
    for (const ListedEntry& entry : entries)
        ArchiveTotalSize += entry.size;
    const DWORD total = static_cast<DWORD>(ArchiveTotalSize);
    if (ExtractProgressCallback) ExtractProgressCallback(total, 0, 1);
    if (ExtractAllFiles(bytes, size, entries, destination) != S_OK) return 1;
    if (ExtractProgressCallback) ExtractProgressCallback(total, total, 0);
    return 0;
}

int ExtractResourceArchive(HMODULE instance, WORD id, LPCWSTR destination)
{
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(id), u"MSI");
    if (resource == nullptr) return -1;
    HGLOBAL loaded = LoadResource(instance, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return -1;
    const int result = ExtractArchiveFromMemory(data, SizeofResource(instance, resource), destination);
    FreeResource(loaded);
    return result;
}
