#include "data/config_center.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tessel/zvstringbundle.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa;

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }
ULONGLONG Time(const FILETIME& t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
FILETIME MakeTime(ULONGLONG value) { return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }

// Each limit and value of the disk's state with its reader.
struct Field {
    const char* name;
    std::function<ULONGLONG(const CConfigCenter&)> read;
};

const Field kFields[] = {
    {"max running tasks", [](const CConfigCenter& c) { return c.GetMaxRunningTask(); }},
    {"max tasks", [](const CConfigCenter& c) { return c.GetMaxTask(); }},
    {"report step", [](const CConfigCenter& c) { return c.GetReportSize(); }},
    {"max path", [](const CConfigCenter& c) { return c.GetMaxPath(); }},
    {"max file name", [](const CConfigCenter& c) { return c.GetMaxFileName(); }},
    {"folder depth", [](const CConfigCenter& c) { return c.GetFolderDeep(); }},
    {"max file count", [](const CConfigCenter& c) { return c.GetMaxFileCount(); }},
    {"retry interval", [](const CConfigCenter& c) { return c.GetRetryInterval(); }},
    {"retry count", [](const CConfigCenter& c) { return c.GetRetryCount(); }},
    {"update threads", [](const CConfigCenter& c) { return c.GetUpdateThread(); }},
    {"creation time", [](const CConfigCenter& c) { return Time(c.GetUserCTime()); }},
    {"modification time", [](const CConfigCenter& c) { return Time(c.GetUserMTime()); }},
    {"file count", [](const CConfigCenter& c) { return c.GetFileCount(); }},
    {"used space", [](const CConfigCenter& c) { return c.GetUsedSpace(); }},
    {"total space", [](const CConfigCenter& c) { return c.GetTotalSpace(); }},
    {"user type", [](const CConfigCenter& c) { return c.GetUserType(); }},
    {"user state", [](const CConfigCenter& c) { return c.GetUserState(); }},
    {"user right", [](const CConfigCenter& c) { return c.GetUserRight(); }},
    {"use time stamps", [](const CConfigCenter& c) { return c.IsUseTimestamp(); }},
    {"time-stamp interval", [](const CConfigCenter& c) { return c.GetTimeStampInterval(); }},
    {"max file size", [](const CConfigCenter& c) { return c.GetMaxFileSize(); }},
    {"user number", [](const CConfigCenter& c) { return c.GetUin(); }},
};

// The value of every field of kFields, in its order.
using Values = std::vector<ULONGLONG>;

Values Read(const CConfigCenter& config)
{
    Values values;
    for (const Field& field : kFields)
        values.push_back(field.read(config));
    return values;
}

void ExpectValues(const CConfigCenter& config, const Values& expected)
{
    const Values actual = Read(config);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[i], expected[i]) << kFields[i].name;
}

const Values kDefaultsFor12345 = {5, 10, 0xA00000, 260,        260, 10, 10000, 255, 3, 5,          0,
                                  0, 0,  0,        0xC0000000, 0,   0,  0,     1,   0, 0x40000000, 12345};

tagConfigAnswer SampleAnswer()
{
    tagConfigAnswer answer;
    answer.maxPath = 300;
    answer.maxFileName = 120;
    answer.folderDeep = 16;
    answer.maxFileCount = 50000;
    answer.limitWord = 77;
    answer.maxFileSizeKiB = 2048;
    answer.retryInterval = 30;
    answer.retryCount = 7;
    answer.updateThread = 8;
    answer.limitByte = 1;
    answer.maxRunningTask = 2;
    answer.maxTask = 40;
    answer.reportSize = 65536;
    answer.userCTime = MakeTime(0x01D0000011112222ull);
    answer.userMTime = MakeTime(0x01D0000033334444ull);
    answer.fileCount = 123;
    answer.usedSpace = 0x123456789ull;
    answer.userType = 2;
    answer.userState = 1;
    answer.userRight = 4;
    answer.useTimestamp = 0;
    answer.timeStampInterval = 600;
    for (int i = 0; i < 16; ++i)
        answer.rootKey[i] = static_cast<BYTE>(0xC0 + i);
    answer.blobFlag = 1;
    answer.blob = {9, 8, 7};
    return answer;
}

// What SampleAnswer leaves: total space and user number stay, the rest is the answer's.
const Values kAfterSample = {2,
                             40,
                             65536,
                             300,
                             120,
                             16,
                             50000,
                             30,
                             7,
                             8,
                             0x01D0000011112222ull,
                             0x01D0000033334444ull,
                             123,
                             0x123456789ull,
                             0xC0000000,
                             2,
                             1,
                             4,
                             0,
                             600,
                             2048ull * 1024,
                             12345};

class ConfigCenterTest : public ::testing::Test {
protected:
    vemi::testing::TempRoot root;
};

TEST_F(ConfigCenterTest, InitializeGivesTheDefaultsAndTheServiceAddressFromTheBundle)
{
    root.WriteFile(ZvStringBundle::kDefaultFile, "[platform]\r\nVemi_DISK_HOST=disk.example.test:8080\r\n");
    CConfigCenter config;
    EXPECT_EQ(CConfigCenter::GetSingleton(), &config);
    config.Initialize(12345);
    ExpectValues(config, kDefaultsFor12345);
    EXPECT_EQ(Text(config.GetServerUrl()), u"disk.example.test:8080");
    EXPECT_EQ(Text(config.GetWorkFolder()), u"");
    EXPECT_EQ(config.GetExtraData().flag, 1);
    EXPECT_TRUE(config.GetExtraData().bytes.empty());
    const BYTE zeros[16] = {};
    EXPECT_EQ(0, std::memcmp(config.GetRootKey(), zeros, 16));
}

TEST_F(ConfigCenterTest, ServiceAddressIsEmptyWithoutABundleEntry)
{
    CConfigCenter config;
    config.Initialize(1);
    EXPECT_EQ(Text(config.GetServerUrl()), u"");
}

TEST_F(ConfigCenterTest, AnAnswerSetsItsValuesAndLeavesTotalSpaceUserAndAddresses)
{
    root.WriteFile(ZvStringBundle::kDefaultFile, "[platform]\r\nVemi_DISK_HOST=host:1\r\n");
    CConfigCenter config;
    config.Initialize(12345);
    config.SetWorkFolder(u"C:\\work");
    config.ApplyConfig(SampleAnswer());
    ExpectValues(config, kAfterSample);
    EXPECT_EQ(Text(config.GetServerUrl()), u"host:1");
    EXPECT_EQ(Text(config.GetWorkFolder()), u"C:\\work");
    EXPECT_EQ(0, std::memcmp(config.GetRootKey(), SampleAnswer().rootKey, 16));
    EXPECT_EQ(config.GetExtraData().bytes, (std::vector<BYTE>{9, 8, 7}));
}

TEST_F(ConfigCenterTest, AnswerValuesThatAreAdjusted)
{
    struct Case {
        const char* name;
        std::function<void(tagConfigAnswer&)> change;
        const char* field;
        ULONGLONG expected;
    } cases[] = {
        {"no update threads", [](tagConfigAnswer& a) { a.updateThread = 0; }, "update threads", 3},
        {"two update threads", [](tagConfigAnswer& a) { a.updateThread = 2; }, "update threads", 3},
        {"three update threads", [](tagConfigAnswer& a) { a.updateThread = 3; }, "update threads", 3},
        {"4 GiB file size", [](tagConfigAnswer& a) { a.maxFileSizeKiB = 4u << 20; }, "max file size", 1ull << 32},
        {"largest file size", [](tagConfigAnswer& a) { a.maxFileSizeKiB = 0xFFFFFFFFu; }, "max file size",
         0xFFFFFFFFull * 1024},
        {"zero file size", [](tagConfigAnswer& a) { a.maxFileSizeKiB = 0; }, "max file size", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CConfigCenter config;
        config.Initialize(12345);
        tagConfigAnswer answer = SampleAnswer();
        c.change(answer);
        config.ApplyConfig(answer);
        for (const Field& field : kFields) {
            if (std::string(field.name) == c.field) {
                EXPECT_EQ(field.read(config), c.expected);
            }
        }
    }
}

TEST_F(ConfigCenterTest, ExtraDataChangesOnlyWhenTheAnswerCarriesIt)
{
    CConfigCenter config;
    config.Initialize(1);
    config.ApplyConfig(SampleAnswer());
    tagConfigAnswer without = SampleAnswer();
    without.blobFlag = 0;
    without.blob = {1};
    config.ApplyConfig(without);
    EXPECT_EQ(config.GetExtraData().bytes, (std::vector<BYTE>{9, 8, 7}));
    tagConfigAnswer huge = SampleAnswer();
    huge.blob.assign(70000, 0x42);
    config.ApplyConfig(huge);
    EXPECT_EQ(config.GetExtraData().bytes.size(), 0xFFFFu) << "its length is a 16-bit figure";
}

TEST_F(ConfigCenterTest, ASecondInitializeResetsLimitsButKeepsExtraDataAndRootKey)
{
    CConfigCenter config;
    config.Initialize(12345);
    config.ApplyConfig(SampleAnswer());
    config.Initialize(12345);
    ExpectValues(config, kDefaultsFor12345);
    EXPECT_EQ(0, std::memcmp(config.GetRootKey(), SampleAnswer().rootKey, 16));
    EXPECT_EQ(config.GetExtraData().bytes, (std::vector<BYTE>{9, 8, 7}));
}

TEST_F(ConfigCenterTest, CopiesOwnTheirExtraData)
{
    auto original = std::make_unique<CConfigCenter>();
    original->Initialize(5);
    original->ApplyConfig(SampleAnswer());
    {
        CConfigCenter copy(*original);
        EXPECT_EQ(copy.GetExtraData().bytes, original->GetExtraData().bytes);
        ExpectValues(copy, Read(*original));
    }
    CConfigCenter assigned;
    assigned = *original;
    original.reset();
    EXPECT_EQ(assigned.GetExtraData().bytes, (std::vector<BYTE>{9, 8, 7}));
}

TEST_F(ConfigCenterTest, FileCountAndUsedSpaceStopAtZeroAndAtTheirLargest)
{
    CConfigCenter config;
    config.Initialize(1);
    config.SetFileCount(2);
    config.SetUsedSpace(1000);
    config.RemoveFiles(1);
    config.RemoveUsedSpace(400);
    EXPECT_EQ(config.GetFileCount(), 1u);
    EXPECT_EQ(config.GetUsedSpace(), 600u);
    config.RemoveFiles(5);
    config.RemoveUsedSpace(601);
    EXPECT_EQ(config.GetFileCount(), 0u);
    EXPECT_EQ(config.GetUsedSpace(), 0u);
    config.AddFiles(3);
    config.AddUsedSpace(1000);
    EXPECT_EQ(config.GetFileCount(), 3u);
    EXPECT_EQ(config.GetUsedSpace(), 1000u);
    config.AddFiles(0xFFFFFFFFu);
    config.AddUsedSpace(~0ull);
    EXPECT_EQ(config.GetFileCount(), 0xFFFFFFFFu);
    EXPECT_EQ(config.GetUsedSpace(), ~0ull);
}

TEST(DataMgr, StartsAtZeroAndStoresCountsAndChangedTimeStamps)
{
    CDataMgr data;
    EXPECT_EQ(CDataMgr::GetSingleton(), &data);
    EXPECT_EQ(data.GetRemoteUpdateCount(), 0u);
    EXPECT_EQ(data.GetLocalUpdateCount(), 0u);
    EXPECT_EQ(Time(data.GetRemoteTimeStamp()), 0u);
    data.SetRemoteUpdateCount(3);
    data.SetLocalUpdateCount(4);
    EXPECT_EQ(data.GetRemoteUpdateCount(), 3u);
    EXPECT_EQ(data.GetLocalUpdateCount(), 4u);
    data.SetRemoteTimeStamp(MakeTime(0x1234));
    EXPECT_EQ(Time(data.GetRemoteTimeStamp()), 0x1234u);
}

TEST(DataMgr, SingletonClearsWhenTheInstanceEnds)
{
    {
        CDataMgr data;
    }
    EXPECT_EQ(CDataMgr::GetSingleton(), nullptr);
    {
        CConfigCenter config;
    }
    EXPECT_EQ(CConfigCenter::GetSingleton(), nullptr);
}

}  // namespace
