// The New set's own blocks: image processing, the double-feed buttons and sensors, the
// imprinter, the panel's strings and images, and the input tray.
#include "lld/device/engine_interface.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "command_trace.h"

namespace {

using Form = CommandTrace::Form;
using device_bytes::SwapFields;

// Data type codes handed to SendNew and ReadNew. kTypePanelString and kTypeTray serve both
// directions, so a change to either affects a send and a read.
constexpr WORD kTypeImageProcessing = 0x98;
constexpr WORD kTypeDecisionReset = 0xFF;
constexpr WORD kTypeUltrasonicSensors = 0x8E;
constexpr WORD kTypeImprinterInquiry = 0x200;
constexpr WORD kTypeImprinterInfo = 0x201;
constexpr WORD kTypeImprinterParameters = 0x202;
constexpr WORD kTypeImprinterPageSetting = 0x203;
constexpr WORD kTypeImprinterNvm = 0x20B;
constexpr WORD kTypeImprinterEnable = 0x20C;
constexpr WORD kTypeImprinterRun = 0x20D;
constexpr WORD kTypeInkRemaining = 0x20F;
constexpr WORD kTypeImprinterClean = 0x211;
constexpr WORD kTypePanelImage = 0xF0;
constexpr WORD kTypePanelString = 0xE2;
constexpr WORD kTypePanelStringInfo = 0xE0;
constexpr WORD kTypeTray = 0xD5;

constexpr BYTE kOpDoubleFeedButtons = 0xE8;
constexpr DWORD kDoubleFeedAnswerSize = 36;
constexpr DWORD kPanelImageHeaderSize = 10;
constexpr DWORD kPanelImagePieceSize = 1086;
constexpr DWORD kPanelStringEntrySize = 260;
constexpr DWORD kPanelStringsHeaderSize = 7;
// Also the least size at which the four length bytes at offset 3 can be read, since they end at
// byte 6.
constexpr DWORD kImprinterHeaderSize = 7; // bytes 0-6: form byte and block length

template <std::size_t N>
using Block = std::array<BYTE, N>;

// An 8-byte imprinter command: the imprinter form with its length, byte 7 the command.
Block<8> ImprinterCommand(BYTE command)
{
    // The block starts zeroed, so only the form, length and command bytes need setting. Command
    // 0x02 gives 00 00 01 00 00 00 08 02.
    Block<8> block{};
    block[2] = 0x01;
    device_bytes::PutBE32(block, 3, 8);
    block[7] = command;
    return block;
}

// Reverses the two-byte fields at the offsets in words and the four-byte fields at those in longs.
// Reversing twice restores the value, so the same helper serves blocks going out and answers
// coming in, but no field may be listed twice or overlap another.
void SwapInPlace(BYTE* bytes, std::size_t size, std::initializer_list<std::size_t> words,
                 std::initializer_list<std::size_t> longs)
{
    SwapFields({bytes, size}, size, 2, words);
    SwapFields({bytes, size}, size, 4, longs);
}

} // namespace

BOOL CEngineInterface::SendIPNew(const ImageProcessingBlock& block)
{
    // Returns before any command runs, so m_ulLastError still holds what an earlier command left
    // there.
    if (!m_bNewCommandSet)
        return FALSE;
    CommandTrace trace(*this, u"SendIPNew", Form::EntryWithStopAndExit);
    // The header is stamped on a copy because the caller's block is const. Bytes 2 to 5 are
    // overwritten whatever they held; all others go out as given.
    ImageProcessingBlock copy = block;
    copy[2] = 0x02;
    copy[3] = 0x44;
    copy[4] = 0;
    copy[5] = 0;
    return trace.Return(SendNew(kTypeImageProcessing, copy.data(), copy.size()));
}

// MEDIA CHECK's operation code asking for the decision buttons: byte 9 = 3, 36 bytes.
BOOL CEngineInterface::GetDFDButtonNew(BYTE& state)
{
    CommandTrace trace(*this, u"GetDFDButtonNew");
    BYTE command[12] = {kOpDoubleFeedButtons};
    command[9] = 0x03;
    // Tells the scanner how long an answer to send; it must match the buffer passed below.
    command[10] = static_cast<BYTE>(kDoubleFeedAnswerSize);
    Block<kDoubleFeedAnswerSize> answer{};
    const BOOL result = DoSCSICommand(command, sizeof command, answer.data(), answer.size(), kDataIn);
    // Set even when the command failed. The answer starts zeroed, so 0 may only mean that nothing
    // arrived; check the result first.
    state = answer[4];
    Q480_LOG_DATA_INFO(u"DFD Status : 0x%02X", state);
    return trace.Return(result);
}

BOOL CEngineInterface::SendResetDFDSelectionNew()
{
    CommandTrace trace(*this, u"SendResetDFDSelectionNew", Form::EntryWithStopAndExit);
    // Byte 3 is the block's own size, 0x0C for 12 bytes; the bytes not listed are zero.
    const Block<12> block{0, 0, 0x01, 0x0C, 0x01};
    return trace.Return(SendNew(kTypeDecisionReset, block.data(), block.size()));
}

BOOL CEngineInterface::SendControlIndividualUltrasonicSensorNew(const UltrasonicSensorSwitches& switches)
{
    CommandTrace trace(*this, u"SendControlIndividualUltrasonicSensorNew", Form::EntryWithStopAndExit);
    // The three switches go out unchecked in bytes 4 to 6, after a length byte of 7.
    const Block<7> block{0, 0, 0x01, 0x07, switches[0], switches[1], switches[2]};
    return trace.Return(SendNew(kTypeUltrasonicSensors, block.data(), block.size()));
}

// Bytes 3-6 hold the block's length in host order; they go out big-endian and stay so.
BOOL CEngineInterface::SetImprPageSettingNew(BYTE* block, DWORD blockSize)
{
    if (!m_bNewCommandSet)
        return FALSE;
    CommandTrace trace(*this, u"SetImprPageSettingNew", Form::EntryOnly);
    if (block == nullptr || blockSize < kImprinterHeaderSize)
        return RefuseParameter(u"SetImprPageSettingNew");
    DWORD length = 0;
    // Copied bytewise because offset 3 is not aligned for a DWORD.
    std::memcpy(&length, block + 3, sizeof length);
    // The block's own length decides how much is sent, so it must cover the header and stay within
    // the caller's buffer. With blockSize 100 and a length of 40, 40 bytes go out.
    if (length < kImprinterHeaderSize || length > blockSize)
        return RefuseParameter(u"SetImprPageSettingNew");
    // This changes the caller's buffer, so bytes 3-6 must be refilled before the block is sent
    // again. A length of 40 is left as 00 00 00 28, which a little-endian host would read back as
    // 0x28000000.
    device_bytes::PutBE32({block, blockSize}, 3, length);
    return SendNew(kTypeImprinterPageSetting, block, length);
}

// The name is passed in so that the trace shows the public method called and not this shared
// helper.
BOOL CEngineInterface::SendImprinterCommand(const char16_t* name, WORD dataType, BYTE command)
{
    CommandTrace trace(*this, name, Form::EntryOnly);
    const Block<8> block = ImprinterCommand(command);
    return SendNew(dataType, block.data(), block.size());
}

BOOL CEngineInterface::CleanImprinterNew() { return SendImprinterCommand(u"CleanImprinterNew", kTypeImprinterClean, 0x01); }
BOOL CEngineInterface::StartImprinterNew() { return SendImprinterCommand(u"StartImprinterNew", kTypeImprinterRun, 0x01); }
// Start and stop share one data type; only the command byte tells them apart.
BOOL CEngineInterface::StopImprinterNew() { return SendImprinterCommand(u"StopImprinterNew", kTypeImprinterRun, 0x02); }
BOOL CEngineInterface::EnableImprinterNew()
{
    return SendImprinterCommand(u"EnableImprinterNew", kTypeImprinterEnable, 0x01);
}
BOOL CEngineInterface::DisableImprinterNew()
{
    return SendImprinterCommand(u"DisableImprinterNew", kTypeImprinterEnable, 0x00);
}

BOOL CEngineInterface::ReadImprInkRemainingNew(BYTE& first, BYTE& second)
{
    CommandTrace trace(*this, u"ReadImprInkRemainingNew", Form::EntryOnly);
    // Seven header bytes, then the two values. Zeroed first, so a read that delivers nothing
    // yields 0 for both, and only the result tells that from a real 0.
    Block<9> answer{};
    const BOOL result = ReadNew(kTypeInkRemaining, answer.data(), answer.size());
    first = answer[7];
    second = answer[8];
    return result;
}

BOOL CEngineInterface::SetImprParameterNew(const ImprinterParameterBlock& parameters)
{
    CommandTrace trace(*this, u"SetImprParameterNew", Form::EntryOnly);
    ImprinterParameterBlock copy = parameters;
    copy[2] = 0x01;
    device_bytes::PutBE32(copy, 3, static_cast<std::uint32_t>(copy.size()));
    // Five adjacent four-byte fields, bytes 7 to 26. The length at offset 3 is already big-endian
    // and must stay out of this list, or it would be turned back. Working on the copy keeps the
    // caller's parameters in host order for another call.
    SwapInPlace(copy.data(), copy.size(), {}, {7, 11, 15, 19, 23});
    return SendNew(kTypeImprinterParameters, copy.data(), copy.size());
}

BOOL CEngineInterface::GetImprNVMDataNew(ImprinterNvmBlock& data)
{
    CommandTrace trace(*this, u"GetImprNVMDataNew", Form::EntryOnly);
    ImprinterNvmBlock answer{};
    const BOOL result = ReadNew(kTypeImprinterNvm, answer.data(), answer.size());
    data = answer;
    // The four bytes at offset 3 are not converted here, unlike in GetImprInfoNew, so they stay as
    // received.
    SwapInPlace(data.data(), data.size(), {55, 57, 59, 113, 115, 117}, {17, 21, 25});
    return result;
}

BOOL CEngineInterface::GetImprInfoNew(ImprinterInfoBlock& info)
{
    CommandTrace trace(*this, u"GetImprInfoNew", Form::EntryOnly);
    ImprinterInfoBlock answer{};
    const BOOL result = ReadNew(kTypeImprinterInfo, answer.data(), answer.size());
    info = answer;
    // Byte 25 lies between the fields at 23 and 26 and is left alone.
    SwapInPlace(info.data(), info.size(), {23, 42, 44}, {3, 7, 11, 15, 19, 26, 30, 34, 38});
    return result;
}

BOOL CEngineInterface::GetImprInquiry(ImprinterInfoBlock& inquiry)
{
    CommandTrace trace(*this, u"GetImprInquiry", Form::EntryOnly);
    ImprinterInfoBlock answer{};
    const BOOL result = ReadNew(kTypeImprinterInquiry, answer.data(), answer.size());
    inquiry = answer;
    // Shares its block type with GetImprInfoNew but not its layout: only the field at 14 is
    // converted, so that method's offsets do not apply.
    SwapInPlace(inquiry.data(), inquiry.size(), {}, {14});
    return result;
}

// N pieces of image data behind the 10-byte header; the caller's block must hold them all.
BOOL CEngineInterface::SendLCDDisplayData(BYTE* block, DWORD blockSize)
{
    CommandTrace trace(*this, u"SendLCDDisplayData", Form::EntryWithStopAndExit);
    if (block == nullptr || blockSize < kPanelImageHeaderSize)
        return trace.Return(RefuseParameter(u"SendLCDDisplayData"));
    // Byte 9 is the piece count: 2 pieces give 2 * 1086 + 10 = 2182 bytes, and 0 gives the header
    // alone. Even 255 pieces stay far below the DWORD limit.
    const DWORD length = block[9] * kPanelImagePieceSize + kPanelImageHeaderSize;
    if (length > blockSize)
        return trace.Return(RefuseParameter(u"SendLCDDisplayData"));
    std::span<BYTE> header(block, kPanelImageHeaderSize);
    header[0] = header[1] = 0;
    header[2] = 0x02;
    device_bytes::PutBE32(header, 3, length);
    // Reversed in the caller's own block, so sending it again without refilling bytes 7 and 8
    // would send them in the wrong order.
    SwapFields(header, header.size(), 2, {7});
    return trace.Return(SendNew(kTypePanelImage, block, length));
}

BOOL CEngineInterface::SendLCDSpecifyStringDataNew(PanelStringBlock& block)
{
    CommandTrace trace(*this, u"SendLCDSpecifyStringDataNew", Form::EntryWithStopAndExit);
    // Also done in the caller's block: the fields at 0 and 5 must be set again in host order
    // before each send.
    SwapFields(block, block.size(), 2, {0, 5});
    block[2] = 0x02;
    device_bytes::PutBE16(block, 3, static_cast<WORD>(block.size()));
    return trace.Return(SendNew(kTypePanelString, block.data(), block.size()));
}

// Converts only what lies inside the caller's length: the header fields, then the string number
// of every whole entry within both that length and the total the scanner states.
BOOL CEngineInterface::ReadLCDSpecifyStringDataAllNew(BYTE* buffer, WORD length)
{
    CommandTrace trace(*this, u"ReadLCDSpecifyStringDataAllNew", Form::EntryWithStopAndExit);
    if (buffer == nullptr)
        return trace.Return(RefuseParameter(u"ReadLCDSpecifyStringDataAllNew"));
    const BOOL result = ReadNew(kTypePanelString, buffer, length);
    // Must come before the total is read below, as this puts it into host order.
    SwapInPlace(buffer, length, {0}, {3});
    if (length >= kPanelStringsHeaderSize) {
        DWORD total = 0;
        std::memcpy(&total, buffer + 3, sizeof total);
        // The total comes from the scanner and may exceed the buffer, so the smaller of the two
        // bounds the loop.
        const DWORD n = std::min<DWORD>(length, total);
        // Without room for one whole entry the unsigned subtraction below would wrap to a huge
        // count.
        if (n >= kPanelStringsHeaderSize + kPanelStringEntrySize) {
            // Index of the last whole entry. For n = 700 it is (700 - 7 - 260) / 260 = 1, so the
            // entries at 7 and 267 are converted and the partial one at 527 is not.
            const DWORD last = (n - kPanelStringsHeaderSize - kPanelStringEntrySize) / kPanelStringEntrySize;
            for (DWORD k = 0; k <= last; ++k)
                SwapFields({buffer, length}, length, 2, {kPanelStringsHeaderSize + kPanelStringEntrySize * k});
        }
    }
    return trace.Return(result);
}

BOOL CEngineInterface::ReadLCDStringInfoHeaderNew(PanelStringInfoBlock& info)
{
    CommandTrace trace(*this, u"ReadLCDStringInfoHeaderNew", Form::EntryWithStopAndExit);
    const BOOL result = ReadNew(kTypePanelStringInfo, info.data(), info.size());
    SwapInPlace(info.data(), info.size(), {0, 8}, {4});
    return trace.Return(result);
}

BOOL CEngineInterface::ReadInputTrayAbility(TrayAbility& values)
{
    CommandTrace trace(*this, u"ReadInputTrayAbility", Form::EntryWithStopAndExit);
    Block<32> answer{};
    const BOOL result = ReadNew(kTypeTray, answer.data(), answer.size());
    // Value i sits at byte 4 + 2 * i, so the 32-byte answer has room for at most 14 values; a
    // larger TrayAbility needs a larger answer.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = device_bytes::GetBE16(answer, 4 + 2 * i);
    Q480_LOG_DATA_INFO(u"\nCurrentHeight: %d", values.back());
    return trace.Return(result);
}

BOOL CEngineInterface::SendTrayHeight(WORD height)
{
    CommandTrace trace(*this, u"SendTrayHeight", Form::EntryWithStopAndExit);
    Q480_LOG_DATA_INFO(u"\nTrayHeight: %d", height);
    // Byte 3 is the block size and the height follows big-endian: 300 goes out as 01 2C.
    Block<6> block{0, 0, 0, 0x06};
    device_bytes::PutBE16(block, 4, height);
    return trace.Return(SendNew(kTypeTray, block.data(), block.size()));
}
