// The driver objects behind the device handles: the model-independent base (CZNRBaseLLD), the
// driver of scanners that speak the engine command protocol (CZNREngineLLD) and the Q480's model
// class (CScannerLLD), with the named kernel objects through which they share the scanner with
// other processes and with an older driver of the scanner engine.
//
// Threading: an object is used by one call at a time (the device list's busy mark), except the
// session-state code, which may run beside another call, and the unload's EndCallsForUnload.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "lld/device/engine_interface.h"
#include "lld/device/usb_device.h"
#include "platform/com/bstr_holders.h"
#include "platform/handles.h"
#include "platform/threads.h"
#include "platform/types.h"
#include "settings/scanner_settings_eng.h"
#include "support/log_client.h"

struct WindowValues;
struct ReadCall;
struct JpegHeaderParams;
struct ExifIdentity;
class MSXML6StoreBSTR;
struct CalibrationRun;
struct ChunkMetadataCache;

// Owns one kernel-object handle.
class OwnedHandle {
public:
    OwnedHandle() = default;
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset(HANDLE handle = nullptr);

private:
    HANDLE handle_ = nullptr;
};

// The key of the background raster kept by the scan preparation: none is (0, 0xFF, 0xFF).
struct BackgroundKey {
    WORD xResolution = 0;
    BYTE imageComposition = 0xFF;
    BYTE capability = 0xFF;
};

class CZNRBaseLLD : public LogClient {
    Q480_LOG_CLIENT(u"ZNR Base LLD")

public:
    explicit CZNRBaseLLD(std::u16string devicePath);
    ~CZNRBaseLLD() override;
    CZNRBaseLLD(const CZNRBaseLLD&) = delete;
    CZNRBaseLLD& operator=(const CZNRBaseLLD&) = delete;

    // The device codes this layer serves itself (firmware version, background data); 0x800A else.
    virtual DWORD DoControlCode(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn, std::size_t stSizeIn,
                                void* pOut, std::size_t* pstOutBuffSize);
    // One chunk of a scan; this layer has none.
    virtual DWORD Read(BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary);
    virtual DWORD OpenScanner() = 0;
    virtual DWORD CloseScanner() = 0;
    // The result XML of a code.
    std::u16string GetLastError(DWORD code);
    // The text of a code the driver does not word itself.
    virtual std::u16string GetLastErrorString(DWORD code);

    DWORD GetFirmwareVersion(BSTR* pstrOut);
    DWORD GetBackgroundData(BYTE* pOut, std::size_t* pstOutBuffSize, BSTR* pstrOut);

    DWORD Status() const { return m_ulStatus; }

    // An XML resource of the module, without its byte-order mark; false (out untouched) when the
    // resource is missing or has no mark.
    static bool GetXMLfromResources(HMODULE module, CComBSTR& out, UINT resourceId);

protected:
    // The per-device semaphore (count 1) that makes the scanner exclusive across processes. The
    // object's handle is held only while the semaphore is reserved or waited for; the process
    // keeps one between holds (kept_sync_objects.h), given up at any failed wait, so a crashed
    // holder's claim ends with its process and a later reservation finds a fresh semaphore.
    DWORD OpenScannerSemaphore();
    // Who waits for the semaphore: a lock goes before the process's opens (scanner_turns.h).
    enum class SemaphoreTurn { Lock, Open };
    DWORD ReserveScannerSemaphore(DWORD milliseconds, SemaphoreTurn turn);
    void ReleaseScannerSemaphore();
    void CloseScannerSemaphore();
    bool HoldsScannerSemaphore() const { return m_bSemaphoreHeld; }
    // The WakeupTransaction event, which tells other components that the driver just talked to
    // the scanner.
    DWORD OpenNamedEvent();
    DWORD SignalWakeupEvent();

    std::u16string m_strDevicePath;
    std::u16string m_strFriendlyName;
    std::u16string m_strHalModel;
    OwnedHandle m_hScannerSemaphore;
    std::u16string m_strSemaphoreName;
    bool m_bSemaphoreHeld = false;
    OwnedHandle m_hWakeupEvent;
    std::u16string m_strObjectPrefix;
    std::vector<BYTE> m_Background; // kept by the scan preparation and the read path
    CComBSTR m_bstrLastMeta;        // metadata XML of the last chunk
    std::u16string m_strTwainSourceVersion = u"X, X, X, X";
    std::u16string m_strLLDVersion = u"X, X, X, X";
    std::u16string m_strFirmwareVersion;
    std::u16string m_strSerialNumber;
    DWORD m_ulStatus = 0;
    DWORD m_dwScanState = 6;
    DWORD m_ulReadBlockSize = 0x80000;
    DWORD m_ulReadBlockSizeSmall = 0x20000;
    DWORD m_ulMaxIndicatorValue = 9;
    DWORD m_ulDefaultTimeout = 5000;
    DWORD m_ulThreadStartTimeout = 2000;

private:
    // The semaphore's wait, ended also by a WM_QUIT posted to the thread: WAIT_OBJECT_0 when taken.
    DWORD WaitForSemaphoreAsLock(DWORD milliseconds);
    DWORD WaitForSemaphoreAsOpen(DWORD milliseconds);
};

// What the driver objects of one scanner share in the process: its device data and the older
// driver's hold. Made by the scanner's first object and kept for the process, so a later open
// still finds the device data; each scanner has its own. Thread-safe.
struct ScannerShare {
    std::shared_ptr<DeviceDataCopies> deviceData = std::make_shared<DeviceDataCopies>();
    // The older driver's access event is held for this scanner. Only the semaphore's holder
    // changes it, but objects of other threads (the service's poll thread) read and clear it.
    std::atomic<bool> oldDriverEventHeld{false};
};
// The share of the scanner at the device path (compared without regard to ASCII case).
std::shared_ptr<ScannerShare> ScannerShareOf(const std::u16string& devicePath);

class CZNREngineLLD : public CZNRBaseLLD, public ISettingsDriver {
    Q480_LOG_CLIENT(u"ZNR Engine LLD")

public:
    explicit CZNREngineLLD(std::u16string devicePath);
    ~CZNREngineLLD() override;

    DWORD DoControlCode(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn, std::size_t stSizeIn, void* pOut,
                        std::size_t* pstOutBuffSize) override;
    std::u16string GetLastErrorString(DWORD code) override;
    bool FindImprinter() override;

    // Open, close, lock, unlock and status.
    DWORD OpenScanner() override;
    DWORD CloseScanner() override;
    DWORD LockScanner(const void* pIn, std::size_t stSizeIn);
    DWORD UnlockScanner();
    DWORD GetStatus();
    // The library's unload, beside the calls on the object: every transfer of the object fails
    // from now on, the one in flight too, so the calls that wait on the scanner return. Waits
    // for the semaphore and the older driver's event are not ended.
    void EndCallsForUnload() { m_ScannerDevice.Shutdown(); }

    // Configuration and information.
    virtual DWORD GetScannerCfg(bool bQueryDevice);
    DWORD GetScannerInfoString(BSTR* pstrOut);

    // Settings, time-outs, reset and cancel.
    DWORD GetScannerSupportedString(BSTR* pstrOut);
    DWORD GetScannerCurrentString(BSTR* pstrOut);
    DWORD SetScannerCurrentString(const WCHAR* strIn);
    DWORD ResetCurrentSettings(BSTR* pstrOut);
    DWORD ResetHardware();
    DWORD CancelOperation();

    // Counters, controls, sensors and tray height (maintenance.cpp).
    DWORD ResetScannerCounter(const void* pIn, std::size_t stSizeIn, const WCHAR* strCounter);
    DWORD ExecControl(const void* pIn, std::size_t stSizeIn, const WCHAR* strControl);
    DWORD PollSensor(DWORD* pulState, const WCHAR* strSensor);
    DWORD SetTrayHeight(WORD height);

    // Buttons (buttons.cpp).
    DWORD PollButtons(BSTR* pstrOut);
    DWORD PollButton(DWORD* pulState, const WCHAR* strButton);
    DWORD SessionStateChanged(const void* pIn, std::size_t stSizeIn);

    // Calibration (calibration.cpp).
    DWORD StartCalibration(BSTR* pstrOut);
    DWORD GetCalibrationStatus(DWORD* pULOut, std::size_t stOutBuffSize, BSTR* pstrOut);

    // Firmware (firmware.cpp).
    DWORD WriteFirmware(const BYTE* pIn, std::size_t stSizeIn, const WCHAR* strFirmware);
    DWORD WriteDefaultFirmware();
    virtual DWORD WriteFirmwareBuffers(const BYTE* master, std::size_t masterSize, const BYTE* slave,
                                       std::size_t slaveSize);

    // Indicator and panel display (panel.cpp). The text is taken up to its first NUL, at most
    // `length` characters.
    DWORD SendLCDString(WORD number, const WCHAR* text, std::size_t length);
    DWORD GetIndicator(void* pOut, std::size_t* pstActualSizeOut, const WCHAR* strIndicator);
    DWORD SetIndicator(const void* pIn, std::size_t stSizeIn, const WCHAR* strIndicator);
    DWORD WriteLCDScreen(const BYTE* pbyData, std::size_t stSize, const WCHAR* strName);

    // The power time-out ranges: flags 1 off, 2 sleep, 4 ERP range found.
    struct TimeoutRanges {
        PowerTimeoutRange sleep{0, 240, 15};
        PowerTimeoutRange off{0, 4320, 0};
        PowerTimeoutRange erp{0, 4320, 0};
    };
    DWORD GetHardwareTimeoutRanges(TimeoutRanges& ranges);

    // One chunk of the scan: its bytes, metadata and boundary (image_read.cpp).
    DWORD Read(BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) override;

protected:
    // ---- Scan preparation (scan_preparation.cpp) ----
    // Brings the scanner to a known state before a sheet: 0 or the failing step's code. media
    // non-zero asks for a media check and receives its status.
    virtual DWORD PrepareScan(BYTE& media);
    // One background line of each side into buffer (front, then back); 15 for a missing argument
    // or a buffer too small for both.
    virtual DWORD ReadBackground(BYTE* buffer, DWORD* size);
    // Scales the standard quantisation tables, writes them to pTables (luminance, then
    // chrominance, natural order) and sends them.
    virtual bool SetJPEGQuality(DWORD scale, BYTE* pTables);
    virtual void GetGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* entries, bool flag);
    // The window parameter list just before SET WINDOW; nothing here.
    virtual void OnWindowReady(EngineWindowParameterList& list, BYTE imageComp);
    // The feeder's status byte: 0 or the command layer's code.
    virtual DWORD MediaCheck(BYTE* pStatus, BYTE checkType);
    // The quantisation tables last sent (64 bytes each, natural order).
    DWORD GetLuminanceTable(const BYTE** p) const;
    DWORD GetChrominanceTable(const BYTE** p) const;

    // ---- Image read (image_read.cpp) ----
    virtual bool ReadImageData(BYTE* buffer, DWORD size, DWORD& count, BOOL& endFlag, DWORD& width, DWORD& length,
                               DWORD& extra, BOOL& restartEnd);
    virtual bool ReadBackgroundRaster(BYTE* buffer, DWORD length);
    virtual void FillWithBackground(BYTE* buffer, DWORD length);
    void ComputeBackgroundLevels(const EngineWindow& window, const BYTE* raster, bool twoSided);

    // ---- Chunk metadata (chunk_metadata.cpp) ----
    // The Result document of a chunk of one side; hands interleaved duplex chunks to the second form.
    virtual BOOL GenerateMetaData(EngineWindow window, DWORD dwLines, DWORD dwBytes, BYTE bEndOfImage,
                                  BSTR* pstrMetaData, std::u16string strDocumentSource, DWORD dwImageWidth,
                                  DWORD dwImageLength, DWORD dwImageExtra, BYTE bPageWasBlank, DWORD dwJpgMcu);
    // The Result document of a chunk that holds both sides interleaved (Side "Both").
    virtual BOOL GenerateMetaData(EngineWindow window, DWORD dwLines, DWORD dwBytes, BYTE bEndOfImage,
                                  BSTR* pstrMetaData, std::u16string strDocumentSource, DWORD dwImageWidth,
                                  DWORD dwImageLength, DWORD dwImageExtra);
    // What the metadata keeps for the job: each scanned stream's settings and the texts made from
    // the template; dropped at every job start.
    std::shared_ptr<ChunkMetadataCache> m_pChunkMetadata;

    // ---- Imprinter (imprinter_setup.cpp) ----
    // Draws the texts and sends the imprinter blocks (New set only; send results are ignored).
    void SendImprinterSetup();

    // The quantisation tables last sent to this scanner (natural order), which the driver's JPEG
    // header repeats; the driver's defaults until the first are sent.
    static std::array<BYTE, 64> DefaultLuminanceTable();
    static std::array<BYTE, 64> DefaultChrominanceTable();
    std::array<BYTE, 64> m_abLuminanceTable = DefaultLuminanceTable();
    std::array<BYTE, 64> m_abChrominanceTable = DefaultChrominanceTable();

    // The read path's state (image_read.cpp, scan_preparation.cpp, chunk_metadata.cpp).
    DuplexTransferMode m_DuplexTransferMode{};
    BYTE m_byPageEndCapable = 0;
    bool m_bSideChunkMode = true;
    bool m_bRestartMarkers = false;
    bool m_bReservePending = false;
    std::array<BYTE, 6> m_abPageEndLevels{};
    std::array<BYTE, 2> m_abSideSwap{};
    bool m_bPendingMediaError = false;
    DWORD m_ulPendingMediaError = 0;
    bool m_bFinalLinesKnown = false;
    std::array<DWORD, 2> m_aulFinalLines{};
    DWORD m_ulBytesPerLine = 0; // the current side's, loaded from m_aulSideLineBytes at every chunk
    std::array<DWORD, 2> m_aulSideLineBytes{}; // each side's line width on the sheet, a cropped side's its own
    DWORD m_ulImageNumber = 1;
    DWORD m_ulSwappedSheetCount = 0;
    bool m_bBackSide = false;
    std::array<DWORD, 2> m_aulSideLines{};
    std::array<DWORD, 2> m_aulSideBytes{};
    std::array<DWORD, 2> m_aulReadCount{};
    std::array<BYTE, 2> m_abRstCount{};
    std::array<DWORD, 2> m_aulSideLength{};
    std::array<DWORD, 2> m_aulSideMcu{};
    std::array<DWORD, 2> m_aulSideJpegBytes{}; // each side's JPEG image so far, header and markers included
    std::array<DWORD, 2> m_aulSideChunk{};     // the last chunk asked for on each side; 0 none yet
    std::array<bool, 2> m_abSideEnded{};       // each side's image of the current sheet has ended
    bool m_bFilling = false;
    DWORD m_ulSavedBoundary = 0;
    std::array<DWORD, 2> m_aulFilledLines{}; // lines fill to length added to each side's image
    BYTE m_byDFDChoice = 0;
    bool m_bCloseSideForDecision = false; // a double feed left the other side's image open: the next Read closes it
    // Each side's JPEG stream as the caller got it, header and markers included, from its image's
    // start, while a double feed can stop the sheet for the decision: the lines its close reports.
    std::array<std::vector<BYTE>, 2> m_aSideJpegStreams;

    // The settings object's inputs from this driver: its resource loader, its command set and the
    // power time-out ranges.
    SettingsCoreInputs SettingsInputs();

    BOOL SendPowerSavingTime(WORD value);
    BOOL SendPowerOffTime(WORD value);
    BOOL SendERPTime(WORD value);
    static bool IsPowerOffTimeSupported(const EngineInq& record);
    static bool IsERPTimeSupported(const EngineInq& record);
    bool IsTrayHeightSupported() const;

    // The older driver's access event, held for the scanner while this process talks to it.
    bool LoadOldLLDSyncObject();
    bool UnLoadOldLLDSyncObject();
    bool ReleaseOldLLDEvent();
    bool WaitOldLLDEvent(DWORD milliseconds);
    // Gives back the older driver's event, then the semaphore, held by this object.
    void ReleaseScannerHold();

    DWORD GenericControl(const WCHAR* strIn, DWORD value);
    DWORD ControlWithData(const void* pIn, const WCHAR* strIn);

    // Commands in the command set in use.
    BOOL ReserveUnitInUse(BYTE controlCode);
    BOOL ReleaseUnitInUse(BYTE controlCode);
    BOOL TestUnitReadyInUse();
    BOOL InquiryInUse(EngineInq& record);
    BOOL ReadNVRAMInUse(EngineNVMData& record);

    DWORD LastCommandError() const { return m_EngineScanner.m_ulLastError; }
    void SetCommandTimeout(DWORD milliseconds) { m_EngineScanner.m_ulCommandTimeout = milliseconds; }

    std::shared_ptr<ScannerShare> m_pShare;
    std::shared_ptr<DeviceDataCopies> m_pDeviceData; // the share's, for this object and its settings
    bool m_bUseNewCommandSet = false;
    DWORD m_ulModelBaseResolution = 1200;
    CUSBDevice m_ScannerDevice;
    CEngineInterface m_EngineScanner;
    std::unique_ptr<CScannerSettings_Eng> m_pSettings;
    OwnedHandle m_hButtonThreadToken;
    std::u16string m_strOldLLDEventPrefix;
    bool m_bAutoReopen = true;
    DWORD m_ulPageNumber = 1;
    DWORD m_ulStreamImageCount = 1;
    BackgroundKey m_BackgroundKey;
    DWORD m_ulFedSheetCount = 0;
    DWORD m_ulJobSheetCount = 0; // sheets the job has ended, which the imprinter's page counter counts on from
    DWORD m_ulButtonThreadTimeout = 1000;
    DWORD m_ulShortTimeout = 500;
    DWORD m_ulFirmwareTimeout = 120000;
    DWORD m_ulReadTimeout = 10000;
    DWORD m_ulReserveTimeout = 500;
    DWORD m_ulTransferTimeout = 0;
    std::array<BYTE, 2> m_abModelFlags{};
    bool m_bInterleavedDuplex = false;
    DWORD m_ulLinesPerSide = 1;
    std::array<DWORD, 3> m_ulLineAlign{1, 8, 8};
    DWORD m_ulOpenTestTimeout = 0;
    DWORD m_errDFDErrWait = 0;
    bool m_bDFDResetPending = false;
    bool m_bCheckSideChunkSize = false;
    bool m_bUnitReserved = false;
    OwnedHandle m_hOldLLDEvent;
    bool m_bImprinterStarted = false;
    std::array<BYTE, 2> m_abInkRemaining{};
    WORD m_wTrayHeight = 0; // the last tray height read

    // The periphery: the calibration run and the firmware.
    std::shared_ptr<CalibrationRun> m_pCalibrationRun; // the run's state, shared with its worker
    platform::Thread m_CalibrationThread;
    DWORD m_ulCalibrationStepTime = 1000;
    DWORD m_ulIdleCalibrationState = 0; // what a query reports between runs
    UINT m_uiMasterFirmwareId = 129;    // "BINARY" resources of the default firmware; 0: none
    UINT m_uiSlaveFirmwareId = 130;

private:
    // Steps of the periphery.
    // 0 while locked and ready, else logs "<operation> failed because m_ulStatus is %d": 0x8007.
    DWORD RequireLocked(const char16_t* operation);
    // 0 when the settings may change: open, or locked with no job running (a job whose last sheet
    // is filled to length reads locked until it ends); else logs "<operation> failed because
    // m_ulStatus is %d": 0x8007.
    DWORD RequireNoJob(const char16_t* operation);
    // The supported settings in the store: 0, or LLD_ERR_CRASHED (logged) without them.
    DWORD LoadSupported(MSXML6StoreBSTR& store, const char16_t* operation);
    void StartButtonThread();
    // The session-state code's close of the USB handle, beside another call on the object.
    void CloseBetweenTransactions();
    void StopCalibrationWorker();
    void CollectCalibrationWorker();
    std::u16string CalibrationStatusDocument(DWORD state, BYTE progress, DWORD error);
    void StopImprinterForPaperMove(BYTE rewindCode);
    // A cancel's release of the job's reservation (New set, while reserved), the imprinter stopped
    // with it: 0 or the release's code.
    DWORD ReleaseJobReservation();
    DWORD ExecControlType(const CComBSTR& type, DWORD argument);
    DWORD PollSensorType(MSXML6StoreBSTR& store, const CComBSTR& type, DWORD& state);
    DWORD PollDecisionButton(const CComBSTR& type, DWORD& state);
    bool CheckFirmwareIds(const BYTE* master, std::size_t masterSize, const BYTE* slave, std::size_t slaveSize);

    // Steps of the open and of the configuration read.
    DWORD OpenWithScanner(bool& semaphoreHeld);
    DWORD ReserveForOpen(bool& semaphoreHeld);
    DWORD ReadImprinter();
    DWORD ReadPanelStrings(const EngineInq& inquiry);
    void CorrectPowerTimeouts(const EngineInq& inquiry, EngineNVMData& nvm);
    DWORD SendTimeoutChanges(const EngineNVMData& before, const CComBSTR& settingsBefore);
    void RestoreTimeoutCopies(const EngineNVMData& before);
    std::u16string BuildInfoDocument(const EngineNVMData& nvm);
    DWORD DispatchWithSizeChecks(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn, std::size_t stSizeIn,
                                 void* pOut, std::size_t* pstOutBuffSize);

    // Steps of the scan preparation.
    DWORD PrepareSteps(BYTE& media, bool decisionPending);
    void CheckFeeder(BYTE& media, bool jobStart);
    void CheckLamp();
    void ReserveJob();
    bool RestartForBackground(BYTE media);
    void ReadBackgroundIfChanged(const EngineWindow& window);
    void SetUpWindow(EngineWindowParameterList& list);
    void SetUpImprinter();
    // Starts and enables the imprinter when it is not started; one that is started is marked for
    // the next start instead.
    void StartImprinterIfStopped();
    void ReadTransferMode(bool compressed);
    void SendTablesAndLengths();
    void ReadInScanBackground(const EngineWindow& window);
    void StopImprinterIfStarted();
    EngineWindowParameterList BuildWindowList();
    void ReloadWindowInto(EngineWindowParameterList& list);

    // Steps of the image read.
    DWORD ReadSteps(ReadCall& call);
    void StartJob();
    DWORD StartSheet(ReadCall& call);
    bool StartImage(ReadCall& call);
    void WriteDriverHeader(ReadCall& call);
    JpegHeaderParams DriverHeaderParams(const EngineWindow& window, const WindowValues& values,
                                        const ExifIdentity& identity);
    bool CheckFirstChunkRoom(const ReadCall& call);
    bool SizeChunk(ReadCall& call);
    // Interleaved duplex: chunks of whole pairs of the scanner's line blocks when larger than one pair.
    DWORD WholeBlockPairs(DWORD want, const WindowValues& values) const;
    DWORD FillChunk(ReadCall& call);
    bool TransferChunk(ReadCall& call);
    void CountChunk(ReadCall& call);
    DWORD DecideBoundary(ReadCall& call);
    void EndSheet(ReadCall& call);
    void EndSheetForDecision(ReadCall& call);
    // A code met once the chunk that ends a sheet came whole: the next Read's, which ends the job
    // with it before it feeds a sheet. A code already held stays.
    void HoldForNextRead(DWORD code, const char16_t* message);
    // The driver writes a JPEG window's header and end marker, the scanner does not (AbilityEx18 bit 1).
    bool DriverWritesJpegHeader() const;
    bool OtherSideImageOpen(const ReadCall& call) const;
    DWORD CloseSideForDecision(ReadCall& call);
    void FinishChunk(ReadCall& call);
    void ReleaseAfterDoubleFeed(ReadCall& call);
    void JobEndRelease(ReadCall& call, DWORD& result);
    void FailRead(ReadCall& call, DWORD code);
    void MakeChunkMetadata(ReadCall& call, DWORD lines, DWORD bytes, bool endOfImage, DWORD mcu);
    void ReadWithCrop(ReadCall& call, DWORD want);
    void ReadScannerHeader(ReadCall& call);
    int CurrentSide() const { return m_bBackSide ? 1 : 0; }
};

// The last driver object of the process closed: the panel strings read at open go.
void FreePanelStrings();

class CScannerLLD : public CZNREngineLLD {
    Q480_LOG_CLIENT(u"ZNR Q480 LLD")

public:
    explicit CScannerLLD(std::u16string devicePath);

    // The base's configuration, then the versions of the maker's companion products on the panel.
    DWORD GetScannerCfg(bool bQueryDevice) override;

    // The base's open, then the model's corrections of the scanner's inquiry copy.
    DWORD OpenScanner() override;
    // The base's read with the model's transfer time-out.
    DWORD Read(BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary) override;

protected:
    // Fixed tables for the highest qualities (scale 26 and below); the base's scaling above.
    bool SetJPEGQuality(DWORD scale, BYTE* pTables) override;
    // Uncompressed bilevel reads without crop come in multiples of 16 lines.
    bool ReadImageData(BYTE* buffer, DWORD size, DWORD& count, BOOL& endFlag, DWORD& width, DWORD& length,
                       DWORD& extra, BOOL& restartEnd) override;
    // The background raster always comes in two pieces, one per side.
    bool ReadBackgroundRaster(BYTE* buffer, DWORD length) override;
};
