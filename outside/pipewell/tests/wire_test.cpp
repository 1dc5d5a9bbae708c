#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pipewell/wire.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa::IPC::Wire;

TEST(FrameReader, CutsFramesArrivingInAnyPieces)
{
    const std::string stream = EncodeFrame("{\"a\":1}") + EncodeFrame("") + EncodeFrame(std::string(300, 'x'));
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        FrameReader reader(kMaxRequestBody);
        std::vector<std::string> bodies;
        std::string body;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.Append(stream.data() + at, std::min(piece, stream.size() - at));
            while (reader.Next(body) == 1)
                bodies.push_back(body);
        }
        ASSERT_EQ(bodies.size(), 3u) << piece;
        EXPECT_EQ(bodies[0], "{\"a\":1}");
        EXPECT_EQ(bodies[1], "");
        EXPECT_EQ(bodies[2], std::string(300, 'x'));
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(FrameReader, RefusesAnOversizedBodyOnItsHeaderAndStaysBroken)
{
    FrameReader reader(16);
    const std::string header = EncodeFrame(std::string(17, 'x')).substr(0, kHeaderBytes);
    reader.Append(header.data(), header.size());
    std::string body;
    EXPECT_EQ(reader.Next(body), -1);
    const std::string fine = EncodeFrame("ok");
    reader.Append(fine.data(), fine.size());
    EXPECT_EQ(reader.Next(body), -1);

    FrameReader exact(16);
    const std::string frame = EncodeFrame(std::string(16, 'y'));
    exact.Append(frame.data(), frame.size() - 1);
    EXPECT_EQ(exact.Next(body), 0);
    exact.Append(frame.data() + frame.size() - 1, 1);
    EXPECT_EQ(exact.Next(body), 1);

    // The largest length the header can hold.
    FrameReader huge(kMaxRequestBody);
    const char all[] = {'\xff', '\xff', '\xff', '\xff'};
    huge.Append(all, 4);
    EXPECT_EQ(huge.Next(body), -1);
}

TEST(SocketPath, KeepsPlainUnitsAndEscapesTheRestOneToOne)
{
    vemi::testing::TempRoot root;
    std::string folder, error;
    ASSERT_TRUE(SocketFolder(folder, error)) << error;
    EXPECT_EQ(folder, root.Folder() + "/run/ipc");
    struct Case {
        std::u16string name;
        std::string file;
    };
    const Case cases[] = {
        {u"VemiDisk-12345", "VemiDisk-12345.sock"},
        {u"Vemi Disk_1", "Vemi_0020Disk_005f1.sock"},
        {u"a_0020b", "a_005f0020b.sock"},  // differs from "a b"
        {u"a b", "a_0020b.sock"},
        {u"..", "_002e..sock"},
        {u"x/../y", "x_002f.._002fy.sock"},
        {u"\u76d8", "_76d8.sock"},
    };
    for (const Case& c : cases) {
        std::string path;
        ASSERT_TRUE(SocketPath(c.name, path, error)) << error;
        EXPECT_EQ(path, folder + "/" + c.file);
    }
    std::string path;
    EXPECT_FALSE(SocketPath(u"", path, error));
    EXPECT_FALSE(SocketPath(std::u16string(200, u'n'), path, error));
}

TEST(SocketPath, RefusesAFolderOthersCanEnter)
{
    vemi::testing::TempRoot root;
    std::string folder, error;
    EXPECT_TRUE(SocketFolder(folder, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(SocketFolder(folder, error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos);
    rmdir(folder.c_str());
    EXPECT_EQ(symlink("/tmp", folder.c_str()), 0);  // a planted link is not followed
    EXPECT_FALSE(SocketFolder(folder, error));
    unlink(folder.c_str());
}

// Two machine roots of one user: each root's sockets are its own.
TEST(SocketPath, EachMachineRootHasItsOwnSockets)
{
    std::string first, second, error;
    {
        vemi::testing::TempRoot root;
        ASSERT_TRUE(SocketPath(u"VemiDisk-1", first, error)) << error;
        EXPECT_EQ(first.rfind(root.Folder() + "/", 0), 0u) << first;
    }
    {
        vemi::testing::TempRoot root;
        ASSERT_TRUE(SocketPath(u"VemiDisk-1", second, error)) << error;
    }
    EXPECT_NE(first, second);
}

}  // namespace
