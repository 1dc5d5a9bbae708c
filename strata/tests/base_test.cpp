/*
 * Checks three low-level helpers through their public calls alone: pooled buffers, the
 * registration of a single instance, and the variable-length integer coding. The singleton tests
 * follow the registered pointer through nested lifetimes, so the order of construction and
 * destruction is what they test. The varint tests share one table of values and encodings, which
 * is written, read back, and then read again with the last byte cut off.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "strata/buffer_helper.h"
#include "strata/mem_pool.h"
#include "strata/singleton.h"

namespace {

using namespace Stowa;

TEST(MemPool, GivesBuffersAndZeroedBuffers)
{
    auto* plain = static_cast<unsigned char*>(CMemPool::MallocBuffer(1024));
    ASSERT_NE(plain, nullptr);
    plain[0] = plain[1023] = 0xAB;  // the whole size is usable
    CMemPool::FreeBuffer(plain, 1024);

    auto* zeroed = static_cast<unsigned char*>(CMemPool::MallocZeroBuffer(4096));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(zeroed, zeroed + 4096), std::vector<unsigned char>(4096, 0));
    CMemPool::FreeBuffer(zeroed, 4096);
    // Freeing null with size 0 must be harmless.
    CMemPool::FreeBuffer(nullptr, 0);
    CMemPool::ReleaseBuffer();
}

// Polymorphic, as the classes of the system that derive it are.
class Registered : public Singleton<Registered> {
public:
    virtual ~Registered() = default;
    virtual int Value() { return 1; }
};

TEST(Singleton, RegistersTheLastConstructedInstance)
{
    EXPECT_EQ(Registered::GetSingleton(), nullptr);
    {
        Registered first;
        EXPECT_EQ(Registered::GetSingleton(), &first);
        EXPECT_EQ(Registered::GetSingletonPtr(), &first);
        {
            auto* second = new Registered;
            EXPECT_EQ(Registered::GetSingleton(), second);
            first = *second;  // assignment changes nothing
            EXPECT_EQ(Registered::GetSingleton(), second);
            delete second;
        }
        // The first instance is still alive here, yet nothing is registered: the end of the
        // registered instance clears the pointer and does not bring back an earlier one.
        EXPECT_EQ(Registered::GetSingleton(), nullptr);
    }
    EXPECT_EQ(Registered::GetSingleton(), nullptr);
}

TEST(Singleton, TheEndOfAnOlderInstanceLeavesTheNewerRegistered)
{
    auto* older = new Registered;
    Registered newer;
    delete older;
    EXPECT_EQ(Registered::GetSingleton(), &newer);
    // Copy construction registers the new object, unlike the assignment tested above.
    Registered copy(newer);
    EXPECT_EQ(Registered::GetSingleton(), &copy);
}

struct VarintCase {
    std::uint64_t value;
    std::vector<unsigned char> bytes;
};

// Seven bits go in each byte, high group first, with the top bit set on all but the last: 300 is 2
// * 128 + 44, hence 0x82, 0x2C. From 2^56 on, a ninth byte carries eight whole bits, since 8 * 7 +
// 8 = 64.
const VarintCase kVarints[] = {
    {0, {0x00}},
    {1, {0x01}},
    {127, {0x7F}},
    {128, {0x81, 0x00}},
    {300, {0x82, 0x2C}},
    {16383, {0xFF, 0x7F}},
    {16384, {0x81, 0x80, 0x00}},
    {(std::uint64_t{1} << 56) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {std::uint64_t{1} << 56, {0x80, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
    {0x0102030405060708, {0x80, 0xC0, 0xC0, 0xB0, 0xA0, 0x94, 0x8C, 0x87, 0x08}},
    {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(Varint, WritesAndReadsEachLength)
{
    for (const VarintCase& c : kVarints) {
        unsigned char buffer[2 + BufferHelper::kMaxVarintBytes] = {0xEE, 0xEE};
        // Starting at 2 shows that the position is advanced from where it stood, not set to the
        // length.
        int position = 2;
        BufferHelper::SetVarint(c.value, buffer, position);
        ASSERT_EQ(position, 2 + static_cast<int>(c.bytes.size())) << c.value;
        EXPECT_EQ(std::vector<unsigned char>(buffer + 2, buffer + position), c.bytes) << c.value;

        ULONGLONG read = 0;
        position = 2;
        BufferHelper::GetVarint(read, buffer, position);
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(position, 2 + static_cast<int>(c.bytes.size()));

        read = 0;
        position = 2;
        // The end is exclusive: a varint whose last byte is at end - 1 still reads.
        const int end = position + static_cast<int>(c.bytes.size());
        EXPECT_TRUE(BufferHelper::GetVarint(read, buffer, position, end)) << c.value;
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(position, end);
    }
}

TEST(Varint, TheBoundedReadRefusesAVarintCutByTheEnd)
{
    for (const VarintCase& c : kVarints) {
        if (c.bytes.size() < 2) continue;
        // A nonzero start value shows that a refused read leaves the output alone.
        ULONGLONG value = 7;
        int position = 0;
        EXPECT_FALSE(BufferHelper::GetVarint(value, c.bytes.data(), position, static_cast<int>(c.bytes.size()) - 1))
            << c.value;
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(position, 0);
    }
    const unsigned char one[] = {0x05};
    ULONGLONG value = 0;
    int position = 1;
    EXPECT_FALSE(BufferHelper::GetVarint(value, one, position, 1));
    // A negative position is refused even though it lies before the end.
    position = -1;
    EXPECT_FALSE(BufferHelper::GetVarint(value, one, position, 1));
}

}  // namespace
