// The device's class-key values, file versions, the power-off switch and the region.
#include "driver_utilities.h"

#include <vector>

#include "platform/errors.h"
#include "platform/machine_info.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "support/utilities.h"

namespace {

// Answers questions about the machine from the registry, file version resources and locale
// settings. The functions are independent and keep no state, so each call reads the system afresh.
// The registry readers share KeyHolder, which closes their keys on every return path, and
// ReadBoundedString, which limits what they accept. Failures are not reported as codes: they
// become an empty string, the placeholder version, false or a default region. The installer lookup
// chains two keys, turning the name found under the first into the path of the second.
constexpr char16_t kDeviceClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr DWORD kMaxSubkeyName = 255;
constexpr DWORD kMaxValueBytes = 1024;
constexpr char16_t kNoVersion[] = u"X, X, X, X";

// Closes a registry key when it goes out of scope.
class KeyHolder {
public:
    KeyHolder() = default;
    ~KeyHolder()
    {
        if (key_) RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    // For the opening call to fill. A handle already held is not closed first, so a holder serves
    // one open.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A string value of at most kMaxValueBytes, cut at its first NUL; nullopt when missing.
std::optional<std::u16string> ReadBoundedString(HKEY key, const char16_t* name)
{
    // One element beyond the 1024 bytes, so that the terminator written below has a place even
    // when the value fills the limit: 1024 / 2 = 512 is the last index of 513.
    std::vector<char16_t> buffer(kMaxValueBytes / 2 + 1, u'\0');
    DWORD size = kMaxValueBytes;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The registry may store a string without its terminator. Three characters stored bare give
    // size 6, and the NUL goes to index 3.
    buffer[size / 2] = u'\0';
    return std::u16string(buffer.data());
}

} // namespace

std::u16string ReadDriverKeyValue(const std::u16string& valueName, const std::u16string& devicePath)
{
    KeyHolder classKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceClassKey, 0, KEY_READ, classKey.out()) != ERROR_SUCCESS) return {};
    for (DWORD index = 0;; ++index) {
        char16_t name[kMaxSubkeyName + 1] = {};
        // Set again on each pass, because the call replaces the capacity with the length of the
        // name it found.
        DWORD length = kMaxSubkeyName + 1;
        const LSTATUS listed = RegEnumKeyExW(classKey.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) return {};
        if (listed != ERROR_SUCCESS) continue;
        // Declared inside the loop, so each subkey is closed before the next is opened.
        KeyHolder deviceKey;
        if (RegOpenKeyExW(classKey.get(), name, 0, KEY_READ, deviceKey.out()) != ERROR_SUCCESS) continue;
        // A missing SymbolicName is nullopt, which differs from every string, so such a subkey
        // never matches, not even an empty devicePath.
        if (ReadBoundedString(deviceKey.get(), u"SymbolicName") != devicePath) continue;
        // The first matching device decides: when it lacks the value, the search does not go on.
        return ReadBoundedString(deviceKey.get(), valueName.c_str()).value_or(std::u16string());
    }
}

std::u16string GetFileVersionString(const std::u16string& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return kNoVersion;
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return kNoVersion;
    void* translation = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation, &translationBytes) ||
        translationBytes < 4)
        return kNoVersion;
    const BYTE* pair = static_cast<const BYTE*>(translation);
    // The pair is two little-endian 16-bit words, language first. Bytes 09 04 B0 04 give 0x0409
    // and 0x04B0, hence the block name 040904b0.
    const unsigned language = pair[0] | pair[1] << 8;
    const unsigned codePage = pair[2] | pair[3] << 8;
    char16_t subBlock[64];
    FormatBufferC(subBlock, 64, u"\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
    void* text = nullptr;
    UINT characters = 0;
    // Also keeps the subtraction below from wrapping. The text points into block, so it is copied
    // out before block is destroyed.
    if (!VerQueryValueW(block.data(), subBlock, &text, &characters) || characters == 0) return kNoVersion;
    // The count includes the terminating NUL, which the string leaves out.
    return std::u16string(static_cast<const char16_t*>(text), characters - 1);
}

bool IsPowerOffDisabled()
{
    const std::optional<DWORD> value =
        platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"software\\corvane", u"DisablePowerOff", KEY_WOW64_64KEY);
    return value && *value != 0;
}

bool IsNorthAmericaLocale()
{
    DWORD geoId = 0;
    // With LOCALE_RETURN_NUMBER the result is a binary DWORD, yet the size is still counted in
    // characters: 4 / 2 = 2.
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&geoId),
                       sizeof geoId / sizeof(char16_t)) == 0)
        geoId = 244;
    return geoId == 39 || geoId == 166 || geoId == 244;
}

namespace {

constexpr char16_t kUpgradeCodesKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\";
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr std::size_t kPackedCodeLength = 32;

// The installer's packed code as a registry GUID: the first three groups reversed whole, the
// bytes of the last two groups each with their two digits swapped.
std::optional<std::u16string> UnpackProductCode(const std::u16string& packed)
{
    if (packed.size() != kPackedCodeLength) return std::nullopt;
    // Characters from to from + count - 1, last one first; the range must lie within the 32. For
    // (0, 8) the iterators run from index 7 down to 0, so 12345678 becomes 87654321.
    auto reversed = [&packed](std::size_t from, std::size_t count) {
        return std::u16string(packed.rbegin() + static_cast<std::ptrdiff_t>(kPackedCodeLength - from - count),
                              packed.rbegin() + static_cast<std::ptrdiff_t>(kPackedCodeLength - from));
    };
    // Swaps within each pair but keeps the pairs in order: ABCD becomes BADC. The count must be
    // even.
    auto pairs = [&reversed](std::size_t from, std::size_t count) {
        std::u16string text;
        for (std::size_t at = from; at < from + count; at += 2) text += reversed(at, 2);
        return text;
    };
    return u"{" + reversed(0, 8) + u"-" + reversed(8, 4) + u"-" + reversed(12, 4) + u"-" + pairs(16, 4) + u"-" +
           pairs(20, 12) + u"}";
}

} // namespace

std::u16string GetInstalledProductVersion(const std::u16string& upgradeCode)
{
    KeyHolder codes;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUpgradeCodesKey + upgradeCode).c_str(), 0, KEY_READ, codes.out()) !=
        ERROR_SUCCESS)
        return {};
    char16_t name[kPackedCodeLength + 2] = {};
    DWORD length = kPackedCodeLength + 2;
    // Only the first value is looked at; its name, not its data, is the packed product code. On
    // success length no longer counts the terminator.
    if (RegEnumValueW(codes.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return {};
    const std::optional<std::u16string> product = UnpackProductCode(std::u16string(name, length));
    if (!product) return {};
    KeyHolder uninstall;
    // The uninstall entry is looked up in the 32-bit registry view only.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + *product).c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                      uninstall.out()) != ERROR_SUCCESS)
        return {};
    return ReadBoundedString(uninstall.get(), u"DisplayVersion").value_or(std::u16string());
}
