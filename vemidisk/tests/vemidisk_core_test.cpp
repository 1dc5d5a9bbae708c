// The core in this process, without a service: its timers and the answers that need none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "diskui/client.h"
#include "log_messages.h"
#include "pal/message.h"
#include "pal/path.h"
#include "server/http_channel.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"
#include "vemidisk/vemidisk.h"

namespace {

using nlohmann::json;
using Stowa::CVemiDisk;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class Core : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ASSERT_TRUE(SUCCEEDED(ZvTimer::Initialize()));
        // The core starts its transfer back-ends from the folder of the running program.
        WCHAR self[MAX_PATH] = {}, full[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::u16string program(full, GetFullPathNameW(self, MAX_PATH, full, nullptr));
        vemidisk_transfer::InstallComponents(root, program.substr(0, program.rfind(u'\\')));
        disk = new CVemiDisk;
        ASSERT_EQ(disk->Mount(CZvStringW(name.c_str()), 4401), 1);
        std::string error;
        ASSERT_TRUE(client.Connect(name, error)) << error;
    }
    void TearDown() override
    {
        delete disk;
        Stowa::CHttpChannel::Cleanup();
        ZvTimer::Uninitialize();
    }
    // The next frame of that type, skipping others; null when none came.
    json Next(const std::string& type)
    {
        while (auto frame = client.Next(30000))
            if ((*frame)["type"] == type) return *frame;
        return nullptr;
    }

    vemi::testing::TempRoot root;
    std::u16string name = Wide("vemidisk-core-" + std::to_string(getpid()));
    CVemiDisk* disk = nullptr;
    diskui::Client client;
};

// Without its transfer back-ends the task manager cannot start: the mount fails and says why
// instead of reporting a disk whose every transfer would fail.
TEST(CoreMount, FailsWhenTheTaskManagerCannotStart)
{
    vemi::testing::TempRoot root;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ASSERT_TRUE(SUCCEEDED(ZvTimer::Initialize()));
    auto* disk = new CVemiDisk;
    EXPECT_EQ(disk->Mount(CZvStringW(Wide("vemidisk-core-bare-" + std::to_string(getpid())).c_str()), 4402), 0);
    const auto messages = vemidisk_log::LogMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Task manager init failed for 4402 failed"), messages.end());
    delete disk;
    Stowa::CHttpChannel::Cleanup();
    ZvTimer::Uninitialize();
}

TEST_F(Core, TheSignatureTimerNotifiesEveryClientUnasked)
{
    EXPECT_EQ(disk->OnTimer(CVemiDisk::kSignatureTimer), 0);
    const json note = Next("signature");
    ASSERT_FALSE(note.is_null());
    EXPECT_FALSE(note.contains("id"));
}

}  // namespace
