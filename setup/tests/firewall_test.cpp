// The firewall exceptions over the authorized-applications store of a machine root.
#include <gtest/gtest.h>

#include <thread>

#include "firewall.h"
#include "netfw_store.h"
#include "testing/temp_root.h"

namespace {

constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi2011\\bin\\Vemi.exe";

std::string Store(const vemi::testing::TempRoot& root) { return root.ReadFile(kNetFwStorePath); }

}  // namespace

TEST(Firewall, AddsEnabledApplicationsAndLeavesAnEnabledOneAsItIs)
{
    vemi::testing::TempRoot root;
    AddFirewallException(kClient, u"MorvaleVemi2011");
    AddFirewallException(u"C:\\Program Files\\Morvale\\Vemi2011\\Bin\\Renwa.exe", u"VemiUpdate");
    const std::string listed = Store(root);
    EXPECT_EQ(listed,
              "1\tMorvaleVemi2011\tC:\\Program Files\\Morvale\\Vemi2011\\bin\\Vemi.exe\n"
              "1\tVemiUpdate\tC:\\Program Files\\Morvale\\Vemi2011\\Bin\\Renwa.exe\n");
    AddFirewallException(u"c:\\program files\\morvale\\vemi2011\\BIN\\vemi.exe", u"Another");
    EXPECT_EQ(Store(root), listed);
}

TEST(Firewall, ADisabledEntryIsAddedAgainEnabled)
{
    vemi::testing::TempRoot root;
    root.WriteFile(kNetFwStorePath, "0\tOld\tC:\\Program Files\\Morvale\\Vemi2011\\bin\\Vemi.exe\n");
    AddFirewallException(kClient, u"MorvaleVemi2011");
    EXPECT_EQ(Store(root), "1\tMorvaleVemi2011\tC:\\Program Files\\Morvale\\Vemi2011\\bin\\Vemi.exe\n");
}

TEST(Firewall, RemovesByImagePathAndIgnoresUnlistedOrEmptyArguments)
{
    vemi::testing::TempRoot root;
    root.WriteFile(kNetFwStorePath, "1\tA\tC:\\a.exe\n1\tB\tC:\\b.exe\n");
    RemoveFirewallException(u"C:\\missing.exe", u"A");
    EXPECT_EQ(Store(root), "1\tA\tC:\\a.exe\n1\tB\tC:\\b.exe\n");
    RemoveFirewallException(u"C:\\A.EXE", u"ignored");
    EXPECT_EQ(Store(root), "1\tB\tC:\\b.exe\n");
    AddFirewallException(u"C:\\c.exe", u"");  // an empty name adds nothing
    AddFirewallException(nullptr, u"C");
    RemoveFirewallException(u"C:\\b.exe", nullptr);
    EXPECT_EQ(Store(root), "1\tB\tC:\\b.exe\n");
}

TEST(Firewall, AThreadInAMultiThreadedApartmentCanAddExceptions)
{
    vemi::testing::TempRoot root;
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        AddFirewallException(kClient, u"MorvaleVemi2011");
        CoUninitialize();
    }).join();
    EXPECT_EQ(Store(root), "1\tMorvaleVemi2011\tC:\\Program Files\\Morvale\\Vemi2011\\bin\\Vemi.exe\n");
}
