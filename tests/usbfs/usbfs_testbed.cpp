// The umockdev test bed: sysfs entries for plugged devices and the usbdevfs ioctl handler that
// serves their URBs from the emulated scanner's model.
#include "usbfs_testbed.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include "emulator/usb_descriptors.h"

namespace usbfs {
namespace {

constexpr std::size_t kSetupSize = 8;
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::uint8_t kLastAddress = 127; // of a USB bus

// A reference to a GObject of umockdev's, released with the owner.
template <typename T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* adopted) : object_(adopted) {}
    GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef()
    {
        if (object_)
            g_object_unref(object_);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

using IoctlData = GRef<UMockdevIoctlData>;

constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kBulkType = 2;
constexpr std::uint8_t kInterruptType = 3;

struct Endpoint {
    unsigned interface = 0;
    std::uint8_t transferType = 0; // bmAttributes bits 0-1
    std::uint16_t maxPacket = 0;
};

// The interfaces and endpoints a descriptor blob declares, read defensively: a broken blob
// declares what came before the break.
struct Layout {
    std::set<unsigned> interfaces;
    std::map<std::uint8_t, Endpoint> endpoints; // by address
};

Layout ReadLayout(std::span<const std::uint8_t> blob)
{
    Layout layout;
    std::optional<unsigned> interface;
    for (std::size_t at = std::min(blob.size(), kDeviceDescriptorSize); at + 2 <= blob.size();) {
        const std::size_t length = blob[at];
        if (length < 2 || at + length > blob.size())
            break;
        const std::uint8_t type = blob[at + 1];
        if (type == kInterfaceType && length >= 9) {
            interface = blob[at + 2];
            layout.interfaces.insert(*interface);
        } else if (type == kEndpointType && length >= 7 && interface) {
            layout.endpoints[blob[at + 2]] = Endpoint{*interface, static_cast<std::uint8_t>(blob[at + 3] & kTransferTypeMask),
                                                      static_cast<std::uint16_t>(blob[at + 4] | blob[at + 5] << 8)};
        }
        at += length;
    }
    return layout;
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    char pair[3];
    for (auto b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

usbdevfs_urb& UrbOf(const IoctlData& data) { return *reinterpret_cast<usbdevfs_urb*>(data->data); }

unsigned UnsignedArgument(UMockdevIoctlData* argument)
{
    GRef<UMockdevIoctlData> value(umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned), nullptr));
    unsigned number = 0;
    if (value)
        std::memcpy(&number, value->data, sizeof number);
    return number;
}

} // namespace

// ---- One device ----

class UsbfsDevice::Impl {
public:
    Impl(UMockdevTestbed* testbed, std::uint8_t address, DeviceDescription description)
        : testbed_(testbed), address_(address), description_(std::move(description)), layout_(ReadLayout(description_.descriptors)),
          model_(emulator::ModelConfig{description_.serialNumber, {}})
    {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", address_);
        deviceNode_ = node;
        sysfsPath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(address_);
    }

    // Makes the device node and the sysfs entry; the arrival event goes out.
    void Attach()
    {
        handler_ = GRef<UMockdevIoctlBase>(umockdev_ioctl_base_new());
        g_signal_connect_after(handler_.get(), "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), this);
        g_signal_connect_after(handler_.get(), "client-vanished", G_CALLBACK(&Impl::OnClientVanished), this);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, deviceNode_.c_str(), handler_.get(), &error))
            Fail("cannot attach the ioctl handler", error);
        const std::string devpath = sysfsPath_.substr(4); // without "/sys"
        char numbers[160];
        std::snprintf(numbers, sizeof numbers,
                      "E: BUSNUM=001\nE: DEVNUM=%03u\nE: DEVNAME=%s\nA: busnum=1\\n\nA: devnum=%u\\n\n", address_,
                      deviceNode_.c_str(), address_);
        const std::string record = "P: " + devpath + "\nN: " + deviceNode_.substr(5) +
                                   "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device\n" + numbers +
                                   "A: bConfigurationValue=1\\n\nA: speed=480\\n\nH: descriptors=" +
                                   Hex(description_.descriptors) + "\n";
        if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error))
            Fail("cannot add the device", error);
    }

    void Unplug()
    {
        {
            std::lock_guard lock(mutex_);
            if (!plugged_)
                return;
            plugged_ = false;
            bulkIn_.clear();
            interrupts_.clear();
            while (!inFlight_.empty())
                CompleteLocked(inFlight_.begin(), -ESHUTDOWN, 0);
        }
        umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, sysfsPath_.c_str());
    }

    void PostBulkIn(Bytes unit)
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return;
        bulkIn_.push_back(std::move(unit));
        DeliverLocked();
    }

    void PostInterrupt(Bytes record)
    {
        std::lock_guard lock(mutex_);
        if (!plugged_)
            return;
        interrupts_.push_back(std::move(record));
        DeliverLocked();
    }

    void HaltEndpoint(std::uint8_t endpoint)
    {
        std::lock_guard lock(mutex_);
        if (endpoint == 0) {
            stallNextControl_ = true;
            return;
        }
        halted_.insert(endpoint);
        DeliverLocked();
    }

    DeviceCounters Counters() const
    {
        std::lock_guard lock(mutex_);
        return counters_;
    }

    emulator::ScannerModel& model() { return model_; }
    std::uint8_t Address() const { return address_; }

private:
    // A URB the device has not completed yet.
    struct Urb {
        UMockdevIoctlClient* client; // the open node that submitted it (alive while it is open)
        IoctlData urb;               // the usbdevfs_urb
        IoctlData buffer;            // its data
    };
    using UrbList = std::list<Urb>; // completions in the middle keep the other URBs' places

    static std::span<std::uint8_t> Data(const Urb& urb)
    {
        if (!urb.buffer)
            return {};
        return {urb.buffer->data, static_cast<std::size_t>(urb.buffer->data_len)};
    }

    [[noreturn]] static void Fail(const char* what, GError* error)
    {
        std::string message = std::string("usbfs test bed: ") + what + ": " + (error ? error->message : "?");
        g_clear_error(&error);
        throw std::runtime_error(message);
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Impl*>(self)->Ioctl(client);
        return TRUE;
    }

    static void OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Impl*>(self)->ClientVanished(client);
    }

    void Ioctl(UMockdevIoctlClient* client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(mutex_);
        if (!plugged_ && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_RELEASEINTERFACE) {
            Answer(client, -1, ENODEV);
            return;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            GRef<UMockdevIoctlData> caps(umockdev_ioctl_data_resolve(argument, 0, sizeof(std::uint32_t), nullptr));
            const std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            std::memcpy(caps->data, &value, sizeof value);
            Answer(client, 0, 0);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: Claim(client, UnsignedArgument(argument)); return;
        case USBDEVFS_RELEASEINTERFACE: Release(client, UnsignedArgument(argument)); return;
        case USBDEVFS_IOCTL: Answer(client, -1, ENODATA); return; // no kernel driver is bound to detach
        case USBDEVFS_CLEAR_HALT: ClearHalt(client, static_cast<std::uint8_t>(UnsignedArgument(argument))); return;
        case USBDEVFS_SUBMITURB: Submit(client, argument); return;
        case USBDEVFS_REAPURBNDELAY: Reap(client, argument); return;
        case USBDEVFS_DISCARDURB: Discard(client, argument); return;
        default:
            std::fprintf(stderr, "usbfs test bed: ioctl 0x%lx is not emulated\n", request);
            Answer(client, -1, ENOTTY);
        }
    }

    static void Answer(UMockdevIoctlClient* client, long result, int error)
    {
        umockdev_ioctl_client_complete(client, result, error);
    }

    void Claim(UMockdevIoctlClient* client, unsigned interface)
    {
        if (!layout_.interfaces.contains(interface))
            return Answer(client, -1, ENOENT);
        auto [owner, added] = claims_.try_emplace(interface, client);
        if (!added && owner->second != client)
            return Answer(client, -1, EBUSY);
        ++counters_.claims;
        Answer(client, 0, 0);
    }

    void Release(UMockdevIoctlClient* client, unsigned interface)
    {
        auto owner = claims_.find(interface);
        if (owner == claims_.end() || owner->second != client)
            return Answer(client, -1, EINVAL);
        claims_.erase(owner);
        Answer(client, 0, 0);
    }

    // Clearing a halt resets the pipe's side of the device: a bulk pipe ends the transaction in
    // progress, and bulk-in drops what the device had queued.
    void ClearHalt(UMockdevIoctlClient* client, std::uint8_t endpoint)
    {
        const Endpoint* info = EndpointAt(endpoint);
        if (!info)
            return Answer(client, -1, ENOENT);
        ++counters_.clearHalts;
        halted_.erase(endpoint);
        if (info->transferType == kBulkType) {
            model_.AbortTransaction();
            if (endpoint & kDirectionIn) {
                bulkIn_.clear();
                headOffset_ = 0;
                zeroLengthPacketDue_ = false;
            }
        }
        Answer(client, 0, 0);
        DeliverLocked();
    }

    const Endpoint* EndpointAt(std::uint8_t address) const
    {
        auto at = layout_.endpoints.find(address);
        return at == layout_.endpoints.end() ? nullptr : &at->second;
    }

    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
    {
        IoctlData urb(umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr));
        if (!urb)
            return Answer(client, -1, EFAULT);
        const usbdevfs_urb& fields = UrbOf(urb);
        if (fields.buffer_length < 0)
            return Answer(client, -1, EINVAL);
        IoctlData buffer;
        if (fields.buffer_length > 0) {
            buffer = IoctlData(umockdev_ioctl_data_resolve(urb.get(), offsetof(usbdevfs_urb, buffer),
                                                           static_cast<gsize>(fields.buffer_length), nullptr));
            if (!buffer)
                return Answer(client, -1, EFAULT);
        }
        ++counters_.submits;
        if (int error = CheckUrb(UrbOf(urb)); error != 0)
            return Answer(client, -1, error);
        if (int error = AdmitBulkLocked(client, UrbOf(urb)); error != 0)
            return Answer(client, -1, error);
        // The URB stays as the client wrote it until it completes: umockdev writes a block back
        // only when it differs from what it read, so a status set here and reset later would stick.
        inFlight_.push_back(Urb{client, urb, buffer});
        Answer(client, 0, 0);
        Start(std::prev(inFlight_.end()));
        DeliverLocked();
    }

    // The kernel's checks of a submitted URB: the endpoint exists, the URB type suits it (a
    // bulk URB on an interrupt endpoint becomes an interrupt URB); 0 or the errno.
    int CheckUrb(usbdevfs_urb& fields) const
    {
        if (fields.type == USBDEVFS_URB_TYPE_CONTROL)
            return (fields.endpoint & 0x7F) == 0 && static_cast<std::size_t>(fields.buffer_length) >= kSetupSize ? 0 : EINVAL;
        const Endpoint* endpoint = EndpointAt(fields.endpoint);
        if (!endpoint)
            return ENOENT;
        if (fields.type == USBDEVFS_URB_TYPE_BULK && endpoint->transferType == kInterruptType)
            fields.type = USBDEVFS_URB_TYPE_INTERRUPT;
        const bool fits = (fields.type == USBDEVFS_URB_TYPE_BULK && endpoint->transferType == kBulkType) ||
                          (fields.type == USBDEVFS_URB_TYPE_INTERRUPT && endpoint->transferType == kInterruptType);
        return fits ? 0 : EINVAL;
    }

    // The kernel splits nothing: libusb sends a long bulk transfer as URBs of 16 KiB, the first
    // fresh, the others continuations, each read but the last with SHORT_NOT_OK. A transfer that
    // ended early (a short read, an error) takes no continuation URB of its endpoint until a
    // fresh one starts the next transfer; 0 or the errno.
    int AdmitBulkLocked(UMockdevIoctlClient* client, const usbdevfs_urb& fields)
    {
        if (fields.type != USBDEVFS_URB_TYPE_BULK)
            return 0;
        auto& ended = endedTransfers_[client];
        if (!(fields.flags & USBDEVFS_URB_BULK_CONTINUATION)) {
            ended.erase(fields.endpoint);
            return 0;
        }
        return ended.contains(fields.endpoint) ? EREMOTEIO : 0;
    }

    // Hands a fresh URB to the device: writes and control requests complete here; reads wait
    // for DeliverLocked.
    void Start(UrbList::iterator at)
    {
        const usbdevfs_urb& fields = UrbOf(at->urb);
        if (fields.type == USBDEVFS_URB_TYPE_CONTROL)
            return StartControl(at);
        if (fields.endpoint & kDirectionIn)
            return;
        if (halted_.contains(fields.endpoint))
            return; // DeliverLocked fails it
        const int length = fields.buffer_length;
        emulator::Reaction reaction = model_.BulkOut(Data(*at));
        CompleteLocked(at, reaction.reply == platform::UsbReply::Stall ? -EPIPE : 0,
                       reaction.reply == platform::UsbReply::Stall ? 0 : length);
        QueueLocked(std::move(reaction));
    }

    void StartControl(UrbList::iterator at)
    {
        std::span<std::uint8_t> bytes = Data(*at);
        Bytes dataIn;
        std::size_t moved = 0;
        const int status = Control(bytes.data(), bytes.size() - kSetupSize, dataIn, moved);
        std::copy(dataIn.begin(), dataIn.end(), bytes.begin() + kSetupSize);
        CompleteLocked(at, status, static_cast<int>(moved));
    }

    // One control request: setup at `bytes`, `stage` bytes of data stage behind it. Returns
    // the URB status; a device-to-host answer lands in dataIn (at most the stage's length);
    // `moved` is the data stage's length that went either way.
    int Control(const std::uint8_t* bytes, std::size_t stage, Bytes& dataIn, std::size_t& moved)
    {
        platform::UsbSetupPacket setup{bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                                       static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8),
                                       static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8)};
        const std::size_t length = std::min<std::size_t>(setup.length, stage);
        if (std::exchange(stallNextControl_, false))
            return -EPIPE;
        if (emulator::IsGetDescriptor(setup)) {
            auto descriptor = emulator::StandardDescriptor(setup, description_.serialNumber);
            if (!descriptor)
                return -EPIPE;
            dataIn.assign(descriptor->begin(), descriptor->begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(length, descriptor->size())));
            moved = dataIn.size();
            return 0;
        }
        std::span<const std::uint8_t> dataOut;
        if (!(setup.requestType & kDirectionIn))
            dataOut = {bytes + kSetupSize, length};
        emulator::Reaction reaction = model_.ControlRequest(setup, dataOut);
        const bool stalled = reaction.reply == platform::UsbReply::Stall;
        QueueLocked(std::move(reaction));
        moved = stalled ? 0 : dataOut.size();
        return stalled ? -EPIPE : 0;
    }

    void QueueLocked(emulator::Reaction reaction)
    {
        for (auto& unit : reaction.bulkIn)
            bulkIn_.push_back(std::move(unit));
    }

    // Matches waiting reads with queued units and records, oldest read first; fails the URBs
    // of halted endpoints.
    void DeliverLocked()
    {
        for (auto at = inFlight_.begin(); at != inFlight_.end();) {
            const usbdevfs_urb& fields = UrbOf(at->urb);
            const bool in = fields.type != USBDEVFS_URB_TYPE_CONTROL && (fields.endpoint & kDirectionIn);
            if (fields.type != USBDEVFS_URB_TYPE_CONTROL && halted_.contains(fields.endpoint)) {
                at = CompleteLocked(at, -EPIPE, 0);
            } else if (in && fields.type == USBDEVFS_URB_TYPE_BULK && (zeroLengthPacketDue_ || !bulkIn_.empty())) {
                at = ReadUnitLocked(at);
            } else if (in && fields.type == USBDEVFS_URB_TYPE_INTERRUPT && !interrupts_.empty()) {
                at = ReadRecordLocked(at);
            } else {
                ++at;
            }
        }
    }

    // A bulk read takes what is left of the head unit, at most its length; the rest stays for
    // the next read when the read is whole packets, else the device babbled and it is lost.
    // Each unit is one transfer of the device's: a read it leaves short ends on its short
    // packet; one it fills to the unit's end, when the unit is whole packets, leaves the
    // zero-length packet with which the device ends the transfer to the host's next URB of it.
    UrbList::iterator ReadUnitLocked(UrbList::iterator at)
    {
        const usbdevfs_urb& fields = UrbOf(at->urb);
        // The packet is the host's only when this URB goes on the transfer that asked for more.
        if (std::exchange(zeroLengthPacketDue_, false) && (fields.flags & USBDEVFS_URB_BULK_CONTINUATION))
            return CompleteLocked(at, ShortReadStatus(fields), 0);
        if (bulkIn_.empty())
            return std::next(at);
        const Bytes& head = bulkIn_.front();
        const std::size_t left = head.size() - headOffset_;
        const std::size_t wanted = static_cast<std::size_t>(fields.buffer_length);
        const std::size_t taken = std::min(left, wanted);
        std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(headOffset_), taken, Data(*at).begin());
        const std::size_t packet = PacketSize(fields.endpoint);
        const bool babble = left > wanted && wanted % packet != 0;
        headOffset_ += taken;
        if (babble || headOffset_ == head.size()) {
            zeroLengthPacketDue_ = !babble && taken == wanted && head.size() % packet == 0;
            bulkIn_.pop_front();
            headOffset_ = 0;
        }
        const int status = babble ? -EOVERFLOW : taken < wanted ? ShortReadStatus(fields) : 0;
        return CompleteLocked(at, status, static_cast<int>(taken));
    }

    static int ShortReadStatus(const usbdevfs_urb& fields)
    {
        return fields.flags & USBDEVFS_URB_SHORT_NOT_OK ? -EREMOTEIO : 0;
    }

    // An interrupt read takes one record, at most its length (-EOVERFLOW when the record is longer).
    UrbList::iterator ReadRecordLocked(UrbList::iterator at)
    {
        const Bytes record = std::move(interrupts_.front());
        interrupts_.pop_front();
        const std::size_t wanted = static_cast<std::size_t>(UrbOf(at->urb).buffer_length);
        const std::size_t taken = std::min(record.size(), wanted);
        std::copy_n(record.begin(), taken, Data(*at).begin());
        return CompleteLocked(at, record.size() > wanted ? -EOVERFLOW : 0, static_cast<int>(taken));
    }

    std::size_t PacketSize(std::uint8_t endpoint) const
    {
        const Endpoint* info = EndpointAt(endpoint);
        return info && info->maxPacket ? info->maxPacket : emulator::kBulkMaxPacket;
    }

    UrbList::iterator CompleteLocked(UrbList::iterator at, int status, int actual)
    {
        usbdevfs_urb& fields = UrbOf(at->urb);
        fields.status = status;
        fields.actual_length = actual;
        reapable_[at->client].push_back(at->urb);
        UMockdevIoctlClient* const client = at->client;
        const std::uint8_t endpoint = fields.endpoint;
        const bool endsTransfer = fields.type == USBDEVFS_URB_TYPE_BULK && status < 0 && status != -ECONNRESET &&
                                  status != -ENOENT;
        at = inFlight_.erase(at);
        return endsTransfer ? EndTransferLocked(at, client, endpoint) : at;
    }

    // A bulk URB that failed (a short read with SHORT_NOT_OK among them) ends its transfer: the
    // transfer's continuation URBs still in flight are unlinked (-ECONNRESET), and later ones
    // are refused. `next` is the URB after the failed one, returned still valid.
    UrbList::iterator EndTransferLocked(UrbList::iterator next, UMockdevIoctlClient* client, std::uint8_t endpoint)
    {
        for (auto at = inFlight_.begin(); at != inFlight_.end();) {
            usbdevfs_urb& fields = UrbOf(at->urb);
            if (at->client != client || fields.type != USBDEVFS_URB_TYPE_BULK || fields.endpoint != endpoint) {
                ++at;
                continue;
            }
            if (!(fields.flags & USBDEVFS_URB_BULK_CONTINUATION))
                return next; // the next transfer has begun
            fields.status = -ECONNRESET;
            fields.actual_length = 0;
            reapable_[client].push_back(at->urb);
            const bool wasNext = at == next;
            at = inFlight_.erase(at);
            if (wasNext)
                next = at;
        }
        endedTransfers_[client].insert(endpoint);
        return next;
    }

    // Hands the client its oldest completed URB; none: EAGAIN, or ENODEV once the device left.
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
    {
        auto done = reapable_.find(client);
        if (done == reapable_.end() || done->second.empty())
            return Answer(client, -1, plugged_ ? EAGAIN : ENODEV);
        IoctlData urb = std::move(done->second.front());
        done->second.pop_front();
        GRef<UMockdevIoctlData> slot(umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr));
        umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.get());
        Answer(client, 0, 0);
    }

    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
    {
        gulong address = 0;
        std::memcpy(&address, argument->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(argument->data_len)));
        auto at = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Urb& urb) {
            return urb.client == client && urb.urb->client_addr == address;
        });
        if (at == inFlight_.end())
            return Answer(client, -1, EINVAL);
        ++counters_.discards;
        CompleteLocked(at, -ENOENT, 0);
        Answer(client, 0, 0);
    }

    // A closed node: its URBs and claims go with it.
    void ClientVanished(UMockdevIoctlClient* client)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(inFlight_, [&](const Urb& urb) { return urb.client == client; });
        reapable_.erase(client);
        endedTransfers_.erase(client);
        std::erase_if(claims_, [&](const auto& claim) { return claim.second == client; });
    }

    UMockdevTestbed* const testbed_;
    const std::uint8_t address_;
    const DeviceDescription description_;
    const Layout layout_;
    emulator::ScannerModel model_;
    std::string deviceNode_;
    std::string sysfsPath_;
    GRef<UMockdevIoctlBase> handler_;

    mutable std::mutex mutex_;
    bool plugged_ = true;
    bool stallNextControl_ = false;
    std::set<std::uint8_t> halted_;
    std::deque<Bytes> bulkIn_;
    std::size_t headOffset_ = 0; // bytes of bulkIn_.front() already read
    bool zeroLengthPacketDue_ = false; // a unit of whole packets filled the read that took its end
    std::deque<Bytes> interrupts_;
    UrbList inFlight_;
    std::map<UMockdevIoctlClient*, std::deque<IoctlData>> reapable_;
    std::map<UMockdevIoctlClient*, std::set<std::uint8_t>> endedTransfers_; // endpoints refusing continuations
    std::map<unsigned, UMockdevIoctlClient*> claims_;
    DeviceCounters counters_;
};

UsbfsDevice::UsbfsDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UsbfsDevice::~UsbfsDevice() = default;
emulator::ScannerModel& UsbfsDevice::model() { return impl_->model(); }
std::uint8_t UsbfsDevice::Address() const { return impl_->Address(); }
void UsbfsDevice::Unplug() { impl_->Unplug(); }
void UsbfsDevice::PressButtons(std::span<const std::uint8_t> indexes, bool longPress, std::uint8_t function)
{
    impl_->PostInterrupt(impl_->model().ButtonPress(indexes, longPress, function));
}
void UsbfsDevice::PostBulkIn(Bytes unit) { impl_->PostBulkIn(std::move(unit)); }
void UsbfsDevice::HaltEndpoint(std::uint8_t endpoint) { impl_->HaltEndpoint(endpoint); }
DeviceCounters UsbfsDevice::Counters() const { return impl_->Counters(); }

// ---- The test bed ----

class UsbfsTestbed::Impl {
public:
    Impl() : testbed_(umockdev_testbed_new()) {}

    UsbfsDevice& Plug(DeviceDescription description)
    {
        std::lock_guard lock(mutex_);
        if (lastAddress_ == kLastAddress)
            throw std::runtime_error("usbfs test bed: every address of bus 1 is taken");
        auto impl = std::make_unique<UsbfsDevice::Impl>(testbed_.get(), ++lastAddress_, std::move(description));
        impl->Attach();
        devices_.push_back(std::make_unique<UsbfsDevice>(std::move(impl)));
        return *devices_.back();
    }

    void UnplugAll()
    {
        std::lock_guard lock(mutex_);
        for (auto& device : devices_)
            device->Unplug();
    }

private:
    GRef<UMockdevTestbed> testbed_;
    std::mutex mutex_;
    std::uint8_t lastAddress_ = 1; // address 1 is the root hub's
    std::deque<std::unique_ptr<UsbfsDevice>> devices_;
};

UsbfsTestbed::UsbfsTestbed() : impl_(std::make_unique<Impl>()) {}
UsbfsTestbed::~UsbfsTestbed() = default;

bool UsbfsTestbed::InMockEnvironment()
{
    void* preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (preload)
        dlclose(preload);
    return preload != nullptr;
}

UsbfsTestbed& UsbfsTestbed::Instance()
{
    if (!InMockEnvironment())
        throw std::runtime_error("usbfs test bed: run under umockdev-wrapper (LD_PRELOAD=libumockdev-preload.so)");
    // Never destroyed: nodes may stay open in libusb's hands to the process's end.
    static UsbfsTestbed* const instance = new UsbfsTestbed();
    return *instance;
}

UsbfsDevice& UsbfsTestbed::Plug(DeviceDescription description) { return impl_->Plug(std::move(description)); }
void UsbfsTestbed::UnplugAll() { impl_->UnplugAll(); }

Bytes ScannerDescriptors(bool hasSerial)
{
    Bytes blob = emulator::DeviceDescriptor(hasSerial);
    const Bytes configuration = emulator::ConfigurationDescriptor();
    blob.insert(blob.end(), configuration.begin(), configuration.end());
    return blob;
}

} // namespace usbfs
