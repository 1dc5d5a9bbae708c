// The silent upgrade as the client's updater starts it: a caller window in this process, the
// setup program in the machine root with "/s" and "notify", the stream of WM_COPYDATA messages
// it sends, the client in the root and the report at the statistics server.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "installer_driver.h"
#include "pal/private_profile.h"
#include "setup_state.h"
#include "testing/stats_peer.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::StatsPeer;
using Message = std::pair<ULONG_PTR, LONG>;

constexpr const char16_t* kSetup = u"C:\\Updates\\GreskoSetup.exe";
constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi2011";

std::string ReadHostFile(const std::string& path)
{
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

std::vector<Message>* received = nullptr;

LRESULT Caller(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data->cbData == 4) received->push_back({data->dwData, *static_cast<const LONG*>(data->lpData)});
    return TRUE;
}

class SilentUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        received = &messages;
        root.InstallProgram(vemi::testing::BuiltProgram("GreskoSetup"), kSetup);
        root.SetProfile(u"Settings", u"InstallReportServer",
                        u"127.0.0.1:" + pal::Utf8ToUtf16(std::to_string(peer.Port())));
        // The client as an earlier setup left it.
        root.WriteFile(u"C:\\Old\\Vemi.msi", ReadHostFile(SETUP_ARCHIVES "/package/Vemi.msi"));
        InitializeCriticalSection(&InUseCheckLock);  // the installation's files-in-use check takes it
        const UINT installed = InstallProduct(u"C:\\Old\\Vemi.msi", kClient, nullptr, nullptr);
        DeleteCriticalSection(&InUseCheckLock);
        ASSERT_EQ(installed, 0u);
        DeleteFileW((std::u16string(kClient) + u"\\Bin\\Tessel.dll").c_str());  // the upgrade brings it back

        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Caller;
        windowClass.lpszClassName = u"UpdaterCaller";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, u"UpdaterCaller", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        UnregisterClassW(u"UpdaterCaller", nullptr);
    }

    // Runs the setup with "/s", the caller's window and the folder, serving the window until
    // the setup has ended; its exit code.
    DWORD RunUpgrade(const std::u16string& folder)
    {
        WCHAR line[1024];
        swprintf_s(line, 1024, u"\"%s\" /s notify%llu \"path%s\"", kSetup,
                   static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)), folder.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return ~0u;
        CloseHandle(process.hThread);
        for (int waited = 0; waited < 60000 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++waited) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            Sleep(1);
        }
        DWORD code = ~0u;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        return code;
    }

    vemi::testing::TempRoot root;
    StatsPeer peer{{StatsPeer::Answer("RESULT:1")}};
    std::vector<Message> messages;
    HWND window = nullptr;
};

TEST_F(SilentUpgrade, CallerSeesSteadyProgressAndTheEndWithTheClientUpgraded)
{
    ASSERT_EQ(RunUpgrade(kClient), 0u);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front(), (Message{10, 0}));  // the package extraction begins step 1
    EXPECT_EQ(messages[messages.size() - 2], (Message{1, 30000}));
    EXPECT_EQ(messages.back(), (Message{2, 0}));
    LONG progress = 0;
    ULONG_PTR step = 0;
    for (const Message& m : messages) {
        if (m.first == 1) {
            EXPECT_GE(m.second, progress) << "progress went back";
            progress = m.second;
        } else if (m.first >= 10) {
            EXPECT_EQ(m.first, step + 10) << "steps begin in order";
            step = m.first;
        }
    }
    EXPECT_GE(step, 40u);  // the two extractions, the checks, and the Installer's runs

    EXPECT_NE(GetFileAttributesW((std::u16string(kClient) + u"\\Bin\\Tessel.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(peer.WaitForRequests(1));
    const std::string request = peer.Requests()[0];
    const auto comm = request.find("COMM:");
    ASSERT_NE(comm, std::string::npos);
    const std::string fields = request.substr(comm + 5, request.find("\r\n", comm) - comm - 5);
    // The setup version, then after the OS and Installer texts: the pair and launch mode 2.
    EXPECT_EQ(fields.rfind("33.07.0.2021.220,", 0), 0u) << fields;
    // The pair, launch mode 2, no oldest generation, and no version recorded by an earlier setup.
    EXPECT_NE(fields.find(",0,0,2,0,0,"), std::string::npos) << fields;
}

// The updater starts the upgrade while the client runs: no box stops it, the running-client
// question is answered with Retry, and the upgrade completes.
TEST_F(SilentUpgrade, UpgradesWhileTheClientRuns)
{
    const std::u16string client = std::u16string(kClient) + u"\\Bin\\Vemi.exe";
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), client);
    std::u16string line = u"\"" + client + u"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &running));
    CloseHandle(running.hThread);
    const DWORD code = RunUpgrade(kClient);
    TerminateProcess(running.hProcess, 0);
    CloseHandle(running.hProcess);
    const std::string log = ReadHostFile(root.Host(u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Logs\\VemiInstall.txt"));
    const std::u16string text(reinterpret_cast<const char16_t*>(log.data()), log.size() / 2);
    ASSERT_EQ(code, 0u);
    ASSERT_FALSE(messages.empty()) << pal::Utf16ToUtf8(text);
    EXPECT_EQ(messages.back(), (Message{2, 0}));
    EXPECT_NE(text.find(u"检测到Vemi正在运行"), std::u16string::npos);
    EXPECT_NE(text.find(u"(4)"), std::u16string::npos) << "answered with Retry";
}

// The installed client kept its personal data in the old default folder: the upgrade finds it
// and names it for the client to import.
TEST_F(SilentUpgrade, TheOldPersonalDataIsFoundForTheImport)
{
    root.WriteFile(u"C:\\Users\\user\\Documents\\Vemi Files\\12345\\Msg.db", "messages");
    // The version its setup recorded.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string version = u"20.0.0.0";
    RegSetValueExW(key, u"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    ASSERT_EQ(RunUpgrade(kClient), 0u);
    const std::u16string info = u"C:\\Users\\Public\\Documents\\Morvale\\Vemi\\UserDataInfo.ini";
    WCHAR value[MAX_PATH] = {};
    GetPrivateProfileStringW(u"UserDataImportSet", u"OldVerDataPath", u"", value, MAX_PATH, info.c_str());
    EXPECT_EQ(std::u16string(value), u"C:\\Users\\user\\Documents\\Vemi Files\\");
    GetPrivateProfileStringW(u"UserDataImportSet", u"NeedImport", u"", value, MAX_PATH, info.c_str());
    EXPECT_EQ(std::u16string(value), u"1");
    EXPECT_EQ(root.ReadFile(u"C:\\Users\\user\\Documents\\Vemi Files\\12345\\Msg.db"), "messages");
}

TEST_F(SilentUpgrade, TheNextUpgradeReportsTheVersionThisOneRecorded)
{
    ASSERT_EQ(RunUpgrade(kClient), 0u);
    messages.clear();
    ASSERT_EQ(RunUpgrade(kClient), 0u);
    EXPECT_EQ(messages.back(), (Message{2, 0}));
    ASSERT_TRUE(peer.WaitForRequests(2));
    const std::string request = peer.Requests()[1];
    const auto comm = request.find("COMM:");
    ASSERT_NE(comm, std::string::npos);
    const std::string fields = request.substr(comm + 5, request.find("\r\n", comm) - comm - 5);
    EXPECT_NE(fields.find(",0,0,2,0,3307,"), std::string::npos) << fields;  // 33.07
}

TEST_F(SilentUpgrade, FailingInstallationEndsWithKindThreeAndNoReport)
{
    root.WriteFile(u"C:\\Blocked", "a file where the folder should be");
    EXPECT_EQ(RunUpgrade(u"C:\\Blocked"), 0u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Message{3, 0}));
    for (const Message& m : messages)
        EXPECT_NE(m.first, 2u);
    EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
