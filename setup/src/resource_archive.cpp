#include "resource_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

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

// The sum of the unpacked sizes of all files; false when the archive's database is unreadable.
bool SumFileSizes(struct archive* a, ULONGLONG& total)
{
    total = 0;
    struct archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK)
        if (archive_entry_filetype(entry) != AE_IFDIR) total += static_cast<ULONGLONG>(archive_entry_size(entry));
    return status == ARCHIVE_EOF;
}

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
            result = status != ARCHIVE_OK ? archive_errno(a) : E_FAIL;
            if (result == 0) result = E_FAIL;
            break;
        }
        if (WriteFileChunked(file, block, blockSize) != blockSize) {
            result = E_FAIL;
            break;
        }
        written += blockSize;
    }
    if (CloseFileHandle(file) != 0 || (result == S_OK && written != size)) result = E_FAIL;
    if (result != S_OK) return result;
    ArchiveDoneSize += size;
    if (ExtractProgressCallback)
        ExtractProgressCallback(static_cast<DWORD>(ArchiveTotalSize), static_cast<DWORD>(ArchiveDoneSize), 0);
    return S_OK;
}

// 0 on success, the decoder's error, or E_FAIL for a file-system failure or an unsafe name.
int ExtractAllFiles(struct archive* a, LPCWSTR destination)
{
    ArchiveDoneSize = 0;
    struct archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;  // empty folders are not made
        const int result = WriteEntry(a, entry, destination);
        if (result != S_OK) return result;
    }
    if (status == ARCHIVE_EOF) return S_OK;
    return archive_errno(a) != 0 ? archive_errno(a) : E_FAIL;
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
    // The database is read twice: once for the total that the first progress call carries,
    // once to write the files. Listing decodes nothing.
    MemoryInStream listing{static_cast<const BYTE*>(data), size, 0};
    ArchivePtr list = OpenArchive(listing);
    if (!list || !SumFileSizes(list.get(), ArchiveTotalSize)) return 1;
    list.reset();
    MemoryInStream stream{static_cast<const BYTE*>(data), size, 0};
    ArchivePtr a = OpenArchive(stream);
    if (!a) return 1;
    const DWORD total = static_cast<DWORD>(ArchiveTotalSize);
    if (ExtractProgressCallback) ExtractProgressCallback(total, 0, 1);
    if (ExtractAllFiles(a.get(), destination) != S_OK) return 1;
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
