// Device discovery: the model's installed scanner among the imaging devices, its class-key
// values, the friendly-name list of all units and the button application's profile copies.
#include <optional>
#include <vector>

#include "kp4_hal.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace hwbridge {

namespace {

// Finds the model's started scanner among the image devices and takes its binding values from the
// registry class key, and separately builds a colon-separated list of the names of all units. Both
// paths enumerate a DeviceSet, turn a device's driver property into a class key path and read the
// name through ReadFriendlyNameOf, which may wait for an installation to write it. They share
// friendlyName_: the search reads it as the wanted unit's name when several scanners are
// supported, while the list replaces it. SetFriendlyNumber therefore puts a single unit's name
// there before it searches.
constexpr char16_t kClassRoot[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char16_t kImagingClass[] = u"6BDD1FC6-810F-11D0-BEC7-08002BE2092F";
constexpr int kMaxReads = 6;
constexpr std::uint32_t kRetryMs = 500;
constexpr DWORD kMaxStringBytes = 520; // 260 characters with the terminator

// A string value of at most 260 characters: REG_SZ or REG_EXPAND_SZ, an even size, ending in
// a NUL unless empty. Anything else counts as missing.
std::optional<std::u16string> ReadString(HKEY key, const char16_t* name)
{
    char16_t buffer[kMaxStringBytes / 2] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer);
    // A value larger than the buffer makes the query fail, so it counts as missing and is never
    // cut short. REG_EXPAND_SZ text is returned with its variables unexpanded.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0)
        return std::nullopt;
    const std::size_t length = size / 2;
    if (length == 0)
        return std::u16string();
    if (buffer[length - 1] != u'\0')
        return std::nullopt;
    // The terminator is left out: "AB" is stored in 6 bytes, length is 3, buffer[2] is the NUL and
    // 2 characters are returned.
    return std::u16string(buffer, length - 1);
}

class ClassKey {
public:
    explicit ClassKey(const std::u16string& path)
    {
        // A failed open is not reported here; users test Get() for null.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~ClassKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    // A copy would close the same key twice.
    ClassKey(const ClassKey&) = delete;
    ClassKey& operator=(const ClassKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

struct ClassKeyValues {
    std::u16string dataSourcePath, inprocClsid, halClsid;
};

// The three values that bind the device; true only when all three were read.
bool ReadBindingValues(const std::u16string& path, ClassKeyValues& values)
{
    ClassKey key(path);
    if (!key.Get())
        return false;
    // A missing value does not stop the loop, and those found are stored at once. Repeated calls
    // on the same ClassKeyValues therefore fill it up bit by bit.
    bool all = true;
    for (auto [name, target] : {std::pair{u"TWAIN_DS_PATH", &values.dataSourcePath},
                                {u"INPROC_CLSID", &values.inprocClsid}, {u"HAL_CLSID", &values.halClsid}}) {
        if (std::optional<std::u16string> text = ReadString(key.Get(), name))
            *target = *text;
        else
            all = false;
    }
    return all;
}

class DeviceSet {
public:
    // Without DIGCF_PRESENT the set also holds units that are not connected. FindInstalledDevice
    // sorts them out with IsStarted; PutListInFriendlyName lists them as well.
    DeviceSet() : set_(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE)) {}
    ~DeviceSet()
    {
        if (Valid())
            SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    bool Valid() const { return set_ != INVALID_DEVINFO_HANDLE && set_ != nullptr; }
    bool Device(DWORD index, SP_DEVINFO_DATA& data) const
    {
        data = SP_DEVINFO_DATA{};
        // SetupDiEnumDeviceInfo demands the size beforehand. It fails past the last index, which
        // is what ends the loops over the devices.
        data.cbSize = sizeof(data);
        return SetupDiEnumDeviceInfo(set_, index, &data) != FALSE;
    }
    // The first string of a text or multi-text property read into a 260-byte buffer.
    std::optional<std::u16string> Property(SP_DEVINFO_DATA& data, DWORD property) const
    {
        char16_t buffer[130] = {};
        DWORD type = 0;
        // The size passed is one character short of the buffer, so the last unit stays zero and
        // the text is terminated whatever was stored. A longer property fails and gives nullopt.
        if (!SetupDiGetDeviceRegistryPropertyW(set_, &data, property, &type, reinterpret_cast<BYTE*>(buffer),
                                               sizeof(buffer) - sizeof(char16_t), nullptr))
            return std::nullopt;
        return std::u16string(buffer);
    }

private:
    HDEVINFO set_;
};

bool IsStarted(DEVINST node)
{
    ULONG status = 0;
    ULONG problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, node, 0) == CR_SUCCESS && (status & DN_STARTED) != 0;
}

// A name that stays a file name inside the profile folder.
bool IsPlainFileName(const std::u16string& name)
{
    return !name.empty() && name.find_first_of(u"\\/:") == std::u16string::npos &&
           name.find(u"..") == std::u16string::npos;
}

// Puts the name into the path unchecked; AddToFriendlyNameList tests it with IsPlainFileName
// first.
std::optional<std::u16string> ProfilePath(const std::u16string& friendlyName)
{
    char16_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return std::nullopt;
    return std::u16string(folder) + u"\\Corvane\\Pushlet 4.0\\Profiles\\" + friendlyName + u".kp";
}

} // namespace

std::u16string ModelHardwareId()
{
    std::u16string id;
    // Gives USB\VID_1A2B&PID_0507. It is searched for inside a device's id, so a suffix such as a
    // revision does not prevent a match.
    platform::FormatWide(id, platform::NumberLocale::Classic, u"USB\\VID_%04X&PID_0507", 0x1A2Bu);
    return id;
}

// Never reads once without waiting. WhileKeyOpens gives up as soon as the key cannot be opened and
// waits only for a missing name; Always waits for the key as well. A sleep follows each failed
// read, the last included, so a full miss takes 6 * 500 = 3000 ms. On failure, name is left
// untouched.
bool CKP4ZNRHAL::ReadFriendlyNameOf(const std::u16string& classKeyPath, NameRetry retry, std::u16string& name)
{
    const int reads = retry == NameRetry::Never ? 1 : kMaxReads;
    for (int read = 0; read < reads; ++read) {
        {
            // The inner block closes the key before the sleep, and each read opens it afresh.
            ClassKey key(classKeyPath);
            if (!key.Get() && retry == NameRetry::WhileKeyOpens)
                return false; // the unit has no class key (any more): skipped without waiting
            if (key.Get()) {
                if (std::optional<std::u16string> text = ReadString(key.Get(), u"FriendlyName")) {
                    name = *text;
                    return true;
                }
            }
        }
        if (retry != NameRetry::Never)
            Clock().Sleep(kRetryMs);
    }
    return false;
}

// S_OK does not mean that a unit was found: that shows in *status, which is 1 after a match.
// E_FAIL is returned when the devices cannot be listed, or when several scanners are supported but
// no name says which one is wanted.
HRESULT CKP4ZNRHAL::FindInstalledDevice(LONG* status)
{
    if (status)
        *status = 0;
    dataSourcePath_.clear();
    inprocClsid_.clear();
    halClsid_.clear();
    classKeyPath_.clear(); // no unit found: nothing of an earlier one's class key is used
    DeviceSet devices;
    if (!devices.Valid())
        return E_FAIL;
    const bool multiScanner =
        (static_cast<std::uint32_t>(defaultRecord_.SupportedDataTypes) & KPSCANMODE_SUPPORT_MULTISCANNER) != 0;
    if (multiScanner && !friendlyName_)
        return E_FAIL;
    const std::u16string wanted = platform::ToLowerAscii(hardwareId_);
    const std::u16string second = platform::ToLowerAscii(secondHardwareId_);
    SP_DEVINFO_DATA device{};
    for (DWORD index = 0; devices.Device(index, device); ++index) {
        const std::optional<std::u16string> driver = devices.Property(device, SPDRP_DRIVER);
        if (!driver)
            continue;
        const std::u16string path = kClassRoot + *driver;
        std::u16string name;
        // Only devices of the imaging class are worth waiting for. Others get one read, as each
        // could otherwise hold up the search for 3 seconds, but they are not excluded.
        const bool imaging = platform::ToUpperAscii(*driver).find(kImagingClass) != std::u16string::npos;
        const bool named = ReadFriendlyNameOf(path, imaging ? NameRetry::Always : NameRetry::Never, name);
        if (multiScanner && (!named || !platform::EqualsNoCase(name, platform::BstrView(friendlyName_))))
            continue;
        const std::optional<std::u16string> hardwareIds = devices.Property(device, SPDRP_HARDWAREID);
        if (!hardwareIds || !IsStarted(device.DevInst))
            continue;
        const std::u16string id = platform::ToLowerAscii(*hardwareIds);
        // Searching for an empty string succeeds at position 0, so without the first test an unset
        // second id would match every device.
        const bool secondMatch = !second.empty() && id.find(second) != std::u16string::npos;
        if (id.find(wanted) == std::u16string::npos && !secondMatch)
            continue;
        secondIdMatched_ = secondMatch;
        if (status)
            *status = 1;
        ClassKeyValues values;
        // Stops at the first complete read. After six incomplete ones the values found so far are
        // used, and the others stay empty.
        for (int read = 0; read < kMaxReads; ++read) {
            if (ReadBindingValues(path, values))
                break;
            Clock().Sleep(kRetryMs);
        }
        dataSourcePath_ = values.dataSourcePath;
        inprocClsid_ = values.inprocClsid;
        halClsid_ = values.halClsid;
        classKeyPath_ = path;
        // The first match wins; later devices are not looked at.
        break;
    }
    return S_OK;
}

// Appends one name to friendlyName_. A numbered unit without a profile of its own first gets a
// copy of the base name's profile.
void CKP4ZNRHAL::AddToFriendlyNameList(const std::u16string& classKeyPath, const std::u16string& name)
{
    // Both names become part of a file path below, so both must be plain.
    if (name.find(u'#') != std::u16string::npos && IsPlainFileName(name) && IsPlainFileName(baseFriendlyName_)) {
        const std::optional<std::u16string> numbered = ProfilePath(name);
        if (numbered && !PathFileExistsW(numbered->c_str())) {
            DWORD uninstalled = 0;
            ClassKey key(classKeyPath);
            DWORD type = 0;
            DWORD size = sizeof(uninstalled);
            // A missing key, a missing value or one of another type counts as 0, so only a
            // readable nonzero DWORD prevents the copy.
            if (!key.Get() || RegQueryValueExW(key.Get(), u"Uninstalled", nullptr, &type,
                                               reinterpret_cast<BYTE*>(&uninstalled), &size) != ERROR_SUCCESS ||
                type != REG_DWORD)
                uninstalled = 0;
            if (uninstalled == 0)
                CopyFileW(ProfilePath(baseFriendlyName_)->c_str(), numbered->c_str(), TRUE);
        }
    }
    // The old text is copied before its BSTR is freed. A list "A" and the name "A #2" give "A:A
    // #2".
    std::u16string list(platform::BstrView(friendlyName_));
    if (!list.empty())
        list += u':';
    list += name;
    SysFreeString(friendlyName_);
    friendlyName_ = platform::AllocBstr(list);
}

void CKP4ZNRHAL::PutListInFriendlyName()
{
    // AddToFriendlyNameList appends, so the list has to start empty. When no device can be listed
    // or none matches, friendlyName_ stays null.
    SysFreeString(friendlyName_);
    friendlyName_ = nullptr;
    DeviceSet devices;
    if (!devices.Valid())
        return;
    const std::u16string wanted = platform::ToLowerAscii(hardwareId_);
    SP_DEVINFO_DATA device{};
    for (DWORD index = 0; devices.Device(index, device); ++index) {
        const std::optional<std::u16string> hardwareIds = devices.Property(device, SPDRP_HARDWAREID);
        // Tested before the name is read, so that other devices cause no waiting. Only hardwareId_
        // counts here, not the second id.
        if (!hardwareIds || platform::ToLowerAscii(*hardwareIds).find(wanted) == std::u16string::npos)
            continue;
        const std::optional<std::u16string> driver = devices.Property(device, SPDRP_DRIVER);
        if (!driver)
            continue;
        const std::u16string path = kClassRoot + *driver;
        std::u16string name;
        if (!ReadFriendlyNameOf(path, NameRetry::WhileKeyOpens, name))
            continue;
        AddToFriendlyNameList(path, name);
    }
}

void CKP4ZNRHAL::SetFriendlyNumber(std::int32_t number)
{
    friendlyNumber_ = number;
    std::u16string name = baseFriendlyName_;
    // Number 0 stands for the base name alone; 2 gives the base name followed by " #2".
    if (number != 0)
        platform::FormatWide(name, platform::NumberLocale::Classic, u"%s #%i", baseFriendlyName_.c_str(), number);
    SysFreeString(friendlyName_);
    friendlyName_ = platform::AllocBstr(name);
    // Must come after the new name is set, since the search compares against it when several
    // scanners are supported. The outcome is not returned: without a match the binding values are
    // simply empty.
    FindInstalledDevice(nullptr);
}

} // namespace hwbridge
