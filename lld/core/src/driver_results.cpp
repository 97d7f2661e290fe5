// Result texts of the driver's codes and the result XML.
#include "driver_results.h"

#include <string>

#include "lld/device/scanner_errors.h"
#include "scanlld/scanlld.h"
#include "support/utilities.h"

// Words a driver code and packs a code with its words into the XML answer. The two functions share
// no state and do not call each other: a caller looks the text up first, finds one elsewhere when
// there is none here, and passes code and text to ResultXml.
std::optional<std::u16string> DriverResultText(DWORD code)
{
    // Two equal case labels do not compile, so a code added here must differ in value from the
    // ones listed.
    switch (code) {
    case SCANNER_ERR_PAPER_JAM: return u"An item is jammed in the scanner.";
    case SCANNER_ERR_ADF_CABLE: return u"The ADF cable is not securely plugged into the base of the scanner.";
    case LLD_ERR_CANNOT_CONNECT: return u"Cannot connect to the scanner.";
    case LLD_ERR_TIMEOUT: return u"The scanner did not respond within a specified time period.";
    case LLD_ERR_CRASHED: return u"The LLD has stopped responding or an unexpected error has occurred.";
    case LLD_ERR_INVALID_HANDLE: return u"An invalid device handle has been passed to the LLD.";
    case LLD_ERR_INVALID_XML: return u"An invalid XML string has been passed to the LLD.";
    case LLD_ERR_INVALID_PARAMETER: return u"An LLD function has received an invalid parameter.";
    case LLD_ERR_INVALID_XML_VALUE: return u"An XML string has an invalid value.";
    case LLD_ERR_WRONG_SEQUENCE: return u"Wrong command sequence";
    case LLD_ERR_IN_USE: return u"The scanner is in use by another application.";
    case LLD_ERR_OUT_OF_MEMORY: return u"The LLD cannot allocate enough memory to complete the operation.";
    case LLD_ERR_NOT_IMPLEMENTED: return u"The requested function is not implemented in the LLD.";
    case LLD_ERR_LAMP_WARMING_UP: return u"The scanner lamp is warming up.";
    case LLD_ERR_VALUE_ADJUSTED:
        return u"The LLD accepted the settings but at least one value was adjusted to an allowed value.";
    // The read's own results, which the engine's table leaves without a text.
    case LLD_READ_ADF_EMPTY: return u"The feeder is empty: no paper is left after the double-feed decision.";
    case LLD_READ_BUFFER_TOO_SMALL: return u"The next chunk does not fit the buffer offered: read it with the next block.";
    // An empty optional, unlike an empty string, lets the caller tell a missing text from a blank
    // one.
    default: return std::nullopt;
    }
}

// Built without the formatter: every call of the driver answers with one.
std::u16string ResultXml(DWORD code, const std::u16string& text)
{
    // The cast to int makes codes with the top bit set negative: 0xFFFFFFFF is written as -1.
    const std::string number = std::to_string(static_cast<int>(code));
    std::u16string xml = u"<Result><ErrorCode>";
    // Digits and the minus sign are ASCII, so widening them char by char gives correct UTF-16.
    xml.append(number.begin(), number.end());
    return xml + u"</ErrorCode><Description>" + text + u"</Description></Result>";
}
