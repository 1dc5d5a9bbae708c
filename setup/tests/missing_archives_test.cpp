// The preparation in a program without the setup's resources: every archive is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "temp_folders.h"
#include "testing/temp_root.h"

namespace {

class BoxSteps : public SilentUpgradeSteps {
public:
    int MessageBox(HWND, LPCWSTR text, LPCWSTR, UINT, BoxLook) override
    {
        boxes.emplace_back(text);
        return IDOK;
    }
    void CreateWizardPages() override { ++pages; }
    std::vector<std::u16string> boxes;
    int pages = 0;
};

class MissingArchives : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSetupSteps(&steps);
        InitializeCriticalSection(&SetupLock);
        PrepareTempFolders();
        SetResult(0, 0);
    }
    void TearDown() override
    {
        UseSetupSteps(nullptr);
        DeleteCriticalSection(&SetupLock);
    }
    vemi::testing::TempRoot root;
    BoxSteps steps;
};

TEST_F(MissingArchives, PackageThatCannotBeExtractedCancelsThePreparation)
{
    EXPECT_EQ(RunPrepareDialog(), IDCANCEL);
    EXPECT_EQ(steps.boxes, std::vector<std::u16string>{u"提取安装文件失败。"});
    EXPECT_EQ(steps.pages, 0);
    EXPECT_EQ(ResultCategory, 6);
    EXPECT_EQ(ResultDetail, 1);
    EXPECT_EQ(PayloadThread, nullptr);  // the payload was never started
}

TEST_F(MissingArchives, PayloadFailsAfterFourAttempts)
{
    PayloadRetryPause = 1;
    ASSERT_EQ(StartPayloadExtractThread(), 1);
    WaitForPayloadThread();
    EXPECT_EQ(PayloadState, kPayloadFailed);
    EXPECT_EQ(PayloadSize, 0u);
}

}  // namespace
