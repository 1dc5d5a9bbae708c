// The proxy against a scripted peer: what it sends, and which callback each answer reaches.
#include "server/http_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/config_center.h"
#include "recording_fs.h"
#include "testing/http_peer.h"

namespace Stowa {
namespace {

using testing::Call;
using testing::RecordingFs;
using vemi::testing::HttpPeer;

constexpr ULONG kUin = 77;

// Appends the low size bytes of value, lowest first, whatever the host's byte order: 4711 in 4
// bytes becomes 67 12 00 00 in hex. Higher bytes are cut off.
void Put(std::string& s, unsigned long long value, int size)
{
    for (int i = 0; i < size; ++i)
        s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An HTTP 200 answer carrying a frame of that sequence number and code around body.
std::string Frame(unsigned seq, int code, const std::string& body, int status = 200)
{
    // The header takes 4 + 4 + 2 + 2 + 8 = 20 bytes, and its length field counts the body alone.
    // status stays out of the frame and goes to HttpPeer::Ok.
    std::string f;
    Put(f, seq, 4);
    Put(f, kUin, 4);
    Put(f, static_cast<unsigned>(code), 2);
    Put(f, body.size(), 2);
    Put(f, 0, 8);
    return HttpPeer::Ok(f + body, status);
}

std::string TimeBody(unsigned long long seconds)
{
    std::string b;
    Put(b, seconds, 8);
    return b;
}

// The frame of the n-th request the peer read.
std::string RequestFrame(HttpPeer& peer, size_t n)
{
    const std::vector<std::string> requests = peer.Requests();
    if (requests.size() <= n) return {};
    const size_t at = requests[n].find("\r\n\r\n");
    return at == std::string::npos ? std::string() : requests[n].substr(at + 4);
}

// In a request the number starts at offset 2, not at 0 as in Frame's answers; bytes 5 down to 2
// are shifted in, undoing Put. A frame under 6 bytes yields 0.
unsigned RequestSequence(const std::string& frame)
{
    unsigned seq = 0;
    for (int i = 3; i >= 0 && frame.size() >= 6; --i)
        seq = (seq << 8) | static_cast<unsigned char>(frame[2 + i]);
    return seq;
}

// SetUp sends no request, so each test scripts every answer its commands need, and the first
// request carries sequence number 0.
class HttpProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const std::string url = peer.Url();
        ASSERT_EQ(CHttpChannel::SetHost(CZvStringW(std::u16string(url.begin(), url.end()).c_str()), kUin), 1);
        proxy.Init(kUin);
        file = fs.AllocEntry();
        file->size = 1000;
        DEntry::SetName(file, u"a.txt");
        DEntry::AddChild(fs.cache->root, file);
    }
    void TearDown() override { CHttpChannel::Cleanup(); }

    const Call& Next() { return NextCall(fs); }

    HttpPeer peer;
    CConfigCenter config;
    RecordingFs fs;
    CHttpProxy proxy{&fs, -1};
    _DENTRY* file = nullptr;
};

TEST_F(HttpProxyTest, TheServiceDecidesTheNextSequenceNumber)
{
    // The first request goes out with 0; its answer carries 4711, which the second request must
    // repeat.
    peer.Script({HttpPeer::Answer(Frame(4711, 9, TimeBody(5))), HttpPeer::Answer(Frame(1, 9, TimeBody(6)))});
    ASSERT_EQ(proxy.DeleteFileW(file), 1);
    EXPECT_EQ(proxy.DeleteFileW(file), 5) << "one command at a time";
    EXPECT_EQ(Next().code, 200);
    ASSERT_EQ(proxy.DeleteFileW(file), 1);
    Next();
    EXPECT_EQ(RequestSequence(RequestFrame(peer, 0)), 0u);
    EXPECT_EQ(RequestSequence(RequestFrame(peer, 1)), 4711u);
}

TEST_F(HttpProxyTest, AnswersThatDoNotFitTheirCommandAreMalformed)
{
    std::string longer = Frame(1, 9, TimeBody(5));
    // 28 is the 20-byte header plus the 8-byte time. Raising it to 29 and adding a byte keeps the
    // HTTP part consistent, while the frame's own length field still says 8.
    longer.replace(longer.find("Content-Length: 28"), 18, "Content-Length: 29");
    longer += '\0';
    peer.Script(
        {HttpPeer::Answer(Frame(1, 8, TimeBody(5))), HttpPeer::Answer(Frame(1, 9, "abc")), HttpPeer::Answer(longer)});
    // The labels follow the order of the scripted answers: code 8 where a delete expects 9, 3
    // bytes where the time takes 8, then the extra byte.
    for (const char* what : {"other command", "too short", "length other than the header's"}) {
        ASSERT_EQ(proxy.DeleteFileW(file), 1) << what;
        const Call& c = Next();
        EXPECT_EQ(c.slot, "Delete") << what;
        EXPECT_EQ(c.code, 1000) << what;
        EXPECT_FALSE(c.hasData) << what;
    }
}

TEST_F(HttpProxyTest, DeletingAFileLowersTheCounts)
{
    // Deleting the 1000-byte file must leave 3 - 1 = 2 files and 5000 - 1000 = 4000 bytes.
    config.SetFileCount(3);
    config.SetUsedSpace(5000);
    peer.Script({HttpPeer::Answer(Frame(1, 9, TimeBody(5)))});
    ASSERT_EQ(proxy.DeleteFileW(file), 1);
    const Call& c = Next();
    EXPECT_EQ(c.code, 200);
    EXPECT_EQ(c.entry, file);
    EXPECT_TRUE(c.hasData);
    EXPECT_EQ(config.GetFileCount(), 2u);
    EXPECT_EQ(config.GetUsedSpace(), 4000u);
    EXPECT_EQ(RequestFrame(peer, 0).size(), 90u);
}

TEST_F(HttpProxyTest, ServiceCodesArePassedOnButRenamesFailAsMalformed)
{
    // A whole frame with status 8, a 404 with no frame at all, then a proper answer to a rename.
    peer.Script({HttpPeer::Answer(Frame(1, 9, "", 8)),
                 HttpPeer::Answer(HttpPeer::Make("HTTP/1.1 404 Not Found", {}, "")),
                 HttpPeer::Answer(Frame(1, 10, TimeBody(9)))});
    ASSERT_EQ(proxy.DeleteFileW(file), 1);
    EXPECT_EQ(Next().code, 8);
    ASSERT_EQ(proxy.RenameFile(file, CZvStringW(u"b.txt")), 1);
    const Call& failed = Next();
    EXPECT_EQ(failed.slot, "Rename");
    EXPECT_EQ(failed.code, 1000);
    ASSERT_EQ(proxy.RenameFile(file, CZvStringW(u"b.txt")), 1);
    const Call& renamed = Next();
    EXPECT_EQ(renamed.code, 200);
    EXPECT_EQ(renamed.text, CZvStringW(u"b.txt"));
}

TEST_F(HttpProxyTest, ApplyDiskThenAShortUserInfoReachesBothSlots)
{
    const WORD maxPath = config.GetMaxPath();
    // The user info answer holds 76 bytes, too few to be accepted, so the failure has to reach the
    // callbacks of both commands.
    peer.Script({HttpPeer::Answer(Frame(1, 2, "")), HttpPeer::Answer(Frame(2, 1, std::string(76, '\x01')))});
    ASSERT_EQ(proxy.ApplyDisk(), 1);
    Next();
    // One Next may already bring both callbacks; asking again would then wait for a third that is
    // not coming.
    if (fs.calls.size() < 2) Next();
    ASSERT_EQ(fs.calls.size(), 2u);
    EXPECT_EQ(fs.calls[0].slot, "Config");
    EXPECT_EQ(fs.calls[0].code, 1000);
    EXPECT_EQ(fs.calls[1].slot, "ApplyDisk");
    EXPECT_EQ(fs.calls[1].code, 1000);
    EXPECT_EQ(config.GetMaxPath(), maxPath) << "nothing applied";
    EXPECT_EQ(RequestFrame(peer, 1).size(), 22u) << "command 1 followed";
}

// One folder as a listing carries it: id, two 8-byte values, a byte, 8 zero bytes, the item count
// 2, then the items, of which type 1 is the name behind a 2-byte length. For docs that makes 50
// bytes.
std::string FolderRecord(char id, const std::string& name)
{
    std::string b(16, id);
    Put(b, 10, 8);
    Put(b, 20, 8);
    b.push_back(1);
    b.append(8, '\0');
    b.push_back(2);
    b.push_back('\x09');  // an unknown item: only its type byte is skipped
    b.push_back(1);
    Put(b, name.size(), 2);
    b += name;
    return b;
}

TEST_F(HttpProxyTest, ListingsBecomeEntriesUnderAListHead)
{
    std::string body;
    Put(body, 500, 8);
    Put(body, 3, 2);
    // Only docs may become an entry: the second name means the parent folder and the third holds a
    // separator. The list head's size field counts the entries kept, here 1.
    body += FolderRecord('a', "docs") + FolderRecord('b', "..") + FolderRecord('c', "x\\y");
    Put(body, 0x88888888u, 4);
    Put(body, 0, 2);
    peer.Script({HttpPeer::Answer(Frame(1, 14, body)), HttpPeer::Answer(Frame(1, 14, ""))});
    ASSERT_EQ(proxy.GetFileList(fs.cache->root), 1);
    const Call& listed = Next();
    ASSERT_EQ(listed.code, 200);
    ASSERT_NE(listed.list, nullptr);
    EXPECT_EQ(listed.list->size, 1u) << "names that are no single path component are left out";
    _DENTRY* docs = DEntry::FindChildFirst(listed.list);
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(CZvStringW(DEntry::GetName(docs)), CZvStringW(u"docs"));
    EXPECT_EQ(docs->flags, 0x21u);
    EXPECT_EQ(docs->folder.id[0], 'a');
    EXPECT_EQ(DEntry::FindChildNext(listed.list, docs), nullptr);
    EXPECT_EQ(RequestFrame(peer, 0).size(), 62u);

    ASSERT_EQ(proxy.GetFileList(fs.cache->root), 1);
    // For a listing an empty body is no error: the code is 200 and the list null, so a null list
    // alone does not mean failure.
    const Call& unchanged = Next();
    EXPECT_EQ(unchanged.code, 200);
    EXPECT_EQ(unchanged.list, nullptr);
}

}  // namespace
}  // namespace Stowa
