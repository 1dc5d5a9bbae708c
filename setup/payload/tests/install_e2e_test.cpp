// The client as the setup's silent upgrade installs it into a fresh machine root, and the
// installed client at work: every process here runs from the install and loads the installed
// libraries only (the build's folder is off the library path and must not show in any of their
// memory maps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dlengine/engine.h"
#include "pal/windows.h"
#include "plugwarden/plugins.h"
#include "testing/call_relay.h"
#include "testing/child_process.h"
#include "testing/installed.h"
#include "testing/stats_peer.h"
#include "testing/temp_root.h"
#include "tessel/zvlog.h"

namespace {

using vemi::testing::BuiltProgram;
using vemi::testing::ChildProcess;
using vemi::testing::ClassesDefault;
using vemi::testing::ClassesServedBy;
using vemi::testing::RunInRoot;

constexpr char16_t kSetup[] = u"C:\\Setup\\GreskoSetup.exe";
constexpr char16_t kRegsvr32[] = u"C:\\Windows\\System32\\regsvr32.exe";
constexpr char16_t kClarivue[] = u"Plugin\\Com.Morvale.Clarivue\\bin\\Clarivue.dll";
constexpr char16_t kDisk[] = u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin";

std::string HostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The build's folder, where nothing an installed program loads may lie.
std::string BuildFolder() { return std::filesystem::path(BuiltProgram("")).parent_path().parent_path().string(); }

// The mapped files of a process that lie in the build's folder.
std::vector<std::string> FromTheBuild(const ChildProcess& process)
{
    std::vector<std::string> files = process.MappedFiles(), build;
    std::copy_if(files.begin(), files.end(), std::back_inserter(build),
                 [](const std::string& file) { return file.rfind(BuildFolder() + "/", 0) == 0; });
    return build;
}

bool Mapped(const ChildProcess& process, const std::string& file)
{
    const std::vector<std::string> files = process.MappedFiles();
    return std::find(files.begin(), files.end(), file) != files.end();
}

class InstalledClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root's system programs, as scripts/run prepares its root.
        const std::string init = "'" + BuiltProgram("vemiroot") + "' init '" + root.Folder() + "'";
        ASSERT_EQ(std::system(init.c_str()), 0);
        unsetenv("LD_LIBRARY_PATH");
        root.SetProfile(u"Settings", u"InstallReportServer",
                        u"127.0.0.1:" + pal::Utf8ToUtf16(std::to_string(peer.Port())));
        root.InstallProgram(BuiltProgram("GreskoSetup"), kSetup);
        // A record file that an earlier run left above its limit: the setup's logger rotates it.
        root.WriteFile(Records(), std::string(kRecordLimit + 1, 'x'));
        ASSERT_EQ(RunInRoot(kSetup, u" /s", u"C:\\Setup"), 0);
        // A fresh upgrade chooses the client's folder itself.
        for (const char16_t* folder : {u"C:\\Program Files\\Morvale\\Vemi2011", u"C:\\Program Files\\Morvale\\Vemi"})
            if (client.empty() && GetFileAttributesW((std::u16string(folder) + u"\\Bin\\Vemi.exe").c_str()) !=
                                      INVALID_FILE_ATTRIBUTES)
                client = folder;
        ASSERT_FALSE(client.empty()) << "no client installed";
    }

    std::u16string In(std::u16string_view below) const { return client + u"\\" + std::u16string(below); }

    static std::u16string LogFolder()
    {
        WCHAR appData[MAX_PATH];
        EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
        return std::u16string(appData) + u"\\Morvale\\Logs";
    }
    static std::u16string Records() { return LogFolder() + u"\\Vemi2010.tlg"; }
    static constexpr size_t kRecordLimit = 5 * 1024 * 1024;

    std::string InstallLog()
    {
        const std::string bytes = root.ReadFile(LogFolder() + u"\\VemiInstall.txt");
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        return pal::Utf16ToUtf8(text);
    }

    vemi::testing::TempRoot root;
    vemi::testing::StatsPeer peer{{vemi::testing::StatsPeer::Answer("RESULT:1")}};
    std::u16string client;
};

}  // namespace

TEST_F(InstalledClient, HoldsTheBuiltFilesAndRegistersItsComponents)
{
    const struct {
        const char16_t* installed;
        const char* built;
    } files[] = {
        {u"Bin\\Vemi.exe", "Vemi.exe"},
        {u"Bin\\libpal.so", "libpal.so"},
        {u"Bin\\Tessel.dll", "Tessel.dll"},
        {u"Bin\\Pixwell.dll", "Pixwell.dll"},
        {u"Bin\\Lx.dll", "Lx.dll"},
        {u"Bin\\Marrowlib.dll", "Marrowlib.dll"},
        {u"Bin\\Helmkit.dll", "Helmkit.dll"},
        {u"Bin\\nyroCodecAPI.dll", "nyroCodecAPI.dll"},
        {u"Bin\\Cordlet.dll", "StandinModule.dll"},
        {u"Bin\\ZiVurezodo.exe", "StandinProgram.exe"},
        {kClarivue, "Clarivue.dll"},
        {u"Plugin\\Com.Morvale.Clarivue\\bin\\qpcodecsink.ax", "StandinModule.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\VemiDiskHost.exe", "VemiDiskHost.exe"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\VemiDisk.dll", "VemiDisk.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Server.dll", "Server.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Strata.dll", "Strata.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Data.dll", "Data.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Pipewell.dll", "Pipewell.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Ledgerfs.dll", "Ledgerfs.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Pellway.dll", "Pellway.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Brantoc.dll", "Brantoc.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Morvaledl.exe", "Morvaledl.exe"},
        // The setup's copy for the client-side part of the disk, and that part itself.
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\Strata.dll", "Strata.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\Pipewell.dll", "Pipewell.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\Ledgerfs.dll", "Ledgerfs.dll"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\VemiDiskUI.exe", "vemidisk-ui"},
        {u"Plugin\\Com.Morvale.Stowa\\Bin\\DiskUI.dll", "DiskUI.dll"},
    };
    for (const auto& f : files) {
        const std::string installed = root.ReadFile(In(f.installed));
        EXPECT_FALSE(installed.empty()) << pal::Utf16ToUtf8(f.installed);
        EXPECT_TRUE(installed == HostFile(BuiltProgram(f.built))) << pal::Utf16ToUtf8(f.installed) << " is not "
                                                                   << f.built;
    }

    // The setup's logger made its record file at exit, after it rotated the old one, and the
    // log viewer reads it.
    EXPECT_EQ(root.ReadFile(Records() + u".1").size(), kRecordLimit + 1);
    EXPECT_NE(GetFileAttributesW(Records().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_LT(root.ReadFile(Records()).size(), kRecordLimit);
    ChildProcess viewer({BuiltProgram("logview"), pal::Utf16ToUtf8(Records())});
    EXPECT_EQ(viewer.Exit(), 0) << viewer.Output();

    const std::string log = InstallLog();
    EXPECT_NE(log.find("执行正确应该注册成功"), std::string::npos) << log;
    EXPECT_EQ(log.find("执行错误了"), std::string::npos) << log;

    // What the post-install work ran did its work: the stand-ins registered their classes and
    // the download engine itself (started without a wait).
    EXPECT_EQ(ClassesServedBy(In(u"Bin\\Cordlet.dll"), u"InprocServer32").size(), 1u);
    EXPECT_EQ(ClassesServedBy(In(u"Plugin\\Com.Morvale.Clarivue\\bin\\PzVideoCtrlPlugin.ax"), u"InprocServer32").size(),
              1u);
    EXPECT_EQ(ClassesServedBy(In(u"Bin\\ZiVurezodo.exe"), u"LocalServer32").size(), 1u);
    EXPECT_EQ(ClassesServedBy(In(u"Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic\\PlazioMusic.exe"), u"LocalServer32")
                  .size(),
              1u);
    const std::u16string engine = In(std::u16string(kDisk) + u"\\Morvaledl.exe");
    for (int i = 0; i < 600 && ClassesServedBy(engine, u"LocalServer32").empty(); ++i)
        Sleep(100);
    EXPECT_EQ(ClassesServedBy(engine, u"LocalServer32").size(), 1u);
    EXPECT_FALSE(ClassesDefault(std::u16string(kDlEngineProgId) + u"\\CLSID").empty());

    // The installed video plugin registers its own classes through the system's regsvr32.
    const std::u16string clarivue = In(kClarivue);
    EXPECT_TRUE(ClassesServedBy(clarivue, u"InprocServer32").empty());
    ASSERT_EQ(RunInRoot(kRegsvr32, u" /s \"" + clarivue + u"\"", In(u"Bin")), 0);
    EXPECT_EQ(ClassesServedBy(clarivue, u"InprocServer32").size(), 9u);
    ASSERT_EQ(RunInRoot(kRegsvr32, u" /s /u \"" + clarivue + u"\"", In(u"Bin")), 0);
    EXPECT_TRUE(ClassesServedBy(clarivue, u"InprocServer32").empty());
}

TEST_F(InstalledClient, RunsTheDiskHostACallAndThePluginManagerFromTheInstall)
{
    // The network disk's host from its installed folder mounts a user's disk.
    {
        const std::string ipc = "InstallTest" + std::to_string(getpid());
        ChildProcess host({root.Host(In(std::u16string(kDisk) + u"\\VemiDiskHost.exe")), "--ipc", ipc, "--uin", "7"});
        ASSERT_TRUE(host.WaitForLine([](const std::string& l) { return l.find(" mounted under ") != std::string::npos; }))
            << host.Output();
        EXPECT_TRUE(Mapped(host, root.Host(In(std::u16string(kDisk) + u"\\VemiDisk.dll"))));
        EXPECT_TRUE(Mapped(host, root.Host(In(u"Bin\\Tessel.dll"))));
        EXPECT_EQ(FromTheBuild(host), std::vector<std::string>());
        EXPECT_EQ(host.Stop(), 0) << host.Output();
    }

    // A call between two installed chat clients, each with the installed plugin.
    {
        vemi::testing::CallRelay relay;
        ASSERT_NE(relay.Port(), 0);
        const std::string program = root.Host(In(u"Bin\\Vemi.exe")), module = pal::Utf16ToUtf8(In(kClarivue));
        const std::string port = std::to_string(relay.Port());
        ChildProcess caller({program, "call", module, port, "1001", "2002", "active", "c02020"});
        ChildProcess callee({program, "call", module, port, "2002", "1001", "passive", "20b040"});
        // The called side rings until its user accepts.
        ASSERT_TRUE(callee.WaitForLine([](const std::string& l) { return l == "ringing"; })) << callee.Output();
        callee.Tell("accept");
        const auto status = [](const std::string& l) { return l.rfind("status ", 0) == 0; };
        ASSERT_TRUE(caller.WaitForLine(status)) << caller.Output();
        ASSERT_TRUE(callee.WaitForLine(status)) << callee.Output();
        EXPECT_TRUE(Mapped(caller, root.Host(In(kClarivue))));
        EXPECT_EQ(FromTheBuild(caller), std::vector<std::string>());
        EXPECT_EQ(FromTheBuild(callee), std::vector<std::string>());

        // The plugin manager waits while the client runs.
        EXPECT_TRUE(plugwarden::ProcessExists(u"Vemi.EXE"));

        caller.Tell("hangup");
        EXPECT_EQ(caller.Exit(), 0) << caller.Output();
        EXPECT_EQ(callee.Exit(), 0) << callee.Output();
        const auto report = [](const std::string& l) { return l.rfind("report ", 0) == 0; };
        EXPECT_TRUE(caller.WaitForLine(report, 1)) << "the call's statistics\n" << caller.Output();
    }

    // The plugin manager over the installed client switches the video plugin off and on: its
    // folder moves to the backup folder and back, with the plugin in it.
    plugwarden::PluginManager manager(plugwarden::LoadCatalogue(GetModuleHandleW(nullptr)), client);
    manager.LoadPluginList();
    const std::u16string plugin = In(u"Plugin\\Com.Morvale.Clarivue"), backup = In(u"Plugin\\插件备份\\Com.Morvale.Clarivue");
    const std::string built = HostFile(BuiltProgram("Clarivue.dll"));
    for (const bool on : {false, true}) {
        bool listed = false;
        for (plugwarden::PluginRow& row : manager.Rows()) {
            if (row.key != u"Clarivue") continue;
            listed = true;
            row.checked = on;
        }
        ASSERT_TRUE(listed);
        const auto message = manager.Apply([](const plugwarden::Message&) { return false; });
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text, u"已完成插件设置！");
        EXPECT_EQ(GetFileAttributesW(plugin.c_str()) != INVALID_FILE_ATTRIBUTES, on);
        EXPECT_EQ(GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES, !on);
        EXPECT_TRUE(root.ReadFile((on ? plugin : backup) + u"\\bin\\Clarivue.dll") == built);
    }
}

// The setup's logger starts before its entry, on its main thread, which serves the control
// window while the wizard waits for the user, with the level and buffering of its switches.
TEST(SetupLogger, ServesItsControlWindowWithTheSwitchesOfTheCommandLine)
{
    vemi::testing::TempRoot root;
    root.InstallProgram(BuiltProgram("GreskoSetup"), kSetup);
    setenv("VEMI_HEADLESS", "1", 1);  // the wizard runs without a display where the test has none
    std::u16string line = std::u16string(u"\"") + kSetup + u"\" /loglevel:2 /logbuf:1 /DisableMemPool";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(kSetup, line.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\", &startup, &process));
    HWND control = nullptr;
    for (int i = 0; i < 1200 && control == nullptr; ++i) {
        for (HWND hwnd = nullptr; (hwnd = FindWindowExW(HWND_MESSAGE, hwnd, kZvLogControlClass, nullptr)) != nullptr;) {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == process.dwProcessId) control = hwnd;
        }
        if (control == nullptr) Sleep(100);
    }
    ASSERT_NE(control, nullptr) << "no control window of the setup";
    EXPECT_EQ(SendMessageW(control, kZvLogControl, kZvLogGetLevel, 0), 2);
    EXPECT_EQ(SendMessageW(control, kZvLogControl, kZvLogGetBuffered, 0), 0) << "/logbuf:1 writes every record at once";
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the wizard waits";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
