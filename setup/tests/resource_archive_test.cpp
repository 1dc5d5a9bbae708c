// Extraction of the setup's archives from its resources, checked against the 7z tool.
#include "resource_archive.h"

#include <archive.h>
#include <lzma.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "archive_blocks.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using Call = std::tuple<DWORD, DWORD, int>;

std::vector<Call> calls;
void Record(DWORD total, DWORD done, int newStep) { calls.emplace_back(total, done, newStep); }

// In one read: the trees compared hold 200 MB, which a character iterator takes minutes over
// in the sanitizer builds.
std::string ReadHostFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    std::string bytes(error ? 0 : static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Every file under a host folder by its path relative to it, with '/' between names.
Tree ReadTree(const fs::path& folder)
{
    Tree tree;
    if (!fs::exists(folder)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            tree[fs::relative(entry.path(), folder).generic_string()] = ReadHostFile(entry.path());
    return tree;
}

std::string RunTool(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
    return out;
}

struct Listed {
    std::string path;
    DWORD size;
    bool folder;
};

// The archive's entries in its own order, as the 7z tool lists them.
std::vector<Listed> List(const fs::path& archive)
{
    std::vector<Listed> entries;
    std::istringstream lines(RunTool(std::string(SEVEN_ZIP) + " l -slt -ba '" + archive.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) == 0) entries.push_back({line.substr(7), 0, false});
        if (line.rfind("Size = ", 0) == 0) entries.back().size = static_cast<DWORD>(std::stoul(line.substr(7)));
        if (line.rfind("Attributes = D", 0) == 0) entries.back().folder = true;
    }
    return entries;
}

// The progress an extraction of the archive must report: the start, each file, the end.
std::vector<Call> ExpectedProgress(const std::vector<Listed>& entries)
{
    DWORD total = 0;
    for (const auto& e : entries)
        total += e.size;
    std::vector<Call> expected{{total, 0, 1}};
    DWORD done = 0;
    for (const auto& e : entries)
        if (!e.folder) expected.emplace_back(total, done += e.size, 0);
    expected.emplace_back(total, total, 0);
    return expected;
}

struct Member {
    std::string name;
    std::string data;
    bool folder = false;
};

// A 7z archive written by the library's own writer, which takes any name it is given.
std::string MakeArchive(const std::vector<Member>& members, const char* compression = "lzma1")
{
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    archive_write_set_format_option(a, "7zip", "compression", compression);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& m : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, m.name.c_str());
        archive_entry_set_filetype(entry, m.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
        archive_write_header(a, entry);
        if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

class ArchiveExtraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        ExtractProgressCallback = Record;
    }
    void TearDown() override { ExtractProgressCallback = nullptr; }

    int Extract(const std::string& bytes, LPCWSTR destination = u"C:\\out")
    {
        return ExtractArchiveFromMemory(bytes.data(), bytes.size(), destination);
    }

    vemi::testing::TempRoot root;
};

struct SetupArchive {
    WORD id;
    const char* name;
};
void PrintTo(const SetupArchive& a, std::ostream* out) { *out << a.name << " (" << a.id << ")"; }

class SetupArchives : public ArchiveExtraction, public ::testing::WithParamInterface<SetupArchive> {};

TEST_P(SetupArchives, ExtractFromTheResourcesByteIdenticalToTheToolAndTheSource)
{
    const fs::path archive = fs::path(SETUP_ARCHIVES) / (std::string(GetParam().name) + ".7z");
    // A destination whose folders do not exist yet, as on a machine the setup never ran on.
    const LPCWSTR destination = u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Vemi\\STemp\\~ZvVemi2052~0";
    ASSERT_EQ(ExtractResourceArchive(nullptr, GetParam().id, destination), 0);

    const fs::path byTool = fs::path(root.Folder()) / "by-tool";
    RunTool(std::string(SEVEN_ZIP) + " x -y -bso0 -bsp0 '-o" + byTool.string() + "' '" + archive.string() + "'");
    const Tree ours = ReadTree(root.Host(destination));
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, ReadTree(byTool));
    EXPECT_EQ(ours, ReadTree(fs::path(SETUP_ARCHIVES) / GetParam().name));
    EXPECT_EQ(calls, ExpectedProgress(List(archive)));
    EXPECT_EQ(ArchiveDoneSize, ArchiveTotalSize);
}

INSTANTIATE_TEST_SUITE_P(All, SetupArchives,
                         ::testing::Values(SetupArchive{kPayloadArchive, "payload"},
                                           SetupArchive{kPackageArchive, "package"},
                                           SetupArchive{kGdiplusArchive, "gdiplus"},
                                           SetupArchive{kHelperDllArchive, "liftwright"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveExtraction, PayloadSpansTwoSolidBlocksWithTheBranchFilter)
{
    const std::string listing =
        RunTool(std::string(SEVEN_ZIP) + " l -slt '" + SETUP_ARCHIVES + "/payload.7z' | grep -E '^(Blocks|Method) ='");
    EXPECT_NE(listing.find("Blocks = 2"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BCJ2"), std::string::npos) << listing;
    EXPECT_NE(listing.find("LZMA:"), std::string::npos) << listing;
}

TEST_F(ArchiveExtraction, MissingResourceGivesMinusOneAndWritesNothing)
{
    for (WORD id : {kExtensionArchive, WORD{1999}}) {
        EXPECT_EQ(ExtractResourceArchive(nullptr, id, u"C:\\out"), -1) << id;
        EXPECT_FALSE(fs::exists(root.Host(u"C:\\out")));
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(ArchiveExtraction, CorruptArchivesGiveOne)
{
    const std::string good = ReadHostFile(fs::path(SETUP_ARCHIVES) / "payload.7z");
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases{
        {"empty", ""}, {"not an archive", std::string(4096, 'x')}, {"cut in half", good.substr(0, good.size() / 2)}};
    for (size_t at : {size_t{12}, size_t{40}, good.size() / 2, good.size() - 20}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        cases.push_back({"byte changed", bad});
    }
    for (const auto& c : cases)
        EXPECT_EQ(Extract(c.bytes), 1) << c.what << " " << c.bytes.size();
}

TEST_F(ArchiveExtraction, NamesThatLeaveTheDestinationFailAndWriteNothingOutside)
{
    for (const char* name :
         {"../evil.txt", "a/../../evil.txt", "/evil.txt", "C:/evil.txt", "a\\..\\..\\evil.txt", "..", "a/.."}) {
        EXPECT_EQ(Extract(MakeArchive({{name, "bad"}}), u"C:\\out\\in"), 1) << name;
        EXPECT_FALSE(fs::exists(root.Host(u"C:\\evil.txt"))) << name;
        EXPECT_FALSE(fs::exists(root.Host(u"C:\\out\\evil.txt"))) << name;
    }
}

TEST_F(ArchiveExtraction, NamesWithDotsInsideThemStayInside)
{
    ASSERT_EQ(Extract(MakeArchive({{"a/..b/c..txt", "one"}, {"a\\d.\\e", "two"}})), 0);
    EXPECT_EQ(root.ReadFile(u"C:\\out\\a\\..b\\c..txt"), "one");
    EXPECT_EQ(root.ReadFile(u"C:\\out\\a\\d.\\e"), "two");
}

TEST_F(ArchiveExtraction, ArchiveOfFoldersOnlyWritesNothingAndSucceeds)
{
    ASSERT_EQ(Extract(MakeArchive({{"a", "", true}, {"a/b", "", true}})), 0);
    EXPECT_FALSE(fs::exists(root.Host(u"C:\\out\\a")));
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0, 1}, {0, 0, 0}}));
}

// Stored files end where the archive's data ends; reading up to the very end is no error.
TEST_F(ArchiveExtraction, FilesUpToTheEndOfTheArchiveAreWritten)
{
    const std::vector<Member> members{{"first.bin", std::string(70000, 'f')}, {"last.bin", "end"}, {"empty", ""}};
    for (const char* compression : {"store", "lzma1", "copy"}) {
        const std::string bytes = MakeArchive(members, compression);
        if (bytes.empty()) continue;  // a method this writer does not know
        ASSERT_EQ(Extract(bytes), 0) << compression;
        EXPECT_EQ(root.ReadFile(u"C:\\out\\last.bin"), "end");
        EXPECT_EQ(root.ReadFile(u"C:\\out\\empty"), "");
    }
}

TEST_F(ArchiveExtraction, ExistingFilesAreReplaced)
{
    root.WriteFile(u"C:\\out\\a.txt", "an older and longer text");
    ASSERT_EQ(Extract(MakeArchive({{"a.txt", "new"}})), 0);
    EXPECT_EQ(root.ReadFile(u"C:\\out\\a.txt"), "new");
}

TEST_F(ArchiveExtraction, FileThatCannotBeCreatedFailsTheExtraction)
{
    root.SetProfile(u"ReadOnlyFolders", u"locked", u"C:\\out\\locked");
    root.WriteFile(u"C:\\out\\locked\\keep", "");
    EXPECT_EQ(Extract(MakeArchive({{"free.txt", "1"}, {"locked/a.txt", "2"}, {"later.txt", "3"}})), 1);
    EXPECT_EQ(root.ReadFile(u"C:\\out\\free.txt"), "1");  // nothing is rolled back
    EXPECT_FALSE(fs::exists(root.Host(u"C:\\out\\later.txt")));
}

TEST_F(ArchiveExtraction, DestinationOnADriveThatDoesNotExistFails)
{
    EXPECT_EQ(Extract(MakeArchive({{"a.txt", "1"}}), u"Q:\\out"), 1);
}

// The block of each entry as the 7z tool lists it (kNoBlock for entries without bytes).
std::vector<int> ToolBlocks(const fs::path& archive)
{
    std::vector<int> blocks;
    std::istringstream lines(RunTool(std::string(SEVEN_ZIP) + " l -slt -ba '" + archive.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) == 0) blocks.push_back(kNoBlock);
        if (line.rfind("Block = ", 0) == 0 && line.size() > 8) blocks.back() = std::stoi(line.substr(8));
    }
    return blocks;
}

// An archive made by the tool from files of a host folder, with the tool's switches.
std::string ToolArchive(const fs::path& folder, const std::vector<Member>& members, const std::string& switches)
{
    fs::create_directories(folder / "tree");
    for (const Member& m : members) {
        fs::create_directories((folder / "tree" / m.name).parent_path());
        if (m.folder) {
            fs::create_directories(folder / "tree" / m.name);
            continue;
        }
        std::ofstream(folder / "tree" / m.name, std::ios::binary) << m.data;
    }
    const fs::path archive = folder / "made.7z";
    fs::remove(archive);
    RunTool("cd '" + (folder / "tree").string() + "' && " + SEVEN_ZIP + " a -t7z -bso0 -bsp0 " + switches + " '" +
            archive.string() + "' .");
    return ReadHostFile(archive);
}

std::string Text(size_t size, char seed)
{
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + (i * 7 + i / 13) % 23);
    return text;
}

const std::vector<Member> kSeveralBlocks{{"a.txt", Text(50000, 'a')}, {"empty", ""},
                                         {"dir", "", true},           {"dir/b.txt", Text(70000, 'b')},
                                         {"dir/c.txt", Text(30000, 'c')}, {"d.txt", Text(90000, 'd')}};

TEST(ArchiveBlocks, EachFileLiesInTheBlockTheToolNames)
{
    vemi::testing::TempRoot root;
    std::vector<fs::path> archives;
    for (const char* name : {"payload", "package", "gdiplus", "liftwright"})
        archives.push_back(fs::path(SETUP_ARCHIVES) / (std::string(name) + ".7z"));
    // A block per file, with the database packed and plain.
    for (const char* switches : {"-ms=1f", "-ms=2f -mhc=off", "-ms=off -mf=BCJ2"}) {
        const std::string bytes = ToolArchive(fs::path(root.Folder()) / "made", kSeveralBlocks, switches);
        const fs::path kept = fs::path(root.Folder()) / (std::to_string(archives.size()) + ".7z");
        std::ofstream(kept, std::ios::binary) << bytes;
        archives.push_back(kept);
    }
    for (const fs::path& archive : archives) {
        const std::string bytes = ReadHostFile(archive);
        std::vector<int> blocks;
        ASSERT_TRUE(ReadArchiveBlocks(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), blocks)) << archive;
        EXPECT_EQ(blocks, ToolBlocks(archive)) << archive;
    }
}

// The database is read before anything checks it: no change to it may read outside the
// archive, whatever it says. The checksums are put right, so that the reading goes on.
TEST(ArchiveBlocks, ADatabaseChangedAnywhereIsReadSafely)
{
    vemi::testing::TempRoot root;
    const std::string good = ToolArchive(fs::path(root.Folder()) / "made", kSeveralBlocks, "-ms=1f -mhc=off");
    ASSERT_GT(good.size(), 32u);
    const auto le32 = [](std::string& bytes, size_t at, DWORD value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    ULONGLONG offset = 0, length = 0;
    std::memcpy(&offset, good.data() + 12, sizeof offset);
    std::memcpy(&length, good.data() + 20, sizeof length);
    const size_t headerAt = 32 + static_cast<size_t>(offset), headerSize = static_cast<size_t>(length);
    ASSERT_EQ(headerAt + headerSize, good.size());
    int read = 0;
    for (size_t at = headerAt; at < good.size(); ++at)
        for (BYTE change : {0x01, 0x80, 0xFF}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ change);
            const auto* bytes = reinterpret_cast<const BYTE*>(bad.data());
            le32(bad, 28, lzma_crc32(bytes + headerAt, headerSize, 0));
            le32(bad, 8, lzma_crc32(bytes + 12, 20, 0));
            std::vector<int> blocks;
            if (ReadArchiveBlocks(reinterpret_cast<const BYTE*>(bad.data()), bad.size(), blocks)) ++read;
        }
    // Cut short anywhere, with the lengths in the signature header left as they were.
    for (size_t size = 0; size < good.size(); ++size) {
        std::vector<int> blocks;
        EXPECT_FALSE(ReadArchiveBlocks(reinterpret_cast<const BYTE*>(good.data()), size, blocks)) << size;
    }
    EXPECT_GT(read, 0);  // the changes to names and times still read
}

// Blocks are extracted side by side; a failure in one ends the extraction with 1.
TEST_F(ArchiveExtraction, ArchivesOfSeveralBlocksExtractWithProgressInArchiveOrder)
{
    const fs::path made = fs::path(root.Folder()) / "made";
    const std::string bytes = ToolArchive(made, kSeveralBlocks, "-ms=1f");
    std::ofstream(made / "kept.7z", std::ios::binary) << bytes;
    ASSERT_EQ(Extract(bytes), 0);
    EXPECT_EQ(ReadTree(root.Host(u"C:\\out")), ReadTree(made / "tree"));
    EXPECT_EQ(calls, ExpectedProgress(List(made / "kept.7z")));

    root.SetProfile(u"ReadOnlyFolders", u"locked", u"C:\\locked\\dir");
    root.WriteFile(u"C:\\locked\\dir\\keep", "");
    EXPECT_EQ(Extract(bytes, u"C:\\locked"), 1);
}

TEST(ArchivePaths, ParentPath)
{
    const struct {
        const char16_t* path;
        int result;
        const char16_t* parent;
    } cases[] = {{u"C:\\a\\b.txt", 1, u"C:\\a"}, {u"C:/a/b", 1, u"C:/a"}, {u"C:\\a\\", 1, u"C:\\a"},
                 {u"C:\\x", 1, u"C:"},           {u"C:", 0, u""},         {u"", 0, u""}};
    for (const auto& c : cases) {
        WCHAR parent[MAX_PATH] = {};
        EXPECT_EQ(GetParentPath(c.path, parent), c.result);
        EXPECT_EQ(std::u16string(parent), std::u16string(c.parent));
    }
}

TEST(ArchivePaths, NothingToWriteWritesNothing) { EXPECT_EQ(WriteFileChunked(INVALID_HANDLE_VALUE, "", 0), 0u); }

}  // namespace
