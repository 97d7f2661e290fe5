// Scanner enumeration over the device-interface list of the imaging class.
#include "lld/device/scanner_enum.h"

#include <optional>

#include "platform/devices.h"
#include "platform/errors.h"
#include "support/utilities.h"

namespace {

// Collects the paths of the present imaging devices whose vendor and product ids match the ones
// asked for. FindScanners walks the interface indexes upward, reads one path for each through
// ReadInterfacePath, and keeps those that IsMatch accepts in m_ScannerPaths. The walk ends at the
// first error of whatever kind, running out of interfaces being the normal one, so a result of
// false means only that nothing matched before the end.
constexpr DWORD kAnyId = 0xFFFF;

// The device-interface list of the imaging class, destroyed when the holder goes.
class DeviceInfoList {
public:
    DeviceInfoList() : list_(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                                  DIGCF_DEVICEINTERFACE | DIGCF_PRESENT))
    {
        // Read at once, before another API call can overwrite the thread's last error.
        error_ = list_ == INVALID_DEVINFO_HANDLE ? GetLastError() : ERROR_SUCCESS;
    }
    ~DeviceInfoList()
    {
        if (list_ != INVALID_DEVINFO_HANDLE)
            SetupDiDestroyDeviceInfoList(list_);
    }
    DeviceInfoList(const DeviceInfoList&) = delete;
    DeviceInfoList& operator=(const DeviceInfoList&) = delete;

    DWORD Error() const { return error_; }
    HDEVINFO Get() const { return list_; }

private:
    HDEVINFO list_;
    DWORD error_;
};

// The path of the member'th interface of a list, or the error that kept it from being read.
struct InterfacePath {
    DWORD error = ERROR_INVALID_PARAMETER;
    std::u16string path;
};

InterfacePath ReadInterfacePath(const DeviceInfoList& list, DWORD memberIndex)
{
    InterfacePath result;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(list.Get(), nullptr, &GUID_DEVINTERFACE_IMAGE, memberIndex, &interfaceData)) {
        result.error = GetLastError();
        return result;
    }
    DWORD required = 0;
    // The first call only asks for the size and is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER; another outcome, or a size below the fixed structure, ends the
    // read with an error.
    if (SetupDiGetDeviceInterfaceDetailW(list.Get(), &interfaceData, nullptr, 0, &required, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        // ERROR_SUCCESS is replaced, since the caller would take it for a path that was read.
        result.error = GetLastError() == ERROR_SUCCESS ? ERROR_INVALID_DATA : GetLastError();
        return result;
    }
    // DWORD elements keep the record's alignment.
    std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The API wants the size of the fixed structure here, not that of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list.Get(), &interfaceData, detail, required, nullptr, nullptr)) {
        result.error = GetLastError();
        return result;
    }
    // Bounds the search for the terminator by the size the API reported: 104 bytes, less the 4
    // ahead of DevicePath, hold at most 50 characters.
    const std::size_t capacity = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    std::size_t length = 0;
    while (length < capacity && detail->DevicePath[length] != u'\0')
        ++length;
    result.path.assign(detail->DevicePath, length);
    result.error = ERROR_SUCCESS;
    return result;
}

} // namespace

bool CScannerEnum::FindScanners()
{
    m_ScannerPaths.clear();
    for (DWORD memberIndex = 0;; ++memberIndex) {
        // A fresh list for every index, so devices that come or go meanwhile are seen.
        std::optional<InterfacePath> found;
        {
            DeviceInfoList list;
            if (list.Error() != ERROR_SUCCESS)
                break;
            found = ReadInterfacePath(list, memberIndex);
        }
        if (found->error != ERROR_SUCCESS)
            break;
        if (IsMatch(found->path)) {
            Q480_LOG_INFO(u"Device %s recognized, adding to list", found->path.c_str());
            m_ScannerPaths.push_back(std::move(found->path));
        } else {
            Q480_LOG_INFO(u"Device %s not recognized, skipping", found->path.c_str());
        }
    }
    const bool any = !m_ScannerPaths.empty();
    Q480_LOG_INFO(u"FindScanners Exit [%s]", any ? u"TRUE" : u"FALSE");
    return any;
}

bool CScannerEnum::IsMatch(const std::u16string& path) const
{
    // A vendor id of 0xFFFF matches nothing, while the same value as product id accepts every
    // product of the vendor.
    if (m_ulVendorId == kAnyId)
        return false;
    // The ids are compared as lower-case hex padded to four digits, so 0x12 looks for vid_0012;
    // the search is case-sensitive.
    if (path.find(FormatStringC(u"vid_%04x", m_ulVendorId)) == std::u16string::npos)
        return false;
    return m_ulProductId == kAnyId || path.find(FormatStringC(u"pid_%04x", m_ulProductId)) != std::u16string::npos;
}
