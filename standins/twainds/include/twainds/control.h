// The stand-in TWAIN data source's test controls: its capability table, the delivery of
// ready pages, scripted pages, fault injection and the log of every triplet it received.
// Reached through the library's export "TwainDsControl" (the library stays loaded, with its
// state, while the caller holds a reference of its own).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "twain/twain.h"

namespace twainds {

// How MSG_XFERREADY reaches the manager after MSG_ENABLEDS.
enum class Delivery {
    PostedMessage, // a thread message is posted; the callback comes when MSG_PROCESSEVENT sees it
    InsideEnable,  // the callback comes from inside MSG_ENABLEDS
    WorkerThread,  // the callback comes from a thread of the source
    Never,         // no page ever gets ready
};

// One capability: its item type, container kind and values (raw: fixed-point numbers carry
// 16 fraction bits; strings in `texts`). A set of a value that is not among `values` (for an
// enumeration) is refused with TWCC_BADVALUE (fixed-point items match within 1/4096, the
// rounding of a unit conversion); `refuse` refuses every set with that condition.
struct Capability {
    std::uint16_t itemType = twain::TWTY_UINT16;
    std::uint16_t kind = twain::TWON_ONEVALUE;
    std::vector<std::int64_t> values;  // one value, array items or enumeration items
    std::vector<std::string> texts;    // items of a string capability
    std::uint32_t currentIndex = 0;    // enumeration
    std::int64_t minimum = 0, maximum = 0, step = 1, current = 0; // range
    bool unsupported = false;          // every triplet answers TWCC_CAPUNSUPPORTED
    std::uint16_t refuse = 0;          // non-zero: sets fail with this condition
    bool wholeOnGetCurrent = false;    // MSG_GETCURRENT answers the whole container, not one value
};

// One extended-information answer.
struct ExtInfoAnswer {
    std::uint16_t itemType = twain::TWTY_UINT32;
    std::uint32_t item = 0;
    std::string text;        // for TWTY_HANDLE: the bytes handed over in a block
    std::uint16_t returnCode = twain::TWRC_SUCCESS;
};

struct Page {
    std::int32_t width = 8;
    std::int32_t length = 4;          // -1: length unknown to the image information
    std::int32_t rows = 0;            // rows the transfers deliver (0: the length, at least 1)
    bool endsOnFurtherCall = false;   // TWRC_XFERDONE only on the call after the last rows
    std::int16_t bitsPerPixel = 24;
    std::int16_t pixelType = twain::TWPT_RGB;
    std::uint16_t compression = twain::TWCP_NONE;
    std::int32_t resolution = 300;
    std::uint16_t failCondition = 0;  // non-zero: the memory transfer fails with it
    std::uint16_t pendingAfter = 0xFFFF; // Count after this page (0xFFFF: the pages left)
    std::uint32_t endOfJob = 0;
    // Per identifier, the answers in order (several for barcode lists).
    std::map<std::uint16_t, std::vector<ExtInfoAnswer>> extInfo;
};

// The byte a page holds at row y, byte x: rows carry their index so tests can check order.
inline std::uint8_t PageByte(std::int32_t y, std::int32_t x) { return static_cast<std::uint8_t>(y * 7 + x); }

// A triplet injected to fail: matched by group, data argument type, message and (for
// capabilities, 0 = any) the capability.
struct Fault {
    std::uint32_t group = 0;
    std::uint16_t dat = 0;
    std::uint16_t msg = 0;
    std::uint16_t capability = 0;
    std::uint16_t condition = twain::TWCC_BUMMER; // the failure's condition code
    bool throws = false;                          // throw from DS_Entry instead
    bool once = true;
    int passing = 0; // matching triplets that pass before the fault strikes
};

struct LogEntry {
    std::uint32_t group = 0;
    std::uint16_t dat = 0;
    std::uint16_t msg = 0;
    std::uint16_t capability = 0;
    std::uint16_t container = 0;
    std::uint16_t itemType = 0;
    std::vector<std::int64_t> values; // what was set (raw), or the message's value
    std::string text;                 // a string set
    int state = 0;                    // the session's state when the triplet arrived
    std::uint16_t returnCode = 0;
};

class Control {
public:
    // Back to the default scanner: capabilities, one page, posted delivery, no faults, empty log.
    virtual void Reset() = 0;
    virtual void SetDelivery(Delivery delivery) = 0;
    // Runs the source in another unit than inches (TWUN_CENTIMETERS, TWUN_MILLIMETERS, ...):
    // ICAP_UNITS offers only it besides pixels, and the scanner's lengths and resolutions, the
    // image layout and the image information's resolution are in it. Reset: inches.
    virtual void SetUnits(std::uint16_t unit) = 0;
    virtual void SetPages(const std::vector<Page>& pages) = 0;
    virtual void SetCapability(std::uint16_t id, const Capability& capability) = 0;
    virtual Capability GetCapability(std::uint16_t id) = 0;
    virtual void AddFault(const Fault& fault) = 0;
    virtual void SetMaxSessions(int sessions) = 0;
    // Fails MSG_OPENDS with this condition (0: opens).
    virtual void SetOpenFailure(std::uint16_t condition) = 0;
    // What an enable that enables answers: TWRC_SUCCESS, or TWRC_CHECKSTATUS (enabled with a
    // setting of its own). Reset: TWRC_SUCCESS.
    virtual void SetEnableAnswer(std::uint16_t returnCode) = 0;
    virtual std::vector<LogEntry> Log() = 0;
    virtual void ClearLog() = 0;
    // Sessions open now.
    virtual int OpenSessions() = 0;

protected:
    ~Control() = default;
};

using ControlEntry = Control* (*)();
inline constexpr const char* kControlEntryName = "TwainDsControl";

} // namespace twainds
