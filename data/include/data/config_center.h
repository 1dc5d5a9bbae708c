// CConfigCenter: the network disk's limits (tasks, path and name lengths, file size and count,
// folder depth, retries, server proxies, progress step), the state of the user's disk (times,
// used space, file count, user type, state and right, root folder id) and the service address.
// It starts with built-in defaults (ResetConfig); the service's configuration answer replaces
// most of them through ApplyConfig.
//
// One instance (Singleton), read and written on the plugin core's thread.
#pragma once

#include <vector>

#include "pal/windows.h"
#include "strata/singleton.h"
#include "tessel/zvstring.h"

namespace Stowa {

// The configuration answer's values, as the service access has read them from the wire.
struct tagConfigAnswer {
    WORD maxPath = 0;
    WORD maxFileName = 0;
    WORD folderDeep = 0;
    WORD maxFileCount = 0;
    WORD limitWord = 0;  // the fifth limit of the group; nothing reads it
    DWORD maxFileSizeKiB = 0;
    BYTE retryInterval = 0;
    BYTE retryCount = 0;
    BYTE updateThread = 0;
    BYTE limitByte = 0;  // a further byte of the group; nothing reads it
    BYTE maxRunningTask = 0;
    BYTE maxTask = 0;
    DWORD reportSize = 0;
    FILETIME userCTime = {};
    FILETIME userMTime = {};
    DWORD fileCount = 0;
    ULONGLONG usedSpace = 0;
    BYTE userType = 0;
    BYTE userState = 0;
    BYTE userRight = 0;
    BYTE useTimestamp = 0;
    DWORD timeStampInterval = 0;
    BYTE rootKey[16] = {};
    BYTE blobFlag = 0;       // 1: blob holds the answer's extra data
    std::vector<BYTE> blob;  // at most 65535 bytes
};

// The extra data the configuration answer carries.
struct tagConfigExtraData {
    BYTE flag = 1;
    std::vector<BYTE> bytes;  // its length is the record's 16-bit length
};

class CConfigCenter : public Singleton<CConfigCenter> {
public:
    // The smallest number of server proxies an answer may ask for.
    static constexpr BYTE kMinUpdateThreads = 3;

    CConfigCenter();
    // Copies are independent: each owns its own extra data.
    CConfigCenter(const CConfigCenter& other) = default;
    CConfigCenter& operator=(const CConfigCenter& other) = default;
    virtual ~CConfigCenter() = default;

    // The defaults, then the user number.
    void Initialize(ULONG uin);
    // Takes the configuration answer: every limit and the disk's state, the root folder id and,
    // when the answer carries it, the extra data. Total space, user number, work folder and
    // service address stay. The maximum file size is the answer's KiB in 64 bits.
    void ApplyConfig(const tagConfigAnswer& answer);
    void Save() {}

    ULONG GetUin() const { return m_uin; }
    const CZvStringW& GetWorkFolder() const { return m_workFolder; }
    void SetWorkFolder(const CZvStringW& folder) { m_workFolder = folder; }
    const CZvStringW& GetServerUrl() const { return m_serverUrl; }
    int GetMaxRunningTask() const { return m_maxRunningTask; }
    int GetMaxTask() const { return m_maxTask; }
    ULONG GetReportSize() const { return m_reportSize; }
    WORD GetMaxPath() const { return m_maxPath; }
    WORD GetMaxFileName() const { return m_maxFileName; }
    WORD GetFolderDeep() const { return m_folderDeep; }
    ULONG GetMaxFileCount() const { return m_maxFileCount; }
    BYTE GetRetryInterval() const { return m_retryInterval; }
    BYTE GetRetryCount() const { return m_retryCount; }
    BYTE GetUpdateThread() const { return m_updateThread; }
    const FILETIME& GetUserCTime() const { return m_userCTime; }
    const FILETIME& GetUserMTime() const { return m_userMTime; }
    void SetUserMTime(const FILETIME& time) { m_userMTime = time; }
    ULONG GetFileCount() const { return m_fileCount; }
    void SetFileCount(ULONG count) { m_fileCount = count; }
    ULONGLONG GetUsedSpace() const { return m_usedSpace; }
    void SetUsedSpace(ULONGLONG bytes) { m_usedSpace = bytes; }
    // The changes the service's answers report; the figures stop at 0 (and at their largest
    // value) rather than wrap, whatever the answers claim.
    void AddFiles(ULONG count);
    void RemoveFiles(ULONG count);
    void AddUsedSpace(ULONGLONG bytes);
    void RemoveUsedSpace(ULONGLONG bytes);
    ULONGLONG GetTotalSpace() const { return m_totalSpace; }
    BYTE GetUserType() const { return m_userType; }
    BYTE GetUserState() const { return m_userState; }
    BYTE GetUserRight() const { return m_userRight; }
    BYTE IsUseTimestamp() const { return m_useTimestamp; }
    ULONG GetTimeStampInterval() const { return m_timeStampInterval; }
    const BYTE* GetRootKey() const { return m_rootKey; }
    const tagConfigExtraData& GetExtraData() const { return m_extraData; }
    ULONGLONG GetMaxFileSize() const { return m_maxFileSize; }

protected:
    // The built-in defaults; the work folder, the two values nothing reads, the root folder id
    // and the extra data stay.
    void ResetConfig();

private:
    ULONG m_uin = 0;
    CZvStringW m_workFolder;
    CZvStringW m_serverUrl;
    BYTE m_maxRunningTask = 0;
    BYTE m_maxTask = 0;
    ULONG m_reportSize = 0;
    WORD m_maxPath = 0;
    WORD m_maxFileName = 0;
    WORD m_folderDeep = 0;
    WORD m_maxFileCount = 0;
    WORD m_limitWord = 0;
    BYTE m_retryInterval = 0;
    BYTE m_retryCount = 0;
    BYTE m_updateThread = 0;
    BYTE m_limitByte = 0;
    FILETIME m_userCTime = {};
    FILETIME m_userMTime = {};
    ULONG m_fileCount = 0;
    ULONGLONG m_usedSpace = 0;
    ULONGLONG m_totalSpace = 0;
    BYTE m_userType = 0;
    BYTE m_userState = 0;
    BYTE m_userRight = 0;
    BYTE m_useTimestamp = 0;
    ULONG m_timeStampInterval = 0;
    BYTE m_rootKey[16] = {};
    tagConfigExtraData m_extraData;
    ULONGLONG m_maxFileSize = 0;
};

// Update counters and the remote time stamp; exported, not used by the system.
class CDataMgr : public Singleton<CDataMgr> {
public:
    CDataMgr() = default;
    virtual ~CDataMgr() = default;

    ULONG GetRemoteUpdateCount() const { return m_remoteUpdateCount; }
    ULONG GetLocalUpdateCount() const { return m_localUpdateCount; }
    void SetRemoteUpdateCount(ULONG count) { m_remoteUpdateCount = count; }
    void SetLocalUpdateCount(ULONG count) { m_localUpdateCount = count; }
    const FILETIME& GetRemoteTimeStamp() const { return m_remoteTimeStamp; }
    // Stores the time when it differs from the one held.
    void SetRemoteTimeStamp(const FILETIME& time);
    void Load(ULONG) {}
    void Save() {}

private:
    ULONG m_remoteUpdateCount = 0;
    ULONG m_localUpdateCount = 0;
    FILETIME m_remoteTimeStamp = {};
};

}  // namespace Stowa
