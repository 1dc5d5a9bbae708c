#include "data/config_center.h"

#include <algorithm>
#include <limits>

#include "tessel/zvstringbundle.h"

namespace Stowa {
namespace {

// The service address's key in the framework's string bundle.
constexpr WCHAR kHostBundle[] = u"platform";
constexpr WCHAR kHostKey[] = u"Vemi_DISK_HOST";

constexpr std::size_t kMaxExtraData = 0xFFFF;

template <class T>
T SaturatingAdd(T value, T amount)
{
    return amount > std::numeric_limits<T>::max() - value ? std::numeric_limits<T>::max() : value + amount;
}

template <class T>
T FloorSubtract(T value, T amount)
{
    return amount > value ? T{0} : value - amount;
}

}  // namespace

CConfigCenter::CConfigCenter() { ResetConfig(); }

void CConfigCenter::Initialize(ULONG uin)
{
    ResetConfig();
    m_uin = uin;
}

void CConfigCenter::ResetConfig()
{
    m_uin = 0;
    m_serverUrl = ZvStringBundle::LoadStringW(CZvStringW(kHostBundle) + u":" + kHostKey);
    m_maxRunningTask = 5;
    m_maxTask = 10;
    m_reportSize = 0xA00000;
    m_maxPath = 260;
    m_maxFileName = 260;
    m_folderDeep = 10;
    m_maxFileCount = 10000;
    m_retryInterval = 255;
    m_retryCount = 3;
    m_updateThread = 5;
    m_userCTime = {};
    m_userMTime = {};
    m_fileCount = 0;
    m_usedSpace = 0;
    m_totalSpace = 0xC0000000ull;
    m_userType = 0;
    m_userState = 0;
    m_userRight = 0;
    m_useTimestamp = 1;
    m_timeStampInterval = 0;
    m_maxFileSize = 0x40000000ull;
}

void CConfigCenter::ApplyConfig(const tagConfigAnswer& answer)
{
    m_maxPath = answer.maxPath;
    m_maxFileName = answer.maxFileName;
    m_folderDeep = answer.folderDeep;
    m_maxFileCount = answer.maxFileCount;
    m_limitWord = answer.limitWord;
    m_maxFileSize = ULONGLONG{answer.maxFileSizeKiB} * 1024;
    m_retryInterval = answer.retryInterval;
    m_retryCount = answer.retryCount;
    m_updateThread = std::max(answer.updateThread, kMinUpdateThreads);
    m_limitByte = answer.limitByte;
    m_maxRunningTask = answer.maxRunningTask;
    m_maxTask = answer.maxTask;
    m_reportSize = answer.reportSize;
    m_userCTime = answer.userCTime;
    m_userMTime = answer.userMTime;
    m_fileCount = answer.fileCount;
    m_usedSpace = answer.usedSpace;
    m_userType = answer.userType;
    m_userState = answer.userState;
    m_userRight = answer.userRight;
    m_useTimestamp = answer.useTimestamp;
    m_timeStampInterval = answer.timeStampInterval;
    std::copy(std::begin(answer.rootKey), std::end(answer.rootKey), m_rootKey);
    if (answer.blobFlag == 1) {
        m_extraData.flag = answer.blobFlag;
        m_extraData.bytes.assign(answer.blob.begin(),
                                 answer.blob.begin() + std::min(answer.blob.size(), kMaxExtraData));
    }
}

void CConfigCenter::AddFiles(ULONG count) { m_fileCount = SaturatingAdd(m_fileCount, count); }
void CConfigCenter::RemoveFiles(ULONG count) { m_fileCount = FloorSubtract(m_fileCount, count); }
void CConfigCenter::AddUsedSpace(ULONGLONG bytes) { m_usedSpace = SaturatingAdd(m_usedSpace, bytes); }
void CConfigCenter::RemoveUsedSpace(ULONGLONG bytes) { m_usedSpace = FloorSubtract(m_usedSpace, bytes); }

void CDataMgr::SetRemoteTimeStamp(const FILETIME& time)
{
    if (CompareFileTime(&time, &m_remoteTimeStamp) != 0) m_remoteTimeStamp = time;
}

}  // namespace Stowa
