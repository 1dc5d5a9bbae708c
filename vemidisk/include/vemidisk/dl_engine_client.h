// The download-engine client: hands download tasks to the download engine ("Morvaledl.exe",
// a local server, or else the in-process library "Brantoc.dll", both from the engine folder)
// and turns the engine's events into calls of a CDownloadNotify sink.
//
// Threads and rules:
//  1. Every operation but IsConnected, FindTaskByUrl and FindTaskById only queues a command for
//     the client's worker thread and returns 1; the worker makes every engine call.
//  2. Sink calls come on the worker thread (a failed add: completion with result 1) or on the
//     engine's event threads, never while the client holds one of its locks.
//  3. Completion results: 0 done, 1 the task never reached the engine (a duplicate address, no
//     engine, a record field that does not fit), 2 network or server failure, 3 the local file
//     could not be written, 4 SHA-1 mismatch.
//  4. A lost local server is noticed within about 1.5 s; the client connects again (twice to
//     the server, then to the in-process engine) and adds every task it kept again, which the
//     engine continues from its partial file.
//  5. After RemoveTask has been carried out by the worker, no event of that task reaches the
//     sink; DestroyDownloadInstance waits for the worker (at most 5 s).
#pragma once

#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Download {

struct DownloadTaskInfo {
    CZvStringW url, localPath, referer, cookie, fifthText, sixthText;
    DWORD firstValue = 0;
    ULONGLONG fileSize = 0;
    DWORD forceSmallFile = 0;
    BYTE firstFlag = 0;
    BYTE secondFlag = 1;
    BYTE sha1[20] = {};
    DWORD lastValue = 5;
};

// One task as the client keeps it.
struct DownloadTaskEntry {
    DWORD userData = 0;  // the caller's incoming id value at AddTask
    ULONG clientId = 0;
    ULONGLONG size = 0;
    CZvStringW url, localPath;
    bool finished = false;
    int result = 0;
    ULONG perMille = 0, speed = 0;
    ULONG lastOther = 0;
    bool removed = false;
};

// The configuration a caller passes; sent to the engine and again after every reconnect.
struct DownloadConfig {
    DWORD value = 0;
    CZvStringW text1, text2, text3, text4;
    WORD shortValue = 0;
};

class CDownloadNotify {
public:
    virtual ~CDownloadNotify() = default;
    virtual void OnSize(ULONG, ULONGLONG) {}
    virtual void OnFileName(ULONG, const CZvStringW&) {}
    virtual void OnProgress(ULONG, ULONG, ULONG) {}
    virtual void OnComplete(ULONG, int) {}
    virtual void OnOther(ULONG, ULONG) {}
};

class CIDownload {
public:
    virtual ~CIDownload() = default;
    // id: in, the caller's user data; out, the client task id (counted from 1).
    virtual int AddTask(const DownloadTaskInfo& info, ULONG& id) = 0;
    virtual int RemoveTaskByUrl(const CZvStringW& url) = 0;
    virtual int RemoveTask(ULONG id) = 0;
    virtual int SetOption1(LONG value) = 0;
    virtual int SetOption2(LONG value) = 0;
    virtual int SetOption3(LONG value) = 0;
    virtual int SetConfig(const DownloadConfig& config) = 0;
    virtual int IsConnected() = 0;
    // 1 and a copy of the entry, or 0.
    virtual int FindTaskByUrl(const CZvStringW& url, DownloadTaskEntry& out) = 0;
    virtual int FindTaskById(ULONG id, DownloadTaskEntry& out) = 0;
};

}  // namespace Download

extern "C" {
// engineFolder: a Windows path; empty: the host program's folder. Null for a null sink.
Download::CIDownload* CreateDownloadInstance(Download::CDownloadNotify* sink, DWORD clientId, LPCWSTR engineFolder);
void DestroyDownloadInstance(Download::CIDownload* client);
}
