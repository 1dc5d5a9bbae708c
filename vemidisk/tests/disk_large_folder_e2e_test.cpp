// A folder of thousands of entries through the host program: its listing is far longer than
// the answer's 16-bit length field holds. A long run (each file is one task).
#include "disk_transfer_e2e.h"
#include "pal/codepage.h"

namespace vemidisk_e2e {
namespace {

using Entries = std::set<std::string>;
using LargeFolder = Transfers;

std::u16string Wide(const std::string& text) { return pal::Utf8ToUtf16(text); }

TEST_F(LargeFolder, AFolderOfFiveThousandEntriesIsListedUploadedAndDownloaded)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizer every file costs several times as much: 800 entries still make a
    // listing of more than 65535 bytes.
    constexpr int kEntries = 800;
#else
    constexpr int kEntries = 5000;
#endif
    for (int i = 0; i < kEntries; ++i) {
        char file[96];
        std::snprintf(file, sizeof file, "C:\\src\\big\\entry number %04d of the large folder.bin", i);
        root.WriteFile(Wide(file), RandomBytes(1 + i % 97, 1000 + i));
    }
    std::map<std::string, std::string> localSha;
    const Entries local = LocalTree("C:\\src\\big", "\\big", &localSha);
    ASSERT_EQ(Task(6, "\\big", "C:\\src\\big")["code"], 0);
    ASSERT_TRUE(WaitDone("\\big", 900));
    std::map<std::string, std::string> sha;
    const Entries onService = ServiceTree(&sha);
    Entries expected = local;
    expected.insert("\\big/");
    ASSERT_EQ(onService, expected);
    EXPECT_EQ(sha, localSha);

    // An open answers from the cache and has the folder listed again behind it, so the entries
    // whose completions were still on their way arrive with a later open.
    std::size_t listed = 0;
    EXPECT_TRUE(Eventually([&] {
        const json listing = ui->Call("openFolder", {{"path", "\\big"}, {"update", 1}, {"refresh", 1}});
        listed = listing["code"] == 200 ? listing["children"].size() : 0;
        if (listed == static_cast<std::size_t>(kEntries)) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // one listing at a time
        return false;
    }, 120)) << listed << " of " << kEntries << " listed";

    std::filesystem::create_directories(root.Host(u"C:\\back"));
    ASSERT_EQ(Task(5, "\\big", "C:\\back\\big")["code"], 0);
    ASSERT_TRUE(WaitDone("\\big", 900));
    std::map<std::string, std::string> backSha;
    Entries back = LocalTree("C:\\back\\big", "\\big", &backSha);
    back.insert("\\big/");
    EXPECT_EQ(back, onService);
    EXPECT_EQ(backSha, sha);
}

}  // namespace
}  // namespace vemidisk_e2e
