// The walk over host controllers, hubs and ports for the scanner's serial number.
#include "usb_serial.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "platform/usb_host_controller.h"

namespace halsvc {
namespace {

using namespace usbview;

// Finds one device on the local USB tree and returns its serial number as text. Host controllers
// \\.\HCD0 to \\.\HCD9 are asked for their root hub, a hub for its port count, and a port leads
// either to a child hub or to a device whose ids and driver key are compared. Every request goes
// through a UsbNodeAccess, so the same walk runs over the platform's nodes or a substitute. One
// SerialWalk carries the visited hubs and the result through a single Run. A node or port that
// fails to answer is passed over and the walk goes on.
constexpr int kHostControllers = 10;
// Hubs nest at most five deep below a root hub; a deeper walk is a loop in the tree.
constexpr int kMaxHubDepth = 6;
// The fixed part takes 35 bytes and each pipe 11, so 35 + 30 * 11 = 365.
constexpr std::size_t kConnectionInformationExSize = 365; // with room for 30 pipes
// A descriptor states its length in one byte, so none is longer than this.
constexpr std::size_t kDescriptorDataSize = 255;
constexpr BYTE kStringDescriptorType = 3;

// Little-endian and read byte by byte, so the offset need not be aligned. Nothing checks the
// range: the caller makes sure that at + 3 lies inside the vector. Bytes 4A 01 00 00 give 0x14A,
// which is 330.
std::uint32_t U32At(const std::vector<BYTE>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t U16At(const std::vector<BYTE>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void PutU32(std::vector<BYTE>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
}

void PutU16(std::vector<BYTE>& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<BYTE>(value);
    bytes[at + 1] = static_cast<BYTE>(value >> 8);
}

// The UTF-16 text of bytes [from, to), up to its first NUL.
std::u16string TextAt(const std::vector<BYTE>& bytes, std::size_t from, std::size_t to)
{
    std::u16string text;
    // Needs two bytes for each unit, so an odd last byte is dropped: from 4 to 9 reads the pairs
    // at 4 and 6 and leaves byte 8.
    for (std::size_t at = from; at + 1 < to; at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == u'\0')
            break;
        text.push_back(unit);
    }
    return text;
}

class PlatformNodes : public UsbNodeAccess {
public:
    HANDLE Open(const std::u16string& name) override
    {
        HANDLE node = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // The walk tests for null, while CreateFileW reports failure as INVALID_HANDLE_VALUE.
        return node == INVALID_HANDLE_VALUE ? nullptr : node;
    }
    bool Ask(HANDLE node, DWORD code, std::vector<BYTE>& inOut, DWORD* returned) override
    {
        const auto size = static_cast<DWORD>(inOut.size());
        // One buffer serves as input and output, so the answer overwrites the request; a caller
        // that asks again has to fill in the port anew.
        return DeviceIoControl(node, code, inOut.data(), size, inOut.data(), size, returned, nullptr) != FALSE;
    }
    void Close(HANDLE node) override { CloseHandle(node); }
};

class SerialWalk {
public:
    SerialWalk(UsbNodeAccess& nodes, DWORD vendorId, DWORD productId, std::u16string_view driverKey)
        : nodes_(nodes), vendorId_(vendorId), productId_(productId),
          driverKey_(platform::ToLowerAscii(std::u16string(driverKey)))
    {
    }

    std::u16string Run()
    {
        // A number that does not open is skipped rather than ending the loop, so a gap in the
        // numbering hides no later controller. The loop also runs on after a match.
        for (int number = 0; number < kHostControllers; ++number) {
            HANDLE controller = nodes_.Open(u"\\\\.\\HCD" + platform::FromUtf8(std::to_string(number)));
            if (!controller)
                continue;
            // Only the name is needed from the controller, so its handle is closed before the hubs
            // are walked.
            const std::u16string rootHub = AskName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0, kRootHubNameHeader, 0);
            nodes_.Close(controller);
            if (!rootHub.empty())
                WalkHub(rootHub, 0);
        }
        return result_;
    }

private:
    // A name request: first into its fixed header to learn the length, then in full.
    // Port 0 with headerSize 6 is the root-hub name of a controller.
    std::u16string AskName(HANDLE node, DWORD code, DWORD port, std::size_t headerSize, std::size_t minimumLength)
    {
        // A connection name request begins with the port number, so its length field sits further
        // in than that of a root hub name.
        const std::size_t lengthAt = headerSize == kRootHubNameHeader ? 0 : kConnectionNameLengthOffset;
        std::vector<BYTE> header(headerSize, 0);
        if (headerSize != kRootHubNameHeader)
            PutU32(header, 0, port);
        DWORD returned = 0;
        if (!nodes_.Ask(node, code, header, &returned) || returned < lengthAt + 4)
            return {};
        const std::uint32_t length = U32At(header, lengthAt);
        // The length counts the header too, so one no larger than the header holds no name. The
        // upper bound keeps a nonsensical answer from deciding the size of the allocation below.
        if (length <= std::max(headerSize, minimumLength) || length > 4096)
            return {};
        std::vector<BYTE> full(length, 0);
        if (headerSize != kRootHubNameHeader)
            PutU32(full, 0, port);
        if (!nodes_.Ask(node, code, full, &returned) || returned < headerSize)
            return {};
        // The device may have shrunk its answer between the two requests; only bytes that really
        // came back are read as text.
        return TextAt(full, headerSize, std::min<std::size_t>(returned, full.size()));
    }

    void WalkHub(const std::u16string& hubName, int depth)
    {
        // The root hub has depth 0, so depth 6 is still walked and 7 is refused. Names are kept in
        // lower case, so a hub reached again under another spelling is not walked twice.
        if (depth > kMaxHubDepth || !visited_.insert(platform::ToLowerAscii(hubName)).second)
            return;
        HANDLE hub = nodes_.Open(u"\\\\.\\" + hubName);
        if (!hub)
            return;
        std::vector<BYTE> node(kNodeInformationSize, 0);
        DWORD returned = 0;
        // The port count is used only if the answer reached that byte.
        if (nodes_.Ask(hub, IOCTL_USB_GET_NODE_INFORMATION, node, &returned) && returned >= kNodePortCountOffset + 1)
            WalkPorts(hub, node[kNodePortCountOffset], depth);
        // The hub stays open while WalkPorts descends, so one handle is held for each level of the
        // current path.
        nodes_.Close(hub);
    }

    // Connection information of a port, the extended request first; nullopt when both fail.
    std::optional<std::vector<BYTE>> ConnectionInformation(HANDLE hub, DWORD port)
    {
        for (const auto& [code, size] : {std::pair{IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, kConnectionInformationExSize},
                                         std::pair{IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, kConnectionInformationExSize}}) {
            // A fresh zeroed buffer for each request, so nothing of a failed extended answer is
            // left in the plain one. WalkPorts reads both kinds at the same offsets.
            std::vector<BYTE> info(size, 0);
            PutU32(info, 0, port);
            DWORD returned = 0;
            if (nodes_.Ask(hub, code, info, &returned) && returned >= kConnectionInformationSize)
                return info;
        }
        return std::nullopt;
    }

    // Every port in turn. A device with the wanted ids but another driver key (a second
    // scanner of the model) does not end the hub's walk: ours may sit on a later port.
    void WalkPorts(HANDLE hub, DWORD portCount, int depth)
    {
        // USB ports are numbered from 1, so the last one is portCount itself.
        for (DWORD port = 1; port <= portCount; ++port) {
            const std::optional<std::vector<BYTE>> info = ConnectionInformation(hub, port);
            if (!info)
                continue;
            // A hub is only descended into; its own ids are never compared.
            if ((*info)[kConnectionIsHubOffset]) {
                const std::u16string child =
                    AskName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port, kConnectionNameHeader, kConnectionNameHeader);
                if (!child.empty())
                    WalkHub(child, depth + 1);
                continue;
            }
            const std::size_t descriptor = kConnectionDescriptorOffset;
            // The ids are already in the answer at hand, while the driver key costs two more
            // requests, so it is asked for only when both ids match.
            if (U16At(*info, descriptor + kDescriptorVendorOffset) != vendorId_ ||
                U16At(*info, descriptor + kDescriptorProductOffset) != productId_)
                continue;
            const std::u16string driverKey = AskName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port,
                                                     kConnectionNameHeader, 0);
            // An empty key means the request failed. Without this test it would match an empty
            // wanted key.
            if (driverKey.empty() || platform::ToLowerAscii(driverKey) != driverKey_)
                continue;
            const std::u16string serial = ReadSerial(hub, port, (*info)[descriptor + kDescriptorSerialIndexOffset]);
            // A failed read leaves an earlier result in place.
            if (!serial.empty())
                result_ = serial;
        }
    }

    // A string descriptor's bytes (bLength first), or nullopt when the answer is not a whole
    // string descriptor: at least 2 bytes, type 3, an even bLength that all came back.
    std::optional<std::vector<BYTE>> StringDescriptor(HANDLE hub, DWORD port, BYTE index, std::uint16_t languageId)
    {
        std::vector<BYTE> request(kDescriptorRequestHeader + kDescriptorDataSize, 0);
        PutU32(request, 0, port);
        request[4] = 0x80; // device to host, standard, device
        request[5] = 6;    // GET_DESCRIPTOR
        // The descriptor type goes in the high byte and the index in the low one: index 2 gives
        // 0x0302.
        PutU16(request, 6, static_cast<std::uint16_t>(0x0300 | index));
        PutU16(request, 8, languageId);
        PutU16(request, 10, kDescriptorDataSize);
        DWORD returned = 0;
        if (!nodes_.Ask(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, &returned) ||
            returned < kDescriptorRequestHeader + 2 || returned > request.size())
            return std::nullopt;
        const BYTE length = request[kDescriptorRequestHeader];
        // The stated length must agree with the bytes returned. A serial of 10 characters has
        // length 2 + 2 * 10 = 22, so exactly 22 bytes must follow the request header.
        if (request[kDescriptorRequestHeader + 1] != kStringDescriptorType || length % 2 != 0 || length < 2 ||
            returned != length + kDescriptorRequestHeader)
            return std::nullopt;
        // The request header is cut off, so callers find the length at byte 0, the type at 1 and
        // the content from 2.
        return std::vector<BYTE>(request.begin() + kDescriptorRequestHeader,
                                 request.begin() + kDescriptorRequestHeader + length);
    }

    std::u16string ReadSerial(HANDLE hub, DWORD port, BYTE serialIndex)
    {
        // String index 0 holds the list of language ids. The first one starts at byte 2, hence the
        // minimum of 4 bytes, and is the language the serial is then asked for in.
        const auto languages = StringDescriptor(hub, port, 0, 0);
        if (!languages || languages->size() < 4 || serialIndex == 0)
            return {}; // no language listed, or no serial-number string
        const auto serial = StringDescriptor(hub, port, serialIndex, U16At(*languages, 2));
        if (!serial)
            return {};
        std::u16string text = TextAt(*serial, 2, serial->size());
        for (char16_t& c : text)
            if (c < 0x20 || c == 0x7F || c == u'\\')
                c = u'_';
        return text;
    }

    UsbNodeAccess& nodes_;
    const DWORD vendorId_;
    const DWORD productId_;
    // Lower-cased once by the constructor; WalkPorts lower-cases the other side.
    const std::u16string driverKey_;
    std::set<std::u16string> visited_;
    std::u16string result_;
};

} // namespace

std::u16string GetUSBSerialNumber(UsbNodeAccess& nodes, DWORD vendorId, DWORD productId, std::u16string_view driverKey)
{
    return SerialWalk(nodes, vendorId, productId, driverKey).Run();
}

std::u16string GetUSBSerialNumber(DWORD vendorId, DWORD productId, std::u16string_view driverKey)
{
    PlatformNodes nodes;
    return GetUSBSerialNumber(nodes, vendorId, productId, driverKey);
}

} // namespace halsvc
