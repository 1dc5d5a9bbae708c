// Named domains: the schema record, adds and replacements by key and row id, index upkeep,
// prefix walks, reopening, and a half-done change that must not be committed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_test_support.h"
#include "dbcheck.h"
#include "strata/btree_domain.h"

namespace {

using namespace Stowa;
using strata_test::MemoryFiles;

constexpr const char16_t* kPath = u"C:\\data\\domains.db";

// Rows are "key|value"; the key is the text up to the bar and the bar.
void KeyOfRow(int rowLength, const unsigned char* row, int& keyLength, unsigned char* keyBuffer)
{
    const void* bar = rowLength > 0 ? std::memchr(row, '|', static_cast<size_t>(rowLength)) : nullptr;
    // The bar belongs to the key so that "k1|" is no prefix of "k10|": the row "alpha|1" gives a
    // key of 6 bytes. A row without a bar is its own key.
    int length = bar != nullptr ? static_cast<int>(static_cast<const unsigned char*>(bar) - row) + 1 : rowLength;
    if (length > 0 && row[0] == '!') length = -1;  // a row the generator refuses
    // keyLength comes in as the room in keyBuffer and goes out as the length needed. Nothing is
    // copied when the key does not fit, so the caller has to compare the two before it uses the
    // buffer.
    if (length >= 0 && length <= keyLength) std::memcpy(keyBuffer, row, length);
    keyLength = length;
}

// Orders entries by their bytes; an entry that begins with the search key is equal to it, so
// that a key finds its entry and a prefix the entries it begins.
int CompareKeys(int entryLength, const unsigned char* entry, int keyLength, const unsigned char* key)
{
    // The common length decides first. "dir/001|" against the key "dir/" gives 0, while the entry
    // "di" against the same key gives -1, since it ends before the key does.
    int order = std::memcmp(entry, key, std::min(entryLength, keyLength));
    return order != 0 ? order : (entryLength >= keyLength ? 0 : -1);
}

class Db : public CBTree {
public:
    using CBTree::CodecDomain;
};

// Gives a test one database of 1024-byte pages that lives in files_ and has the keyed domain
// ":remote". Tests that damage the file drop db_, edit the bytes in files_ and open again.
class Domains : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    void Open()
    {
        db_ = std::make_unique<Db>();
        ASSERT_EQ(db_->Open(kPath, 1024, files_), kDbOk);
        // The first open creates the domain; later ones find its name in the schema. Functions
        // cannot be stored in the file, so the comparison and the key generator have to be set
        // again before keyed calls.
        if (db_->GetDomain(u":remote") == nullptr)
            ASSERT_EQ(db_->CreateDomain(u":remote", CompareKeys, KeyOfRow), kDbOk);
        else
            ASSERT_EQ(db_->GetDomain(u":remote")->SetKeyOperator(CompareKeys, KeyOfRow), kDbOk);
        // Fetched from the new Db at each opening; a pointer taken from the previous one must not
        // be used after it.
        remote_ = db_->GetDomain(u":remote");
    }
    void Reopen()
    {
        db_.reset();
        Open();
    }
    // Returns the row id, or -1 on failure, with the result code in rc when the caller passes one.
    // The row must contain a bar: the search key is cut after it, the same way KeyOfRow cuts it.
    LONGLONG AddRow(const std::string& row, int replace = 0, int* rc = nullptr)
    {
        LONGLONG id = -1;
        std::string key = row.substr(0, row.find('|') + 1);
        int result = remote_->Add(static_cast<LONGLONG>(key.size()), Bytes(key), static_cast<int>(row.size()),
                                  Bytes(row), &id, replace);
        if (rc != nullptr) *rc = result;
        return result == kDbOk ? id : -1;
    }
    std::string GetByKey(std::string key)
    {
        key += '|';
        unsigned int len = 0;
        LONGLONG id = 0;
        const unsigned char* row = remote_->Get(static_cast<LONGLONG>(key.size()), Bytes(key), len, &id);
        return row == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(row), len);
    }
    static const unsigned char* Bytes(const std::string& text)
    {
        return reinterpret_cast<const unsigned char*>(text.data());
    }
    // Judges the bytes in files_, not the state of db_, so changes have to be flushed first to be
    // seen. Gives the first problem or an empty string.
    std::string Check()
    {
        dbcheck::Report report = dbcheck::CheckBytes(files_.Bytes(kPath));
        return report.ok() ? "" : report.problems.front();
    }

    // Declared before db_ and so destroyed after it, because the Db works on these files until it
    // is gone.
    MemoryFiles files_;
    std::unique_ptr<Db> db_;
    CBtreeDomain* remote_ = nullptr;
};

TEST_F(Domains, SchemaRecordOfATableIsItsNameBaseAndRootLittleEndian)
{
    Db db;
    ASSERT_EQ(db.Open(u""), kDbOk);
    ASSERT_EQ(db.CreateDomain(u":first", nullptr, nullptr), kDbOk);  // takes page 2
    ASSERT_EQ(db.CreateDomain(u":remote", nullptr, nullptr), kDbOk);
    CBtreeDomain* remote = db.GetDomain(u":remote");
    // CodecDomain returns the record's length and leaves the bytes in buffer 0. The length is
    // asserted first, so the comparison below stays inside the record.
    int length = db.CodecDomain(remote);
    const unsigned char expected[] = {0x00, 0x0E, 0x00, 0x3A, 0x00, 0x72, 0x00, 0x65, 0x00, 0x6D, 0x00, 0x6F,
                                      0x00, 0x74, 0x00, 0x65, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    ASSERT_EQ(length, 23);
    EXPECT_EQ(std::memcmp(remote->GetBuffer(0), expected, sizeof expected), 0);
}

TEST_F(Domains, AddByKeyRefusesAnExistingKeyUnlessReplacingUnderTheSameRowId)
{
    LONGLONG id = AddRow("alpha|1");
    ASSERT_EQ(id, 1);
    int rc = 0;
    // Without replace a known key is refused and the stored row stays as it was; with it the row
    // is rewritten under the same id.
    AddRow("alpha|2", 0, &rc);
    EXPECT_EQ(rc, kDbExists);
    EXPECT_EQ(GetByKey("alpha"), "alpha|1");
    EXPECT_EQ(AddRow("alpha|3", 1), id);
    EXPECT_EQ(GetByKey("alpha"), "alpha|3");
}

TEST_F(Domains, AddByRowIdAfterTheLastRowWasDeletedReusesItsId)
{
    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(AddRow("k" + std::to_string(i) + "|v"), i);
    // A new id is one above the highest in use: with row 8 gone that is 7, so the next row gets 8
    // again. This Add takes no key but must still enter the row in the index, which the lookup of
    // "k9" shows.
    ASSERT_EQ(remote_->Delete(8, nullptr, nullptr), kDbOk);
    ULONGLONG id = 0;
    std::string row = "k9|v";
    ASSERT_EQ(remote_->Add(static_cast<int>(row.size()), Bytes(row), &id), kDbOk);
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(GetByKey("k9"), "k9|v");
}

TEST_F(Domains, ReplacingARowWhoseKeyChangedDropsTheOldRowsIndexEntry)
{
    LONGLONG id = AddRow("old|1");
    std::string row = "new|2";
    // Both update calls have to remove the index entry of the old key and enter the new one; a
    // lookup by the old key would otherwise still lead to the row.
    ASSERT_EQ(remote_->Update(static_cast<int>(row.size()), Bytes(row), static_cast<ULONGLONG>(id)), kDbOk);
    EXPECT_EQ(GetByKey("old"), "<none>");
    EXPECT_EQ(GetByKey("new"), "new|2");
    row = "newer|3";
    ASSERT_EQ(remote_->UpdateWithKeyChange(static_cast<int>(row.size()), Bytes(row), static_cast<ULONGLONG>(id)),
              kDbOk);
    EXPECT_EQ(GetByKey("new"), "<none>");
    EXPECT_EQ(GetByKey("newer"), "newer|3");
    LONGLONG replaced = AddRow("newer|4", 1);
    EXPECT_EQ(replaced, id);
    ASSERT_EQ(db_->Flush(), kDbOk);
    EXPECT_EQ(Check(), "");
}

TEST_F(Domains, CallsWithNothingToDoOrMissingRows)
{
    EXPECT_EQ(remote_->Delete(0, nullptr, nullptr), kDbOk);
    std::string row = "x|1";
    EXPECT_EQ(remote_->UpdateWithKeyChange(static_cast<int>(row.size()), Bytes(row), 42), kDbMissing);
    EXPECT_EQ(db_->CreateDomain(u":remote", nullptr, nullptr), kDbExists);
    EXPECT_EQ(db_->CreateDomain(u"", nullptr, nullptr), kDbInvalidCall);
    // The key functions come as a pair or both null.
    EXPECT_EQ(db_->CreateDomain(u":half", CompareKeys, nullptr), kDbInvalidCall);
    EXPECT_EQ(db_->CreateIndex(u":nothing", u":nothing:key", CompareKeys, KeyOfRow), kDbMissing);
    unsigned int len = 0;
    EXPECT_EQ(remote_->Get(-1, nullptr, len, nullptr), nullptr);
    // An index is filled through its table's domain, and a direct add to it is refused.
    // ":remote:key" was made by CreateDomain itself, as ":remote" has key functions.
    EXPECT_EQ(db_->GetDomain(u":remote:key")->Add(1, Bytes("x"), nullptr), kDbInvalidCall);
}

TEST_F(Domains, PrefixWalkStartsAtTheLeftmostSharerAndStopsWhereThePrefixEnds)
{
    // Enough rows that the sharers of the prefix span several index pages.
    for (int i = 0; i < 300; ++i) {
        char key[16];
        // Odd numbers get "dir/" and even ones "dis/", 150 of each. "dis/" sorts right after
        // "dir/", so the walk has to stop in the middle of the index and not at its end.
        std::snprintf(key, sizeof key, "%s%03d", i % 2 ? "dir/" : "dis/", i);
        ASSERT_GT(AddRow(std::string(key) + "|" + std::string(40, 'x')), 0);
    }
    std::string prefix = "dir/";
    unsigned int len = 0;
    LONGLONG id = 0;
    int count = 0;
    std::string last;
    // CompareKeys calls the 150 sharers equal to the prefix, so a search may land on any of them
    // and FindFirst must still begin with the lowest, "dir/001". FindNext gets the same prefix to
    // know where to stop.
    for (const unsigned char* row =
             remote_->FindFirst(static_cast<LONGLONG>(prefix.size()), Bytes(prefix), len, &id, nullptr);
         row != nullptr;
         row = remote_->FindNext(static_cast<LONGLONG>(prefix.size()), Bytes(prefix), len, &id, nullptr)) {
        std::string text(reinterpret_cast<const char*>(row), len);
        ASSERT_EQ(text.compare(0, 4, "dir/"), 0);
        ASSERT_LT(last, text);
        if (count == 0) {
            EXPECT_EQ(text.substr(0, 7), "dir/001");
        }
        last = text;
        ++count;
    }
    EXPECT_EQ(count, 150);
}

TEST_F(Domains, ReopeningRebuildsTheDomainsAndTheirRings)
{
    AddRow("a|1");
    AddRow("b|2");
    ASSERT_EQ(db_->CreateIndex(u":remote", u":remote:byvalue", CompareKeys, KeyOfRow), kDbOk);
    ASSERT_EQ(db_->Flush(), kDbOk);
    Reopen();
    ASSERT_NE(db_->GetDomain(u":remote:key"), nullptr);
    ASSERT_NE(db_->GetDomain(u":remote:byvalue"), nullptr);
    EXPECT_EQ(GetByKey("b"), "b|2");
    // Open sets the functions of ":remote" alone. This second index needs its own before the next
    // add, which has to make a key for it as well.
    ASSERT_EQ(db_->GetDomain(u":remote:byvalue")->SetKeyOperator(CompareKeys, KeyOfRow), kDbOk);
    EXPECT_EQ(AddRow("c|3"), 3);
    ASSERT_EQ(remote_->Clear(), kDbOk);
    EXPECT_EQ(GetByKey("a"), "<none>");
    ASSERT_EQ(db_->Flush(), kDbOk);
    EXPECT_EQ(Check(), "");
}

TEST_F(Domains, KeysLongerThanTheRowAreAskedForWithRoomEnough)
{
    // For the 3-byte row the key is 3 * 50 + 100 = 250 bytes. With less room the generator writes
    // nothing and reports 250, and the caller has to provide that much and call again.
    static auto longKey = [](int rowLength, const unsigned char* row, int& keyLength, unsigned char* keyBuffer) {
        int length = rowLength * 50 + 100;
        if (length <= keyLength)
            for (int i = 0; i < length; ++i)
                keyBuffer[i] = row[i % rowLength];
        keyLength = length;
    };
    ASSERT_EQ(db_->CreateDomain(u":long", CompareKeys, longKey), kDbOk);
    ULONGLONG id = 0;
    ASSERT_EQ(db_->GetDomain(u":long")->Add(3, Bytes("abc"), &id), kDbOk);
    ASSERT_EQ(db_->Flush(), kDbOk);
    EXPECT_EQ(Check(), "");
}

TEST_F(Domains, AHalfDoneChangeIsRefusedAtFlushAndRolledBack)
{
    AddRow("kept|1");
    ASSERT_EQ(db_->Flush(), kDbOk);
    // Made after the flush, so neither this index nor ":later" is committed and the rollback must
    // take both away.
    ASSERT_EQ(db_->CreateIndex(u":remote", u":remote:second", CompareKeys, KeyOfRow), kDbOk);
    ASSERT_EQ(db_->CreateDomain(u":later", nullptr, nullptr), kDbOk);
    // The row is written and its first index entry too; the second index refuses it.
    static auto refuseInSecond = [](int rowLength, const unsigned char* row, int& keyLength, unsigned char* key) {
        // Refuses rows beginning with "b" for this index alone, through the length -1;
        // ":remote:key" accepts the same row.
        if (rowLength > 0 && row[0] == 'b')
            keyLength = -1;
        else
            KeyOfRow(rowLength, row, keyLength, key);
    };
    ASSERT_EQ(db_->GetDomain(u":remote:second")->SetKeyOperator(CompareKeys, refuseInSecond), kDbOk);
    int rc = 0;
    AddRow("bad|2", 0, &rc);
    EXPECT_EQ(rc, kDbInvalidCall);
    // The refused add left the row in the table without its second entry, so the flush must fail
    // instead of writing that state.
    EXPECT_EQ(db_->Flush(), kDbInvalidCall);
    std::string before = files_.Bytes(kPath);
    ASSERT_EQ(db_->Rollback(), kDbOk);
    EXPECT_EQ(files_.Bytes(kPath), before);
    EXPECT_EQ(db_->GetDomain(u":later"), nullptr);
    EXPECT_EQ(db_->GetDomain(u":remote:second"), nullptr);
    EXPECT_EQ(GetByKey("bad"), "<none>");
    EXPECT_EQ(GetByKey("kept"), "kept|1");
    // Gets id 2, the one the rolled back row had taken; remote_ and its key functions stay usable
    // after the rollback.
    EXPECT_EQ(AddRow("good|3"), 2);
    ASSERT_EQ(db_->Flush(), kDbOk);
    EXPECT_EQ(Check(), "");
}

// Where the payload of row rowid begins in the file: its first bytes are marker.
size_t PayloadAt(const std::string& file, const std::string& marker)
{
    size_t at = file.find(marker);
    EXPECT_NE(at, std::string::npos);
    return at;
}

// The table leaf cell before a payload of 128 to 16383 bytes and a row id below 128: a
// two-byte size varint and a one-byte row id.
void SetTwoByteSize(std::string& file, size_t payloadAt, DWORD size)
{
    // The high seven bits carry the continuation flag: 16383 becomes 0xFF 0x7F. Both the old and
    // the new size must take two bytes, as nothing is shifted.
    file[payloadAt - 3] = static_cast<char>(0x80 | (size >> 7));
    file[payloadAt - 2] = static_cast<char>(size & 0x7F);
}

TEST_F(Domains, ARowSizeTheFileCannotHoldIsDamageNotAnAllocation)
{
    const std::string big = "big|" + std::string(3000, 'b');
    ASSERT_EQ(AddRow(big), 1);
    ASSERT_EQ(AddRow("next|1"), 2);
    ASSERT_EQ(db_->Flush(), kDbOk);
    dbcheck::Options rows;
    rows.collectRows = true;
    DWORD root = 0;
    // Finds the table's root page through the checker's rows: it is the table whose row 1 is the
    // big one.
    for (const auto& [page, table] : dbcheck::CheckBytes(files_.Bytes(kPath), rows).rows)
        if (table.count(1) != 0 && table.at(1) == big) root = page;
    ASSERT_NE(root, 0u);
    // Closed before the edit, so that the next open reads the altered bytes and not pages held in
    // memory.
    db_.reset();
    // 16383 bytes would need 16 overflow pages; the file has 6 pages in all.
    SetTwoByteSize(files_.Bytes(kPath), PayloadAt(files_.Bytes(kPath), "big|"), 16383);

    DbBtree* raw = nullptr;
    ASSERT_EQ(OpenBtree(kPath, &raw, 1024, files_), kDbOk);
    BtCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(raw, root, nullptr, &cursor), kDbOk);
    int result = 1;
    ASSERT_EQ(MoveTo(cursor, nullptr, 1, 0, &result), kDbOk);
    EXPECT_EQ(DataSize(cursor), 0u) << "what a reader would allocate";
    unsigned char byte = 0;
    // Refused though the first byte lies on the leaf itself, because the recorded size cannot be
    // true.
    EXPECT_EQ(ReadData(cursor, 0, 1, &byte), kDbCorrupt);
    CloseBtree(raw);

    Open();
    unsigned int len = 0;
    EXPECT_EQ(remote_->Get(1, nullptr, len, nullptr), nullptr);
    EXPECT_EQ(remote_->Delete(1, nullptr, nullptr), kDbCorrupt);
    EXPECT_EQ(remote_->UpdateWithKeyChange(5, Bytes("big|2"), 1), kDbCorrupt);
    EXPECT_EQ(GetByKey("next"), "next|1");
}

TEST_F(Domains, AnUnreadableRowIsReportedAndTheWalkGoesOnPastIt)
{
    ASSERT_EQ(db_->CreateDomain(u":rows", nullptr, nullptr), kDbOk);
    CBtreeDomain* rows = db_->GetDomain(u":rows");
    const std::string big = "row2" + std::string(3000, 'r');
    ULONGLONG id = 0;
    for (const std::string& row : {std::string("row1"), big, std::string("row3")})
        ASSERT_EQ(rows->Add(static_cast<int>(row.size()), Bytes(row), &id), kDbOk);
    ASSERT_EQ(db_->Flush(), kDbOk);
    db_.reset();
    std::string& file = files_.Bytes(kPath);
    // The number of the first overflow page follows the part of the payload kept on the leaf.
    // 0x00FFFFFF points far beyond the end of this file.
    const size_t at = PayloadAt(file, "row2") + DbFormat::LocalPayload(big.size(), false, 1024);
    DbFormat::Put32(reinterpret_cast<BYTE*>(file.data()) + at, 0x00FFFFFF);  // the first overflow page
    Open();
    rows = db_->GetDomain(u":rows");

    unsigned int len = 0;
    LONGLONG rowid = 0;
    const unsigned char* row = rows->First(len, &rowid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rows->RowReadError(), kDbOk);
    // Next returns null both for an unreadable row and at the end; RowReadError tells them apart.
    // The row id is set to 2 even so, and the position moves on, so another Next gives row 3.
    EXPECT_EQ(rows->Next(len, &rowid), nullptr);
    EXPECT_EQ(rows->RowReadError(), kDbCorrupt);
    EXPECT_EQ(rowid, 2);
    row = rows->Next(len, &rowid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row), len), "row3");
    EXPECT_EQ(rows->Next(len, &rowid), nullptr);
    EXPECT_EQ(rows->RowReadError(), kDbOk) << "the end";
}

TEST_F(Domains, AFailedOpenLeavesTheTreeClosedAsConstructed)
{
    ASSERT_EQ(db_->CreateDomain(u":later", nullptr, nullptr), kDbOk);
    ASSERT_EQ(db_->Flush(), kDbOk);
    db_.reset();
    // The second schema record's root page becomes 0.
    std::string& file = files_.Bytes(kPath);
    // The name as UTF-16 in little-endian order; the explicit length keeps the zeros in the
    // string. After it come two bytes of base and then the four of the root page.
    const std::string name = std::string(":\0l\0a\0t\0e\0r\0", 12);
    const size_t at = PayloadAt(file, name) + name.size() + 2;
    file.replace(at, 4, std::string(4, '\0'));
    Db db;
    EXPECT_EQ(db.Open(kPath, 1024, files_), kDbCorrupt);
    EXPECT_EQ(db.IsOpen(), 0);
    EXPECT_EQ(db.GetDomain(u":remote"), nullptr) << "no part of the schema is left";
    EXPECT_NE(db.GetDomain(kSchemaDomain), nullptr);
    EXPECT_EQ(db.Flush(), kDbNotADatabase);
}

TEST_F(Domains, AFullDiskDuringASpillCostsOnlyThatTransaction)
{
    AddRow("kept|1");
    ASSERT_EQ(db_->Flush(), kDbOk);
    const std::string before = files_.Bytes(kPath);
    files_.failAt = files_.operations + 1;  // the first write of the first spill
    int rc = kDbOk;
    std::string value(1000, 'v');
    for (int i = 0; i < 10000 && rc == kDbOk; ++i)
        AddRow("lost" + std::to_string(i) + "|" + value, 0, &rc);
    ASSERT_EQ(rc, kDbIoError) << "the cache spilled";
    EXPECT_EQ(db_->Flush(), kDbIoError) << "the failed transaction is reported";
    EXPECT_EQ(files_.Bytes(kPath), before) << "and rolled back";
    EXPECT_EQ(GetByKey("lost0"), "<none>");
    // Id 2 shows that the lost rows are gone from the tree too.
    ASSERT_EQ(AddRow("after|2"), 2) << "the session goes on";
    ASSERT_EQ(db_->Flush(), kDbOk);
    Reopen();
    EXPECT_EQ(GetByKey("kept"), "kept|1");
    EXPECT_EQ(GetByKey("after"), "after|2");
    EXPECT_EQ(Check(), "");
}

TEST_F(Domains, ASchemaOfManyDomainsGrowsBelowPageOneAndReadsBack)
{
    auto name = [](int i) {
        const std::string digits = std::to_string(i);
        return CZvStringW(u":d") + CZvStringW(std::u16string(digits.begin(), digits.end()).c_str());
    };
    // Enough schema rows that page 1's tree balances its children under the file header.
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(db_->CreateDomain(name(i), nullptr, nullptr), kDbOk) << i;
    ASSERT_EQ(db_->Flush(), kDbOk);
    EXPECT_EQ(Check(), "");
    Reopen();
    for (int i = 0; i < 400; ++i)
        ASSERT_NE(db_->GetDomain(name(i)), nullptr) << i;
}

}  // namespace
