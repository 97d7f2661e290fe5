// The scanner's self-calibration: a worker thread that follows it step by step, and the
// ZNRMaintenanceStatus documents of its start and progress.
//
// The worker talks to the scanner through a transport and a command layer of its own on the same
// device, so its error state never meets the caller's commands (the transactions themselves are
// serialised by the process's command lock), and it holds nothing of the driver object: a worker
// that does not end in time is left running with what it uses.
#include <algorithm>
#include <atomic>

#include "driver_objects.h"
#include "platform/sync.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr DWORD kNotCalibrated = 0;
constexpr DWORD kCalibrated = 1;
constexpr DWORD kStarted = 2;
constexpr DWORD kInProgress = 4;
constexpr DWORD kComplete = 5;
constexpr DWORD kCompleteWithError = 6;
constexpr DWORD kCanceled = 7;
// 30 start time-outs bound the wait for a finished worker's end.
constexpr DWORD kEndWaitFactor = 30;

struct StateTexts {
    const char16_t* status;
    const char16_t* statusText;
};

StateTexts TextsOf(DWORD state)
{
    switch (state) {
    case 0: return {u"Not Calibrated", u"Not Calibrated"};
    case 1: return {u"Calibrated", u"Calibrated"};
    case 2: return {u"Calibration Started", u"Initializing calibration ..."};
    case 3: return {u"Waiting For Calibration Target", u"Waiting for calibration target ..."};
    case 4: return {u"Calibration In Progress", u"Waiting for scanner calibration to complete ..."};
    case 5: return {u"Calibration Complete", u"Calibration completed successfully"};
    case 6:
        return {u"Calibration Complete With Error",
                u"An error occurred during the calibration.\nPlease run the calibration again."};
    case 7: return {u"Calibration Canceled", u"Calibration Canceled"};
    default: return {u"Undefined", u"Undefined Calibration Status"};
    }
}

bool Finished(DWORD state) { return state == kComplete || state == kCompleteWithError || state == kCanceled; }

class CalibrationLog : public LogClient {
    Q480_LOG_CLIENT(u"ZNR Q480 LLD")
};

} // namespace

// One run: what the worker needs, copied at the start, and what it reports.
struct CalibrationRun {
    std::u16string devicePath;
    CachedInquiry inquiry{};
    bool newCommandSet = false;
    bool longSense = false;
    DWORD baseResolution = 1200;
    DWORD commandTimeout = 0;
    DWORD stepTime = 1000;
    OwnedHandle started; // auto-reset: the worker runs
    OwnedHandle stop;    // manual-reset: the worker is asked to end
    std::atomic<DWORD> state{kStarted};
    std::atomic<BYTE> progress{0};
    std::atomic<DWORD> error{0};
    CalibrationLog log;
};

namespace {

// Waits one step; false when the worker is asked to end.
bool WaitStep(CalibrationRun& run) { return WaitForSingleObject(run.stop.get(), run.stepTime) == WAIT_TIMEOUT; }

DWORD FailRun(CalibrationRun& run, DWORD error)
{
    if ((run.log._getFeatureFlag() & LEC_ERROR) && run.log.GetLogObject())
        run.log._LogFmtError(u"CalibrationThread failed: the calibration failed with %d", static_cast<int>(error));
    run.error = error;
    run.state = kCompleteWithError;
    return static_cast<DWORD>(-1);
}

// With n steps the progress is 100/n, 200/n, ... after each one-second poll, 99 after the last,
// and 100 with the state complete one step later.
DWORD CalibrationThread(CalibrationRun& run)
{
    SetEvent(run.started.get());
    CUSBDevice device;
    device.SetUniqueName(run.devicePath);
    if (!device.Open(FALSE)) return FailRun(run, LLD_ERR_CANNOT_CONNECT);
    CEngineInterface scanner;
    scanner.m_bNewCommandSet = run.newCommandSet;
    scanner.m_bLongSense = run.longSense;
    scanner.m_ulBaseResolution = run.baseResolution;
    scanner.m_ulCommandTimeout = run.commandTimeout;
    scanner.SetDevice(&device, &run.inquiry, 0);

    DWORD steps = 0;
    if (!scanner.ReadCalibrationTimeNew(steps)) return FailRun(run, scanner.m_ulLastError);
    steps = std::max<DWORD>(steps, 1); // a scanner that announces no step still takes one poll
    run.progress = 0;
    run.state = kInProgress;
    bool full = false;
    DWORD total = 100;
    for (DWORD step = 0; !full;) {
        if (step < steps) {
            if (!scanner.PollCalibrationNew()) return FailRun(run, scanner.m_ulLastError);
            const DWORD percent = total / steps;
            full = percent >= 100;
            run.progress = static_cast<BYTE>(full ? 99 : percent);
            total += 100;
            ++step;
        }
        if (!WaitStep(run)) {
            run.state = kCanceled;
            return static_cast<DWORD>(-1);
        }
    }
    run.progress = 100;
    run.state = kComplete;
    return 0;
}

} // namespace

DWORD CZNREngineLLD::StartCalibration(BSTR* pstrOut)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"StartCalibration");
    trace.ReturnDWORD(&result);
    if (m_ulStatus != LLD_STATUS_LOCKED || m_CalibrationThread.Started()) {
        Q480_LOG_ERROR(u"StartCalibration failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    auto run = std::make_shared<CalibrationRun>();
    run->devicePath = m_strDevicePath;
    run->inquiry = {m_pDeviceData->inquiry.Get(), m_pDeviceData->capabilities.Get()};
    run->newCommandSet = m_bUseNewCommandSet;
    run->longSense = m_abModelFlags[0] != 0;
    run->baseResolution = m_ulModelBaseResolution;
    run->commandTimeout = m_ulDefaultTimeout;
    run->stepTime = m_ulCalibrationStepTime;
    run->started.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    run->stop.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    platform::Thread thread;
    if (!run->started || !run->stop || !thread.Start([run] { return CalibrationThread(*run); })) {
        Q480_LOG_ERROR(u"StartCalibration failed because could not create the calibration thread");
        return result = LLD_ERR_OUT_OF_MEMORY;
    }
    if (WaitWithMessagePump(run->started.get(), m_ulThreadStartTimeout) != WAIT_OBJECT_0) {
        SetEvent(run->stop.get()); // the thread keeps its run and ends by itself
        return result = LLD_ERR_OUT_OF_MEMORY;
    }
    m_pCalibrationRun = std::move(run);
    m_CalibrationThread = std::move(thread);
    m_ulStatus = LLD_STATUS_CALIBRATING;
    const std::u16string document =
        u"<ZNRMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n<ScannerName>" +
        m_pSettings->m_strProductName +
        u"</ScannerName>\n<OperationText>Scanner Calibration</OperationText>\n<MaintenanceText>The scanner needs to "
        u"be calibrated.\nThe calibration process has started automatically.\nCalibration is finished when the "
        u"status light is blue.</MaintenanceText>\n<StatusText>Waiting for scanner initialization to complete "
        u"...</StatusText>\n</ZNRMaintenanceStatus>";
    *pstrOut = platform::AllocBstr(document);
    return result;
}

DWORD CZNREngineLLD::GetCalibrationStatus(DWORD* pULOut, std::size_t stOutBuffSize, BSTR* pstrOut)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"GetCalibrationStatus");
    trace.ReturnDWORD(&result, u"pULOut = 0x%p, stOutBuffSize = %d, pstrOut = 0x%p", static_cast<void*>(pULOut),
                      static_cast<int>(stOutBuffSize), static_cast<void*>(pstrOut));
    if (!pULOut) {
        Q480_LOG_ERROR(u"IsCalibrated failed because pULOut is NULL ");
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    *pULOut = 0;
    if (m_ulStatus != LLD_STATUS_CALIBRATING && m_ulStatus != LLD_STATUS_LOCKED) {
        Q480_LOG_ERROR(u"GetCalibrationStatus failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    if (stOutBuffSize < sizeof(DWORD)) {
        Q480_LOG_ERROR(u"GetCalibrationStatus failed because stOutBuffSize = %d", static_cast<int>(stOutBuffSize));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    if (!pstrOut) {
        Q480_LOG_ERROR(u"GetCalibrationStatus failed because pstrOut is NULL ");
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    *pstrOut = nullptr;

    DWORD state = m_ulIdleCalibrationState;
    BYTE progress = 0;
    DWORD error = 0;
    if (m_ulStatus == LLD_STATUS_CALIBRATING && m_pCalibrationRun) {
        state = m_pCalibrationRun->state;
        progress = m_pCalibrationRun->progress;
        error = m_pCalibrationRun->error;
        if (Finished(state)) {
            CollectCalibrationWorker();
            m_ulStatus = LLD_STATUS_LOCKED;
            m_ulIdleCalibrationState = state == kComplete ? kCalibrated : kNotCalibrated;
        }
    }
    *pstrOut = platform::AllocBstr(CalibrationStatusDocument(state, progress, error));
    *pULOut = state;
    return result;
}

std::u16string CZNREngineLLD::CalibrationStatusDocument(DWORD state, BYTE progress, DWORD error)
{
    const StateTexts texts = TextsOf(state);
    std::u16string document = FormatStringC(u"<ZNRMaintenanceStatus Code=\"%d\">\n", static_cast<int>(state));
    document += u"<Status>" + std::u16string(texts.status) + u"</Status>\n";
    if (state == kCompleteWithError) {
        document += FormatStringC(u"<ErrorCode>%d</ErrorCode>\n", static_cast<int>(error));
        document += u"<ErrorDescription>" + GetLastErrorString(error) + u"</ErrorDescription>\n";
    }
    if (state == kInProgress) document += FormatStringC(u"<Progress>%d</Progress>\n", progress);
    document += u"<StatusText>" + std::u16string(texts.statusText) + u"</StatusText>\n";
    return document + u"</ZNRMaintenanceStatus>";
}

// Waits for a worker whose run has ended (or is asked to end); one that does not end in time is
// left running on its own.
void CZNREngineLLD::CollectCalibrationWorker()
{
    if (!m_CalibrationThread.Started()) return;
    WaitWithMessagePump(m_CalibrationThread.handle(), kEndWaitFactor * m_ulThreadStartTimeout);
    if (!m_CalibrationThread.Join(0))
        Q480_LOG_ERROR(u"The calibration thread did not end within %dmS and is left to end by itself",
                       static_cast<int>(kEndWaitFactor * m_ulThreadStartTimeout));
    m_CalibrationThread = platform::Thread();
    m_pCalibrationRun.reset();
}

void CZNREngineLLD::StopCalibrationWorker()
{
    if (m_pCalibrationRun) SetEvent(m_pCalibrationRun->stop.get());
    CollectCalibrationWorker();
    if (m_ulStatus == LLD_STATUS_CALIBRATING) m_ulStatus = LLD_STATUS_LOCKED;
}
