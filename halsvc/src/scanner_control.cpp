// HAL control codes: the table of codes the driver serves and the codes the service serves itself.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include "platform/com/bstr_holders.h"
#include "platform/com/peer_account.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/security.h"
#include "platform/sessions.h"
#include "platform/shared_memory.h"
#include "scanner.h"
#include "support/func_trace.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"

namespace halsvc {
namespace {

// What a driver code takes from the caller and gives back.
enum class TextIn { None, Caller };
enum class TextOut { None, Caller, ResultOnFailure };
enum class BufferIn { None, Ui4, Ui4IfGiven, I8, ByteArray, WholeVariant };
enum class BufferOut { None, DwordOfI4OrUi4, Dword };
// What a code's success line carries: strXMLOut's text, the DWORD answer, the driver's result
// XML, nothing but the code's name, or the control line that codes 18, 37 and 38 share (those
// log no failure line).
enum class SuccessLog { Text, Dword, ResultXml, NameOnly, Control };

struct DriverCode {
    BYTE code;
    DWORD lldCode;
    const char16_t* name;
    TextIn textIn;
    TextOut textOut;
    BufferIn bufferIn;
    BufferOut bufferOut;
    bool busyWhenInUse;
    SuccessLog successLog = SuccessLog::Text;
};

constexpr DriverCode kDriverCodes[] = {
    {0, LLD_CC_GET_SCANNERS, u"ZNRHAL_CC_GET_SCANNERS", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {3, LLD_CC_STATUS, u"ZNRHAL_CC_STATUS", TextIn::None, TextOut::None, BufferIn::None, BufferOut::Dword, false, SuccessLog::Dword},
    {4, LLD_CC_INFO, u"ZNRHAL_CC_INFO", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {5, LLD_CC_POLL_SENSOR, u"ZNRHAL_CC_POLL_SENSOR", TextIn::Caller, TextOut::ResultOnFailure, BufferIn::None,
     BufferOut::DwordOfI4OrUi4, false, SuccessLog::Dword},
    {6, LLD_CC_GET_SUPPORTED, u"ZNRHAL_CC_GET_SUPPORTED", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {7, LLD_CC_GET_CURRENT, u"ZNRHAL_CC_GET_CURRENT", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {8, LLD_CC_SET_CURRENT, u"ZNRHAL_CC_SET_CURRENT", TextIn::Caller, TextOut::Caller, BufferIn::None, BufferOut::None, true},
    {9, LLD_CC_RESET_SETTINGS, u"ZNRHAL_CC_RESET_SETTINGS", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {10, LLD_CC_RESET_HARDWARE, u"ZNRHAL_CC_RESET_HARDWARE", TextIn::None, TextOut::None, BufferIn::None, BufferOut::None, false, SuccessLog::NameOnly},
    {11, LLD_CC_CANCEL_OPERATION, u"ZNRHAL_CC_CANCEL_OPERATION", TextIn::None, TextOut::None, BufferIn::None, BufferOut::None, false, SuccessLog::NameOnly},
    {12, LLD_CC_GET_FIRMWARE_VERSION, u"ZNRHAL_CC_GET_FIRMWARE_VERSION", TextIn::None, TextOut::Caller, BufferIn::None,
     BufferOut::None, false},
    {13, LLD_CC_WRITE_FIRMWARE, u"ZNRHAL_CC_WRITE_FIRMWARE", TextIn::Caller, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {18, LLD_CC_EXEC_CONTROL, u"ZNRHAL_CC_EXEC_CONTROL", TextIn::Caller, TextOut::Caller, BufferIn::Ui4, BufferOut::None, false, SuccessLog::Control},
    {19, LLD_CC_RESET_SCANNER_COUNTER, u"ZNRHAL_CC_RESET_SCANNER_COUNTER", TextIn::Caller, TextOut::Caller, BufferIn::Ui4,
     BufferOut::None, false},
    {22, LLD_CC_WRITE_DEFAULT_FIRMWARE, u"ZNRHAL_CC_WRITE_DEFAULT_FIRMWARE", TextIn::None, TextOut::None, BufferIn::None,
     BufferOut::None, false, SuccessLog::ResultXml},
    {23, LLD_CC_START_CALIBRATION, u"ZNRHAL_CC_START_CALIBRATION", TextIn::None, TextOut::Caller, BufferIn::None,
     BufferOut::None, false},
    {24, LLD_CC_GET_CALIBRATION_STATUS, u"ZNRHAL_CC_GET_CALIBRATION_STATUS", TextIn::None, TextOut::Caller, BufferIn::Ui4,
     BufferOut::Dword, false},
    {25, LLD_CC_START_CLEANING, u"ZNRHAL_CC_START_CLEANING", TextIn::None, TextOut::Caller, BufferIn::None, BufferOut::None, false},
    {26, LLD_CC_GET_CLEANING_STATUS, u"ZNRHAL_CC_GET_CLEANING_STATUS", TextIn::None, TextOut::Caller, BufferIn::Ui4,
     BufferOut::Dword, false},
    {27, LLD_CC_LCD_SPLASH, u"ZNRHAL_CC_LCD_SPLASH", TextIn::None, TextOut::None, BufferIn::None, BufferOut::None, false, SuccessLog::ResultXml},
    {28, LLD_CC_SET_LCD_COLORS, u"ZNRHAL_CC_SET_LCD_COLORS", TextIn::None, TextOut::None, BufferIn::I8, BufferOut::None, false, SuccessLog::ResultXml},
    {29, LLD_CC_WRITE_TO_LCD, u"ZNRHAL_CC_WRITE_TO_LCD", TextIn::None, TextOut::None, BufferIn::ByteArray, BufferOut::None, false, SuccessLog::ResultXml},
    {31, LLD_CC_POLL_BUTTON, u"ZNRHAL_CC_POLL_BUTTON", TextIn::Caller, TextOut::ResultOnFailure, BufferIn::None,
     BufferOut::DwordOfI4OrUi4, false, SuccessLog::Dword},
    {32, LLD_CC_POLL_BUTTONS, u"ZNRHAL_CC_POLL_BUTTONS", TextIn::None, TextOut::Caller, BufferIn::Ui4IfGiven, BufferOut::None, false},
    {37, LLD_CC_SET_PAGE_NUMBER, u"ZNRHAL_CC_SET_PAGE_NUMBER", TextIn::None, TextOut::None, BufferIn::Ui4, BufferOut::None, false, SuccessLog::Control},
    {38, LLD_CC_CONTROL, u"ZNRHAL_CC_CONTROL", TextIn::Caller, TextOut::None, BufferIn::None, BufferOut::None, false, SuccessLog::Control},
    {39, LLD_CC_GET_DFD_INFO, u"ZNRHAL_CC_GET_DFD_INFO", TextIn::None, TextOut::Caller, BufferIn::Ui4IfGiven, BufferOut::None, false},
    {40, LLD_CC_SET_TRAY_HEIGHT, u"ZNRHAL_CC_SET_TRAY_HEIGHT", TextIn::Caller, TextOut::Caller, BufferIn::WholeVariant,
     BufferOut::None, true},
};

const DriverCode* FindDriverCode(BYTE code)
{
    for (const DriverCode& entry : kDriverCodes)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

bool IsByteArray(const VARIANT& value) { return value.vt == (VT_ARRAY | VT_UI1) && value.parray; }

// The bytes of pvBufIn a code passes on, or false when its type is not the one required.
bool BufferFromVariant(BufferIn kind, VARIANT* in, void*& data, std::size_t& size)
{
    data = nullptr;
    size = 0;
    switch (kind) {
    case BufferIn::None: return true;
    case BufferIn::Ui4IfGiven:
        if (in->vt == VT_UI4)
            data = &in->ulVal, size = 4;
        return true;
    case BufferIn::Ui4:
        if (in->vt != VT_UI4)
            return false;
        data = &in->ulVal, size = 4;
        return true;
    case BufferIn::I8:
        if (in->vt != VT_I8)
            return false;
        data = &in->llVal, size = 8;
        return true;
    case BufferIn::ByteArray:
        if (!IsByteArray(*in))
            return false;
        data = in->parray->pvData, size = in->parray->rgsabound[0].cElements;
        return true;
    case BufferIn::WholeVariant:
        data = in, size = sizeof(VARIANT);
        return true;
    }
    return false;
}

// A DWORD answer in the caller's output VARIANT: into the value field of a 4-byte integer,
// anything else is cleared first and becomes VT_UI4 (never a number over a pointer).
void PutDword(VARIANT* out, DWORD value)
{
    if (out->vt != VT_I4 && out->vt != VT_UI4) {
        VariantClear(out);
        out->vt = VT_UI4;
    }
    out->ulVal = value;
}

// The three numbers "0x%08X 0x%08X 0x%08X " of a pass-through request (direction, unused, length).
bool ParsePassThrough(BSTR text, DWORD& direction, DWORD& length)
{
    const std::u16string_view view = platform::BstrView(text);
    std::string narrow;
    for (char16_t c : view) {
        if (c > 0x7F)
            return false;
        narrow.push_back(static_cast<char>(c));
    }
    unsigned a = 0, b = 0, c = 0;
    int consumed = 0;
    if (std::sscanf(narrow.c_str(), "0x%8X 0x%8X 0x%8X %n", &a, &b, &c, &consumed) != 3 ||
        static_cast<std::size_t>(consumed) != narrow.size())
        return false;
    direction = a;
    length = c;
    return true;
}

// Who may send a control code: any client; the client that holds the scanner's lock; a client of
// root, of the service's user or of the interactive user (the console's, whose presses and panel
// the buttons are); an elevated administrator.
enum class Sender { AnyClient, LockHolder, TrustedUser, Administrator };

// A request its code's row treats apart by what it names.
enum class Named { Nothing, CleaningCounterReset, DecisionButton };

// One code's right: who may send it and whether the client must hold the scanner's lock. A request
// naming `special` may be sent by `specialSender` as well.
struct CodeRight {
    BYTE code;
    Sender sender;
    bool needsLock;
    Named special = Named::Nothing;
    Sender specialSender = Sender::AnyClient;
};

// Every code the service serves, and nothing else: a code without a row is refused. The panel's
// button codes are the console user's (code 33 pauses the service's own poll for its client); a
// double-feed decision is the operator's answer to the job of the lock's holder; the tray height is
// kept in the scanner; the firmware and the maintenance counters are the administrator's, but for
// the cleaning counter's reset to 0.
constexpr CodeRight kCodeRights[] = {
    {0, Sender::AnyClient, false},      // GET_SCANNERS
    {3, Sender::AnyClient, false},      // STATUS
    {4, Sender::AnyClient, false},      // INFO
    {5, Sender::AnyClient, false},      // POLL_SENSOR
    {6, Sender::AnyClient, false},      // GET_SUPPORTED
    {7, Sender::AnyClient, false},      // GET_CURRENT
    {8, Sender::AnyClient, false},      // SET_CURRENT
    {9, Sender::AnyClient, false},      // RESET_SETTINGS
    {10, Sender::AnyClient, false},     // RESET_HARDWARE
    {11, Sender::AnyClient, false},     // CANCEL_OPERATION
    {12, Sender::AnyClient, false},     // GET_FIRMWARE_VERSION
    {13, Sender::Administrator, false}, // WRITE_FIRMWARE
    {14, Sender::AnyClient, false},     // OPEN_SCANNER
    {15, Sender::AnyClient, false},     // CLOSE_SCANNER
    {16, Sender::AnyClient, false},     // ALLOCATE_RBLOCKS
    {17, Sender::AnyClient, false},     // RELEASE_RBLOCKS
    {18, Sender::AnyClient, false},     // EXEC_CONTROL
    {19, Sender::Administrator, false, Named::CleaningCounterReset, Sender::AnyClient}, // RESET_SCANNER_COUNTER
    {20, Sender::AnyClient, false},     // ALLOCATEVBUFF
    {21, Sender::AnyClient, false},     // RELEASEVBUFF
    {22, Sender::Administrator, false}, // WRITE_DEFAULT_FIRMWARE
    {23, Sender::AnyClient, false},     // START_CALIBRATION
    {24, Sender::AnyClient, false},     // GET_CALIBRATION_STATUS
    {25, Sender::AnyClient, false},     // START_CLEANING
    {26, Sender::AnyClient, false},     // GET_CLEANING_STATUS
    {27, Sender::AnyClient, false},     // LCD_SPLASH
    {28, Sender::AnyClient, false},     // SET_LCD_COLORS
    {29, Sender::AnyClient, false},     // WRITE_TO_LCD
    {30, Sender::AnyClient, false},     // PASS_THROUGH
    {31, Sender::TrustedUser, true, Named::DecisionButton, Sender::LockHolder}, // POLL_BUTTON
    {32, Sender::TrustedUser, true},    // POLL_BUTTONS
    {33, Sender::TrustedUser, false},   // DISABLE_BUTTON_THREAD
    {34, Sender::AnyClient, false},     // ENABLE_BUTTON_THREAD
    {35, Sender::AnyClient, false},     // SET_PROCESS_ID
    {36, Sender::AnyClient, false},     // EXTRACT_HELP
    {37, Sender::AnyClient, false},     // SET_PAGE_NUMBER
    {38, Sender::AnyClient, false},     // CONTROL
    {39, Sender::AnyClient, false},     // GET_DFD_INFO
    {40, Sender::LockHolder, true},     // SET_TRAY_HEIGHT
};

// One row per code, and a lock holder's code needs the lock.
constexpr bool IsWellFormed(std::span<const CodeRight> rights)
{
    for (std::size_t i = 0; i < rights.size(); ++i) {
        if (i > 0 && rights[i].code <= rights[i - 1].code)
            return false;
        if (rights[i].sender == Sender::LockHolder && !rights[i].needsLock)
            return false;
    }
    return true;
}
static_assert(IsWellFormed(kCodeRights));

const CodeRight* FindCodeRight(BYTE code)
{
    for (const CodeRight& right : kCodeRights)
        if (right.code == code)
            return &right;
    return nullptr;
}

bool IsCleaningCounterReset(BSTR textIn, const VARIANT& bufferIn)
{
    return platform::BstrView(textIn) == u"/ZNRScanner/CleanCounter" && bufferIn.vt == VT_UI4 && bufferIn.ulVal == 0;
}

bool IsDecisionType(std::u16string_view type)
{
    return type == u"DFDIgnore" || type == u"DFDStop" || type == u"DFDRetry";
}

// Whether the call being served comes from an elevated administrator: the caller's user and
// process as its connection names them; outside a call from another process, this process.
bool CallerIsElevatedAdministrator()
{
    const std::optional<platform::CallerIdentity> caller = platform::CurrentCaller();
    return caller ? platform::IsElevatedAdministrator(caller->userId, caller->processId) : IsUserAnAdmin() != FALSE;
}

// Whether the call being served comes from root, the service's user or the interactive user.
bool CallerIsTrustedUser()
{
    const std::uint32_t user = ServedUser();
    return IsServiceOwner(user) || platform::InteractiveUserId() == user;
}

bool IsSender(Sender sender, bool holdsLock)
{
    switch (sender) {
    case Sender::AnyClient: return true;
    case Sender::LockHolder: return holdsLock;
    case Sender::TrustedUser: return CallerIsTrustedUser();
    case Sender::Administrator: return CallerIsElevatedAdministrator();
    }
    return false;
}

const char16_t* SenderName(Sender sender)
{
    switch (sender) {
    case Sender::AnyClient: return u"any client";
    case Sender::LockHolder: return u"the scanner's lock holder";
    case Sender::TrustedUser: return u"root, the service's user or the interactive user";
    case Sender::Administrator: return u"an elevated administrator";
    }
    return u"";
}

// ZNRHAL_CC_CANCEL_OPERATION, the one code that may come in during the client's own Read.
constexpr BYTE kCancelCode = 11;

// The largest pass-through answer the service allocates for a caller.
constexpr DWORD kMaxPassThroughBytes = 64u << 20;

} // namespace

bool IsPlainMappingName(std::u16string_view name)
{
    for (std::u16string_view prefix : {u"Global\\", u"Local\\"})
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    return name.find_first_of(u"\\/") == std::u16string_view::npos;
}

UINT MaxControlTextChars(BYTE code)
{
    switch (code) {
    case 5:  // sensor XPath
    case 13: // Firmware locator
    case 16: // Allocate request
    case 18: // control item XPath
    case 19: // counter XPath
    case 20: // Parameters: a mapping's name and size
    case 21:
    case 30: // three hexadecimal numbers
    case 31: // button name
    case 36: // Parameters: two help file paths
        return kShortControlTextChars;
    default:
        return kDocumentControlTextChars;
    }
}

HRESULT CZNRHALScannerBase::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut)
{
    HRESULT hr = E_NOTIMPL;
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase::raw_Control");
    trace.ReturnHRESULT(&hr, u"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                        lCC, strXMLIn ? strXMLIn : u"NULL", strXMLOut, pvBufIn, pvBufOut);
    if (!strXMLOut || !pvBufIn || !pvBufOut)
        return hr = E_FAIL;
    if (lCC < 0)
        return hr = E_NOTIMPL;
    const auto word = static_cast<DWORD>(lCC);
    const auto code = static_cast<BYTE>(word & 0xFF);
    Q480_LOG_DATA_INFO(u"STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", code, word >> 24,
                       (word >> 8) & 0xFFFF);
    const UINT textLength = SysStringLen(strXMLIn);
    if (textLength > MaxControlTextChars(code)) {
        Q480_LOG_ERROR(u"raw_Control: refused a text of %u characters for code %d", textLength, code);
        return hr = E_INVALIDARG;
    }
    if (const HRESULT refused = CheckCodeRight(code, strXMLIn, *pvBufIn); refused != S_OK)
        return hr = refused;
    // What parsing a text allocates grows with it: another user's is charged before anything reads it.
    platform::PeerCharge parse;
    if (textLength > 0 &&
        !(parse = platform::PeerCharge::TakeForCaller(platform::PeerShare::ParsedCharacters, textLength)))
        return hr = platform::kPeerShareSpent;
    if (code == kCancelCode && readInProgress_) {
        // From the client's second thread while its Read is in the driver: the read ends the job
        // at its next chunk.
        cancelPending_ = true;
        return hr = S_OK;
    }
    const ObjectCall call(*this);
    if (call.Refused()) {
        const DriverCode* entry = FindDriverCode(code);
        return hr = RefusedCall(code == 14 || (entry && entry->busyWhenInUse) ? kHalBusy : E_FAIL);
    }
    try {
        switch (code) {
        case 14: return hr = OpenForClient(strXMLOut);
        case 15: return hr = CloseForClient();
        case 16: return hr = AllocateRasterBlocks(strXMLIn, strXMLOut);
        case 17: rasterBlocks_.Release(); return hr = S_OK;
        case 20: return hr = KeepNamedMapping(strXMLIn);
        case 21: return hr = ReleaseNamedMapping(strXMLIn);
        case 30: return hr = PassThrough(strXMLIn, strXMLOut, pvBufIn, pvBufOut);
        case 33: return hr = RegisterForButtons(pvBufIn);
        case 34: parent_->UnregisterClient(this); return hr = S_OK;
        case 35: return hr = SetClientIdentity(pvBufIn);
        case 36: return hr = ExtractHelp(strXMLIn);
        default: return hr = ServeDriverCode(code, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
        }
    } catch (...) {
        Q480_LOG_ERROR(u"raw_Control: exception serving code %d", code);
        return hr = E_OUTOFMEMORY; // the only exceptions here are failed allocations
    }
}

// The one check of who may send a code, before any code is served.
HRESULT CZNRHALScannerBase::CheckCodeRight(BYTE code, BSTR textIn, const VARIANT& bufferIn)
{
    const CodeRight* right = FindCodeRight(code);
    if (!right) {
        Q480_LOG_ERROR(u"raw_Control: refused code %d, which the service does not serve", code);
        return E_NOTIMPL;
    }
    if (right->needsLock && !locked_) {
        Q480_LOG_ERROR(u"raw_Control: refused code %d of a client that does not hold the scanner's lock", code);
        return E_ACCESSDENIED;
    }
    // A special request widens the right, so it is looked at only when the row's sender is refused.
    if (IsSender(right->sender, locked_))
        return S_OK;
    const bool special =
        (right->special == Named::CleaningCounterReset && IsCleaningCounterReset(textIn, bufferIn)) ||
        (right->special == Named::DecisionButton && IsDecisionButton(textIn));
    if (special && IsSender(right->specialSender, locked_))
        return S_OK;
    Q480_LOG_ERROR(u"raw_Control: refused code %d of a caller that is not %s", code, SenderName(right->sender));
    return E_ACCESSDENIED;
}

// Whether the XPath selects a double-feed decision button in the driver's supported settings, as
// the driver's button poll finds it. No driver call is nested in another call of this client (that
// call would be refused anyway).
bool CZNRHALScannerBase::IsDecisionButton(BSTR path)
{
    if (!path || HasCallInProgress() || !HasDriver())
        return false;
    BSTR supported = nullptr;
    const bool answered = CallDriver(deviceHandle_, LLD_CC_GET_SUPPORTED, nullptr, &supported, nullptr, 0, nullptr,
                                     nullptr) && supported;
    MSXML6StoreSTL store;
    std::u16string type;
    const bool decision = answered && store.LoadXML(supported) && store.SelectRoot() && store.SelectNode(path) &&
                          store.GetAttribute(u"Type", type) && IsDecisionType(type);
    SysFreeString(supported);
    return decision;
}

HRESULT CZNRHALScannerBase::ServeDriverCode(BYTE code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                            VARIANT* pvBufOut)
{
    const DriverCode* entry = FindDriverCode(code);
    if (!entry)
        return E_NOTIMPL; // a row of the code table without a function
    if (!HasDriver())
        return E_FAIL;
    void* bufferIn = nullptr;
    std::size_t sizeIn = 0;
    if (!BufferFromVariant(entry->bufferIn, pvBufIn, bufferIn, sizeIn))
        return E_FAIL;
    if (entry->bufferOut == BufferOut::DwordOfI4OrUi4 && pvBufOut->vt != VT_I4 && pvBufOut->vt != VT_UI4)
        return E_INVALIDARG;
    if (code == 3 && !opened_) {
        PutDword(pvBufOut, 0);
        Q480_LOG_ERROR(u"ZNRHAL_CC_STATUS: Scanner is not opened");
        return E_FAIL;
    }
    DWORD answer = 0;
    std::size_t answerSize = sizeof answer;
    const bool wantsDword = entry->bufferOut != BufferOut::None;
    void* const device = code == 0 ? nullptr : deviceHandle_;
    bool inUse = false;
    std::u16string resultXml;
    const BOOL succeeded = CallDriver(device, entry->lldCode, entry->textIn == TextIn::Caller ? strXMLIn : nullptr,
                                      entry->textOut == TextOut::Caller ? strXMLOut : nullptr, bufferIn, sizeIn,
                                      wantsDword ? &answer : nullptr, wantsDword ? &answerSize : nullptr, &inUse,
                                      &resultXml);
    if (!succeeded) {
        if (entry->successLog != SuccessLog::Control)
            Q480_LOG_ERROR(u"%s Failed: \"%s\"", entry->name, resultXml.c_str());
        if (entry->textOut == TextOut::ResultOnFailure && resultXml != u"NULL") {
            SysFreeString(*strXMLOut);
            *strXMLOut = platform::AllocBstr(resultXml);
        }
        return entry->busyWhenInUse && inUse ? kHalBusy : kHalDriverFailed;
    }
    if (wantsDword)
        PutDword(pvBufOut, answer);
    const char16_t* text = *strXMLOut ? *strXMLOut : u"";
    switch (entry->successLog) {
    case SuccessLog::Text: Q480_LOG_DATA_INFO(u"%s: \"%s\"", entry->name, text); break;
    case SuccessLog::Dword: Q480_LOG_DATA_INFO(u"%s: \"%d\"", entry->name, static_cast<int>(answer)); break;
    case SuccessLog::ResultXml: Q480_LOG_DATA_INFO(u"%s: \"%s\"", entry->name, resultXml.c_str()); break;
    case SuccessLog::NameOnly: Q480_LOG_DATA_INFO(u"%s", entry->name); break;
    case SuccessLog::Control: Q480_LOG_DATA_INFO(u"ZNRHAL_CC_CONTROL: \"%s\"", text); break;
    }
    if (code == 19)
        UpdateCounters(deviceHandle_);
    return S_OK;
}

HRESULT CZNRHALScannerBase::PassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut)
{
    if (!HasDriver())
        return E_FAIL;
    if (!IsByteArray(*pvBufIn))
        return E_FAIL;
    DWORD direction = 0;
    DWORD length = 0;
    if (!ParsePassThrough(strXMLIn, direction, length))
        return kHalDriverFailed;
    SAFEARRAY* answer = nullptr;
    std::size_t answerSize = 0;
    if (direction == 1) {
        if (length > kMaxPassThroughBytes)
            return E_OUTOFMEMORY;
        answer = SafeArrayCreateVector(VT_UI1, 0, length);
        if (!answer)
            return E_OUTOFMEMORY;
        answer->fFeatures = 0x0010;
        answerSize = length;
    }
    std::u16string resultXml;
    const BOOL succeeded = CallDriver(deviceHandle_, LLD_CC_PASS_THROUGH, strXMLIn, strXMLOut, pvBufIn->parray->pvData,
                                      pvBufIn->parray->rgsabound[0].cElements, answer ? answer->pvData : nullptr,
                                      answer ? &answerSize : nullptr, nullptr, &resultXml);
    if (!succeeded) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_PASS_THROUGH Failed: \"%s\"", resultXml.c_str());
        SafeArrayDestroy(answer);
        return kHalDriverFailed;
    }
    Q480_LOG_DATA_INFO(u"ZNRHAL_CC_PASS_THROUGH: \"%s\"", resultXml.c_str());
    if (answer) {
        answer->rgsabound[0].cElements = static_cast<ULONG>(std::min<std::size_t>(answerSize, length));
        VariantClear(pvBufOut);
        pvBufOut->vt = VT_ARRAY | VT_UI1;
        pvBufOut->parray = answer;
    }
    return S_OK;
}

HRESULT CZNRHALScannerBase::AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut)
{
    rasterBlocks_.Release();
    HRESULT hr = CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IZNRRasterBlocks::kIid,
                                  reinterpret_cast<void**>(&rasterBlocks_));
    if (FAILED(hr))
        return hr;
    MSXML6StoreSTL request;
    if (!strXMLIn || !request.LoadXML(strXMLIn) || !request.SelectRoot()) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn");
        return E_INVALIDARG;
    }
    const int memorySize = request.GetValueInt(u"/Allocate/MemSize", -1);
    const int blockSize = request.GetValueInt(u"/Allocate/BlockSize", -1);
    if (memorySize == -1 || blockSize == -1)
        return S_OK;
    if (memorySize < 0 || blockSize <= 0)
        return E_INVALIDARG; // no block count comes of a block size of 0 or less
    hr = rasterBlocks_->Allocate(static_cast<ULONGLONG>(blockSize), memorySize / blockSize);
    if (hr != S_OK)
        return hr;
    // The raster buffer names itself through its virtual-buffer interface.
    CComPtr<IUnknown> buffer;
    CComPtr<IZNRVBuffer> named;
    CComBSTR name;
    if (FAILED(rasterBlocks_->get_RasterBuffer(&buffer)) || !buffer || FAILED(buffer.QueryInterface(&named)) ||
        FAILED(named->get_Name(&name))) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATE_RBLOCKS failed to extract VBuffer name");
        const DWORD error = GetLastError();
        return error ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFF)) : E_FAIL;
    }
    SysFreeString(*strXMLOut);
    *strXMLOut = platform::AllocBstr(u"<Buffer><Name>" + std::u16string(name.View()) + u"</Name></Buffer>");
    return *strXMLOut ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZNRHALScannerBase::KeepNamedMapping(BSTR strXMLIn)
{
    HRESULT hr = E_INVALIDARG;
    MSXML6StoreSTL request;
    std::u16string name;
    if (strXMLIn && request.LoadXML(strXMLIn) && request.SelectRoot() && request.GetValue(u"/Parameters/MMFName", name)) {
        const int requested = request.GetValueInt(u"/Parameters/ReqSize", -1);
        if (requested >= 0 && IsPlainMappingName(name)) {
            if (namedMappings_.count(name)) {
                Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"%s\"", name.c_str());
                return 0x80070050;
            }
            // Another user keeps no more than its share of mappings (each holds descriptors).
            platform::PeerCharge charge = platform::PeerCharge::TakeForCaller(platform::PeerShare::KeptMappings);
            if (!charge)
                return platform::kPeerShareSpent;
            // Only the caller's own mapping, its maker checked before any wait on the file.
            HANDLE mapping = platform::OpenCallersFileMapping(FILE_MAP_READ | FILE_MAP_WRITE, name.c_str());
            if (!mapping) {
                const DWORD error = GetLastError();
                hr = error ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
                Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"%s\", Result=0x%08X", name.c_str(),
                               hr);
                return hr;
            }
            // Large enough for what the caller asks of it.
            const auto size = platform::MappingSize(mapping);
            if (!size || *size < static_cast<std::uint64_t>(requested)) {
                CloseHandle(mapping);
                Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"%s\", Result=0x%08X", name.c_str(),
                               E_ACCESSDENIED);
                return E_ACCESSDENIED;
            }
            namedMappings_.emplace(name, mapping);
            namedMappingCharges_.emplace(name, std::move(charge));
            return S_OK;
        }
    }
    Q480_LOG_ERROR(u"ZNRHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"%s\"", strXMLIn ? strXMLIn : u"NULL");
    return hr;
}

HRESULT CZNRHALScannerBase::ReleaseNamedMapping(BSTR strXMLIn)
{
    MSXML6StoreSTL request;
    std::u16string name;
    if (!strXMLIn || !request.LoadXML(strXMLIn) || !request.SelectRoot() ||
        !request.GetValue(u"/Parameters/MMFName", name)) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"%s\"", strXMLIn ? strXMLIn : u"NULL");
        return E_INVALIDARG;
    }
    auto found = namedMappings_.find(name);
    if (found == namedMappings_.end()) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_RELEASEVBUFF VBuffer not found: \"%s\"", name.c_str());
        return 0x80070002;
    }
    if (found->second)
        CloseHandle(found->second);
    else
        Q480_LOG_WARN(u"ZNRHAL_CC_RELEASEVBUFF NULL VBuffer found: \"%s\"", name.c_str());
    namedMappings_.erase(found);
    namedMappingCharges_.erase(name);
    return S_OK;
}

namespace {

// Whether a Windows path lies, after resolving links, inside one of the folders.
bool IsConfined(const std::u16string& path, const std::vector<std::filesystem::path>& folders)
{
    const auto host = platform::HostPath(path);
    if (!host)
        return false;
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(*host, error);
    if (error)
        return false;
    for (const auto& folder : folders) {
        const auto base = std::filesystem::weakly_canonical(folder, error);
        if (error)
            continue;
        auto [end, rest] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
        if (end == base.end())
            return true;
    }
    return false;
}

// The maker's folders that help extraction may read from and write into.
std::vector<std::filesystem::path> HelpFolders()
{
    std::vector<std::filesystem::path> folders;
    std::u16string folder;
    if (GetCommonFilesFolder(folder)) // the maker's folder, "Corvane\" included
        if (auto host = platform::HostPath(folder))
            folders.push_back(*host);
    if (GetModelFolder(u"Q480", folder))
        if (auto host = platform::HostPath(folder))
            folders.push_back(*host);
    if (GetCommonAppDataFolder(u"Corvane", u"", folder, false, false))
        if (auto host = platform::HostPath(folder))
            folders.push_back(*host);
    return folders;
}

using ExtractHelpFunction = void (*)(const char16_t* source, const char16_t* destination);

} // namespace

HRESULT CZNRHALScannerBase::ExtractHelp(BSTR strXMLIn)
{
    MSXML6StoreSTL request;
    std::u16string source;
    std::u16string destination;
    if (!strXMLIn || !request.LoadXML(strXMLIn) || !request.SelectRoot() ||
        !request.GetValue(u"/Parameters/Src", source) || !request.GetValue(u"/Parameters/Dst", destination))
        return S_OK;
    const auto folders = HelpFolders();
    if (!IsConfined(source, folders) || !IsConfined(destination, folders)) {
        Q480_LOG_ERROR(u"ZNRHAL_CC_EXTRACT_HELP refused paths outside the maker's folders: \"%s\", \"%s\"",
                       source.c_str(), destination.c_str());
        return S_OK;
    }
    std::u16string library;
    if (!GetCommonFilesFolder(library))
        return S_OK;
    library += u"ZNRUtils.dll";
    if (HMODULE utilities = LoadLibraryW(library.c_str())) {
        if (auto extract = reinterpret_cast<ExtractHelpFunction>(GetProcAddress(utilities, "ExtractHELP")))
            extract(source.c_str(), destination.c_str());
        FreeLibrary(utilities);
    }
    return S_OK;
}

} // namespace halsvc
