// The USB host-controller view: controllers, root hubs and external hubs built from the device
// list and the devices' locations, answering the host-controller I/O controls.
#include "usb_host_view.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../root_folders.h"
#include "../sync/message_queue.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "platform/usb_host_controller.h"

namespace platform {
namespace hostview {
namespace {

using namespace ::usbview;

// Controller numbers run from 0 to 9 because OpenNode reads one decimal digit after "HCD"; a
// larger range needs a longer name parse there too.
constexpr DWORD kControllers = 10;
// A location holds at most five ports, so a device can sit behind up to four external hubs.
constexpr std::size_t kMaxTiers = 5;
constexpr DWORD kMaxPort = 127;
constexpr DWORD kMinimumHubPorts = 4;
constexpr DWORD kDescriptorWaitMs = 2000;
constexpr DWORD kQuitLookEveryMs = 20; // how often the descriptor wait looks for a quit
constexpr char16_t kHubInterfaceSuffix[] = u"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
// These two ids also appear as text in ExternalHubName, so the name and the descriptor of a hub
// agree only while both places are changed together.
constexpr std::uint16_t kHubVendor = 0x05E3;
constexpr std::uint16_t kHubProduct = 0x0610;

std::u16string Decimal(DWORD value) { return FromUtf8(std::to_string(value)); }

// Controller 0 gives USB#ROOT_HUB30#0 followed by the interface suffix.
std::u16string RootHubName(DWORD controller)
{
    return u"USB#ROOT_HUB30#" + Decimal(controller) + kHubInterfaceSuffix;
}

// An external hub is named after the ports that lead to it.
std::u16string ExternalHubName(DWORD controller, const std::vector<DWORD>& ports)
{
    // For controller 0 and ports {2, 3} the name starts USB#VID_05E3&PID_0610#0&2&3. The whole
    // path is in it, so hubs at different places get different names.
    std::u16string name = u"USB#VID_05E3&PID_0610#";
    name += Decimal(controller);
    for (DWORD port : ports) {
        name += u'&';
        name += Decimal(port);
    }
    return name + kHubInterfaceSuffix;
}

std::filesystem::path LocationFile(std::u16string_view instance)
{
    // Without a root folder the path falls under /dev/null, which is not a directory, so opening
    // the file fails and ReadLocation treats the device as having no location.
    return RootFolder("usb", 0700).value_or("/dev/null/usb") / (ToUtf8(instance) + ".location");
}

bool IsValid(const UsbLocation& location)
{
    // A remote location is accepted whatever its controller and ports hold. For the others at
    // least one port is required, since Tree::Place takes the last one off the list.
    if (location.remote)
        return true;
    return location.controller < kControllers && !location.ports.empty() && location.ports.size() <= kMaxTiers &&
           std::all_of(location.ports.begin(), location.ports.end(), [](DWORD port) { return port >= 1 && port <= kMaxPort; });
}

// "remote" or "<controller>:<port>.<port>..."; nullopt for a missing or malformed file.
std::optional<UsbLocation> ReadLocation(std::u16string_view instance)
{
    std::ifstream file(LocationFile(instance));
    std::string text;
    if (!file || !std::getline(file, text))
        return std::nullopt;
    // "0:2.13" is cut at the colon into controller 0, then at each dot into ports 2 and 13; the
    // last piece ends at the end of the text. "0:" leaves no ports and is turned down by IsValid.
    UsbLocation location;
    if (text == "remote") {
        location.remote = true;
        return location;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // std::stoul throws on text with no leading number, such as the empty piece in "0:1..2", and
    // on values out of its range; both count as a malformed file.
    try {
        location.controller = static_cast<DWORD>(std::stoul(text.substr(0, colon)));
        for (std::size_t at = colon + 1; at < text.size();) {
            const auto dot = std::min(text.find('.', at), text.size());
            location.ports.push_back(static_cast<DWORD>(std::stoul(text.substr(at, dot - at))));
            at = dot + 1;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return IsValid(location) ? std::optional(location) : std::nullopt;
}

// Either the two device strings or hubName is set, never both. With all three empty, nothing is on
// the port.
struct Port {
    std::u16string deviceInstance; // a device on the port
    std::u16string devicePath;
    std::u16string hubName; // or a hub
};

struct Hub {
    std::map<DWORD, Port> ports;
    // The map is ordered, so its last key is the highest port in use. A hub with only port 2 in
    // use reports 4 ports, one with port 7 in use reports 7.
    DWORD PortCount() const { return std::max(kMinimumHubPorts, ports.empty() ? 0 : ports.rbegin()->first); }
};

// The bus as the device list stands now.
struct Tree {
    // Root hub names keep their original case here for answers, while the keys of hubs are
    // lower-cased so that callers may open a hub in any case.
    std::map<DWORD, std::u16string> rootHubs;
    std::map<std::u16string, Hub> hubs; // by lower-cased name

    Hub* FindHub(std::u16string_view name)
    {
        // The pointer leads into the map and is good only as long as this Tree lives.
        auto found = hubs.find(ToLowerAscii(name));
        return found == hubs.end() ? nullptr : &found->second;
    }

    // The hub at the end of ports (all of them hubs), made on the way when missing.
    Hub& HubAt(DWORD controller, const std::vector<DWORD>& ports)
    {
        std::u16string name = RootHubName(controller);
        rootHubs.emplace(controller, name);
        // The pointer is kept while further hubs are inserted, which works because std::map does
        // not move its elements. With a container that does, the walk below would be left with a
        // dangling pointer.
        Hub* hub = &hubs[ToLowerAscii(name)];
        std::vector<DWORD> path;
        for (DWORD port : ports) {
            path.push_back(port);
            Port& slot = hub->ports[port];
            // A device already on this port gives way to the hub, since something has been located
            // beyond it. Together with the check in Place, the hub wins in whichever order the two
            // are placed.
            if (slot.hubName.empty())
                slot = Port{{}, {}, ExternalHubName(controller, path)};
            hub = &hubs[ToLowerAscii(slot.hubName)];
        }
        return *hub;
    }

    void Place(const DeviceEntry& device, const UsbLocation& location)
    {
        // All ports but the last lead through hubs, and the last is where the device sits: {2, 3}
        // means port 3 of the hub on root port 2. The location must have at least one port and
        // must not be remote.
        std::vector<DWORD> hubPorts(location.ports.begin(), location.ports.end() - 1);
        Hub& hub = HubAt(location.controller, hubPorts);
        Port& slot = hub.ports[location.ports.back()];
        // The first device placed on a port keeps it. A later one with the same location, or one
        // whose port holds a hub, is left out of the tree.
        if (slot.hubName.empty() && slot.deviceInstance.empty())
            slot = Port{device.instance, device.interfacePath, {}};
    }
};

Tree BuildTree()
{
    Tree tree;
    // Controller 0 and its root hub exist even with no devices, so a walk of the bus finds
    // something to open.
    tree.HubAt(0, {});
    // Devices without a readable location wait here until the located ones are placed, so that
    // they cannot take a port that a location asks for. Remote devices go in neither group and do
    // not appear on the bus.
    std::vector<DeviceEntry> defaulted;
    for (const DeviceEntry& device : ListDevices(true)) {
        const std::optional<UsbLocation> location = ReadLocation(device.instance);
        if (!location)
            defaulted.push_back(device);
        else if (!location->remote)
            tree.Place(device, *location);
    }
    DWORD port = 1;
    for (const DeviceEntry& device : defaulted) {
        Hub& root = tree.HubAt(0, {});
        // Each placed device fills its port, so the search goes on from there for the next one.
        // With root ports 1 and 3 taken, three such devices get 2, 4 and 5.
        while (root.ports.count(port) != 0)
            ++port;
        tree.Place(device, UsbLocation{0, {port}, false});
    }
    return tree;
}

// An open handle remembers only which node it names, not its state. NodeIoControl looks the node
// up in a new tree for each request, so a hub can be gone by then.
class NodeObject : public KernelObject {
public:
    NodeObject(std::optional<DWORD> controller, std::u16string hubName)
        : controller_(controller), hubName_(std::move(hubName))
    {
    }
    std::optional<DWORD> controller_; // a host controller, else the hub hubName_
    std::u16string hubName_;
};

void PutU16(BYTE* at, std::uint16_t value)
{
    // Low byte first, whatever the alignment of the target: 0x05E3 is stored as E3 05.
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

void PutU32(BYTE* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

// The top byte is cast before its shift because as a promoted int it could be shifted into the
// sign bit.
std::uint32_t U32(const BYTE* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24); }

std::uint16_t U16(const BYTE* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

BOOL Fail(DWORD error)
{
    // Returning FALSE lets callers fail in one statement. In NodeIoControl it becomes an optional
    // that holds FALSE, which differs from nullopt.
    SetLastError(error);
    return FALSE;
}

// Whether answered is set within the descriptor wait; false at once when a quit is posted to
// the calling thread, so that a device that answers nothing holds a thread being stopped no
// longer than one that answers.
bool WaitForAnswer(HANDLE answered)
{
    // The time is counted in slices rather than measured: 2000 ms in steps of 20 ms makes at most
    // 100 waits, with a look for a quit before each one.
    for (DWORD waited = 0; waited < kDescriptorWaitMs && !sync::QuitWaiting(); waited += kQuitLookEveryMs)
        if (WaitForSingleObject(answered, std::min(kQuitLookEveryMs, kDescriptorWaitMs - waited)) == WAIT_OBJECT_0)
            return true;
    return false;
}

// A standard device-to-host GET_DESCRIPTOR asked of the device itself; nullopt when its host
// does not answer in time or the device stalls.
std::optional<std::vector<BYTE>> AskDevice(const std::u16string& path, std::uint16_t value, std::uint16_t index,
                                           std::uint16_t length)
{
    HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return std::nullopt;
    IO_BLOCK_EX block{};
    // The value carries the descriptor type in its high byte and the descriptor index in its low
    // byte, so 0x0100 asks for the device descriptor.
    block.uOffset = value;
    block.uLength = length;
    block.uIndex = index;
    block.bRequest = 6;
    block.bmRequestType = 0x80;
    block.fTransferDirectionIn = 1;
    std::vector<BYTE> data(length);
    OVERLAPPED overlapped{};
    // The event is manual-reset, so a successful wait in WaitForAnswer leaves it set for
    // GetOverlappedResult.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    BOOL done = DeviceIoControl(device, IOCTL_SEND_USB_REQUEST, &block, sizeof block, data.data(), length, &returned,
                                &overlapped);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (!WaitForAnswer(overlapped.hEvent))
            CancelIo(device);
        // This waits for the request to end even after CancelIo. The request uses block, data and
        // overlapped, which are locals, so leaving earlier would let it write to released memory.
        // A request that completed just before the cancel still counts as answered.
        done = GetOverlappedResult(device, &overlapped, &returned, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
    if (!done)
        return std::nullopt;
    // A device may send less than was asked for, so the result is cut to the bytes that arrived,
    // and callers must check its size.
    data.resize(std::min<std::size_t>(returned, length));
    return data;
}

// ActualLength and as much of the name as fits, after a header of headerSize bytes.
BOOL AnswerName(std::u16string_view name, std::size_t headerSize, std::size_t lengthAt, BYTE* out, DWORD outSize,
                DWORD* returned)
{
    if (outSize < headerSize)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The length covers the header, the name and a terminating zero; a name of 10 characters needs
    // the header plus 22 bytes.
    const std::size_t actual = headerSize + (name.size() + 1) * sizeof(char16_t);
    PutU32(out + lengthAt, static_cast<std::uint32_t>(actual));
    // A short buffer is no error: it gets the characters that fit, perhaps without a terminator,
    // while the length field still tells the full size. A caller can thus ask with a bare header
    // first and again with enough room. Header bytes outside the length field are left untouched.
    const std::size_t room = (outSize - headerSize) / sizeof(char16_t);
    for (std::size_t i = 0; i < room; ++i)
        PutU16(out + headerSize + 2 * i, i < name.size() ? name[i] : 0);
    *returned = static_cast<DWORD>(std::min<std::size_t>(outSize, actual));
    return TRUE;
}

// Answers one request to one hub. It keeps references to the hub and the input, so both must
// outlive it, and it sets the returned size only on success, relying on NodeIoControl to have
// zeroed it.
class HubRequest {
public:
    HubRequest(const Hub& hub, const std::vector<BYTE>& in, BYTE* out, DWORD outSize, DWORD* returned)
        : hub_(hub), in_(in), out_(out), outSize_(outSize), returned_(returned)
    {
    }

    BOOL NodeInformation()
    {
        if (outSize_ < kNodeInformationSize)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        // Fields not set below are reported as zero.
        std::memset(out_, 0, kNodeInformationSize);
        out_[4] = 9;    // bDescriptorLength
        out_[5] = 0x29; // hub descriptor
        out_[kNodePortCountOffset] = static_cast<BYTE>(hub_.PortCount());
        *returned_ = kNodeInformationSize;
        return TRUE;
    }

    BOOL ConnectionInformation()
    {
        const Port* port = RequestedPort();
        if (!port)
            return FALSE;
        if (outSize_ < kConnectionInformationSize)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        // Clearing starts after the first four bytes, so a caller that uses one buffer for both
        // ways finds its ConnectionIndex still there.
        std::memset(out_ + 4, 0, kConnectionInformationSize - 4);
        BYTE* descriptor = out_ + kConnectionDescriptorOffset;
        bool connected = false;
        // External hubs are made up from the locations and have no device to ask, so their
        // descriptor is filled in here.
        if (!port->hubName.empty()) {
            descriptor[0] = kDeviceDescriptorSize;
            descriptor[1] = 1;
            descriptor[4] = 9; // hub class
            PutU16(descriptor + kDescriptorVendorOffset, kHubVendor);
            PutU16(descriptor + kDescriptorProductOffset, kHubProduct);
            out_[kConnectionIsHubOffset] = 1;
            connected = true;
        } else if (!port->devicePath.empty()) {
            // A device that does not answer, or answers with less than a whole descriptor, is
            // reported as not connected; the request itself still succeeds.
            if (auto read = AskDevice(port->devicePath, 0x0100, 0, kDeviceDescriptorSize);
                read && read->size() == kDeviceDescriptorSize) {
                std::memcpy(descriptor, read->data(), kDeviceDescriptorSize);
                connected = true;
            }
        }
        out_[22] = connected ? 1 : 0; // configuration
        out_[23] = connected ? 2 : 0; // high speed (LowSpeed false in the plain record)
        PutU32(out_ + kConnectionStatusOffset, connected ? 1 : 0);
        *returned_ = kConnectionInformationSize;
        return TRUE;
    }

    BOOL ConnectionName()
    {
        // A port without a hub is answered with an empty name, not with an error.
        const Port* port = RequestedPort();
        return port ? AnswerName(port->hubName, kConnectionNameHeader, kConnectionNameLengthOffset, out_, outSize_,
                                 returned_)
                    : FALSE;
    }

    BOOL DriverKeyName()
    {
        const Port* port = RequestedPort();
        if (!port)
            return FALSE;
        // Hubs and empty ports have no device instance to build a key from.
        if (port->deviceInstance.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        return AnswerName(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + port->deviceInstance, kConnectionNameHeader,
                          kConnectionNameLengthOffset, out_, outSize_, returned_);
    }

    BOOL Descriptor()
    {
        // The header must be complete before the setup fields at offsets 6, 8 and 10 are read from
        // it.
        if (in_.size() < kDescriptorRequestHeader)
            return Fail(ERROR_INVALID_PARAMETER);
        const Port* port = RequestedPort();
        if (!port)
            return FALSE;
        if (port->devicePath.empty())
            return Fail(ERROR_INVALID_PARAMETER);
        if (outSize_ < kDescriptorRequestHeader)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        const std::uint16_t length = std::min<std::uint16_t>(U16(in_.data() + 10),
                                                             static_cast<std::uint16_t>(outSize_ - kDescriptorRequestHeader));
        // Offsets 6 and 8 hold the value and index of the setup packet. The request type and code
        // in front of them are not looked at, since AskDevice sends only GET_DESCRIPTOR.
        const auto data = AskDevice(port->devicePath, U16(in_.data() + 6), U16(in_.data() + 8), length);
        if (!data)
            return Fail(ERROR_GEN_FAILURE);
        // The request header goes back in front of the data, also when the caller passed separate
        // buffers. Nothing is written to the output before the device has answered.
        std::memcpy(out_, in_.data(), kDescriptorRequestHeader);
        std::memcpy(out_ + kDescriptorRequestHeader, data->data(), data->size());
        *returned_ = static_cast<DWORD>(kDescriptorRequestHeader + data->size());
        return TRUE;
    }

private:
    // The port the request's ConnectionIndex names; null (last error set) outside the hub.
    const Port* RequestedPort()
    {
        // Stands for a port that exists but has nothing on it, so that null is left to mean an
        // error. It is static because the pointer outlives this call.
        static const Port kEmpty;
        if (in_.size() < 4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const DWORD index = U32(in_.data());
        // Ports count from 1. On a hub with a device on port 2 only, index 3 gives the empty port,
        // while 0 and 5 are errors.
        if (index < 1 || index > hub_.PortCount()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        auto found = hub_.ports.find(index);
        return found == hub_.ports.end() ? &kEmpty : &found->second;
    }

    const Hub& hub_;
    const std::vector<BYTE>& in_;
    BYTE* out_;
    DWORD outSize_;
    DWORD* returned_;
};

} // namespace

bool IsNodeName(LPCWSTR fileName)
{
    // The name must not be null. Only the prefix is tested here; whether such a node exists is
    // settled by OpenNode.
    const std::u16string_view name(fileName);
    return name.starts_with(u"\\\\.\\");
}

HANDLE OpenNode(LPCWSTR fileName)
{
    // Drops the four characters of the prefix that IsNodeName tests for. A name shorter than that
    // would make substr throw, so the test has to come first.
    const std::u16string_view name = std::u16string_view(fileName).substr(4);
    Tree tree = BuildTree();
    std::shared_ptr<NodeObject> node;
    // HCD0 to HCD9 in any case name a controller. If that controller is not in the tree the open
    // fails, with no second try as a hub name.
    if (name.size() == 4 && ToUpperAscii(name.substr(0, 3)) == u"HCD" && name[3] >= u'0' && name[3] <= u'9') {
        const DWORD controller = static_cast<DWORD>(name[3] - u'0');
        if (tree.rootHubs.count(controller) != 0)
            node = std::make_shared<NodeObject>(controller, std::u16string());
    } else if (tree.FindHub(name)) {
        node = std::make_shared<NodeObject>(std::nullopt, std::u16string(name));
    }
    if (!node) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = RegisterHandle(std::move(node), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE);
    // A null handle is turned into INVALID_HANDLE_VALUE, so both ways of failing look the same to
    // the caller.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

std::optional<BOOL> NodeIoControl(HANDLE handle, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                  DWORD* returned)
{
    auto node = std::dynamic_pointer_cast<NodeObject>(ReferenceHandle(handle, 0));
    // An empty result says that the handle is not one of these nodes. A failed request on a node
    // returns FALSE instead, with the last error set.
    if (!node)
        return std::nullopt;
    DWORD ignored = 0;
    if (!returned)
        returned = &ignored;
    *returned = 0;
    if ((!in && inSize > 0) || (!out && outSize > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    // The walk asks with one buffer for both ways: the input is taken before anything is written.
    const auto* inBytes = static_cast<const BYTE*>(in);
    const std::vector<BYTE> input(inBytes, inBytes + inSize);
    auto* outBytes = static_cast<BYTE*>(out);
    // The tree is built anew for each request, so a device or location changed since the handle
    // was opened shows in the answer.
    Tree tree = BuildTree();
    if (node->controller_) {
        // A controller answers just this one request; everything about ports goes to the hub it
        // names.
        if (code != IOCTL_USB_GET_ROOT_HUB_NAME)
            return Fail(ERROR_INVALID_FUNCTION);
        return AnswerName(tree.rootHubs[*node->controller_], kRootHubNameHeader, 0, outBytes, outSize, returned);
    }
    const Hub* hub = tree.FindHub(node->hubName_);
    if (!hub)
        return Fail(ERROR_DEVICE_NOT_CONNECTED);
    HubRequest request(*hub, input, outBytes, outSize, returned);
    switch (code) {
    case IOCTL_USB_GET_NODE_INFORMATION: return request.NodeInformation();
    // Both codes get the same record from the same method.
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX: return request.ConnectionInformation();
    case IOCTL_USB_GET_NODE_CONNECTION_NAME: return request.ConnectionName();
    case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: return request.DriverKeyName();
    case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: return request.Descriptor();
    default: return Fail(ERROR_INVALID_FUNCTION);
    }
}

} // namespace hostview

bool SetUsbLocation(std::u16string_view instance, const std::optional<UsbLocation>& location)
{
    // The instance becomes part of a file name, so it is checked before any path is built.
    // Checking the location as well keeps out values that ReadLocation would reject later.
    if (!IsValidDeviceInstance(instance) || (location && !hostview::IsValid(*location)))
        return false;
    const auto file = hostview::LocationFile(instance);
    std::error_code error;
    if (!location) {
        // Removing a file that is not there sets no error, so clearing a location twice succeeds.
        // The device then gets a free port on controller 0 in the next tree.
        std::filesystem::remove(file, error);
        return !error;
    }
    std::string text;
    if (location->remote) {
        text = "remote";
    } else {
        // Controller 0 with ports {2, 3} is written as "0:2.3", the form ReadLocation takes apart.
        text = std::to_string(location->controller) + ":";
        for (std::size_t i = 0; i < location->ports.size(); ++i) {
            if (i)
                text += '.';
            text += std::to_string(location->ports[i]);
        }
    }
    std::ofstream out(file, std::ios::trunc);
    out << text << '\n';
    // Flushing here brings a failed write to light before the result is formed; the destructor
    // could not report it. A file that did not open also gives false.
    return static_cast<bool>(out.flush());
}

} // namespace platform
