// Open, close, lock, unlock and status of the engine driver object.
#include <cstring>

#include "button_table.h"
#include "driver_objects.h"
#include "kept_sync_objects.h"
#include "lld/device/scanner_errors.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"

namespace {

constexpr BYTE kReleaseJob = 2;

} // namespace

DWORD CZNREngineLLD::OpenScanner()
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"OpenScanner");
    trace.ReturnDWORD(&result);

    m_errDFDErrWait = 0;
    m_bUnitReserved = false;
    m_ulTransferTimeout = m_ulDefaultTimeout;
    m_EngineScanner.m_bLongSense = m_abModelFlags[0] != 0;
    m_EngineScanner.m_bNewCommandSet = m_bUseNewCommandSet;
    m_EngineScanner.m_ulBaseResolution = m_ulModelBaseResolution;
    m_ulPageNumber = 1;
    m_ulStreamImageCount = 1;
    m_pSettings->m_Imprinter.m_strFriendlyName = ToNarrowString(m_strFriendlyName);

    if (m_ulStatus != LLD_STATUS_CLOSED) {
        Q480_LOG_ERROR(u"OpenScanner failed because scanner is already open");
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    bool semaphoreHeld = false;
    result = ReserveForOpen(semaphoreHeld);
    if (result != 0) {
        kept_sync_objects::ForgetAllUnlessObjectsOpen();
        return result;
    }
    result = OpenWithScanner(semaphoreHeld);
    if (semaphoreHeld) ReleaseScannerHold();
    if (result != 0) {
        m_ScannerDevice.Close();
        CloseScannerSemaphore();
        UnLoadOldLLDSyncObject();
        kept_sync_objects::ForgetAllUnlessObjectsOpen();
        return result;
    }
    OpenNamedEvent();
    SignalWakeupEvent();
    NoteDriverObjectOpened();
    kept_sync_objects::NoteObjectOpened();
    StartButtonThread();
    m_ulStatus = LLD_STATUS_OPEN;
    return result;
}

// Takes the semaphore and the older driver's event for the open's own talk with the scanner. A
// scanner held elsewhere is opened without them when the device data is cached.
DWORD CZNREngineLLD::ReserveForOpen(bool& semaphoreHeld)
{
    if (DWORD opened = OpenScannerSemaphore(); opened != 0) return opened;
    const DWORD reserved = ReserveScannerSemaphore(m_ulDefaultTimeout, SemaphoreTurn::Open);
    if (reserved == LLD_ERR_IN_USE) {
        if (!m_pDeviceData->loaded) return reserved;
    } else if (reserved != 0) {
        UnLoadOldLLDSyncObject();
        return reserved;
    } else {
        semaphoreHeld = true;
    }
    // The older driver's hold is given back and waited for only while this object holds the
    // semaphore, so another object's open never frees a hold a locked object relies on.
    if (semaphoreHeld && LoadOldLLDSyncObject()) {
        ReleaseOldLLDEvent();
        if (!WaitOldLLDEvent(m_ulDefaultTimeout)) {
            ReleaseScannerSemaphore();
            semaphoreHeld = false;
            if (!m_pDeviceData->loaded) {
                Q480_LOG_ERROR(u"OpenScanner failed to reserve the OldLLDNamedMutex");
                CloseScannerSemaphore();
                UnLoadOldLLDSyncObject();
                return LLD_ERR_IN_USE;
            }
        }
    }
    return 0;
}

// The USB open, the binding of the command layer and the configuration read.
DWORD CZNREngineLLD::OpenWithScanner(bool& semaphoreHeld)
{
    m_ScannerDevice.SetUniqueName(m_strDevicePath);
    // A scanner that is there and does not answer in time (switched off half-way, hung) is told
    // as a time-out, as in the middle of a job; any other failure is one of the connection.
    if (!m_ScannerDevice.Open(semaphoreHeld ? TRUE : FALSE)) {
        Q480_LOG_ERROR(u"OpenScanner failed because m_ScannerDevice.Open() failed");
        return m_ScannerDevice.m_ulLastWin32Error == WAIT_TIMEOUT ? LLD_ERR_TIMEOUT : LLD_ERR_CANNOT_CONNECT;
    }
    const CachedInquiry cached{m_pDeviceData->inquiry.Get(), m_pDeviceData->capabilities.Get()};
    const BOOL bound = semaphoreHeld ? m_EngineScanner.SetDevice(&m_ScannerDevice, nullptr, m_ulOpenTestTimeout)
                                     : m_EngineScanner.SetDevice(&m_ScannerDevice, &cached, 0);
    if (!bound) {
        Q480_LOG_ERROR(u"OpenScanner failed because m_EngineScanner.SetDevice() failed");
        return LastCommandError() == LLD_ERR_TIMEOUT ? LLD_ERR_TIMEOUT : LLD_ERR_CANNOT_CONNECT;
    }
    // Kept before the records are, so an open that finds them loaded finds these too.
    if (semaphoreHeld) m_pDeviceData->capabilities.Set(m_EngineScanner.Capabilities());
    const DWORD configured = GetScannerCfg(semaphoreHeld);
    if (configured != 0)
        Q480_LOG_ERROR(u"OpenScanner failed because GetScannerCfg() failed with error %d", static_cast<int>(configured));
    return configured;
}

DWORD CZNREngineLLD::CloseScanner()
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"CloseScanner");
    trace.ReturnDWORD(&result);
    if (m_ulStatus == LLD_STATUS_CLOSED) {
        Q480_LOG_ERROR(u"CloseScanner failed because scanner is not open");
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    StopCalibrationWorker(); // it would poll a device about to be closed
    UnlockScanner();
    if (NoteDriverObjectClosed(m_ulButtonThreadTimeout)) FreePanelStrings();
    if (m_bUnitReserved) {
        m_bUnitReserved = false;
        SetCommandTimeout(m_ulReadTimeout);
        ReleaseUnitInUse(kReleaseJob);
    }
    m_ScannerDevice.Close();
    CloseScannerSemaphore();
    UnLoadOldLLDSyncObject();
    kept_sync_objects::NoteObjectClosed();
    m_ulStatus = LLD_STATUS_CLOSED;
    return result;
}

DWORD CZNREngineLLD::LockScanner(const void* pIn, std::size_t stSizeIn)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"LockScanner");
    trace.ReturnDWORD(&result);
    if (m_ulStatus == LLD_STATUS_LOCKED) return result;
    if (m_ulStatus != LLD_STATUS_OPEN) {
        Q480_LOG_ERROR(u"LockScanner failed because m_ulStatus=%d", static_cast<int>(m_ulStatus));
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    if (!pIn || stSizeIn < sizeof(DWORD)) return result = LLD_ERR_INVALID_PARAMETER;
    DWORD timeout = 0;
    std::memcpy(&timeout, pIn, sizeof timeout);
    result = ReserveScannerSemaphore(timeout, SemaphoreTurn::Lock);
    if (result != 0) return result;
    if (LoadOldLLDSyncObject()) {
        ReleaseOldLLDEvent();
        if (!WaitOldLLDEvent(timeout)) {
            Q480_LOG_ERROR(u"LockScanner failed because reserving LockOldLLDSyncObject() failed");
            ReleaseScannerSemaphore();
            return result = LLD_ERR_IN_USE;
        }
    }
    m_BackgroundKey = BackgroundKey{};
    m_ulFedSheetCount = 0;
    m_dwScanState = LLD_BOUNDARY_JOB_END;
    m_ulStatus = LLD_STATUS_LOCKED;
    return result;
}

DWORD CZNREngineLLD::UnlockScanner()
{
    CFuncTraceHolder trace(*this, u"UnlockScanner");
    if (m_ulStatus < LLD_STATUS_LOCKED) {
        Q480_LOG_ERROR(u"UnlockScanner failed because is not locked");
        return 0;
    }
    if (m_bUseNewCommandSet && m_ulStatus == LLD_STATUS_LOCKED && m_errDFDErrWait != 0) {
        SetCommandTimeout(m_ulReadTimeout);
        m_errDFDErrWait = 0;
        ReserveUnitInUse(kReleaseJob);
        ReleaseUnitInUse(kReleaseJob);
    }
    StopCalibrationWorker(); // a run ends before whoever locks next may talk to the scanner
    CancelOperation();
    ReleaseScannerHold();
    m_ulStatus = LLD_STATUS_OPEN;
    return 0;
}

// The older driver's event goes back before the semaphore, so that whoever the semaphore wakes
// (an object of another thread of this process, too) finds the hold given back.
void CZNREngineLLD::ReleaseScannerHold()
{
    ReleaseOldLLDEvent();
    ReleaseScannerSemaphore();
}

DWORD CZNREngineLLD::GetStatus()
{
    CFuncTraceHolder trace(*this, u"GetStatus");
    if (m_ulStatus != LLD_STATUS_LOCKED) return m_ulStatus;
    SetCommandTimeout(m_ulDefaultTimeout);
    if (TestUnitReadyInUse()) return LLD_STATUS_LOCKED;
    switch (LastCommandError()) {
    case SCANNER_ERR_ADF_EMPTY: return LLD_STATUS_LOCKED;
    case LLD_ERR_LAMP_WARMING_UP: return LLD_STATUS_WARMING_UP;
    default: return LLD_STATUS_OPEN;
    }
}
