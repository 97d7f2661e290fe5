// Embedded resources: look-up by type and name, per-module tables, and the failure codes.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace {

std::string Bytes(HMODULE module, HRSRC resource)
{
    HGLOBAL loaded = LoadResource(module, resource);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(module, resource));
}

TEST(Resources, FoundByIntegerOrStringNameAndType)
{
    HMODULE program = GetModuleHandleW(nullptr);
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        std::string bytes;
    };
    const Case cases[] = {
        {MAKEINTRESOURCEW(110), u"XML", "<Program/>"},
        {u"#110", u"xml", "<Program/>"},
        {u"sample", u"BINARY", std::string("\x00\x01\xfe\xff", 4)},
        {MAKEINTRESOURCEW(7), RT_BITMAP, "BM"},
    };
    for (const Case& c : cases) {
        HRSRC found = FindResourceW(nullptr, c.name, c.type);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(Bytes(program, found), c.bytes);
        EXPECT_EQ(FindResourceW(program, c.name, c.type), found);
    }
}

TEST(Resources, MissingTypeAndNameHaveTheirOwnErrors)
{
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(111), u"XML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(110), u"TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(FindResourceW(nullptr, u"#11x", u"XML"), nullptr);
    EXPECT_EQ(FindResourceW(nullptr, nullptr, u"XML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Resources, EachModuleSeesOnlyItsOwn)
{
    HMODULE module = LoadLibraryW(u"q480resmod.dll");
    ASSERT_NE(module, nullptr);
    HRSRC inModule = FindResourceW(module, MAKEINTRESOURCEW(110), u"XML");
    ASSERT_NE(inModule, nullptr);
    EXPECT_EQ(Bytes(module, inModule), "<Module/>");
    EXPECT_EQ(FindResourceW(module, u"Sample", u"BINARY"), nullptr);
    EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(110), u"XML")), "<Program/>");

    // Unloading the module withdraws its resources.
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(110), u"XML"), nullptr);
}

} // namespace
