// The machine's imaging devices: the device list, the SetupAPI calls that enumerate it, device
// class keys, and arrival and removal notifications.
//
// The list lives in the machine root (<root>/device-list/<instance>.device, one file per
// installed device, written by the root's owner and readable by every user who may enter it). An emulated device is installed by the machine set-up (InstallDevice) and present
// while its cable is plugged (SetDevicePresent, which the emulated device's host calls) and its
// host runs (a host killed takes the presence with it, whatever its entry says). A real
// scanner on the USB bus (the scanner's vendor and product id) is installed when the list is
// enumerated (SetupDiGetClassDevsW, SyncRealDevices) or a subscription sees it arrive, and is
// present while it is on the bus. Its class key is
// HKLM "SYSTEM\CurrentControlSet\Control\Class\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\<instance>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/registry.h"
#include "platform/errors.h"
#include "platform/types.h"

// ---- SetupAPI -----------------------------------------------------------------------------

// The imaging-device interface class {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}.
inline constexpr GUID GUID_DEVINTERFACE_IMAGE{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

using HDEVINFO = void*;
inline const HDEVINFO INVALID_DEVINFO_HANDLE = reinterpret_cast<HDEVINFO>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD DIGCF_DEFAULT = 0x01;
inline constexpr DWORD DIGCF_PRESENT = 0x02;
inline constexpr DWORD DIGCF_ALLCLASSES = 0x04;
inline constexpr DWORD DIGCF_PROFILE = 0x08;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

inline constexpr DWORD DICS_FLAG_GLOBAL = 0x01;
inline constexpr DWORD DIREG_DEV = 0x01;
inline constexpr DWORD DIREG_DRV = 0x02;

inline constexpr DWORD SPDRP_FRIENDLYNAME = 0x0C;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_DRIVER = 0x09;

// Device-broadcast event types delivered by SubscribeDeviceEvents.
inline constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
inline constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct SP_DEVINFO_DATA {
    DWORD cbSize; // sizeof(SP_DEVINFO_DATA)
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize; // sizeof(SP_DEVICE_INTERFACE_DATA)
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

// A variable-length record: cbSize is the size of the fixed part (8 on a 64-bit build), and
// DevicePath runs on to the end of the caller's buffer.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};

// Lists the devices of a device-interface class. Only DIGCF_DEVICEINTERFACE lists are kept
// (classGuid must be given); with DIGCF_PRESENT only plugged devices are listed. The list is a
// snapshot in class-key instance order. hwndParent is ignored. INVALID_DEVINFO_HANDLE and
// ERROR_INVALID_PARAMETER or ERROR_INVALID_FLAGS on bad arguments.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, void* hwndParent, DWORD flags);
// Frees a list. FALSE with ERROR_INVALID_HANDLE for a handle that is not a live list.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);
// The member'th device of the list. FALSE with ERROR_NO_MORE_ITEMS past the end,
// ERROR_INVALID_PARAMETER when cbSize is wrong, ERROR_INVALID_HANDLE for a bad list.
BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData);
// The member'th interface of the class (deviceInfoData, when given, narrows to that device).
// Same results as SetupDiEnumDeviceInfo.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* deviceInterfaceData);
// The interface's path. With no buffer (or one too small): FALSE, ERROR_INSUFFICIENT_BUFFER and
// the needed size in *requiredSize. A buffer whose cbSize is not that of the fixed part:
// ERROR_INVALID_USER_BUFFER. deviceInfoData, when given, receives the interface's device.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData);
// Opens the device's class key (DIREG_DRV) with the given access; on failure the all-ones
// HKEY (Windows' INVALID_HANDLE_VALUE) with the registry's error in last error. Hardware keys
// (DIREG_DEV) do not exist here: ERROR_NOT_SUPPORTED.
HKEY SetupDiOpenDevRegKey(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, DWORD scope,
                          DWORD hwProfile, DWORD keyType, REGSAM samDesired);
// A device property: SPDRP_DRIVER (REG_SZ "{class guid}\<instance>"), SPDRP_HARDWAREID (REG_MULTI_SZ),
// SPDRP_FRIENDLYNAME (REG_SZ, from the class key's FriendlyName). Size contract as the detail
// call; ERROR_INVALID_DATA for a property the device does not have.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* propertyBuffer, DWORD propertyBufferSize,
                                       DWORD* requiredSize);

// ---- Configuration Manager ----------------------------------------------------------------

using DEVINST = DWORD;
using CONFIGRET = DWORD;
inline constexpr CONFIGRET CR_SUCCESS = 0x00;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
inline constexpr CONFIGRET CR_NO_SUCH_DEVINST = 0x0D;
inline constexpr ULONG DN_DRIVER_LOADED = 0x00000002;
inline constexpr ULONG DN_STARTED = 0x00000008;

// The status of a device node (SP_DEVINFO_DATA::DevInst): a present device is loaded and
// started; an installed device that is not present has no node (CR_NO_SUCH_DEVINST).
CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags);

namespace platform {

// ---- The device list ---------------------------------------------------------------------

// One installed device.
struct DeviceEntry {
    std::u16string instance;         // four-digit class-key instance, "0000".."9999"
    std::u16string interfacePath;    // \\?\usb#vid_1a2b&pid_0507#<serial>#{6bdd1fc6-...}
    std::u16string deviceInstanceId; // USB\VID_1A2B&PID_0507\<SERIAL>
    std::u16string hardwareId;       // USB\VID_1A2B&PID_0507
    bool present = false;
    // Bumped by every change of presence, so that a quick unplug and replug is still seen as a
    // removal and an arrival. Kept by the list; ignored by InstallDevice.
    std::uint32_t presenceChanges = 0;
    // A real device's place on the bus, "<bus>-<port>[.<port>...]" ("1-4.2"); empty for an
    // emulated one. It chooses the back end: libusb for a real device, the socket otherwise.
    std::u16string usbLocation = {};
};

// True for a well-formed class-key instance name (four decimal digits).
bool IsValidDeviceInstance(std::u16string_view instance);

// The class key's path under HKLM for an instance.
std::u16string DeviceClassKeyPath(std::u16string_view instance);

// Adds or replaces an entry; false on a bad instance or path, or when the list cannot be written.
// Arrival and removal follow from the change in presence.
bool InstallDevice(const DeviceEntry& entry);
// Removes an entry (a present device is removed first); false when none was installed.
bool RemoveDevice(std::u16string_view instance);
// Marks an installed device present or absent; false when it is not installed.
bool SetDevicePresent(std::u16string_view instance, bool present);
// The installed devices in instance order; only present ones when presentOnly. An emulated
// device whose host has ended without a word (killed) is listed as not present.
std::vector<DeviceEntry> ListDevices(bool presentOnly);
// The installed device with this interface path (compared without regard to ASCII case).
std::optional<DeviceEntry> FindDeviceByPath(std::u16string_view interfacePath);

// The entry of a present scanner with this serial number (or instance id suffix), named as
// Windows' USB stack names it: interface path \\?\usb#vid_1a2b&pid_0507#<serial, lower
// case>#{6bdd1fc6-...}, hardware id USB\VID_1A2B&PID_0507, instance id <hardware id>\<serial>.
DeviceEntry ScannerDeviceEntry(std::u16string_view instance, std::u16string_view serial);

// The scanner's installation as its setup information does it: the class key holds
// FriendlyName, SymbolicName, DeviceInstanceID, HAL_MODEL, HAL_PATH, TWAIN_DS_PATH and
// TWAIN_64_PATH, and the entry is listed. Replaces an earlier installation of the instance.
bool InstallScannerDevice(const DeviceEntry& entry, std::u16string_view friendlyName);
// The HAL service copy that serves an instance (its HAL_PATH): the class digit follows the index.
std::u16string ScannerServiceCopyPath(std::u16string_view instance);
// The class key's FriendlyName of the scanner installed as the index'th instance: Windows
// numbers further devices of one name from #2 on.
std::u16string ScannerFriendlyName(unsigned index);

// The program that completes a real scanner's installation, as a co-installer does on Windows
// (it places and registers the scanner's HAL service copy): run as `<program> install-device
// NNNN` for each real scanner that SyncRealDevices installs for the first time, and waited for
// (at most a minute). Kept as the host path in the imaging class key's "DeviceInstaller"; an
// empty path removes it. False when the registry cannot be written.
bool SetScannerInstaller(const std::filesystem::path& program);
std::optional<std::filesystem::path> ScannerInstaller();

// Brings the list up to date with the real scanners on the USB bus: a newly seen one is
// installed (the instance of its earlier installation, else the lowest free one, its class key
// written and the scanner installer run for it), one that left is marked absent. A device with
// the scanner's ids whose descriptors are unusable is left out. Does nothing where libusb
// cannot run.
void SyncRealDevices();

// ---- Notifications -----------------------------------------------------------------------

// Called with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and the interface path.
using DeviceEventCallback = std::function<void(DWORD eventType, const std::u16string& interfacePath)>;

// A live subscription; destroying it stops the deliveries (waits for a running callback).
class DeviceEventSubscription {
public:
    virtual ~DeviceEventSubscription() = default;
};

// Delivers every later arrival and removal of an imaging device of this machine root, from
// any process, on a thread of the subscription (callbacks of one subscription never overlap).
// Changes are noticed at once (a folder watch), at the latest within a second. Null when the
// watch cannot be set up. Never destroy a subscription from inside its own callback.
std::unique_ptr<DeviceEventSubscription> SubscribeDeviceEvents(DeviceEventCallback callback);

} // namespace platform
