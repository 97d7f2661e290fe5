// The TWAIN adapter: open and close, feeder state, page start with the transfer wait, memory
// transfers into the application's buffer, page and job ends, status mapping.
#include "twain_wrap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/sync.h"
#include "platform/time.h"

namespace hwbridge {

using namespace twain;

namespace {

constexpr std::uint64_t kTransferWaitMs = 30000;
constexpr std::uint32_t kIdleSleepMs = 10;

class RealClock final : public BridgeClock {
public:
    std::uint64_t NowMs() override { return GetTickCount64(); }
    void Sleep(std::uint32_t ms) override { ::Sleep(ms); }
};

RealClock g_realClock;
BridgeClock* g_clock = &g_realClock;

void CopyText(char* field, std::size_t width, const char* text)
{
    std::memset(field, 0, width);
    std::memcpy(field, text, std::min(std::strlen(text), width - 1));
}

// The application identity every session opens with (KP4onTWAIN).
void FillAppIdentity(TW_IDENTITY& identity, std::int32_t id)
{
    identity = TW_IDENTITY{};
    identity.Id = static_cast<TW_UINT32>(id);
    identity.Version.MajorNum = 5;
    identity.Version.MinorNum = 1;
    identity.Version.Language = TWLG_USA;
    identity.Version.Country = TWCY_USA;
    CopyText(identity.Version.Info, sizeof(identity.Version.Info), "5.1 KP4onTWAIN");
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 2;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    CopyText(identity.Manufacturer, sizeof(identity.Manufacturer), "Corvane");
    CopyText(identity.ProductFamily, sizeof(identity.ProductFamily), "KP4onTWAIN");
    char name[sizeof(identity.ProductName)];
    std::snprintf(name, sizeof(name), "%s%d", "KP4onTWAIN", static_cast<int>(id));
    CopyText(identity.ProductName, sizeof(identity.ProductName), name);
}

std::int32_t RoundedResolution(TW_FIX32 resolution)
{
    return resolution.Whole + (resolution.Frac >= 0x8000 ? 1 : 0);
}

// The source delivers colour blue first; the application wants red first. Red and blue are
// exchanged in every whole pixel of every whole line: 3-byte pixels byte by byte, 6-byte
// pixels by their 16-bit samples, so 48-bit colour arrives in the same order as 24-bit.
void SwapBlueAndRed(BYTE* data, std::uint32_t bytes, std::uint32_t lineBytes, std::uint32_t pixelBytes)
{
    const std::uint32_t sampleBytes = pixelBytes / 3;
    for (std::uint32_t line = 0; line + lineBytes <= bytes; line += lineBytes)
        for (std::uint32_t x = 0; x + pixelBytes <= lineBytes; x += pixelBytes)
            std::swap_ranges(data + line + x, data + line + x + sampleBytes, data + line + x + 2 * sampleBytes);
}

bool IsCompressed(const KPSCANINFO& record) { return (record.Compression & 0x1) != 0; }

} // namespace

BridgeClock& Clock() { return *g_clock; }
void SetClockForTesting(BridgeClock* clock) { g_clock = clock ? clock : &g_realClock; }

CTWAINwrap::~CTWAINwrap() { Close(); }

DsConnection* CTWAINwrap::Session() const
{
    return connectionId_ == 0 ? nullptr : ds_connection_map::Find(connectionId_);
}

KPSTATUS CTWAINwrap::AbandonOpen(KPSTATUS status)
{
    ds_connection_map::Erase(connectionId_);
    connectionId_ = 0;
    return status;
}

KPSTATUS CTWAINwrap::Open(const std::u16string& dataSourcePath)
{
    if (connectionId_ != 0)
        Close(); // a second open would leave the first session open and mapped
    auto created = std::unique_ptr<DsConnection>(new (std::nothrow) DsConnection);
    if (!created)
        return KPHARDWARE_STATUS_OUT_OF_MEMORY;
    if (!created->HasEvent() || created->State() != 2)
        return KPHARDWARE_STATUS_FAIL;
    connectionId_ = ds_connection_map::Insert(std::move(created));
    if (connectionId_ == 0)
        return KPHARDWARE_STATUS_FAIL;
    DsConnection& session = *Session();
    FillAppIdentity(session.AppIdentity(), connectionId_);
    session.ClearLibrary();
    session.DsIdentity().Id = 0;
    session.SetState(3);

    const std::uint32_t opened = session.OpenDS(&dataSourcePath);
    if (opened != 0) {
        session.CloseDSM();
        if (opened == kResultMaxConnections)
            return AbandonOpen(KPHARDWARE_STATUS_DRIVERBUSY);
        if (opened == kResultCheckDeviceOnline)
            return AbandonOpen(KPHARDWARE_STATUS_NOTFOUND);
        return AbandonOpen(KPHARDWARE_STATUS_FAIL);
    }
    const std::uint32_t feeder = session.SetCapOneValue(OneValue(CAP_FEEDERENABLED, TWTY_BOOL, CapValue::Integer(1)));
    if (feeder == kResultBummer) {
        session.CloseDS();
        session.CloseDSM();
        return AbandonOpen(KPHARDWARE_STATUS_FAIL);
    }
    session.SetCapOneValue(OneValue(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, CapValue::Integer(1)));
    session.SetCapOneValue(OneValue(CUSTCAP_KP4SESSION, TWTY_BOOL, CapValue::Integer(1)));
    return KPHARDWARE_STATUS_OK;
}

KPSTATUS CTWAINwrap::Close()
{
    jobActive_ = false;
    feederEmptied_ = false;
    morePages_ = false;
    DsConnection* session = Session();
    if (!session) {
        connectionId_ = 0;
        return 0;
    }
    bool more = false;
    std::uint32_t endOfJob = 0;
    session->EndXfer(more, endOfJob);
    session->ResetPendingXfers();
    session->DisableDS();
    session->CloseDS();
    session->CloseDSM();
    ds_connection_map::Erase(connectionId_);
    connectionId_ = 0;
    return 0;
}

KPSTATUS CTWAINwrap::GetAdfStatus()
{
    if (jobActive_)
        return morePages_ ? KPHARDWARE_STATUS_ADF_PAGE : KPHARDWARE_STATUS_ADF_EMPTY;
    if (feederEmptied_)
        return KPHARDWARE_STATUS_ADF_EMPTY;
    DsConnection* session = Session();
    if (!session)
        return KPHARDWARE_STATUS_FAIL;
    CapValue value;
    std::uint16_t type = 0;
    std::uint32_t result = session->GetCapCurrent(CAP_FEEDERENABLED, value, type);
    if (result == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    if (result != 0 || type != TWTY_BOOL || value.Raw() == 0)
        return KPHARDWARE_STATUS_ADF_PAGE;
    result = session->GetCapCurrent(CAP_FEEDERLOADED, value, type);
    if (result == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    if (result == 0 && type == TWTY_BOOL && value.Raw() == 0)
        return KPHARDWARE_STATUS_ADF_EMPTY;
    return KPHARDWARE_STATUS_ADF_PAGE;
}

KPSTATUS CTWAINwrap::ShowNetWaitDialog()
{
    DsConnection* session = Session();
    if (!session)
        return KPHARDWARE_STATUS_FAIL;
    const std::uint32_t result = session->SendUiMessage(CUSTMSG_SHOWNETWAIT, 0);
    if (result == kResultBummer)
        return KPHARDWARE_STATUS_FAIL;
    if (ReturnCodeOf(result) == TWRC_CANCEL || result == kResultMaxConnections)
        return MapTwainStatus(result);
    return 0;
}

KPSTATUS CTWAINwrap::CloseAfterException(DsConnection& session)
{
    session.CloseDS();
    session.CloseDSM();
    return KPHARDWARE_STATUS_FAIL;
}

void CTWAINwrap::ReadPageValues(DsConnection& session, PageValues& values)
{
    std::uint16_t type = 0;
    session.GetCapCurrent(CUSTCAP_PAGEVALUE, values.pageValue, type);
    session.GetCapCurrent(ICAP_SUPPORTEDSIZES, values.supportedSizes, type);
    session.GetCapCurrent(ICAP_ORIENTATION, values.orientation, type);
}

KPSTATUS CTWAINwrap::StartFirstPage(DsConnection& session, KPSCANINFO& record, const std::string& colourCorrection,
                                    PageValues& values)
{
    std::uint32_t result = session.SendUiMessage(CUSTMSG_SENDSCANDIRECTION, static_cast<std::uint32_t>(record.ScanDirection));
    if (result != kResultBummer && record.RawDataFormat != 0)
        result = session.SendUiMessage(CUSTMSG_SENDRAWDATAFORMAT, static_cast<std::uint32_t>(record.RawDataFormat));
    if (result == kResultBummer)
        return CloseAfterException(session);
    if (!colourCorrection.empty())
        session.SetCapString(CUSTCAP_COLORCORRECTION, TWTY_STR255, colourCorrection.substr(0, 255));
    ReadPageValues(session, values);

    jobActive_ = true;
    jobPages_ = 0;
    HANDLE event = nullptr;
    result = session.EnableDS(event);
    const KPSTATUS mapped = MapTwainStatus(result);
    if (IsErrorStatus(mapped)) {
        jobActive_ = false; // a refused enable starts no job: the next start enables again
        return mapped;
    }
    if (result == 0) {
        const KPSTATUS waited = WaitForTransfer(session, event);
        if (waited != 0) {
            // No page got ready (the wait timed out or was ended): the source goes back to
            // open and the job ends, so the next start enables it again. A close that a
            // dispatched message ran has left no session.
            if (DsConnection* open = Session())
                open->DisableDS();
            jobActive_ = false;
            morePages_ = false;
            return waited;
        }
    }
    morePages_ = true; // the ready page is pending until its transfer ends
    TW_SETUPMEMXFER setup{};
    session.GetSetupMemXfer(setup);
    return 0;
}

// Waits for the source's ready page, pumping the thread's messages. The event is tested on every
// pass (a source may call back from inside the enable or from its own thread, with no message
// queued), a ready message seen by ProcessEvent counts too, and the limit is a deadline, so a
// steady stream of messages cannot keep the wait going. A WM_QUIT that ends the wait is posted
// again for the thread's own loop.
KPSTATUS CTWAINwrap::WaitForTransfer(DsConnection& session, HANDLE event)
{
    const std::uint64_t start = Clock().NowMs();
    bool quit = false;
    int quitCode = 0;
    KPSTATUS status = 0;
    for (;;) {
        MSG message{};
        const bool got = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE;
        if (got) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                break;
            }
            std::uint16_t twainMessage = 0;
            bool fromSource = false;
            if (session.ProcessEvent(&message, twainMessage, fromSource) != 0)
                break;
            if (!fromSource) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        // A cancel or close that a dispatched message ran ends the wait at once.
        if (!jobActive_ || session.State() < 5) {
            status = KPHARDWARE_STATUS_USERCANCEL;
            break;
        }
        const DWORD wait = WaitForSingleObject(event, 0);
        if (wait == WAIT_OBJECT_0) {
            status = session.LastMessage() == MSG_XFERREADY ? 0 : KPHARDWARE_STATUS_USERCANCEL;
            break;
        }
        if (wait != WAIT_TIMEOUT) {
            status = KPHARDWARE_STATUS_USERCANCEL;
            break;
        }
        if (session.State() == 6)
            break;
        if (Clock().NowMs() - start > kTransferWaitMs) {
            status = KPHARDWARE_STATUS_USERCANCEL;
            break;
        }
        if (!got)
            Clock().Sleep(kIdleSleepMs);
    }
    if (quit)
        PostQuitMessage(quitCode);
    return status;
}

KPSTATUS CTWAINwrap::StartScan(KPSCANINFO& record, const std::string& colourCorrection)
{
    DsConnection* session = Session();
    if (!session)
        return KPHARDWARE_STATUS_FAIL;
    PageValues values;
    if (!jobActive_) {
        const KPSTATUS started = StartFirstPage(*session, record, colourCorrection, values);
        if (started != 0)
            return started;
    }
    TW_IMAGEINFO info{};
    const KPSTATUS status = MapTwainStatus(session->GetImageInfo(info));
    if (status == 0) {
        record.WidthPixels = info.ImageWidth;
        record.PixelBits = info.BitsPerPixel;
        record.WidthBytes = RoundUpTo4((static_cast<std::int64_t>(info.BitsPerPixel) * info.ImageWidth + 7) / 8);
        record.Lines = info.ImageLength;
        record.Xresolution = RoundedResolution(info.XResolution);
        record.Yresolution = RoundedResolution(info.YResolution);
        if (info.PixelType == TWPT_BW)
            record.DataType = KPSCANMODE_BITONAL;
        else if (info.PixelType == TWPT_GRAY)
            record.DataType = info.BitsPerPixel > 8 ? KPSCANMODE_GREY16 : KPSCANMODE_GREY;
        else if (info.PixelType == TWPT_RGB)
            record.DataType = info.BitsPerPixel > 24 ? KPSCANMODE_COLOR48 : KPSCANMODE_COLOR;
        if (info.Compression == TWCP_JPEG)
            record.Compression |= 0x1;
        else
            record.Compression = 0;
    }
    record.LinesScanned = 0;
    // Every job starts on a front and only a duplex job turns the side page by page, whatever the
    // record kept from an earlier job and whether or not the source numbers its pages.
    if (jobPages_ == 0)
        record.ActiveSide = 0;
    else if (record.Duplex != 0)
        record.ActiveSide = record.ActiveSide != 0 ? 0 : 1;
    ++jobPages_;
    startBarcodeList_ = CollectExtImageInfo(*session, record, values);
    ReadDuplexState(*session, record);
    bytesDelivered_ = 0;
    pageOver_ = false;
    endQueryStatus_ = 0;
    // A compressed page, or one of unknown length (0 or less), is read until the source ends it.
    pageSize_.reset();
    if (!IsCompressed(record) && record.Lines > 0)
        pageSize_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(record.Lines) *
                                               static_cast<std::uint32_t>(std::max(record.WidthBytes, 0)));
    return status;
}

std::uint32_t CTWAINwrap::ReadScan(KPSCANINFO& record, BYTE* buffer, std::int32_t size, KPSTATUS& status,
                                   bool& endOfPage)
{
    endOfPage = false;
    const std::int32_t startBarcodeList = std::exchange(startBarcodeList_, 0);
    if (pageOver_) {
        endOfPage = true;
        return 0;
    }
    DsConnection* session = Session();
    if (!session) {
        status = lastReadStatus_ = KPHARDWARE_STATUS_FAIL;
        return 0;
    }
    const std::uint32_t lineBytes = record.WidthBytes > 0 ? static_cast<std::uint32_t>(record.WidthBytes) : 0;
    const std::uint32_t room = size > 0 ? static_cast<std::uint32_t>(size) : 0;
    if (room < lineBytes) { // no line fits: asking the source for nothing would end the page empty
        status = lastReadStatus_ = KPHARDWARE_STATUS_FAIL;
        return 0;
    }
    // A page of known raw size is whole once that many bytes came. A source that did not end the
    // transfer with them is asked once more, for its end only: its page-end values and barcodes.
    const bool askingForEnd = pageSize_ && bytesDelivered_ >= *pageSize_;
    TW_IMAGEMEMXFER transfer{};
    transfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    transfer.Memory.Length = TransferLength(room, lineBytes);
    transfer.Memory.TheMem = buffer;
    const std::uint32_t result = session->ImageMemXfer(transfer);
    status = MapTwainStatus(result);
    if (askingForEnd && status != 0) {
        // The page is whole; the failure of the call for its end ends the job at the page's finish.
        endQueryStatus_ = status;
        status = 0;
    }

    // Never more than was asked for, whatever the source reports.
    std::uint32_t written = 0;
    if (status == 0 && !askingForEnd) {
        const std::uint32_t reported = transfer.BytesWritten; // packed fields: read by value
        const std::uint32_t asked = transfer.Memory.Length;
        written = std::min(reported, asked);
        bytesDelivered_ += written;
        if (lineBytes && !IsCompressed(record) && (record.PixelBits == 24 || record.PixelBits == 48))
            SwapBlueAndRed(buffer, written, lineBytes, static_cast<std::uint32_t>(record.PixelBits) / 8);
    }
    if (lineBytes)
        record.LinesScanned = static_cast<std::int32_t>(bytesDelivered_ / lineBytes);
    if (result == TWRC_XFERDONE) {
        PageValues values;
        ReadPageValues(*session, values);
        // A page that ended inside its start: the end's list, when it brings one, replaces the
        // start's, which the application never saw.
        const std::int32_t endBarcodeList = CollectExtImageInfo(*session, record, values);
        if (startBarcodeList != 0 && endBarcodeList != 0 && endBarcodeList != startBarcodeList)
            FreeBarcodeList(startBarcodeList);
    }
    if (result == TWRC_XFERDONE || askingForEnd)
        endOfPage = pageOver_ = true;
    lastReadStatus_ = status;
    return written;
}

std::uint32_t CTWAINwrap::TransferLength(std::uint32_t room, std::uint32_t lineBytes) const
{
    if (lineBytes == 0)
        return 0;
    std::uint32_t lines = room / lineBytes;
    // A page of known raw size: no more than the lines it has left, whatever the source would give.
    if (pageSize_ && *pageSize_ > bytesDelivered_)
        lines = std::min(lines, (*pageSize_ - bytesDelivered_ + lineBytes - 1) / lineBytes);
    return lines * lineBytes;
}

KPSTATUS CTWAINwrap::FinishPage(KPSCANINFO& record)
{
    record.Value = 0;
    DsConnection* session = Session();
    if (!session)
        return 0;
    if (record.ScanDirection > 100 &&
        session->SendUiMessage(CUSTMSG_SENDSCANDIRECTION, static_cast<std::uint32_t>(record.ScanDirection)) ==
            kResultBummer)
        return CloseAfterException(*session);
    bool more = false;
    std::uint32_t endOfJob = 0;
    const KPSTATUS status = MapTwainStatus(session->EndXfer(more, endOfJob));
    const KPSTATUS endQuery = std::exchange(endQueryStatus_, 0);
    morePages_ = more;
    record.Endorser = static_cast<std::int32_t>(endOfJob);
    if (more && status == 0 && endQuery == 0)
        return 0;
    jobActive_ = false;
    if (status == 0 && lastReadStatus_ == 0 && endQuery == 0) {
        feederEmptied_ = true;
        record.Value = 1;
    }
    session->DisableDS();
    return status != 0 ? status : endQuery;
}

KPSTATUS CTWAINwrap::StopScan()
{
    if (DsConnection* session = Session()) {
        bool more = false;
        std::uint32_t endOfJob = 0;
        session->EndXfer(more, endOfJob);
        session->ResetPendingXfers();
        session->DisableDS();
    }
    jobActive_ = false;
    feederEmptied_ = true;
    morePages_ = false;
    return 0;
}

KPSTATUS CTWAINwrap::MapTwainStatus(std::uint32_t result) { return MapTwainResult(result); }

std::int32_t RoundUpTo4(std::int64_t bytes) { return static_cast<std::int32_t>((bytes + 3) / 4 * 4); }

std::int32_t Saturated(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

KPSTATUS MapTwainResult(std::uint32_t result)
{
    switch (ReturnCodeOf(result)) {
    case TWRC_SUCCESS:
    case TWRC_CHECKSTATUS:
    case TWRC_XFERDONE:
        return 0;
    case TWRC_CANCEL:
        return KPHARDWARE_STATUS_USERCANCEL;
    case TWRC_FAILURE:
        break;
    default:
        return KPHARDWARE_STATUS_FAIL;
    }
    switch (ConditionOf(result)) {
    case TWCC_LOWMEMORY:
    case TWCC_NODS: return KPHARDWARE_STATUS_OUT_OF_MEMORY;
    case TWCC_MAXCONNECTIONS: return KPHARDWARE_STATUS_DRIVERBUSY;
    case TWCC_PAPERJAM: return KPHARDWARE_STATUS_PAPERJAM;
    case TWCC_PAPERDOUBLEFEED: return KPHARDWARE_STATUS_DOUBLE_FEED;
    case TWCC_CHECKDEVICEONLINE: return KPHARDWARE_STATUS_NOTFOUND;
    case TWCC_INTERLOCK: return KPHARDWARE_STATUS_LIDOPEN;
    case TWCC_NOMEDIA: return KPHARDWARE_STATUS_ADF_EMPTY;
    case CUSTCC_DOCSKEW: return KPHARDWARE_STATUS_DOCSKEW;
    case CUSTCC_SHIPLOCK: return KPHARDWARE_STATUS_SHIPLOCK;
    case CUSTCC_BLANKPAGE: return KPHARDWARE_STATUS_BLANK_PAGE;
    default: return KPHARDWARE_STATUS_FAIL;
    }
}

} // namespace hwbridge
