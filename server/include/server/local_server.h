// The server object of the local file system: look-ups of local files and folders as
// directory entries, file information for uploads, deletion before downloads, folder
// creation, and one-level folder listings for folder uploads, over the machine root's files.
//
// Paths are full Windows paths. FindFileLocal, IsLocalFileExist and the proxies put the
// configured work folder in front of the path they are given (it is normally empty).
//
// Times: every local time these classes report is the file system's own FILETIME, in UTC,
// as the find records give it; nothing is converted to the local time zone, so local
// entries compare with each other and with the disk's entries as they are.
//
// Threads: everything runs on the thread that constructed the server, which pumps its
// queue (kStowaMessage). Listings for uploads run as messages on that thread, and their
// answers arrive there in the order the listings were asked for. A proxy's listing (only
// after Init) reads the folder on the proxy's own thread.
#pragma once

#include <memory>
#include <vector>

#include "server/http_proxy.h"
#include "server/server_base.h"
#include "strata/list_entry.h"

namespace Stowa {

class CLocalServer;

// A find record's attributes as directory-entry flags: folder 1, hidden 4, read-only 8 (the
// local flag 2 is the caller's to add).
ULONG LocalEntryFlags(DWORD attributes);

// The proxy class of the local server. Its listing answers go to the owner as
// CGetFileListMsg, which the local server drops.
class CLocalProxy : public CServerProxy, public CMsgHandler, public CMsgThread {
public:
    CLocalProxy(IServerBase* owner, int index);
    // Stops the proxy's thread, while its handler still exists.
    ~CLocalProxy() override;

    // Starts the proxy's thread and binds the handler to it; 1.
    int Init(ULONG uin) override;
    // Posts the folder's listing to the proxy's thread; the posting result (0 without Init).
    int GetFileList(_DENTRY* folder) override;
    // Work folder + path: 0 created, 11 the parent does not exist, 9 something exists there
    // already, 3 otherwise.
    int CreateFolder(_DENTRY* parent, const CZvStringW& path) override;
    int CreateFileW(const CZvStringW& path) override;
    int DeleteFileW(_DENTRY* entry) override;
    int RenameFile(_DENTRY* entry, const CZvStringW& name) override;

    int OnMessage(CMsgBase* msg) override;
};

// The listing of one folder level for a folder upload; a handler on the server's thread with
// a named thread of its own ("LocalFileTraverse") that runs no listing.
class CLocalFolderTraverse : public CMsgHandler, public CMsgThread {
public:
    explicit CLocalFolderTraverse(CLocalServer* owner);
    // Stops the named thread (waiting up to 5000 ms).
    ~CLocalFolderTraverse() override;
    CLocalFolderTraverse(const CLocalFolderTraverse&) = delete;
    CLocalFolderTraverse& operator=(const CLocalFolderTraverse&) = delete;

    // Posts the listing of path to this handler; 1 when posted, else 0.
    int List(const CZvStringW& path);
    int OnMessage(CMsgBase* msg) override;

    // In the server's idle list; the entry comes first, so the traverser is found from it.
    struct Link {
        LIST_ENTRY entry;
        CLocalFolderTraverse* self;
    } link;

private:
    CLocalServer* m_pOwner;
};

extern template class CServerBase<CLocalProxy>;

class CLocalServer : public CServerBase<CLocalProxy> {
public:
    static constexpr int kTraversers = 5;

    explicit CLocalServer(IFileSystem* fileSystem);
    // Deletes the traversers, each stopping its thread, then the front end.
    ~CLocalServer() override;

    // The file or folder at work folder + path as a new entry of the file system (name,
    // size, flags with 2 for local, creation and last-write time), or null when it does not
    // exist or no entry can be had. The caller owns the entry. Wildcards go to the find
    // function unchanged.
    _DENTRY* FindFileLocal(const CZvStringW& path);
    // 1 with info filled (name, size, flags ORed in, creation and last-write time), or 0 when
    // the path does not exist.
    int GetLocalFileInfo(const CZvStringW& fullPath, IPC::tagFileInfo& info);
    // 1 deleted (a read-only file too), 0 no such file, 3 it exists and could not be deleted
    // (its attributes are then as before).
    int DeleteLocalFile(const CZvStringW& fullPath);
    // 11 an invalid path or a missing parent, 0 created or a folder exists there already, 3
    // otherwise (a file standing there included).
    int CreateLocalFolder(const CZvStringW& fullPath);
    // 11 an invalid path, 5 every traverser busy, 3 the listing could not be posted, else 1:
    // IFileSystem::OnLocalFileListComplete follows with the folder's entries (symbolic links
    // left out, subfolders not entered), their number and the sum of their sizes; code 3 and
    // no list when the folder cannot be read.
    int GetLocalFileList(const CZvStringW& fullPath);
    // Whether work folder + path exists.
    int IsLocalFileExist(const CZvStringW& path);
    // Does nothing.
    void CalculateMd5(_DENTRY* entry);

    // Takes the traversers' answers; every other message is dropped.
    int OnMessage(CMsgBase* msg) override;

private:
    std::vector<std::unique_ptr<CLocalFolderTraverse>> m_traversers;
    LIST_ENTRY m_idleTraversers;
};

}  // namespace Stowa
