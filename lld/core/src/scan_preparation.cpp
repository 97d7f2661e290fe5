// The scan preparation: unit, feeder, lamp, reservations, window, tables and background raster
// before each sheet; the JPEG quantisation tables; the background data code.
#include <algorithm>
#include <cstring>

#include "driver_objects.h"
#include "read_path.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"

namespace {

// Brings the scanner to the point where a sheet can be read, and supplies the JPEG tables and
// background data that go with the image. PrepareScan runs PrepareSteps, which checks unit, feeder
// and lamp, picks the settings for the sheet's side or source, sends window and tables, and
// finally reserves the unit. m_dwScanState tells a job start, which does the full set-up, from a
// sheet within a job. A failed step throws LLDError through Raise; PrepareScan and ReadBackground
// catch it and return its code. Commands exist in two sets, chosen by m_bUseNewCommandSet.
constexpr BYTE kReserveFeed = 0;
constexpr BYTE kReserveJob = 2;
constexpr BYTE kReleaseFeed = 0;
constexpr BYTE kReleaseJob = 2;
constexpr BYTE kAdfFeeder = 0x80;
constexpr BYTE kCapDuplex = 0x10;
constexpr BYTE kCapBackFirst = 0x08;
constexpr BYTE kCompositionColour = 5;
constexpr BYTE kCompositionBilevel = 0;
constexpr BYTE kPaperPresent = 0x01;
constexpr BYTE kSwapBits = 0x30;
constexpr DWORD kLampOn = 1;
constexpr DWORD kLampError = 42;
// Byte offset of the image processing block within the settings' window descriptor, from which
// ReserveJob copies it.
constexpr std::size_t kImageProcessingOffset = 71;
constexpr std::size_t kFillToLengthByte = 0; // Reserved2[0]

// The standard tables of the JPEG recommendation's annex K, natural order.
constexpr std::array<BYTE, 64> kStandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<BYTE, 64> kStandardChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The model's own tables for qualities of 87 and above.
constexpr std::array<BYTE, 64> kFineLuminance = {
    4, 4,  4,  4,  5,  9,  11, 13, 4, 4, 4,  4,  6,  13, 13, 12, 4,  4,  4,  5,  9,  12,
    15, 12, 4, 4,  5,  6,  11, 19, 17, 14, 4, 5, 8, 12, 15, 24, 22, 17, 5,  8,  12, 14,
    18, 23, 25, 20, 11, 14, 17, 19, 22, 26, 26, 22, 16, 20, 21, 21, 24, 22, 22, 21};
constexpr std::array<BYTE, 64> kFineChrominance = {
    4,  4,  5,  10, 21, 21, 21, 21, 4,  5,  6,  14, 21, 21, 21, 21, 5,  6,  12, 21, 21, 21,
    21, 21, 10, 14, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};

// A table a driver object's JPEG header repeats before it has sent one: the standard table with
// 102 for 99 and a first row of its own.
std::array<BYTE, 64> DefaultTable(const std::array<BYTE, 64>& standard, std::initializer_list<BYTE> firstRow)
{
    std::array<BYTE, 64> table = standard;
    // Runs before the first row is laid over the table, so the row's own values stay exactly as
    // given.
    std::replace(table.begin(), table.end(), BYTE{99}, BYTE{102});
    std::copy(firstRow.begin(), firstRow.end(), table.begin());
    return table;
}

// Logs and throws, so no code after a call runs. The code argument is evaluated before the call,
// which means LastCommandError() is read before anything else can change it. The text goes through
// "%s" so that it is never taken as a format itself.
[[noreturn]] void Raise(CZNREngineLLD& owner, const char16_t* message, DWORD code)
{
    owner._LogFmtError(u"%s", message);
    throw LLDError{code};
}

// Pixels of one background line at the window's resolution, a multiple of 8, as bytes.
DWORD BackgroundBytesPerSide(WORD maxWidth, const EngineWindow& window)
{
    // maxWidth counts pixels at 300 dpi. Multiplying first keeps the precision, and / 8 * 8 rounds
    // down: 2550 at 200 dpi gives 1700, then 1696 pixels, which are 5088 bytes in colour, 212 in
    // black and white and 1696 in grey.
    const DWORD pixels = static_cast<DWORD>(maxWidth) * window.XRes / 300 / 8 * 8;
    if (window.ImageComp == kCompositionColour) return pixels * 3;
    if (window.ImageComp == kCompositionBilevel) return (pixels + 7) / 8;
    return pixels;
}

// What a stored background depends on: resolution, composition, and the duplex, back-first and
// 0x80 bits of SetCapEx1 (mask 0x98). Two windows with equal keys can share one background.
BackgroundKey KeyOf(const EngineWindow& window)
{
    return {window.XRes, window.ImageComp, static_cast<BYTE>(window.SetCapEx1 & 0x98)};
}

bool operator==(const BackgroundKey& a, const BackgroundKey& b)
{
    return a.xResolution == b.xResolution && a.imageComposition == b.imageComposition && a.capability == b.capability;
}

// The scale of the quantisation tables for a JPEG quality; the quality is taken as 1 to 100.
DWORD JpegScale(BYTE quality)
{
    // The lower bound also keeps a quality of 0 from dividing by zero.
    const DWORD q = std::clamp<DWORD>(quality, 1, 100);
    // Quality 25 gives 200 percent, 50 gives 100, 75 gives 50, 87 gives 26 and 100 gives 0. The
    // two branches meet at 50.
    return q < 50 ? 5000 / q : 200 - 2 * q;
}

} // namespace

// Turns the raw descriptor into the values the read works with. The order matters: line and byte
// counts are first swapped for a rotated window, while the lines still cover both sides, and only
// then halved for a split scan.
WindowValues ReadWindowValues(const EngineWindow& w, bool interleaved)
{
    WindowValues v;
    v.twoSided = (w.SetCapEx1 & kCapDuplex) != 0;
    v.backFirst = (w.SetCapEx1 & kCapBackFirst) != 0;
    v.colour = w.ImageComp == kCompositionColour;
    v.bilevel = w.ImageComp == kCompositionBilevel;
    v.lines = WindowLineCount(w);
    v.lineBytes = WindowLineBytes(w);
    // An odd Rotation exchanges width and height, so bytes per line are turned into pixels and
    // back. In duplex the window counts the lines of both sides: grey with 1728 bytes and 4400
    // lines has 2200 lines a side, so it becomes 2200 bytes and 2 * 1728 = 3456 lines.
    if (w.Rotation & 1) {
        const DWORD pixels = v.colour ? v.lineBytes / 3 : v.bilevel ? v.lineBytes * 8 : v.lineBytes;
        const DWORD lines = v.twoSided ? v.lines / 2 : v.lines;
        v.lineBytes = v.colour ? lines * 3 : v.bilevel ? (lines + 7) / 8 : lines;
        v.lines = v.twoSided ? pixels * 2 : pixels;
    }
    v.compressed = w.CompressType != 0;
    v.subsampling = w.CompressArg;
    v.feeder = (w.ADF & kAdfFeeder) != 0;
    v.decisionStop = (w.MFDenable & 0x08) != 0;
    v.oneSheetPerJob = w.PagesPerJob != 0;
    v.fillToLength = (w.Reserved2[kFillToLengthByte] & 1) != 0;
    v.keepReserved = (static_cast<DWORD>(w.FeederFlags) & 0x80) != 0;
    // Compressed duplex is split even when the scanner interleaves, because each side is then an
    // image of its own.
    v.split = v.twoSided && (v.compressed || !interleaved);
    // From here on lines counts a single side; in the unsplit duplex case it still covers both.
    if (v.split) v.lines /= 2;
    return v;
}

std::array<BYTE, 64> CZNREngineLLD::DefaultLuminanceTable()
{
    return DefaultTable(kStandardLuminance, {16, 11, 10, 16, 23, 39, 51, 60});
}

std::array<BYTE, 64> CZNREngineLLD::DefaultChrominanceTable()
{
    return DefaultTable(kStandardChrominance, {17, 17, 23, 46, 102, 102, 102, 102});
}

// Hands out a pointer into the object, not a copy. The bytes change when SetUpWindow stores the
// tables of a later compressed window.
DWORD CZNREngineLLD::GetLuminanceTable(const BYTE** p) const
{
    *p = m_abLuminanceTable.data();
    return kQuantizationTableSize;
}

// As with the luminance table, the pointer refers to the member itself and lives no longer than
// the object.
DWORD CZNREngineLLD::GetChrominanceTable(const BYTE** p) const
{
    *p = m_abChrominanceTable.data();
    return kQuantizationTableSize;
}

// checkType matters only to the old command set; the new command takes no such argument. The
// status byte is written through pStatus, and 0 means the check went through.
DWORD CZNREngineLLD::MediaCheck(BYTE* pStatus, BYTE checkType)
{
    const BOOL checked = m_bUseNewCommandSet ? m_EngineScanner.MediaCheckNew(*pStatus)
                                             : m_EngineScanner.MediaCheck(*pStatus, checkType);
    return checked ? 0 : LastCommandError();
}

// The last parameter is ignored here. The tables come from the settings, which also supply the
// number of entries.
void CZNREngineLLD::GetGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* entries, bool)
{
    m_pSettings->GetStreamGammaTables(red, green, blue, entries);
}

// Does nothing at this level. SetUpWindow calls it before the window is sent, so a change made to
// the list at this point would still reach the scanner.
void CZNREngineLLD::OnWindowReady(EngineWindowParameterList&, BYTE) {}

// Scales the standard tables by a percentage, sends them and leaves a copy in pTables, which must
// hold 128 bytes: 64 for luminance, then 64 for chrominance. pTables is filled before the command,
// so its content alone does not show that the scanner accepted the tables.
bool CZNREngineLLD::SetJPEGQuality(DWORD scale, BYTE* pTables)
{
    JpegQuantizationTables tables{};
    auto scaled = [scale](BYTE entry) {
        // Adding 50 rounds to the nearest value, and the clamp keeps an entry in a byte and above
        // zero, as a quantiser must not be 0. Entry 16 at scale 50 gives 850 / 100 = 8, at scale
        // 5000 it gives 800 and is cut to 255, and at scale 0 it becomes 1.
        return static_cast<BYTE>(std::clamp<unsigned long long>((entry * 1ULL * scale + 50) / 100, 1, 255));
    };
    std::transform(kStandardLuminance.begin(), kStandardLuminance.end(), tables.begin(), scaled);
    std::transform(kStandardChrominance.begin(), kStandardChrominance.end(), tables.begin() + 64, scaled);
    std::memcpy(pTables, tables.data(), tables.size());
    return m_bUseNewCommandSet ? m_EngineScanner.SendJPEGQuantizationTablesNew(tables)
                               : m_EngineScanner.SendJPEGQuantizationTables(tables);
}

bool CScannerLLD::SetJPEGQuality(DWORD scale, BYTE* pTables)
{
    // JpegScale gives 26 for quality 87 and 28 for 86, so qualities 87 to 100 all share the fine
    // tables, unscaled, and the lower ones go through the standard tables.
    if (scale > 26) return CZNREngineLLD::SetJPEGQuality(scale, pTables);
    JpegQuantizationTables tables{};
    std::copy(kFineLuminance.begin(), kFineLuminance.end(), tables.begin());
    std::copy(kFineChrominance.begin(), kFineChrominance.end(), tables.begin() + 64);
    std::memcpy(pTables, tables.data(), tables.size());
    return m_bUseNewCommandSet ? m_EngineScanner.SendJPEGQuantizationTablesNew(tables)
                               : m_EngineScanner.SendJPEGQuantizationTables(tables);
}

// Starts each preparation from the settings' current descriptor. Length depends on the model
// flags, with the first flag taking precedence over the second.
EngineWindowParameterList CZNREngineLLD::BuildWindowList()
{
    EngineWindowParameterList list{};
    list.Length = static_cast<WORD>(m_abModelFlags[0] ? 71 : m_abModelFlags[1] ? 66 : 62);
    ReloadWindowInto(list);
    return list;
}

// Replaces the whole descriptor but leaves Length alone. Any change made to list.Desc before this
// call is lost, so adjustments have to follow the last reload.
void CZNREngineLLD::ReloadWindowInto(EngineWindowParameterList& list)
{
    list.Desc = *m_pSettings->GetWindowDescription();
    // The fill-to-length bit sits in this byte, where ReadWindowValues looks for it; it is cleared
    // in the copy that goes to the scanner.
    list.Desc.Reserved2[kFillToLengthByte] = 0;
}

DWORD CZNREngineLLD::PrepareScan(BYTE& media)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"PrepareScan");
    trace.ReturnDWORD(&result);
    // Taken and cleared before the steps run, so a pending double feed decision counts for one
    // preparation only, even when that one fails.
    const bool decisionPending = m_errDFDErrWait != 0;
    m_errDFDErrWait = 0;
    try {
        result = PrepareSteps(media, decisionPending);
    } catch (const LLDError& error) {
        result = error.code;
    }
    return result;
}

DWORD CZNREngineLLD::PrepareSteps(BYTE& media, bool decisionPending)
{
    // The state left by the last read decides: after a job end this sheet opens a new job, and the
    // source choice and per-job flags of the old one are reset below.
    bool jobStart = m_dwScanState == LLD_BOUNDARY_JOB_END;
    if (jobStart) {
        m_pSettings->m_bSecondImageSource = false;
        m_pSettings->m_bSecondDocSourceActive = false;
        m_bFinalLinesKnown = false;
        m_bImprinterStarted = false;
    }
    EngineWindowParameterList list = BuildWindowList();
    // Page-end detection needs a capability this model never reports; the flag stays clear.
    if (jobStart && m_byPageEndCapable && list.Desc.CompressType == 0) m_bFinalLinesKnown = true;

    SetCommandTimeout(m_ulShortTimeout);
    if (!decisionPending) {
        // A double feed report does not stop the preparation here. With a decision pending the
        // wait is skipped altogether.
        const DWORD ready = m_EngineScanner.WaitUnitReady();
        if (ready != 0 && ready != SCANNER_ERR_MULTIFEED)
            Raise(*this, u"PrepareScan failed because WaitForUnitReady() failed", ready);
    }
    // Has to come before the side and source choices, because it fills media and m_abSideSwap, on
    // which they rest.
    if (list.Desc.ADF & kAdfFeeder) CheckFeeder(media, jobStart);
    if (jobStart) CheckLamp();
    if (m_bUseNewCommandSet && (jobStart || (m_dwScanState == LLD_BOUNDARY_SHEET_END && m_bReservePending)))
        ReserveJob();

    const bool swapped = m_abSideSwap[0] || m_abSideSwap[1];
    // The settings' source flags are switched first and the window is loaded again afterwards, so
    // that the list follows the newly chosen source.
    if (m_pSettings->m_bSecondDocValid && m_abSideSwap[1]) {
        m_pSettings->m_bSecondImageSource = m_pSettings->m_bSecondSourceTables;
        ReloadWindowInto(list);
    }
    // The job begins with the other side of the sheet. A front-only window (neither bit) gets
    // back-first, a window with back-first loses it, and plain duplex stays: 0x00 becomes 0x08,
    // 0x18 becomes 0x10, and 0x10 is unchanged. Bit 0x80 is cleared in each case and the job is
    // limited to one page.
    if (jobStart && swapped && !m_pSettings->m_bADFAndFlatbed) {
        BYTE caps = list.Desc.SetCapEx1;
        if (!(caps & (kCapBackFirst | kCapDuplex))) caps |= kCapBackFirst;
        else if (caps & kCapBackFirst) caps &= static_cast<BYTE>(~kCapBackFirst);
        list.Desc.SetCapEx1 = static_cast<BYTE>(caps & ~0x80);
        list.Desc.PagesPerJob = 1;
    }
    const bool sheetBoundary = m_dwScanState == LLD_BOUNDARY_SHEET_END;
    // Moves to the second source, either at once when a job starts unswapped or at a sheet end
    // after at least one sheet was fed. It cannot run in the same call as the swap above, which
    // needs a swapped job start, so this reload does not undo those capability changes.
    if (m_pSettings->m_bSecondSourceTables &&
        ((jobStart && !swapped) || (sheetBoundary && m_ulFedSheetCount != 0 && !m_pSettings->m_bADFAndFlatbed))) {
        if (m_pSettings->m_bSecondDocValid) {
            m_pSettings->m_bSecondDocSourceActive = true;
            m_pSettings->m_bSecondImageSource = false;
        } else {
            m_pSettings->m_bSecondImageSource = true;
        }
        ReloadWindowInto(list);
    }
    // After the first sheet of a job with swap bits 0x20, the window may no longer match the
    // stored background. The job is then restarted, and setting the state and jobStart makes the
    // steps below treat this sheet as a job start, with background, window and gamma tables all
    // sent afresh.
    if (sheetBoundary && (media & kSwapBits) == 0x20 && m_ulFedSheetCount == 1 && !(KeyOf(list.Desc) == m_BackgroundKey)) {
        if (!RestartForBackground(media)) return LastCommandError();
        m_dwScanState = LLD_BOUNDARY_JOB_END;
        jobStart = true;
    }
    // Must precede SetUpWindow: ReadBackground sends a one-line window of its own, which the real
    // window then has to replace. Scanners with ability bit 0x02 deliver the background within the
    // scan instead and are handled further down.
    if (jobStart && !(m_pDeviceData->inquiry.Get().AbilityEx6 & 0x02) && !decisionPending) ReadBackgroundIfChanged(list.Desc);
    // Every sheet gets its window, duplex mode and imprinter start, unless the scanner keeps the
    // window from sheet to sheet; a job start and a pending decision always send it. A kept window
    // still needs the imprinter started again when the last sheet's end stopped it.
    if (jobStart || !(m_pDeviceData->inquiry.Get().AbilityEx1 & 0x02) || decisionPending) SetUpWindow(list);
    else if (!m_bImprinterStarted) SetUpImprinter();

    SetCommandTimeout(m_ulDefaultTimeout);
    // The content of the format is not used afterwards; the step only has to succeed.
    EngineCalibrationFormat format{};
    if (!(m_bUseNewCommandSet ? m_EngineScanner.ReadCalibrationFormatNew(format)
                              : m_EngineScanner.ReadCalibrationFormat(format)))
        Raise(*this, u"PrepareScan failed because ReadCalibrationFormat() failed", LastCommandError());
    SendTablesAndLengths();
    // Gamma tables and truncation lengths are sent at a job start or after a double feed decision,
    // not for every sheet.
    if (jobStart || decisionPending) {
        BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
        WORD entries = 0;
        GetGammaTables(&red, &green, &blue, &entries, true);
        SetCommandTimeout(m_ulShortTimeout);
        if (!(m_bUseNewCommandSet ? m_EngineScanner.SendGammaTablesNew(red, green, blue, entries)
                                  : m_EngineScanner.SendGammaTables(red, green, blue, entries)))
            Raise(*this, u"PrepareScan failed because SendGammaTables() failed", LastCommandError());
        if (m_pDeviceData->inquiry.Get().AbilityEx5 & 0x04) {
            // The second document source goes before the second image source, and the main lengths
            // are used when neither is active. The command takes the lead length with FALSE and
            // the trail length with TRUE, each cut to its low 16 bits.
            const TruncLengths& lengths = m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocTruncLengths
                                          : m_pSettings->m_bSecondImageSource ? m_pSettings->m_SecondTruncLengths
                                                                              : m_pSettings->m_MainTruncLengths;
            if (!(m_bUseNewCommandSet ? m_EngineScanner.SendTruncLenNew(FALSE, lengths.ulLead & 0xFFFF)
                                      : m_EngineScanner.SendTruncLen(FALSE, lengths.ulLead & 0xFFFF)))
                Raise(*this, u"PrepareScan failed because SendTruncLen(false) failed", LastCommandError());
            if (!(m_bUseNewCommandSet ? m_EngineScanner.SendTruncLenNew(TRUE, lengths.ulTrail & 0xFFFF)
                                      : m_EngineScanner.SendTruncLen(TRUE, lengths.ulTrail & 0xFFFF)))
                Raise(*this, u"PrepareScan failed because SendTruncLen(true) failed", LastCommandError());
        }
        SendTablesAndLengths();
    }
    // Needs the window already set, since SetUpWindow is what asks for the background line in the
    // feeder's data.
    if (jobStart && (m_pDeviceData->inquiry.Get().AbilityEx6 & 0x02)) ReadInScanBackground(list.Desc);

    SetCommandTimeout(m_ulReserveTimeout);
    if (!(m_bUseNewCommandSet ? m_EngineScanner.ReserveUnitNew(kReserveFeed)
                              : m_EngineScanner.ReserveUnit(kReserveFeed)))
        Raise(*this, u"PrepareScan failed because ReserveUnit() failed", LastCommandError());
    // The old command set needs a separate Scan after the reservation; with the new one the
    // reservation is the last step.
    if (!m_bUseNewCommandSet) {
        SetCommandTimeout(m_ulDefaultTimeout);
        if (!m_EngineScanner.Scan()) {
            // Saved before the release, because ReleaseUnit is a command of its own and could
            // replace the error that is to be reported.
            const DWORD error = LastCommandError();
            SetCommandTimeout(m_ulReadTimeout);
            m_EngineScanner.ReleaseUnit(kReleaseFeed);
            Raise(*this, u"PrepareScan failed because Scan() failed", error);
        }
    }
    return 0;
}

// Refreshes media, makes sure there is paper and works out which side or source comes first. It
// throws when the feeder is empty, unless a job is starting that may use the flatbed as its second
// source.
void CZNREngineLLD::CheckFeeder(BYTE& media, bool jobStart)
{
    if (m_pSettings->m_bHasDFDButtons && m_bDFDResetPending) {
        // Cleared before the command goes out, so the reset is tried once and not repeated after a
        // failure.
        m_bDFDResetPending = false;
        if (!m_bUseNewCommandSet || !m_EngineScanner.SendResetDFDSelectionNew())
            Raise(*this, u"PrepareScan failed because SendResetDFDSelection() failed", LastCommandError());
    }
    // A non-zero media asks for a fresh check, which overwrites it. Zero skips the check and
    // counts as no paper below.
    if (media) {
        SetCommandTimeout(m_ulDefaultTimeout);
        DWORD checked = MediaCheck(&media, 0);
        // A feeder cable error is taken as no paper rather than as a failure, so a job with feeder
        // and flatbed can still go on from the flatbed.
        if (checked == SCANNER_ERR_ADF_CABLE) {
            checked = 0;
            media = 0;
        }
        if (checked != 0) Raise(*this, u"PrepareScan failed because MediaCheck() failed", checked);
    }
    if (!(media & kPaperPresent) &&
        !(jobStart && m_pSettings->m_bADFAndFlatbed && m_pSettings->m_bSecondSourceTables)) {
        m_ulFedSheetCount = 0;
        Raise(*this, u"PrepareScan failed because ADF is empty", SCANNER_ERR_ADF_EMPTY);
    }
    // With feeder and flatbed combined, the first flag simply tells whether the feeder has paper.
    // Otherwise the swap bits are read only before the first sheet and then hold while sheets are
    // counted: 0x20 sets the first flag, 0x10 the second, and 0x00 or 0x30 neither.
    if (m_pSettings->m_bADFAndFlatbed) {
        m_abSideSwap = {static_cast<BYTE>(media & kPaperPresent), 0};
    } else if (m_ulFedSheetCount == 0) {
        m_abSideSwap = {static_cast<BYTE>((media & kSwapBits) == 0x20), static_cast<BYTE>((media & kSwapBits) == 0x10)};
    }
}

// Lets the job go on only when the lamp reports 1. States 0 and 2 return the warming-up code,
// which a caller can tell from a real fault; other states are logged with their number and return
// 42.
void CZNREngineLLD::CheckLamp()
{
    SetCommandTimeout(m_ulDefaultTimeout);
    // Only the old command set switches the lamp on by command, and only when the scanner
    // announces that ability.
    if (!m_bUseNewCommandSet && (m_pDeviceData->inquiry.Get().AbilityEx1 & 0x80) && !m_EngineScanner.LampControl(TRUE))
        Raise(*this, u"PrepareScan failed because LampControl() failed", LastCommandError());
    BYTE status = 0;
    if (!(m_bUseNewCommandSet ? m_EngineScanner.ReadLampStatusNew(status) : m_EngineScanner.ReadLampStatus(status)))
        Raise(*this, u"PrepareScan failed because ReadLampStatus() failed", LastCommandError());
    if (status == kLampOn) return;
    if (status == 0 || status == 2) Raise(*this, u"PrepareScan failed because lamp is warming up", LLD_ERR_LAMP_WARMING_UP);
    Q480_LOG_ERROR(u"PrepareScan failed because ReadLampStatus returned byStatus = %d", static_cast<int>(status));
    throw LLDError{kLampError};
}

void CZNREngineLLD::ReserveJob()
{
    // The request is consumed here, whether or not the reservation below succeeds.
    m_bReservePending = false;
    SetCommandTimeout(m_ulReserveTimeout);
    // The job reservation is kept across calls, so a unit that is still reserved is not reserved
    // again. The image processing block below is sent either way.
    if (!m_bUnitReserved) {
        if (!m_EngineScanner.ReserveUnitNew(kReserveJob))
            Raise(*this, u"PrepareScan failed because ReserveUnit() failed", LastCommandError());
        m_bUnitReserved = true;
    }
    SetCommandTimeout(m_ulDefaultTimeout);
    // A local copy, so that the pointer taken into it stays valid during the test.
    const EngineInq inquiry = m_pDeviceData->inquiry.Get();
    const BYTE* ip = inquiry.AbilityEx17IP;
    // One non-zero byte among the four is enough to show that the scanner takes an image
    // processing block.
    if (std::any_of(ip, ip + 4, [](BYTE b) { return b != 0; })) {
        ImageProcessingBlock block{};
        const auto* descriptor = reinterpret_cast<const BYTE*>(m_pSettings->GetWindowDescription());
        std::memcpy(block.data(), descriptor + kImageProcessingOffset, block.size());
        if (!m_EngineScanner.SendIPNew(block))
            Raise(*this, u"PrepareScan failed because SendIP() failed", LastCommandError());
    }
}

// The background was read for another window: the scanner starts the job again. False with the
// command layer's code when the job release fails.
bool CZNREngineLLD::RestartForBackground(BYTE)
{
    // The order is reset, release of the feed, then release of the job. The first two throw on
    // failure; only the job release reports through the return value.
    SetCommandTimeout(m_ulDefaultTimeout);
    if (!(m_bUseNewCommandSet ? m_EngineScanner.ResetFWNew() : m_EngineScanner.ResetUnit()))
        Raise(*this, u"PrepareScan failed because ResetUnit() failed", LastCommandError());
    SetCommandTimeout(m_ulReadTimeout);
    if (!ReleaseUnitInUse(kReleaseFeed))
        Raise(*this, u"PrepareScan failed because ReleaseUnit() failed", LastCommandError());
    if (m_bUseNewCommandSet) {
        // Cleared before the release is tried, so even after a failure the next job start reserves
        // the unit again.
        m_bUnitReserved = false;
        if (!m_EngineScanner.ReleaseUnitNew(kReleaseJob)) {
            Q480_LOG_ERROR(u"PrepareScan failed because ReleaseUnit() failed");
            return false;
        }
        // The restarted job sets its window again and with it the imprinter, so the flag has to be
        // down for StartImprinterIfStopped to act.
        StopImprinterIfStarted();
    }
    return true;
}

// Disables and then stops, the reverse of the start. The flag is cleared even when no command goes
// out, which lets the next sheet or job start the imprinter again.
void CZNREngineLLD::StopImprinterIfStarted()
{
    if (m_pSettings->m_Imprinter.m_bImprinterEnabled && m_bImprinterStarted && m_bUseNewCommandSet) {
        m_EngineScanner.DisableImprinterNew();
        m_EngineScanner.StopImprinterNew();
    }
    m_bImprinterStarted = false;
}

void CZNREngineLLD::ReadBackgroundIfChanged(const EngineWindow& window)
{
    const BackgroundKey key = KeyOf(window);
    if (!(key == m_BackgroundKey)) {
        const DWORD perSide = BackgroundBytesPerSide(m_pDeviceData->inquiry.Get().ADFMaxWidth, window);
        // Room for both sides, even for a one-sided window, because ReadBackground always scans
        // duplex.
        m_Background.assign(static_cast<std::size_t>(perSide) * 2, 0);
        DWORD size = static_cast<DWORD>(m_Background.size());
        const DWORD read = ReadBackground(m_Background.data(), &size);
        if (read != 0) Raise(*this, u"PrepareScan failed because ReadBackground() failed", read);
        // Levels are computed only from grey or colour samples, and at least two bytes are
        // required.
        if (window.ImageComp != kCompositionBilevel && m_Background.size() >= 2)
            ComputeBackgroundLevels(window, m_Background.data(), (window.SetCapEx1 & kCapDuplex) != 0);
    }
    // Reached only when the read succeeded or was not needed; a failed read throws before this and
    // leaves the old key.
    m_BackgroundKey = key;
}

// Completes the descriptor from the settings, sends it, and then sends what depends on it. Sensor
// switches and imprinter go before the window; JPEG tables and the transfer mode come after it.
void CZNREngineLLD::SetUpWindow(EngineWindowParameterList& list)
{
    SetCommandTimeout(m_ulDefaultTimeout);
    EngineWindow& d = list.Desc;
    // One background line is requested only from the feeder and only when the scanner can deliver
    // it within the scan.
    d.BackgroundLines = (m_pDeviceData->inquiry.Get().AbilityEx6 & 0x02) && (d.ADF & kAdfFeeder) ? 1 : 0;
    DWORD scale = 100;
    // The quality reaches the scanner as scaled tables, so the scale is worked out first and the
    // descriptor then carries a fixed 128. Taking the scale after that assignment would give the
    // value for quality 100 every time.
    if (d.CompressType != 0) {
        scale = JpegScale(d.JpegQuality);
        d.JpegQuality = 128;
    }
    OnWindowReady(list, d.ImageComp);
    if (m_EngineScanner.m_bUltrasonicSensorControl) {
        const UltrasonicSensorSwitches sensors = {static_cast<BYTE>(m_pSettings->m_bDFDSensorLeft),
                                                  static_cast<BYTE>(m_pSettings->m_bDFDSensorCenter),
                                                  static_cast<BYTE>(m_pSettings->m_bDFDSensorRight)};
        if (!m_bUseNewCommandSet || !m_EngineScanner.SendControlIndividualUltrasonicSensorNew(sensors))
            Raise(*this, u"PrepareScan failed because SendControlIndividualUltrasonicSensor() failed",
                  LastCommandError());
    }
    // Staple detection shares the double feed byte, so its bit is added and the others are kept.
    if (m_EngineScanner.m_bMultifeedOption && m_pSettings->m_bStaplesDetect) d.MFDenable |= 0x02;
    SetUpImprinter();
    if (!(m_bUseNewCommandSet ? m_EngineScanner.SetWindowNew(list) : m_EngineScanner.SetWindow(list)))
        Raise(*this, u"PrepareScan failed because SetWindow() failed", LastCommandError());
    if (d.CompressType != 0) {
        // SetJPEGQuality fills 64 luminance bytes followed by 64 for chrominance. They are stored
        // in the members only after the scanner took them, so the getters return tables that were
        // really sent.
        std::array<BYTE, 128> tables{};
        if (!SetJPEGQuality(scale, tables.data()))
            Raise(*this, u"PrepareScan failed because ChrominanceQuantizationTable() failed", LastCommandError());
        std::copy(tables.begin(), tables.begin() + 64, m_abLuminanceTable.begin());
        std::copy(tables.begin() + 64, tables.end(), m_abChrominanceTable.begin());
    }
    if (m_bUseNewCommandSet) ReadTransferMode(d.CompressType != 0);
}

// The imprinter's blocks, then its start, when the scanner has one and the settings enable it.
void CZNREngineLLD::SetUpImprinter()
{
    // Both conditions are needed: hardware that has an imprinter and settings that enable it.
    // Cleaning, where requested, comes before the set-up blocks and the start.
    if (!m_EngineScanner.m_bPostImprinter || !m_pSettings->m_Imprinter.m_bImprinterEnabled) return;
    if (m_pSettings->m_Imprinter.m_bCleaning && m_bUseNewCommandSet) m_EngineScanner.CleanImprinterNew();
    SendImprinterSetup();
    StartImprinterIfStopped();
}

// The started flag follows the imprinter: set by a start, cleared only by a stop, so a running
// imprinter is not started again and the job's end stops it whatever the number of sheets.
void CZNREngineLLD::StartImprinterIfStopped()
{
    // Without this check, every sheet that gets its own window would start a running imprinter
    // again.
    if (m_bImprinterStarted) return;
    if (m_bUseNewCommandSet) {
        m_EngineScanner.StartImprinterNew();
        m_EngineScanner.EnableImprinterNew();
    }
    // Also set with the old command set, where no start command is sent here.
    m_bImprinterStarted = true;
}

// Every window sets all three flags from the mode, so nothing stays from an earlier job. The
// scanner restarts intervals only in JPEG data: uncompressed sides in mode 6 alternate read by
// read as in mode 0. A mode without a rule of its own scans as mode 0.
void CZNREngineLLD::ReadTransferMode(bool compressed)
{
    m_DuplexTransferMode.fill(0);
    if (!m_EngineScanner.ReadDuplexTransferMode(m_DuplexTransferMode))
        Raise(*this, u"PrepareScan failed because ReadDuplexTransferMode() failed", LastCommandError());
    // Byte 4 holds the mode; in mode 3, bytes 5 and 6 hold the lines per side of a block, low byte
    // first. Bytes 0x10 and 0x01 make 16 + 256 = 272 lines.
    const BYTE mode = m_DuplexTransferMode[4];
    m_ulLinesPerSide = 1;
    m_bInterleavedDuplex = mode == 3;
    // Cleared by mode 5 alone, so unknown modes keep it set, just as mode 0 does.
    m_bSideChunkMode = mode != 5;
    m_bRestartMarkers = mode == 6 && compressed;
    // A block of no lines would stall the interleaved reads: at least one.
    if (mode == 3) m_ulLinesPerSide = std::max<DWORD>(1, m_DuplexTransferMode[5] | m_DuplexTransferMode[6] << 8);
    if (mode != 0 && mode != 3 && mode != 5 && mode != 6 && mode != 7)
        Q480_LOG_WARN(u"PrepareScan: duplex transfer mode %d is unknown, the sides alternate read by read",
                      static_cast<int>(mode));
}

// The colour matrix: it goes out once after the calibration format and again after the tables.
void CZNREngineLLD::SendTablesAndLengths()
{
    // Scanners without this ability bit get no matrix, and the call is then no error.
    if (!(m_pDeviceData->inquiry.Get().AbilityEx3 & 0x10)) return;
    const ColourMatrix matrix =
        m_pSettings->m_bSecondDocSourceActive ? m_pSettings->m_SecondDocGamma.matrix : m_pSettings->GetMartix();
    SetCommandTimeout(m_ulShortTimeout);
    if (!(m_bUseNewCommandSet ? m_EngineScanner.SendMatrixNew(matrix) : m_EngineScanner.SendMatrix(matrix)))
        Raise(*this, u"PrepareScan failed because SendMatrix() failed", LastCommandError());
}

// Reads the background line that the scanner sends ahead of the image. The buffer takes one line
// of the window, or two in duplex: 5088 bytes a line make 10176.
void CZNREngineLLD::ReadInScanBackground(const EngineWindow& window)
{
    std::size_t size = WindowLineBytes(window);
    if (window.SetCapEx1 & kCapDuplex) size *= 2;
    m_Background.assign(size, 0);
    SetCommandTimeout(m_ulDefaultTimeout);
    if (!ReadBackgroundRaster(m_Background.data(), static_cast<DWORD>(size)))
        Raise(*this, u"ReadBackground failed because ReadImageData() failed", LastCommandError());
    if (window.ImageComp != kCompositionBilevel && size >= 2)
        ComputeBackgroundLevels(window, m_Background.data(), (window.SetCapEx1 & kCapDuplex) != 0);
}

// Scans one background line of each side with a window of its own and puts the front in the first
// half of the buffer and the back in the second. It leaves that window in the scanner, so the
// caller must set the real one afterwards. Errors thrown inside are turned into the return code,
// and the unit is released on every path that gets past the parameter checks.
DWORD CZNREngineLLD::ReadBackground(BYTE* buffer, DWORD* size)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"ReadBackground");
    trace.ReturnDWORD(&result);
    if (!buffer || !size) {
        Q480_LOG_ERROR(u"ReadBackground failed because of invalid parameter.");
        return result = SCANNER_ERR_WRONG_PARAMETER;
    }
    EngineWindowParameterList list = BuildWindowList();
    EngineWindow& d = list.Desc;
    // The maximum width counts in 1/300 inch, so times 4 makes it 1/1200 inch.
    d.Width = static_cast<DWORD>(m_pDeviceData->inquiry.Get().ADFMaxWidth) * 4;
    const DWORD perSide = BackgroundBytesPerSide(m_pDeviceData->inquiry.Get().ADFMaxWidth, d);
    // Comparing with half the size, instead of doubling perSide, avoids an overflow. Nothing has
    // been sent yet, so returning here needs no release.
    if (perSide > *size / 2) {
        Q480_LOG_ERROR(u"ReadBackground failed because buffer size is not enough");
        return result = SCANNER_ERR_WRONG_PARAMETER;
    }
    // The byte count is split into 16 low and 8 high bits: 70000 becomes 4464 and 1, which
    // WindowLineBytes puts together again.
    d.PixelNum = static_cast<WORD>(perSide & 0xFFFF);
    d.HiBytePixelNum = static_cast<BYTE>(perSide >> 16);
    d.LineNum = 1;
    d.HiByteLineNum = 0;
    d.BackgroundLines = 0;
    d.PagesPerJob = 1;
    d.MFDenable = 0x40;
    // Mask 0x67 drops bits 0x80, 0x10 and 0x08, then duplex is switched on. With back-first clear,
    // the front arrives first, as the two reads below expect.
    d.SetCapEx1 = static_cast<BYTE>((d.SetCapEx1 & 0x67) | 0x10);
    d.XStart = 0;
    d.YStart = 0;
    try {
        SetCommandTimeout(m_ulDefaultTimeout);
        if (!(m_bUseNewCommandSet ? m_EngineScanner.SetWindowNew(list) : m_EngineScanner.SetWindow(list)))
            Raise(*this, u"ReadBackground failed because SetWindow() failed", LastCommandError());
        EngineCalibrationFormat format{};
        if (!(m_bUseNewCommandSet ? m_EngineScanner.ReadCalibrationFormatNew(format)
                                  : m_EngineScanner.ReadCalibrationFormat(format)))
            Raise(*this, u"ReadBackground failed because ReadCalibrationFormat() failed", LastCommandError());
        if (m_pDeviceData->inquiry.Get().AbilityEx3 & 0x10) {
            SetCommandTimeout(m_ulShortTimeout);
            const ColourMatrix matrix = m_pSettings->GetMartix();
            if (!(m_bUseNewCommandSet ? m_EngineScanner.SendMatrixNew(matrix) : m_EngineScanner.SendMatrix(matrix)))
                Raise(*this, u"ReadBackground failed because SendMatrix() failed", LastCommandError());
        }
        BYTE *red = nullptr, *green = nullptr, *blue = nullptr;
        WORD entries = 0;
        GetGammaTables(&red, &green, &blue, &entries, true);
        if (!(m_bUseNewCommandSet ? m_EngineScanner.SendGammaTablesNew(red, green, blue, entries)
                                  : m_EngineScanner.SendGammaTables(red, green, blue, entries)))
            Raise(*this, u"ReadBackground failed because SendGammaTables() failed", LastCommandError());
        // As in the real preparation, the reservation is the last step of the new command set,
        // while the old one still needs Scan.
        SetCommandTimeout(m_ulReserveTimeout);
        if (!(m_bUseNewCommandSet ? m_EngineScanner.ReserveUnitNew(kReserveFeed)
                                  : m_EngineScanner.ReserveUnit(kReserveFeed)))
            Raise(*this, u"ReadBackground failed because ReserveUnit() failed", LastCommandError());
        if (!m_bUseNewCommandSet) {
            SetCommandTimeout(m_ulShortTimeout);
            if (!m_EngineScanner.Scan()) Raise(*this, u"ReadBackground failed because Scan() failed", LastCommandError());
        }
        SetCommandTimeout(m_ulDefaultTimeout);
        DWORD count = 0, width = 0, length = 0, extra = 0;
        BOOL end = FALSE, restart = FALSE;
        // The sides arrive one after the other, so two reads of perSide bytes fill the two halves.
        if (!ReadImageData(buffer, perSide, count, end, width, length, extra, restart))
            Raise(*this, u"ReadBackground failed because ReadImageData() failed", LastCommandError());
        if (!ReadImageData(buffer + perSide, perSide, count, end, width, length, extra, restart))
            Raise(*this, u"ReadBackground failed because back side ReadImageData() failed", LastCommandError());
    } catch (const LLDError& error) {
        result = error.code;
    }
    // Outside the try block, so the unit is released after a failed step too. If the release also
    // fails, its code replaces the earlier one.
    SetCommandTimeout(m_ulReadTimeout);
    if (!ReleaseUnitInUse(kReleaseFeed)) {
        Q480_LOG_ERROR(u"ReadBackground failed because ReleaseUnit() failed");
        result = LastCommandError();
    }
    return result;
}

// Copies out the background together with the metadata of the last read. It needs both to exist,
// and that is checked first, so a call made too early reports a wrong sequence even when its
// arguments are bad as well.
DWORD CZNRBaseLLD::GetBackgroundData(BYTE* pOut, std::size_t* pstOutBuffSize, BSTR* pstrOut)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"GetBackgroundData");
    trace.ReturnDWORD(&result, u"pOut = 0x%p, *pstOutBuffSize = %d", static_cast<void*>(pOut),
                      pstOutBuffSize ? static_cast<int>(*pstOutBuffSize) : 0);
    if (!m_bstrLastMeta.m_str || m_Background.empty()) {
        Q480_LOG_ERROR(u"GetBackgroundData failed because");
        return result = LLD_ERR_WRONG_SEQUENCE;
    }
    if (!pstOutBuffSize || !pstrOut) return result = LLD_ERR_INVALID_PARAMETER;
    // The capacity is kept aside because the size is overwritten next. A caller with a null or too
    // small buffer gets the parameter error but finds the needed size in *pstOutBuffSize and can
    // call again.
    const std::size_t capacity = *pstOutBuffSize;
    *pstOutBuffSize = m_Background.size();
    if (!pOut || capacity < m_Background.size()) {
        Q480_LOG_ERROR(u"GetBackgroundData failed because");
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    std::memcpy(pOut, m_Background.data(), m_Background.size());
    *pstrOut = m_bstrLastMeta.Copy();
    return result;
}
