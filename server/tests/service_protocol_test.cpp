#include "server/service_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strata/disk_util.h"

namespace Stowa {
namespace {

using Bytes = std::vector<BYTE>;

void Put(Bytes& b, ULONGLONG value, int size)
{
    for (int i = 0; i < size; ++i)
        b.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void Fill(Bytes& b, BYTE value, int count) { b.insert(b.end(), static_cast<size_t>(count), value); }
void Text(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

Bytes RequestHeader(ULONG seq, ULONG uin, WORD code, WORD body)
{
    Bytes b;
    Put(b, 101, 2);
    Put(b, seq, 4);
    Put(b, uin, 4);
    Put(b, code, 2);
    Put(b, body, 2);
    Put(b, 0, 8);
    return b;
}

// An answer frame around body, with the header's fields as the service sets them.
Bytes Answer(WORD code, const Bytes& body, ULONG seq = 7)
{
    Bytes b;
    Put(b, seq, 4);
    Put(b, 0, 4);
    Put(b, code, 2);
    Put(b, body.size(), 2);
    Put(b, 0, 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

int Len(const Bytes& b) { return static_cast<int>(b.size()); }

FILETIME At(LONGLONG seconds) { return DiskUtil::UtcToFileTime(seconds); }

TEST(ServiceRequest, HeaderCarriesSequenceUserCodeAndBodyLength)
{
    CRequestWriter w;
    EncodeDataImport(w, 5);
    ASSERT_EQ(w.Finish(0x01020304, 42, 3), 0);
    Bytes expected = RequestHeader(0x01020304, 42, 3, 1);
    expected.push_back(1);
    EXPECT_EQ(w.Data(), expected);
}

TEST(ServiceRequest, BareCommandsAreTheHeaderAlone)
{
    CRequestWriter w;
    ASSERT_EQ(w.Finish(1, 2, 13), 0);
    EXPECT_EQ(w.Data(), RequestHeader(1, 2, 13, 0));
}

TEST(ServiceRequest, ListingSendsIdsAndListTimeMissingEntriesAsZeros)
{
    BYTE folder[16];
    for (int i = 0; i < 16; ++i)
        folder[i] = static_cast<BYTE>(0xA0 + i);
    const FILETIME listed = At(0x11223344);
    CRequestWriter w;
    EncodeGetFileList(w, nullptr, folder, &listed);
    ASSERT_EQ(w.Finish(9, 1, 14), 0);
    Bytes expected = RequestHeader(9, 1, 14, 40);
    Fill(expected, 0, 16);
    expected.insert(expected.end(), folder, folder + 16);
    Put(expected, 0x11223344, 8);
    EXPECT_EQ(w.Data(), expected);
    EXPECT_EQ(Len(w.Data()), 62);
}

TEST(ServiceRequest, UnsetTimesGoOutAsZero)
{
    const FILETIME unset = {};
    CRequestWriter w;
    EncodeGetFileList(w, nullptr, nullptr, &unset);
    ASSERT_EQ(w.Finish(0, 0, 14), 0);
    EXPECT_EQ(Bytes(w.Data().begin() + 54, w.Data().end()), Bytes(8, 0));
}

TEST(ServiceRequest, RenameFileSendsNameItemThenTimeItem)
{
    BYTE key[36];
    for (int i = 0; i < 36; ++i)
        key[i] = static_cast<BYTE>(i);
    CRequestWriter w;
    EncodeRenameFile(w, nullptr, nullptr, key, CZvStringW(u"d\u00e9.txt"), At(1000));
    ASSERT_EQ(w.Finish(3, 4, 10), 0);
    Bytes expected = RequestHeader(3, 4, 10, 103 + 7 - 22);
    Fill(expected, 0, 32);
    expected.insert(expected.end(), key, key + 36);
    expected.push_back(2);
    expected.push_back(1);
    Put(expected, 7, 2);
    Text(expected, "d\xc3\xa9.txt");
    expected.push_back(3);
    Put(expected, 1000, 8);
    EXPECT_EQ(w.Data(), expected);
}

TEST(ServiceRequest, TotalLengthsOfEveryBody)
{
    const CZvStringW name(u"abc");
    const CZvStringW extra(u"xy");
    const FILETIME t = At(5);
    struct Case {
        const char* what;
        void (*build)(CRequestWriter&, const CZvStringW&, const CZvStringW&, const FILETIME&);
        int total;
    };
    const Case cases[] = {
        {"create folder",
         [](CRequestWriter& w, const CZvStringW& n, const CZvStringW&, const FILETIME&) {
             EncodeCreateFolder(w, nullptr, nullptr, n);
         },
         58 + 3},
        {"delete file",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeDeleteFile(w, nullptr, nullptr, nullptr);
         },
         90},
        {"delete folder",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeDeleteFolder(w, nullptr, nullptr, nullptr);
         },
         70},
        {"rename folder",
         [](CRequestWriter& w, const CZvStringW& n, const CZvStringW&, const FILETIME&) {
             EncodeRenameFolder(w, nullptr, nullptr, nullptr, n);
         },
         74 + 3},
        {"move file keeping its name",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW& x, const FILETIME& t) {
             EncodeMoveFile(w, nullptr, nullptr, nullptr, nullptr, nullptr, CZvStringW(), x, &t);
         },
         123},
        {"move file with a new name",
         [](CRequestWriter& w, const CZvStringW& n, const CZvStringW& x, const FILETIME& t) {
             EncodeMoveFile(w, nullptr, nullptr, nullptr, nullptr, nullptr, n, x, &t);
         },
         138 + 3 + 2},
        {"move folder",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeMoveFolder(w, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         102},
        {"copy keeping the name",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeCopyFile(w, 1, nullptr, nullptr, nullptr, nullptr, CZvStringW(), CZvStringW(), nullptr);
         },
         111},
        {"copy with a new name",
         [](CRequestWriter& w, const CZvStringW& n, const CZvStringW& x, const FILETIME&) {
             EncodeCopyFile(w, 1, nullptr, nullptr, nullptr, nullptr, n, x, nullptr);
         },
         126 + 3 + 2},
        {"pre-upload",
         [](CRequestWriter& w, const CZvStringW& n, const CZvStringW&, const FILETIME& t) {
             EncodePreUpload(w, nullptr, nullptr, nullptr, nullptr, 10, n, t);
         },
         111 + 3},
        {"report progress",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeReportProgress(w, nullptr, nullptr, 10);
         },
         82},
        {"resume",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodeResume(w, nullptr, nullptr, nullptr, nullptr);
         },
         110},
        {"pre-download",
         [](CRequestWriter& w, const CZvStringW&, const CZvStringW&, const FILETIME&) {
             EncodePreDownload(w, 1, nullptr, nullptr);
         },
         82},
    };
    for (const Case& c : cases) {
        CRequestWriter w;
        c.build(w, name, extra, t);
        ASSERT_EQ(w.Finish(0, 0, 1), 0) << c.what;
        EXPECT_EQ(Len(w.Data()), c.total) << c.what;
    }
}

TEST(ServiceRequest, PreDownloadPutsUserNumberFirstAndOneLast)
{
    CRequestWriter w;
    EncodePreDownload(w, 0xAABBCCDD, nullptr, nullptr);
    ASSERT_EQ(w.Finish(0, 0, 8), 0);
    const Bytes& d = w.Data();
    EXPECT_EQ(Bytes(d.begin() + 22, d.begin() + 26), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(Bytes(d.begin() + 78, d.end()), (Bytes{1, 0, 0, 0}));
}

TEST(ServiceRequest, TooLongForTheFormatIsRefusedWithBadArgument)
{
    std::u16string longName(40000, u'\u00e9');  // 80,000 UTF-8 bytes: over a u16 length
    CRequestWriter w;
    EncodeCreateFolder(w, nullptr, nullptr, CZvStringW(longName.c_str()));
    EXPECT_EQ(w.Finish(0, 0, 12), 10);
}

TEST(ServiceAnswer, HeaderMustNameTheCommandAndItsLength)
{
    FILETIME t;
    Bytes body;
    Put(body, 99, 8);
    EXPECT_EQ(DecodeTime(Answer(9, body).data(), 28, 9, 9, t), 200);
    EXPECT_EQ(DecodeTime(Answer(8, body).data(), 28, 9, 9, t), 1000) << "other command";
    EXPECT_EQ(DecodeTime(Answer(15, body).data(), 28, 10, 15, t), 200) << "folder rename code";
    EXPECT_EQ(DecodeTime(Answer(16, body).data(), 28, 11, 16, t), 200) << "folder move code";
    Bytes shortBody = Answer(9, Bytes{});
    shortBody[10] = 4;  // says 4 bytes of body, has none
    EXPECT_EQ(DecodeTime(shortBody.data(), 20, 9, 9, t), 1000);
    EXPECT_EQ(DecodeTime(Answer(9, Bytes(4, 0)).data(), 24, 9, 9, t), 1000) << "too short";
    EXPECT_EQ(DecodeTime(body.data(), 8, 9, 9, t), 1000) << "shorter than a header";
}

TEST(ServiceAnswer, SequenceIsTheFirstWord)
{
    ULONG seq = 0;
    Bytes a = Answer(13, Bytes(8, 0), 4711);
    ASSERT_TRUE(AnswerSequence(a.data(), Len(a), seq));
    EXPECT_EQ(seq, 4711u);
    EXPECT_FALSE(AnswerSequence(a.data(), 3, seq));
}

Bytes UserInfoBody(BYTE updateThread, DWORD maxKiB, bool blob, WORD blobLength, int blobBytes)
{
    Bytes b;
    Put(b, 260, 2);
    Put(b, 128, 2);
    Put(b, 8, 2);
    Put(b, 5000, 2);
    Put(b, 77, 2);
    Put(b, maxKiB, 4);
    b.push_back(5);
    b.push_back(6);
    b.push_back(updateThread);
    b.push_back(9);
    b.push_back(2);
    b.push_back(30);
    Put(b, 4096, 4);
    Put(b, 1000, 8);
    Put(b, 2000, 8);
    Put(b, 12, 4);
    Put(b, 123456, 8);
    b.push_back(1);
    b.push_back(2);
    b.push_back(3);
    b.push_back(1);
    Put(b, 60, 4);
    Fill(b, 0x5A, 16);
    b.push_back(blob ? 1 : 0);
    if (blob) {
        Put(b, blobLength, 2);
        Fill(b, 0xEE, blobBytes);
    }
    return b;
}

TEST(ServiceAnswer, UserInfoFieldsAndBlob)
{
    Bytes a = Answer(1, UserInfoBody(1, 1048576, true, 3, 3));
    tagConfigAnswer out;
    ASSERT_EQ(DecodeUserInfo(a.data(), Len(a), out), 200);
    EXPECT_EQ(out.maxPath, 260);
    EXPECT_EQ(out.maxFileCount, 5000);
    EXPECT_EQ(out.maxFileSizeKiB, 1048576u);
    EXPECT_EQ(out.updateThread, 1);
    EXPECT_EQ(out.maxTask, 30);
    EXPECT_EQ(DiskUtil::FileTimeToUtc(out.userMTime), 2000);
    EXPECT_EQ(out.fileCount, 12u);
    EXPECT_EQ(out.usedSpace, 123456u);
    EXPECT_EQ(out.timeStampInterval, 60u);
    EXPECT_EQ(out.rootKey[15], 0x5A);
    EXPECT_EQ(out.blob, Bytes(3, 0xEE));
}

TEST(ServiceAnswer, UserInfoLengthsAreCheckedBeforeReading)
{
    tagConfigAnswer out;
    Bytes plain = Answer(1, UserInfoBody(3, 1, false, 0, 0));
    EXPECT_EQ(Len(plain), 97);
    EXPECT_EQ(DecodeUserInfo(plain.data(), 97, out), 200) << "97 bytes without blob";
    Bytes cut(plain.begin(), plain.end() - 1);
    cut[10] = static_cast<BYTE>(cut.size() - 20);
    EXPECT_EQ(DecodeUserInfo(cut.data(), Len(cut), out), 1000) << "96 bytes";
    Bytes blobShort = Answer(1, UserInfoBody(3, 1, true, 50, 10));
    EXPECT_EQ(DecodeUserInfo(blobShort.data(), Len(blobShort), out), 1000) << "blob past the end";
    Bytes wrong = Answer(2, UserInfoBody(3, 1, false, 0, 0));
    EXPECT_EQ(DecodeUserInfo(wrong.data(), Len(wrong), out), 3) << "header mismatch";
}

Bytes PreUploadBody(WORD serverKeyLength, const std::string& host)
{
    Bytes b;
    Fill(b, 0x11, 36);
    Put(b, 100, 8);
    Put(b, 200, 8);
    Put(b, serverKeyLength, 2);
    Fill(b, 0x22, 348);
    Put(b, 8080, 2);
    b.push_back(static_cast<BYTE>(host.size()));
    Text(b, host);
    return b;
}

TEST(ServiceAnswer, PreUploadSlot)
{
    Bytes a = Answer(5, PreUploadBody(32, "127.0.0.1"));
    tagPreUploadData out;
    ASSERT_EQ(DecodePreUpload(a.data(), Len(a), out), 200);
    EXPECT_EQ(out.fileKey[35], 0x11);
    EXPECT_EQ(DiskUtil::FileTimeToUtc(out.secondTime), 200);
    EXPECT_EQ(out.serverKeyLength, 32);
    EXPECT_EQ(out.port, 8080);
    EXPECT_EQ(out.host, CZvStringW(u"127.0.0.1"));
}

TEST(ServiceAnswer, TransferAnswersWithLengthsBeyondTheirFieldsAreMalformed)
{
    tagPreUploadData up;
    Bytes bigKey = Answer(5, PreUploadBody(349, "h"));
    EXPECT_EQ(DecodePreUpload(bigKey.data(), Len(bigKey), up), 1000);
    Bytes hostCut = Answer(5, PreUploadBody(1, "host"));
    hostCut.pop_back();
    hostCut[10] = static_cast<BYTE>((hostCut.size() - 20) & 0xFF);
    hostCut[11] = static_cast<BYTE>((hostCut.size() - 20) >> 8);
    EXPECT_EQ(DecodePreUpload(hostCut.data(), Len(hostCut), up), 1000);

    Bytes d;
    Fill(d, 0x33, 64);
    d.push_back(17);  // longer than the 16-byte field
    Fill(d, 0x41, 16);
    d.push_back(16);
    Fill(d, 0x42, 16);
    Put(d, 80, 2);
    d.push_back(0);
    Bytes a = Answer(8, d);
    tagPreDownloadData down;
    EXPECT_EQ(DecodePreDownload(a.data(), Len(a), down), 1000);
    a[20 + 64] = 8;
    EXPECT_EQ(DecodePreDownload(a.data(), Len(a), down), 200);
    EXPECT_EQ(down.cookieValueLength, 16);
    EXPECT_EQ(down.port, 80);
}

TEST(ServiceAnswer, ResumeLeavesKeyFirstTimeAndSizeZero)
{
    Bytes b;
    Put(b, 32, 2);
    Fill(b, 0x22, 348);
    Put(b, 9000, 2);
    Put(b, 55, 8);
    b.push_back(1);
    Text(b, "h");
    Bytes a = Answer(7, b);
    tagPreUploadData out;
    out.fileSize = 9;
    out.fileKey[0] = 1;
    ASSERT_EQ(DecodeResume(a.data(), Len(a), out), 200);
    EXPECT_EQ(out.fileSize, 0u);
    EXPECT_EQ(out.fileKey[0], 0);
    EXPECT_EQ(DiskUtil::FileTimeToUtc(out.secondTime), 55);
    EXPECT_EQ(out.port, 9000);
}

void Item(Bytes& b, BYTE type, const std::string& value)
{
    b.push_back(type);
    Put(b, value.size(), 2);
    Text(b, value);
}

Bytes FolderRecord(BYTE id, const std::string& name)
{
    Bytes b;
    Fill(b, id, 16);
    Put(b, 10, 8);
    Put(b, 20, 8);
    b.push_back(1);
    Fill(b, 0, 8);
    b.push_back(name.empty() ? 0 : 1);
    if (!name.empty()) Item(b, 1, name);
    return b;
}

Bytes FileRecord(BYTE key, const std::string& name, ULONGLONG size = 1)
{
    Bytes b;
    Fill(b, key, 36);
    Put(b, 10, 8);
    Put(b, size, 8);
    Put(b, size / 2, 8);
    Fill(b, 0x5, 20);
    Fill(b, 0x6, 16);
    Fill(b, 0, 4);
    b.push_back(4);
    Item(b, 1, name);
    Item(b, 2, "x");
    b.push_back(9);  // unknown type: only this byte is skipped
    Bytes time;
    Put(time, 777, 8);
    Item(b, 3, std::string(time.begin(), time.end()));
    return b;
}

Bytes Listing(const std::vector<Bytes>& folders, const std::vector<Bytes>& files, ULONG separator = kListSeparator)
{
    Bytes b;
    Put(b, 500, 8);
    Put(b, folders.size(), 2);
    for (const Bytes& f : folders)
        b.insert(b.end(), f.begin(), f.end());
    Put(b, separator, 4);
    Put(b, files.size(), 2);
    for (const Bytes& f : files)
        b.insert(b.end(), f.begin(), f.end());
    return Answer(14, b);
}

TEST(ServiceAnswer, ListingWithFoldersAndFiles)
{
    Bytes a = Listing({FolderRecord(1, "docs")}, {FileRecord(2, "a.txt", 100), FileRecord(3, "b", 8)});
    tagFileList list;
    int hasList = 0;
    ASSERT_EQ(DecodeFileList(a.data(), Len(a), list, hasList), 200);
    ASSERT_EQ(hasList, 1);
    EXPECT_EQ(DiskUtil::FileTimeToUtc(list.modificationTime), 500);
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_EQ(list.records[0].isFolder, 1);
    EXPECT_EQ(list.records[0].name, CZvStringW(u"docs"));
    EXPECT_EQ(list.records[0].serviceFlag, 1);
    EXPECT_EQ(list.records[1].isFolder, 0);
    EXPECT_EQ(list.records[1].name, CZvStringW(u"a.txt"));
    EXPECT_EQ(list.records[1].extra, CZvStringW(u"x"));
    EXPECT_EQ(list.records[1].size, 100u);
    EXPECT_EQ(list.records[1].completedSize, 50u);
    EXPECT_EQ(DiskUtil::FileTimeToUtc(list.records[1].modificationTime), 777);
}

// A folder of some thousand entries answers more than the 16-bit length field holds: the
// HTTP body gives the length, the field carries it modulo 65536.
TEST(ServiceAnswer, ListingLongerThanTheLengthFieldIsReadWhole)
{
    std::vector<Bytes> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(FileRecord(static_cast<BYTE>(i), "file" + std::to_string(i) + ".bin"));
    Bytes a = Listing({}, files);
    ASSERT_GT(a.size(), 65536u + 20u);
    tagFileList list;
    int hasList = 0;
    ASSERT_EQ(DecodeFileList(a.data(), Len(a), list, hasList), 200);
    ASSERT_EQ(list.records.size(), 1500u);
    EXPECT_EQ(list.records[1499].name, CZvStringW(u"file1499.bin"));
    // A field that disagrees with the body, also modulo 65536, stays malformed.
    a[10] ^= 1;
    EXPECT_EQ(DecodeFileList(a.data(), Len(a), list, hasList), 1000);
}

TEST(ServiceAnswer, ListingDropsNamesThatAreNoSinglePathComponent)
{
    Bytes a = Listing({FolderRecord(1, ""), FolderRecord(2, "  "), FolderRecord(3, ".."), FolderRecord(4, "a\\b"),
                       FolderRecord(5, "ok")},
                      {FileRecord(6, "."), FileRecord(7, "x/y"), FileRecord(8, "fine", 1)});
    tagFileList list;
    int hasList = 0;
    ASSERT_EQ(DecodeFileList(a.data(), Len(a), list, hasList), 200);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.records[0].name, CZvStringW(u"ok"));
    EXPECT_EQ(list.records[1].name, CZvStringW(u"fine"));
}

TEST(ServiceAnswer, ListingFailures)
{
    tagFileList list;
    int hasList = 1;
    Bytes bare = Answer(14, Bytes{});
    EXPECT_EQ(DecodeFileList(bare.data(), Len(bare), list, hasList), 200);
    EXPECT_EQ(hasList, 0) << "an unchanged folder has no list";

    Bytes bad = Listing({FolderRecord(1, "a")}, {}, 0x77777777);
    EXPECT_EQ(DecodeFileList(bad.data(), Len(bad), list, hasList), 1000) << "separator";

    Bytes cut = Listing({FolderRecord(1, "a")}, {FileRecord(2, "b", 1)});
    cut.pop_back();
    cut[10] = static_cast<BYTE>((cut.size() - 20) & 0xFF);
    cut[11] = static_cast<BYTE>((cut.size() - 20) >> 8);
    EXPECT_EQ(DecodeFileList(cut.data(), Len(cut), list, hasList), 1000) << "overrun";
    EXPECT_TRUE(list.records.empty());
}

// Every single-byte change and every truncation of a valid answer is decoded without a read
// out of bounds (the asan preset checks the reads).
TEST(ServiceAnswer, MutatedAnswersAreReadWithinBounds)
{
    const std::vector<Bytes> answers = {
        Listing({FolderRecord(1, "a")}, {FileRecord(2, "b", 1)}),
        Answer(1, UserInfoBody(3, 1, true, 4, 4)),
        Answer(5, PreUploadBody(2, "host")),
    };
    for (const Bytes& valid : answers) {
        for (size_t cutAt = 0; cutAt <= valid.size(); ++cutAt) {
            for (int pos = 20; pos < Len(valid); ++pos) {
                for (BYTE v : {BYTE{0}, BYTE{0xFF}, BYTE{3}}) {
                    Bytes m(valid.begin(), valid.begin() + static_cast<long>(cutAt));
                    if (pos < Len(m)) m[static_cast<size_t>(pos)] = v;
                    if (m.size() >= 12) {
                        m[10] = static_cast<BYTE>((m.size() - 20) & 0xFF);
                        m[11] = static_cast<BYTE>((m.size() - 20) >> 8);
                    }
                    tagFileList list;
                    int hasList = 0;
                    tagConfigAnswer config;
                    tagPreUploadData up;
                    m.shrink_to_fit();
                    DecodeFileList(m.data(), Len(m), list, hasList);
                    DecodeUserInfo(m.data(), Len(m), config);
                    DecodePreUpload(m.data(), Len(m), up);
                }
            }
        }
    }
}

}  // namespace
}  // namespace Stowa
