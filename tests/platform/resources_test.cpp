// Embedded resources: look-up by type and name, per-module tables, string tables, and the
// failure codes.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace {

// The cases look resources up by type and name, in the program itself and in a loaded module, and
// compare their bytes with known contents. A found HRSRC goes through Bytes, which makes a string
// of it, so each comparison covers loading, locking and size together. The string-table cases go
// through LoadStringW instead and check the buffer, the returned count and the error. GetLastError
// is read directly after the failing call, since a later call could replace the code.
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
    // The first two rows must reach one and the same resource: "#110" is the text form of the
    // integer 110, and the type matches whatever its case.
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
        // A null module stands for the program, so its explicit handle must give the identical
        // HRSRC, not just equal bytes.
        EXPECT_EQ(FindResourceW(program, c.name, c.type), found);
    }
}

TEST(Resources, MissingTypeAndNameHaveTheirOwnErrors)
{
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(111), u"XML"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(110), u"TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // A name that starts with # but is no number must not be read as 11; which error it gives is
    // left open.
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
    // The program has a BINARY resource of this name, apart from case, so null shows that the
    // look-up does not fall back to the program.
    EXPECT_EQ(FindResourceW(module, u"Sample", u"BINARY"), nullptr);
    EXPECT_EQ(Bytes(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(110), u"XML")), "<Program/>");

    // Unloading the module withdraws its resources.
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(110), u"XML"), nullptr);
}

TEST(Resources, StringTableLoadsByIdentifier)
{
    struct Case {
        UINT id;
        int bufferMax;
        std::u16string text; // what the buffer holds afterwards
    };
    // With a bufferMax of 5, four characters and the terminator fit, so "scanhalsvc" gives "scan"
    // and a count of 4. With 1 only the terminator fits and the count is 0.
    const Case cases[] = {
        {100, 64, u"scanhalsvc"}, // a CR before the line end is not part of the text
        {7, 64, u"Gr\u00f6\u00dfe \u00abA4\u00bb"},
        {101, 64, u"key=value"},
        {12, 64, u""},
        {100, 5, u"scan"}, // cut to the buffer, terminated
        {100, 1, u""},
    };
    for (const Case& c : cases) {
        char16_t buffer[64];
        const int copied = LoadStringW(nullptr, c.id, buffer, c.bufferMax);
        EXPECT_EQ(std::u16string(buffer), c.text) << c.id;
        EXPECT_EQ(copied, static_cast<int>(c.text.size())) << c.id;
    }
    // The buffer starts non-empty so that the check of buffer[0] proves the failed look-up wrote a
    // terminator.
    char16_t buffer[8] = u"old";
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0); // the comment and the bad line are no strings
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(LoadStringW(nullptr, 100, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HMODULE module = LoadLibraryW(u"q480resmod.dll");
    ASSERT_NE(module, nullptr);
    // The program has a string 100, so this also shows that its table is not used for the module.
    EXPECT_EQ(LoadStringW(module, 100, buffer, 8), 0); // that module has no table
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    FreeLibrary(module);
}

} // namespace
