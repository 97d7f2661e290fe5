// Arguments in wire form: values that cross, their lifetime on both ends, and malformed input.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/remote_marshal.h"

namespace {

// A variant holding a new byte array of the given element type and bytes.
VARIANT ByteArray(VARTYPE elementType, const std::vector<std::uint8_t>& bytes)
{
    VARIANT value;
    VariantInit(&value);
    value.parray = SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(value.parray->pvData, bytes.data(), bytes.size());
    value.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    return value;
}

std::vector<std::uint8_t> BytesOf(const VARIANT& value)
{
    const SAFEARRAY* array = value.parray;
    const auto* data = static_cast<const std::uint8_t*>(array->pvData);
    return {data, data + array->rgsabound[0].cElements};
}

TEST(WireVariant, ByteArraysOfEitherSignCrossWhole)
{
    struct Case {
        VARTYPE elementType;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {{VT_UI1, {1, 2, 3}}, {VT_I1, {0x80, 0x7F}}, {VT_UI1, {}}, {VT_I1, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.elementType << ", " << c.bytes.size() << " bytes");
        VARIANT sent = ByteArray(c.elementType, c.bytes);
        platform::WireWriter out(nullptr);
        out.PutVariant(sent);
        ASSERT_EQ(out.status(), S_OK);

        VARIANT received;
        platform::WireReader in(nullptr, out.bytes());
        ASSERT_TRUE(in.GetVariant(&received));
        EXPECT_TRUE(in.AtEnd());
        EXPECT_EQ(received.vt, sent.vt);
        EXPECT_EQ(BytesOf(received), c.bytes);

        // Copies and clears own the array whatever its element sign (the leak check sees the rest).
        VARIANT copy;
        VariantInit(&copy);
        ASSERT_EQ(VariantCopy(&copy, &received), S_OK);
        EXPECT_EQ(BytesOf(copy), c.bytes);
        EXPECT_EQ(VariantClear(&copy), S_OK);
        EXPECT_EQ(VariantClear(&received), S_OK);
        EXPECT_EQ(received.vt, VT_EMPTY);
        EXPECT_EQ(VariantClear(&sent), S_OK);
    }
}

TEST(WireVariant, MalformedInputIsRefusedWithNothingLeft)
{
    auto withHeader = [](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> bytes{0x11, 0x20}; // VT_ARRAY|VT_UI1
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},                                                   // no type
        {0x08, 0x00, 0x01, 0x10, 0, 0, 0},                    // BSTR longer than the data
        {0x0C, 0x00},                                         // VT_VARIANT does not cross
        withHeader({2}),                                      // presence flag other than 0 or 1
        withHeader({1, 0, 0, 0, 0, 5, 0, 0, 0, 1, 2}),       // 5 elements, 2 bytes
        withHeader({1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), // count past the argument cap
        withHeader({1, 0, 0}),                               // cut inside the bound
    };
    for (const auto& bytes : cases) {
        VARIANT value;
        platform::WireReader in(nullptr, bytes);
        EXPECT_FALSE(in.GetVariant(&value)) << "case of " << bytes.size() << " bytes";
        EXPECT_EQ(VariantClear(&value), S_OK);
    }
}

} // namespace
