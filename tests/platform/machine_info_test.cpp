// File version blocks read from module files, the processor architecture and the system region.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/errors.h"
#include "platform/machine_info.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "temp_machine_root.h"

namespace {

class MachineInfoTest : public testing_support::MachineRootTest {};

// Asks for the size first and then reads into a buffer of exactly that size. An empty result means
// the size call found no block. The checks in here do not stop the caller, so a caller has to
// assert that the block is not empty before it queries it.
std::vector<BYTE> VersionBlock(const char16_t* file)
{
    // Starts at a value other than 0, so the check below shows that the size call itself stores 0.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(file, &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    if (size > 0) {
        EXPECT_TRUE(GetFileVersionInfoW(file, 0, size, block.data()));
    }
    return block;
}

TEST_F(MachineInfoTest, AModulesVersionStringsAndTranslation)
{
    // A bare name is found as LoadLibraryW finds it: beside the program here.
    std::vector<BYTE> block = VersionBlock(u"q480testmod.dll");
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // For this binary value the length counts bytes: two 16-bit words, the language and then the
    // code page.
    ASSERT_EQ(length, 4u);
    const BYTE* pair = static_cast<const BYTE*>(value);
    // The words are little-endian, so the low byte comes first. 0x0409 and 0x04B0 together spell
    // the key 040904B0 used in the string paths below.
    EXPECT_EQ(pair[0] | pair[1] << 8, 0x0409);
    EXPECT_EQ(pair[2] | pair[3] << 8, 0x04B0);
    // The first key is written in capitals on purpose: the lookup must ignore case.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\STRINGFILEINFO\\040904B0\\FileVersion", &value, &length));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"2, 5, 0, 17");
    // For strings the length counts UTF-16 units with the terminating null: 11 characters + 1 =
    // 12.
    EXPECT_EQ(length, 12u);
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Comments", &value, &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\", &value, &length));

    // One byte too few must fail with an error instead of giving a truncated block.
    std::vector<BYTE> small(block.size() - 1);
    EXPECT_FALSE(GetFileVersionInfoW(u"q480testmod.dll", 0, static_cast<DWORD>(small.size()), small.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(MachineInfoTest, FilesWithoutAVersionBlock)
{
    // Both kinds of failure return size 0, so only the last error tells a missing file from a file
    // without a block.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Windows\\missing.ds", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A file that is no module, and a module built without a block (the test program itself).
    const auto text = platform::HostPath(u"C:\\note.txt");
    ASSERT_TRUE(text);
    std::filesystem::create_directories(text->parent_path());
    std::FILE* file = std::fopen(text->c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The literal is split because E is a hex digit and would otherwise become part of the \x7F
    // escape. The file starts like an ELF module but has no complete header behind the magic
    // bytes.
    std::fputs("\x7F" "ELF but nothing more", file);
    std::fclose(file);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\note.txt", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    const std::u16string self = platform::WindowsPath(testing_support::SelfExecutable());
    EXPECT_EQ(GetFileVersionInfoSizeW(self.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST_F(MachineInfoTest, TheSystemRegionDefaultsToTheUnitedStates)
{
    DWORD geo = 0;
    // With LOCALE_RETURN_NUMBER the buffer receives a DWORD, but its size is still given and
    // returned in 16-bit characters, hence 2.
    ASSERT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&geo), 2), 2);
    EXPECT_EQ(geo, 244u);
    // Written after the first query, so the next one must read the registry again and not repeat
    // the default.
    ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, u".DEFAULT\\Control Panel\\International\\Geo", u"Nation", u"94"),
              ERROR_SUCCESS);
    char16_t text[8];
    // Two digits and the terminating null make 3.
    ASSERT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 8), 3);
    EXPECT_EQ(std::u16string(text), u"94");
    // Room for the digits but not for the null is a failure, not a cut string.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, 0x2, text, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_GT(info.dwPageSize, 0u);
}

} // namespace
