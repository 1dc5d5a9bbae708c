/*
 * Keeps a last-error code for each thread, translates errno values into Win32 codes and raises
 * structured exceptions as C++ exceptions. The translation only returns its result, so a caller
 * that wants GetLastError to report it must pass it to SetLastError itself.
 */
#include "pal/error.h"

#include <algorithm>
#include <cerrno>

#include "pal/thread.h"
#include "thread_record.h"

namespace {
// Thread-local, so a failure on one thread cannot overwrite the code another is about to read.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace pal {

// Several errno values share one result (EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED),
// so the mapping cannot be reversed. An unlisted value gives ERROR_INVALID_FUNCTION, never
// success.
DWORD Win32ErrorFromErrno(int error)
{
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_INVALID_NAME;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EBUSY:
        case ETXTBSY:
            return ERROR_BUSY;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

}  // namespace pal

// Never returns normally: even a thread-naming request ends in the throw, so its caller has to
// catch it.
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments)
{
    // What an attached debugger does with this exception: name the thread.
    if (code == MS_VC_EXCEPTION && argumentCount >= 3 && arguments != nullptr && arguments[0] == 0x1000)
        pal::NameThread(static_cast<DWORD>(arguments[2]), reinterpret_cast<const char*>(arguments[1]));
    // Stays empty when arguments is null, whatever argumentCount says.
    std::vector<ULONG_PTR> list;
    if (arguments != nullptr) {
        const DWORD n = std::min(argumentCount, EXCEPTION_MAXIMUM_PARAMETERS);
        list.assign(arguments, arguments + n);
    }
    // Flag bits other than EXCEPTION_NONCONTINUABLE are dropped here.
    throw pal::StructuredException(code, flags & EXCEPTION_NONCONTINUABLE, std::move(list));
}
