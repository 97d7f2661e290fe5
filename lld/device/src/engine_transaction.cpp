// The command transaction: phases, automatic sense, error mapping, binding and unit-ready waits.
#include "lld/device/engine_interface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/errors.h"
#include "support/hex_dump.h"

namespace {

constexpr DWORD kNewCommandBlockSize = 12;
constexpr DWORD kScsiCommandBlockSize = 10;
constexpr DWORD kNewStatusSize = 3;
constexpr DWORD kScsiStatusSize = 1;
constexpr BYTE kCommandRequest = 4;
constexpr BYTE kVendorHostToDevice = 0x40;
constexpr DWORD kErrorNoSuchDevice = 433; // the device is not present

const char16_t* BoolText(BOOL value) { return value ? u"TRUE" : u"FALSE"; }

const char16_t* DataDirectionText(int direction)
{
    switch (direction) {
    case kDataIn: return u"(Read Data)\n";
    case kDataOut: return u"(Write Data)\n";
    default: return u"(No Data)\n";
    }
}

} // namespace

std::recursive_mutex& ProcessCommandLock()
{
    // Never destroyed: a worker thread still running at process exit may take it.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const lock = new (storage) std::recursive_mutex;
    return *lock;
}

IO_BLOCK_EX CommandControlRequest(BYTE* commandBlock)
{
    IO_BLOCK_EX request{};
    request.uOffset = 0;
    request.uLength = kNewCommandBlockSize;
    request.pbyData = commandBlock;
    request.uIndex = 0;
    request.bRequest = kCommandRequest;
    request.bmRequestType = kVendorHostToDevice;
    request.fTransferDirectionIn = 0;
    return request;
}

// ---- CScannerBase --------------------------------------------------------------------------

BOOL CScannerBase::SetDevice(CDevice* device, int interfaceType)
{
    m_pUSBDevice = nullptr;
    if (interfaceType == 0)
        m_pUSBDevice = dynamic_cast<CUSBDevice*>(device);
    if (m_pUSBDevice == nullptr) {
        Q480_LOG_ERROR(u"Attempt to set an incompatible device object failed.");
        return FALSE;
    }
    return TRUE;
}

BOOL CScannerBase::DoSCSICommand(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength,
                                 int direction)
{
    Q480_LOG_INFO(u"DoSCSICommand Entered.");
    const bool dataLogged = (_getDataFlag() & LEC_INFO) && GetLogObject();
    const auto* bytes = static_cast<const BYTE*>(data);
    if (dataLogged) {
        std::u16string text = u"Before Sending Command:\n";
        text += DataDirectionText(direction);
        text += CLogInterface::FormatString(u"Cmd [%d]: ", commandLength) + HexDumpBytes(commandBlock, commandLength) +
                u"\n";
        if (direction == kDataOut && bytes != nullptr)
            text += CLogInterface::FormatString(u"Data [%d]:", dataLength) + HexDumpBytes(bytes, dataLength) + u"\n";
        _LogDataFmtInfo(u"%s", text.c_str());
    }
    const BOOL result = SendCommand(commandBlock, commandLength, data, dataLength, direction);
    if (dataLogged && result && direction == kDataIn && bytes != nullptr && dataLength > 0) {
        std::u16string text = u"After Sending Command:\n(Read Data)\n";
        text += CLogInterface::FormatString(u"Cmd [%d]: ", commandLength) + HexDumpBytes(commandBlock, commandLength) +
                u"\n";
        text += CLogInterface::FormatString(u"Data [%d]: ", dataLength) + HexDumpBytes(bytes, dataLength);
        _LogDataFmtInfo(u"%s", text.c_str());
    }
    Q480_LOG_INFO(u"DoSCSICommand Exit. [%s]", BoolText(result));
    return result;
}

BOOL CScannerBase::SendCommand(const BYTE*, DWORD, void*, DWORD, int)
{
    Q480_LOG_INFO(u"DoSCSICommand Entered.");
    Q480_LOG_INFO(u"DoSCSICommand Exit. [%s]", BoolText(FALSE));
    return FALSE;
}

// ---- The transaction -----------------------------------------------------------------------

BOOL CEngineInterface::SendCommand(const BYTE* commandBlock, DWORD commandLength, void* data, DWORD dataLength,
                                    int direction)
{
    std::lock_guard own(m_TransactionLock);
    std::lock_guard lock(ProcessCommandLock());
    if (direction != kDataNone && (data == nullptr || dataLength == 0)) {
        Q480_LOG_WARN(u"Detected no data condition and incorrect direction flag, correcting");
        direction = kDataNone;
    }
    TransactionEnd end = RunTransaction(commandBlock, commandLength, data, dataLength, direction);
    // The scanner reported news of the unit in place of running the command, and the sense
    // request took the news: the command goes once more, as a host of this protocol sends it.
    if (end == TransactionEnd::UnitAttention) {
        Q480_LOG_WARN(u"Repeating the command after a unit attention");
        end = RunTransaction(commandBlock, commandLength, data, dataLength, direction);
        if (end == TransactionEnd::UnitAttention)
            m_ulLastError = RefusalToScannerError(m_EngineSense);
    }
    if (end == TransactionEnd::Done)
        return TRUE;
    if (m_ulLastError != SCANNER_ERR_NO_SENSE)
        Q480_LOG_ERROR(u"Calling GetLastError(): %s", GetScannerErrorString(m_ulLastError).c_str());
    return FALSE;
}

CEngineInterface::TransactionEnd CEngineInterface::RunTransaction(const BYTE* commandBlock, DWORD commandLength,
                                                                  void* data, DWORD dataLength, int direction)
{
    m_abCDB.fill(0);
    if (commandBlock != nullptr)
        std::memcpy(m_abCDB.data(), commandBlock, std::min(commandLength, kMaxCommandBlockSize));
    if (!m_bInSense) {
        m_EngineSense = EngineSense{};
        m_ulLastError = SCANNER_ERR_OK;
    }
    if (m_pUSBDevice == nullptr) {
        m_ulLastError = LLD_ERR_CANNOT_CONNECT;
        return TransactionEnd::Failed;
    }
    m_pUSBDevice->SetTimeout(m_ulCommandTimeout);
    if (m_bPipeRecoveryPending && !RunPendingPipeRecovery()) {
        m_ulBytesMoved = 0;
        return TransactionEnd::Failed;
    }

    // A failed phase skips the phases after it.
    DWORD moved = 0;
    const bool phasesDone = RunCommandPhase() && RunDataPhase(data, dataLength, direction, moved) && RunStatusPhase();
    // Only a status this transaction read is acted on: after a failed phase the status is an
    // earlier one's (every image end leaves CHECK CONDITION), and a sense fetched for it would
    // replace the failure's own code.
    const TransactionEnd end = phasesDone ? EndOnStatus(moved) : TransactionEnd::Failed;
    m_ulBytesMoved = moved;
    return end;
}

bool CEngineInterface::RunCommandPhase()
{
    bool sent = false;
    if (m_bNewCommandSet) {
        IO_BLOCK_EX request = CommandControlRequest(m_abCDB.data());
        Q480_LOG_INFO(u"Executing Send USB Request");
        DWORD returned = 0;
        sent = m_pUSBDevice->DeviceIoControl(IOCTL_SEND_USB_REQUEST, &request, sizeof request, m_abCDB.data(),
                                             kNewCommandBlockSize, &returned, FALSE) != FALSE;
    } else {
        sent = m_pUSBDevice->Write(m_abCDB.data(), kScsiCommandBlockSize, TRUE) == kScsiCommandBlockSize;
    }
    if (!sent) {
        m_ulLastError = InterfaceToScannerError();
        Q480_LOG_ERROR(u"Detected Write Command Phase failure");
        if (!LeavePipeRecoveryAfterTimeout()) m_pUSBDevice->CancelPipeIo(STILL_IMAGE_WRITE_DATA_PIPE);
    }
    return sent;
}

bool CEngineInterface::RunDataPhase(void* data, DWORD dataLength, int direction, DWORD& moved)
{
    if (direction == kDataOut) {
        moved = m_pUSBDevice->Write(data, dataLength, FALSE);
        if (moved == 0) {
            m_ulLastError = InterfaceToScannerError();
            Q480_LOG_ERROR(u"Detected Write Data Phase failure");
            ResetPipesAfterFailure(STILL_IMAGE_WRITE_DATA_PIPE, STILL_IMAGE_READ_DATA_PIPE);
            return false;
        }
    } else if (direction == kDataIn) {
        moved = m_pUSBDevice->Read(data, dataLength, FALSE);
        // A short answer leaves zeros, never what the buffer held before.
        const DWORD filled = std::min(moved, dataLength);
        std::memset(static_cast<BYTE*>(data) + filled, 0, dataLength - filled);
        if (moved == 0) {
            m_ulLastError = InterfaceToScannerError();
            Q480_LOG_ERROR(u"Detected Read Data Phase failure");
            ResetPipesAfterFailure(STILL_IMAGE_READ_DATA_PIPE, STILL_IMAGE_WRITE_DATA_PIPE);
            // An empty answer on a working pipe says nothing; the resets may tell more.
            if (m_ulLastError == SCANNER_ERR_UNKNOWN)
                m_ulLastError = InterfaceToScannerError();
            return false;
        }
    } else {
        return true;
    }
    // Callers map `moved` bytes of their block: never more than the block holds.
    moved = std::min(moved, dataLength);
    Q480_LOG_INFO(u"Actual bytes transferred = %d", moved);
    return true;
}

bool CEngineInterface::RunStatusPhase()
{
    const DWORD size = m_bNewCommandSet ? kNewStatusSize : kScsiStatusSize;
    std::array<BYTE, kNewStatusSize> status{};
    const DWORD arrived = m_pUSBDevice->Read(status.data(), size, FALSE);
    // Set from the zeroed buffer on every status read: a failed status phase never keeps an
    // earlier CHECK CONDITION alive.
    m_byLastStatus = status[size - 1];
    if (arrived == size)
        return true;
    m_ulLastError = InterfaceToScannerError();
    Q480_LOG_ERROR(u"Detected Read Status Phase failure");
    ResetPipesAfterFailure(STILL_IMAGE_READ_DATA_PIPE, STILL_IMAGE_WRITE_DATA_PIPE);
    return false;
}

// Cancels and resets both bulk pipes, the failed one first, so the next transaction starts clean.
void CEngineInterface::ResetPipesAfterFailure(DWORD firstPipe, DWORD secondPipe)
{
    if (LeavePipeRecoveryAfterTimeout()) return;
    m_pUSBDevice->CancelPipeIo(firstPipe);
    m_pUSBDevice->ResetPipe(firstPipe);
    m_pUSBDevice->CancelPipeIo(secondPipe);
    m_pUSBDevice->ResetPipe(secondPipe);
}

// A phase that timed out met a scanner that stopped answering: each pipe control of its recovery
// would wait as long again, so the recovery is left to the next transaction, which runs it first.
bool CEngineInterface::LeavePipeRecoveryAfterTimeout()
{
    if (m_ulLastError != LLD_ERR_TIMEOUT) return false;
    m_bPipeRecoveryPending = true;
    return true;
}

// The recovery a timed-out transaction left: both bulk pipes, as the scanner may have taken its
// command late and answered it since. False (LLD_ERR_TIMEOUT) at the first control the scanner
// does not answer either; the recovery then stays pending.
bool CEngineInterface::RunPendingPipeRecovery()
{
    Q480_LOG_INFO(u"Recovering the pipes after a time-out");
    for (const DWORD pipe : {STILL_IMAGE_READ_DATA_PIPE, STILL_IMAGE_WRITE_DATA_PIPE}) {
        m_pUSBDevice->CancelPipeIo(pipe);
        if (m_pUSBDevice->m_ulLastWin32Error != WAIT_TIMEOUT) m_pUSBDevice->ResetPipe(pipe);
        if (m_pUSBDevice->m_ulLastWin32Error == WAIT_TIMEOUT) {
            m_EngineSense = EngineSense{};
            m_ulLastError = LLD_ERR_TIMEOUT;
            Q480_LOG_ERROR(u"Detected no answer to the pipe recovery");
            return false;
        }
    }
    m_bPipeRecoveryPending = false;
    return true;
}

// The end the status read gives. On CHECK CONDITION outside a sense request the sense and its
// code are fetched: the command failed, or was refused for a UNIT ATTENTION when the sense says so.
CEngineInterface::TransactionEnd CEngineInterface::EndOnStatus(DWORD moved)
{
    if (m_byLastStatus != kStatusCheckCondition) {
        Q480_LOG_INFO(u"Status Byte: %02X", m_byLastStatus);
        return TransactionEnd::Done;
    }
    Q480_LOG_WARN(u"Received a check condition status byte.");
    if (m_bInSense)
        return TransactionEnd::Done;
    m_bInSense = true;
    const BOOL sensed = m_bNewCommandSet ? RequestSenseNew(m_EngineSense, TRUE) : RequestSense(m_EngineSense);
    if (sensed)
        m_ulLastError = SenseToScannerError(m_EngineSense);
    m_EngineSense.CommandInfo = moved;
    m_bInSense = false;
    m_byLastStatus = kStatusCheckCondition;
    return sensed && IsUnitAttention(m_EngineSense) ? TransactionEnd::UnitAttention : TransactionEnd::Failed;
}

DWORD CEngineInterface::InterfaceToScannerError()
{
    const DWORD error = m_pUSBDevice != nullptr ? m_pUSBDevice->m_ulLastWin32Error : ERROR_INVALID_HANDLE;
    Q480_LOG_ERROR(u"InterfaceToScannerError(): %d", error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case kErrorNoSuchDevice:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED: return LLD_ERR_CANNOT_CONNECT;
    case WAIT_TIMEOUT: return LLD_ERR_TIMEOUT;
    default:
        return m_pUSBDevice != nullptr && m_pUSBDevice->IsOpen() ? SCANNER_ERR_UNKNOWN : LLD_ERR_CANNOT_CONNECT;
    }
}

// ---- Binding and unit readiness ------------------------------------------------------------

BOOL CEngineInterface::SetDevice(CDevice* device, const CachedInquiry* cached, DWORD unitReadyTimeout)
{
    if (!CScannerBase::SetDevice(device, 0))
        return FALSE;
    if (cached != nullptr) {
        m_EngineInq = cached->record;
        TakeCapabilities(cached->capabilities);
        return TRUE;
    }
    if (unitReadyTimeout != 0) {
        const DWORD saved = m_ulCommandTimeout;
        m_ulCommandTimeout = unitReadyTimeout;
        TestUnitReadyInUse();
        m_ulCommandTimeout = saved;
    }
    // A second try starts from a clear record as well: the New-set mapping ORs bits into it.
    for (int tries = 0; tries < 2; ++tries) {
        m_EngineInq = EngineInq{};
        InquiryInUse(m_EngineInq);
        if (m_EngineInq.ProductQualifier == 6)
            return TRUE;
    }
    return FALSE;
}

DWORD CEngineInterface::WaitUnitReady()
{
    const DWORD saved = m_ulCommandTimeout;
    m_ulCommandTimeout = kUnitReadyTimeout;
    DWORD result = 0;
    for (int tries = 0; tries < kUnitReadyTries; ++tries) {
        if (TestUnitReadyInUse()) {
            result = 0;
            break;
        }
        result = m_ulLastError;
        if (result == LLD_ERR_TIMEOUT)
            break;
    }
    m_ulCommandTimeout = saved;
    return result;
}

BOOL CEngineInterface::ReleaseUnitAuto(BYTE controlCode)
{
    if (!m_bNewCommandSet)
        return ReleaseUnit(controlCode);
    BOOL released = ReleaseUnitNew(controlCode);
    if (released && controlCode == 1)
        released = ReleaseUnitNew(2);
    return released;
}

BOOL CEngineInterface::TestUnitReadyInUse() { return m_bNewCommandSet ? TestUnitReadyNew() : TestUnitReady(); }

BOOL CEngineInterface::InquiryInUse(EngineInq& record)
{
    return m_bNewCommandSet ? InquiryNew(record) : Inquiry(record);
}
