// CStowaDb: the network disk's database of one user, opened once per mount at
// <application data>\Morvale\VemiDisk\<user number>.db (its journal beside it ends in ".dj").
// The folders and the file are private to the user.
//
// One instance (Singleton), used on the plugin core's thread.
#pragma once

#include "pal/windows.h"
#include "strata/btree_domain.h"
#include "strata/singleton.h"

namespace Stowa {

// The names of the database: the file name format and its domains.
namespace Db {
inline constexpr const WCHAR* File = u"%lu.db";
inline constexpr const WCHAR* Local = u":local";      // the local entry store (not created)
inline constexpr const WCHAR* Remote = u":remote";    // the cached entries of the user's disk
inline constexpr const WCHAR* Recycle = u":recycle";  // Remote + Recycle: the recycle domain
inline constexpr const WCHAR* Version = u":version";  // not used
inline constexpr const WCHAR* Share = u":share";      // not used
inline constexpr const WCHAR* Task = u":task";        // the task records (no index)
}  // namespace Db

class CStowaDb : public CBTree, public Singleton<CStowaDb> {
public:
    CStowaDb() = default;
    // Commits what was not flushed yet; the base then closes the database.
    ~CStowaDb() override;

    // Opens the user's file, creating the two folders when missing (existing ones are used).
    // 1, or 0 when the application-data folder is unknown, a folder cannot be made or the
    // open fails.
    int Open(ULONG uin);
    using CBTree::Open;

    using Singleton<CStowaDb>::GetSingleton;
    using Singleton<CStowaDb>::GetSingletonPtr;
};

}  // namespace Stowa
