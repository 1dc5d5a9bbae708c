// A file system for the proxy's tests: it records every callback, and its entries come from a
// real directory cache and go back to it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/http_proxy.h"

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
        DCache::Destroy(cache);
    }
    IFileSystem* GetFileSystem() override { return this; }

    int IsUpdating() override { return 0; }
    void OnUpdateComplete(int code) override { calls.push_back({"Update", code}); }
    void OnUpdateTimestampComplete(const FILETIME*, int code) override { calls.push_back({"Timestamp", code}); }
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
    void OnLocalFileListComplete(const CZvStringW&, DiskUtil::tagFileTask*, int, ULONGLONG, int) override {}
    void OnReportProgressComplete(int code) override { calls.push_back({"Progress", code}); }

    _DCACHE* cache;
    std::vector<Call> calls;
    std::vector<_DENTRY*> taken;
};

// Pumps the thread's queue for the proxy's channel until fs has one more callback; that
// callback.
inline const Call& NextCall(RecordingFs& fs, CHttpProxy& proxy)
{
    const size_t before = fs.calls.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs.calls.size() == before && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) proxy.Channel().DispatchMessageW(msg.wParam, msg.lParam);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
    }
    EXPECT_GT(fs.calls.size(), before) << "no callback";
    if (fs.calls.size() == before) fs.calls.push_back({"none", -1});
    return fs.calls.back();
}

}  // namespace Stowa::testing
