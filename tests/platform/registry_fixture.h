// Test fixture for registry suites: a fresh machine root, and handles closed at the end.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "temp_machine_root.h"

namespace registry_testing {

// Create, Open and TryOpen pass their handles through Keep into opened_, and TearDown closes each
// one, expecting success. A test must therefore not close such a handle itself. SubkeyNames stands
// apart and keeps no handle.
class RegistryTest : public testing_support::MachineRootTest {
protected:
    void TearDown() override
    {
        for (HKEY key : opened_)
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }

    HKEY Create(HKEY root, const std::u16string& path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        // A failure is recorded without ending the test, so the caller may get a null key back.
        EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                  disposition),
                  ERROR_SUCCESS)
            << "creating " << Narrow(path);
        Keep(key);
        return key;
    }

    HKEY Open(HKEY root, const std::u16string& path, REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, path.c_str(), 0, access, &key), ERROR_SUCCESS) << "opening " << Narrow(path);
        Keep(key);
        return key;
    }

    LSTATUS TryOpen(HKEY root, const std::u16string& path, REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        // The status goes back unchecked, so a test can expect a refusal.
        LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
        Keep(key);
        return status;
    }

    void Keep(HKEY key)
    {
        // A failed open leaves null, which TearDown must not try to close.
        if (key)
            opened_.push_back(key);
    }

    // Cuts each UTF-16 unit to one char, so only ASCII survives intact.
    static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

    std::vector<HKEY> opened_;
};

// The subkey names of a key in enumeration order.
inline std::vector<std::u16string> SubkeyNames(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // Reset on every pass: the call takes the buffer's capacity here and overwrites it with
        // the name's length, without the terminator ("abc" gives 3).
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        // The loop has no bound of its own, so a lasting error would otherwise repeat forever.
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

} // namespace registry_testing
