// The scanner's panel: the segment indicator, numbered text strings and numbered images, and the
// versions of the maker's companion products that the model shows there at every open.
#include <cstring>
#include <vector>

#include "driver_objects.h"
#include "driver_utilities.h"
#include "periphery_xml.h"
#include "platform/text.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"

namespace {

// Puts text strings, images and a segment number on the scanner's panel, and reads the function
// number back from the button status. Strings and images are each packed into one zero-filled
// block, a small header followed by the data, and handed to m_EngineScanner. GetIndicator and
// SetIndicator first look up the named node in the supported-settings document and go by its Type
// attribute before any command is sent. GetScannerCfg sends the version strings through
// SendLCDString once the base query has succeeded. Failures come back as codes, mostly the command
// layer's own from LastCommandError.
constexpr std::size_t kStringNumberOffset = 5;
constexpr std::size_t kStringLengthOffset = 8;
constexpr std::size_t kStringTextOffset = 11;
constexpr std::size_t kMaxStringBytes = std::tuple_size_v<PanelStringBlock> - kStringTextOffset; // 254

constexpr std::size_t kImageHeaderSize = 10;
constexpr std::size_t kImagePieceSize = 1086;
constexpr std::size_t kImageSlotOffset = 7;
constexpr std::size_t kImagePiecesOffset = 9;
// Screen numbers count up from this slot: F3 goes to slot 4003.
constexpr int kImageSlotBase = 4000;
// The header holds the piece count in a single byte, so 255 is the largest count it can carry.
constexpr int kMaxImagePieces = 255;

constexpr std::size_t kButtonFunctionSize = sizeof(DWORD);

// The companion products whose versions the panel shows as strings 5001 to 5003, by their
// installer upgrade codes (packed form): the driver platform, the button application and the
// scanning application.
struct CompanionProduct {
    WORD panelString;
    const char16_t* upgradeCode;
};
constexpr CompanionProduct kCompanionProducts[] = {
    {5001, u"5B7F9A10C3E24D8F9A61B2C4D5E6F708"},
    {5002, u"6C8E0B21D4F35E9A0B72C3D5E6F70819"},
    {5003, u"7D9F1C32E5064FAB1C83D4E6F708192A"},
};

// F and N of a screen name "F<number>[N<number>]" (N 1 when absent), as "F%dN%d" reads it.
struct ScreenName {
    int function = 0;
    int pieces = 1;
};

// "F12N3" gives function 12 and 3 pieces, "F12" gives 12 and 1. A missing number after F fails the
// parse, while an N without a number leaves the count at 1, and text behind the numbers is
// ignored. Signs are accepted, so "F-1" yields -1 and the caller has to check both ranges.
std::optional<ScreenName> ParseScreenName(const WCHAR* text)
{
    if (!text || text[0] != u'F') return std::nullopt;
    std::u16string_view rest(text + 1);
    ScreenName name;
    const std::optional<int> function = ScanInt(rest);
    if (!function) return std::nullopt;
    name.function = *function;
    if (!rest.empty() && rest.front() == u'N') {
        rest.remove_prefix(1);
        if (const std::optional<int> pieces = ScanInt(rest)) name.pieces = *pieces;
    }
    return name;
}

} // namespace

DWORD CScannerLLD::GetScannerCfg(bool bQueryDevice)
{
    const DWORD result = CZNREngineLLD::GetScannerCfg(bQueryDevice);
    if (result != 0 || !bQueryDevice) return result;
    // Runs only after a successful query of the device. The results of SendLCDString are dropped,
    // so a version the panel does not take leaves the configuration result at 0.
    for (const CompanionProduct& product : kCompanionProducts) {
        const std::u16string version = GetInstalledProductVersion(product.upgradeCode);
        SendLCDString(product.panelString, version.c_str(), version.size());
    }
    return result;
}

DWORD CZNREngineLLD::SendLCDString(WORD number, const WCHAR* text, std::size_t length)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"SendLCDString");
    // The trace is given the address of result, which is why the returns below assign to it before
    // leaving.
    trace.ReturnDWORD(&result);
    std::u16string_view wide = text ? std::u16string_view(text, length) : std::u16string_view();
    // The text ends at the first NUL even when length reaches further; without a NUL, find gives
    // npos and the whole view stays. A null text becomes an empty string of length 0.
    wide = wide.substr(0, wide.find(u'\0'));
    const std::string ansi = platform::ToCodePage1252(wide);
    // Checked after the conversion, because the limit counts code page bytes. It keeps the copy
    // below inside the block and lets the length fit its single byte.
    if (ansi.size() > kMaxStringBytes) {
        Q480_LOG_ERROR(u"SendLCDString failed because the text has %d bytes", static_cast<int>(ansi.size()));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    PanelStringBlock block{};
    std::memcpy(block.data() + kStringNumberOffset, &number, sizeof number); // host order; made big-endian below
    block[kStringLengthOffset] = static_cast<BYTE>(ansi.size());
    std::memcpy(block.data() + kStringTextOffset, ansi.data(), ansi.size());
    if (!m_bUseNewCommandSet) return result = LastCommandError();
    return result = m_EngineScanner.SendLCDSpecifyStringDataNew(block) ? 0 : LastCommandError();
}

// Returns the function number of the button status as a DWORD. The unit must be locked and the
// node must be of Type "Segment"; the size passed in has to cover a DWORD and is replaced by the
// size written, or by 0 when the scanner cannot be read.
DWORD CZNREngineLLD::GetIndicator(void* pOut, std::size_t* pstActualSizeOut, const WCHAR* strIndicator)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"GetIndicator");
    trace.ReturnDWORD(&result, u"pOut = 0x%p, pstActualSizeOut = 0x%p, strIndicator = %s", pOut,
                      static_cast<void*>(pstActualSizeOut), Printable(strIndicator));
    if ((result = RequireLocked(u"GetIndicator")) != 0) return result;
    MSXML6StoreBSTR store;
    if ((result = LoadSupported(store, u"GetIndicator")) != 0) return result;
    if (!store.SelectNode(strIndicator)) {
        Q480_LOG_ERROR(u"GetIndicator failed because SetContext failed - %s", Printable(strIndicator));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    const std::optional<std::u16string> type = Attribute(store, u"Type");
    if (!type) {
        Q480_LOG_ERROR(u"GetIndicator failed to GetAttribute Type");
        return result = LLD_ERR_CRASHED;
    }
    if (*type != u"Segment" && *type != u"LED") {
        Q480_LOG_ERROR(u"GetIndicator failed because of unsupported Type = %s", type->c_str());
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    if (*pstActualSizeOut < kButtonFunctionSize) {
        Q480_LOG_ERROR(u"GetIndicator failed because *pstActualSizeOut = %d", static_cast<int>(*pstActualSizeOut));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    // LED is a known type without a value to read. It is turned down only after the size check, so
    // a buffer that is too small is reported first.
    if (*type == u"LED") {
        Q480_LOG_ERROR(u"GetIndicator failed because of unsupported Type = %s", type->c_str());
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    SetCommandTimeout(m_ulShortTimeout);
    EngineButtonStatus status{};
    const BOOL read = m_bUseNewCommandSet ? m_EngineScanner.ReadButtonStatusNew(status)
                                          : m_EngineScanner.ReadButtonStatus(status);
    if (!read) {
        Q480_LOG_ERROR(u"GetIndicator failed because ReadButtonStatus failed");
        *pstActualSizeOut = 0;
        return result = LastCommandError();
    }
    // Widened first, so that the caller gets a full DWORD whatever the width of the status field.
    const DWORD function = status.FuncNum;
    std::memcpy(pOut, &function, sizeof function);
    *pstActualSizeOut = sizeof function;
    return result;
}

// Takes a DWORD from the caller's buffer and shows it on a "Segment" node. Size and range are
// checked before the document is loaded, so a bad value never reaches the scanner.
DWORD CZNREngineLLD::SetIndicator(const void* pIn, std::size_t stSizeIn, const WCHAR* strIndicator)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"SetIndicator");
    trace.ReturnDWORD(&result, u"pIn = 0x%p, stSizeIn = %d, strIndicator = %s", pIn, static_cast<int>(stSizeIn),
                      Printable(strIndicator));
    if ((result = RequireLocked(u"SetIndicator")) != 0) return result;
    if (stSizeIn < sizeof(DWORD)) {
        Q480_LOG_ERROR(u"SetIndicator failed because *stSizeIn = %d", static_cast<int>(stSizeIn));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    DWORD value = 0;
    // Copied bytewise, as pIn carries no promise of DWORD alignment.
    std::memcpy(&value, pIn, sizeof value);
    if (value > m_ulMaxIndicatorValue) {
        Q480_LOG_ERROR(u"SetIndicator failed because *pIn = %d", static_cast<int>(value));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    MSXML6StoreBSTR store;
    if ((result = LoadSupported(store, u"SetIndicator")) != 0) return result;
    if (!store.SelectNode(strIndicator)) {
        Q480_LOG_ERROR(u"SetIndicator failed because SetContext failed - %s", Printable(strIndicator));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    const std::optional<std::u16string> type = Attribute(store, u"Type");
    if (!type) {
        Q480_LOG_ERROR(u"SetIndicator failed to GetAttribute Type");
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    if (*type != u"Segment") {
        Q480_LOG_ERROR(u"SetIndicator failed because of unsupported Type = %s", type->c_str());
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    SetCommandTimeout(m_ulShortTimeout);
    const BYTE number = static_cast<BYTE>(value);
    if (m_bUseNewCommandSet ? m_EngineScanner.SendLEDNumNew(number) : m_EngineScanner.SendLEDNum(number))
        return result;
    Q480_LOG_ERROR(u"SetIndicator failed because SendLEDNum failed");
    return result = LastCommandError();
}

// The image data goes behind a 10-byte header; N pieces of 1086 bytes of it reach the scanner.
DWORD CZNREngineLLD::WriteLCDScreen(const BYTE* pbyData, std::size_t stSize, const WCHAR* strName)
{
    const std::optional<ScreenName> name = ParseScreenName(strName);
    if (!name) {
        Q480_LOG_ERROR(u"WriteLCDScreen failed because of the screen name - %s", Printable(strName));
        return LLD_ERR_NOT_IMPLEMENTED;
    }
    // Bounding the number before the addition keeps 4000 + F within a WORD: the highest screen is
    // 61535, which lands in slot 65535.
    const bool slotFits = name->function >= 0 && name->function <= 0xFFFF - kImageSlotBase;
    const bool piecesFit = name->pieces >= 1 && name->pieces <= kMaxImagePieces;
    // The piece count is multiplied only once it is known to lie in 1 to 255, since a negative one
    // would turn into a huge size. F3N2 needs at least 2 * 1086 = 2172 bytes.
    if (!slotFits || !piecesFit || stSize < static_cast<std::size_t>(name->pieces) * kImagePieceSize) {
        Q480_LOG_ERROR(u"WriteLCDScreen failed because F%dN%d does not fit %d bytes of image data", name->function,
                       name->pieces, static_cast<int>(stSize));
        return LLD_ERR_INVALID_PARAMETER;
    }
    // Sized by the caller's data, not by the piece count, so bytes beyond the N pieces are copied
    // into the block as well.
    std::vector<BYTE> block(stSize + kImageHeaderSize, 0);
    const WORD slot = static_cast<WORD>(kImageSlotBase + name->function);
    std::memcpy(block.data() + kImageSlotOffset, &slot, sizeof slot); // host order; made big-endian on sending
    block[kImagePiecesOffset] = static_cast<BYTE>(name->pieces);
    std::memcpy(block.data() + kImageHeaderSize, pbyData, stSize);
    SetCommandTimeout(m_ulDefaultTimeout);
    // Only the new command set has this command; with the old one the call ends in the error path.
    if (m_bUseNewCommandSet && m_EngineScanner.SendLCDDisplayData(block.data(), static_cast<DWORD>(block.size())))
        return 0;
    Q480_LOG_ERROR(u"WriteLCDScreen failed because SendLCDDisplayData failed");
    return LastCommandError();
}
