// The image read: the scan's state machine over jobs, sheets, sides and chunks, the chunk sizes,
// JPEG headers and markers, blank pages, jams and double feeds, and the releases at the end.
#include <algorithm>
#include <cstring>

#include "button_table.h"
#include "driver_objects.h"
#include "jpeg_headers.h"
#include "jpeg_lines.h"
#include "read_path.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"

namespace {

constexpr BYTE kReleaseFeed = 0;
constexpr BYTE kReleaseCancel = 1;
constexpr BYTE kReleaseJob = 2;
constexpr BYTE kReserveJob = 2;
constexpr DWORD kJpegUnit = 64;
constexpr std::size_t kScannerHeaderCapacity = 1536;
constexpr std::size_t kScannerHeaderRoom = 1512;
constexpr DWORD kDecisionWait = SCANNER_ERR_MULTIFEED_WAIT;
constexpr DWORD kTransferTimeout = 60000;
constexpr BYTE kPaperPresent = 0x01;

// A scanner that let a command's time-out pass has stopped answering: the job sends it nothing
// more, so that the time-out reaches the caller at once rather than after each release's own.
bool StoppedAnswering(DWORD code) { return code == LLD_ERR_TIMEOUT; }

[[noreturn]] void Raise(CZNREngineLLD& owner, const char16_t* message, DWORD code)
{
    owner._LogFmtError(u"%s", message);
    throw LLDError{code};
}

// The MCUs of an image area: whole MCUs (16 x 16 for 4:2:0, 16 x 8 for 4:2:2, else 8 x 8), as the
// encoder counts them, so a width or length that is no multiple of the MCU still counts its edge.
DWORD McuCount(DWORD width, DWORD length, BYTE subsampling)
{
    const DWORD mcuWidth = subsampling == 1 || subsampling == 2 ? 16 : 8;
    const DWORD mcuHeight = subsampling == 1 ? 16 : 8;
    return (width + mcuWidth - 1) / mcuWidth * ((length + mcuHeight - 1) / mcuHeight);
}

// The arguments on entry and, at the exit, the first byte delivered, the size, the metadata and
// the boundary. One registration: each one starts again at the table's first entry.
void TraceReadCall(CFuncTraceHolder& trace, DWORD& result, BYTE* buffer, std::size_t* size, BSTR* meta,
                   DWORD* boundary)
{
    trace.ReturnDWORD(&result, u"pbyBufferOut = 0x%p, pstActualSizeOut = 0x%p, pstrMetaOut = 0x%p, pdwBoundary = 0x%p",
                      static_cast<void*>(buffer), static_cast<void*>(size), static_cast<void*>(meta),
                      static_cast<void*>(boundary));
    trace.TraceParams(u"*pbyBufferOut = %d", buffer, TRACE_BYTE, u"*pstActualSizeOut = %d", size, TRACE_INTPTR,
                      u"*pstrMetaOut = \r\n%s\r\n", meta, TRACE_WIDE_POINTER, u"*pdwBoundary = %d", boundary,
                      TRACE_LONG);
}

} // namespace

DWORD CScannerLLD::Read(BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary)
{
    DWORD result = 0;
    m_ulTransferTimeout = kTransferTimeout;
    CFuncTraceHolder trace(*this, u"CScannerLLD::Read");
    TraceReadCall(trace, result, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    result = CZNREngineLLD::Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    return result;
}

DWORD CZNREngineLLD::Read(BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut, DWORD* pdwBoundary)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"Read");
    TraceReadCall(trace, result, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    m_byDFDChoice = 0;
    *pstrMetaOut = nullptr;
    // A job starts from the locked status, not beside a calibration run, which keeps its status.
    if (m_ulStatus < LLD_STATUS_LOCKED || m_ulStatus == LLD_STATUS_CALIBRATING) {
        Q480_LOG_ERROR(u"Read failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    ReadCall call;
    call.buffer = pbyBufferOut;
    call.capacity = *pstActualSizeOut;
    call.actualSize = pstActualSizeOut;
    call.meta = pstrMetaOut;
    call.boundary = pdwBoundary;
    call.boundaryOnEntry = *pdwBoundary;
    try {
        result = ReadSteps(call);
    } catch (const LLDError& error) {
        result = error.code;
        FailRead(call, error.code);
    }
    if (*pdwBoundary == LLD_BOUNDARY_JOB_END && m_bUseNewCommandSet) JobEndRelease(call, result);
    return result;
}

DWORD CZNREngineLLD::ReadSteps(ReadCall& call)
{
    const bool jobStart = m_dwScanState == LLD_BOUNDARY_JOB_END;
    if (jobStart) {
        if (!CheckFirstChunkRoom(call)) return LLD_READ_BUFFER_TOO_SMALL;
        StartJob();
    }
    call.window = *m_pSettings->GetWindowDescription();
    call.values = ReadWindowValues(call.window, m_bInterleavedDuplex);
    m_ulBytesPerLine = m_aulSideLineBytes[CurrentSide()];
    if (m_bCloseSideForDecision) return CloseSideForDecision(call);
    const bool sheetStart = jobStart || m_dwScanState == LLD_BOUNDARY_SHEET_END;
    if (sheetStart) {
        if (const DWORD result = StartSheet(call); result != 0) return result;
    }
    const WindowValues& v = call.values;
    const bool backImageStart = m_dwScanState == LLD_BOUNDARY_SIDE_END && v.twoSided && !m_bSideChunkMode && m_bBackSide;
    // JPEG sides that alternate: each side's first chunk starts its image, with the driver's header
    // or the scanner's to patch.
    const bool sideImageStart = v.compressed && v.split && m_bSideChunkMode && m_aulSideJpegBytes[CurrentSide()] == 0;
    if ((sheetStart || backImageStart || sideImageStart) && StartImage(call)) return 0;
    if (!SizeChunk(call)) return LLD_READ_BUFFER_TOO_SMALL;
    if (m_bFilling && v.fillToLength && !v.compressed) return FillChunk(call);
    if (!TransferChunk(call)) return LLD_READ_BUFFER_TOO_SMALL;
    CountChunk(call);
    return DecideBoundary(call);
}

void CZNREngineLLD::StartJob()
{
    button_table::ClearPresses(); // presses before the job do not belong to it
    m_bFilling = false;
    m_ulImageNumber = 1;
    m_ulSwappedSheetCount = 0;
    m_ulJobSheetCount = 0;
    m_ulStreamImageCount = 1;
    m_abSideEnded = {};
    m_aulSideChunk = {};
    m_aulReadCount = {};
    m_aulFinalLines = {};
    m_aulSideBytes = {};
    m_abRstCount = {};
    m_aulSideLength = {};
    m_aulSideMcu = {};
    m_errDFDErrWait = 0;
    m_bCloseSideForDecision = false;
    m_pChunkMetadata.reset(); // the settings may have changed since the last job
    // A jam, misfeed or double feed found after the last sheet of a job of one sheet ends this
    // job before it feeds a sheet.
    if (m_bPendingMediaError) {
        m_bPendingMediaError = false;
        throw LLDError{m_ulPendingMediaError};
    }
    BYTE media = 1;
    if (const DWORD prepared = PrepareScan(media); prepared != 0)
        Raise(*this, u"Read failed because PrepareScan() failed", prepared);
    // A sheet is in the scanner from here: a cancel or an error before its first data, after the
    // driver's JPEG headers, releases it too.
    m_ulStatus = LLD_STATUS_SCANNING;
}

// The start of a sheet: a held media error, the line width, and the re-start after a double-feed
// decision. LLD_READ_ADF_EMPTY when no paper is left after the decision.
DWORD CZNREngineLLD::StartSheet(ReadCall& call)
{
    if (m_bPendingMediaError) {
        m_bPendingMediaError = false;
        throw LLDError{m_ulPendingMediaError};
    }
    m_ulBytesPerLine = call.values.lineBytes;
    m_aulSideLineBytes = {m_ulBytesPerLine, m_ulBytesPerLine};
    if (m_errDFDErrWait == 0) return 0;

    SetCommandTimeout(m_ulDefaultTimeout);
    if (m_pSettings->m_bHasDFDButtons) {
        m_bDFDResetPending = false;
        if (!m_bUseNewCommandSet || !m_EngineScanner.SendResetDFDSelectionNew())
            Raise(*this, u"PrepareScan failed because SendResetDFDSelection() failed", LastCommandError());
    }
    BYTE status = 0;
    // A check that failed says nothing of the paper: its code ends the job, not an empty feeder.
    if (const DWORD checked = MediaCheck(&status, 0); checked != 0)
        Raise(*this, u"PrepareScan failed because MediaCheck() failed", checked);
    if (!(status & kPaperPresent)) {
        m_ulStatus = LLD_STATUS_LOCKED;
        m_dwScanState = LLD_BOUNDARY_JOB_END;
        *call.boundary = LLD_BOUNDARY_JOB_END;
        *call.actualSize = 0;
        return LLD_READ_ADF_EMPTY;
    }
    if (call.boundaryOnEntry == LLD_BOUNDARY_JOB_END && m_bUseNewCommandSet) {
        if (!m_EngineScanner.ReserveUnitNew(kReserveJob))
            Raise(*this, u"PrepareScan failed because ReserveUnit(2) failed", LastCommandError());
        m_bUnitReserved = true;
    }
    // The imprinter starts with the preparation's set-up, after its blocks: the scanner takes the
    // counter at the start, which before them would print the stopped sheet's number again.
    if (!m_pSettings->m_Imprinter.m_bImprinterEnabled) m_bImprinterStarted = false;
    if (call.values.keepReserved) m_bUnitReserved = true;
    BYTE media = 1;
    if (const DWORD prepared = PrepareScan(media); prepared != 0)
        Raise(*this, u"Read failed because PrepareScan() failed",
              prepared == SCANNER_ERR_ADF_EMPTY ? LLD_READ_ADF_EMPTY : prepared);
    return 0;
}

// Clears the counters of the image that starts; true when this call delivers the driver's JPEG
// header and nothing else.
bool CZNREngineLLD::StartImage(ReadCall& call)
{
    if (m_dwScanState == LLD_BOUNDARY_SHEET_END || m_dwScanState == LLD_BOUNDARY_JOB_END) {
        m_aulFilledLines = {};
        m_aulSideLines = {};
        m_aulReadCount = {};
        m_aulSideBytes = {};
        m_abRstCount = {};
        m_aulSideLength = {};
        m_aulSideMcu = {};
        m_aulSideJpegBytes = {};
        // Every sheet starts on its first side, whoever makes a JPEG header and whatever the
        // compression.
        m_bBackSide = call.values.backFirst;
    }
    if (!call.values.compressed) {
        if (!(m_bSideChunkMode && !m_bInterleavedDuplex && m_aulReadCount[0] != m_aulReadCount[1])) {
            m_aulFilledLines = {};
            m_aulSideLines = {};
            m_aulReadCount = {};
        }
        return false;
    }
    m_aulSideLines = {};
    m_aulReadCount = {};
    if (m_pDeviceData->inquiry.Get().AbilityEx18 & 0x02) {
        m_aulSideJpegBytes[CurrentSide()] = 0;
        call.scannerHeaderChunk = true;
        return false;
    }
    WriteDriverHeader(call);
    return true;
}

JpegHeaderParams CZNREngineLLD::DriverHeaderParams(const EngineWindow& w, const WindowValues& values,
                                                  const ExifIdentity& identity)
{
    JpegHeaderParams params;
    params.subsampling = w.CompressArg;
    params.bitsPerPixel = values.colour ? 24 : 8;
    params.width = static_cast<WORD>(values.colour ? w.PixelNum / 3 : w.PixelNum);
    // The frame holds one side: the window's line count covers both sides of a split scan.
    params.height = static_cast<WORD>(std::min<DWORD>(values.split ? WindowLineCount(w) / 2 : w.LineNum, 0xFFFF));
    params.xResolution = w.XRes;
    params.yResolution = w.YRes;
    GetLuminanceTable(&params.luminance);
    GetChrominanceTable(&params.chrominance);
    params.restartMarkers = m_bRestartMarkers;
    params.make = identity.make;
    params.model = identity.model;
    return params;
}

// A buffer the first chunk cannot use is refused before the job feeds a sheet, which the refusal
// would otherwise send out unscanned: false (the caller answers 77, no job started) when it cannot
// take the scanner's own header. The transfer mode comes with the preparation: the driver's header
// is taken with its restart interval, the larger of the two.
bool CZNREngineLLD::CheckFirstChunkRoom(const ReadCall& call)
{
    const EngineWindow& w = *m_pSettings->GetWindowDescription();
    const WindowValues v = ReadWindowValues(w, m_bInterleavedDuplex);
    const DWORD limit = w.ImageComp > 2 ? m_ulReadBlockSize : m_ulReadBlockSizeSmall;
    const std::size_t want = std::min<std::size_t>(call.capacity, limit);
    const std::size_t least = v.compressed ? kJpegUnit : std::size_t{v.lineBytes} * (v.twoSided ? 2 : 1);
    if (want < least || least == 0) {
        Q480_LOG_ERROR(u"Read failed because buffer size(%d) is less then 1 line", static_cast<int>(want));
        throw LLDError{LLD_ERR_INVALID_PARAMETER};
    }
    if (!v.compressed) return true;
    if (!DriverWritesJpegHeader()) {
        if (call.capacity >= kScannerHeaderCapacity) return true;
        *call.boundary = m_dwScanState;
        *call.actualSize = 0;
        return false;
    }
    const ExifIdentity identity = ExifIdentityOf(m_strFriendlyName);
    JpegHeaderParams params = DriverHeaderParams(w, v, identity);
    params.restartMarkers = true;
    if (call.capacity < EngGetJFIFHeaderSize(params))
        Raise(*this, u"Read failed because Actual size is less then header size.", LLD_ERR_CRASHED);
    return true;
}

void CZNREngineLLD::WriteDriverHeader(ReadCall& call)
{
    const ExifIdentity identity = ExifIdentityOf(m_strFriendlyName);
    const JpegHeaderParams params = DriverHeaderParams(call.window, call.values, identity);
    const std::size_t size = EngGetJFIFHeaderSize(params);
    if (call.capacity < size)
        Raise(*this, u"Read failed because Actual size is less then header size.", LLD_ERR_CRASHED);
    WriteJFIFHeader(call.buffer, call.capacity, params);
    *call.actualSize = size;
    m_aulSideJpegBytes[CurrentSide()] = static_cast<DWORD>(size);
    call.documentSource = m_pSettings->GetActiveDocumentSourceID();
    MakeChunkMetadata(call, 0, static_cast<DWORD>(size), false, 0);
    if (call.values.twoSided && m_bSideChunkMode) m_bBackSide = !m_bBackSide;
    m_dwScanState = LLD_BOUNDARY_IN_IMAGE;
    *call.boundary = LLD_BOUNDARY_IN_IMAGE;
}

// The chunk to ask for; false (the caller answers 77) when the side's chunk does not fit.
bool CZNREngineLLD::SizeChunk(ReadCall& call)
{
    const WindowValues& v = call.values;
    const DWORD limit = call.window.ImageComp > 2 ? m_ulReadBlockSize : m_ulReadBlockSizeSmall;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(call.capacity, limit));
    const int side = CurrentSide();
    if (!v.compressed) {
        const DWORD unit = m_ulBytesPerLine * (v.twoSided ? 2 : 1);
        if (unit == 0 || want < unit) {
            Q480_LOG_ERROR(u"Read failed because buffer size(%d) is less then 1 line", static_cast<int>(want));
            throw LLDError{LLD_ERR_INVALID_PARAMETER};
        }
        // Sides that alternate read by read stay in step: the side read second of a pair takes
        // what the first took, so that a block smaller than that is too small for it. Once the
        // other side has ended, the side still running reads on alone.
        const bool alternating = m_bSideChunkMode && !m_bInterleavedDuplex && !m_bRestartMarkers && v.split &&
                                 !m_bFilling && !m_abSideEnded[1 - side];
        const bool trailing = alternating && m_aulReadCount[side] < m_aulReadCount[1 - side];
        const DWORD least = trailing ? m_aulSideChunk[1 - side] : m_aulSideChunk[side];
        if (m_bCheckSideChunkSize && least != 0 && want < least) {
            *call.boundary = m_dwScanState;
            *call.actualSize = 0;
            return false;
        }
        want = WholeBlockPairs(want / unit * unit, v);
        const DWORD linesLeft = v.lines > m_aulSideLines[side] ? v.lines - m_aulSideLines[side] : 0;
        if (linesLeft > 0) want = std::min<DWORD>(want, linesLeft * m_ulBytesPerLine);
        const DWORD other = m_aulSideChunk[1 - side];
        if (trailing && other != 0 && other < want) want = other;
    } else if (want < kJpegUnit) {
        Q480_LOG_ERROR(u"Read failed because buffer size(%d) is less then 1 line", static_cast<int>(want));
        throw LLDError{LLD_ERR_INVALID_PARAMETER};
    }
    call.want = want;
    call.documentSource = m_pSettings->GetActiveDocumentSourceID();
    return true;
}

DWORD CZNREngineLLD::WholeBlockPairs(DWORD want, const WindowValues& values) const
{
    const DWORD pair = m_ulLinesPerSide * m_ulBytesPerLine * 2;
    if (values.twoSided && m_bInterleavedDuplex && !values.compressed && pair != 0 && want > pair)
        return want / pair * pair;
    return want;
}

// Fill to length: background lines after an image that ended early.
DWORD CZNREngineLLD::FillChunk(ReadCall& call)
{
    const WindowValues& v = call.values;
    const int side = CurrentSide();
    DWORD target = v.lines;
    if (m_bFinalLinesKnown && call.window.ExpectedLines != 0) target = call.window.ExpectedLines;
    DWORD want = call.want;
    const DWORD linesLeft = target > m_aulSideLines[side] ? target - m_aulSideLines[side] : 0;
    want = WholeBlockPairs(std::min<DWORD>(want, linesLeft * m_ulBytesPerLine), v);
    FillWithBackground(call.buffer, want);
    m_aulSideBytes[side] += want;
    m_aulSideLines[side] += want / m_ulBytesPerLine;
    m_aulFilledLines[side] += want / m_ulBytesPerLine;
    ++m_aulReadCount[side];
    const bool ended = m_aulSideLines[side] >= target;
    if (ended) {
        m_aulFinalLines[side] = m_aulSideLines[side];
        m_bFilling = false;
        m_dwScanState = m_ulSavedBoundary;
    } else {
        m_dwScanState = LLD_BOUNDARY_IN_IMAGE;
    }
    *call.boundary = m_dwScanState;
    *call.actualSize = want;
    MakeChunkMetadata(call, want / m_ulBytesPerLine, want, ended, 0);
    if (ended) {
        if (v.split) m_bBackSide = !m_bBackSide;
        if (m_dwScanState > LLD_BOUNDARY_SIDE_END) {
            m_abSideEnded = {};
            m_bBackSide = v.backFirst;
            ++m_ulPageNumber;
            ++m_ulStreamImageCount;
        }
    }
    return 0;
}

// Reads the chunk from the scanner; false (the caller answers 77) when the capacity cannot take
// the scanner's own header, or one unit of JPEG data besides the room of its marker.
bool CZNREngineLLD::TransferChunk(ReadCall& call)
{
    const WindowValues& v = call.values;
    call.endOfImage = FALSE;
    SetCommandTimeout(m_ulTransferTimeout);
    m_ulStatus = LLD_STATUS_SCANNING;
    DWORD want = call.want;
    bool read = false;
    if (v.compressed) {
        // Room for a restart or end marker stays behind the data.
        const std::size_t room = call.capacity >= kJpegMarkerSize ? call.capacity - kJpegMarkerSize : 0;
        want = static_cast<DWORD>(std::min<std::size_t>(want, room));
        want = m_bUseNewCommandSet ? want / kJpegUnit * kJpegUnit
                                   : (want >= 2 ? (want - 2) / kJpegUnit * kJpegUnit + 2 : 0);
        if (want < kJpegUnit) {
            // A capacity of at least one unit (checked above) whose last bytes the marker keeps:
            // the caller's block is full, not too small; it asks again with the next one.
            *call.boundary = m_dwScanState;
            *call.actualSize = 0;
            return false;
        }
        call.want = want;
    }
    if (call.scannerHeaderChunk) {
        if (call.capacity < kScannerHeaderCapacity) {
            // A job start was refused before its feed; a later side keeps its sheet and asks again.
            *call.boundary = m_dwScanState;
            *call.actualSize = 0;
            return false;
        }
        ReadScannerHeader(call);
        return true;
    }
    if (v.compressed && !m_bUseNewCommandSet) {
        read = ReadImageData(call.buffer, want - 2, call.count, call.endOfImage, call.width, call.length, call.extra,
                             call.restartEnd);
    } else if (!v.compressed && m_bUseNewCommandSet && call.window.CropMode != 0 && m_aulSideBytes[CurrentSide()] == 0) {
        ReadWithCrop(call, want);
        return true;
    } else {
        read = ReadImageData(call.buffer, want, call.count, call.endOfImage, call.width, call.length, call.extra,
                             call.restartEnd);
    }
    if (!read) ReleaseAfterDoubleFeed(call);
    return true;
}

// A failed image read: a blank page ends the image, a double feed awaiting the operator's decision
// ends the sheet's feeding; anything else is the call's error.
void CZNREngineLLD::ReleaseAfterDoubleFeed(ReadCall& call)
{
    const DWORD error = LastCommandError();
    SetCommandTimeout(m_ulDefaultTimeout);
    if (error == SCANNER_ERR_BLANK_PAGE) {
        call.blank = true;
        call.endOfImage = TRUE;
        return;
    }
    if (error == SCANNER_ERR_MULTIFEED && call.values.decisionStop) {
        m_errDFDErrWait = kDecisionWait;
        SetCommandTimeout(m_ulReadTimeout);
        ReleaseUnitInUse(kReleaseFeed);
        ReleaseUnitInUse(kReleaseJob);
        m_bUnitReserved = false;
        call.released = true;
        SetCommandTimeout(m_ulDefaultTimeout);
        StopImprinterIfStarted();
        // The sheet is out of the scanner: what arrived ends its image and the sheet, so the chunk's
        // metadata (an image's end) reports the pending decision, and the next Read starts the next
        // sheet after the decision (paper check, job reserve, decision reset, window) as a double
        // feed found at the sheet's release does.
        m_bReservePending = true;
        m_bDFDResetPending = true;
        call.endOfImage = TRUE;
        call.awaitingDecision = true;
        return;
    }
    Raise(*this, u"Read failed because ReadImageData() failed", error);
}

// The first chunk of a cropped side: one line, then the cropped width from the sense, then the
// rest of the chunk in lines of that width.
void CZNREngineLLD::ReadWithCrop(ReadCall& call, DWORD want)
{
    if (!ReadImageData(call.buffer, m_ulBytesPerLine, call.count, call.endOfImage, call.width, call.length, call.extra,
                       call.restartEnd)) {
        ReleaseAfterDoubleFeed(call);
        return;
    }
    EngineSense sense{};
    if (m_EngineScanner.RequestSenseNew(sense, TRUE) && static_cast<DWORD>(sense.ASByte) != 0)
        m_ulBytesPerLine = sense.ASByte;
    if (call.endOfImage) return;
    const DWORD first = call.count;
    const DWORD total = std::max<DWORD>(first, want);
    const DWORD rest = (total - first) / m_ulBytesPerLine * m_ulBytesPerLine;
    if (rest == 0) return;
    DWORD second = 0;
    const bool read =
        ReadImageData(call.buffer + first, rest, second, call.endOfImage, call.width, call.length, call.extra,
                      call.restartEnd);
    call.count = first + second;
    if (!read) ReleaseAfterDoubleFeed(call);
}

// The scanner's own header comes with the first data; Make and Model are patched into it.
void CZNREngineLLD::ReadScannerHeader(ReadCall& call)
{
    const ExifIdentity identity = ExifIdentityOf(m_strFriendlyName);
    const std::size_t strings = PaddedExifStringSize(identity.make) + PaddedExifStringSize(identity.model);
    const DWORD want = static_cast<DWORD>(strings < kScannerHeaderRoom - kJpegUnit
                                              ? (kScannerHeaderRoom - strings) / kJpegUnit * kJpegUnit
                                              : kJpegUnit);
    call.want = want;
    if (!ReadImageData(call.buffer, want, call.count, call.endOfImage, call.width, call.length, call.extra,
                       call.restartEnd)) {
        ReleaseAfterDoubleFeed(call);
        return;
    }
    std::size_t size = call.count;
    PatchScannerJpegHeader(call.buffer, size, call.capacity - kJpegMarkerSize, identity.make, identity.model);
    call.count = static_cast<DWORD>(size);
}

void CZNREngineLLD::CountChunk(ReadCall& call)
{
    const WindowValues& v = call.values;
    const int side = CurrentSide();
    // Without crop every line has the window's width: a side the scanner ends with another
    // width came in lines of its own, which cut at the window's would make a garbled image. It
    // and the window do not combine.
    if (call.endOfImage && call.width != 0 && !v.compressed && call.window.CropMode == 0 &&
        LineBytesOfPixels(call.window, call.width) != v.lineBytes) {
        _LogFmtError(u"Read failed because the side is %d pixels wide, not the window's %d bytes a line",
                     static_cast<int>(call.width), static_cast<int>(v.lineBytes));
        throw LLDError{SCANNER_ERR_INVALID_WINDOW};
    }
    m_aulSideChunk[side] = call.want;
    if (m_aulSideChunk[1 - side] == 0) m_aulSideChunk[1 - side] = call.want;
    if (call.restartEnd && !call.endOfImage) {
        m_aulSideLength[side] += call.length;
        m_aulSideMcu[side] = McuCount(call.width, call.length, v.subsampling);
    }
    m_aulSideJpegBytes[side] += call.count;
    if (m_ulBytesPerLine != 0) m_aulSideLines[side] += call.count / m_ulBytesPerLine;
    ++m_aulReadCount[side];
    if (!v.compressed && m_aulSideLines[side] >= v.lines) call.endOfImage = TRUE;
    m_aulSideBytes[side] += call.count;
    *call.actualSize = call.count;
}

DWORD CZNREngineLLD::DecideBoundary(ReadCall& call)
{
    const WindowValues& v = call.values;
    const int side = CurrentSide();
    const bool driverHeader = DriverWritesJpegHeader();
    if (call.endOfImage) {
        if (v.compressed && driverHeader) {
            WriteEndOfImage(call.buffer + call.count);
            call.count += kJpegMarkerSize;
            m_aulSideJpegBytes[side] += kJpegMarkerSize;
            *call.actualSize = call.count;
        }
        bool sheetEnds = !v.split;
        if (v.split) {
            if (m_bUseNewCommandSet || v.compressed) sheetEnds = m_abSideEnded[1 - side];
            else sheetEnds = m_bBackSide;
        }
        if (call.awaitingDecision && v.split && OtherSideImageOpen(call)) {
            m_dwScanState = LLD_BOUNDARY_SIDE_END;
            m_bCloseSideForDecision = true;
        } else if (call.awaitingDecision) {
            EndSheetForDecision(call);
        } else if (sheetEnds) {
            EndSheet(call);
        } else {
            m_dwScanState = LLD_BOUNDARY_SIDE_END;
        }
    } else {
        if (v.compressed && call.restartEnd) {
            WriteRestartMarker(m_abRstCount[side]++, call.buffer + call.count);
            call.count += kJpegMarkerSize;
            m_aulSideJpegBytes[side] += kJpegMarkerSize;
            *call.actualSize = call.count;
        }
        m_dwScanState = LLD_BOUNDARY_IN_IMAGE;
    }
    if (call.endOfImage && !call.awaitingDecision && !v.compressed && v.fillToLength && m_aulSideLines[side] < v.lines) {
        // The scanner's data of the side has ended, its image has not: the fill adds the rest.
        // The side counts as ended for the other side's end, so a sheet whose sides both ended
        // early ends with its last side's fill.
        m_ulSavedBoundary = m_dwScanState;
        m_dwScanState = LLD_BOUNDARY_IN_IMAGE;
        m_bFilling = true;
        call.endOfImage = FALSE;
        if (v.split && m_ulSavedBoundary < LLD_BOUNDARY_SHEET_END) m_abSideEnded[side] = true;
        if (call.count == 0) {
            *call.actualSize = call.capacity;
            return ReadSteps(call);
        }
    }
    FinishChunk(call);
    return 0;
}

void CZNREngineLLD::EndSheet(ReadCall& call)
{
    const WindowValues& v = call.values;
    m_abSideEnded = {};
    if (m_abSideSwap[0] || m_abSideSwap[1]) ++m_ulSwappedSheetCount;
    m_dwScanState = LLD_BOUNDARY_SHEET_END;
    SetCommandTimeout(m_ulReadTimeout);
    call.released = true;
    auto stopImprinterForSheet = [this] {
        if (!m_pSettings->m_Imprinter.m_bImprinterEnabled || !m_bImprinterStarted) return;
        if (m_bUseNewCommandSet) {
            m_EngineScanner.DisableImprinterNew();
            m_EngineScanner.StopImprinterNew();
            // The next sheet's page setting: counter and texts off until the imprinter is set up again.
            BYTE block[8] = {0, 0, 1, 8, 0, 0, 0, 0};
            m_EngineScanner.SetImprPageSettingNew(block, sizeof block);
        }
        m_bImprinterStarted = false;
    };
    if (!m_pSettings->m_Imprinter.m_bPages) stopImprinterForSheet();
    // The sheet is out and this call delivers its last chunk: a code of its release (a jam at the
    // exit, an open cover), of the next sheet's check or of its preparation (a jam or double feed
    // found now, a refused window, a lost scanner) is the next Read's, which ends the job with it.
    if (!ReleaseUnitInUse(kReleaseFeed)) {
        const DWORD error = LastCommandError();
        if (error != SCANNER_ERR_MULTIFEED) {
            HoldForNextRead(error, u"Read failed because ReleaseUnit() failed");
        } else if (!v.decisionStop) {
            // Without the operator's decision the double-fed sheet's images are suspect.
            Raise(*this, u"Read failed because ReleaseUnit() failed", error);
        } else {
            m_errDFDErrWait = kDecisionWait;
            ReleaseUnitInUse(kReleaseJob);
            m_bUnitReserved = false;
            m_bReservePending = true;
            m_bDFDResetPending = true;
            stopImprinterForSheet();
        }
    }
    ++m_ulFedSheetCount;
    ++m_ulJobSheetCount;
    BYTE media = 1;
    if (m_errDFDErrWait == 0 && !m_bPendingMediaError && v.feeder) {
        SetCommandTimeout(m_ulDefaultTimeout);
        const DWORD checked = MediaCheck(&media, 0);
        if (checked != 0) HoldForNextRead(checked, u"PrepareScan failed because MediaCheck() failed");
        if (!(media & kPaperPresent)) m_ulFedSheetCount = 0;
    }
    if (v.oneSheetPerJob) {
        m_ulStatus = LLD_STATUS_LOCKED;
        m_dwScanState = LLD_BOUNDARY_JOB_END;
        return;
    }
    // A held code ends the job at the next Read, and a pending decision has that Read prepare
    // the sheet: neither prepares one now.
    if (m_errDFDErrWait != 0 || m_bPendingMediaError) return;
    const DWORD prepared = PrepareScan(media);
    m_dwScanState = LLD_BOUNDARY_SHEET_END;
    if (prepared == SCANNER_ERR_ADF_EMPTY) {
        m_ulStatus = LLD_STATUS_LOCKED;
        m_dwScanState = LLD_BOUNDARY_JOB_END;
    } else if (prepared != 0) {
        HoldForNextRead(prepared, u"Read failed because PrepareScan() failed");
    }
}

void CZNREngineLLD::HoldForNextRead(DWORD code, const char16_t* message)
{
    _LogFmtError(u"%s", message);
    if (m_bPendingMediaError) return;
    m_bPendingMediaError = true;
    m_ulPendingMediaError = code;
}

bool CZNREngineLLD::DriverWritesJpegHeader() const
{
    return !(m_pDeviceData->inquiry.Get().AbilityEx18 & 0x02);
}

// Whether the other side's image has begun on this sheet and not ended: its data (with the
// scanner's own header) came, or, alternating sides, the driver wrote its header before any data.
bool CZNREngineLLD::OtherSideImageOpen(const ReadCall& call) const
{
    const int other = 1 - CurrentSide();
    if (m_abSideEnded[other]) return false;
    return m_aulSideBytes[other] != 0 || (call.values.compressed && DriverWritesJpegHeader() && m_bSideChunkMode);
}

// A double feed stopped the sheet while the other side's image was open: this chunk closes that
// image with no data of its own (a driver-made JPEG gets its end marker) and ends the sheet for the
// decision. 77 while the block has no room for the marker.
DWORD CZNREngineLLD::CloseSideForDecision(ReadCall& call)
{
    if (call.values.compressed && DriverWritesJpegHeader() && call.capacity < kJpegMarkerSize) {
        *call.boundary = m_dwScanState;
        *call.actualSize = 0;
        return LLD_READ_BUFFER_TOO_SMALL;
    }
    m_bCloseSideForDecision = false;
    call.released = true; // with the double feed
    call.awaitingDecision = true;
    call.endOfImage = TRUE;
    call.documentSource = m_pSettings->GetActiveDocumentSourceID();
    *call.actualSize = 0;
    return DecideBoundary(call);
}

// The unit was released when the double feed stopped the sheet; the next sheet is prepared by the
// next Read, once the operator has decided.
void CZNREngineLLD::EndSheetForDecision(ReadCall& call)
{
    m_abSideEnded = {};
    if (m_abSideSwap[0] || m_abSideSwap[1]) ++m_ulSwappedSheetCount;
    ++m_ulFedSheetCount;
    ++m_ulJobSheetCount;
    m_dwScanState = LLD_BOUNDARY_SHEET_END;
    if (call.values.oneSheetPerJob) {
        m_ulStatus = LLD_STATUS_LOCKED;
        m_dwScanState = LLD_BOUNDARY_JOB_END;
    }
}

void CZNREngineLLD::FinishChunk(ReadCall& call)
{
    const WindowValues& v = call.values;
    const int side = CurrentSide();
    DWORD length = call.length;
    if (call.endOfImage && m_aulSideLength[side] != 0) length += m_aulSideLength[side];
    DWORD mcu = 0;
    if (m_bRestartMarkers && call.endOfImage)
        mcu = m_aulSideMcu[side] != 0 ? m_aulSideMcu[side]
                                      : McuCount(call.width, length, v.subsampling);
    call.length = length;
    const DWORD lines = m_ulBytesPerLine != 0 ? call.count / m_ulBytesPerLine : 0;
    MakeChunkMetadata(call, lines, call.count, call.endOfImage, mcu);
    const DWORD state = m_dwScanState;
    if (call.endOfImage && state >= LLD_BOUNDARY_SHEET_END) {
        ++m_ulPageNumber;
        ++m_ulStreamImageCount;
    }
    if (v.split && call.endOfImage && state < LLD_BOUNDARY_SHEET_END) m_abSideEnded[side] = true;
    if (call.awaitingDecision) {
        // The other side's image, closed by the next Read, or the next sheet's first side.
        m_bBackSide = state == LLD_BOUNDARY_SIDE_END ? !m_bBackSide : v.backFirst;
    } else if (v.split) {
        // The side still running keeps the turn once the other side has ended: sides may differ
        // in length.
        const bool otherEnded = m_abSideEnded[1 - side];
        bool change = false;
        if (m_bSideChunkMode && !m_bRestartMarkers && !m_bFilling) change = !otherEnded;
        else if (m_bRestartMarkers && call.restartEnd && !call.endOfImage) change = !otherEnded;
        if (call.endOfImage && (!m_bSideChunkMode || m_bRestartMarkers)) change = true;
        if (change) m_bBackSide = !m_bBackSide;
    }
    *call.boundary = state;
}

void CZNREngineLLD::MakeChunkMetadata(ReadCall& call, DWORD lines, DWORD bytes, bool endOfImage, DWORD mcu)
{
    if (call.values.compressed && call.values.decisionStop) {
        // A double feed that stops the sheet for the operator's decision reports no size: the
        // side's stream is kept for the lines that came whole. A chunk that opens with SOI starts
        // it: no entropy-coded data holds FF D8.
        std::vector<BYTE>& stream = m_aSideJpegStreams[CurrentSide()];
        if (bytes >= 2 && call.buffer[0] == 0xFF && call.buffer[1] == 0xD8) stream.clear();
        stream.insert(stream.end(), call.buffer, call.buffer + bytes);
        if (endOfImage && call.awaitingDecision) call.length = CompleteJpegLines(stream);
        if (endOfImage) stream = {};
    }
    if (!GenerateMetaData(call.window, lines, bytes, endOfImage ? 1 : 0, call.meta, call.documentSource, call.width,
                          call.length, call.extra, call.blank ? 1 : 0, mcu))
        Raise(*this, u"Read failed because GenerateMetaData() failed", LLD_ERR_CRASHED);
    m_bstrLastMeta = *call.meta;
    // The side keeps its width: a crop's, told by the scanner at its first line or its end.
    m_aulSideLineBytes[CurrentSide()] = m_ulBytesPerLine;
}

// Every error ends the job; a unit still feeding is released once, unless the scanner stopped
// answering.
void CZNREngineLLD::FailRead(ReadCall& call, DWORD code)
{
    m_dwScanState = LLD_BOUNDARY_JOB_END;
    *call.boundary = LLD_BOUNDARY_JOB_END;
    m_ulFedSheetCount = 0;
    *call.actualSize = 0;
    const DWORD statusAfter = code == LLD_ERR_LAMP_WARMING_UP ? LLD_STATUS_WARMING_UP : LLD_STATUS_LOCKED;
    if (m_ulStatus > LLD_STATUS_LOCKED && !call.released && !StoppedAnswering(code)) {
        SetCommandTimeout(m_ulReadTimeout);
        if (code == SCANNER_ERR_CANCELED) {
            m_EngineScanner.ReleaseUnitAuto(kReleaseCancel);
            m_ulStatus = LLD_STATUS_LOCKED;
            return;
        }
        m_EngineScanner.ReleaseUnitAuto(kReleaseFeed);
    }
    m_ulStatus = statusAfter;
}

// The end of the job gives the unit back, unless the window keeps it reserved or the scanner
// cannot be reached or stopped answering.
void CZNREngineLLD::JobEndRelease(ReadCall& call, DWORD& result)
{
    if (result == LLD_ERR_CANNOT_CONNECT || StoppedAnswering(result)) {
        m_bUnitReserved = false;
        return;
    }
    if (call.values.keepReserved) return;
    SetCommandTimeout(m_ulReadTimeout);
    m_bUnitReserved = false;
    if (!m_EngineScanner.ReleaseUnitNew(kReleaseJob)) {
        // A chunk delivered here ends a sheet that came whole: the code goes to the next Read.
        if (result == 0) {
            HoldForNextRead(LastCommandError(), u"Read failed because ReleaseUnit(2) failed");
            return;
        }
        Q480_LOG_ERROR(u"Read failed because ReleaseUnit(2) failed");
        result = LastCommandError();
        return;
    }
    StopImprinterIfStarted();
}

bool CZNREngineLLD::ReadImageData(BYTE* buffer, DWORD size, DWORD& count, BOOL& endFlag, DWORD& width, DWORD& length,
                                   DWORD& extra, BOOL& restartEnd)
{
    DWORD moved = 0;
    const BOOL read = m_EngineScanner.ReadImageData(buffer, size, count, endFlag, width, length, extra, moved,
                                                     &restartEnd);
    // A double feed keeps what arrived before it.
    if (!read && LastCommandError() == SCANNER_ERR_MULTIFEED) count = std::min(moved, size);
    if (m_hWakeupEvent) SignalWakeupEvent();
    return read != FALSE;
}

bool CScannerLLD::ReadImageData(BYTE* buffer, DWORD size, DWORD& count, BOOL& endFlag, DWORD& width, DWORD& length,
                                DWORD& extra, BOOL& restartEnd)
{
    const EngineWindow* window = m_pSettings->GetWindowDescription();
    if (window->CompressType == 0 && window->ImageComp == 0 && window->CropMode == 0 && m_ulBytesPerLine != 0) {
        const DWORD block = m_ulBytesPerLine * 16;
        if (size >= block) size = size / block * block;
    }
    return CZNREngineLLD::ReadImageData(buffer, size, count, endFlag, width, length, extra, restartEnd);
}

bool CZNREngineLLD::ReadBackgroundRaster(BYTE* buffer, DWORD length)
{
    return m_bUseNewCommandSet ? m_EngineScanner.ReadBackgroundRasterNew(buffer, length) != FALSE
                               : m_EngineScanner.ReadBackgroundRaster(buffer, length) != FALSE;
}

// Two pieces, front then back: a one-sided window keeps the piece of its own side.
bool CScannerLLD::ReadBackgroundRaster(BYTE* buffer, DWORD length)
{
    const EngineWindow* window = m_pSettings->GetWindowDescription();
    const bool twoSided = (window->SetCapEx1 & 0x10) != 0;
    const bool backFirst = (window->SetCapEx1 & 0x08) != 0;
    if (twoSided) {
        const DWORD half = length / 2;
        return CZNREngineLLD::ReadBackgroundRaster(buffer, half) &&
               CZNREngineLLD::ReadBackgroundRaster(buffer + half, length - half);
    }
    std::vector<BYTE> scratch(length, 0);
    BYTE* first = backFirst ? scratch.data() : buffer;
    BYTE* second = backFirst ? buffer : scratch.data();
    return CZNREngineLLD::ReadBackgroundRaster(first, length) && CZNREngineLLD::ReadBackgroundRaster(second, length);
}

// One value per call: the mean of the side's background line (gray and colour), or white or black
// by the majority of its bits (bilevel). No stored raster fills with 0.
void CZNREngineLLD::FillWithBackground(BYTE* buffer, DWORD length)
{
    const EngineWindow* window = m_pSettings->GetWindowDescription();
    const bool singleSided = !(window->SetCapEx1 & 0x10);
    std::size_t offset = m_bBackSide ? m_ulBytesPerLine : 0;
    if ((m_pDeviceData->inquiry.Get().AbilityEx6 & 0x02) && singleSided) offset = 0;
    BYTE value = 0;
    if (m_ulBytesPerLine != 0 && offset + m_ulBytesPerLine <= m_Background.size()) {
        const BYTE* line = m_Background.data() + offset;
        if (window->ImageComp > 1) {
            unsigned long long sum = 0;
            for (DWORD i = 0; i < m_ulBytesPerLine; ++i) sum += line[i];
            value = static_cast<BYTE>(sum / m_ulBytesPerLine);
        } else {
            unsigned long long bits = 0;
            for (DWORD i = 0; i < m_ulBytesPerLine; ++i) bits += static_cast<unsigned>(__builtin_popcount(line[i]));
            value = bits * 2 >= m_ulBytesPerLine * 8ULL ? 0xFF : 0x00;
        }
    }
    std::memset(buffer, value, length);
}

// The mean background level per channel and side, for page-end detection.
void CZNREngineLLD::ComputeBackgroundLevels(const EngineWindow& window, const BYTE* raster, bool twoSided)
{
    if (!raster) return;
    const std::size_t perSide = twoSided ? m_Background.size() / 2 : m_Background.size();
    const std::size_t lineBytes = std::min<std::size_t>(WindowLineBytes(window), perSide);
    const bool colour = window.ImageComp == 5;
    auto mean = [raster](std::size_t from, std::size_t count) {
        unsigned long long sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += raster[from + i];
        return static_cast<BYTE>(count ? sum / count : 0);
    };
    for (std::size_t side = 0; side < (twoSided ? 2u : 1u); ++side) {
        const std::size_t start = side * (colour ? lineBytes : perSide);
        if (colour) {
            const std::size_t channel = lineBytes / 3;
            for (std::size_t c = 0; c < 3; ++c) m_abPageEndLevels[side * 3 + c] = mean(start + c * channel, channel);
        } else {
            m_abPageEndLevels[side * 3] = mean(start, perSide);
        }
    }
}
