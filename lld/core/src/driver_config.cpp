// The scanner's configuration read at open (inquiry, imprinter, panel strings, NVRAM, power
// time-out corrections) and the ZNRScanner information document.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver_objects.h"
#include "driver_utilities.h"
#include "platform/usb.h"
#include "scanlld/scanlld.h"
#include "settings/scanner_text.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr BYTE kScannerDevice = 6;
// A filled panel buffer is one prefix of kPanelPrefixSize bytes followed by one entry of this size
// per string, so three strings take 3 * 260 + 7 = 787 bytes.
constexpr std::size_t kPanelEntrySize = 260;
constexpr std::size_t kPanelPrefixSize = 7;
// The panel read's length is a 16-bit number: more strings than this cannot be asked for.
constexpr std::size_t kMaxPanelStrings = (0xFFFF - kPanelPrefixSize) / kPanelEntrySize;
constexpr std::size_t kMaxSerialCharacters = 24;
constexpr std::size_t kMaxFirmwareCharacters = 4;

// The panel strings of the process, read at the first open that talks to a scanner with a panel,
// freed when the last driver object of the process closes.
struct PanelStrings {
    // Guards both fields below. ReadPanelStrings holds it across its scanner commands, so a second
    // open waits for the first one's result instead of reading the strings again.
    std::mutex lock;
    // Empty means not read yet. A successful read stores at least the prefix bytes, even for a
    // count of 0, so it can't be mistaken for a missing one.
    std::vector<BYTE> buffer;
    DWORD headerValue = 0;
};
PanelStrings& Panel()
{
    static PanelStrings* panel = new PanelStrings; // outlives every caller: the unload closes what is left open
    return *panel;
}

// Text that the scanner or the system supplied, safe inside a CDATA section: control characters
// become blanks and a "]]>" is split over two sections.
std::u16string CData(std::u16string text)
{
    text = WithoutControlCharacters(std::move(text));
    std::u16string result = u"<![CDATA[";
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(u"]]>", at);
        if (end == std::u16string::npos) {
            result.append(text, at);
            break;
        }
        // The two brackets stay in the current section and the next one starts at the ">". For
        // "a]]>b", end is 1, so "a]]" is appended, at becomes 3 and the new section begins with
        // ">b". Neither section then holds the full terminator.
        result.append(text, at, end - at + 2);
        result += u"]]><![CDATA[";
        at = end + 2;
    }
    return result + u"]]>";
}

// The content goes in as it stands, without escaping, so text from the scanner or the system has
// to pass through CData first.
void Line(std::u16string& document, const char16_t* name, const std::u16string& content, bool tab = true)
{
    if (tab) document += u'\t';
    document.append(u"<").append(name).append(u">").append(content).append(u"</").append(name).append(u">\r\n");
}

std::u16string Number(DWORD value)
{
    return FormatStringC(u"%d", static_cast<int>(value));
}

// Pads with zeros: 2015, 3, 7 gives "2015 03 07", and a date the scanner never filled in gives
// "0000 00 00".
std::u16string Date(WORD year, WORD month, WORD day)
{
    return FormatStringC(u"%4.4d %2.2d %2.2d", year, month, day);
}

} // namespace

// Without bQueryDevice the settings are built from the records kept in m_pDeviceData and no read
// below runs. With it, the inquiry comes first because the panel and time-out steps depend on it.
// Any failing read returns before Init, so the serial number and firmware version keep their
// former values.
DWORD CZNREngineLLD::GetScannerCfg(bool bQueryDevice)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"GetScannerCfg");
    // The trace is given the address of result, which is why each exit assigns result before
    // returning it. result is declared before the trace so that it outlives it.
    trace.ReturnDWORD(&result);

    EngineInq inquiry = m_pDeviceData->inquiry.Get();
    EngineNVMData nvm = m_pDeviceData->nvm.Get();
    if (bQueryDevice) {
        SetCommandTimeout(5 * m_ulShortTimeout);
        // Cleared so that the check below judges what this read delivered; the kept record would
        // still carry a valid qualifier from an earlier read.
        inquiry = EngineInq{};
        if (!InquiryInUse(inquiry) && inquiry.ProductQualifier != kScannerDevice) {
            Q480_LOG_ERROR(u"GetScannerCfg failed because EngineInq.ProductQualifier=%d", inquiry.ProductQualifier);
            return result = LastCommandError();
        }
        if ((result = ReadImprinter()) != 0) return result;
        if ((result = ReadPanelStrings(inquiry)) != 0) return result;
        // Cleared for the same reason: a BornDay left from the kept record would hide a read that
        // brought nothing.
        nvm = EngineNVMData{};
        if (!ReadNVRAMInUse(nvm) && nvm.BornDay == 0) {
            Q480_LOG_ERROR(u"GetScannerCfg failed because EngineNVMData.BornDay=%d", static_cast<int>(nvm.BornDay));
            return result = LastCommandError();
        }
        // Changes nvm in place, so it must run before Init, which then sees the time-outs the
        // scanner really accepted.
        CorrectPowerTimeouts(inquiry, nvm);
    }
    m_pSettings->m_bCanUpdateFirmware = false;
    if (!m_pSettings->Init(inquiry, nvm, m_strTwainSourceVersion, m_strLLDVersion, this)) {
        Q480_LOG_ERROR(u"GetScannerCfg failed because Init() failed");
        return result = LLD_ERR_CRASHED;
    }
    m_pSettings->m_aulLineAlign = {m_ulLinesPerSide, m_ulLineAlign[0], m_ulLineAlign[1], m_ulLineAlign[2]};
    // Replaces the instance text that OpenScannerSemaphore may have put here. Should the record's
    // text be empty, the next opening of the semaphore fills in the instance text again.
    m_strSerialNumber = ScannerRecordText(nvm.SerialNumber, kMaxSerialCharacters);
    m_strFirmwareVersion = ScannerRecordText(inquiry.ProductReversion, kMaxFirmwareCharacters);
    return result;
}

// The post-imprinter's blocks, New command set only.
DWORD CZNREngineLLD::ReadImprinter()
{
    // A scanner without the imprinter, or with the other command set, is no error: the open goes
    // on and the imprinter settings stay untouched.
    if (!m_EngineScanner.m_bPostImprinter || !m_bUseNewCommandSet) return 0;
    ImprinterInfoBlock inquiry{};
    ImprinterInfoBlock info{};
    ImprinterNvmBlock nvm{};
    if (!m_EngineScanner.GetImprInquiry(inquiry)) {
        Q480_LOG_ERROR(u"GetImprInquiry failed\n");
        return LastCommandError();
    }
    if (!m_EngineScanner.GetImprInfoNew(info)) {
        Q480_LOG_ERROR(u"GetImprInfo failed\n");
        return LastCommandError();
    }
    // The ink levels land in members, not locals, because BuildInfoDocument shows them later when
    // it can't ask the scanner.
    if (!m_EngineScanner.GetImprNVMDataNew(nvm) ||
        !m_EngineScanner.ReadImprInkRemainingNew(m_abInkRemaining[0], m_abInkRemaining[1])) {
        Q480_LOG_ERROR(u"GetImprNVMData failed\n");
        return LastCommandError();
    }
    // Reached only after all four reads worked, so the settings never get a partial set of blocks.
    m_pSettings->InitImprInquiry(inquiry.data(), info.data(), nvm.data());
    return 0;
}

// The panel's strings, once per process, New command set only.
DWORD CZNREngineLLD::ReadPanelStrings(const EngineInq& inquiry)
{
    if (!(inquiry.AbilityEx18 & 0x01) || !m_bUseNewCommandSet) return 0;
    PanelStrings& panel = Panel();
    std::lock_guard guard(panel.lock);
    // The strings belong to the process, so an open of another device also ends here once they
    // have been read.
    if (!panel.buffer.empty()) return 0;
    PanelStringInfoBlock header{};
    if (!m_EngineScanner.ReadLCDStringInfoHeaderNew(header)) {
        Q480_LOG_ERROR(u"ReadLCDStringInfoHeader failed\n");
        return LastCommandError();
    }
    WORD count = 0;
    std::memcpy(&count, header.data() + 8, sizeof count);
    // The cap keeps the buffer size within the WORD passed below. A count of 300 becomes 252,
    // giving 252 * 260 + 7 = 65527 bytes; uncapped it would be 78007 and the cast would cut it
    // off.
    const std::size_t strings = std::min<std::size_t>(count, kMaxPanelStrings);
    std::vector<BYTE> buffer(strings * kPanelEntrySize + kPanelPrefixSize, 0);
    if (!m_EngineScanner.ReadLCDSpecifyStringDataAllNew(buffer.data(), static_cast<WORD>(buffer.size()))) {
        Q480_LOG_ERROR(u"ReadLCDSpecifyStringDataAll failed\n");
        return LastCommandError();
    }
    // The shared fields change only after both reads worked. After a failure the buffer is still
    // empty, so the next open tries again.
    std::memcpy(&panel.headerValue, header.data() + 4, sizeof panel.headerValue);
    panel.buffer = std::move(buffer);
    return 0;
}

// Brings the scanner's power time-outs into their ranges; a value changes only when its send worked.
void CZNREngineLLD::CorrectPowerTimeouts(const EngineInq& inquiry, EngineNVMData& nvm)
{
    TimeoutRanges ranges;
    // A bit mask of the ranges that were found: 1 for off, 2 for sleep, 4 for ERP. A range whose
    // bit is missing must not be used.
    const DWORD found = GetHardwareTimeoutRanges(ranges);
    const bool sleepFound = found & 2;
    auto send = [](BOOL (CZNREngineLLD::*sender)(WORD), CZNREngineLLD& self, WORD value, auto& field) {
        if ((self.*sender)(value)) field = value;
    };
    // Sleep is settled first because the off and ERP values are compared with the resulting
    // nvm.PowerSavingTime.
    if (sleepFound) {
        if (nvm.PowerSavingTime > ranges.sleep.maximum)
            send(&CZNREngineLLD::SendPowerSavingTime, *this, static_cast<WORD>(ranges.sleep.maximum), nvm.PowerSavingTime);
        if (nvm.PowerSavingTime < ranges.sleep.minimum)
            send(&CZNREngineLLD::SendPowerSavingTime, *this, static_cast<WORD>(ranges.sleep.minimum), nvm.PowerSavingTime);
    }
    // Off and ERP stay inside their range and, when not 0, never below the sleep time-out.
    auto wanted = [&](WORD value, const PowerTimeoutRange& range, bool rangeFound) {
        if (!rangeFound) return value;
        // std::clamp is undefined when the upper bound is below the lower one, so a range of 10 to
        // 0 is treated as 10 to 10.
        DWORD target = std::clamp<DWORD>(value, range.minimum, std::max(range.minimum, range.maximum));
        // With sleep at 60, an off time of 30 is raised to 60, while 0 stays 0.
        if (target != 0 && sleepFound && target < nvm.PowerSavingTime) target = nvm.PowerSavingTime;
        return static_cast<WORD>(target);
    };
    if (IsPowerOffTimeSupported(inquiry)) {
        // A disabled power-off asks for 0 whatever the range says.
        const WORD off = IsPowerOffDisabled() ? 0 : wanted(nvm.PowerOffTime, ranges.off, found & 1);
        if (off != nvm.PowerOffTime) send(&CZNREngineLLD::SendPowerOffTime, *this, off, nvm.PowerOffTime);
    }
    if (IsERPTimeSupported(inquiry)) {
        const WORD erp = wanted(nvm.ERPTime, ranges.erp, found & 4);
        if (erp != nvm.ERPTime) send(&CZNREngineLLD::SendERPTime, *this, erp, nvm.ERPTime);
    }
}

// Emptying the buffer also resets the "already read" mark, so the next open that needs the strings
// reads them again. Calling it when nothing was read does no harm.
void FreePanelStrings()
{
    PanelStrings& panel = Panel();
    std::lock_guard guard(panel.lock);
    panel.buffer.clear();
    panel.buffer.shrink_to_fit();
    panel.headerValue = 0;
}

// Works on an open or a locked object. If it is only open, a lock is tried without waiting; when
// another holder has the scanner, the document is still built, from the kept NVRAM record.
DWORD CZNREngineLLD::GetScannerInfoString(BSTR* pstrOut)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"GetScannerInfoString");
    trace.ReturnDWORD(&result, u"pstrOut = 0x%p", static_cast<void*>(pstrOut));
    *pstrOut = nullptr;
    if (m_ulStatus == LLD_STATUS_CLOSED) {
        Q480_LOG_ERROR(u"GetScannerInfoString failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    const DWORD noWait = 0;
    // True only when this call took the lock, so a lock the caller already held is not released
    // below.
    const bool lockedHere = m_ulStatus == LLD_STATUS_OPEN && LockScanner(&noWait, sizeof noWait) == 0;
    EngineNVMData nvm = m_pDeviceData->nvm.Get();
    // Tests the status, not lockedHere, so that a lock held before the call also leads to a fresh
    // read.
    if (m_ulStatus == LLD_STATUS_LOCKED) {
        SetCommandTimeout(m_ulDefaultTimeout);
        nvm = EngineNVMData{};
        if (!ReadNVRAMInUse(nvm) && nvm.BornDay == 0) {
            Q480_LOG_ERROR(u"GetScannerCfg failed because EngineNVMData.BornDay=%d", static_cast<int>(nvm.BornDay));
            // Taken before the unlock, so nothing the unlock does can change the error reported.
            result = LastCommandError();
            if (lockedHere) UnlockScanner();
            return result;
        }
    }
    // Built while the lock is held, so its reads never meet another process's scan.
    const std::u16string document = BuildInfoDocument(nvm);
    if (lockedHere) UnlockScanner();
    *pstrOut = platform::AllocBstr(document);
    trace.TraceParams(u"*pstrOut = \r\n%s", pstrOut, TRACE_WIDE_POINTER);
    return result;
}

std::u16string CZNREngineLLD::BuildInfoDocument(const EngineNVMData& nvm)
{
    // The tray height and the ink are read from the scanner only under the lock, so the document
    // never talks to a scanner another process is scanning with; otherwise the last values stand.
    const bool talks = m_ulStatus == LLD_STATUS_LOCKED;
    std::u16string d = u"<ZNRScanner>\r\n";
    Line(d, u"ProductName", CData(m_pSettings->m_strProductName));
    Line(d, u"VendorName", CData(m_pSettings->m_strVendorName));
    Line(d, u"ModelID", CData(FormatStringC(u"%.4X", m_pSettings->m_ulModelID)));
    Line(d, u"VendorID", CData(FormatStringC(u"%.4X", platform::kScannerUsbVendorId)));
    Line(d, u"ScannerModel", CData(m_pSettings->m_strModelName));
    Line(d, u"SerialNumber", CData(m_strSerialNumber));
    Line(d, u"FirmwareVersion", CData(m_strFirmwareVersion));
    Line(d, u"DriverVersion", CData(m_strLLDVersion));
    Line(d, u"TWAINDSVersion", CData(m_strTwainSourceVersion));
    Line(d, u"DateOfManufacture", CData(Date(nvm.BornYear, nvm.BornMonth, nvm.BornDay)));
    Line(d, u"DateOfFirstScan", CData(Date(nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay)));
    Line(d, u"PowerSaveTimeout", Number(nvm.PowerSavingTime));
    // Elements for features the scanner lacks are left out, not written as 0, so a reader must
    // expect them to be absent.
    if (IsPowerOffTimeSupported(m_pDeviceData->inquiry.Get())) Line(d, u"PowerOffTimeout", Number(nvm.PowerOffTime));
    if (IsERPTimeSupported(m_pDeviceData->inquiry.Get())) Line(d, u"ERPTimeout", Number(nvm.ERPTime));
    if (IsTrayHeightSupported()) {
        TrayAbility tray{};
        // A failed read keeps the previous height, and the line is written either way.
        if (talks && m_EngineScanner.ReadInputTrayAbility(tray)) m_wTrayHeight = tray.back();
        Line(d, u"TrayHeight", Number(m_wTrayHeight));
    }
    Line(d, u"PadScanCount", Number(nvm.PadScanCount));
    Line(d, u"RollerScanCount", Number(nvm.RollerCount));
    Line(d, u"ADFCount", Number(nvm.ADFSingleScanCount + nvm.ADFDuplexScanCount));
    Line(d, u"ADFSimplexCount", Number(nvm.ADFSingleScanCount));
    Line(d, u"ADFDuplexCount", Number(nvm.ADFDuplexScanCount));
    Line(d, u"ADFMultifeedCount", Number(nvm.MultifeedCount));
    Line(d, u"ADFJamCount", Number(nvm.JamCount));
    Line(d, u"CleanCounter", Number(nvm.CleanCounter));
    Line(d, u"FlatbedScanCount", Number(nvm.FlatbedScanCount));
    Line(d, u"ReverseRollerCount", Number(nvm.ReverseRollerCount));
    Line(d, u"PickupRollerCount", Number(nvm.PickupRollerCount));
    Line(d, u"FrictionRollerCount", Number(nvm.FrictionRollerCount));
    Line(d, u"CanUpdateFirmware", m_pSettings->m_bCanUpdateFirmware ? u"1" : u"0");
    Line(d, u"DefaultFirmwareVersion", m_pSettings->GetDefaultFirmwareVersion());
    // The ink line follows a different rule from the tray height: without the lock it shows the
    // last levels, but when a read under the lock fails it is left out.
    if (m_EngineScanner.m_bPostImprinter) {
        Line(d, u"FrontPostImprinter", u"1");
        // The ink level is read only while this object holds the scanner; else the last one read.
        if (m_bUseNewCommandSet &&
            (!talks || m_EngineScanner.ReadImprInkRemainingNew(m_abInkRemaining[0], m_abInkRemaining[1])))
            Line(d, u"ImprInkRemaining", FormatStringC(u"%d.%d", m_abInkRemaining[0], m_abInkRemaining[1]), false);
    }
    return d + u"</ZNRScanner>\r\n";
}
