// The core commands of both command sets: unit ready, sense, inquiry, media check, reserve and
// release, scan, READ and SEND, object position and reset.
#include "lld/device/engine_interface.h"

#include <algorithm>
#include <vector>

#include "command_trace.h"
#include "support/hex_dump.h"

namespace {

// Fills fixed-size command blocks and passes each with a buffer, a length and a direction to
// DoSCSICommand, which runs the transaction. SCSI blocks take 6 or 10 bytes, New-set blocks 12,
// and the two forms place the same values at different offsets. Outcomes live in shared members:
// m_ulLastError holds the code, m_EngineSense the unit's condition, and m_ulBytesMoved how much of
// the last answer arrived, so it must be read before another command runs. In the New set,
// readiness and an empty feeder are explained by a further sense request. Inquiries ask for a
// short header first and size the second request from it.
constexpr BYTE kOpTestUnitReady = 0x00;
constexpr BYTE kOpRequestSense = 0x03;
constexpr BYTE kOpInquiry = 0x12;
constexpr BYTE kOpMediaCheck = 0x08;
constexpr BYTE kOpReserveUnit = 0x16;
constexpr BYTE kOpReleaseUnit = 0x17;
constexpr BYTE kOpScan = 0x1B;
constexpr BYTE kOpRead = 0x28;
constexpr BYTE kOpSend = 0x2A;
constexpr BYTE kOpObjectPosition = 0x31;
constexpr BYTE kOpRequestSenseNew = 0xE3;
constexpr BYTE kOpInquiryNew = 0xE2;
constexpr BYTE kOpMediaCheckNew = 0xE8;
constexpr BYTE kOpReserveUnitNew = 0xE6;
constexpr BYTE kOpReleaseUnitNew = 0xE7;
constexpr BYTE kOpReadNew = 0xA8;
constexpr BYTE kOpSendNew = 0xAA;
constexpr BYTE kOpResetNew = 0xFF;

// These sizes serve both as the array lengths of the block types below and as the block length
// given to DoSCSICommand, so the two cannot drift apart.
constexpr DWORD kScsiBlockSize = 6;
constexpr DWORD kScsiLongBlockSize = 10;
constexpr DWORD kNewBlockSize = 12;
constexpr DWORD kMaxScsiTransferLength = 0xFFFFFF; // 24 bits
constexpr WORD kScsiReadQualifier = 0x0A0D;       // every SCSI READ carries these bytes
// The status is the last of these five bytes, at index 4.
constexpr DWORD kNewMediaCheckLength = 5;
// RequestSense picks one of the two by m_bLongSense. Both fit the single allocation byte of the
// six-byte block.
constexpr BYTE kShortSenseLength = 22;
constexpr BYTE kLongSenseLength = 32;
// AdditionalLength counts what follows these five bytes, so a full SCSI inquiry is that value plus
// five.
constexpr DWORD kInquiryHeaderSize = 5;
// The long answer lands directly in the caller's EngineInq, so this cap must not exceed the size
// of that record.
constexpr DWORD kMaxScsiInquiryLength = 159;
constexpr DWORD kMaxNewInquiryLength = 255; // the allocation length is one byte
// The SCSI peripheral device type for scanners. Inquiry asks for the long answer only when the
// header reports it.
constexpr BYTE kScannerDevice = 6;

using ScsiBlock = std::array<BYTE, kScsiBlockSize>;
using ScsiLongBlock = std::array<BYTE, kScsiLongBlockSize>;
using NewBlock = std::array<BYTE, kNewBlockSize>;

// A SCSI READ or SEND block: data type, qualifier and a 24-bit length.
ScsiLongBlock ScsiTransferBlock(BYTE opcode, BYTE dataType, WORD qualifier, DWORD length)
{
    // The qualifier and the length go out high byte first: length 0x012345 fills bytes 6 to 8 with
    // 01 23 45. Bits above the 24th have no place here, so Read and Send refuse such lengths
    // beforehand.
    return {opcode, 0, dataType, 0, static_cast<BYTE>(qualifier >> 8), static_cast<BYTE>(qualifier),
            static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
}

// A New-set READ or SEND block: a 16-bit data type and a 32-bit length.
NewBlock NewTransferBlock(BYTE opcode, WORD dataType, DWORD length)
{
    // Naming just the opcode leaves the other eleven bytes zero, so the lines below set only what
    // differs from zero.
    NewBlock block{opcode};
    // Two bytes let the New set use types above 0xFF: 0x105 goes out as 01 05.
    block[3] = static_cast<BYTE>(dataType >> 8);
    block[4] = static_cast<BYTE>(dataType);
    // Four bytes hold any DWORD, high byte first, so ReadNew and SendNew need no upper limit on
    // the length: 0x00012345 becomes 00 01 23 45.
    block[7] = static_cast<BYTE>(length >> 24);
    block[8] = static_cast<BYTE>(length >> 16);
    block[9] = static_cast<BYTE>(length >> 8);
    block[10] = static_cast<BYTE>(length);
    return block;
}

} // namespace

BOOL CEngineInterface::TestUnitReady()
{
    CommandTrace trace(*this, u"TestUnitReady");
    // The opcode is 0, so this block is six zero bytes. ResetUnit sends the same opcode and
    // differs in the last byte alone.
    const ScsiBlock block{kOpTestUnitReady};
    return trace.Return(DoSCSICommand(block.data(), kScsiBlockSize, nullptr, 0, kDataNone));
}

// Derives readiness from a sense request instead of a command of its own. The sense stays in
// m_EngineSense, where callers can look up the reason for a FALSE.
BOOL CEngineInterface::TestUnitReadyNew()
{
    CommandTrace trace(*this, u"TestUnitReady");
    // Whatever code the failed request left is replaced here by the connection error, whereas
    // MediaCheckNew keeps it.
    if (!RequestSenseNew(m_EngineSense, FALSE)) {
        m_ulLastError = LLD_ERR_CANNOT_CONNECT;
        return trace.Return(FALSE);
    }
    // Not ready for any reason, news of the unit included, never reports code 0.
    const bool ready = (m_EngineSense.SenseKey & kSenseKeyMask) == 0;
    // The key alone decides the result. The code comes from a different mapping for each case, so
    // that a unit that is not ready cannot end with an error code of 0.
    m_ulLastError = ready ? SenseToScannerError(m_EngineSense) : RefusalToScannerError(m_EngineSense);
    return trace.Return(ready ? TRUE : FALSE);
}

BOOL CEngineInterface::RequestSense(EngineSense& sense)
{
    CommandTrace trace(*this, u"RequestSense");
    // One value serves as the allocation byte, the transfer length and the bound of the swap, so
    // the three always agree.
    const BYTE length = m_bLongSense ? kLongSenseLength : kShortSenseLength;
    const ScsiBlock block{kOpRequestSense, 0, 0, 0, length, 0};
    // Marks the running transaction as a sense request. The flag is cleared straight after the
    // call whatever the result; a return placed in between would leave it set for later commands.
    m_bInSense = true;
    const BOOL result = DoSCSICommand(block.data(), kScsiBlockSize, &sense, length, kDataIn);
    m_bInSense = false;
    // The answer is written straight into the caller's record in wire order, so the fields can be
    // used only after this swap.
    SwapEngineSense(sense, length);
    return trace.Return(result);
}

// The New answer has its own layout, so it is read into a local buffer and then mapped to the
// EngineSense that the rest of the class works with.
BOOL CEngineInterface::RequestSenseNew(EngineSense& sense, BOOL realSense)
{
    CommandTrace trace(*this, u"RequestSense");
    NewBlock block{kOpRequestSenseNew};
    block[10] = static_cast<BYTE>(kNewSenseBlockSize);
    // The flag is inverted on the wire: a real sense request sends 0. TestUnitReadyNew and
    // MediaCheckNew pass FALSE and so send 1.
    block[11] = realSense ? 0 : 1;
    std::array<BYTE, kNewSenseBlockSize> answer{};
    m_bInSense = true;
    const BOOL result = DoSCSICommand(block.data(), kNewBlockSize, answer.data(), kNewSenseBlockSize, kDataIn);
    m_bInSense = false;
    // Only the bytes that arrived are mapped. The caller's sense is replaced even when the request
    // failed, so an old condition does not survive in it.
    sense = MapNewSenseBlock(std::span<const BYTE>(answer.data(), m_ulBytesMoved));
    return trace.Return(result);
}

BOOL CEngineInterface::Inquiry(EngineInq& record)
{
    CommandTrace trace(*this, u"Inquiry");
    // Cleared first, so that a header which never arrives cannot leave an earlier 6 in a reused
    // record and set off the second command.
    record.ProductQualifier = 0;
    ScsiBlock block{kOpInquiry, 0, 0, 0, static_cast<BYTE>(kInquiryHeaderSize), 0};
    BOOL result = DoSCSICommand(block.data(), kScsiBlockSize, &record, kInquiryHeaderSize, kDataIn);
    SwapEngineInq(record, kInquiryHeaderSize);
    // For another device type the five header bytes are all that is read, and the result of the
    // first command stands.
    if (record.ProductQualifier == kScannerDevice) {
        // An AdditionalLength of 100 gives 105 bytes; 200 would give 205 and is cut to 159. The
        // result fits the one allocation byte.
        const DWORD length = std::min<DWORD>(record.AdditionalLength + kInquiryHeaderSize, kMaxScsiInquiryLength);
        block[4] = static_cast<BYTE>(length);
        result = DoSCSICommand(block.data(), kScsiBlockSize, &record, length, kDataIn);
        // The second answer starts again at the record's first byte and arrives in wire order, so
        // the fields swapped after the header need swapping anew.
        SwapEngineInq(record, length);
    }
    LogInquiry(record);
    return trace.Return(result);
}

// The block length comes first (bytes 3-4 of a five-byte answer); a block longer than the
// one-byte allocation length allows is read as far as 255 bytes, and only what arrived is mapped.
BOOL CEngineInterface::InquiryNew(EngineInq& record)
{
    CommandTrace trace(*this, u"Inquiry");
    NewBlock block{kOpInquiryNew};
    block[10] = static_cast<BYTE>(kInquiryHeaderSize);
    // Zeroed, so that an answer that never comes yields a block length of 0.
    std::array<BYTE, kInquiryHeaderSize> header{};
    BOOL result = DoSCSICommand(block.data(), kNewBlockSize, header.data(), kInquiryHeaderSize, kDataIn);
    // High byte first: bytes 01 2C mean a block of 300 bytes, of which 255 are then requested.
    const DWORD length = static_cast<DWORD>(header[3]) << 8 | header[4];
    // A block of five bytes or less has nothing beyond the header. The record then stays as the
    // caller passed it, and the header command's result is returned.
    if (result && length > kInquiryHeaderSize) {
        const DWORD allocation = std::min(length, kMaxNewInquiryLength);
        std::vector<BYTE> answer(allocation);
        // The same block is sent again, with the allocation length as its one changed byte.
        block[10] = static_cast<BYTE>(allocation);
        result = DoSCSICommand(block.data(), kNewBlockSize, answer.data(), allocation, kDataIn);
        if (result) {
            TakeCapabilities(MapNewInquiryBlock(std::span<const BYTE>(answer.data(), m_ulBytesMoved), record));
        }
    }
    LogInquiry(record);
    return trace.Return(result);
}

// The flags accumulate: once an inquiry has found an option, a later one that lacks it does not
// clear the flag.
void CEngineInterface::TakeCapabilities(const NewInquiryCapabilities& found)
{
    m_bUltrasonicSensorControl |= found.ultrasonicSensorControl;
    m_bMultifeedOption |= found.multifeedOption;
    m_bPostImprinter |= found.postImprinter;
    m_bTrayHeightSupported |= found.trayHeightSupported;
    m_bMultifeedFlag2 |= found.multifeedFlag2;
    // Unlike the flags, the levels are replaced by each mapped inquiry. CheckBackgroundLevel takes
    // its reference from them.
    m_abBackgroundLevels = found.backgroundLevels;
}

NewInquiryCapabilities CEngineInterface::Capabilities() const
{
    // The values are matched by position, so their order must follow the members of
    // NewInquiryCapabilities. Two flags swapped by mistake would still compile.
    return {m_bUltrasonicSensorControl, m_bMultifeedOption, m_bPostImprinter,
            m_bTrayHeightSupported,     m_bMultifeedFlag2,  m_abBackgroundLevels};
}

BOOL CEngineInterface::ReleaseUnit(BYTE controlCode)
{
    CommandTrace trace(*this, u"ReleaseUnit");
    Q480_LOG_DATA_INFO(u"Control: 0x%02X", controlCode);
    // The control code sits in the last byte, index 5 here and index 11 in the New block.
    const ScsiBlock block{kOpReleaseUnit, 0, 0, 0, 0, controlCode};
    return trace.Return(DoSCSICommand(block.data(), kScsiBlockSize, nullptr, 0, kDataNone));
}

BOOL CEngineInterface::ReleaseUnitNew(BYTE controlCode)
{
    CommandTrace trace(*this, u"ReleaseUnit");
    Q480_LOG_DATA_INFO(u"Control: 0x%02X", controlCode);
    NewBlock block{kOpReleaseUnitNew};
    block[11] = controlCode;
    return trace.Return(DoSCSICommand(block.data(), kNewBlockSize, nullptr, 0, kDataNone));
}

// The single answer byte goes straight to the caller. A status of 0 is not looked into further, as
// MediaCheckNew does.
BOOL CEngineInterface::MediaCheck(BYTE& status, BYTE checkType)
{
    CommandTrace trace(*this, u"MediaCheck");
    const ScsiBlock block{kOpMediaCheck, 0, 0, checkType, 1, 0};
    const BOOL result = DoSCSICommand(block.data(), kScsiBlockSize, &status, 1, kDataIn);
    Q480_LOG_DATA_INFO(u"ADF Status : 0x%02X", status);
    return trace.Return(result);
}

BOOL CEngineInterface::MediaCheckNew(BYTE& status)
{
    CommandTrace trace(*this, u"MediaCheck");
    NewBlock block{kOpMediaCheckNew};
    block[10] = static_cast<BYTE>(kNewMediaCheckLength);
    std::array<BYTE, kNewMediaCheckLength> answer{};
    BOOL result = DoSCSICommand(block.data(), kNewBlockSize, answer.data(), kNewMediaCheckLength, kDataIn);
    // Set from the zeroed buffer even when the command failed, so a status of 0 means no paper
    // only together with a successful command.
    status = answer[4];
    Q480_LOG_DATA_INFO(u"ADF Status : 0x%02X", status);
    if (result && status == 0) {
        // No paper: the unit's condition says why. A request that fails keeps its own code (a
        // time-out, a lost scanner), which says more than the empty sense it leaves.
        if (!RequestSenseNew(m_EngineSense, FALSE))
            return trace.Return(FALSE);
        m_ulLastError = SenseToScannerError(m_EngineSense);
        // A sense without an error keeps the result TRUE although the status is 0, so callers must
        // look at the status as well as at the result.
        result = m_ulLastError != SCANNER_ERR_OK && m_ulLastError != SCANNER_ERR_NO_SENSE ? FALSE : TRUE;
    }
    return trace.Return(result);
}

BOOL CEngineInterface::ReserveUnit(BYTE controlCode)
{
    CommandTrace trace(*this, u"ReserveUnit");
    Q480_LOG_DATA_INFO(u"Control: 0x%02X", controlCode);
    const ScsiBlock block{kOpReserveUnit, 0, 0, 0, 0, controlCode};
    return trace.Return(DoSCSICommand(block.data(), kScsiBlockSize, nullptr, 0, kDataNone));
}

BOOL CEngineInterface::ReserveUnitNew(BYTE controlCode)
{
    CommandTrace trace(*this, u"ReserveUnit");
    Q480_LOG_DATA_INFO(u"Control: 0x%02X", controlCode);
    NewBlock block{kOpReserveUnitNew};
    // The same position as in ReleaseUnitNew; the opcode is what tells the two commands apart.
    block[11] = controlCode;
    return trace.Return(DoSCSICommand(block.data(), kNewBlockSize, nullptr, 0, kDataNone));
}

// Starts the scan without a data phase. The preview and quality values on the log are constants,
// not settings read from anywhere.
BOOL CEngineInterface::Scan()
{
    CommandTrace trace(*this, u"Scan");
    Q480_LOG_DATA_INFO(u"Preview: [%s]\n", u"FALSE");
    Q480_LOG_DATA_INFO(u"Quality: [%s]\n", u"TRUE");
    const ScsiBlock block{kOpScan, 0, 0, 0, 0, 0x80};
    return trace.Return(DoSCSICommand(block.data(), kScsiBlockSize, nullptr, 0, kDataNone));
}

// The error state is the refusal's own: an earlier transaction's sense (an image end, its counts)
// is not this command's.
BOOL CEngineInterface::RefuseParameter(const char16_t* what)
{
    Q480_LOG_ERROR(u"%s: refused, nothing sent", what);
    m_EngineSense = EngineSense{};
    m_ulLastError = LLD_ERR_INVALID_PARAMETER;
    return FALSE;
}

BOOL CEngineInterface::Read(BYTE dataType, void* buffer, DWORD length)
{
    CommandTrace trace(*this, u"Read");
    // A length of 0x1000000 would lose its top bit in the 24-bit field and go out as 0, so it is
    // refused before anything is sent. A null buffer is accepted with length 0 alone.
    if (length > kMaxScsiTransferLength || (buffer == nullptr && length != 0))
        return trace.Return(RefuseParameter(u"Read"));
    Q480_LOG_DATA_INFO(u"Data Type: 0x%02X", dataType);
    Q480_LOG_DATA_INFO(u"Data Type Qualifier: 0x%04X", kScsiReadQualifier);
    const ScsiLongBlock block = ScsiTransferBlock(kOpRead, dataType, kScsiReadQualifier, length);
    const BOOL result = DoSCSICommand(block.data(), kScsiLongBlockSize, buffer, length, kDataIn);
    // The dump covers the bytes that arrived, not the length asked for, so a short answer does not
    // log stale buffer contents.
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", HexDumpBytes(static_cast<const BYTE*>(buffer), m_ulBytesMoved).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::ReadNew(WORD dataType, void* buffer, DWORD length)
{
    CommandTrace trace(*this, u"Read");
    // The null check is the only one needed, since the New block carries the full 32-bit length.
    if (buffer == nullptr && length != 0)
        return trace.Return(RefuseParameter(u"Read"));
    Q480_LOG_DATA_INFO(u"Data Type: 0x%02X", dataType);
    Q480_LOG_DATA_INFO(u"Data size: 0x%04X", length);
    const NewBlock block = NewTransferBlock(kOpReadNew, dataType, length);
    const BOOL result = DoSCSICommand(block.data(), kNewBlockSize, buffer, length, kDataIn);
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", HexDumpBytes(static_cast<const BYTE*>(buffer), m_ulBytesMoved).c_str());
    return trace.Return(result);
}

BOOL CEngineInterface::Send(BYTE dataType, WORD qualifier, const void* buffer, DWORD length)
{
    CommandTrace trace(*this, u"Send");
    if (length > kMaxScsiTransferLength || (buffer == nullptr && length != 0))
        return trace.Return(RefuseParameter(u"Send"));
    // Logged before the transfer and over the whole length, so the data shows up on the log even
    // if the command then fails.
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", HexDumpBytes(static_cast<const BYTE*>(buffer), length).c_str());
    const ScsiLongBlock block = ScsiTransferBlock(kOpSend, dataType, qualifier, length);
    // The data phase only reads the buffer.
    return trace.Return(
        DoSCSICommand(block.data(), kScsiLongBlockSize, const_cast<void*>(buffer), length, kDataOut));
}

// Takes no qualifier, because the New block has no field for one. Callers that need it write it
// into their payload, as SendFlashRAMNew does.
BOOL CEngineInterface::SendNew(WORD dataType, const void* buffer, DWORD length)
{
    CommandTrace trace(*this, u"Send");
    if (buffer == nullptr && length != 0)
        return trace.Return(RefuseParameter(u"Send"));
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", HexDumpBytes(static_cast<const BYTE*>(buffer), length).c_str());
    const NewBlock block = NewTransferBlock(kOpSendNew, dataType, length);
    return trace.Return(DoSCSICommand(block.data(), kNewBlockSize, const_cast<void*>(buffer), length, kDataOut));
}

BOOL CEngineInterface::ObjectPosition()
{
    CommandTrace trace(*this, u"ObjectPosition");
    Q480_LOG_DATA_INFO(u"Position: 0x%02X", 0);
    // Nothing but the opcode is set, so the position byte is the 0 reported on the log.
    const ScsiLongBlock block{kOpObjectPosition};
    return trace.Return(DoSCSICommand(block.data(), kScsiLongBlockSize, nullptr, 0, kDataNone));
}

// Reports success without sending anything, and leaves m_ulLastError and m_EngineSense as the
// previous command set them.
BOOL CEngineInterface::ObjectPositionNew()
{
    CommandTrace trace(*this, u"ObjectPosition");
    Q480_LOG_INFO(u"Function not supported");
    return trace.Return(TRUE);
}

BOOL CEngineInterface::ResetUnit()
{
    CommandTrace trace(*this, u"ResetUnit");
    // The 1 in the last byte is the sole difference from the block of TestUnitReady, so it must
    // not be dropped.
    const ScsiBlock block{kOpTestUnitReady, 0, 0, 0, 0, 1};
    return trace.Return(DoSCSICommand(block.data(), kScsiBlockSize, nullptr, 0, kDataNone));
}

BOOL CEngineInterface::ResetFWNew()
{
    CommandTrace trace(*this, u"ResetFWNew");
    const NewBlock block{kOpResetNew};
    // Asked as a data-out without data: the transaction runs it without a data phase.
    return trace.Return(DoSCSICommand(block.data(), kNewBlockSize, nullptr, 0, kDataOut));
}

namespace {

// Stops at a NUL or at the field's size, whichever comes first, because a full field has no
// terminator. The cast through unsigned char keeps 0xE9 as 0x00E9 where a signed char would widen
// to 0xFFE9.
std::u16string FixedText(const char* text, std::size_t size)
{
    std::u16string result;
    for (std::size_t i = 0; i < size && text[i] != '\0'; ++i)
        result += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return result;
}

} // namespace

// Every field of the record on the data log, one record per inquiry.
void CEngineInterface::LogInquiry(const EngineInq& r)
{
    // Leaves before the text is built, so an inquiry costs no formatting while the data log is
    // off.
    if (!DataLogged(*this))
        return;
    std::u16string text;
    auto field = [&text](const char16_t* name, unsigned value) {
        text += CLogInterface::FormatString(u"%s: 0x%X\n", name, value);
    };
    field(u"ProductQualifier", r.ProductQualifier);
    field(u"RMB_DType", r.RMB_DType);
    field(u"IVersion", r.IVersion);
    field(u"AENC", r.AENC);
    field(u"AdditionalLength", r.AdditionalLength);
    // The sizes come from the arrays themselves, so the text follows a change of field width.
    text += u"VendorIdent: " + FixedText(r.VendorIdent, sizeof r.VendorIdent) + u"\n";
    text += u"ProductIdent: " + FixedText(r.ProductIdent, sizeof r.ProductIdent) + u"\n";
    text += u"ProductReversion: " + FixedText(r.ProductReversion, sizeof r.ProductReversion) + u"\n";
    field(u"Ability", r.Ability);
    field(u"OpticalResolution", r.OpticalResolution);
    field(u"MaximumResolution", r.MaximumResolution);
    field(u"ExtendedAbility", r.ExtendedAbility);
    field(u"MaxGrayXRes", r.MaxGrayXRes);
    field(u"MaxGrayYRes", r.MaxGrayYRes);
    field(u"MaxColorXRes", r.MaxColorXRes);
    field(u"MaxColorYRes", r.MaxColorYRes);
    field(u"MaxSizeReadByDriver", r.MaxSizeReadByDriver);
    field(u"AbilityEx1", r.AbilityEx1);
    field(u"AbilityEx2", r.AbilityEx2);
    field(u"AbilityEx3", r.AbilityEx3);
    field(u"LineDif", r.LineDif);
    field(u"ColorPixelBound", r.ColorPixelBound);
    field(u"GrayPixelBound", r.GrayPixelBound);
    field(u"Gray4bitsPixelBound", r.Gray4bitsPixelBound);
    field(u"LineartPixelBound", r.LineartPixelBound);
    field(u"HalftonePixelBound", r.HalftonePixelBound);
    field(u"ErrorDiffusionPixelBound", r.ErrorDiffusionPixelBound);
    field(u"ChannelsPerPixel", r.ChannelsPerPixel);
    field(u"BitsPerChannel", r.BitsPerChannel);
    field(u"ScannerType", r.ScannerType);
    field(u"HalftoneNum", r.HalftoneNum);
    field(u"ErrorDiffusionNum", r.ErrorDiffusionNum);
    text += u"HalftoneIndex: " + HexDumpBytes(r.HalftoneIndex, sizeof r.HalftoneIndex) + u"\n";
    field(u"MaxShadingTarget", r.MaxShadingTarget);
    field(u"TransparencyMaxWidth", r.TransparencyMaxWidth);
    field(u"TransparencyMaxLength", r.TransparencyMaxLength);
    field(u"FlatbedMaxWidth", r.FlatbedMaxWidth);
    field(u"FlatbedMaxLength", r.FlatbedMaxLength);
    field(u"ADFMaxWidth", r.ADFMaxWidth);
    field(u"ADFMaxLength", r.ADFMaxLength);
    field(u"OpticalResEx", r.OpticalResEx);
    field(u"ASICShadingTableType", r.ASICShadingTableType);
    field(u"ButtonNumber", r.ButtonNumber);
    field(u"AbilityEx4", r.AbilityEx4);
    field(u"AbilityEx5", r.AbilityEx5);
    field(u"AbilityEx6", r.AbilityEx6);
    field(u"AbilityEx7", r.AbilityEx7);
    field(u"YCbCrCapability", r.YCbCrCapability);
    field(u"ADFHardMaxLengthHighByte", r.ADFHardMaxLengthHighByte);
    field(u"ADFHardMaxLength", r.ADFHardMaxLength);
    field(u"AbilityEx8", r.AbilityEx8);
    field(u"AbilityEx9", r.AbilityEx9);
    field(u"AbilityEx10", r.AbilityEx10);
    field(u"AbilityEx11", r.AbilityEx11);
    field(u"AbilityEx12", r.AbilityEx12);
    field(u"AbilityEx13", r.AbilityEx13);
    field(u"AbilityEx14", r.AbilityEx14);
    field(u"AbilityEx15", r.AbilityEx15);
    field(u"AbilityEx16", r.AbilityEx16);
    text += u"AbilityEx17IP: " + HexDumpBytes(r.AbilityEx17IP, sizeof r.AbilityEx17IP) + u"\n";
    field(u"AbilityEx18", r.AbilityEx18);
    field(u"ADFMaxWidthWithOverscan", r.ADFMaxWidthWithOverscan);
    field(u"ADFOverscanOffset", r.ADFOverscanOffset);
    // The text is an argument, not the format, because names sent by the device could contain a
    // percent sign.
    _LogDataFmtInfo(u"%s", text.c_str());
}
