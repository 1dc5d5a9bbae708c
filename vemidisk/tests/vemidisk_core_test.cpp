// The core in this process, without a service: its timers and the answers that need none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diskui/client.h"
#include "pal/message.h"
#include "server/http_channel.h"
#include "testing/temp_root.h"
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

TEST_F(Core, TheSignatureTimerNotifiesEveryClientUnasked)
{
    EXPECT_EQ(disk->OnTimer(CVemiDisk::kSignatureTimer), 0);
    const json note = Next("signature");
    ASSERT_FALSE(note.is_null());
    EXPECT_FALSE(note.contains("id"));
}

}  // namespace
