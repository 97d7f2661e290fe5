// The emulated scanner served on its device's socket, and the test rig's requests.
#include "emulator/emulated_scanner.h"

#include "emulator/control.h"
#include "emulator/usb_descriptors.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace emulator {
namespace {

// Serves a scanner model on the device's socket and carries out the test rig's requests. The
// object hands itself to the host, whose USB calls go to the model; each resulting Reaction is
// shown to the observer first, then Post queues its bulk-in units and returns its reply.
// TestControl takes an operation byte with arguments and acts on the host, for transport
// behaviour, or on the model, for scanner state. Shutdown is a latched flag under its own mutex,
// raised by the rig or by Stop and awaited in WaitForShutdownRequest.
constexpr std::size_t kMaxUsbSerialLength = 126; // a string descriptor holds at most 255 bytes

// Little-endian, and exactly four bytes: 78 56 34 12 gives 0x12345678. The top byte is widened to
// unsigned before its shift, since a promoted int would be shifted into its sign bit.
std::optional<std::uint32_t> U32Argument(std::span<const std::uint8_t> arguments)
{
    if (arguments.size() != 4)
        return std::nullopt;
    return arguments[0] | arguments[1] << 8 | arguments[2] << 16 | static_cast<std::uint32_t>(arguments[3]) << 24;
}

// Low word first. The size check guarantees that both halves are four bytes long, so neither
// dereference can meet an empty optional.
std::optional<std::uint64_t> U64Argument(std::span<const std::uint8_t> arguments)
{
    if (arguments.size() != 8)
        return std::nullopt;
    return *U32Argument(arguments.first(4)) | static_cast<std::uint64_t>(*U32Argument(arguments.subspan(4))) << 32;
}

// A presence byte, then the bytes when there are some.
void AppendOptional(std::vector<std::uint8_t>& answer, const std::optional<std::vector<std::uint8_t>>& bytes)
{
    answer.push_back(bytes ? 1 : 0);
    if (bytes)
        answer.insert(answer.end(), bytes->begin(), bytes->end());
}

} // namespace

// Without persistence the model gets an empty path. The USB serial starts equal to the model's
// serial number but is a separate copy, so SetUsbSerialNumber changes the descriptor alone.
EmulatedScanner::EmulatedScanner(const ScannerOptions& options)
    : model_(ModelConfig{options.serialNumber, options.persistNvram ? NvramFile(options.instance) : std::filesystem::path()}),
      instance_(options.instance), host_(options.instance, *this), usbSerial_(options.serialNumber)
{
}

// Stop also runs here after an explicit call, so it has to tolerate a second run.
EmulatedScanner::~EmulatedScanner() { Stop(); }

// A host that fails to start leaves the device's presence untouched. One that starts unplugged
// still counts as success, but is not announced as present.
bool EmulatedScanner::Start()
{
    if (!host_.Start())
        return false;
    // Present only once it answers: whoever the arrival wakes finds the device serving.
    if (host_.IsPlugged())
        platform::SetDevicePresent(instance_, true);
    return true;
}

// The host stops first, so a thread that this call releases from WaitForShutdownRequest finds it
// already stopped.
void EmulatedScanner::Stop()
{
    host_.Stop();
    RequestShutdown();
}

void EmulatedScanner::RequestShutdown()
{
    // The flag changes under the mutex; otherwise a waiter that has just tested it but is not yet
    // asleep could miss the notification.
    std::lock_guard lock(shutdownMutex_);
    shutdown_ = true;
    shutdownRequested_.notify_all();
}

void EmulatedScanner::WaitForShutdownRequest()
{
    std::unique_lock lock(shutdownMutex_);
    // The predicate covers spurious wake-ups and also a request made before the wait began, which
    // returns at once.
    shutdownRequested_.wait(lock, [this] { return shutdown_; });
}

std::filesystem::path EmulatedScanner::NvramFile(std::u16string_view instance)
{
    // The instance is part of the name, so scanners with different instances keep separate NVRAM
    // files.
    return platform::MachineRoot() / "emulator" / ("nvram-" + platform::ToUtf8(instance) + ".bin");
}

void EmulatedScanner::PressButtons(std::span<const std::uint8_t> indexes, bool longPress, std::uint8_t function)
{
    host_.PostInterrupt(model_.ButtonPress(indexes, longPress, function));
}

// Units are queued in the model's order before the reply is returned. They are moved out of the
// reaction, so Observe has to run before this.
platform::UsbReply EmulatedScanner::Post(Reaction reaction)
{
    for (auto& unit : reaction.bulkIn)
        host_.PostBulkIn(std::move(unit));
    return reaction.reply;
}

void EmulatedScanner::Observe(Traffic traffic, std::span<const std::uint8_t> unit, const Reaction& reaction)
{
    if (observer_)
        observer_(traffic, unit, reaction);
}

platform::UsbReply EmulatedScanner::ControlRequest(const platform::UsbSetupPacket& setup,
                                                   std::span<const std::uint8_t> dataOut, std::vector<std::uint8_t>& dataIn)
{
    // Descriptor requests are answered here and reach neither the model nor the observer. The
    // other control requests go to the model as command blocks and leave dataIn untouched.
    if (!IsGetDescriptor(setup)) {
        Reaction reaction = model_.ControlRequest(setup, dataOut);
        Observe(Traffic::CommandBlock, dataOut, reaction);
        return Post(std::move(reaction));
    }
    // The serial is read at each request, so a changed one shows at the host's next descriptor
    // read. A descriptor that does not exist stalls the request.
    auto descriptor = StandardDescriptor(setup, usbSerial_);
    if (!descriptor)
        return platform::UsbReply::Stall;
    dataIn = std::move(*descriptor);
    return platform::UsbReply::Ack;
}

platform::UsbReply EmulatedScanner::BulkOut(std::span<const std::uint8_t> unit)
{
    Reaction reaction = model_.BulkOut(unit);
    Observe(Traffic::BulkOut, unit, reaction);
    return Post(std::move(reaction));
}

// Resetting either bulk pipe ends the transaction in progress: the host starts afresh.
void EmulatedScanner::PipeReset(platform::UsbPipe pipe)
{
    // A reset of the interrupt pipe leaves the transaction running, because commands and data do
    // not travel on it.
    if (pipe == platform::UsbPipe::BulkIn || pipe == platform::UsbPipe::BulkOut) {
        model_.AbortTransaction();
        Observe(Traffic::Reset, {}, Reaction{});
    }
}

void EmulatedScanner::Disconnected()
{
    // A transaction cut off by the disconnection must not swallow the first unit of the next
    // connection.
    model_.AbortTransaction();
    Observe(Traffic::Reset, {}, Reaction{});
}

std::vector<std::uint8_t> EmulatedScanner::TestControl(std::span<const std::uint8_t> request)
{
    // Checked first because both the operation byte and subspan(1) need at least one byte.
    if (request.empty())
        return {kControlMalformed};
    const auto arguments = request.subspan(1);
    // Reading operations append their payload behind this status byte; a malformed request returns
    // its status alone.
    std::vector<std::uint8_t> answer = {kControlDone};
    switch (static_cast<ControlOp>(request[0])) {
    case ControlOp::Plug: host_.SetPlugged(true); break;
    case ControlOp::Unplug: host_.SetPlugged(false); break;
    case ControlOp::Reenumerate: host_.Reenumerate(); break;
    case ControlOp::StallPipe: {
        auto pipe = U32Argument(arguments);
        // The range is checked before the cast, with Interrupt as the highest pipe number
        // accepted.
        if (!pipe || *pipe > static_cast<std::uint32_t>(platform::UsbPipe::Interrupt))
            return {kControlMalformed};
        host_.StallPipe(static_cast<platform::UsbPipe>(*pipe));
        break;
    }
    case ControlOp::SetSilent:
    case ControlOp::SetEndlessBulkIn:
        if (arguments.size() != 1)
            return {kControlMalformed};
        // Both operations share the length check, and the operation byte then picks the setter.
        // The paired cases below work the same way.
        if (request[0] == static_cast<std::uint8_t>(ControlOp::SetSilent))
            host_.SetSilent(arguments[0] != 0);
        else
            host_.SetEndlessBulkIn(arguments[0] != 0);
        break;
    case ControlOp::SetCompletionDelay: {
        auto delay = U32Argument(arguments);
        if (!delay)
            return {kControlMalformed};
        host_.SetCompletionDelay(std::chrono::milliseconds(*delay));
        break;
    }
    case ControlOp::SetUnitCondition:
    case ControlOp::FailNextCommand: {
        auto sense = DecodeSense(arguments);
        if (!sense)
            return {kControlMalformed};
        if (request[0] == static_cast<std::uint8_t>(ControlOp::SetUnitCondition))
            model_.SetUnitCondition(*sense);
        else
            model_.FailNextCommand(*sense);
        break;
    }
    case ControlOp::ReadCommandLog: {
        auto log = EncodeCommandLog(model_.CommandLog());
        answer.insert(answer.end(), log.begin(), log.end());
        break;
    }
    case ControlOp::ClearCommandLog: model_.ClearCommandLog(); break;
    case ControlOp::ReadNvram: {
        const auto record = model_.Nvram();
        answer.insert(answer.end(), record.begin(), record.end());
        break;
    }
    case ControlOp::ReadSent: {
        auto key = U32Argument(arguments);
        if (!key)
            return {kControlMalformed};
        // The low half of the key is the data type and the high half the index: 0x00010081 asks
        // for gamma table 1. Types other than 0x81 are stored under index 0.
        AppendOptional(answer, model_.Sent({static_cast<std::uint16_t>(*key), static_cast<std::uint16_t>(*key >> 16)}));
        break;
    }
    // The presence byte tells a window that was not set from an empty one.
    case ControlOp::ReadWindow: AppendOptional(answer, model_.Window()); break;
    case ControlOp::SetReadRecord:
        // Two bytes of data type, low byte first, then the record. Exactly two bytes are valid and
        // store an empty record.
        if (arguments.size() < 2)
            return {kControlMalformed};
        model_.SetReadRecord(static_cast<std::uint16_t>(arguments[0] | arguments[1] << 8),
                             std::vector<std::uint8_t>(arguments.begin() + 2, arguments.end()));
        break;
    case ControlOp::SetAdfStatus:
    case ControlOp::SetDoubleFeedButton:
    case ControlOp::SetBackgroundLevel:
        if (arguments.size() != 1)
            return {kControlMalformed};
        if (request[0] == static_cast<std::uint8_t>(ControlOp::SetAdfStatus))
            model_.SetAdfStatus(arguments[0]);
        else if (request[0] == static_cast<std::uint8_t>(ControlOp::SetDoubleFeedButton))
            model_.SetDoubleFeedButton(arguments[0]);
        else
            model_.SetBackgroundLevel(arguments[0]);
        break;
    case ControlOp::SetCalibrationPolls:
    case ControlOp::FailCalibrationAtPoll: {
        auto polls = U32Argument(arguments);
        // The bound protects the casts to 16 bits: 65536 would otherwise turn into 0.
        if (!polls || *polls > 0xFFFF)
            return {kControlMalformed};
        if (request[0] == static_cast<std::uint8_t>(ControlOp::SetCalibrationPolls))
            model_.SetCalibrationPolls(static_cast<std::uint16_t>(*polls));
        else
            model_.FailCalibrationAtPoll(static_cast<std::uint16_t>(*polls));
        break;
    }
    case ControlOp::PressButton: {
        if (arguments.size() != 3)
            return {kControlMalformed};
        const std::uint8_t index = arguments[0];
        PressButtons(std::span(&index, 1), arguments[1] != 0, arguments[2]);
        break;
    }
    case ControlOp::LoadSheets: {
        auto sheets = DecodeSheets(arguments);
        // The decode test comes first so that the dereference is valid. Sheets that decode but are
        // refused by the model also count as malformed.
        if (!sheets || !model_.LoadSheets(std::move(*sheets)))
            return {kControlMalformed};
        break;
    }
    case ControlOp::ReadDeliveredSides: {
        const auto offset = U64Argument(arguments);
        if (!offset)
            return {kControlMalformed};
        // The page is encoded inside the callback because the side references point at the
        // feeder's records instead of copying their pixels.
        model_.ReadDeliveredSides([&](std::uint32_t changes, std::span<const DeliveredSideRef> sides) {
            const auto page = EncodeDeliveredSidesPage(changes, sides, *offset);
            answer.insert(answer.end(), page.begin(), page.end());
        });
        break;
    }
    case ControlOp::ReadPanelImages: {
        const auto images = EncodePanelImages(model_.PanelImagesAsBmp());
        answer.insert(answer.end(), images.begin(), images.end());
        break;
    }
    case ControlOp::SetUsbSerialNumber:
        // 126 characters of two bytes plus the two-byte descriptor header make 254 bytes; one more
        // would need 256, which the length byte cannot hold.
        if (arguments.size() > kMaxUsbSerialLength)
            return {kControlMalformed};
        usbSerial_.assign(arguments.begin(), arguments.end());
        break;
    case ControlOp::SetVariant: {
        auto variant = DecodeVariant(arguments);
        if (!variant)
            return {kControlMalformed};
        model_.SetVariant(*variant);
        break;
    }
    case ControlOp::SetTransferMode:
        if (arguments.size() != 3)
            return {kControlMalformed};
        model_.SetTransferMode({arguments[0], static_cast<std::uint16_t>(arguments[1] | arguments[2] << 8)});
        break;
    // This raises the flag without stopping the host, so the rig still gets its answer; the stop
    // is left to whoever waits.
    case ControlOp::Shutdown: RequestShutdown(); break;
    default: return {kControlMalformed};
    }
    return answer;
}

} // namespace emulator
