// The install statistics report against the scripted statistics server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "command_line.h"
#include "environment_checks.h"
#include "install_report.h"
#include "installer_driver.h"
#include "setup_state.h"
#include "testing/stats_peer.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::StatsPeer;

std::u16string Server(std::uint16_t port) { return u"127.0.0.1:" + pal::Utf8ToUtf16(std::to_string(port)); }

class InstallReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReportConnectTimeout = 300;
        ReportReceiveTimeout = 300;
        lstrcpynW(ReportSetupVersion, u"33.07.0.2021.220", MAX_PATH);
        lstrcpynW(OsVersionText, u"Windows 7 家庭版", MAX_PATH);
        lstrcpynW(InstallerVersionText, u"5.0.7600.16385", MAX_PATH);
        SetResult(2, 14);
        LaunchMode = 2;
        OldClientMajorVersion = 3;
        InstalledVersionCode = 507;
        OldFolderVersionAnswer = 1;
        UninstallRequested = 2;
        UninstallOutcome = 3;
        UninstallError = 1603;
        InstallDriveKind = 4;
        InstallFolderBrowsed = 1;
        UserDataFolderChanged = 1;
        AutoStartChosen = 1;
        MusicOfferShown = 0;
        NewerVersionAsked = 1;
        NewerVersionAnswer = 2;
    }
    void TearDown() override
    {
        ReportConnectTimeout = ReportReceiveTimeout = 5000;
        SetResult(0, 0);
    }
    void Serve(std::uint16_t port) { root.SetProfile(u"Settings", u"InstallReportServer", Server(port)); }

    vemi::testing::TempRoot root;
};

TEST_F(InstallReport, ConfirmedReportIsSentOnceWithEveryField)
{
    StatsPeer peer({StatsPeer::Answer("HTTP/1.0 200 OK\r\n\r\nRESULT:   1\r\n")});
    Serve(peer.Port());
    SendInstallReport();
    ASSERT_TRUE(peer.WaitForRequests(1));
    const std::string expected =
        "GET  Upload_Data\r\nVERSION: 1 \r\nMODULE_ID: 600 \r\n"
        "COMM:33.07.0.2021.220,Windows 7 "
        "\xBC\xD2\xCD\xA5\xB0\xE6,5.0.7600.16385,2,14,2,3,507,1,2,3,1603,4,1,1,1,0,0,1,2\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows Xp)\r\nHost: 127.0.0.1:" +
        std::to_string(peer.Port()) + "\r\nCache-Control: no-cache\r\n\r\n";
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{expected});
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(InstallReport, UnconfirmedReportsAreSentThreeTimes)
{
    const std::string padded = std::string(259, 'x') + "RESULT:1";  // past the bytes that count
    for (const std::string& reply : {std::string("RESULT: 0"), std::string("OK"), padded}) {
        SCOPED_TRACE(reply.substr(0, 20));
        StatsPeer peer({StatsPeer::Answer(reply)});
        Serve(peer.Port());
        SendInstallReport();
        EXPECT_TRUE(peer.WaitForRequests(3));
        EXPECT_EQ(peer.Connections(), 3);
    }
}

TEST_F(InstallReport, SecondAttemptThatIsConfirmedEndsTheReport)
{
    StatsPeer peer({StatsPeer::Close(), StatsPeer::Answer("RESULT:1"), StatsPeer::Answer("RESULT:1")});
    Serve(peer.Port());
    SendInstallReport();
    ASSERT_TRUE(peer.WaitForRequests(1));
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(InstallReport, SilentServerCostsOnlyTheReceiveLimits)
{
    StatsPeer peer({StatsPeer::Silent()});
    Serve(peer.Port());
    const auto start = std::chrono::steady_clock::now();
    SendInstallReport();
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(peer.Connections(), 3);
    EXPECT_LT(spent, std::chrono::seconds(10));  // three limits of 0.3 s, with room for a loaded machine
}

TEST_F(InstallReport, RefusedOrMissingServerEndsQuietly)
{
    Serve(StatsPeer::UnusedPort());
    SendInstallReport();
    EXPECT_EQ(PostReport("x", 1), 0);
    for (const char16_t* setting : {u"", u"statistics.example", u"127.0.0.1:99999", u"127.0.0.1:x"}) {
        root.SetProfile(u"Settings", u"InstallReportServer", setting);
        EXPECT_EQ(PostReport("x", 1), 0);
    }
}

TEST(InstallReportReply, OnlyAOneAfterResultAndBlanksConfirms)
{
    const struct {
        std::string reply;
        int confirms;
    } cases[] = {
        {"RESULT:1", 1},
        {"xx RESULT:    1 yy", 1},
        {"RESULT:0", 0},
        {"RESULT:\t1", 0},
        {"result:1", 0},
        {"", 0},
        {std::string(252, 'a') + "RESULT:1", 0},
        {std::string(251, 'a') + "RESULT:1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyConfirms(c.reply.data(), static_cast<int>(c.reply.size())), c.confirms) << c.reply;
}

TEST(InstallReportText, LongTextsAreCutAndTheRequestKeepsItsEnd)
{
    const std::u16string longText(400, u'v');
    lstrcpynW(ReportSetupVersion, longText.c_str(), MAX_PATH);
    lstrcpynW(OsVersionText, longText.c_str(), MAX_PATH);
    lstrcpynW(InstallerVersionText, longText.c_str(), MAX_PATH);
    const std::string request = BuildInstallReport("255.255.255.255", 65535);
    EXPECT_NE(request.find("COMM:" + std::string(259, 'v') + "," + std::string(259, 'v') + ","), std::string::npos);
    EXPECT_TRUE(request.ends_with("Host: 255.255.255.255:65535\r\nCache-Control: no-cache\r\n\r\n"));
    ReportSetupVersion[0] = OsVersionText[0] = InstallerVersionText[0] = u'\0';
}

}  // namespace
