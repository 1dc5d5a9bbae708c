// The wizard's pure rules: the progress model, the offer bitmask, the install-path and
// account-folder checks and the joining of paths.
#include <gtest/gtest.h>

#include <string>

#include "install_pages.h"
#include "location_checks.h"
#include "post_install.h"
#include "testing/temp_root.h"
#include "wizard.h"

namespace {

TEST(WizardProgress, StepsCoverTheirShareOfTheBarAndLaterPhasesRestartAtZero)
{
    const struct {
        int step;
        double fraction;
        int position;
    } cases[] = {
        {1, 0.0, 0},     {1, 1.0, 1500}, {2, 0.0, 1500},  {2, 0.5, 15000},
        {2, 1.0, 28500}, {4, 0.0, 0},    {4, 1.0, 4200},   // 14 is not above 99: restarts at 0
        {8, 0.5, 750},   {0, 1.0, 0},    {2, 7.0, 28500},  // a fraction above 1 counts as 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressPosition(c.step, c.fraction), c.position) << c.step << " " << c.fraction;
}

TEST(WizardOffers, TheBitmaskHoldsOnlyChosenOffersOfMissingProducts)
{
    ToolbarPresent = 1;
    SearchPresent = MusicPlayerPresent = LiveTvPresent = 0;
    ToolbarChoice = SearchChoice = MusicPlayerChoice = LiveTvChoice = 1;
    EXPECT_EQ(OfferBitmask(), 1 | 2 | 8);  // never bit 2 (4) with the toolbar present
    MusicPlayerChoice = 0;
    LiveTvPresent = 1;
    EXPECT_EQ(OfferBitmask(), 2);
}

TEST(LocationChecks, InstallPathsNeedARootAFixedOrNetworkDriveAndNoForbiddenCharacters)
{
    vemi::testing::TempRoot root;
    const struct {
        const char16_t* path;
        int result;
        const char16_t* normalised;
    } cases[] = {
        {u"C:\\Program Files\\Vemi", 0, u"C:\\Program Files\\Vemi"},
        {u"C:\\\\\\a\\\\b", 0, u"C:\\a\\b"},
        {u"C:\\a?b", 4, nullptr},
        {u"C:\\a\\b:c", 6, nullptr},
        {u"Program Files", -1, nullptr},
        {u"Q:\\nowhere", -1, nullptr},
    };
    for (const auto& c : cases) {
        WCHAR path[MAX_PATH];
        lstrcpynW(path, c.path, MAX_PATH);
        EXPECT_EQ(CheckInstallPath(path), c.result) << lstrlenW(c.path);
        if (c.normalised != nullptr) {
            EXPECT_EQ(std::u16string(path), c.normalised);
        }
    }
}

TEST(LocationChecks, AccountFolderNamesAreFiveToTenDigitsOfAPositiveNumberInRange)
{
    const struct {
        const char16_t* name;
        int result;
    } cases[] = {
        {u"12345", 0}, {u"0012345", 0},    {u"1234", 2},       {u"12345678901", 2}, {u"12a45", 1},
        {u"00000", 2}, {u"4100000000", 4}, {u"3999999999", 0}, {u"4000000000", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAccountFolderName(c.name), c.result);
}

TEST(LocationChecks, JoinPathPutsOneBackslashBetween)
{
    EXPECT_EQ(JoinPath(u"", u"a"), u"a");
    EXPECT_EQ(JoinPath(u"C:\\x\\", u"a"), u"C:\\x\\a");
    EXPECT_EQ(JoinPath(u"C:\\x/", u"a"), u"C:\\x/a");
    EXPECT_EQ(JoinPath(u"C:\\x", u"a"), u"C:\\x\\a");
}

TEST(LocationChecks, AFolderUnderAnotherIsStrictlyBelowIt)
{
    EXPECT_TRUE(IsPathUnder(u"C:\\Data\\", u"c:\\data\\sub\\"));
    EXPECT_FALSE(IsPathUnder(u"C:\\Data\\", u"C:\\Data\\"));
    EXPECT_FALSE(IsPathUnder(u"C:\\Data", u"C:\\Database"));
    EXPECT_TRUE(SameFolder(u"C:\\Data", u"c:\\data\\"));
}

}  // namespace
