#include "strata/db_file.h"

#include "pal/windows.h"

namespace Stowa {
namespace {

class PlatformFile final : public IDbFile {
public:
    explicit PlatformFile(HANDLE handle) : handle_(handle) {}
    ~PlatformFile() override { CloseHandle(handle_); }
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;

    // Reads and writes name their offset, so each is one positioned call and no seek.
    int Read(ULONGLONG offset, void* buffer, DWORD size, DWORD* read) override
    {
        *read = 0;
        OVERLAPPED at = At(offset);
        return ReadFile(handle_, buffer, size, read, &at) ? kDbOk : kDbIoError;
    }

    int Write(ULONGLONG offset, const void* buffer, DWORD size) override
    {
        DWORD written = 0;
        OVERLAPPED at = At(offset);
        return WriteFile(handle_, buffer, size, &written, &at) && written == size ? kDbOk : kDbIoError;
    }

    int Size(ULONGLONG* size) override
    {
        LARGE_INTEGER value{};
        if (!GetFileSizeEx(handle_, &value)) return kDbIoError;
        *size = static_cast<ULONGLONG>(value.QuadPart);
        return kDbOk;
    }

    int Truncate(ULONGLONG size) override
    {
        if (!Seek(size)) return kDbSeekError;
        return SetEndOfFile(handle_) ? kDbOk : kDbIoError;
    }

    int Flush() override { return FlushFileBuffers(handle_) ? kDbOk : kDbIoError; }

private:
    static OVERLAPPED At(ULONGLONG offset)
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }

    bool Seek(ULONGLONG offset)
    {
        LARGE_INTEGER distance{};
        distance.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) != FALSE;
    }

    HANDLE handle_;
};

class PlatformFileSystem final : public IDbFileSystem {
public:
    int Open(const WCHAR* path, bool create, bool hidden, std::unique_ptr<IDbFile>* file) override
    {
        DWORD attributes = hidden ? FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
        HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    create ? OPEN_ALWAYS : OPEN_EXISTING, attributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return kDbCantOpen;
        *file = std::make_unique<PlatformFile>(handle);
        return kDbOk;
    }

    bool Delete(const WCHAR* path) override { return DeleteFileW(path) != FALSE; }
};

}  // namespace

IDbFileSystem& PlatformDbFiles()
{
    static PlatformFileSystem files;
    return files;
}

}  // namespace Stowa
