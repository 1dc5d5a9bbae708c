// The Installer-service check in machine roots of its own: a running, a stopped, a disabled and
// a missing service, the last one registered again by the Installer's program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer_service.h"
#include "setup_steps.h"
#include "testing/temp_root.h"

namespace {

class RecordingBoxes : public SilentUpgradeSteps {
public:
    int MessageBox(HWND, LPCWSTR text, LPCWSTR, UINT, BoxLook) override
    {
        boxes.push_back(text);
        return IDOK;
    }
    std::vector<std::u16string> boxes;
};

void SetService(DWORD start, DWORD state)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\MSIServer").c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), sizeof start);
    RegSetValueExW(key, u"CurrentState", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
    RegCloseKey(key);
}

DWORD StartType()
{
    HKEY key = nullptr;
    DWORD start = 0, size = sizeof start;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\MSIServer").c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<LPBYTE>(&start), &size);
        RegCloseKey(key);
    }
    return start;
}

class InstallerService : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSetupSteps(&steps);
        InstallerServicePause = 0;
    }
    void TearDown() override
    {
        UseSetupSteps(nullptr);
        InstallerServicePause = 500;
    }
    vemi::testing::TempRoot root;
    RecordingBoxes steps;
};

}  // namespace

TEST_F(InstallerService, AServiceThatCanRunEndsRunningWithoutABox)
{
    struct Case {
        const char* name;
        DWORD start, state, startAfter;
    } cases[] = {
        {"running", SERVICE_DEMAND_START, SERVICE_RUNNING, SERVICE_DEMAND_START},
        {"stopped", SERVICE_DEMAND_START, SERVICE_STOPPED, SERVICE_DEMAND_START},
        {"disabled", SERVICE_DISABLED, SERVICE_STOPPED, SERVICE_AUTO_START},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetService(c.start, c.state);
        EXPECT_EQ(EnsureInstallerService(), 1);
        EXPECT_EQ(QueryServiceState(kInstallerServiceName), SERVICE_RUNNING);
        EXPECT_EQ(StartType(), c.startAfter);
    }
    EXPECT_TRUE(steps.boxes.empty());
}

TEST_F(InstallerService, AMissingServiceIsRegisteredAgainByTheInstallersProgram)
{
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    root.InstallProgram(vemi::testing::BuiltProgram("vemi_msiexec"), std::u16string(system) + u"\\msiexec.exe");
    InstallerServicePause = 2000;  // the program is started without a wait
    EXPECT_EQ(EnsureInstallerService(), 1);
    EXPECT_EQ(QueryServiceState(kInstallerServiceName), SERVICE_RUNNING);
    EXPECT_TRUE(steps.boxes.empty());
}

TEST_F(InstallerService, AServiceThatCannotRunIsAnnouncedAndTheFlowGoesOn)
{
    root.SetProfile(u"Services", kInstallerServiceName, u"");  // a machine without the service
    EXPECT_EQ(QueryServiceState(kInstallerServiceName), SERVICE_STOPPED);  // no such service
    EXPECT_EQ(EnsureInstallerService(), 1);
    ASSERT_EQ(steps.boxes.size(), 1u);
    EXPECT_NE(steps.boxes[0].find(u"Windows提供的安装服务不可用"), std::u16string::npos);
}
