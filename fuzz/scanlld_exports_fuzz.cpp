// Fuzzes scanlld.so through its two exports, loaded by name as its callers load it, on one emulated
// scanner: every control code that takes a text or a buffer gets the input's, and reads take chunks
// of what the feeder holds. Nothing may crash, leak or touch memory it was not given.
//
// Input: calls, each a selector byte, a 16-bit little-endian length and that many argument bytes
// (cut short at the input's end). The selector picks a control code of kCodes, a read (its capacity
// from the argument's first two bytes) or a sheet put in the feeder. An argument is a text (UTF-8)
// and, after its first NUL, a buffer: each code takes the part its flags ask for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver_rig.h"

namespace {

using bench_rig::Rig;

// The codes that take a text or a buffer, and the lock, unlock, cancel and settings codes that
// move the driver between the states they run in. Opening and closing are the rig's.
constexpr DWORD kCodes[] = {
    LLD_CC_LOCK_SCANNER, LLD_CC_UNLOCK_SCANNER, LLD_CC_GET_SCHEMA, LLD_CC_POLL_SENSOR, LLD_CC_GET_CURRENT,
    LLD_CC_SET_CURRENT, LLD_CC_RESET_SETTINGS, LLD_CC_CANCEL_OPERATION, LLD_CC_WRITE_FIRMWARE,
    LLD_CC_POLL_BUTTON, LLD_CC_GET_INDICATOR, LLD_CC_SET_INDICATOR, LLD_CC_EXEC_CONTROL,
    LLD_CC_RESET_SCANNER_COUNTER, LLD_CC_SESSION_STATE_CHANGED, LLD_CC_GET_CALIBRATION_STATUS,
    LLD_CC_GET_CLEANING_STATUS, LLD_CC_SET_LCD_COLORS, LLD_CC_WRITE_TO_LCD, LLD_CC_PASS_THROUGH,
    LLD_CC_CONTROL_WITH_DATA, LLD_CC_SET_PAGE_NUMBER, LLD_CC_SET_TRAY_HEIGHT, LLD_CC_SEND_LCD_STRING,
};
constexpr std::size_t kReadSelector = std::size(kCodes);
constexpr std::size_t kSheetSelector = kReadSelector + 1;
constexpr std::size_t kMaxCalls = 16;
constexpr std::size_t kMaxReadCapacity = 1u << 20;
constexpr std::size_t kValueCapacity = 4096;

// The rig, made again when a call left the scanner closed (a session change may close it).
Rig& OpenRig()
{
    static std::unique_ptr<Rig> rig;
    DWORD status = 0;
    if (!rig || !rig->ok() || !rig->Call(LLD_CC_STATUS, nullptr, 0, &status, sizeof status)) {
        rig.reset();
        rig = std::make_unique<Rig>();
    }
    return *rig;
}

void CallCode(Rig& rig, DWORD code, std::span<const std::uint8_t> argument)
{
    const auto nul = std::find(argument.begin(), argument.end(), 0);
    const std::u16string text = platform::FromUtf8(std::string(argument.begin(), nul));
    std::vector<std::uint8_t> buffer(nul == argument.end() ? nul : nul + 1, argument.end());
    std::vector<std::uint8_t> value(kValueCapacity);
    rig.Control(code, (code & LLD_CCF_XML_IN) ? text.c_str() : nullptr, buffer.empty() ? nullptr : buffer.data(),
                buffer.size(), (code & LLD_CCF_VALUE_OUT) ? value.data() : nullptr,
                (code & LLD_CCF_VALUE_OUT) ? value.size() : 0);
}

void ReadChunk(Rig& rig, std::span<const std::uint8_t> argument)
{
    const std::size_t asked = argument.size() >= 2 ? (argument[0] | argument[1] << 8) * std::size_t{16} : 0;
    std::vector<BYTE> buffer(std::min(asked, kMaxReadCapacity));
    DWORD boundary = 0;
    BOOL ok = FALSE;
    rig.Read(buffer.empty() ? nullptr : buffer.data(), buffer.size(), boundary, ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rig& rig = OpenRig();
    if (!rig.ok()) return 0;
    std::span<const std::uint8_t> input(data, size);
    for (std::size_t calls = 0; input.size() >= 3 && calls < kMaxCalls; ++calls) {
        const std::size_t selector = input[0] % (kSheetSelector + 1);
        const std::size_t length = std::min<std::size_t>(input[1] | input[2] << 8, input.size() - 3);
        const std::span<const std::uint8_t> argument = input.subspan(3, length);
        input = input.subspan(3 + length);
        if (selector == kReadSelector)
            ReadChunk(rig, argument);
        else if (selector == kSheetSelector)
            rig.model().LoadSheets(std::vector<emulator::Sheet>(1));
        else
            CallCode(rig, kCodes[selector], argument);
    }
    // The next input starts from an open scanner that nobody holds, with an empty feeder.
    rig.Call(LLD_CC_CANCEL_OPERATION);
    rig.Call(LLD_CC_UNLOCK_SCANNER);
    rig.model().LoadSheets({});
    return 0;
}
