// SetupAPI over the device list: device-information lists, interfaces, paths, class keys.
#include <cstring>
#include <mutex>
#include <set>

#include "platform/devices.h"
#include "platform/text.h"
#include "platform/errors.h"

namespace {

// A snapshot of the list, taken when the caller asked for it.
struct DeviceInfoSet {
    // A device's position here is what callers carry in the Reserved field of their structures.
    // The vector is filled before the handle is given out and not changed afterwards, so those
    // positions hold for the list's whole life.
    std::vector<platform::DeviceEntry> devices;
};

// Guards g_sets and keeps a list from being destroyed while WithSet works on it. It is not
// recursive: a function run by WithSet must not call WithSet or create or destroy a list.
std::mutex g_setsMutex;
std::set<DeviceInfoSet*> g_sets; // the live lists, so a stale or foreign handle is refused

constexpr DWORD SPINT_ACTIVE = 0x1;
// SetupDiOpenDevRegKey reports failure with this value, not with a null key, so callers must
// compare against it.
const HKEY kInvalidKey = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(-1));

// Runs f on the live list behind handle, under the lists' lock; FALSE with ERROR_INVALID_HANDLE otherwise.
template <class F>
BOOL WithSet(HDEVINFO handle, F&& f)
{
    std::lock_guard lock(g_setsMutex);
    // The cast alone reads nothing: the pointer is only compared with the live ones until it is
    // found among them.
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!g_sets.contains(set)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return f(*set);
}

// Finds the device by the index that FillDeviceInfo left in Reserved, or sets
// ERROR_INVALID_PARAMETER and returns null. The pointer leads into the list, so it may be used
// only while WithSet holds the lock; callers copy what they need later.
const platform::DeviceEntry* DeviceOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data)
{
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved >= set.devices.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.devices[data->Reserved];
}

// A device node is named by its class-key instance plus one, so it stays the same across lists.
DWORD DevInstOf(const platform::DeviceEntry& device)
{
    // Instance 0000 gives 1 and 0007 gives 8, so a valid instance does not give node 0.
    return static_cast<DWORD>(platform::ParseIntW(device.instance)) + 1;
}

// The caller must have checked cbSize and the index. DevInst is the number that
// CM_Get_DevNode_Status looks for, and Reserved leads back to the device in this same list.
void FillDeviceInfo(SP_DEVINFO_DATA& data, const DeviceInfoSet& set, std::size_t index)
{
    data.ClassGuid = GUID_DEVINTERFACE_IMAGE;
    data.DevInst = DevInstOf(set.devices[index]);
    data.Reserved = index;
}

// Copies a property value under the size contract of the SetupAPI calls.
BOOL ReturnProperty(const std::u16string& value, DWORD type, DWORD* typeOut, BYTE* buffer, DWORD bufferSize,
                    DWORD* requiredSize)
{
    // Counted in bytes, with the terminators the caller has appended to the value: four characters
    // and one terminator make 10.
    const auto size = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (typeOut)
        *typeOut = type;
    // Set before the buffer is checked, so a first call without a buffer fails with
    // ERROR_INSUFFICIENT_BUFFER but still learns the size to allocate.
    if (requiredSize)
        *requiredSize = size;
    if (!buffer || bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, value.data(), size);
    return TRUE;
}

} // namespace

// Takes a snapshot and registers it as a live list; later arrivals and departures do not show in
// it. The enumerator and the parent window are ignored. The caller ends the list with
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, void*, DWORD flags)
{
    if ((flags & DIGCF_DEVICEINTERFACE) == 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_DEVINFO_HANDLE;
    }
    if (!classGuid && (flags & DIGCF_ALLCLASSES) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_DEVINFO_HANDLE;
    }
    auto set = std::make_unique<DeviceInfoSet>();
    // Another class is no error: it gives a valid list without devices, whose enumeration ends at
    // once. A null class gets here only with DIGCF_ALLCLASSES.
    if (!classGuid || *classGuid == GUID_DEVINTERFACE_IMAGE) {
        // Runs before the list is read, so that what it changes there is in the snapshot. Both
        // steps come before the lock, so reading the entry files does not hold up calls on other
        // lists.
        platform::SyncRealDevices();
        set->devices = platform::ListDevices((flags & DIGCF_PRESENT) != 0);
    }
    std::lock_guard lock(g_setsMutex);
    auto* handle = set.release();
    g_sets.insert(handle);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet)
{
    // Declared outside the locked block, so the list is freed after the lock is let go.
    std::unique_ptr<DeviceInfoSet> owned;
    {
        std::lock_guard lock(g_setsMutex);
        auto* set = static_cast<DeviceInfoSet*>(deviceInfoSet);
        // Erasing is both the check and the withdrawal: of two calls with the same handle only one
        // finds it, and the other gets ERROR_INVALID_HANDLE instead of freeing the list again.
        if (!g_sets.erase(set)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        owned.reset(set);
    }
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData)
{
    return WithSet(deviceInfoSet, [&](DeviceInfoSet& set) -> BOOL {
        if (!deviceInfoData || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Callers count memberIndex up from 0 until this error, which marks the normal end; an
        // empty list gives it on the first call.
        if (memberIndex >= set.devices.size()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        FillDeviceInfo(*deviceInfoData, set, memberIndex);
        return TRUE;
    });
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* deviceInterfaceData)
{
    return WithSet(deviceInfoSet, [&](DeviceInfoSet& set) -> BOOL {
        if (!interfaceClassGuid || !deviceInterfaceData ||
            deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::size_t index = memberIndex;
        std::size_t count = set.devices.size();
        if (deviceInfoData) { // one interface per device: only member 0 of that device
            if (!DeviceOf(set, deviceInfoData))
                return FALSE;
            // For a device at position 2, member 0 becomes index 2, while member 1 becomes count
            // and so ends the enumeration in the check below.
            index = memberIndex == 0 ? deviceInfoData->Reserved : count;
        }
        if (*interfaceClassGuid != GUID_DEVINTERFACE_IMAGE || index >= count) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        deviceInterfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_IMAGE;
        // The presence is that of the snapshot. Absent devices appear only in a list made without
        // DIGCF_PRESENT.
        deviceInterfaceData->Flags = set.devices[index].present ? SPINT_ACTIVE : 0;
        deviceInterfaceData->Reserved = index;
        return TRUE;
    });
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData)
{
    return WithSet(deviceInfoSet, [&](DeviceInfoSet& set) -> BOOL {
        if (!deviceInterfaceData || deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
            deviceInterfaceData->Reserved >= set.devices.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const std::size_t index = deviceInterfaceData->Reserved;
        const std::u16string& path = set.devices[index].interfacePath;
        // Bytes from the start of the structure through the path's terminator: a path of 50
        // characters needs the offset of DevicePath plus 102.
        const auto needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                               (path.size() + 1) * sizeof(char16_t));
        if (requiredSize)
            *requiredSize = needed;
        if (!detail || detailSize < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // cbSize holds the structure's fixed size, not the buffer's. It is read only once the
        // buffer is known to be large enough, so a size query may pass no buffer.
        if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
        if (deviceInfoData) {
            if (deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Uses the interface's own index, so the filled data can go straight to
            // SetupDiOpenDevRegKey or the property call.
            FillDeviceInfo(*deviceInfoData, set, index);
        }
        return TRUE;
    });
}

HKEY SetupDiOpenDevRegKey(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, DWORD, DWORD, DWORD keyType,
                          REGSAM samDesired)
{
    // Only the path is worked out under the lists' lock; the registry is opened after it is
    // released.
    std::u16string keyPath;
    const BOOL found = WithSet(deviceInfoSet, [&](DeviceInfoSet& set) -> BOOL {
        const auto* device = DeviceOf(set, deviceInfoData);
        if (!device)
            return FALSE;
        // Only the device's class key can be opened here; other key types are refused before a
        // path is made.
        if (keyType != DIREG_DRV) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        keyPath = platform::DeviceClassKeyPath(device->instance);
        return TRUE;
    });
    if (!found)
        return kInvalidKey;
    HKEY key = nullptr;
    if (LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, samDesired, &key); status != 0) {
        // The registry call returns its error as a status, so it is passed on for callers that ask
        // GetLastError.
        SetLastError(static_cast<DWORD>(status));
        return kInvalidKey;
    }
    return key;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* propertyBuffer, DWORD propertyBufferSize,
                                       DWORD* requiredSize)
{
    // A copy, since the list may be destroyed by another thread once WithSet returns, and the
    // registry is read after that.
    platform::DeviceEntry device;
    if (!WithSet(deviceInfoSet, [&](DeviceInfoSet& set) -> BOOL {
            const auto* found = DeviceOf(set, deviceInfoData);
            if (found)
                device = *found;
            return found != nullptr;
        }))
        return FALSE;
    switch (property) {
    case SPDRP_DRIVER: {
        // Relative to the Class key: instance 0003 gives the class GUID, a backslash and 0003, the
        // tail of DeviceClassKeyPath.
        const std::u16string driverKey = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\" + device.instance;
        return ReturnProperty(driverKey + u'\0', REG_SZ, propertyRegDataType, propertyBuffer, propertyBufferSize,
                              requiredSize);
    }
    case SPDRP_HARDWAREID:
        if (device.hardwareId.empty())
            break;
        // A REG_MULTI_SZ ends with an empty string, so the one id is followed by its own
        // terminator and a second one.
        return ReturnProperty(device.hardwareId + u'\0' + u'\0', REG_MULTI_SZ, propertyRegDataType, propertyBuffer,
                              propertyBufferSize, requiredSize);
    case SPDRP_FRIENDLYNAME:
        if (auto name = platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(device.instance),
                                                     u"FriendlyName"))
            return ReturnProperty(*name + u'\0', REG_SZ, propertyRegDataType, propertyBuffer, propertyBufferSize,
                                  requiredSize);
        break;
    default: break;
    }
    // Reached for properties not handled above, and for a device that has no hardware id or no
    // friendly name.
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags)
{
    if (!status || !problem)
        return CR_INVALID_POINTER;
    if (flags != 0)
        return CR_INVALID_FLAG;
    // Reads the current list, not a caller's snapshot, so a device that has left gives
    // CR_NO_SUCH_DEVINST even while an older list still shows it. The two outputs are written only
    // on success.
    for (const platform::DeviceEntry& device : platform::ListDevices(true)) {
        if (DevInstOf(device) == devInst) {
            *status = DN_DRIVER_LOADED | DN_STARTED;
            *problem = 0;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVINST;
}
