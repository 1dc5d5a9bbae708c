/*
 * Checks the owning string wrapper CZvBSTR against the BSTR calls of the platform. The first test
 * covers construction, comparison and assignment, the second the two ways a BSTR crosses a call:
 * received through operator& and handed out through CopyTo. Both tests also pin down what an empty
 * wrapper does.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessel/zvstring.h"

namespace {

TEST(ZvBstr, OwnsOneBstr)
{
    // A wrapper without a string equals both null and the empty text.
    CZvBSTR empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(static_cast<WCHAR*>(empty), nullptr);
    EXPECT_TRUE(empty == nullptr);
    EXPECT_TRUE(empty == u"");

    CZvBSTR text(u"camera");
    EXPECT_FALSE(text.IsEmpty());
    EXPECT_TRUE(text == u"camera");
    EXPECT_FALSE(text == u"camera2");
    EXPECT_EQ(SysStringLen(text), 6u);

    const CZvStringW source(u"voice");
    CZvBSTR fromString(source);
    EXPECT_TRUE(fromString == u"voice");
    EXPECT_EQ(std::u16string(CZvStringW(fromString).GetString()), u"voice");

    // Assigning the BSTR's own text: the copy is made before the old one goes.
    text = static_cast<WCHAR*>(text) + 3;
    EXPECT_TRUE(text == u"era");
    text = nullptr;
    EXPECT_TRUE(text.IsEmpty());
}

TEST(ZvBstr, OutParameterAndCopy)
{
    CZvBSTR value(u"old");
    BSTR* out = &value;
    EXPECT_EQ(*out, nullptr) << "the old BSTR is freed first";
    *out = SysAllocString(u"from callee");
    EXPECT_TRUE(value == u"from callee");

    BSTR copy = nullptr;
    EXPECT_EQ(value.CopyTo(&copy), S_OK);
    // A different address means a separate allocation, so the caller frees it.
    EXPECT_NE(copy, static_cast<WCHAR*>(value));
    EXPECT_EQ(std::u16string(copy), u"from callee");
    SysFreeString(copy);
    EXPECT_EQ(value.CopyTo(nullptr), E_POINTER);

    CZvBSTR none;
    // Starts from a non-null value, so the null below must have been written by CopyTo.
    copy = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(none.CopyTo(&copy), S_OK);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
