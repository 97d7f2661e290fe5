// The engine driver object: construction, the device-code dispatcher with its size checks, its
// automatic reopen and its activity signal, the older driver's access event, and the commands in
// the command set in use.
#include <cstring>
#include <map>
#include <mutex>

#include "driver_names.h"
#include "driver_objects.h"
#include "driver_utilities.h"
#include "kept_sync_objects.h"
#include "lld/device/scanner_errors.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "scanlld/scanlld.h"
#include "settings/q480_scanner_settings.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr std::size_t kValueSize = sizeof(DWORD);
constexpr std::size_t kTrayHeightOffset = 8; // the value field of the VARIANT the service passes

// Codes after which the WakeupTransaction event is set, whatever their result.
bool SignalsActivity(DWORD code)
{
    switch (code) {
    case LLD_CC_RESET_HARDWARE:
    case LLD_CC_CANCEL_OPERATION:
    case LLD_CC_WRITE_DEFAULT_FIRMWARE:
    case LLD_CC_INFO:
    case LLD_CC_POLL_SENSOR:
    case LLD_CC_GET_INDICATOR:
    case LLD_CC_WRITE_FIRMWARE:
    case LLD_CC_SET_INDICATOR:
    case LLD_CC_EXEC_CONTROL:
    case LLD_CC_RESET_SCANNER_COUNTER:
        return true;
    default:
        return false;
    }
}

// LLD_CC_SEND_LCD_STRING: the 16-bit string number at byte 8, the UTF-16 text behind it.
constexpr std::size_t kLcdNumberOffset = 8;
constexpr std::size_t kLcdTextOffset = 10;

// A DWORD answer: written with the size 4 on success, size 0 on failure.
DWORD ValueAnswer(DWORD result, DWORD value, void* pOut, std::size_t* pstOutBuffSize)
{
    if (result == 0) std::memcpy(pOut, &value, sizeof value);
    *pstOutBuffSize = result == 0 ? sizeof value : 0;
    return result;
}

} // namespace

std::shared_ptr<ScannerShare> ScannerShareOf(const std::u16string& devicePath)
{
    struct Shares {
        std::mutex lock;
        std::map<std::u16string, std::shared_ptr<ScannerShare>> byPath;
    };
    static Shares* shares = new Shares; // outlives every caller: the unload closes what is left open
    std::lock_guard guard(shares->lock);
    std::shared_ptr<ScannerShare>& share = shares->byPath[platform::ToUpperAscii(devicePath)];
    if (!share) share = std::make_shared<ScannerShare>();
    return share;
}

CZNREngineLLD::CZNREngineLLD(std::u16string devicePath)
    : CZNRBaseLLD(std::move(devicePath)), m_pShare(ScannerShareOf(m_strDevicePath)),
      m_pDeviceData(m_pShare->deviceData)
{
    m_pSettings = std::make_unique<CScannerSettings_Eng>(SettingsInputs());
    const std::u16string token = lld_names::ButtonThreadTokenName(m_strDevicePath);
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, token.c_str());
    m_hButtonThreadToken.Reset(event);
}

CZNREngineLLD::~CZNREngineLLD()
{
    StopCalibrationWorker();
    if (m_ulStatus != LLD_STATUS_CLOSED) CloseScanner();
}

SettingsCoreInputs CZNREngineLLD::SettingsInputs()
{
    SettingsCoreInputs inputs;
    inputs.loadSupportedSettings = LoadEmbeddedSupportedSettings;
    inputs.deviceData = m_pDeviceData;
    inputs.newCommandSet = m_bUseNewCommandSet;
    TimeoutRanges ranges;
    GetHardwareTimeoutRanges(ranges);
    inputs.sleepRange = ranges.sleep;
    inputs.offRange = ranges.off;
    inputs.erpRange = ranges.erp;
    return inputs;
}

bool CZNREngineLLD::FindImprinter()
{
    return m_EngineScanner.m_bPostImprinter;
}

std::u16string CZNREngineLLD::GetLastErrorString(DWORD code)
{
    CFuncTraceHolder trace(*this, u"GetLastErrorString");
    trace.TraceMessage(u"ErrorCode = 0x%X", code);
    return GetScannerErrorString(code);
}

DWORD CZNREngineLLD::DoControlCode(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn, std::size_t stSizeIn,
                                    void* pOut, std::size_t* pstOutBuffSize)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"DoControlCode");
    trace.ReturnDWORD(&result, u"dwControlCode = %d", static_cast<int>(code));

    // The result of the reopen shows in the command that follows.
    if (m_bAutoReopen && code != LLD_CC_SESSION_STATE_CHANGED && !m_ScannerDevice.IsOpen() &&
        m_ulStatus != LLD_STATUS_CLOSED) {
        // Stale data is drained only while this object holds the scanner: under the process's
        // command lock, as the device's bulk-in data is every handle's. Under the object's own
        // transaction lock too, as the session-state code closes the handle under it beside this call.
        std::lock_guard own(m_EngineScanner.TransactionLock());
        std::lock_guard lock(ProcessCommandLock());
        if (!m_ScannerDevice.IsOpen()) m_ScannerDevice.Open(HoldsScannerSemaphore() ? TRUE : FALSE);
    }
    result = DispatchWithSizeChecks(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
    if (SignalsActivity(code) && m_hWakeupEvent) SetEvent(m_hWakeupEvent.get());
    return result;
}

DWORD CZNREngineLLD::DispatchWithSizeChecks(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn,
                                             std::size_t stSizeIn, void* pOut, std::size_t* pstOutBuffSize)
{
    const std::size_t capacity = pstOutBuffSize ? *pstOutBuffSize : 0;
    switch (code) {
    case LLD_CC_LOCK_SCANNER:
        return LockScanner(pIn, stSizeIn);
    case LLD_CC_UNLOCK_SCANNER:
        return UnlockScanner();
    case LLD_CC_STATUS: {
        if (capacity < kValueSize) return LLD_ERR_INVALID_PARAMETER;
        const DWORD status = GetStatus();
        std::memcpy(pOut, &status, sizeof status);
        *pstOutBuffSize = kValueSize;
        return 0;
    }
    case LLD_CC_INFO:
        return GetScannerInfoString(pstrOut);
    case LLD_CC_GET_SUPPORTED:
        return GetScannerSupportedString(pstrOut);
    case LLD_CC_GET_CURRENT:
        return GetScannerCurrentString(pstrOut);
    case LLD_CC_SET_CURRENT:
        return SetScannerCurrentString(strIn);
    case LLD_CC_RESET_SETTINGS:
        return ResetCurrentSettings(pstrOut);
    case LLD_CC_RESET_HARDWARE:
        return ResetHardware();
    case LLD_CC_CANCEL_OPERATION:
        return CancelOperation();
    case LLD_CC_POLL_SENSOR:
    case LLD_CC_POLL_BUTTON: {
        if (capacity < kValueSize) return LLD_ERR_INVALID_PARAMETER;
        DWORD state = 0;
        const DWORD result = code == LLD_CC_POLL_SENSOR ? PollSensor(&state, strIn) : PollButton(&state, strIn);
        return ValueAnswer(result, state, pOut, pstOutBuffSize);
    }
    case LLD_CC_GET_CALIBRATION_STATUS: {
        DWORD state = 0;
        const DWORD result = GetCalibrationStatus(&state, capacity, pstrOut);
        return ValueAnswer(result, state, pOut, pstOutBuffSize);
    }
    case LLD_CC_START_CALIBRATION:
        return StartCalibration(pstrOut);
    case LLD_CC_POLL_BUTTONS:
        return PollButtons(pstrOut);
    case LLD_CC_SESSION_STATE_CHANGED:
        return SessionStateChanged(pIn, stSizeIn);
    case LLD_CC_EXEC_CONTROL:
        return ExecControl(pIn, stSizeIn, strIn);
    case LLD_CC_RESET_SCANNER_COUNTER:
        return ResetScannerCounter(pIn, stSizeIn, strIn);
    case LLD_CC_WRITE_FIRMWARE:
        return WriteFirmware(static_cast<const BYTE*>(pIn), stSizeIn, strIn);
    case LLD_CC_WRITE_DEFAULT_FIRMWARE:
        return WriteDefaultFirmware();
    case LLD_CC_GET_INDICATOR:
        return GetIndicator(pOut, pstOutBuffSize, strIn);
    case LLD_CC_SET_INDICATOR:
        return SetIndicator(pIn, stSizeIn, strIn);
    case LLD_CC_WRITE_TO_LCD:
        return WriteLCDScreen(static_cast<const BYTE*>(pIn), stSizeIn, strIn);
    case LLD_CC_SEND_LCD_STRING: {
        if (stSizeIn < kLcdTextOffset) return LLD_ERR_INVALID_PARAMETER;
        WORD number = 0;
        std::memcpy(&number, static_cast<const BYTE*>(pIn) + kLcdNumberOffset, sizeof number);
        // The text is copied out of the caller's bytes, which need not be aligned for UTF-16.
        std::u16string text((stSizeIn - kLcdTextOffset) / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), static_cast<const BYTE*>(pIn) + kLcdTextOffset, text.size() * sizeof(char16_t));
        return SendLCDString(number, text.c_str(), text.size());
    }
    case LLD_CC_SET_PAGE_NUMBER:
        if (stSizeIn < kValueSize) return LLD_ERR_INVALID_PARAMETER;
        m_ulPageNumber = FirstDword(pIn);
        return 0;
    case LLD_CC_SET_TRAY_HEIGHT: {
        if (stSizeIn < kTrayHeightOffset + sizeof(WORD)) return LLD_ERR_INVALID_PARAMETER;
        WORD height = 0;
        std::memcpy(&height, static_cast<const BYTE*>(pIn) + kTrayHeightOffset, sizeof height);
        return SetTrayHeight(height);
    }
    case LLD_CC_CONTROL:
        return GenericControl(strIn, stSizeIn >= kValueSize && pIn ? FirstDword(pIn) : 0);
    case LLD_CC_CONTROL_WITH_DATA:
        return ControlWithData(pIn, strIn);
    default:
        return CZNRBaseLLD::DoControlCode(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
    }
}

DWORD CZNREngineLLD::GenericControl(const WCHAR*, DWORD)
{
    return LLD_ERR_NOT_IMPLEMENTED;
}

DWORD CZNREngineLLD::ControlWithData(const void*, const WCHAR*)
{
    return LLD_ERR_NOT_IMPLEMENTED;
}

bool CZNREngineLLD::LoadOldLLDSyncObject()
{
    CFuncTraceHolder trace(*this, u"LoadOldLLDSyncObject");
    if (m_hOldLLDEvent) return true;
    const std::u16string name = lld_names::OldDriverEventName(m_strOldLLDEventPrefix, m_strDevicePath);
    HANDLE event = kept_sync_objects::Open(name, [&name] { return CreateEventW(nullptr, FALSE, TRUE, name.c_str()); });
    m_hOldLLDEvent.Reset(event);
    return static_cast<bool>(m_hOldLLDEvent);
}

bool CZNREngineLLD::UnLoadOldLLDSyncObject()
{
    CFuncTraceHolder trace(*this, u"UnLoadOldLLDSyncObject");
    m_hOldLLDEvent.Reset();
    return true;
}

// A failed wait gives the handle up, so that a holder that died leaves no event behind. A wait
// without a handle (the release before it gave this process's hold back) opens one first.
bool CZNREngineLLD::WaitOldLLDEvent(DWORD milliseconds)
{
    if (!m_hOldLLDEvent && !LoadOldLLDSyncObject()) return false;
    if (WaitWithMessagePump(m_hOldLLDEvent.get(), milliseconds) != WAIT_OBJECT_0) {
        UnLoadOldLLDSyncObject();
        kept_sync_objects::ForgetAll();
        return false;
    }
    m_pShare->oldDriverEventHeld = true;
    return true;
}

// Like the semaphore, the object's handle of the event is kept only while the hold lasts, the
// process's between holds until a wait fails: an event whose holder was killed goes with its
// last handle, and a later hold creates it signalled.
bool CZNREngineLLD::ReleaseOldLLDEvent()
{
    if (!m_hOldLLDEvent || !m_pShare->oldDriverEventHeld.exchange(false)) return false;
    SetEvent(m_hOldLLDEvent.get());
    UnLoadOldLLDSyncObject();
    return true;
}

BOOL CZNREngineLLD::ReserveUnitInUse(BYTE controlCode)
{
    return m_bUseNewCommandSet ? m_EngineScanner.ReserveUnitNew(controlCode) : m_EngineScanner.ReserveUnit(controlCode);
}

BOOL CZNREngineLLD::ReleaseUnitInUse(BYTE controlCode)
{
    return m_bUseNewCommandSet ? m_EngineScanner.ReleaseUnitNew(controlCode) : m_EngineScanner.ReleaseUnit(controlCode);
}

BOOL CZNREngineLLD::TestUnitReadyInUse()
{
    return m_bUseNewCommandSet ? m_EngineScanner.TestUnitReadyNew() : m_EngineScanner.TestUnitReady();
}

BOOL CZNREngineLLD::InquiryInUse(EngineInq& record)
{
    return m_bUseNewCommandSet ? m_EngineScanner.InquiryNew(record) : m_EngineScanner.Inquiry(record);
}

BOOL CZNREngineLLD::ReadNVRAMInUse(EngineNVMData& record)
{
    return m_bUseNewCommandSet ? m_EngineScanner.ReadNVRAMNew(record) : m_EngineScanner.ReadNVRAM(record);
}

CScannerLLD::CScannerLLD(std::u16string devicePath) : CZNREngineLLD(std::move(devicePath))
{
    m_strObjectPrefix = u"Global\\Q480LLD_";
    m_strOldLLDEventPrefix = u"EngDrv2006ACCESS";
    m_ulReadBlockSize = 0x40000;
    m_ulDefaultTimeout = 10000;
    m_ulReadTimeout = 60000;
    m_ulOpenTestTimeout = 10000;
    m_ulLinesPerSide = 16;
    m_ulLineAlign[0] = 16;
    m_bInterleavedDuplex = true;
    m_bUseNewCommandSet = true;
    m_bCheckSideChunkSize = true;
    m_uiMasterFirmwareId = 0; // the model carries no default firmware
    m_uiSlaveFirmwareId = 0;

    auto settings = std::make_unique<CQ480ScannerSettings>(SettingsInputs());
    settings->m_strProductName = u"Norvy Q480 Scanner";
    settings->m_strVendorName = u"Norvy Incorporated";
    settings->m_strModelName = u"Q480";
    settings->m_ulModelID = 0x0507;
    settings->m_ulVendorID = platform::kScannerUsbVendorId;
    settings->m_ulOverScanMargin = 500;
    settings->m_ulOverScanLead = 100;
    settings->m_ulOverScanTrail = 500;
    settings->m_ulVendorParamLength = 29;
    settings->m_ulHalftoneNum = 127;
    settings->m_byMaxJpegQuality = 87;
    settings->m_byMinJpegQuality = 24;
    m_pSettings = std::move(settings);
}

DWORD CScannerLLD::OpenScanner()
{
    const DWORD result = CZNREngineLLD::OpenScanner();
    if (result == 0) {
        m_pDeviceData->inquiry.Update([](EngineInq& inquiry) {
            inquiry.ASICShadingTableType = 0x80;
            inquiry.ADFMaxWidthWithOverscan = 0x0E40;
        });
    }
    return result;
}
