// Sense data to scanner result codes, and the codes' texts.
#include "lld/device/scanner_errors.h"

namespace {

// Turns sense data into scanner result codes, and the codes into texts for the user. A lookup
// first searches the table of ASC and ASCQ pairs and falls back on the sense key only when no pair
// fits, so the specific reason wins over the general class. RefusalToScannerError builds on that
// lookup for cases where a code of OK would not do. The texts come from a separate table keyed by
// code, and the tables are constant, so no state is kept between calls.
struct SensePair {
    BYTE asc;
    BYTE ascq;
    DWORD code;
};

// Searched from the top, and both bytes have to match. No pair occurs twice, so the order of the
// rows has no effect; a duplicate added lower down would not be reached. Different pairs may share
// a code, as 0x90/0x00 and 0x80/0x00 both give SCANNER_ERR_BUSY. The pair 0x00/0x00 is not listed,
// so such sense data is decided by its key.
constexpr SensePair kSensePairs[] = {
    {0x80, 0x02, SCANNER_ERR_ADF_COVER_OPEN},
    {0x80, 0x03, SCANNER_ERR_ADF_EMPTY},
    {0x80, 0x01, SCANNER_ERR_ITEM_JAMMED},
    {0x80, 0x05, SCANNER_ERR_MULTIFEED},
    {0x26, 0x00, SCANNER_ERR_INVALID_FIELD},
    {0x1A, 0x00, SCANNER_ERR_INVALID_LIST_LENGTH},
    {0x26, 0x01, SCANNER_ERR_BAD_PARAMETER},
    {0x2C, 0x00, SCANNER_ERR_BAD_PARAMETER},
    {0x26, 0x02, SCANNER_ERR_WRONG_PARAMETER},
    {0x00, 0x06, SCANNER_ERR_COMMUNICATION},
    {0x29, 0x00, SCANNER_ERR_BUS_RESET},
    {0x2C, 0x02, SCANNER_ERR_INVALID_WINDOW},
    {0x2F, 0x00, SCANNER_ERR_COMMAND_CLEARED},
    {0x44, 0x03, SCANNER_ERR_NVM_WRITE},
    {0x44, 0x00, SCANNER_ERR_TARGET_FAILURE},
    {0x47, 0x00, SCANNER_ERR_PARITY},
    {0x49, 0x00, SCANNER_ERR_MESSAGE},
    {0x60, 0x00, SCANNER_ERR_LAMP},
    {0x60, 0x01, SCANNER_ERR_LAMP_1},
    {0x60, 0x02, SCANNER_ERR_LAMP_2},
    {0x62, 0x00, SCANNER_ERR_HEAD_POSITION},
    {0x80, 0x08, SCANNER_ERR_FIRMWARE_MISMATCH},
    {0x80, 0x09, SCANNER_ERR_MULTISOURCE_FEED},
    {0xA0, 0x01, SCANNER_ERR_FILTER_POSITION},
    {0x15, 0x01, SCANNER_ERR_MECHANICAL_POSITION},
    {0x15, 0x02, SCANNER_ERR_FLATBED_HOME},
    {0x15, 0x03, SCANNER_ERR_ADF_HOME},
    {0x15, 0x04, SCANNER_ERR_LOCKED},
    {0x3D, 0x00, SCANNER_ERR_INVALID_IDENTITY},
    {0x43, 0x00, SCANNER_ERR_UNKNOWN_MESSAGE},
    {0x90, 0x00, SCANNER_ERR_BUSY},
    {0x80, 0x00, SCANNER_ERR_BUSY},
    {0x20, 0x00, SCANNER_ERR_INVALID_OPCODE},
    {0x24, 0x00, SCANNER_ERR_INVALID_CDB_FIELD},
    {0x25, 0x00, SCANNER_ERR_LUN_UNSUPPORTED},
    {0x44, 0x01, SCANNER_ERR_DRAM},
    {0x44, 0x02, SCANNER_ERR_DRAM_2},
    {0x80, 0x04, SCANNER_ERR_LONG_DOCUMENT},
    {0x80, 0x06, SCANNER_ERR_ADF_PREFEEDING},
    {0x80, 0x07, SCANNER_ERR_FLATBED_COVER_OPEN},
    {0x80, 0x0A, SCANNER_ERR_ADF_PAPER_START},
    {0x80, 0x0B, SCANNER_ERR_MULTI_ADF_END_START},
    {0x80, 0x0C, SCANNER_ERR_MULTI_ADF_END},
    {0x80, 0x21, SCANNER_ERR_BLANK_PAGE},
    {0x80, 0x25, SCANNER_ERR_STAPLE},
    {0x80, 0x1D, SCANNER_ERR_MISFEED},
};

// Takes the key already masked. Keys without a case, such as 0x1 or 0x8, give SCANNER_ERR_UNKNOWN,
// and key 0x0 gives SCANNER_ERR_NO_SENSE rather than OK.
DWORD CodeOfSenseKey(BYTE key)
{
    switch (key) {
    case 0x0: return SCANNER_ERR_NO_SENSE;
    case 0x2: return SCANNER_ERR_DEVICE_NOT_READY;
    case 0x3: return SCANNER_ERR_PAPER_JAM;
    case 0x4: return SCANNER_ERR_MECHANICAL;
    case 0x5: return SCANNER_ERR_INVALID_COMMAND;
    // The one key that counts as no error, which is why RefusalToScannerError has to look again.
    case 0x6: return SCANNER_ERR_OK; // UNIT ATTENTION
    case 0x9: return SCANNER_ERR_VENDOR_SPECIFIC;
    case 0xB: return SCANNER_ERR_CANCELED;
    default: return SCANNER_ERR_UNKNOWN;
    }
}

struct CodeText {
    DWORD code;
    const char16_t* text;
};

// Shared by SCANNER_ERR_MULTIFEED and SCANNER_ERR_MULTIFEED_WAIT, so both read the same to the
// user.
constexpr char16_t kMultifeedText[] = u"Multiple pages were fed through the ADF at one time.";
// The three lamp codes stay distinct as numbers but show this one text.
constexpr char16_t kLampText[] = u"The scanner lamp cannot be turned on.";
constexpr char16_t kDramText[] = u"A Read/Write operation to DRAM failed.";

// The texts as the scanner's users have always seen them, spelling included.
constexpr CodeText kCodeTexts[] = {
    {SCANNER_ERR_OK, u"OK"},
    {SCANNER_ERR_UNKNOWN, u"Unknown Error"},
    {SCANNER_ERR_PAPER_JAM, u"Paper Jam"},
    {SCANNER_ERR_DEVICE_NOT_READY, u"Device Not Ready"},
    {SCANNER_ERR_ADF_COVER_OPEN, u"The ADF cover is open."},
    {SCANNER_ERR_ADF_EMPTY, u"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry "
                            u"to continue scanning."},
    {SCANNER_ERR_ITEM_JAMMED, u"An item is jammed in the scanner."},
    {SCANNER_ERR_MULTIFEED, kMultifeedText},
    {SCANNER_ERR_INVALID_FIELD, u"Invalid Field in Parameter List"},
    {SCANNER_ERR_INVALID_LIST_LENGTH, u"Invalid Parameter List Length"},
    {SCANNER_ERR_BAD_PARAMETER, u"Bad Parameter"},
    {SCANNER_ERR_WRONG_PARAMETER, u"The wrong parameter has been passed to the called function."},
    {SCANNER_ERR_MECHANICAL, u"Mechanical Error"},
    {SCANNER_ERR_INVALID_COMMAND, u"Invalid Command"},
    {SCANNER_ERR_NO_SENSE, u"No Sense Information"},
    {SCANNER_ERR_COMMUNICATION, u"Communication Error"},
    {SCANNER_ERR_CANCELED, u"The scan has been canceled by the user or by an application command."},
    {SCANNER_ERR_BUS_RESET, u"Device or Bus Reset Detected"},
    {SCANNER_ERR_INVALID_WINDOW, u"Invalid Window Combination"},
    {SCANNER_ERR_COMMAND_CLEARED, u"Command Cleared"},
    {SCANNER_ERR_NVM_WRITE, u"Write NVM operation failed."},
    {SCANNER_ERR_TARGET_FAILURE, u"Target Failure"},
    {SCANNER_ERR_PARITY, u"SCSI Parity Error"},
    {SCANNER_ERR_MESSAGE, u"SCSI Messge Error"},
    {SCANNER_ERR_LAMP, kLampText},
    {SCANNER_ERR_LAMP_1, kLampText},
    {SCANNER_ERR_LAMP_2, kLampText},
    {SCANNER_ERR_HEAD_POSITION, u"Head Position Error"},
    {SCANNER_ERR_FIRMWARE_MISMATCH, u"Firmware Mismatch"},
    {SCANNER_ERR_MULTISOURCE_FEED, u"Multisource Feed"},
    {SCANNER_ERR_FILTER_POSITION, u"Filter Position Error"},
    {SCANNER_ERR_MECHANICAL_POSITION, u"Mechanical Position Error"},
    {SCANNER_ERR_FLATBED_HOME, u"Flatbed Home Sensor Error"},
    {SCANNER_ERR_ADF_HOME, u"ADF Home Sensor Error"},
    {SCANNER_ERR_LOCKED, u"The scanner is locked."},
    {SCANNER_ERR_INVALID_IDENTITY, u"Invalid Identity Bit"},
    {SCANNER_ERR_UNKNOWN_MESSAGE, u"Unknown Message"},
    {SCANNER_ERR_BUSY, u"Scanner Busy"},
    {SCANNER_ERR_VENDOR_SPECIFIC, u"Vendor Specific"},
    {SCANNER_ERR_INVALID_OPCODE, u"Invalid Operation Code"},
    {SCANNER_ERR_INVALID_CDB_FIELD, u"Invalid CDB Field"},
    {SCANNER_ERR_LUN_UNSUPPORTED, u"LUN Unsupported"},
    {SCANNER_ERR_DRAM, kDramText},
    {SCANNER_ERR_DRAM_2, kDramText},
    {SCANNER_ERR_LONG_DOCUMENT, u"An error occured while scanning a long document."},
    {SCANNER_ERR_ADF_PREFEEDING, u"ADF Pre-feeding"},
    {SCANNER_ERR_FLATBED_COVER_OPEN, u"Flatbed Cover Open"},
    {SCANNER_ERR_ADF_PAPER_START, u"ADF Paper Start"},
    {SCANNER_ERR_MULTI_ADF_END_START, u"Mutli ADF Paper End Start"},
    {SCANNER_ERR_MULTI_ADF_END, u"Mutli ADF Paper End"},
    {SCANNER_ERR_BLANK_PAGE, u"Blank page detected"},
    {SCANNER_ERR_MULTIFEED_WAIT, kMultifeedText},
    {SCANNER_ERR_STAPLE, u"Stapled page detected."},
    {SCANNER_ERR_ADF_CABLE, u"The ADF cable is not securely plugged into the base of the scanner."},
    {SCANNER_ERR_MISFEED, u"A misfeed has occurred. Please replace the page and try your scan again."},
    {LLD_ERR_CANNOT_CONNECT, u"Cannot connect to the scanner."},
    {LLD_ERR_TIMEOUT, u"Timeout Expired"},
    {LLD_ERR_CRASHED, u"Driver Crashed"},
};

} // namespace

// A listed pair hides the key: key 0x3 with 0x80/0x03 gives SCANNER_ERR_ADF_EMPTY, whereas key 0x3
// with 0x80/0x22 has no row and gives SCANNER_ERR_PAPER_JAM. Every code returned from here has a
// row in the text table; a new one needs a row too, or it shows as the fallback text.
DWORD SenseToScannerError(const EngineSense& sense)
{
    for (const SensePair& pair : kSensePairs)
        if (pair.asc == sense.ASC && pair.ascq == sense.ASCQ)
            return pair.code;
    // Flags such as the incorrect-length bit share this byte; unmasked, they would send a known
    // key to the default case.
    return CodeOfSenseKey(sense.SenseKey & kSenseKeyMask);
}

// Looks at the key alone, so it holds even where a listed pair gives another code: a unit
// attention with 0x29/0x00 passes here, yet SenseToScannerError calls it a bus reset.
bool IsUnitAttention(const EngineSense& sense) { return (sense.SenseKey & kSenseKeyMask) == kSenseKeyUnitAttention; }

DWORD RefusalToScannerError(const EngineSense& sense)
{
    constexpr BYTE kAscReset = 0x29; // power on, reset or bus device reset
    const DWORD code = SenseToScannerError(sense);
    if (code != SCANNER_ERR_OK)
        return code;
    // Reached only for a unit attention without a listed pair. 0x29/0x00 is in the table, so this
    // test catches the other reset forms, such as 0x29/0x02; 0x28/0x00 becomes
    // SCANNER_ERR_UNKNOWN.
    return sense.ASC == kAscReset ? SCANNER_ERR_BUS_RESET : SCANNER_ERR_UNKNOWN;
}

// Returns a copy of the text from a linear search. A code without a row gets a text that differs
// from the one for SCANNER_ERR_UNKNOWN, so the two cases can be told apart.
std::u16string GetScannerErrorString(DWORD code)
{
    for (const CodeText& entry : kCodeTexts)
        if (entry.code == code)
            return entry.text;
    return u"Unknown Error Code";
}
