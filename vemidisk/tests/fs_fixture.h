// A mounted remote file system over the scripted server and an in-memory database, with
// helpers to build listings and to check the cache, the store and the references.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pal/message.h"
#include "scripted.h"
#include "strata/disk_util.h"

namespace vemidisk_test {

using RemoteFs = CRemoteFileSystemOf<ScriptedServer>;

inline std::string Narrow(const CZvStringW& text)
{
    CZvStringA out;
    DiskUtil::WCharToMByte(text, out);
    return std::string(out.GetString());
}

inline CZvStringW W(const char* text)
{
    CZvStringW out;
    DiskUtil::MByteToWChar(CZvStringA(text), out);
    return out;
}

inline FILETIME Seconds(LONGLONG s) { return DiskUtil::UtcToFileTime(s); }

// One listed child: a name ending in "/" is a folder.
struct Listed {
    std::string name;
    LONGLONG mtime = 100;
    ULONGLONG size = 1;
};

class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.Open(CZvStringW()), 0);
        config.Initialize(1);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the posts
        ASSERT_TRUE(SUCCEEDED(ZvTimer::Initialize()));
        ASSERT_EQ(fs.Mount(&core), 0);
        SetDiskStamp(1000);
    }
    void TearDown() override
    {
        Pump();
        ZvTimer::Uninitialize();
    }

    ScriptedServer& server() { return fs.GetServer(); }
    _DENTRY* root() { return fs.GetRootEntry(); }

    void SetDiskStamp(LONGLONG s)
    {
        config.SetUserMTime(Seconds(s));
        root()->stamps.diskStamp = Seconds(s);
    }

    // Runs the messages the file system posted to itself.
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) {
                fs.DispatchMessageW(msg.wParam, msg.lParam);
            } else {
                ::DispatchMessageW(&msg);
            }
        }
    }

    _DENTRY* MakeList(const std::vector<Listed>& children, LONGLONG mtime = 500)
    {
        _DENTRY* head = fs.AllocEntry();
        head->flags = kEntryFolder;
        head->modificationTime = Seconds(mtime);
        for (const Listed& c : children) {
            _DENTRY* e = fs.AllocEntry();
            std::string name = c.name;
            if (!name.empty() && name.back() == '/') {
                name.pop_back();
                e->flags = kEntryFolder | kEntryFromServer;
            } else {
                e->flags = kEntryFromServer;
                e->size = c.size;
                e->sha[0] = 0x5A;
            }
            DEntry::SetName(e, W(name.c_str()).GetString());
            e->modificationTime = Seconds(c.mtime);
            DEntry::AddChild(head, e);
        }
        return head;
    }

    // Lists a folder through the priority listing and answers it with children.
    void List(const char* path, const std::vector<Listed>& children, LONGLONG mtime = 500)
    {
        _DENTRY* folder = fs.FindEntry(W(path));
        ASSERT_NE(folder, nullptr) << path;
        fs.GetFileList(folder, 1);
        fs.ReleaseEntryPath(folder);
        ASSERT_EQ(server().Last().op, "GetFileList");
        fs.OnGetFileListComplete(server().Last().entry, MakeList(children, mtime), 0, 0, 200);
        m_answered = server().Calls().size();
    }

    // The folder's children as the cache has them, in list order ("name/" for folders),
    // deleted ones left out.
    std::string CacheChildren(const char* path)
    {
        _DENTRY* folder = fs.FindEntry(W(path));
        if (folder == nullptr) return "<none>";
        std::string out;
        fs.LoadChildren(folder, 0, 0);
        for (_DENTRY* c = fs.FirstChild(folder); c != nullptr; c = fs.NextChild(folder, c)) {
            out += (out.empty() ? "" : ",") + Narrow(DEntry::GetName(c)) + (DEntry::IsFolder(c) ? "/" : "");
        }
        fs.CloseFolder(folder, 0);
        fs.ReleaseEntryPath(folder);
        return out;
    }

    // The folder's child records in key order.
    std::string StoreChildren(const char* path)
    {
        _DENTRY* folder = fs.FindEntry(W(path));
        if (folder == nullptr) return "<none>";
        std::map<std::string, bool> names;
        _DENTRY tmp;
        DEntry::InitDentry(&tmp);
        for (int more = fs.GetDataMgr()->FirstChildRecord(folder, &tmp); more;
             more = fs.GetDataMgr()->NextChildRecord(folder, &tmp)) {
            names[Narrow(DEntry::GetName(&tmp))] = DEntry::IsFolder(&tmp);
        }
        DEntry::ResetDentry(&tmp);
        fs.ReleaseEntryPath(folder);
        std::string out;
        for (const auto& [name, folderFlag] : names)
            out += (out.empty() ? "" : ",") + name + (folderFlag ? "/" : "");
        return out;
    }

    // Every entry of the cache with references, as "name:refs".
    std::string Referenced()
    {
        std::string out;
        _DCACHE* cache = fs.GetCache();
        for (PLIST_ENTRY link = cache->entries.Flink; link != &cache->entries; link = link->Flink) {
            auto* e = reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, cacheLink));
            if (e->refs != 0) out += Narrow(DEntry::GetName(e)) + ":" + std::to_string(e->refs) + " ";
        }
        return out;
    }

    std::string Events()
    {
        std::string out;
        for (const auto& e : core.events) {
            out += e.what + "(" + Narrow(e.path) + (e.other.IsEmpty() ? "" : "," + Narrow(e.other)) + "," +
                   std::to_string(e.code) + ") ";
        }
        return out;
    }

    // The requests answered so far.
    std::size_t m_answered = 0;
    CStowaDb db;
    CConfigCenter config;
    RecordingCore core;
    RemoteFs fs;
};

}  // namespace vemidisk_test
