// Data transfers of both command sets: gamma tables, colour matrix, NVRAM, flash RAM,
// truncation lengths, lamp, power times, LED number, calibration, background raster, button
// status, JPEG tables, rewind and the duplex transfer mode.
#include "lld/device/engine_interface.h"

#include <cstring>
#include <vector>

#include "byte_order.h"
#include "command_trace.h"
#include "support/hex_dump.h"

namespace {

using Form = CommandTrace::Form;

// Wraps each typed transfer in the payload its command set expects and sends or reads it through
// the Read, ReadNew, Send and SendNew methods. SCSI payloads are mostly bare data, with the
// qualifier in the command block; New-set payloads usually start with a small header that carries
// such values itself. Multi-byte fields are converted on the way out and back after a read, and
// the data log shows records in host order. Self-calibration keeps state between calls in
// m_bCalibrationRunning, and the check of the New background raster relies on levels taken from an
// earlier inquiry.
constexpr BYTE kTypeCalibrationFormat = 0x60;
// Shares its value with the format type above. The direction separates them: the format is read,
// the start is sent.
constexpr BYTE kTypeCalibrationStart = 0x60;
constexpr BYTE kTypeCalibrationState = 0x6D;
constexpr BYTE kTypeCalibrationTime = 0x6F;
// NVRAM is read under this type but written under kTypeNvramWrite, in both command sets.
constexpr BYTE kTypeNvramRead = 0x69;
constexpr BYTE kTypeGamma = 0x81;
constexpr BYTE kTypeMatrix = 0x83;
constexpr BYTE kTypeNvramWrite = 0x85;
constexpr BYTE kTypeFlash = 0x86;
constexpr BYTE kTypeJpegTables = 0x8B;
constexpr BYTE kTypeTruncationTail = 0x95;
constexpr BYTE kTypeTruncationHead = 0x96;
constexpr BYTE kTypeRewind = 0x99;
constexpr BYTE kTypeBackground = 0x9B;
constexpr BYTE kTypeLamp = 0xA0;
constexpr BYTE kTypeButtons = 0xA1;
constexpr BYTE kTypePowerSaving = 0xA2;
constexpr BYTE kTypeLed = 0xA4;
constexpr BYTE kTypePowerOff = 0xA9;
constexpr BYTE kTypeDuplexMode = 0xB2;
// These types exceed 0xFF and so fit only the 16-bit type field of the New block.
constexpr WORD kTypePowerSavingNew = 0x105;
constexpr WORD kTypePowerOffNew = 0x106;
constexpr WORD kTypeErpNew = 0x10F;

// The same two bytes as kQualifierTables in the opposite order: this one goes out as 0D 0A, the
// other as 0A 0D. They are not interchangeable.
constexpr WORD kQualifierMatrix = 0x0D0A;
constexpr WORD kQualifierNvram = 0x0012;
constexpr WORD kQualifierFlash = 0x0002;
constexpr WORD kQualifierTruncation = 0x0001;
constexpr WORD kQualifierTables = 0x0A0D;

constexpr DWORD kNewHeaderSize = 4; // not interpreted in the answers that have it
// Three leading bytes, a 32-bit data length at byte 3 and the 16-bit qualifier at byte 7.
constexpr DWORD kFlashHeaderSize = 9;
// The total size is at byte 3, the table index at byte 5, and the table itself starts at byte 8.
constexpr DWORD kGammaHeaderSize = 8;
// Applied both to raster samples and to the reference level. A value of exactly 64 counts as
// bright.
constexpr BYTE kBrightLevel = 64;

template <std::size_t N>
using Block = std::array<BYTE, N>;

// The order must match the tables array in SendGammaTables, which uses one index for both.
const char16_t* const kGammaNames[3] = {u"\nGamma Red: ", u"\nGamma Green: ", u"\nGamma Blue: "};

// One line per field, as the data log shows an NVRAM record.
std::u16string NvramText(const EngineNVMData& r)
{
    std::u16string text;
    auto line = [&text](const char16_t* format, int value) { text += CLogInterface::FormatString(format, value); };
    auto fixed = [&text](const char16_t* format, const char* chars, std::size_t size) {
        // The field may fill its array without a terminator, so exactly its size is copied and
        // c_str supplies the NUL the format needs.
        std::string narrow(chars, size);
        text += CLogInterface::FormatString(format, narrow.c_str());
    };
    // The field is first read as a DWORD and then passed as the int that %d expects, so a count
    // above 0x7FFFFFFF shows as negative.
    line(u"Pad Scan Count: %d\n", static_cast<int>(static_cast<DWORD>(r.PadScanCount)));
    line(u"ADF Single Mode Scan Count: %d\n", static_cast<int>(static_cast<DWORD>(r.ADFSingleScanCount)));
    line(u"ADF Duplex Mode Scan Count: %d\n", static_cast<int>(static_cast<DWORD>(r.ADFDuplexScanCount)));
    line(u"Fletbed Scan Count: %d\n", static_cast<int>(static_cast<DWORD>(r.FlatbedScanCount)));
    line(u"Leading Edge Fletbed: %d\n", r.LeadingEdgeFlatbed);
    line(u"Side Edge Fletbed: %d\n", r.SideEdgeFlatbed);
    line(u"Leading Edge ADF Front Page: %d\n", r.LeadingEdgeADFFront);
    line(u"Side Edge ADF Front Page: %d\n", r.SideEdgeADFFront);
    line(u"Leading Edge ADF Rear Page: %d\n", r.LeadingEdgeADFRear);
    line(u"Side Edge ADF Rear Page: %d\n", r.SideEdgeADFRear);
    line(u"Born Month: %d\n", r.BornMonth);
    line(u"Born Day: %d\n", r.BornDay);
    line(u"Born Year: %d\n", r.BornYear);
    line(u"First Scan Month: %d\n", r.FirstScanMonth);
    line(u"First Scan Day: %d\n", r.FirstScanDay);
    line(u"First Scan Year: %d\n", r.FirstScanYear);
    line(u"Vertical Magnification: %d\n", r.VerticalMagnification);
    line(u"Horizontal Magnification: %d\n", r.HorizontalMagnification);
    line(u"CCD Type: 0x%02X\n", r.CCDType);
    line(u"Scan Speed: 0x%02X\n", r.ScanSpeed);
    fixed(u"SN: %24.24hs", r.SerialNumber, sizeof r.SerialNumber);
    line(u"Power Saving Time: %d\n", r.PowerSavingTime);
    line(u"Auto Feed: %d\n", r.AutoFeed);
    line(u"Roller Count: %d", static_cast<int>(static_cast<DWORD>(r.RollerCount)));
    line(u"Multifeed Count: %d\n", static_cast<int>(static_cast<DWORD>(r.MultifeedCount)));
    line(u"Jam Count: %d\n", static_cast<int>(static_cast<DWORD>(r.JamCount)));
    fixed(u"Identify Info: %16.16hs\n", r.IdentifyInfo, sizeof r.IdentifyInfo);
    fixed(u"Formal Name: %16.16hs\n\n", r.FormalName, sizeof r.FormalName);
    return text;
}

// Expects the record after SwapCalibrationFormat; before it, the 16-bit values would print with
// their bytes reversed on a little-endian host.
std::u16string CalibrationText(const EngineCalibrationFormat& r)
{
    std::u16string text;
    auto line = [&text](const char16_t* format, unsigned value) { text += CLogInterface::FormatString(format, value); };
    line(u"\nPixel Per Line = %d\n", r.PixelsPerLine);
    line(u"Bytes Per Channel = %d\n", r.BytesPerChannel);
    line(u"lineCount = %d\n", r.LineCount);
    line(u"Flag = 0x%02X\n", r.Flag);
    line(u"Ability1 = 0x%02X\n", r.Ability1);
    line(u"R Gain = 0x%02X\n", r.RedGain);
    line(u"G Gain = 0x%02X\n", r.GreenGain);
    line(u"B Gain = 0x%02X\n", r.BlueGain);
    line(u"R Shading = 0x%02X\n", r.RedShading);
    line(u"G Shading = 0x%02X\n", r.GreenShading);
    line(u"B Shading = 0x%02X\n", r.BlueShading);
    line(u"R DarkShading = 0x%02X\n", r.RedDarkShading);
    line(u"G DarkShading = 0x%02X\n", r.GreenDarkShading);
    line(u"B DarkShading = 0x%02X\n", r.BlueDarkShading);
    line(u"True Gray Gain = 0x%02X\n", r.TrueGrayGain);
    line(u"True Gray ShadingTarget = 0x%02X\n", r.TrueGrayShadingTarget);
    line(u"True Gray DarkShading = 0x%02X\n", r.TrueGrayDarkShading);
    return text;
}

std::u16string ButtonText(const EngineButtonStatus& r)
{
    return CLogInterface::FormatString(u"\nStatus: 0x%02X", r.Status) + u"Index: " + HexDumpBytes(r.Index, 5) +
           CLogInterface::FormatString(u"Func Num: 0x%02X\n\n", r.FuncNum);
}

// A 6-byte New-set time block: byte 3 = 6, the time in bytes 4-5.
Block<6> TimeBlock(WORD time)
{
    // A time of 300, which is 0x012C, gives 00 00 00 06 01 2C. The 6 is the length of the block
    // itself.
    Block<6> block{};
    block[3] = 0x06;
    device_bytes::PutBE16(block, 4, time);
    return block;
}

// Shifts rather than a memory copy, so the order holds on any host: 300 becomes 01 2C.
Block<2> BigEndian16(WORD value) { return {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)}; }

} // namespace

// ---- Gamma tables and colour matrix ----------------------------------------------------------

BOOL CEngineInterface::SendGammaTables(const BYTE* red, const BYTE* green, const BYTE* blue, WORD tableLength)
{
    CommandTrace trace(*this, u"SendGammaTables", Form::EntryWithStopAndExit);
    const BYTE* tables[3] = {red, green, blue};
    // All three tables are checked before the first goes out, so a bad argument cannot leave the
    // device with only some of them replaced.
    if (!red || !green || !blue || tableLength == 0)
        return trace.Return(RefuseParameter(u"SendGammaTables"));
    if (DataLogged(*this)) {
        std::u16string text;
        for (int i = 0; i < 3; ++i)
            text += kGammaNames[i] + HexDumpBytes(tables[i], tableLength);
        _LogDataFmtInfo(u"%s", text.c_str());
    }
    // The index travels as the qualifier and tells the device which colour the table is for: 0
    // red, 1 green, 2 blue. The loop stops at the first failure, and tables already sent stay
    // sent.
    for (WORD index = 0; index < 3; ++index)
        if (!Send(kTypeGamma, index, tables[index], tableLength))
            return trace.Return(FALSE);
    return trace.Return(TRUE);
}

BOOL CEngineInterface::SendGammaTablesNew(const BYTE* red, const BYTE* green, const BYTE* blue, WORD tableLength)
{
    CommandTrace trace(*this, u"SendGammaTables", Form::EntryWithStopAndExit);
    const BYTE* tables[3] = {red, green, blue};
    if (!red || !green || !blue || tableLength == 0)
        return trace.Return(RefuseParameter(u"SendGammaTables"));
    // The size on the wire includes the header: a table of 256 entries gives 264, written as 01
    // 08.
    const DWORD size = tableLength + kGammaHeaderSize;
    std::vector<BYTE> block(size, 0);
    device_bytes::PutBE16(block, 3, static_cast<WORD>(size));
    block[7] = 0x10;
    // One buffer serves all three sends. The header stays, and just the index and the table bytes
    // are overwritten.
    for (WORD index = 0; index < 3; ++index) {
        device_bytes::PutBE16(block, 5, index);
        std::memcpy(block.data() + kGammaHeaderSize, tables[index], tableLength);
        if (!SendNew(kTypeGamma, block.data(), size))
            return trace.Return(FALSE);
    }
    return trace.Return(TRUE);
}

// The caller's values stay as they are: a copy goes out big-endian.
BOOL CEngineInterface::SendMatrix(const ColourMatrix& matrix)
{
    CommandTrace trace(*this, u"SendMatrix", Form::EntryWithStopAndExit);
    // Nine coefficients of two bytes each. A coefficient of 0x0123 goes out as 01 23.
    Block<18> wire{};
    for (std::size_t i = 0; i < matrix.size(); ++i)
        device_bytes::PutBE16(wire, 2 * i, matrix[i]);
    // This bit affects the log alone; the result comes from the send below in either case.
    if (!(m_EngineInq.AbilityEx3 & 0x10))
        Q480_LOG_INFO(u"SendMatrix Not Supported");
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", (u"\nmatrix 3x3: " + HexDumpBytes(wire.data(), wire.size())).c_str());
    return trace.Return(Send(kTypeMatrix, kQualifierMatrix, wire.data(), wire.size()));
}

// The New set takes the coefficients in host order.
BOOL CEngineInterface::SendMatrixNew(const ColourMatrix& matrix)
{
    CommandTrace trace(*this, u"SendMatrix", Form::EntryWithStopAndExit);
    // Four header bytes and nine coefficients of two bytes. The 0x16 in byte 3 is the block's
    // length, 22, and must change along with it.
    Block<22> block{};
    block[2] = 0x02;
    block[3] = 0x16;
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        // Low byte first, the reverse of SendMatrix: 0x0123 goes out as 23 01.
        block[4 + 2 * i] = static_cast<BYTE>(matrix[i]);
        block[5 + 2 * i] = static_cast<BYTE>(matrix[i] >> 8);
    }
    return trace.Return(SendNew(kTypeMatrix, block.data(), block.size()));
}

// ---- NVRAM ------------------------------------------------------------------------------------

BOOL CEngineInterface::WriteNVRAM(const EngineNVMData& record)
{
    const EngineNVMData copy = record;
    // The command set is chosen here, so callers of WriteNVRAM need not know which one the scanner
    // speaks. Both senders expect the record in host order.
    return m_bNewCommandSet ? SendNVRAMNew(copy) : SendNVRAM(copy);
}

BOOL CEngineInterface::SendNVRAM(const EngineNVMData& record)
{
    CommandTrace trace(*this, u"SendNVRAM", Form::EntryWithStopAndExit);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", NvramText(record).c_str());
    // The text above is made before the swap, from host-order values. The swap then works on a
    // second copy, because the parameter is const.
    EngineNVMData wire = record;
    SwapEngineNVMData(wire);
    return trace.Return(Send(kTypeNvramWrite, kQualifierNvram, &wire, sizeof wire));
}

BOOL CEngineInterface::SendNVRAMNew(const EngineNVMData& record)
{
    CommandTrace trace(*this, u"SendNVRAMNew", Form::EntryWithStopAndExit);
    // The builder takes the host-order record, so no swap is done here, and the block it returns
    // already has the New layout.
    const auto block = BuildNewNvramSendBlock(record);
    return trace.Return(SendNew(kTypeNvramWrite, block.data(), block.size()));
}

BOOL CEngineInterface::ReadNVRAM(EngineNVMData& record)
{
    CommandTrace trace(*this, u"ReadNVRAM", Form::EntryWithStopAndExit);
    const BOOL result = Read(kTypeNvramRead, &record, sizeof record);
    // Must come before the log, since NvramText prints the fields as host-order numbers.
    SwapEngineNVMData(record);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", NvramText(record).c_str());
    return trace.Return(result);
}

// The header says how long the block is and where the record starts; a block of five bytes or
// less holds no record.
BOOL CEngineInterface::ReadNVRAMNew(EngineNVMData& record)
{
    CommandTrace trace(*this, u"ReadNVRAM", Form::EntryWithStopOnly);
    // Emptied first, so a failed read or a block without a record does not leave old values with
    // the caller.
    record = EngineNVMData{};
    Block<kNewNvramHeaderSize> header{};
    if (!ReadNew(kTypeNvramRead, header.data(), header.size()))
        return FALSE;
    const NewNvramLayout layout = *ParseNewNvramHeader(header);
    // An absent record is not an error: the result is TRUE and the record stays empty.
    if (!layout.HasRecord())
        return TRUE;
    // The second read starts from the beginning again and includes the header, so the record
    // offset counts from the start of this buffer.
    std::vector<BYTE> block(layout.blockLength, 0);
    if (!ReadNew(kTypeNvramRead, block.data(), static_cast<DWORD>(block.size())))
        return FALSE;
    // Where the record starts is read again from the whole block.
    const NewNvramLayout full = *ParseNewNvramHeader(block);
    // The length used is that of the buffer actually held, not the one stated by the second
    // header, which could differ from the first.
    record = RecordFromNewNvramBlock(block, {block.size(), full.recordOffset});
    return TRUE;
}

// ---- Firmware, truncation, lamp, times, LED ---------------------------------------------------

BOOL CEngineInterface::SendFlashRAM(const BYTE* data, DWORD length)
{
    CommandTrace trace(*this, u"SendFlashRAM", Form::EntryWithStopAndExit);
    // An image longer than 24 bits can express passes this test but is refused by Send, which
    // checks the SCSI limit.
    if (data == nullptr || length == 0)
        return trace.Return(RefuseParameter(u"SendFlashRAM"));
    Q480_LOG_DATA_INFO(u"\ndtq: 0x%04X\nFlash RAM: %s", kQualifierFlash, HexDumpBytes(data, length).c_str());
    return trace.Return(Send(kTypeFlash, kQualifierFlash, data, length));
}

BOOL CEngineInterface::SendFlashRAMNew(const BYTE* data, DWORD length)
{
    CommandTrace trace(*this, u"SendFlashRAM", Form::EntryWithStopAndExit);
    // The last test keeps the sum with the header from wrapping in 32 bits. The largest length
    // accepted is 0xFFFFFFF6, which gives a block of 0xFFFFFFFF bytes; one more would wrap to 0
    // and allocate nothing.
    if (data == nullptr || length == 0 || length > 0xFFFFFFFF - kFlashHeaderSize)
        return trace.Return(RefuseParameter(u"SendFlashRAM"));
    Q480_LOG_DATA_INFO(u"\ndtq: 0x%04X\nFlash RAM: %s", kQualifierFlash, HexDumpBytes(data, length).c_str());
    std::vector<BYTE> block(length + kFlashHeaderSize, 0);
    block[2] = 0x02;
    // Counts the image without the nine header bytes, unlike the gamma header, whose size includes
    // its own.
    device_bytes::PutBE32(block, 3, length);
    // Placed in the payload because SendNew has no qualifier to pass on; the SCSI form gives the
    // same value to Send.
    device_bytes::PutBE16(block, 7, kQualifierFlash);
    std::memcpy(block.data() + kFlashHeaderSize, data, length);
    return trace.Return(SendNew(kTypeFlash, block.data(), static_cast<DWORD>(block.size())));
}

namespace {

// Splits the packed value for the log: 0x00500120 shows a length of 288 from the low half and a
// Hort Length of 80 from the high half.
void LogTruncation(LogClient& owner, BOOL head, DWORD length)
{
    if (DataLogged(owner))
        owner._LogDataFmtInfo(u"\nTrunk %s\nLength: %d\nHort Length: %d\n\n", head ? u"Head" : u"Tail",
                              static_cast<int>(length & 0xFFFF), static_cast<int>(length >> 16));
}

} // namespace

// Two 16-bit halves, low half first; with the long-sense model switch the low half only.
BOOL CEngineInterface::SendTruncLen(BOOL head, DWORD length)
{
    CommandTrace trace(*this, u"SendTruncLen", Form::EntryWithStopAndExit);
    LogTruncation(*this, head, length);
    // The value 0x00500120 becomes 01 20 00 50, the low half first but each half in big-endian
    // order. A plain 32-bit write would put the halves the other way round.
    Block<4> wire{};
    device_bytes::PutBE16(wire, 0, static_cast<WORD>(length));
    device_bytes::PutBE16(wire, 2, static_cast<WORD>(length >> 16));
    // The low half comes first in the buffer, so cutting the transfer to two bytes keeps 01 20 and
    // drops 00 50.
    const DWORD size = m_bLongSense ? 2 : 4;
    return trace.Return(Send(head ? kTypeTruncationHead : kTypeTruncationTail, kQualifierTruncation, wire.data(), size));
}

BOOL CEngineInterface::SendTruncLenNew(BOOL head, DWORD length)
{
    CommandTrace trace(*this, u"SendTruncLen", Form::EntryWithStopAndExit);
    LogTruncation(*this, head, length);
    // Byte 3 holds the block's own length, 10. Only the low half of the value is placed, at bytes
    // 6 and 7, while the log shows both halves.
    Block<10> block{};
    block[2] = 0x64;
    block[3] = 0x0A;
    device_bytes::PutBE16(block, 4, kQualifierTruncation);
    device_bytes::PutBE16(block, 6, static_cast<WORD>(length));
    return trace.Return(SendNew(head ? kTypeTruncationHead : kTypeTruncationTail, block.data(), block.size()));
}

BOOL CEngineInterface::LampControl(BOOL on)
{
    CommandTrace trace(*this, u"LampControl", Form::EntryWithStopAndExit);
    // A BOOL may hold any non-zero value, so it is reduced to 1 before it goes on the wire.
    const BYTE value = on ? 1 : 0;
    Q480_LOG_DATA_INFO(u"\nLamp: %d", value);
    return trace.Return(Send(kTypeLamp, 0, &value, 1));
}

BOOL CEngineInterface::ReadLampStatus(BYTE& status)
{
    CommandTrace trace(*this, u"ReadLampStatus", Form::EntryWithStopAndExit);
    // Reads under the same data type that LampControl sends; only the direction differs.
    const BOOL result = Read(kTypeLamp, &status, 1);
    Q480_LOG_DATA_INFO(u"Lamp Status: 0x%02X", status);
    return trace.Return(result);
}

BOOL CEngineInterface::ReadLampStatusNew(BYTE& status)
{
    CommandTrace trace(*this, u"ReadLampStatus", Form::EntryWithStopAndExit);
    Block<5> answer{};
    const BOOL result = ReadNew(kTypeLamp, answer.data(), answer.size());
    // The status follows the four header bytes. With a zeroed buffer, a read that delivers nothing
    // reports 0, so the result must be checked as well.
    status = answer[4];
    Q480_LOG_DATA_INFO(u"Lamp Status: 0x%02X", status);
    return trace.Return(result);
}

// The shared body of the SCSI time commands. The name goes to the trace, so the log shows the
// operation that was called and not this helper.
BOOL CEngineInterface::SendScsiTime(const char16_t* name, BYTE dataType, WORD time)
{
    CommandTrace trace(*this, name, Form::EntryWithStopAndExit);
    Q480_LOG_DATA_INFO(u"\nTime: %d", time);
    const Block<2> wire = BigEndian16(time);
    return trace.Return(Send(dataType, 0, wire.data(), wire.size()));
}

// The New counterpart takes a 16-bit type, because its time types lie above 0xFF, and sends the
// time inside a six-byte block instead of as two bare bytes.
BOOL CEngineInterface::SendNewTime(const char16_t* name, WORD dataType, WORD time)
{
    CommandTrace trace(*this, name, Form::EntryWithStopAndExit);
    Q480_LOG_DATA_INFO(u"\nTime: %d", time);
    const Block<6> block = TimeBlock(time);
    return trace.Return(SendNew(dataType, block.data(), block.size()));
}

BOOL CEngineInterface::SendPowerSavingTime(WORD time) { return SendScsiTime(u"SendPowerSavingTime", kTypePowerSaving, time); }
BOOL CEngineInterface::SendPowerOffTime(WORD time) { return SendScsiTime(u"SendPowerOffTime", kTypePowerOff, time); }
BOOL CEngineInterface::SendPowerSavingTimeNew(WORD time)
{
    return SendNewTime(u"SendPowerSavingTime", kTypePowerSavingNew, time);
}
BOOL CEngineInterface::SendPowerOffTimeNew(WORD time) { return SendNewTime(u"SendPowerOffTime", kTypePowerOffNew, time); }
BOOL CEngineInterface::SendERPTimeNew(WORD time) { return SendNewTime(u"SendERPTimeNew", kTypeErpNew, time); }

BOOL CEngineInterface::SendLEDNum(BYTE number)
{
    CommandTrace trace(*this, u"SendLEDNum", Form::EntryWithStopAndExit);
    Q480_LOG_DATA_INFO(u"\nLED Num: %d", number);
    // The number comes first and the other seven bytes are zero. All eight are sent.
    const Block<8> wire{number};
    return trace.Return(Send(kTypeLed, kQualifierTables, wire.data(), wire.size()));
}

BOOL CEngineInterface::SendLEDNumNew(BYTE number)
{
    CommandTrace trace(*this, u"SendLEDNum", Form::EntryWithStopAndExit);
    // The 0x0C is the block's length, 12. The number moves to byte 4, behind the header, and the
    // remaining bytes are zero.
    const Block<12> block{0, 0, 0x02, 0x0C, number};
    return trace.Return(SendNew(kTypeLed, block.data(), block.size()));
}

// ---- Calibration --------------------------------------------------------------------------------

BOOL CEngineInterface::ReadCalibrationFormat(EngineCalibrationFormat& format)
{
    CommandTrace trace(*this, u"ReadCalibrationFormat", Form::EntryWithStopAndExit);
    const BOOL result = Read(kTypeCalibrationFormat, &format, sizeof format);
    // Has to precede the log, because CalibrationText prints host-order values.
    SwapCalibrationFormat(format);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", CalibrationText(format).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::ReadCalibrationFormatNew(EngineCalibrationFormat& format)
{
    CommandTrace trace(*this, u"ReadCalibrationFormat", Form::EntryWithStopOnly);
    // Sized from the record type, so header and record are read in one transfer even if the record
    // changes.
    Block<kNewHeaderSize + sizeof(EngineCalibrationFormat)> answer{};
    const BOOL result = ReadNew(kTypeCalibrationFormat, answer.data(), answer.size());
    // Copied whatever the result. After a read that delivered nothing the caller gets a zeroed
    // format, not its old contents.
    std::memcpy(&format, answer.data() + kNewHeaderSize, sizeof format);
    SwapCalibrationFormat(format);
    return result;
}

// Starts the self-calibration unless it runs already, then reads its state: byte 4 = 0 is done.
BOOL CEngineInterface::PollCalibrationNew()
{
    Block<8> block{};
    // The flag lives across calls: the first call starts the calibration and reads the state, and
    // the following ones only read until it is done.
    if (!m_bCalibrationRunning) {
        block[3] = 0x08;
        if (!SendNew(kTypeCalibrationStart, block.data(), block.size()))
            return FALSE;
        // Set only once the start has been accepted, so a failed start is tried again at the next
        // call.
        m_bCalibrationRunning = true;
    }
    // A failed read leaves the flag set, so the next call goes on polling and does not start a
    // second calibration.
    if (!ReadNew(kTypeCalibrationState, block.data(), block.size()))
        return FALSE;
    // TRUE from this method means that the state was read, not that the calibration is over; the
    // flag tells that. Once it is cleared, a further call starts a new calibration, so callers
    // must stop polling at this point.
    if (block[4] == 0)
        m_bCalibrationRunning = false;
    return TRUE;
}

// Bytes 4-7 are digits of base 16, not bytes of base 256.
BOOL CEngineInterface::ReadCalibrationTimeNew(DWORD& polls)
{
    Block<8> block{};
    if (!ReadNew(kTypeCalibrationTime, block.data(), block.size()))
        return FALSE;
    // Bytes 00 01 02 03 give 0 + 256 + 32 + 3 = 291. The caller's value is left alone when the
    // read fails.
    polls = static_cast<DWORD>(block[4]) * 4096 + block[5] * 256 + block[6] * 16 + block[7];
    return TRUE;
}

// ---- Background raster, buttons, JPEG tables, rewind, duplex mode ------------------------------

BOOL CEngineInterface::ReadBackgroundRaster(BYTE* buffer, DWORD length)
{
    CommandTrace trace(*this, u"ReadBackgroundRaster", Form::EntryWithStopAndExit);
    const BOOL result = Read(kTypeBackground, buffer, length);
    // Dumped on success only, since the whole requested length is logged and not just what
    // arrived.
    if (result && DataLogged(*this))
        _LogDataFmtInfo(u"%s", (u"\nBackground Raster: " + HexDumpBytes(buffer, length)).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::ReadBackgroundRasterNew(BYTE* buffer, DWORD length)
{
    CommandTrace trace(*this, u"ReadBackgroundRaster", Form::EntryWithStopAndExit);
    const BOOL result = ReadNew(kTypeBackground, buffer, length);
    // ReadNew refuses a null buffer with a length but lets one with length 0 through. Either way
    // there is nothing to dump or check, so its result is returned as it is.
    if (buffer == nullptr)
        return trace.Return(result);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", (u"\nBackground Raster: " + HexDumpBytes(buffer, length)).c_str());
    // Follows the dump, so the log shows the raster as the scanner sent it and not the level that
    // may replace it here.
    if (m_bNoADFWindow)
        CheckBackgroundLevel(buffer, length);
    return trace.Return(result);
}

// Without the feeder the raster is only believed when it is bright and the scanner's own
// reference is: otherwise it becomes the reference level, or black when that is dark too.
void CEngineInterface::CheckBackgroundLevel(BYTE* raster, DWORD length) const
{
    // Samples are taken a twentieth of the raster apart: 1000 bytes give a step of 50 and 19
    // samples, at 50 to 950. Below 20 bytes the step is 0 and the loop would never advance, hence
    // the return.
    const DWORD step = length / 20;
    if (step == 0)
        return; // no sample position: the raster stays as read
    DWORD samples = 0, bright = 0;
    for (DWORD position = step; position < length; position += step) {
        ++samples;
        if (raster[position] >= kBrightLevel)
            ++bright;
    }
    // The integer mean of three inquiry levels: 60, 65 and 70 give 65, which counts as bright. The
    // levels must have been filled by InquiryNew beforehand.
    const DWORD reference = (m_abBackgroundLevels[6] + m_abBackgroundLevels[7] + m_abBackgroundLevels[8]) / 3u;
    // The share is a whole percentage and must exceed 70. Of 19 samples, 13 bright ones give 68
    // and fail, while 14 give 73 and pass. The divisor cannot be 0, because a non-zero step always
    // yields a sample.
    const bool brightRaster = bright * 100 / samples > 70;
    // Tested before the raster's own brightness, so a dark reference blacks out even a bright
    // raster. A bright raster with a bright reference is left untouched.
    if (reference < kBrightLevel)
        std::memset(raster, 0, length);
    else if (!brightRaster)
        std::memset(raster, static_cast<int>(reference), length);
}

BOOL CEngineInterface::ReadButtonStatus(EngineButtonStatus& status)
{
    CommandTrace trace(*this, u"ReadButtonStatus", Form::EntryWithStopAndExit);
    // Read straight into the record, with no swap afterwards.
    const BOOL result = Read(kTypeButtons, &status, sizeof status);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", ButtonText(status).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::ReadButtonStatusNew(EngineButtonStatus& status)
{
    CommandTrace trace(*this, u"ReadButtonStatus", Form::EntryWithStopAndExit);
    Block<kNewHeaderSize + sizeof(EngineButtonStatus)> answer{};
    const BOOL result = ReadNew(kTypeButtons, answer.data(), answer.size());
    // Skips the four header bytes. The copy is made even after a failed read, so the caller then
    // gets whatever arrived over zeros.
    std::memcpy(&status, answer.data() + kNewHeaderSize, sizeof status);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", ButtonText(status).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::SendJPEGQuantizationTables(const JpegQuantizationTables& tables)
{
    CommandTrace trace(*this, u"SendJPEGQuantizationTables", Form::EntryWithStopAndExit);
    // The qualifier has the same byte order as in SendLEDNum, not the reversed one that SendMatrix
    // uses.
    return trace.Return(Send(kTypeJpegTables, kQualifierTables, tables.data(), tables.size()));
}

BOOL CEngineInterface::SendJPEGQuantizationTablesNew(const JpegQuantizationTables& tables)
{
    CommandTrace trace(*this, u"SendJPEGQuantizationTables", Form::EntryWithStopAndExit);
    // The array size follows the table type at compile time, but the four header bytes are
    // constants and would have to be adapted by hand.
    Block<4 + std::tuple_size_v<JpegQuantizationTables>> block{0, 0, 0x64, 0x84};
    std::memcpy(block.data() + 4, tables.data(), tables.size());
    return trace.Return(SendNew(kTypeJpegTables, block.data(), block.size()));
}

BOOL CEngineInterface::SendRewindNew(BYTE code)
{
    CommandTrace trace(*this, u"SendRewindNew", Form::EntryWithStopAndExit);
    // Here byte 3 carries the code, where several other New blocks hold their length. The last
    // three bytes are zero.
    const Block<7> block{0, 0, 0x02, code};
    return trace.Return(SendNew(kTypeRewind, block.data(), block.size()));
}

BOOL CEngineInterface::ReadDuplexTransferMode(DuplexTransferMode& mode)
{
    CommandTrace trace(*this, u"ReadDuplexTransferMode", Form::EntryWithStopAndExit);
    const BOOL result = ReadNew(kTypeDuplexMode, mode.data(), mode.size());
    // The answer has one 16-bit field, at bytes 5 and 6, and it arrives high byte first. Reversing
    // it in place turns 01 2C into 2C 01, which a little-endian host reads as 300.
    device_bytes::SwapFields(mode, mode.size(), 2, {5});
    return trace.Return(result);
}
