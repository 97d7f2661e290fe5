// BSTR, GUID, VARIANT and SAFEARRAY: layout, ownership and conversions.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"

namespace {

// Calls the COM value functions and holders directly and compares what they return, down to the
// raw bytes of strings, variants and arrays. Each test builds its own values and shares none with
// the others. CountedObject exposes its reference count, which lets the variant and smart-pointer
// tests see every reference taken or given back. The conversion tables build sources with I4, UI4
// and Bool, and ValueOf reads integer results back by their type tag, so a single loop can check
// different targets.
TEST(Bstr, PrefixHoldsByteLengthAndTextIsTerminated)
{
    // The length is passed because the text holds an embedded null: a search for the terminator
    // would stop after one character.
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(text, nullptr);
    std::uint32_t prefix;
    // The prefix lies in the four bytes before the text and counts bytes: 3 characters of 2 bytes
    // give 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[1], u'\0');
    EXPECT_EQ(text[2], u'b');
    EXPECT_EQ(text[3], u'\0');
    SysFreeString(text);
}

TEST(Bstr, NullAndOddLengths)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // With no source text the length alone sets the size.
    BSTR zeroed = SysAllocStringLen(nullptr, 32);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), 32u);
    EXPECT_EQ(zeroed[0], u'\0');
    SysFreeString(zeroed);

    BSTR odd = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    // Whole characters only: 3 bytes / 2 = 1, while the byte length keeps the odd 3.
    EXPECT_EQ(SysStringLen(odd), 1u);
    // Five bytes are compared: the three given and the two-byte terminator directly after them.
    EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
    SysFreeString(odd);
}

TEST(Bstr, ReAllocFromItsOwnTextAndToEmpty)
{
    BSTR text = SysAllocString(u"hello world");
    // The source points into the string being replaced, so its text must be copied before the old
    // string is freed. Offset 6 skips "hello ".
    ASSERT_TRUE(SysReAllocString(&text, text + 6));
    EXPECT_EQ(platform::BstrView(text), u"world");
    // A null source gives an empty string, not a null one, so there is still something to free.
    ASSERT_TRUE(SysReAllocString(&text, nullptr));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, HoldersOwnAndShare)
{
    CComBSTR a(u"abc");
    CComBSTR b = a;
    // Copying duplicates the string, so appending to b cannot change a.
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_TRUE(a == b);
    b += u"def";
    EXPECT_EQ(b.View(), u"abcdef");
    BSTR* out = &b; // frees the old text: the out-parameter form never leaks
    EXPECT_EQ(*out, nullptr);
    *out = SysAllocString(u"new");
    EXPECT_TRUE(b == u"new");
    b = b; // self-assignment keeps the text
    EXPECT_TRUE(b == u"new");
    // Detach runs first and gives up ownership, so the holder is empty when Attach takes the same
    // string back.
    a.Attach(a.Detach());
    EXPECT_TRUE(a == u"abc");

    bstr_t shared(u"text");
    bstr_t copy = shared;
    // Copies of bstr_t share one string, the opposite of CComBSTR above.
    EXPECT_EQ(copy.GetBSTR(), shared.GetBSTR());
    // Appending must give copy its own text, or shared would change with it.
    copy += bstr_t(u"!");
    EXPECT_EQ(copy.View(), u"text!");
    EXPECT_EQ(shared.View(), u"text");
    EXPECT_EQ(static_cast<const OLECHAR*>(bstr_t()), nullptr);
}

TEST(Guid, TextFormRoundTrip)
{
    constexpr CLSID kClass{0x45B835A2, 0x13B9, 0x4254, {0xBD, 0x73, 0x7B, 0x76, 0x07, 0xB1, 0x9E, 0x19}};
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the terminator makes 39. One less
    // is refused with 0.
    char16_t text[39];
    ASSERT_EQ(StringFromGUID2(kClass, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{45B835A2-13B9-4254-BD73-7B7607B19E19}");
    EXPECT_EQ(StringFromGUID2(kClass, text, 38), 0);

    CLSID parsed;
    ASSERT_EQ(CLSIDFromString(u"{45b835a2-13b9-4254-bd73-7b7607b19e19}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kClass));
}

TEST(Guid, MalformedTextIsRefused)
{
    // Each entry has its own defect: no text, no closing brace, no braces, a digit that is not
    // hexadecimal, a wrong separator, and text after the brace.
    const char16_t* bad[] = {u"", u"{45B835A2-13B9-4254-BD73-7B7607B19E19", u"45B835A2-13B9-4254-BD73-7B7607B19E19",
                             u"{45B835A2-13B9-4254-BD73-7B7607B19E1G}", u"{45B835A2+13B9-4254-BD73-7B7607B19E19}",
                             u"{45B835A2-13B9-4254-BD73-7B7607B19E19}x"};
    for (const char16_t* text : bad) {
        // Starts non-zero, so the GUID_NULL check proves that the failed call cleared it.
        CLSID clsid{1, 2, 3, {4}};
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
        IID iid;
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    }
}

TEST(Variant, WindowsLayout)
{
    // The value begins at offset 8 whichever member is used, which leaves 16 of the 24 bytes for
    // it.
    EXPECT_EQ(sizeof(VARIANT), 24u);
    EXPECT_EQ(offsetof(VARIANT, vt), 0u);
    EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(offsetof(SAFEARRAY, pvData), 16u);
}

// Counts references so copies and clears of interface variants can be checked.
class CountedObject : public IUnknown {
public:
    // Answers for IUnknown alone. A success adds a reference that the caller must release; a
    // refusal sets the pointer to null.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown))
            return *object = nullptr, E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    // Only counts and deletes nothing, so the object can live on the stack and be inspected after
    // its last holder is gone.
    ULONG Release() override { return --references; }
    ULONG references = 1;
};

TEST(Variant, CopyAndClearOwnTheirValues)
{
    CountedObject object;
    VARIANT source, copy;
    VariantInit(&source);
    VariantInit(&copy);
    source.vt = VT_UNKNOWN;
    // Stored without AddRef: source borrows the test's own reference. The copy takes a second one,
    // and clearing the copy gives it back.
    source.punkVal = &object;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(object.references, 2u);
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(object.references, 1u);

    // The tag is overwritten without a clear, because source never took a reference; clearing
    // would release the test's own.
    source.vt = VT_ARRAY | VT_UI1;
    source.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(source.parray, &data), S_OK);
    std::memcpy(data, "xyz", 3);
    EXPECT_EQ(VariantClear(&source), DISP_E_ARRAYISLOCKED) << "a locked array must not be freed";
    // The refused clear left the array in place, so once unlocked it can be copied and cleared as
    // usual.
    ASSERT_EQ(SafeArrayUnaccessData(source.parray), S_OK);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    ASSERT_NE(copy.parray, source.parray);
    EXPECT_EQ(std::memcmp(copy.parray->pvData, "xyz", 3), 0);
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);

    // Only the tag is set, so the clear has to refuse the type before it looks at the value.
    VARIANT bad;
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// One row of the table. A non-null text is compared as a string, otherwise value is compared; a
// row that expects failure uses neither.
struct Conversion {
    VARIANT source;
    VARTYPE target;
    USHORT flags;
    HRESULT result;
    const char16_t* text; // expected text for VT_BSTR targets
    LONGLONG value;       // expected value for integer targets, read as the target type
};

VARIANT I4(LONG v)
{
    VARIANT x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
VARIANT UI4(ULONG v)
{
    VARIANT x{};
    x.vt = VT_UI4;
    x.ulVal = v;
    return x;
}
VARIANT Bool(bool v)
{
    VARIANT x{};
    x.vt = VT_BOOL;
    // VARIANT_TRUE is -1, which is why true converts to the text "-1" and the integer -1.
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

// Widening keeps each type's sign: 0x80000000 in a VT_UI4 reads as 2147483648, not as a negative
// number. The fallback -999 is a value that no row expects.
LONGLONG ValueOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_I8: return v.llVal;
    case VT_UI1: return v.bVal;
    case VT_BOOL: return v.boolVal;
    default: return -999;
    }
}

TEST(Variant, ChangeTypeTable)
{
    // The overflow rows sit at the limits: -1 has no unsigned form, 0x80000000 is one above the
    // largest LONG but fits VT_I8, and 256 is one above a byte. The number 7 shows that non-zero
    // becomes VARIANT_TRUE.
    const Conversion cases[] = {
        {I4(-5), VT_BSTR, 0, S_OK, u"-5", 0},
        {UI4(4000000000u), VT_BSTR, 0, S_OK, u"4000000000", 0},
        {Bool(true), VT_BSTR, 0, S_OK, u"-1", 0},
        {Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, u"False", 0},
        {VARIANT{}, VT_BSTR, 0, S_OK, u"", 0},
        {I4(-1), VT_UI4, 0, DISP_E_OVERFLOW, nullptr, 0},
        {UI4(0x80000000u), VT_I4, 0, DISP_E_OVERFLOW, nullptr, 0},
        {UI4(0x80000000u), VT_I8, 0, S_OK, nullptr, 0x80000000LL},
        {I4(256), VT_UI1, 0, DISP_E_OVERFLOW, nullptr, 0},
        {I4(7), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
        {Bool(true), VT_I4, 0, S_OK, nullptr, -1},
        {VARIANT{}, VT_I4, 0, S_OK, nullptr, 0},
    };
    for (const Conversion& c : cases) {
        VARIANT out;
        // The conversion replaces what the destination holds, so it must be a valid variant
        // beforehand.
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &c.source, c.flags, c.target), c.result) << "target " << c.target;
        if (FAILED(c.result)) {
            EXPECT_EQ(out.vt, VT_EMPTY);
            continue;
        }
        ASSERT_EQ(out.vt, c.target);
        if (c.text)
            EXPECT_EQ(platform::BstrView(out.bstrVal), c.text);
        else
            EXPECT_EQ(ValueOf(out), c.value);
        VariantClear(&out);
    }
}

TEST(Variant, ChangeTypeFromTextInPlace)
{
    // 2147483648 is one too large for VT_I4, while -2147483648 just fits. Spaces around a number
    // are accepted, but trailing letters or empty text are a type mismatch, not an overflow.
    struct TextCase {
        const char16_t* text;
        VARTYPE target;
        HRESULT result;
        LONGLONG value;
    } cases[] = {
        {u" 42 ", VT_I4, S_OK, 42},
        {u"-2147483648", VT_I4, S_OK, -2147483648LL},
        {u"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
        {u"99999999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
        {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_UI4, DISP_E_TYPEMISMATCH, 0},
        {u"true", VT_BOOL, S_OK, VARIANT_TRUE},
        {u"0", VT_BOOL, S_OK, VARIANT_FALSE},
    };
    for (const auto& c : cases) {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(c.text);
        // Source and destination are the same variant, so the string must be read before it is
        // released.
        ASSERT_EQ(VariantChangeType(&v, &v, 0, c.target), c.result) << "case " << (&c - cases);
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(v.vt, c.target);
            EXPECT_EQ(ValueOf(v), c.value);
        } else {
            EXPECT_EQ(v.vt, VT_BSTR) << "a failed conversion leaves the variant unchanged";
        }
        // Also needed after a failed conversion, when v still owns its string.
        VariantClear(&v);
    }
}

TEST(SafeArray, VectorBoundsAndRefusals)
{
    // Four elements from lower bound 1 give the inclusive upper bound 1 + 4 - 1 = 4.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, 4);
    ASSERT_NE(array, nullptr);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 4);
    // Dimensions are numbered from 1 and a vector has one, so 2 is out of range.
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
    // Nothing was accessed before, so there is no lock to undo.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    // 0 + 0 - 1 = -1: a loop from lower to upper bound then runs zero times.
    EXPECT_EQ(upper, -1);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
}

TEST(ComPtr, ReferencesFollowTheHolder)
{
    CountedObject object;
    {
        CComPtr<IUnknown> a(&object);
        EXPECT_EQ(object.references, 2u);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(object.references, 3u);
        CComPtr<IUnknown> c;
        ASSERT_EQ(a.QueryInterface(&c), S_OK);
        EXPECT_EQ(object.references, 4u);
        IUnknown** out = &c; // releases what c held
        EXPECT_EQ(*out, nullptr);
        EXPECT_EQ(object.references, 3u);
        // The move releases the reference b held and hands over a's, so the count falls from 3 to
        // 2.
        b = std::move(a);
        EXPECT_EQ(object.references, 2u);
    }
    // Only b still held a reference at the end of the scope; the test's own remains.
    EXPECT_EQ(object.references, 1u);
    try {
        platform::ThrowIfFailed(E_FAIL);
        FAIL();
    } catch (const platform::ComError& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
    }
}

} // namespace
