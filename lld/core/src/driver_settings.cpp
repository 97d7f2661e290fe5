// The settings codes (supported, current, write, reset), the power time-out ranges and sends,
// the unit reset and the cancel of a running scan.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "driver_objects.h"
#include "driver_utilities.h"
#include "lld/device/scanner_errors.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "scanlld/scanlld.h"
#include "settings/msxml6_store_bstr.h"
#include "support/func_trace.h"

namespace {

// Hands out the settings texts, applies settings requests, sends changed time-outs to the scanner,
// resets the unit and ends a running scan. A write is applied to the settings first; the time-outs
// in the NVRAM copy before and after it are then compared, and the differences go out under a
// scanner lock. m_ulStatus and m_dwScanState decide what is allowed. The command layer holds only
// the last error, so it has to be read before a further command is sent.
constexpr BYTE kReleaseCancel = 1;
constexpr BYTE kReleaseJob = 2;
// LockScanner reads this through a pointer and gives the full value to each of its two waits, the
// semaphore's and the older driver's event's.
constexpr DWORD kSettingsLockTimeout = 1500;
// One bit for each range, so that the flags can be combined: off and ERP found without sleep give
// 1 | 4 = 5.
constexpr DWORD kOffFlag = 1;
constexpr DWORD kSleepFlag = 2;
constexpr DWORD kErpFlag = 4;

// A plain, case-sensitive search of the text, not an XML parse: a name anywhere in the request
// counts. A false hit costs only a comparison that finds no change.
bool NamesTimeouts(const WCHAR* text)
{
    // A string_view must not be built from a null pointer, so a null request is searched as an
    // empty text.
    const std::u16string_view request(text ? text : u"");
    return request.find(u"SleepTimeout") != std::u16string_view::npos ||
           request.find(u"OffTimeout") != std::u16string_view::npos ||
           request.find(u"ERPTimeout") != std::u16string_view::npos;
}

// A range attribute read as a decimal integer, fallback when missing.
DWORD RangeAttribute(MSXML6StoreBSTR& store, const char16_t* name, DWORD fallback)
{
    const int value = store.GetAttributeInt(name, static_cast<int>(fallback));
    // Keeps the range within a WORD, the type in which time-outs are sent: -5 becomes 0 and 70000
    // becomes 65535.
    return static_cast<DWORD>(std::clamp(value, 0, 0xFFFF));
}

} // namespace

DWORD CZNREngineLLD::GetScannerSupportedString(BSTR* pstrOut)
{
    CFuncTraceHolder trace(*this, u"GetScannerSupportedString");
    trace.TraceMessage(u"pstrOut = 0x%p", static_cast<void*>(pstrOut));
    *pstrOut = m_pSettings->GetSupported();
    if (!*pstrOut) {
        Q480_LOG_ERROR(u"GetScannerSupportedString failed because m_pSettings->GetSupported failed");
        return LLD_ERR_CRASHED;
    }
    return 0;
}

// Needs no open scanner, as m_ulStatus is not checked. pstrOut must not be null; on success the
// caller owns the BSTR and frees it, on failure it receives null.
DWORD CZNREngineLLD::GetScannerCurrentString(BSTR* pstrOut)
{
    CFuncTraceHolder trace(*this, u"GetScannerCurrentString");
    trace.TraceMessage(u"pstrOut = 0x%p", static_cast<void*>(pstrOut));
    *pstrOut = m_pSettings->GetCurrent();
    if (!*pstrOut) {
        Q480_LOG_ERROR(u"GetScannerCurrentString failed because m_pSettings->GetCurrent failed");
        return LLD_ERR_CRASHED;
    }
    return 0;
}

// Lets a call through when the object is open, or locked between jobs. A fresh lock passes,
// because LockScanner sets the scan state to LLD_BOUNDARY_JOB_END; a closed or scanning object and
// a locked one in mid-job are refused.
DWORD CZNREngineLLD::RequireNoJob(const char16_t* operation)
{
    const bool locked = m_ulStatus == LLD_STATUS_LOCKED;
    if (m_ulStatus == LLD_STATUS_OPEN || (locked && m_dwScanState == LLD_BOUNDARY_JOB_END)) return 0;
    if (locked) Q480_LOG_ERROR(u"%s failed because the job has not ended", operation);
    else Q480_LOG_ERROR(u"%s failed because m_ulStatus is %d", operation, static_cast<int>(m_ulStatus));
    return LLD_ERR_WRONG_SEQUENCE;
}

// The output is cleared first, so a refused call leaves no stale pointer with the caller. When
// only the final GetCurrent fails, the settings have already been reset.
DWORD CZNREngineLLD::ResetCurrentSettings(BSTR* pstrOut)
{
    CFuncTraceHolder trace(*this, u"ResetCurrentSettings");
    trace.TraceMessage(u"pstrOut = 0x%p", static_cast<void*>(pstrOut));
    *pstrOut = nullptr;
    if (const DWORD refused = RequireNoJob(u"ResetCurrentSettings"); refused != 0) return refused;
    if (!m_pSettings->Reset()) {
        Q480_LOG_ERROR(u"ResetCurrentSettings failed m_pSettings->Reset() failed");
        return LLD_ERR_CRASHED;
    }
    *pstrOut = m_pSettings->GetCurrent();
    if (!*pstrOut) {
        Q480_LOG_ERROR(u"ResetCurrentSettings failed m_pSettings->GetCurrent() failed");
        return LLD_ERR_CRASHED;
    }
    return 0;
}

// Both snapshots must be taken before SetCurrent: the NVRAM copy shows which time-outs changed,
// and the settings text is what a refused send goes back to.
DWORD CZNREngineLLD::SetScannerCurrentString(const WCHAR* strIn)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"SetScannerCurrentString");
    trace.ReturnDWORD(&result);
    if ((result = RequireNoJob(u"SetScannerCurrentString")) != 0) return result;
    const bool timeouts = NamesTimeouts(strIn);
    const EngineNVMData nvmBefore = m_pDeviceData->nvm.Get();
    CComBSTR settingsBefore;
    // Attach takes the BSTR over without copying it, so it is freed on each way out.
    settingsBefore.Attach(m_pSettings->GetCurrent());

    result = m_pSettings->SetCurrent(strIn);
    if (result != 0) {
        // An adjusted request sends no time-out: the copy keeps what the scanner has, so that a
        // later request of the adjusted value still finds it changed.
        RestoreTimeoutCopies(nvmBefore);
        Q480_LOG_ERROR(u"SetScannerCurrentString failed because m_pSettings->SetCurrent failed with %d",
                       static_cast<int>(result));
        return result;
    }
    if (!timeouts) return result;
    return result = SendTimeoutChanges(nvmBefore, settingsBefore);
}

// Sends the time-outs the request changed; a refused send or lock leaves the scanner, the NVRAM
// copy and the settings as they were before the request: what was sent before the refusal is
// sent back (best effort).
DWORD CZNREngineLLD::SendTimeoutChanges(const EngineNVMData& before, const CComBSTR& settingsBefore)
{
    const EngineNVMData now = m_pDeviceData->nvm.Get();
    struct TimeoutSend {
        bool changed;
        // A member pointer lets one loop serve the three sends, and the same entry sends the
        // earlier value back.
        BOOL (CZNREngineLLD::*send)(WORD);
        WORD value;
        WORD earlier;
        const char16_t* failure;
    };
    // The order here is the order of sending. With sleep going from 15 to 30 and off staying at
    // 240, only the first entry is marked changed. A change the scanner has no command for is left
    // unmarked and causes no error.
    const TimeoutSend sends[] = {
        {now.PowerSavingTime != before.PowerSavingTime, &CZNREngineLLD::SendPowerSavingTime, now.PowerSavingTime,
         before.PowerSavingTime, u"SetScannerCurrentString failed because SendPowerSavingTime failed with %d"},
        {now.PowerOffTime != before.PowerOffTime && IsPowerOffTimeSupported(m_pDeviceData->inquiry.Get()),
         &CZNREngineLLD::SendPowerOffTime, now.PowerOffTime, before.PowerOffTime,
         u"SetScannerCurrentString failed because SendPowerOffTime failed with %d"},
        {now.ERPTime != before.ERPTime && m_bUseNewCommandSet, &CZNREngineLLD::SendERPTime, now.ERPTime,
         before.ERPTime, u"SetScannerCurrentString failed because SendERPTime failed with %d"},
    };
    if (std::none_of(std::begin(sends), std::end(sends), [](const TimeoutSend& send) { return send.changed; })) {
        SignalWakeupEvent();
        return 0;
    }
    DWORD result = 0;
    bool lockedHere = false;
    // LockScanner also returns 0 on an object that is already locked. Without this check the
    // unlock below would drop a lock the caller took and still relies on.
    if (m_ulStatus == LLD_STATUS_OPEN) {
        result = LockScanner(&kSettingsLockTimeout, sizeof kSettingsLockTimeout);
        lockedHere = result == 0;
    }
    // A failed lock leaves result nonzero, so nothing is sent and the restore below still runs.
    for (std::size_t i = 0; result == 0 && i < std::size(sends); ++i) {
        const TimeoutSend& send = sends[i];
        if (!send.changed || (this->*send.send)(send.value)) continue;
        // Read before the earlier values are sent back, as those commands would replace the error
        // to be reported.
        result = LastCommandError();
        Q480_LOG_ERROR(send.failure, static_cast<int>(result));
        // Covers the entries before the refused one. If sleep 15 to 30 was accepted and off 240 to
        // 60 refused, sleep is sent again as 15 and off is not.
        for (std::size_t sent = 0; sent < i; ++sent) {
            const TimeoutSend& back = sends[sent];
            if (back.changed && !(this->*back.send)(back.earlier))
                Q480_LOG_ERROR(u"SetScannerCurrentString could not send back the time-out %d: %d",
                               static_cast<int>(back.earlier), static_cast<int>(LastCommandError()));
        }
    }
    if (result != 0) {
        RestoreTimeoutCopies(before);
        // The outcome is not looked at, so the caller gets the error that caused the restore.
        m_pSettings->SetCurrent(settingsBefore);
    }
    if (lockedHere) UnlockScanner();
    SignalWakeupEvent();
    return result;
}

// The NVRAM copy's time-outs as they were; its other fields may have changed since (another
// object's counter reset).
void CZNREngineLLD::RestoreTimeoutCopies(const EngineNVMData& before)
{
    m_pDeviceData->nvm.Update([&before](EngineNVMData& nvm) {
        nvm.PowerSavingTime = before.PowerSavingTime;
        nvm.PowerOffTime = before.PowerOffTime;
        nvm.ERPTime = before.ERPTime;
    });
}

// Fills the ranges found in the embedded XML and returns a flag for each. A range without a flag
// keeps what the caller put in, except that sleep may still be changed by the registry and the
// final clamp; the caller therefore has to initialise the structure.
DWORD CZNREngineLLD::GetHardwareTimeoutRanges(TimeoutRanges& ranges)
{
    CComBSTR text;
    HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadEmbeddedSupportedSettings));
    if (!GetXMLfromResources(module, text, IDR_XML_SUPPORTED_SETTINGS)) return 0;
    DWORD flags = 0;
    const bool northAmerica = IsNorthAmericaLocale();
    // For off and ERP only the maximum comes from the XML. Minimum and default follow the locale:
    // 0 and 0 in North America, 15 and 240 elsewhere.
    const DWORD regionMinimum = northAmerica ? 0 : 15;
    const DWORD regionDefault = northAmerica ? 0 : 240;
    MSXML6StoreBSTR store;
    if (store.LoadXML(text)) {
        if (store.SelectNode(u"//HardwareSettings/OffTimeout/Range/Value")) {
            ranges.off = {regionMinimum, RangeAttribute(store, u"Maximum", 4320), regionDefault};
            flags |= kOffFlag;
        }
        if (store.SelectNode(u"//HardwareSettings/ERPTimeout/Range/Value")) {
            ranges.erp = {regionMinimum, RangeAttribute(store, u"Maximum", 4320), regionDefault};
            flags |= kErpFlag;
        }
        if (store.SelectNode(u"//HardwareSettings/SleepTimeout/Range/Value")) {
            ranges.sleep = {RangeAttribute(store, u"Minimum", 0), RangeAttribute(store, u"Maximum", 240),
                            RangeAttribute(store, u"Default", 15)};
            flags |= kSleepFlag;
        }
    }
    const std::u16string sleepKey = u"Software\\Corvane\\" + m_strHalModel + u"\\SleepTime\\";
    const std::optional<DWORD> minimum =
        platform::RegistryReadDword(HKEY_LOCAL_MACHINE, sleepKey, u"Min", KEY_WOW64_32KEY);
    const DWORD maximum =
        platform::RegistryReadDword(HKEY_LOCAL_MACHINE, sleepKey, u"Max", KEY_WOW64_32KEY).value_or(0);
    // The registry replaces the XML range only as an ordered pair: 5 and 300 are taken, 60 and 30
    // are ignored.
    if (minimum && maximum >= *minimum) {
        ranges.sleep.minimum = std::min<DWORD>(*minimum, 0xFFFF);
        ranges.sleep.maximum = std::min<DWORD>(maximum, 0xFFFF);
    }
    // The registry may have moved the range away from the default: a default of 15 in a range of
    // 20 to 60 becomes 20.
    ranges.sleep.defaultValue = std::clamp(ranges.sleep.defaultValue, ranges.sleep.minimum, ranges.sleep.maximum);
    return flags;
}

BOOL CZNREngineLLD::SendPowerSavingTime(WORD value)
{
    // Other commands leave their own time-out set, such as m_ulReadTimeout after a cancel, so each
    // send sets the one it needs.
    SetCommandTimeout(m_ulDefaultTimeout);
    return m_bUseNewCommandSet ? m_EngineScanner.SendPowerSavingTimeNew(value)
                               : m_EngineScanner.SendPowerSavingTime(value);
}

BOOL CZNREngineLLD::SendPowerOffTime(WORD value)
{
    SetCommandTimeout(m_ulDefaultTimeout);
    return m_bUseNewCommandSet ? m_EngineScanner.SendPowerOffTimeNew(value) : m_EngineScanner.SendPowerOffTime(value);
}

// Without the new command set nothing is sent and LastCommandError still tells of an earlier
// command, so callers check m_bUseNewCommandSet first.
BOOL CZNREngineLLD::SendERPTime(WORD value)
{
    SetCommandTimeout(m_ulDefaultTimeout);
    return m_bUseNewCommandSet ? m_EngineScanner.SendERPTimeNew(value) : FALSE;
}

bool CZNREngineLLD::IsPowerOffTimeSupported(const EngineInq& record)
{
    // Both bits are required: 0x07 passes, 0x04 alone does not.
    return (record.AbilityEx9 & 0x05) == 0x05;
}

bool CZNREngineLLD::IsERPTimeSupported(const EngineInq& record)
{
    return (record.AbilityEx18 & 0x08) != 0;
}

bool CZNREngineLLD::IsTrayHeightSupported() const
{
    return m_EngineScanner.m_bTrayHeightSupported;
}

// Refused while scanning as well as when merely open. It leaves m_ulStatus as it is, so the caller
// still holds the lock afterwards.
DWORD CZNREngineLLD::ResetHardware()
{
    CFuncTraceHolder trace(*this, u"ResetHardware");
    if (m_ulStatus != LLD_STATUS_LOCKED) {
        Q480_LOG_ERROR(u"ResetHardware failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    SetCommandTimeout(m_ulDefaultTimeout);
    if (!(m_bUseNewCommandSet ? m_EngineScanner.ResetFWNew() : m_EngineScanner.ResetUnit())) {
        Q480_LOG_ERROR(u"ResetHardware failed because m_EngineScanner.ResetUnit() failed with %d",
                       static_cast<int>(LastCommandError()));
        return LastCommandError();
    }
    return 0;
}

// Ends whatever part of a job is left and keeps the lock. UnlockScanner calls it before giving the
// scanner back and ignores the result, so it has to cope with an object that has no job.
DWORD CZNREngineLLD::CancelOperation()
{
    CFuncTraceHolder trace(*this, u"CancelOperation");
    m_bPendingMediaError = false; // a fault held back for the next Read goes with the cancelled job
    if (m_ulStatus != LLD_STATUS_SCANNING) {
        if (m_dwScanState != LLD_BOUNDARY_JOB_END) {
            // The job's last sheet has gone out and its fill to length runs: the fill stops and the
            // job gives the unit back, so the next Read starts a job with a sheet of its own.
            m_bFilling = false;
            m_dwScanState = LLD_BOUNDARY_JOB_END;
            return ReleaseJobReservation();
        }
        Q480_LOG_INFO(u"Cancel operation no work to do, m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return 0;
    }
    // Set before any command goes out, so the object is locked with its job ended even when a
    // release fails.
    m_ulStatus = LLD_STATUS_LOCKED;
    m_dwScanState = LLD_BOUNDARY_JOB_END;
    // The unit is not released on this path. With the new command set UnlockScanner does that
    // later, when it finds m_errDFDErrWait still set and the status LLD_STATUS_LOCKED.
    if (m_errDFDErrWait != 0) {
        if (!m_pSettings->m_bHasDFDButtons || !m_bDFDResetPending) return 0;
        // Cleared before the send, so a failed reset is not tried again by the next cancel.
        m_bDFDResetPending = false;
        if (!m_bUseNewCommandSet || !m_EngineScanner.SendResetDFDSelectionNew()) {
            Q480_LOG_ERROR(u"CancelOperation failed because SendResetDFDSelection failed with %d",
                           static_cast<int>(LastCommandError()));
            return LastCommandError();
        }
        return 0;
    }
    SetCommandTimeout(m_ulReadTimeout);
    DWORD result = 0;
    // The job release is tried only with the new command set, and only after the cancel release
    // has succeeded.
    if (!ReleaseUnitInUse(kReleaseCancel) || (m_bUseNewCommandSet && !ReleaseUnitInUse(kReleaseJob))) {
        const DWORD error = LastCommandError();
        // A cancelled answer is expected here and does not stop the clean-up; it is returned at
        // the end unless giving back the reservation fails. Any other error returns at once with
        // m_bUnitReserved untouched, so CloseScanner can still release the unit.
        if (error != 0 && error != SCANNER_ERR_CANCELED) {
            Q480_LOG_ERROR(u"CancelOperation failed because m_EngineScanner.ReleaseUnit(1) failed with %d",
                           static_cast<int>(error));
            return error;
        }
        result = error;
    }
    const DWORD released = ReleaseJobReservation();
    return released != 0 ? released : result;
}

// Does nothing when no unit is reserved, so cancel paths may call it freely.
DWORD CZNREngineLLD::ReleaseJobReservation()
{
    if (!m_bUseNewCommandSet || !m_bUnitReserved) return 0;
    // Cleared before the command, so a refused release is not repeated by CloseScanner.
    m_bUnitReserved = false;
    SetCommandTimeout(m_ulReadTimeout);
    if (!ReleaseUnitInUse(kReleaseJob)) {
        Q480_LOG_ERROR(u"CancelOperation failed because m_EngineScanner.ReleaseUnit(2) failed with %d",
                       static_cast<int>(LastCommandError()));
        return LastCommandError();
    }
    // Reached only after the unit was released; m_bImprinterStarted keeps the stop from being sent
    // for an imprinter that was not started.
    if (m_pSettings->m_Imprinter.m_bImprinterEnabled && m_bImprinterStarted) {
        m_EngineScanner.DisableImprinterNew();
        m_EngineScanner.StopImprinterNew();
        m_bImprinterStarted = false;
    }
    return 0;
}
