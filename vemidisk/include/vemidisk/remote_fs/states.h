// The named states of the remote file system's request and answer machine.
#pragma once

#include "ledgerfs/dcache.h"
#include "tessel/zvstring.h"

namespace Stowa {

// What the copy and move engine is doing: one operation for a task at a time. GetMode
// reports it as its number (0 when idle).
enum class RemoteMode { kIdle = 0, kMove = 1, kCopy = 2, kFolderUpdate = 3 };

// The folder create a folder copy has out at the service.
struct FolderCreate {
    enum class Stage {
        kNone,    // no create out
        kOut,     // the copy waits for its answer and goes on with it
        kUndone,  // the copy was undone meanwhile: the answer only brings the cache up to date
                  // and is reported to nobody
    };
    Stage stage = Stage::kNone;
    CZvStringW path;
};

// An answer whose folder is listed before it is reported, because a resent command may have
// met its own result.
struct ResentConfirm {
    enum class Kind {
        kNone,
        kCreate,
        kCopyFolder,  // kCopyFolder, kCopyFile: a step of the copy under way, which goes on once
        kCopyFile,    // confirmed
        kDelete,
        kRename,
        kMove,
    };
    Kind kind = Kind::kNone;
    CZvStringW path;  // the entry the command named (a move's: where it went)
    CZvStringW name;  // a rename's new name
    int code = 0;     // the answer as the service gave it
    _DENTRY* folder = nullptr;
};

}  // namespace Stowa
