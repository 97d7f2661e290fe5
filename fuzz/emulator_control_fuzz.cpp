// Any request of the test rig, any command block and data phase, and any answer the rig reads
// back, through the emulated scanner's decoding: nothing may crash, hang or grow without bound.
//
// Input: a selector byte, then the bytes. Selector 0: one rig request; 1: bulk-out units cut
// at '\x01' (command blocks and data phases); 2: a control request (8 setup bytes, then its
// data); 3: a sense record and a command log as the rig decodes them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "platform/machine_root.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

emulator::EmulatedScanner& Scanner()
{
    static std::unique_ptr<emulator::EmulatedScanner> scanner = [] {
        static char folder[] = "/tmp/q480-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        std::atexit([] { std::filesystem::remove_all(folder); });
        platform::SetMachineRoot(folder);
        return std::make_unique<emulator::EmulatedScanner>(emulator::ScannerOptions{u"0000", "4800000000000", false});
    }();
    return *scanner;
}

void BulkOutUnits(emulator::ScannerModel& model, Bytes bytes)
{
    while (!bytes.empty()) {
        std::size_t cut = 0;
        while (cut < bytes.size() && bytes[cut] != 1)
            ++cut;
        model.BulkOut(bytes.first(cut));
        bytes = bytes.subspan(std::min(cut + 1, bytes.size()));
    }
}

void ControlRequest(emulator::ScannerModel& model, Bytes bytes)
{
    if (bytes.size() < 8)
        return;
    platform::UsbSetupPacket setup;
    setup.requestType = bytes[0];
    setup.request = bytes[1];
    setup.value = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    setup.index = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    setup.length = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
    model.ControlRequest(setup, bytes.subspan(8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    emulator::EmulatedScanner& scanner = Scanner();
    const Bytes bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: scanner.TestControl(bytes); break;
    case 1: BulkOutUnits(scanner.model(), bytes); break;
    case 2: ControlRequest(scanner.model(), bytes); break;
    default:
        emulator::DecodeSense(bytes);
        if (auto log = emulator::DecodeCommandLog(bytes); log && emulator::EncodeCommandLog(*log).size() != bytes.size())
            std::abort(); // a log that does not encode back to what it was read from
        break;
    }
    scanner.model().AbortTransaction();
    return 0;
}
