// The command layer: one scanner command as a USB transaction (command, data and status phases),
// the automatic sense on CHECK CONDITION, the error state, and the core commands it needs.
//
// Two command sets: the SCSI set (6- and 10-byte blocks written as 10 bytes on bulk-out, a 1-byte
// status) and the New set (12-byte blocks in a vendor control request, a 3-byte status whose
// third byte is the status). Every command method answers BOOL; after FALSE the reason is in
// m_ulLastError: a scanner code, LLD_ERR_CANNOT_CONNECT or LLD_ERR_TIMEOUT.
#pragma once

#include <array>
#include <mutex>

#include "lld/device/scanner_errors.h"
#include "lld/device/scanner_records.h"
#include "lld/device/usb_device.h"
#include "platform/types.h"
#include "support/log_client.h"

// Serialises every command transaction of every command layer in the process, the automatic
// sense inside a transaction included (it is re-entrant). It lives as long as the process. Lock
// order: it may be taken inside the driver's device-list lock and inside a command layer's own
// transaction lock, never the other way round.
std::recursive_mutex& ProcessCommandLock();

// Direction of a transaction's data phase.
inline constexpr int kDataNone = 0;
inline constexpr int kDataIn = 1;  // scanner to host, bulk-in
inline constexpr int kDataOut = 2; // host to scanner, bulk-out

inline constexpr BYTE kStatusCheckCondition = 0x02;
inline constexpr DWORD kMaxCommandBlockSize = 12;

// Fixed-size blocks the command layer's operations take or fill.
using ColourMatrix = std::array<WORD, 9>;               // host order, the settings model's order
using JpegQuantizationTables = std::array<BYTE, 128>;  // luminance then chrominance
using DuplexTransferMode = std::array<BYTE, 7>;        // byte 4 the mode, 5-6 a count (host order)
using ImageProcessingBlock = std::array<BYTE, 68>;
using UltrasonicSensorSwitches = std::array<BYTE, 3>;  // left, centre, right
using ImprinterParameterBlock = std::array<BYTE, 39>;
using ImprinterNvmBlock = std::array<BYTE, 521>;
using ImprinterInfoBlock = std::array<BYTE, 71>;       // the information and the inquiry
using PanelStringBlock = std::array<BYTE, 265>;
using PanelStringInfoBlock = std::array<BYTE, 20>;
using TrayAbility = std::array<WORD, 14>;              // the last is the current tray height

// The control request that carries a New-set command block: vendor request 4, host to device.
IO_BLOCK_EX CommandControlRequest(BYTE* commandBlock);

// Holds the transport and the command entry.
class CScannerBase : public LogClient {
    Q480_LOG_CLIENT(u"Scanner Base")

public:
    CScannerBase() = default;
    CScannerBase(const CScannerBase&) = delete;
    CScannerBase& operator=(const CScannerBase&) = delete;

    // Binds a CUSBDevice for interface type 0; every other type or device is refused.
    BOOL SetDevice(CDevice* device, int interfaceType);

    // Runs one command through SendCommand, with its command block and data on the data log.
    BOOL DoSCSICommand(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength, int direction);

    // The transaction; this base has none and answers FALSE.
    virtual BOOL SendCommand(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength,
                             int direction);

    CUSBDevice* Device() const { return m_pUSBDevice; }

protected:
    CUSBDevice* m_pUSBDevice = nullptr; // not owned; outlives the binding
};

// The scanner's device data a binding takes instead of asking the scanner: the inquiry record and
// the New-set capabilities that came with it.
struct CachedInquiry {
    EngineInq record{};
    NewInquiryCapabilities capabilities{};
};

// The scanner's protocol on one device. Each transaction runs under ProcessCommandLock; the
// error state (m_ulLastError, m_EngineSense) is read by the caller after the command returns,
// so one command layer serves one caller at a time.
class CEngineInterface : public CScannerBase {
    Q480_LOG_CLIENT(u"Engine Device")

public:
    static constexpr DWORD kDefaultCommandTimeout = 5000;
    static constexpr DWORD kUnitReadyTimeout = 3000;
    static constexpr int kUnitReadyTries = 10;

    CEngineInterface() = default;

    // Binds the device. With a cached inquiry the record and its capabilities are taken and
    // nothing is sent; otherwise an optional TEST UNIT READY (when unitReadyTimeout is not 0) and
    // the INQUIRY, asked twice at most. TRUE when the device is bound and the record says "scanner".
    BOOL SetDevice(CDevice* device, const CachedInquiry* cached, DWORD unitReadyTimeout);
    // The New-set capabilities this layer holds, for a cached inquiry.
    NewInquiryCapabilities Capabilities() const;

    // One transaction: command phase, data phase (direction 1 or 2 with a buffer; a data-in
    // buffer is cleared first), status phase. At most 12 command bytes are used. A phase
    // failure cancels and resets the pipes and leaves the interface error in m_ulLastError;
    // CHECK CONDITION fetches the sense into m_EngineSense and its code into m_ulLastError. A
    // command refused with UNIT ATTENTION is sent once more; refused again it fails with a code
    // that is never 0 (RefusalToScannerError).
    BOOL SendCommand(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength,
                     int direction) override;

    // The result code of the transport's last Win32 error.
    DWORD InterfaceToScannerError();

    // Held through each of this layer's transactions, before the process-wide lock (re-entrant):
    // holding it, another thread may close or reopen this layer's device between its
    // transactions without waiting for other layers' transactions.
    std::recursive_mutex& TransactionLock() { return m_TransactionLock; }

    // Up to ten TEST UNIT READY with a 3000 ms time-out: 0 when one succeeded, else the last code,
    // never 0 (a time-out ends the tries at once).
    DWORD WaitUnitReady();

    // RELEASE UNIT in the command set in use; in the New set a cancel (code 1) is followed by
    // an end of job (code 2).
    BOOL ReleaseUnitAuto(BYTE controlCode);

    // ---- Core commands (the New set's under names ending in "New") ----

    BOOL TestUnitReady();
    // A unit-ready REQUEST SENSE into m_EngineSense: TRUE when the sense key is 0. A failed
    // request leaves LLD_ERR_CANNOT_CONNECT; else m_ulLastError is the sense's code, never 0 when
    // not ready (RefusalToScannerError).
    BOOL TestUnitReadyNew();
    // The sense, converted to host order whatever the result.
    BOOL RequestSense(EngineSense& sense);
    BOOL RequestSenseNew(EngineSense& sense, BOOL realSense);
    // The inquiry record in host order.
    BOOL Inquiry(EngineInq& record);
    // Maps the New set's inquiry block into the record and sets the capability flags and the
    // background levels.
    BOOL InquiryNew(EngineInq& record);
    // The ADF status byte (bit 0: paper present). The SCSI form names the check type; the New
    // form follows a status of 0 with a unit-ready sense and fails unless its code is 0 or 29;
    // a sense request that fails leaves its own code.
    BOOL MediaCheck(BYTE& status, BYTE checkType);
    BOOL MediaCheckNew(BYTE& status);
    BOOL ReserveUnit(BYTE controlCode);
    BOOL ReserveUnitNew(BYTE controlCode);
    BOOL ReleaseUnit(BYTE controlCode);
    BOOL ReleaseUnitNew(BYTE controlCode);
    // SCSI set only: starts the scan of the window set.
    BOOL Scan();
    // The window parameter list in host order. SetWindow sends the header and as many descriptor
    // bytes as list.Length says (converted to wire order for the send and back); SetWindowNew
    // sends the New set's 96-byte block built from it, clears ADF bits 4 and 5 in the list when
    // both are set, and sets m_bNoADFWindow. A length past the descriptor: LLD_ERR_INVALID_PARAMETER.
    BOOL SetWindow(EngineWindowParameterList& list);
    BOOL SetWindowNew(EngineWindowParameterList& list);
    // READ and SEND of one data type. The SCSI set carries 24-bit lengths; a longer one, or a
    // missing buffer for a non-zero length, answers FALSE with LLD_ERR_INVALID_PARAMETER and
    // sends nothing. A read clears the buffer first, so a short answer leaves zeros.
    BOOL Read(BYTE dataType, void* buffer, DWORD length);
    BOOL ReadNew(WORD dataType, void* buffer, DWORD length);
    BOOL Send(BYTE dataType, WORD qualifier, const void* buffer, DWORD length);
    BOOL SendNew(WORD dataType, const void* buffer, DWORD length);
    BOOL ObjectPosition();
    // Sends nothing: the New set has no such command. Answers TRUE.
    BOOL ObjectPositionNew();
    BOOL ResetUnit();
    BOOL ResetFWNew();

    // One block of image data (data type 0) in either command set. TRUE with count = the bytes
    // that came (at most length) inside an image. At an image's end the sense decides: 80/04 ends the image (TRUE, end
    // flag set), 80/21 is a blank page (FALSE, code 68, end flag set), 80/22 a restart boundary
    // (TRUE, optional flag set); width, length and extra are the image's final values then.
    // count never exceeds the bytes that arrived; moved is what the failed data phase moved.
    BOOL ReadImageData(BYTE* buffer, DWORD length, DWORD& count, BOOL& endOfImage, DWORD& width, DWORD& imageLength,
                       DWORD& extra, DWORD& moved, BOOL* optionalFlag = nullptr);

    // ---- Data transfers (the New set's under names ending in "New") ----
    // Each answers FALSE at the first failed transaction; a missing or empty caller block
    // answers LLD_ERR_INVALID_PARAMETER with nothing sent. Reads hand over what the buffer holds
    // even after a failure (zeros where nothing arrived); use the data only after TRUE.

    // Red, green and blue tables of tableLength bytes (256, or 512 for long tables), one SEND each.
    BOOL SendGammaTables(const BYTE* red, const BYTE* green, const BYTE* blue, WORD tableLength);
    BOOL SendGammaTablesNew(const BYTE* red, const BYTE* green, const BYTE* blue, WORD tableLength);
    // The caller's matrix is never changed: the SCSI set sends a big-endian copy, the New set the
    // values in host order.
    BOOL SendMatrix(const ColourMatrix& matrix);
    BOOL SendMatrixNew(const ColourMatrix& matrix);
    // A copy of the record, by the command set in use.
    BOOL WriteNVRAM(const EngineNVMData& record);
    BOOL SendNVRAM(const EngineNVMData& record);
    BOOL SendNVRAMNew(const EngineNVMData& record);
    // The record in host order; the New set's block header says where the record starts, and a
    // block of five bytes or less leaves it all zero.
    BOOL ReadNVRAM(EngineNVMData& record);
    BOOL ReadNVRAMNew(EngineNVMData& record);
    BOOL SendFlashRAM(const BYTE* data, DWORD length);
    BOOL SendFlashRAMNew(const BYTE* data, DWORD length);
    // The head (TRUE) or tail truncation length; the New set carries its low 16 bits only.
    BOOL SendTruncLen(BOOL head, DWORD length);
    BOOL SendTruncLenNew(BOOL head, DWORD length);
    BOOL LampControl(BOOL on); // SCSI set only
    BOOL ReadLampStatus(BYTE& status);
    BOOL ReadLampStatusNew(BYTE& status);
    BOOL SendPowerSavingTime(WORD time);
    BOOL SendPowerOffTime(WORD time);
    BOOL SendPowerSavingTimeNew(WORD time);
    BOOL SendPowerOffTimeNew(WORD time);
    BOOL SendERPTimeNew(WORD time);
    BOOL SendLEDNum(BYTE number);
    BOOL SendLEDNumNew(BYTE number);
    BOOL ReadCalibrationFormat(EngineCalibrationFormat& format);
    BOOL ReadCalibrationFormatNew(EngineCalibrationFormat& format);
    // One poll of the self-calibration: starts it when m_bCalibrationRunning is clear, then reads
    // its state and clears the mark when it has finished.
    BOOL PollCalibrationNew();
    // How many one-second polls the self-calibration takes; unchanged on failure.
    BOOL ReadCalibrationTimeNew(DWORD& polls);
    BOOL ReadBackgroundRaster(BYTE* buffer, DWORD length);
    // With m_bNoADFWindow the raster is checked against the scanner's reference levels and may be
    // replaced by the reference level or by zeros (rasters under 20 bytes stay as read).
    BOOL ReadBackgroundRasterNew(BYTE* buffer, DWORD length);
    BOOL ReadButtonStatus(EngineButtonStatus& status);
    BOOL ReadButtonStatusNew(EngineButtonStatus& status);
    BOOL SendJPEGQuantizationTables(const JpegQuantizationTables& tables);
    BOOL SendJPEGQuantizationTablesNew(const JpegQuantizationTables& tables);
    BOOL SendRewindNew(BYTE code);
    BOOL ReadDuplexTransferMode(DuplexTransferMode& mode);

    // ---- The New set's own blocks: image processing, double feed, imprinter, panel, tray ----

    // Both answer FALSE with nothing sent in the SCSI set.
    BOOL SendIPNew(const ImageProcessingBlock& block);
    // The caller's block of blockSize bytes; bytes 3-6 hold its length (host order on entry,
    // big-endian after). A length under 7 or past blockSize: LLD_ERR_INVALID_PARAMETER.
    BOOL SetImprPageSettingNew(BYTE* block, DWORD blockSize);
    // The double-feed decision buttons' state (handed over whatever the result).
    BOOL GetDFDButtonNew(BYTE& state);
    BOOL SendResetDFDSelectionNew();
    BOOL SendControlIndividualUltrasonicSensorNew(const UltrasonicSensorSwitches& switches);
    BOOL CleanImprinterNew();
    BOOL StartImprinterNew();
    BOOL StopImprinterNew();
    BOOL EnableImprinterNew();
    BOOL DisableImprinterNew();
    BOOL ReadImprInkRemainingNew(BYTE& first, BYTE& second);
    // A copy with the imprinter header and its five 32-bit values big-endian.
    BOOL SetImprParameterNew(const ImprinterParameterBlock& parameters);
    // The whole answers, their multi-byte fields in host order.
    BOOL GetImprNVMDataNew(ImprinterNvmBlock& data);
    BOOL GetImprInfoNew(ImprinterInfoBlock& info);
    BOOL GetImprInquiry(ImprinterInfoBlock& inquiry);
    // The caller's panel image block of blockSize bytes: byte 9 counts the 1086-byte pieces behind
    // the 10-byte header, bytes 7-8 the image slot (host order on entry, big-endian after). A block
    // too small for its pieces: LLD_ERR_INVALID_PARAMETER, nothing sent.
    BOOL SendLCDDisplayData(BYTE* block, DWORD blockSize);
    // Writes the header and turns the string block's bytes 0-1 and 5-6 big-endian in place.
    BOOL SendLCDSpecifyStringDataNew(PanelStringBlock& block);
    // Reads length bytes of all panel strings and puts in host order the fields that lie inside them.
    BOOL ReadLCDSpecifyStringDataAllNew(BYTE* buffer, WORD length);
    BOOL ReadLCDStringInfoHeaderNew(PanelStringInfoBlock& info);
    BOOL ReadInputTrayAbility(TrayAbility& values);
    BOOL SendTrayHeight(WORD height);

    // ---- State ----

    EngineSense m_EngineSense{};
    EngineInq m_EngineInq{};
    BYTE m_byLastStatus = 0; // status of the last status phase that read one
    DWORD m_ulLastError = 0;
    DWORD m_ulCommandTimeout = kDefaultCommandTimeout;
    bool m_bCalibrationRunning = false;
    // Capabilities from the New-set inquiry; only ever set.
    bool m_bTrayHeightSupported = false;
    bool m_bUltrasonicSensorControl = false;
    bool m_bMultifeedOption = false;
    bool m_bPostImprinter = false;
    bool m_bMultifeedFlag2 = false;
    // Model switches, set by the driver core before SetDevice.
    bool m_bLongSense = false;
    bool m_bNewCommandSet = false;
    DWORD m_ulBaseResolution = 1200;
    std::array<BYTE, 9> m_abBackgroundLevels{};
    bool m_bNoADFWindow = false;

protected:
    // Bytes the last transaction's data phase moved.
    DWORD m_ulBytesMoved = 0;

private:
    // Refuses a caller's request before anything is sent.
    BOOL RefuseParameter(const char16_t* what);
    // How one run of a command ended.
    enum class TransactionEnd { Done, Failed, UnitAttention };
    TransactionEnd RunTransaction(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength,
                                  int direction);
    bool RunCommandPhase();
    bool RunDataPhase(void* data, DWORD dataLength, int direction, DWORD& moved);
    bool RunStatusPhase();
    void ResetPipesAfterFailure(DWORD firstPipe, DWORD secondPipe);
    bool LeavePipeRecoveryAfterTimeout();
    bool RunPendingPipeRecovery();
    TransactionEnd EndOnStatus(DWORD moved);
    BOOL TestUnitReadyInUse();
    BOOL InquiryInUse(EngineInq& record);
    void LogInquiry(const EngineInq& record);
    void TakeCapabilities(const NewInquiryCapabilities& found);
    BOOL SendScsiTime(const char16_t* name, BYTE dataType, WORD time);
    BOOL SendNewTime(const char16_t* name, WORD dataType, WORD time);
    BOOL SendImprinterCommand(const char16_t* name, WORD dataType, BYTE command);
    void CheckBackgroundLevel(BYTE* raster, DWORD length) const;

    bool m_bInSense = false;
    bool m_bPipeRecoveryPending = false; // a timed-out phase's pipe recovery, run by the next transaction
    std::array<BYTE, kMaxCommandBlockSize> m_abCDB{};
    std::recursive_mutex m_TransactionLock;
};
