// SET WINDOW in both command sets and the image read.
#include "lld/device/engine_interface.h"

#include <algorithm>
#include <cstring>

#include "command_trace.h"
#include "support/hex_dump.h"

namespace {

// Sends the scan window to the scanner in one of two command forms and reads image chunks back,
// sorting failed reads by the sense data they leave. The older form sends the caller's own list,
// byte-swapped around the command, while the new form sends a separate block built from the list's
// descriptor. The read picks its command by m_bNewCommandSet and on failure uses m_EngineSense to
// tell image conditions from other errors. Sending a window in the new form also records in
// m_bNoADFWindow whether the feeder mode was zero.
constexpr BYTE kOpSetWindow = 0x24;
constexpr BYTE kOpSetWindowNew = 0xE4;
constexpr DWORD kScsiLongBlockSize = 10;
constexpr DWORD kNewBlockSize = 12;
constexpr DWORD kListHeaderSize = offsetof(EngineWindowParameterList, Desc);
constexpr BYTE kAdfBits45 = 0x30;
constexpr BYTE kDataTypeImage = 0;
constexpr BYTE kSenseKeyMediumError = 3;
constexpr BYTE kAscImageEnd = 0x80;
constexpr BYTE kAscqEndOfImage = 0x04;
constexpr BYTE kAscqBlankPage = 0x21;
constexpr BYTE kAscqRestartBoundary = 0x22;

// Every field of the list, one line each, as the data log shows a window.
std::u16string WindowText(const EngineWindowParameterList& list)
{
    const EngineWindow& d = list.Desc;
    std::u16string text = CLogInterface::FormatString(u"Data.Reserved: %s\n", HexDumpBytes(list.Reserved, 6).c_str());
    auto line = [&text](const char16_t* format, unsigned value) { text += CLogInterface::FormatString(format, value); };
    line(u"Data.Length: 0x%04X\n", list.Length);
    line(u"Desc.Identify: 0x%02X\n", d.Identify);
    line(u"Desc.XRes: 0x%04X\n", d.XRes);
    line(u"Desc.YRes: 0x%04X\n", d.YRes);
    line(u"Desc.XStart: 0x%08X\n", d.XStart);
    line(u"Desc.YStart: 0x%08X\n", d.YStart);
    line(u"Desc.Width: 0x%08X\n", d.Width);
    line(u"Desc.Length: 0x%08X\n", d.Length);
    line(u"Desc.Brightness: 0x%02X\n", d.Brightness);
    line(u"Desc.Threshold: 0x%02X\n", d.Threshold);
    line(u"Desc.Contrast: 0x%02X\n", d.Contrast);
    line(u"Desc.ImageComp: 0x%02X\n", d.ImageComp);
    line(u"Desc.BitsPerChannel: 0x%02X\n", d.BitsPerChannel);
    line(u"Desc.HalftoneNum: 0x%04X\n", d.HalftoneNum);
    line(u"Desc.RIF: 0x%02X\n", d.RIF);
    line(u"Desc.BitOrder: 0x%04X\n", d.BitOrder);
    line(u"Desc.CompressType: 0x%02X\n", d.CompressType);
    line(u"Desc.CompressArg: 0x%02X\n", d.CompressArg);
    line(u"Desc.wPaperLength: 0x%04X\n", d.wPaperLength);
    text += CLogInterface::FormatString(u"Desc.Reserved2: %s\n", HexDumpBytes(d.Reserved2, 4).c_str());
    line(u"Desc.VendorSP: 0x%02X\n", d.VendorSP);
    line(u"Desc.VSPLength: 0x%02X\n", d.VSPLength);
    line(u"Desc.ADF: 0x%02X\n", d.ADF);
    line(u"Desc.Highlight: 0x%02X\n", d.Highlight);
    line(u"Desc.Shadow: 0x%02X\n", d.Shadow);
    line(u"Desc.PixelNum: 0x%04X\n", d.PixelNum);
    line(u"Desc.LineNum: 0x%04X\n", d.LineNum);
    line(u"Desc.UseTrans: 0x%02X\n", d.UseTrans);
    line(u"Desc.IRExposureFactor: 0x%02X\n", d.IRExposureFactor);
    line(u"Desc.RExposure: 0x%04X\n", d.RExposure);
    line(u"Desc.GExposure: 0x%04X\n", d.GExposure);
    line(u"Desc.BExposure: 0x%04X\n", d.BExposure);
    line(u"Desc.SetCapEx1: 0x%02X\n", d.SetCapEx1);
    line(u"Desc.AutofocusLinesPerSteps: 0x%02X\n", d.AutofocusLinesPerSteps);
    line(u"Desc.HiBytePixelNum: 0x%02X\n", d.HiBytePixelNum);
    line(u"Desc.HiByteLineNum: 0x%02X\n", d.HiByteLineNum);
    line(u"Desc.BackgroundLines: 0x%02X\n", d.BackgroundLines);
    line(u"Desc.PagesPerJob: 0x%02X\n", d.PagesPerJob);
    line(u"Desc.MFDenable: 0x%02X\n", d.MFDenable);
    // Goes around the lambda because this value is shown as a signed decimal, while the lambda
    // takes unsigned values.
    text += CLogInterface::FormatString(u"Desc.MFDlevel: %d\n", static_cast<int>(d.MFDlevel));
    return text;
}

} // namespace

BOOL CEngineInterface::SetWindow(EngineWindowParameterList& list)
{
    CommandTrace trace(*this, u"SetWindow");
    // Taken before the swap, while Length is still in host order. With the 8-byte header, a Length
    // of 72 gives 80 bytes; a sum larger than the structure is refused, since the command would
    // run past its end.
    const DWORD listLength = kListHeaderSize + list.Length;
    if (listLength > sizeof list)
        return trace.Return(RefuseParameter(u"SetWindow"));
    // Logged before the swap so that the values read in host order; the text is built only when
    // data logging is on.
    if (DataLogged(*this))
        _LogDataFmtInfo(u"%s", WindowText(list).c_str());
    const BYTE block[kScsiLongBlockSize] = {kOpSetWindow, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(listLength), 0};
    SwapWindowParameterList(list);
    const BOOL result = DoSCSICommand(block, kScsiLongBlockSize, &list, listLength, kDataOut);
    // The same swap undoes itself, giving the caller host order back whether or not the command
    // succeeded.
    SwapWindowParameterList(list);
    return trace.Return(result);
}

BOOL CEngineInterface::SetWindowNew(EngineWindowParameterList& list)
{
    CommandTrace trace(*this, u"SetWindow");
    // Bits 4 and 5 are cleared only when both are set, and in the caller's own list: 0xB0 becomes
    // 0x80, while 0x90 stays. Bit 4 feeds byte 55 of the block, so this has to come before the
    // build.
    if ((list.Desc.ADF & kAdfBits45) == kAdfBits45)
        list.Desc.ADF = static_cast<BYTE>(list.Desc.ADF & ~kAdfBits45);
    auto window = BuildNewWindowBlock(list.Desc, {m_ulBaseResolution, m_bMultifeedOption, m_bMultifeedFlag2});
    // Bytes 43 and 44 hold the feeder mode, zero when bit 7 of ADF is clear. The flag is set
    // before sending and so changes even if the command fails.
    m_bNoADFWindow = window[43] == 0 && window[44] == 0;
    BYTE block[kNewBlockSize] = {kOpSetWindowNew};
    block[10] = static_cast<BYTE>(kNewWindowBlockSize);
    return trace.Return(DoSCSICommand(block, kNewBlockSize, window.data(), kNewWindowBlockSize, kDataOut));
}

BOOL CEngineInterface::ReadImageData(BYTE* buffer, DWORD length, DWORD& count, BOOL& endOfImage, DWORD& width,
                                      DWORD& imageLength, DWORD& extra, DWORD& moved, BOOL* optionalFlag)
{
    CommandTrace trace(*this, u"ReadImageData");
    if (optionalFlag != nullptr)
        *optionalFlag = FALSE;
    const BOOL read = m_bNewCommandSet ? ReadNew(kDataTypeImage, buffer, length) : Read(kDataTypeImage, buffer, length);
    moved = m_EngineSense.CommandInfo;
    if (read) {
        count = m_ulBytesMoved; // a short chunk counts what arrived, never more than was asked
        endOfImage = FALSE;
        return trace.Return(TRUE);
    }
    count = 0;
    const EngineSense& sense = m_EngineSense;
    // The key byte carries flags beside the key, so the key is masked; the incorrect-length flag
    // qualifies with any key. ASC must be 0x80 in both cases.
    const bool imageCondition = ((sense.SenseKey & kSenseKeyMask) == kSenseKeyMediumError ||
                                 (sense.SenseKey & kSenseIncorrectLength)) &&
                                sense.ASC == kAscImageEnd;
    const bool known = sense.ASCQ == kAscqEndOfImage || sense.ASCQ == kAscqBlankPage ||
                       sense.ASCQ == kAscqRestartBoundary;
    if (!imageCondition || !known)
        return trace.Return(FALSE);

    // endOfImage is also an input here: TRUE makes info the bytes missing, FALSE the bytes valid.
    // With length 1000 and info 300, count is 700 or 300, then limited to moved. An info above
    // length gives length, which keeps the subtraction from wrapping.
    const DWORD info = sense.InfoBytes;
    if (info > length)
        count = length;
    else
        count = endOfImage ? length - info : info;
    // What the scanner says is valid never exceeds what arrived.
    count = std::min(count, moved);
    width = sense.ImageWidth();
    imageLength = sense.ImageLength();
    extra = sense.ImageExtra;
    switch (sense.ASCQ) {
    case kAscqEndOfImage: endOfImage = TRUE; return trace.Return(TRUE);
    // A blank page fails the call, yet count, the sizes and endOfImage are already filled in.
    case kAscqBlankPage: endOfImage = TRUE; return trace.Return(FALSE);
    default:
        if (optionalFlag != nullptr)
            *optionalFlag = TRUE;
        return trace.Return(TRUE);
    }
}
