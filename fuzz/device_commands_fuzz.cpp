// Device answers of any length and content through the command layer's read operations: the
// first byte picks the operation, the rest is what the scanner sends, phase by phase.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lld/device/engine_interface.h"

namespace {

// A transport whose bulk-in answers come from the input: each read takes a 2-byte length, then
// as many bytes as that says (at most what was asked and what is left). Writes and control
// requests always go through; an exhausted input times out.
class AnsweringDevice : public CUSBDevice {
public:
    // Keeps a view, not a copy: the input bytes must outlive the device.
    explicit AnsweringDevice(std::span<const std::uint8_t> answers) : answers_(answers) {}

    DWORD Read(void* buffer, DWORD size, BOOL) override
    {
        // Nothing is consumed here, so once fewer than two bytes are left, each later read times
        // out too.
        if (answers_.size() < 2) {
            m_ulLastWin32Error = WAIT_TIMEOUT;
            return 0;
        }
        std::size_t length = static_cast<std::size_t>(answers_[0]) << 8 | answers_[1];
        answers_ = answers_.subspan(2);
        // What does not fit stays in the input and is read as the next length. With 00 05 A B C D
        // E and a size of 3, A B C are returned and D E becomes the next length.
        length = std::min({length, static_cast<std::size_t>(size), answers_.size()});
        std::copy_n(answers_.begin(), length, static_cast<std::uint8_t*>(buffer));
        answers_ = answers_.subspan(length);
        // A length of 0 also counts as a timeout, but its two bytes are used up, so the next read
        // can still bring data.
        m_ulLastWin32Error = length == 0 ? WAIT_TIMEOUT : 0;
        return static_cast<DWORD>(length);
    }
    DWORD Write(const void*, DWORD size, BOOL) override { return size; }
    BOOL DeviceIoControl(DWORD, void*, DWORD, void*, DWORD, DWORD* returned, BOOL) override
    {
        if (returned)
            *returned = 0;
        return TRUE;
    }

private:
    std::span<const std::uint8_t> answers_;
};

// Runs one operation and ignores its result. The length sizes the buffer only in cases 0, 8 and
// 14; the other operations fill fixed records.
void RunOperation(CEngineInterface& scanner, std::uint8_t which, std::uint16_t length)
{
    switch (which % 18) {
    case 0: {
        // Sizes run from 0 to 4095, so 5000 becomes 904 and an empty buffer is possible.
        std::vector<BYTE> raster(length % 4096);
        scanner.m_bNoADFWindow = true;
        scanner.ReadBackgroundRasterNew(raster.data(), static_cast<DWORD>(raster.size()));
        break;
    }
    case 1: { EngineButtonStatus s; scanner.ReadButtonStatusNew(s); break; }
    case 2: { EngineButtonStatus s; scanner.ReadButtonStatus(s); break; }
    case 3: { EngineCalibrationFormat f; scanner.ReadCalibrationFormatNew(f); break; }
    case 4: { EngineCalibrationFormat f; scanner.ReadCalibrationFormat(f); break; }
    case 5: { ImprinterInfoBlock b; scanner.GetImprInfoNew(b); break; }
    case 6: { ImprinterInfoBlock b; scanner.GetImprInquiry(b); break; }
    case 7: { ImprinterNvmBlock b; scanner.GetImprNVMDataNew(b); break; }
    case 8: {
        std::vector<BYTE> strings(length % 4096);
        scanner.ReadLCDSpecifyStringDataAllNew(strings.data(), static_cast<WORD>(strings.size()));
        break;
    }
    case 9: { PanelStringInfoBlock b; scanner.ReadLCDStringInfoHeaderNew(b); break; }
    case 10: { TrayAbility t; scanner.ReadInputTrayAbility(t); break; }
    case 11: { EngineNVMData r; scanner.ReadNVRAMNew(r); break; }
    case 12: { EngineInq r{}; scanner.InquiryNew(r); break; }
    case 13: { EngineInq r{}; scanner.Inquiry(r); break; }
    case 14: {
        std::vector<BYTE> image(length % 4096);
        // Only end has a value going in; the others are left to ReadImageData, and nothing here
        // reads them afterwards.
        DWORD count, width, lines, extra, moved;
        BOOL end = FALSE, optional;
        scanner.ReadImageData(image.data(), static_cast<DWORD>(image.size()), count, end, width, lines, extra, moved,
                              &optional);
        break;
    }
    case 15: { DuplexTransferMode m; scanner.ReadDuplexTransferMode(m); break; }
    case 16: { BYTE status; scanner.MediaCheckNew(status); break; }
    // Remainder 17 runs two operations in turn, the second reading whatever answers the first
    // left.
    default: { BYTE first, second; scanner.ReadImprInkRemainingNew(first, second); scanner.PollCalibrationNew(); }
    }
}

} // namespace

// Four bytes of settings come first: the operation, the flags, and the length with its high byte
// first. The rest are the device's answers; with exactly four bytes there are none and the first
// read times out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Declared before the scanner, so it is destroyed after it; the scanner is given its address
    // below.
    AnsweringDevice device(std::span<const std::uint8_t>(data + 4, size - 4));
    CEngineInterface scanner;
    // Bit 0 clear selects the new command set, and bit 1 the long sense; the whole byte is also
    // the background level. So 0x02 means new set, long sense, level 2. The operation is picked
    // independently of the set.
    scanner.m_bNewCommandSet = (data[1] & 1) == 0;
    scanner.m_bLongSense = (data[1] & 2) != 0;
    scanner.m_abBackgroundLevels.fill(data[1]);
    if (!scanner.CScannerBase::SetDevice(&device, 0))
        return 0;
    RunOperation(scanner, data[0], static_cast<std::uint16_t>(data[2] << 8 | data[3]));
    return 0;
}
