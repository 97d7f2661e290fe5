// The model-independent driver object: registry values and versions, the per-device semaphore,
// the WakeupTransaction event, result texts and the base control codes.

#include "driver_names.h"
#include "driver_objects.h"
#include "driver_results.h"
#include "driver_utilities.h"
#include "kept_sync_objects.h"
#include "platform/errors.h"
#include "platform/machine_info.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "scanlld/scanlld.h"
#include "scanner_turns.h"
#include "settings/scanner_settings_base.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr DWORD kMaxModulePath = 519;

// The bare file name of this library, as the system's version lookup takes it.
std::u16string OwnFileName()
{
    std::u16string path = GetModulePath();
    if (path.size() > kMaxModulePath) path.resize(kMaxModulePath);
    const std::size_t slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

void OwnedHandle::Reset(HANDLE handle)
{
    if (handle_) CloseHandle(handle_);
    handle_ = handle;
}

CZNRBaseLLD::CZNRBaseLLD(std::u16string devicePath) : m_strDevicePath(std::move(devicePath))
{
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    const bool wide = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                      system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    m_strTwainSourceVersion =
        GetFileVersionString(ReadDriverKeyValue(wide ? u"TWAIN_64_PATH" : u"TWAIN_DS_PATH", m_strDevicePath));
    m_strFriendlyName = ReadDriverKeyValue(u"FriendlyName", m_strDevicePath);
    m_strHalModel = ReadDriverKeyValue(u"HAL_MODEL", m_strDevicePath);
    m_strLLDVersion = GetFileVersionString(OwnFileName());
}

CZNRBaseLLD::~CZNRBaseLLD() = default;

DWORD CZNRBaseLLD::DoControlCode(DWORD code, const WCHAR*, BSTR* pstrOut, void*, std::size_t, void* pOut,
                                 std::size_t* pstOutBuffSize)
{
    switch (code) {
    case LLD_CC_GET_FIRMWARE_VERSION:
        return GetFirmwareVersion(pstrOut);
    case LLD_CC_GET_BACKGROUND_DATA:
        return GetBackgroundData(static_cast<BYTE*>(pOut), pstOutBuffSize, pstrOut);
    default:
        return LLD_ERR_NOT_IMPLEMENTED;
    }
}

DWORD CZNRBaseLLD::Read(BYTE*, std::size_t*, BSTR*, DWORD*)
{
    return LLD_ERR_NOT_IMPLEMENTED;
}

std::u16string CZNRBaseLLD::GetLastError(DWORD code)
{
    CFuncTraceHolder trace(*this, u"GetLastError");
    trace.TraceMessage(u"error = %d", static_cast<int>(code));
    return ResultXml(code, DriverResultText(code).value_or(GetLastErrorString(code)));
}

std::u16string CZNRBaseLLD::GetLastErrorString(DWORD)
{
    return u"Unknown Error Code";
}

DWORD CZNRBaseLLD::GetFirmwareVersion(BSTR* pstrOut)
{
    CFuncTraceHolder trace(*this, u"GetFirmwareVersion");
    trace.TraceMessage(u"pstrOut = 0x%p", static_cast<void*>(pstrOut));
    *pstrOut = platform::AllocBstr(m_strFirmwareVersion);
    trace.TraceParams(u"*pstrOut = \r\n%s", pstrOut, TRACE_WIDE_POINTER);
    return 0;
}

bool CZNRBaseLLD::GetXMLfromResources(HMODULE module, CComBSTR& out, UINT resourceId)
{
    return LoadXmlResource(module, resourceId, out);
}

DWORD CZNRBaseLLD::OpenScannerSemaphore()
{
    if (m_hScannerSemaphore) return 0;
    const std::optional<std::u16string> instance = lld_names::DeviceInstance(m_strDevicePath);
    if (!instance) {
        Q480_LOG_ERROR(u"OpenScanner failed because the device path names no device instance - %s",
                       m_strDevicePath.c_str());
        return LLD_ERR_CANNOT_CONNECT;
    }
    // The instance text stands for the serial number only until the scanner's NVRAM gives its
    // own: the semaphore is opened again at every lock and must not overwrite that.
    if (m_strSerialNumber.empty()) m_strSerialNumber = *instance;
    const std::u16string name = m_strObjectPrefix + *instance;
    m_strSemaphoreName = name;
    // Created or opened in one step, with no second open after a refusal: the platform refuses an
    // object of this name that another user made first, and such an object must not be used.
    HANDLE semaphore =
        kept_sync_objects::Open(name, [&name] { return CreateSemaphoreW(nullptr, 1, 1, name.c_str()); });
    if (!semaphore) {
        Q480_LOG_ERROR(u"OpenScanner failed to create named semaphore - %s", name.c_str());
        return LLD_ERR_OUT_OF_MEMORY;
    }
    m_hScannerSemaphore.Reset(semaphore);
    return 0;
}

DWORD CZNRBaseLLD::ReserveScannerSemaphore(DWORD milliseconds, SemaphoreTurn turn)
{
    if (m_bSemaphoreHeld) return 0;
    if (DWORD opened = OpenScannerSemaphore(); opened != 0) return opened;
    // A WM_QUIT posted to the waiting thread ends the wait: the thread's owner gives up the call
    // (a service that stops, a client that died).
    const DWORD waited =
        turn == SemaphoreTurn::Lock ? WaitForSemaphoreAsLock(milliseconds) : WaitForSemaphoreAsOpen(milliseconds);
    if (waited == WAIT_OBJECT_0) {
        m_bSemaphoreHeld = true;
        return 0;
    }
    const DWORD error = ::GetLastError();
    CloseScannerSemaphore();
    kept_sync_objects::ForgetAll();
    if (waited == WAIT_TIMEOUT) {
        Q480_LOG_ERROR(u"OpenScanner failed to reserve the semaphore because is in use");
        return LLD_ERR_IN_USE;
    }
    if (waited == kWaitEndedByQuit) {
        Q480_LOG_ERROR(u"The wait for the semaphore was ended by the thread's quit message");
        return LLD_ERR_OUT_OF_MEMORY;
    }
    Q480_LOG_ERROR(u"OpenScanner failed to reserve semaphore. GetLastError()=0x%X", error);
    return LLD_ERR_OUT_OF_MEMORY;
}

DWORD CZNRBaseLLD::WaitForSemaphoreAsLock(DWORD milliseconds)
{
    scanner_turns::LockWaiting waiting(m_strSemaphoreName);
    return WaitWithMessagePumpUntilQuit(m_hScannerSemaphore.get(), milliseconds);
}

// Behind the process's waiting locks: an open that takes the semaphore while a lock has come to
// wait for it gives it back at once, and waits for its turn again.
DWORD CZNRBaseLLD::WaitForSemaphoreAsOpen(DWORD milliseconds)
{
    const ULONGLONG start = GetTickCount64();
    const auto left = [&]() -> DWORD {
        const ULONGLONG used = GetTickCount64() - start;
        return milliseconds == INFINITE ? INFINITE : used >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - used);
    };
    for (;;) {
        DWORD waited = scanner_turns::WaitUntilNoLockWaits(m_strSemaphoreName, left());
        if (waited == WAIT_OBJECT_0)
            waited = WaitWithMessagePumpUntilQuit(m_hScannerSemaphore.get(), left());
        if (waited != WAIT_OBJECT_0 || !scanner_turns::LockWaits(m_strSemaphoreName))
            return waited;
        ReleaseSemaphore(m_hScannerSemaphore.get(), 1, nullptr);
    }
}

void CZNRBaseLLD::ReleaseScannerSemaphore()
{
    if (!m_bSemaphoreHeld) return;
    m_bSemaphoreHeld = false;
    ReleaseSemaphore(m_hScannerSemaphore.get(), 1, nullptr);
    CloseScannerSemaphore();
}

void CZNRBaseLLD::CloseScannerSemaphore()
{
    if (m_bSemaphoreHeld) ReleaseScannerSemaphore();
    m_hScannerSemaphore.Reset();
}

DWORD CZNRBaseLLD::OpenNamedEvent()
{
    if (m_hWakeupEvent) return 0;
    const std::u16string name = lld_names::WakeupEventName(m_strObjectPrefix, m_strFriendlyName);
    // Created or opened in one step, as the semaphore is.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    if (!event) {
        Q480_LOG_ERROR(u"OpenNamedEvent failed to create named event - %s", name.c_str());
        return LLD_ERR_OUT_OF_MEMORY;
    }
    m_hWakeupEvent.Reset(event);
    return 0;
}

DWORD CZNRBaseLLD::SignalWakeupEvent()
{
    if (!m_hWakeupEvent) return LLD_ERR_OUT_OF_MEMORY;
    return SetEvent(m_hWakeupEvent.get()) ? 0 : 1;
}
