// Service control over the root's registry, and the recorded restart request.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pal/service.h"
#include "pal/shutdown.h"
#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

void SetNumber(LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\Spooler").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

DWORD State(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

}  // namespace

TEST(Services, StartRecordsTheStateAndHonoursTheStartType)
{
    vemi::testing::TempRoot root;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(OpenServiceW(manager, u"Spooler", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    SetNumber(u"Start", SERVICE_DISABLED);
    SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(State(service), SERVICE_STOPPED);  // no state recorded yet
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);

    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(State(service), SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_FALSE(QueryServiceStatus(manager, nullptr));  // a manager is no service
    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_CONNECT), nullptr);
}

TEST(Services, AStartTheRegistryRefusesFails)
{
    vemi::testing::TempRoot root;
    SetNumber(u"Start", SERVICE_DEMAND_START);
    root.SetProfile(u"System", u"Administrator", u"0");
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_START);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(State(service), SERVICE_STOPPED);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(Shutdown, ARestartIsRecordedNotPerformed)
{
    vemi::testing::TempRoot root;
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_FALSE(ExitWindowsEx(0x40, 0));
    std::ifstream requests(root.Folder() + "/shell/shutdown");
    const std::string recorded((std::istreambuf_iterator<char>(requests)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, "reboot\n");
}
