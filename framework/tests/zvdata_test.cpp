/*
 * Checks the property bag, array and buffer objects and the byte packer CZvCommPack. Values go
 * into a bag under a text key together with their type, and come back only through the getter of
 * that type; buffers, arrays and objects are shared by reference. The Ref helper holds the
 * interface pointers that the create and get calls hand out, and Take turns a returned BSTR into a
 * plain string. The last test compares the packer's output byte by byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessel/zvcommpack.h"
#include "tessel/zvdata.h"

namespace {

// Holds one reference and releases it at the end of the test.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
    // Hands out the bare address without releasing what p holds, so a Ref should receive a pointer
    // once, while it is still empty.
    T** operator&() { return &p; }
};

// Takes over the BSTR and frees it, so the caller must not use it afterwards. The length comes
// from SysStringLen, so null characters inside the text are kept.
std::u16string Take(BSTR text)
{
    std::u16string copy(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

TEST(PropertyBag, EachValueComesBackOnlyUnderItsOwnType)
{
    Ref<IZvData> bag;
    ASSERT_EQ(ZvCreateData(&bag), S_OK);
    const GUID link = pal::MakeGuid("11111111-2222-3333-4444-555555555555");
    ASSERT_EQ(bag->SetBool(u"AVE_PSP_bIsActive", true), S_OK);
    ASSERT_EQ(bag->SetByte(u"AVE_PSP_cPeerCamera", 7), S_OK);
    ASSERT_EQ(bag->SetWord(u"AvParam_wResolution", 18), S_OK);
    ASSERT_EQ(bag->SetDWord(u"STAT_dwVideoBitRateOut", 0xFFFFFFFF), S_OK);
    ASSERT_EQ(bag->SetInt(u"nIconIndex", -3), S_OK);
    ASSERT_EQ(bag->SetGuid(u"guidLink", link), S_OK);
    ASSERT_EQ(bag->SetString(u"strText", u"你好"), S_OK);
    EXPECT_EQ(bag->GetCount(), 7u);

    bool b = false;
    BYTE c = 0;
    WORD w = 0;
    DWORD dw = 0;
    INT n = 0;
    GUID g{};
    BSTR str = nullptr;
    EXPECT_EQ(bag->GetBool(u"AVE_PSP_bIsActive", &b), S_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(bag->GetByte(u"AVE_PSP_cPeerCamera", &c), S_OK);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(bag->GetWord(u"AvParam_wResolution", &w), S_OK);
    EXPECT_EQ(w, 18);
    EXPECT_EQ(bag->GetDWord(u"STAT_dwVideoBitRateOut", &dw), S_OK);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    EXPECT_EQ(bag->GetInt(u"nIconIndex", &n), S_OK);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(bag->GetGuid(u"guidLink", &g), S_OK);
    EXPECT_EQ(g, link);
    ASSERT_EQ(bag->GetString(u"strText", &str), S_OK);
    EXPECT_EQ(Take(str), u"你好");

    // A reader asking for another width or kind gets nothing, and its variable stays.
    dw = 42;
    // The stored WORD 18 would fit a DWORD, but the getter does not widen it.
    EXPECT_EQ(bag->GetDWord(u"AvParam_wResolution", &dw), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dw, 42u);
    EXPECT_EQ(bag->GetBool(u"AVE_PSP_cPeerCamera", &b), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bag->GetString(u"nIconIndex", &str), DISP_E_TYPEMISMATCH);
    // str still held the address that Take freed, so GetString clears its out parameter even on a
    // type mismatch, unlike GetDWord above.
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(bag->GetDWord(u"STAT_dwMissing", &dw), E_NOT_FOUND);
    EXPECT_EQ(bag->GetDWord(u"stat_dwvideobitrateout", &dw), E_NOT_FOUND) << "keys are exact";

    // Setting again replaces value and type, and keeps the count.
    ASSERT_EQ(bag->SetDWord(u"AvParam_wResolution", 5), S_OK);
    EXPECT_EQ(bag->GetCount(), 7u);
    // The value 5 would fit a WORD, but the entry is a DWORD now.
    EXPECT_EQ(bag->GetWord(u"AvParam_wResolution", &w), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bag->Remove(u"AvParam_wResolution"), S_OK);
    EXPECT_FALSE(bag->HasKey(u"AvParam_wResolution"));
    EXPECT_EQ(bag->Remove(u"AvParam_wResolution"), E_NOT_FOUND);
}

TEST(PropertyBag, RejectsNullAndEmptyArguments)
{
    Ref<IZvData> bag;
    ASSERT_EQ(ZvCreateData(&bag), S_OK);
    DWORD dw = 0;
    EXPECT_EQ(bag->SetDWord(nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(bag->SetDWord(u"", 1), E_INVALIDARG);
    EXPECT_EQ(bag->GetDWord(nullptr, &dw), E_INVALIDARG);
    // The bag has no dwX, so the answer shows that the null pointer is noticed before the key is
    // looked up.
    EXPECT_EQ(bag->GetDWord(u"dwX", nullptr), E_POINTER);
    EXPECT_EQ(bag->SetBuffer(u"bufX", nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->SetObject(u"pX", nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->SetString(u"strX", nullptr), S_OK) << "a null text is the empty text";
    BSTR str = nullptr;
    ASSERT_EQ(bag->GetString(u"strX", &str), S_OK);
    EXPECT_EQ(Take(str), u"");
    EXPECT_EQ(ZvCreateData(nullptr), E_POINTER);
}

TEST(PropertyBag, HoldsBuffersArraysAndObjectsByReference)
{
    Ref<IZvData> bag, inner;
    Ref<IZvBuffer> buffer;
    Ref<IZvArray> array;
    ASSERT_EQ(ZvCreateData(&bag), S_OK);
    ASSERT_EQ(ZvCreateData(&inner), S_OK);
    const BYTE bytes[] = {1, 2, 3};
    ASSERT_EQ(ZvCreateBuffer(bytes, 3, &buffer), S_OK);
    ASSERT_EQ(ZvCreateArray(&array), S_OK);
    ASSERT_EQ(bag->SetBuffer(u"AVE_PSP_bufLocalPlugin", buffer.p), S_OK);
    ASSERT_EQ(bag->SetArray(u"parrSubItems", array.p), S_OK);
    ASSERT_EQ(bag->SetObject(u"pInner", inner.p), S_OK);

    // Grows the buffer after it was stored; the size of 6 read through the bag shows that both
    // sides see the same bytes.
    buffer->Append(bytes, 3);
    Ref<IZvBuffer> read;
    ASSERT_EQ(bag->GetBuffer(u"AVE_PSP_bufLocalPlugin", &read), S_OK);
    EXPECT_EQ(read.p, buffer.p) << "the same buffer, not a copy";
    EXPECT_EQ(read->GetSize(), 6u);

    Ref<IZvArray> readArray;
    ASSERT_EQ(bag->GetArray(u"parrSubItems", &readArray), S_OK);
    EXPECT_EQ(readArray.p, array.p);
    Ref<IZvData> readInner;
    ASSERT_EQ(bag->GetObject(u"pInner", IID_IZvData, reinterpret_cast<void**>(&readInner)), S_OK);
    EXPECT_EQ(readInner.p, inner.p);
    void* none = reinterpret_cast<void*>(1);
    // The key does hold an object, which lacks the interface asked for; that is a different error
    // from a key of another type.
    EXPECT_EQ(bag->GetObject(u"pInner", IID_IZvBuffer, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // A buffer set with SetBuffer does not count as an object, even when the caller asks for the
    // buffer's own interface.
    EXPECT_EQ(bag->GetObject(u"AVE_PSP_bufLocalPlugin", IID_IZvBuffer, &none), DISP_E_TYPEMISMATCH);

    // The bag's reference keeps the buffer alive: one from us, one from the bag, one from read.
    buffer->AddRef();
    // The AddRef takes the count to 4, so that Release can report the 3 that remain.
    EXPECT_EQ(buffer->Release(), 3u);
}

TEST(PropertyBag, ArraysKeepTextsAndObjectsInOrder)
{
    Ref<IZvArray> array;
    Ref<IZvData> link;
    ASSERT_EQ(ZvCreateArray(&array), S_OK);
    ASSERT_EQ(ZvCreateData(&link), S_OK);
    ASSERT_EQ(array->AddString(u"查看"), S_OK);
    ASSERT_EQ(array->AddObject(link.p), S_OK);
    EXPECT_EQ(array->AddObject(nullptr), E_INVALIDARG);
    // The refused null object left no entry behind.
    EXPECT_EQ(array->GetCount(), 2u);
    BSTR text = nullptr;
    ASSERT_EQ(array->GetString(0, &text), S_OK);
    EXPECT_EQ(Take(text), u"查看");
    EXPECT_EQ(array->GetString(1, &text), DISP_E_TYPEMISMATCH);
    // With two entries, index 2 is the first one out of range.
    EXPECT_EQ(array->GetString(2, &text), E_INVALIDARG);
    Ref<IZvData> read;
    ASSERT_EQ(array->GetObject(1, IID_IZvData, reinterpret_cast<void**>(&read)), S_OK);
    EXPECT_EQ(read.p, link.p);
}

TEST(Buffer, GrowsWithZerosAndRejectsNullData)
{
    Ref<IZvBuffer> buffer;
    ASSERT_EQ(ZvCreateBuffer(nullptr, 0, &buffer), S_OK);
    EXPECT_EQ(buffer->GetSize(), 0u);
    // A buffer of size 0 has no data pointer, so callers must look at the size first.
    EXPECT_EQ(buffer->GetData(), nullptr);
    ASSERT_EQ(buffer->SetSize(4), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetData()), 4), std::string(4, '\0'));
    EXPECT_EQ(buffer->SetData(nullptr, 2), E_INVALIDARG);
    EXPECT_EQ(buffer->GetSize(), 4u) << "unchanged by the failed call";
    IZvBuffer* none = nullptr;
    // Null data is accepted with size 0, as above, but not with a size that promises bytes.
    EXPECT_EQ(ZvCreateBuffer(nullptr, 3, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
}

TEST(CommPack, WritesLittleEndianOrNetworkOrderAsAsked)
{
    CZvCommPack pack;
    pack.AddByte(0xAB);
    pack.AddWord(0x0102);
    pack.AddWord(0x0102, CZvCommPack::kNetworkOrder);
    pack.AddDWord(0x01020304);
    pack.AddDWord(0x01020304, CZvCommPack::kNetworkOrder);
    pack.AddData("xy", 2);
    // Null data adds nothing, whatever size is given; the total stays at 15.
    pack.AddData(nullptr, 5);
    // The bytes are 1 + 2 + 2 + 4 + 4 + 2 = 15. The word 0x0102 gives 02 01 in little-endian order
    // and 01 02 in network order. The length is passed explicitly so that the string does not
    // depend on a terminator.
    const std::string expected("\xAB\x02\x01\x01\x02\x04\x03\x02\x01\x01\x02\x03\x04xy", 15);
    ASSERT_EQ(pack.GetSize(), 15u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pack.GetData()), 15), expected);
    Ref<IZvBuffer> buffer;
    ASSERT_EQ(pack.GetBuffer(&buffer), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize()), expected);
}

}  // namespace
