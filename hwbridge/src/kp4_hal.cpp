// The scan-command dispatch of CKP4ZNRHAL and the handlers it calls.
#include "kp4_hal.h"

#include <cstring>
#include <optional>

#include "application_address.h"
#include "platform/registry.h"
#include "settings/narrow_text.h"
#include "support/func_trace.h"

namespace hwbridge {

namespace {

// Carries out an application's scanner commands through one CTWAINwrap, created by the first
// initialise or wait-dialog command. DispatchScanCommand takes the session commands and hands back
// their status in statusOut, while DispatchScan takes the page commands in the order config,
// start, scan, finish and returns failures in its HRESULT. Without a wrapper, config, start and
// scan fail, but uninitialise, cancel and finish report success. pageEnded_ carries the end of a
// page from one read to the next, and lastFailedScanStatus_ carries a failed start or read to the
// finish.
constexpr std::size_t kNetworkNameBuffer = 14; // the application's buffer, terminator included
constexpr std::size_t kMaxCommandText = 4096;   // event names and colour corrections are read this far

// The 8-bit text at the record's Value; none when Value is no address.
std::optional<std::string> TextAt(std::int32_t value)
{
    const auto* text = static_cast<const char*>(ApplicationAddress(value));
    if (!text)
        return std::nullopt;
    return std::string(text, strnlen(text, kMaxCommandText));
}

} // namespace

CKP4ZNRHAL::CKP4ZNRHAL()
{
    CFuncTraceHolder trace(*this, u"ctor<KP4ZNRHAL>");
}

CKP4ZNRHAL::~CKP4ZNRHAL()
{
    // Reset by hand because members are destroyed only after the destructor's body, which would
    // put the close after the log line and the string frees.
    wrapper_.reset(); // closes the data source
    Q480_LOG_INFO(u"~ctor(KP4ZNRHAL)");
    SysFreeString(friendlyName_);
    SysFreeString(supportedImageCaps_);
    SysFreeString(errorText_);
}

void CKP4ZNRHAL::SetModelTexts(const char16_t* imageCaps, const char16_t* friendlyName, std::u16string hardwareId)
{
    // The old strings go before the new ones are copied, so neither argument may point to the
    // string this object holds.
    SysFreeString(supportedImageCaps_);
    SysFreeString(friendlyName_);
    supportedImageCaps_ = SysAllocString(imageCaps);
    baseFriendlyName_ = friendlyName;
    friendlyName_ = SysAllocString(friendlyName);
    hardwareId_ = std::move(hardwareId);
    // SysAllocString returns null for a null argument too, so null image capabilities also end
    // here.
    if (!supportedImageCaps_ || !friendlyName_)
        throw std::bad_alloc();
}

void CKP4ZNRHAL::SetMinimumSizes(std::int32_t width, std::int32_t height, std::int32_t longDocument)
{
    minimumWidth_ = width;
    minimumHeight_ = height;
    minimumLongDocument_ = longDocument;
}

HRESULT CKP4ZNRHAL::DispatchScanCommand(KPSCANCOMMAND command, KPSCANINFO* info, KPSTATUS* statusOut)
{
    KPSTATUS status = KPHARDWARE_STATUS_OK;
    switch (command) {
    case KPSCAN_INITIALIZE:
        status = Initialize(info);
        break;
    case KPSCAN_UNINITIALIZE:
        status = Uninitialize(info);
        break;
    case KPSCAN_GETADFSTATUS:
    case KPSCAN_GETADFSTATUSEX:
        status = GetAdfStatus();
        break;
    case KPSCAN_CANCELSCAN:
        status = Cancel();
        break;
    case KPSCAN_CUSTOMIZE_EVENT:
        if (info) {
            if (const std::optional<std::string> name = TextAt(info->Value)) // no name changes nothing
                CustomizeEvent(name->c_str(), *info);
        }
        break;
    // All three answer 0; the control command takes no setting from Value, it only overwrites it.
    case KPSCAN_GETBORDERFILLSUPPORT:
    case KPSCAN_ISBORDERFILLENABLED:
    case KPSCAN_CONTROLBORDERFILL:
        if (info)
            info->Value = 0;
        break;
    case KPSCAN_GETMINHEIGHT:
        if (info)
            info->Value = minimumHeight_;
        break;
    case KPSCAN_GETMINWIDTH:
        if (info)
            info->Value = minimumWidth_;
        break;
    case KPSCAN_GET_MIN_ADF_LONG_DOC_LIMIT:
        if (info)
            info->Value = minimumLongDocument_;
        break;
    case KPSCAN_GET_SCANNER_TYPE:
        if (info)
            info->Value = secondIdMatched_ ? 2 : 1;
        break;
    case KPSCAN_PUT_LIST_IN_FRIENDLY_NAME:
        PutListInFriendlyName();
        break;
    case KPSCAN_SET_FRIENDLY_NUMBER:
        if (info)
            SetFriendlyNumber(info->Value);
        break;
    case KPSCAN_GET_NETWORKNAME:
        if (void* buffer = info ? ApplicationAddress(info->Value) : nullptr) {
            // The application's buffer holds 14 bytes: a longer name is cut to fit.
            std::string name = GetNetworkName().substr(0, kNetworkNameBuffer - 1);
            // A 20-character name is cut to 13 and copied with its terminator as 14 bytes; with no
            // name just the terminator is written.
            std::memcpy(buffer, name.c_str(), name.size() + 1);
        }
        break;
    case KPSCAN_SHOW_NET_WAIT_DIALOG:
        status = ShowNetWait(info);
        break;
    case KPSCAN_SET_COLOR_CORRECTION:
        if (info) {
            // An empty text is still a text and replaces the stored correction; only a Value that
            // is no address leaves it as it was.
            if (std::optional<std::string> text = TextAt(info->Value))
                colourCorrection_ = std::move(*text);
        }
        break;
    default:
        break; // accepted without action
    }
    if (statusOut)
        *statusOut = status;
    // Set on success as well, so a successful command wipes the status of an earlier failure.
    lastStatus_ = status;
    return S_OK;
}

void CKP4ZNRHAL::ApplyDfdSkip(KPSCANINFO& info)
{
    HKEY key = nullptr;
    // A key that cannot be opened leaves the recovery bit alone, whereas an open key with DFD_Skip
    // missing, zero or not a DWORD clears it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKeyPath_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD skip = 0;
    DWORD type = 0;
    DWORD size = sizeof(skip);
    if (RegQueryValueExW(key, u"DFD_Skip", nullptr, &type, reinterpret_cast<BYTE*>(&skip), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        skip = 0;
    RegCloseKey(key);
    if (skip == 0) {
        const auto recovery = static_cast<std::int32_t>(KPSCANMODE_SUPPORT_ZNR_DFDRECOVERY);
        info.SupportedDataTypes &= ~recovery;
        // The default record loses the bit together with the caller's record, so the two agree on
        // it.
        defaultRecord_.SupportedDataTypes &= ~recovery;
    }
}

HRESULT CKP4ZNRHAL::StartPage(KPSCANINFO& info, LONG size, BYTE* buffer, LONG* written)
{
    lastFailedScanStatus_ = 0;
    const KPSTATUS status = Start(info);
    // A successful start goes on to read into the caller's buffer, so the page's first data comes
    // back from the start command itself.
    if (!IsErrorStatus(status))
        return ReadPage(info, size, buffer, written);
    lastFailedScanStatus_ = status;
    if (written)
        *written = 0;
    return static_cast<HRESULT>(status);
}

HRESULT CKP4ZNRHAL::ReadPage(KPSCANINFO& info, LONG size, BYTE* buffer, LONG* written)
{
    KPSTATUS status = 0;
    const std::uint32_t bytes = Read(info, buffer, size, status);
    if (written)
        *written = static_cast<LONG>(bytes);
    if (!IsErrorStatus(status))
        return S_OK;
    // A later good read does not clear this; it stands until the next config or start.
    lastFailedScanStatus_ = status;
    return static_cast<HRESULT>(status);
}

HRESULT CKP4ZNRHAL::DispatchScan(KPSCANCOMMAND command, KPSCANINFO* info, LONG size, BYTE* buffer, LONG* written)
{
    if (!info)
        return E_POINTER;
    auto write = [&](LONG value) {
        if (written)
            *written = value;
    };
    switch (command) {
    case KPSCAN_CONFIG: {
        lastFailedScanStatus_ = 0;
        const KPSTATUS status = Configure(*info);
        // For config, written receives the status and not a byte count, so the caller can tell
        // apart the failures that all return E_FAIL, and can see a lamp warm-up, which returns
        // S_OK.
        write(static_cast<LONG>(status));
        return IsErrorStatus(status) && status != KPHARDWARE_STATUS_LAMPWARMUP ? E_FAIL : S_OK;
    }
    case KPSCAN_START: {
        const HRESULT result = StartPage(*info, size, buffer, written);
        // Runs after the first read and whether or not the start succeeded.
        if (wrapper_)
            wrapper_->EndPageStart();
        return result;
    }
    case KPSCAN_SCAN:
        return ReadPage(*info, size, buffer, written);
    case KPSCAN_FINISH: {
        const KPSTATUS status = Finish(*info);
        write(0);
        if (!IsErrorStatus(status))
            return S_OK;
        // When finish fails after a start or read that failed with document skew, the skew is
        // reported instead of the finish's own status.
        return static_cast<HRESULT>(lastFailedScanStatus_ == KPHARDWARE_STATUS_DOCSKEW ? KPHARDWARE_STATUS_DOCSKEW
                                                                                       : status);
    }
    default:
        return S_OK;
    }
}

KPSTATUS CKP4ZNRHAL::ShowNetWait(KPSCANINFO*)
{
    if (!wrapper_)
        wrapper_ = std::make_unique<CTWAINwrap>();
    return wrapper_->ShowNetWaitDialog();
}

KPSTATUS CKP4ZNRHAL::Initialize(KPSCANINFO*)
{
    if (!wrapper_)
        wrapper_ = std::make_unique<CTWAINwrap>();
    return wrapper_->Open(dataSourcePath_);
}

// Close keeps the wrapper object, so a later initialise opens the same one again.
KPSTATUS CKP4ZNRHAL::Uninitialize(KPSCANINFO*) { return wrapper_ ? wrapper_->Close() : 0; }

KPSTATUS CKP4ZNRHAL::GetAdfStatus() { return wrapper_ ? wrapper_->GetAdfStatus() : KPHARDWARE_STATUS_FAIL; }

KPSTATUS CKP4ZNRHAL::Configure(KPSCANINFO& info)
{
    pageEnded_ = false;
    info.PagesScanned = 0;
    if (!wrapper_)
        return KPHARDWARE_STATUS_FAIL;
    // Source data returns before duplex_ and the line, width and pixel fields are set, so those
    // keep their earlier values.
    if (info.DataType == KPSCANMODE_DSDATA)
        return wrapper_->ConfigureDsData(info);
    duplex_ = info.Duplex != 0;
    // The extents are used as far edges: yPos 100 and yExtent 3400 give 3300 lines. Subtracting in
    // 64 bits keeps extreme values from overflowing.
    info.Lines = Saturated(static_cast<std::int64_t>(info.Window.yExtent) - info.Window.yPos);
    info.WidthPixels = Saturated(static_cast<std::int64_t>(info.Window.xExtent) - info.Window.xPos);
    info.PixelBits = info.DataType == 2 ? 8 : info.DataType == 4 ? 24 : 1;
    // Rounds up to whole bytes: 2550 pixels take 319 bytes at 1 bit and 7650 at 24 bits. The
    // product is 64-bit because width times 24 can exceed 32 bits.
    info.WidthBytes = static_cast<std::int32_t>((static_cast<std::int64_t>(info.WidthPixels) * info.PixelBits + 7) / 8);
    return wrapper_->ConfigureScan(info);
}

KPSTATUS CKP4ZNRHAL::Start(KPSCANINFO& info)
{
    // A mark left from an earlier page would make the first read of this one return no data.
    pageEnded_ = false;
    return wrapper_ ? wrapper_->StartScan(info, colourCorrection_) : KPHARDWARE_STATUS_FAIL;
}

std::uint32_t CKP4ZNRHAL::Read(KPSCANINFO& info, BYTE* buffer, LONG size, KPSTATUS& status)
{
    status = 0;
    // The read after a page's last data returns 0 bytes with status 0, without calling the
    // wrapper, and uses up the mark. A page delivered as 65536 and 34464 bytes thus ends with a
    // third read of 0.
    if (pageEnded_) {
        pageEnded_ = false;
        lastStatus_ = 0;
        return 0;
    }
    if (!wrapper_ || (!buffer && size > 0)) {
        status = KPHARDWARE_STATUS_FAIL;
        return 0;
    }
    bool endOfPage = false;
    const std::uint32_t bytes = wrapper_->ReadScan(info, buffer, size, status, endOfPage);
    // An end that comes with no bytes is already the empty read, so marking it would produce a
    // second one.
    if (endOfPage && bytes > 0)
        pageEnded_ = true;
    // Status 2 goes back to the caller but is not kept in lastStatus_.
    if (status != 0 && status != 2)
        lastStatus_ = status;
    return bytes;
}

KPSTATUS CKP4ZNRHAL::Finish(KPSCANINFO& info)
{
    info.LinesScanned = 0;
    pageEnded_ = false;
    return wrapper_ ? wrapper_->FinishPage(info) : 0;
}

KPSTATUS CKP4ZNRHAL::Cancel() { return wrapper_ ? wrapper_->StopScan() : 0; }

KPSTATUS CKP4ZNRHAL::CustomizeEvent(const char* eventName, KPSCANINFO& info)
{
    // Names must match exactly, case included; others change nothing. DUPLEX leaves a Duplex that
    // is already non-zero at its value.
    if (std::strcmp(eventName, "DUPLEX") == 0) {
        if (info.Duplex == 0)
            info.Duplex = 1;
    } else if (std::strcmp(eventName, "SIMPLEX") == 0) {
        info.Duplex = 0;
    }
    return 0;
}

std::string CKP4ZNRHAL::GetNetworkName()
{
    // An empty key path would name the root of HKEY_LOCAL_MACHINE itself, so it counts as no name.
    const std::optional<std::u16string> name =
        classKeyPath_.empty() ? std::nullopt : platform::RegistryReadString(HKEY_LOCAL_MACHINE, classKeyPath_, u"Net_Name");
    if (!name)
        return {};
    return ToNarrowString(name->substr(0, 260));
}

} // namespace hwbridge
