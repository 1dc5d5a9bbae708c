// A file system for the proxy's tests: it records every callback, and its entries come from a
// real directory cache and go back to it.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_proxy.h"
#include "strata/list_entry.h"

namespace Stowa::testing {

struct Call {
    Call(std::string s, int c, _DENTRY* e = nullptr, _DENTRY* l = nullptr, CZvStringW t = {}, bool d = false)
        : slot(std::move(s)), code(c), entry(e), list(l), text(std::move(t)), hasData(d)
    {
    }
    std::string slot;
    int code;
    _DENTRY* entry;
    _DENTRY* list;
    CZvStringW text;
    bool hasData;
};

// Records every callback; entries come from a real cache and go back to it.
class RecordingFs : public IFileSystem, public IServerBase {
public:
    RecordingFs() : cache(DCache::Init()) {}
    ~RecordingFs() override
    {
        for (Call& c : calls) {
            if (c.list) DCache::FreeEntry(cache, c.list);
        }
        for (_DENTRY* e : taken)
            DCache::FreeEntry(cache, e);
        for (LocalListing& l : localListings)
            DiskUtil::FreeFileTaskList(l.list);
        DCache::Destroy(cache);
    }
    IFileSystem* GetFileSystem() override { return this; }

    int IsUpdating() override { return 0; }
    void OnUpdateComplete(int code) override { calls.push_back({"Update", code}); }
    void OnUpdateTimestampComplete(const FILETIME* time, int code) override
    {
        calls.push_back({"Timestamp", code, nullptr, nullptr, {}, time != nullptr});
    }
    void OnGetFileListComplete(_DENTRY*, _DENTRY*, int, int, int) override {}
    void OnGetFileListComplete(int, _DENTRY* folder, _DENTRY* list, int code) override
    {
        calls.push_back({"List", code, folder, list});
    }
    void OnUpdateTimestampComplete(int, const FILETIME* time, int code) override
    {
        calls.push_back({"Timestamp", code, nullptr, nullptr, {}, time != nullptr});
    }
    void OnCreateFileComplete(_DENTRY*, const CZvStringW& path, _DENTRY* entry, const FILETIME*, int code, int) override
    {
        if (entry) taken.push_back(entry);
        calls.push_back({"Create", code, entry, nullptr, path});
    }
    void OnCopyFileComplete(_DENTRY*, const CZvStringW& path, _DENTRY* entry, const FILETIME*, int code) override
    {
        if (entry) taken.push_back(entry);
        calls.push_back({"Copy", code, entry, nullptr, path});
    }
    void OnDeleteFileComplete(_DENTRY* entry, const FILETIME* time, int code) override
    {
        calls.push_back({"Delete", code, entry, nullptr, {}, time != nullptr});
    }
    void OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME*, const FILETIME* parentTime,
                              int code) override
    {
        calls.push_back({"Rename", code, entry, nullptr, name ? *name : CZvStringW(), parentTime != nullptr});
    }
    void OnCommentFileComplete(_DENTRY*, const CZvStringW*, const FILETIME*, const FILETIME*, int) override {}
    void AddRefEntry(_DENTRY*) override {}
    void ReleaseEntry(_DENTRY*) override {}
    _DENTRY* GetRootEntry() override { return cache->root; }
    void SaveEntry(_DENTRY*) override {}
    void LoadChildren(_DENTRY*, int, int) override {}
    void CloseFolder(_DENTRY*, int) override {}
    void ReleaseEntryPath(_DENTRY*) override {}
    _DENTRY* AllocEntry() override { return DCache::AllocEntry(cache); }
    void FreeEntry(_DENTRY* entry) override { DCache::FreeEntry(cache, entry); }
    _DENTRY* GetNextUpdate() override { return nullptr; }
    void OnLocalNotify(int, const CZvStringW&) override {}
    void OnConfigComplete(int code) override { calls.push_back({"Config", code}); }
    void OnMoveFileComplete(_DENTRY* entry, _DENTRY*, const CZvStringW&, const FILETIME*, int code) override
    {
        calls.push_back({"Move", code, entry});
    }
    void OnApplyDiskComplete(int code) override { calls.push_back({"ApplyDisk", code}); }
    void OnPreUploadComplete(const CZvStringW& path, tagPreUploadData* data, int code) override
    {
        if (data) lastSlot = *data;
        calls.push_back({"PreUpload", code, nullptr, nullptr, path, data != nullptr});
    }
    void OnPreDownloadComplete(const CZvStringW& path, _DENTRY* entry, tagPreDownloadData* data, int code) override
    {
        calls.push_back({"PreDownload", code, entry, nullptr, path, data != nullptr});
    }
    void OnResumeComplete(_DENTRY* entry, tagPreUploadData* data, int code) override
    {
        calls.push_back({"Resume", code, entry, nullptr, {}, data != nullptr});
    }
    void OnDataImportComplete(int code) override { calls.push_back({"DataImport", code}); }
    void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                 int code) override
    {
        localListings.push_back({path, list, count, size, code, GetCurrentThreadId()});
    }
    void OnReportProgressComplete(int code) override { calls.push_back({"Progress", code}); }

    _DCACHE* cache;
    std::vector<Call> calls;
    std::vector<_DENTRY*> taken;
    tagPreUploadData lastSlot;  // of the last pre-upload answer that had one

    struct LocalListing {
        CZvStringW path;
        DiskUtil::tagFileTask* list;
        int count;
        ULONGLONG size;
        int code;
        DWORD thread;  // that the callback ran on
    };
    std::vector<LocalListing> localListings;

    // The records of a listing, head first.
    static std::vector<DiskUtil::tagFileTask*> Records(DiskUtil::tagFileTask* list)
    {
        std::vector<DiskUtil::tagFileTask*> out;
        if (!list) return out;
        out.push_back(list);
        for (LIST_ENTRY* e = list->link.Flink; e != &list->link; e = e->Flink)
            out.push_back(reinterpret_cast<DiskUtil::tagFileTask*>(e));
        return out;
    }
};

// A file system that walks a tree as the remote one does: GetNextUpdate hands out queued
// folders, each background listing's child folders join the queue under their folder, and a
// listing that failed empties the queue, as a cancelled walk does. It counts the folders it
// handed out and has not heard of again (the listings in flight).
class WalkFs : public RecordingFs {
public:
    struct Listing {
        _DENTRY* folder;
        int background;
        int primary;
        int code;
    };

    int IsUpdating() override { return walking; }
    _DENTRY* GetNextUpdate() override
    {
        if (queue.empty()) return nullptr;
        _DENTRY* folder = queue.front();
        queue.pop_front();
        maxInFlight = std::max(maxInFlight, ++inFlight);
        return folder;
    }
    void OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int primary, int code) override
    {
        if (background) --inFlight;
        listings.push_back({folder, background, primary, code});
        if (list) Adopt(folder, list, background);
        if (code != 200 && code != 1018 && code != 8 && code != 1019) queue.clear();
        if (afterListing) afterListing();
    }
    void OnUpdateComplete(int code) override
    {
        walking = 0;
        RecordingFs::OnUpdateComplete(code);
    }
    void ReleaseEntryPath(_DENTRY* entry) override { released.push_back(entry); }

    int TimesListed(const _DENTRY* folder) const
    {
        int n = 0;
        for (const Listing& l : listings)
            n += l.folder == folder;
        return n;
    }
    // Starts a walk at folder.
    void StartWalk(_DENTRY* folder)
    {
        walking = 1;
        queue.push_back(folder);
    }

    int walking = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    std::deque<_DENTRY*> queue;
    std::vector<Listing> listings;
    std::vector<_DENTRY*> released;
    std::function<void()> afterListing;

private:
    // The listed entries become the folder's children.
    void Adopt(_DENTRY* folder, _DENTRY* list, int background)
    {
        while (_DENTRY* child = DEntry::FindChildFirst(list)) {
            ListEntry::RemoveEntryList(&child->siblingLink);
            --list->count;
            DEntry::AddChild(folder, child);
            if (background && DEntry::IsFolder(child)) queue.push_back(child);
        }
        DCache::FreeEntry(cache, list);
    }
};

// Pumps the thread's queue, dispatching the library's messages, until done() or 20 seconds
// passed; done()'s last value.
inline bool PumpUntil(const std::function<bool()>& done)
{
    CMsgHelper helper;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) helper.DispatchMessageW(msg.wParam, msg.lParam);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
    }
    return done();
}

// Pumps until fs has one more callback; that callback.
inline const Call& NextCall(RecordingFs& fs)
{
    const size_t before = fs.calls.size();
    EXPECT_TRUE(PumpUntil([&] { return fs.calls.size() > before; })) << "no callback";
    if (fs.calls.size() == before) fs.calls.push_back({"none", -1});
    return fs.calls.back();
}

}  // namespace Stowa::testing
