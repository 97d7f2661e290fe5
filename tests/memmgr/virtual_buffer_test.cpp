// Virtual buffers: unique names, attaching by name, refused names and sizes, bounded views.
#include <cstring>
#include <string>
#include <tuple>

#include "memmgr_fixture.h"
#include "platform/errors.h"
#include "platform/shared_memory.h"
#include "platform/text.h"

namespace {

using VirtualBufferTest = MemoryManagerTest;

TEST_F(VirtualBufferTest, AnAttachedBufferSharesTheCreatorsBytes)
{
    auto created = NewBuffer(4096, u"Meta");
    const CComBSTR name = NameOf(created);
    EXPECT_TRUE(name.View().starts_with(u"Global\\ZNRVBuffer_")) << platform::ToUtf8(name.View());
    EXPECT_TRUE(name.View().ends_with(u"_Meta"));

    auto attached = AttachedBuffer(name);
    ULONGLONG size = 0;
    ASSERT_EQ(attached->get_Size(&size), S_OK);
    EXPECT_EQ(size, 4096u);
    BYTE* written = nullptr;
    ASSERT_EQ(created->Map(4000, 96, &written), S_OK);
    std::memcpy(written, "page", 4);
    EXPECT_EQ(created->Unmap(written), S_OK);
    BYTE* read = nullptr;
    ASSERT_EQ(attached->Map(0, size, &read), S_OK);
    EXPECT_EQ(std::memcmp(read + 4000, "page", 4), 0);
    EXPECT_EQ(NameOf(attached), name);
}

TEST_F(VirtualBufferTest, TwoClientsAskingForOneNameGetTwoBuffers)
{
    auto first = NewBuffer(4096, u"Meta");
    auto second = NewBuffer(4096, u"Meta");
    EXPECT_NE(NameOf(first), NameOf(second));
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_EQ(first->Map(0, 1, &a), S_OK);
    ASSERT_EQ(second->Map(0, 1, &b), S_OK);
    *a = 1;
    *b = 2;
    EXPECT_EQ(*a, 1);
}

TEST_F(VirtualBufferTest, UnusableNamesAndSizesAreRefused)
{
    const std::u16string longName(65, u'n');
    const std::tuple<LONG, const char16_t*> cases[] = {
        {4096, u""},        {4096, u"a\\b"},        {4096, u"a/b"},   {4096, longName.c_str()},
        {0, u"Meta"},       {-1, u"Meta"},          {0x40000001, u"Meta"},
    };
    for (const auto& [size, name] : cases) {
        auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
        EXPECT_EQ(buffer->Create(size, CComBSTR(name)), E_INVALIDARG) << size << " " << platform::ToUtf8(name);
    }
    auto buffer = NewBuffer(4096, u"Meta");
    EXPECT_EQ(buffer->Create(4096, CComBSTR(u"Other")), E_UNEXPECTED);
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\Other")), E_UNEXPECTED);
}

TEST_F(VirtualBufferTest, AttachingNeedsAnExistingWellFormedName)
{
    auto buffer = Create<IZNRVBuffer>(CLSID_ZNRVBuffer);
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\NoSuchBuffer")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(buffer->Attach(CComBSTR(u"Global\\..\\x/y")), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    EXPECT_EQ(buffer->Attach(nullptr), E_INVALIDARG);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Map(0, 0, &data), E_UNEXPECTED);
}

TEST_F(VirtualBufferTest, ViewsStayInsideTheBuffer)
{
    auto buffer = NewBuffer(4096, u"Meta");
    const std::tuple<ULONGLONG, ULONGLONG, HRESULT> cases[] = {
        {0, 4096, S_OK},         {4096, 0, S_OK},          {4095, 2, E_INVALIDARG},
        {4097, 0, E_INVALIDARG}, {~0ull, 2, E_INVALIDARG}, {2, ~0ull, E_INVALIDARG},
    };
    for (const auto& [offset, size, expected] : cases) {
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Map(offset, size, &data), expected) << offset << " " << size;
        EXPECT_EQ(data != nullptr, expected == S_OK);
        if (data) {
            EXPECT_EQ(buffer->Unmap(data), S_OK);
        }
    }
    BYTE outside = 0;
    EXPECT_EQ(buffer->Unmap(&outside), E_INVALIDARG);
}

} // namespace
