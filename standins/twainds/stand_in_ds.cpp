// The stand-in of the maker's TWAIN data source: DS_Entry over a scripted scanner, with the
// test controls of twainds/control.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/messages.h"
#include "platform/threads.h"
#include "twainds/control.h"

using namespace twain;

namespace twainds {
namespace {

// The thread message that wakes the posted-message delivery.
constexpr UINT kWakeMessage = WM_APP + 0x7A;

// Converts to the raw form used throughout the tables, a 64-bit count of 1/65536 steps. The cast
// drops what is left below one step: 118.1102 (300 per inch in centimetres) becomes 7740472, which
// is 118 whole and 7224 of 65536.
std::int64_t Fixed(double value) { return static_cast<std::int64_t>(value * 65536.0); }

Capability Make(std::uint16_t type, std::uint16_t kind, std::vector<std::int64_t> values = {})
{
    Capability capability;
    capability.itemType = type;
    capability.kind = kind;
    capability.values = std::move(values);
    return capability;
}
Capability One(std::uint16_t type, std::int64_t value) { return Make(type, TWON_ONEVALUE, {value}); }
Capability Enumeration(std::uint16_t type, std::vector<std::int64_t> values, std::uint32_t current)
{
    Capability capability = Make(type, TWON_ENUMERATION, std::move(values));
    capability.currentIndex = current;
    return capability;
}
// Fills `texts` and leaves `values` empty, so code that handles a capability must ask IsString
// first to know which list holds its items.
Capability Texts(std::vector<std::string> texts, std::uint32_t current, std::uint16_t type = TWTY_STR255)
{
    Capability capability = Make(type, TWON_ENUMERATION);
    capability.texts = std::move(texts);
    capability.currentIndex = current;
    return capability;
}
// The four arguments are raw fixed-point numbers, so callers pass them through Fixed; a plain 1 as
// the step would mean 1/65536.
Capability Range(std::int64_t minimum, std::int64_t maximum, std::int64_t step, std::int64_t current)
{
    Capability capability = Make(TWTY_FIX32, TWON_RANGE);
    capability.minimum = minimum;
    capability.maximum = maximum;
    capability.step = step;
    capability.current = current;
    return capability;
}

// How many of a unit make an inch (inches for any unit without a fixed length).
double PerInch(std::uint16_t unit)
{
    switch (unit) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_MILLIMETERS: return 25.4;
    case TWUN_PICAS: return 6;
    case TWUN_POINTS: return 72;
    case TWUN_TWIPS: return 1440;
    default: return 1;
    }
}

// The capabilities that depend on the unit the source runs in: the unit itself, the scanner's
// lengths and its resolutions (pixels per unit). In inches the source also offers centimetres;
// in another unit it offers only that one, so a set of inches is refused.
std::map<std::uint16_t, Capability> UnitCapabilities(std::uint16_t unit)
{
    const double perInch = PerInch(unit);
    std::vector<std::int64_t> resolutions;
    // Resolutions are pixels per unit, so they divide by the units in an inch, while the lengths
    // below multiply: 300 per inch is about 118.11 per centimetre, and 8.5 inches are 21.59
    // centimetres. Index 3 in the two resolution enumerations below selects the 300 entry.
    for (double dpi : {100, 150, 200, 300, 400, 500, 600})
        resolutions.push_back(Fixed(dpi / perInch));
    const Capability units = unit == TWUN_INCHES
                                 ? Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, 0)
                                 : Enumeration(TWTY_UINT16, {TWUN_PIXELS, unit}, 1);
    return {
        {ICAP_UNITS, units},
        {ICAP_PHYSICALWIDTH, One(TWTY_FIX32, Fixed(8.5 * perInch))},
        {ICAP_PHYSICALHEIGHT, One(TWTY_FIX32, Fixed(14 * perInch))},
        {ICAP_MINIMUMHEIGHT, One(TWTY_FIX32, Fixed(1 * perInch))},
        {ICAP_MINIMUMWIDTH, One(TWTY_FIX32, Fixed(0.5 * perInch))},
        {ICAP_XNATIVERESOLUTION, One(TWTY_FIX32, Fixed(600 / perInch))},
        {ICAP_YNATIVERESOLUTION, One(TWTY_FIX32, Fixed(600 / perInch))},
        {ICAP_XRESOLUTION, Enumeration(TWTY_FIX32, resolutions, 3)},
        {ICAP_YRESOLUTION, Enumeration(TWTY_FIX32, resolutions, 3)},
    };
}

std::map<std::uint16_t, Capability> DefaultCapabilities()
{
    std::map<std::uint16_t, Capability> capabilities{
        {CAP_XFERCOUNT, One(TWTY_INT16, -1)},
        {ICAP_COMPRESSION, Enumeration(TWTY_UINT16, {TWCP_NONE, TWCP_JPEG}, 0)},
        {ICAP_PIXELTYPE, Enumeration(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, 2)},
        {ICAP_XFERMECH, Enumeration(TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, 0)},
        {CAP_FEEDERENABLED, One(TWTY_BOOL, 1)},
        {CAP_FEEDERLOADED, One(TWTY_BOOL, 1)},
        {CAP_AUTOFEED, One(TWTY_BOOL, 1)},
        {CAP_INDICATORS, One(TWTY_BOOL, 1)},
        {CAP_DUPLEXENABLED, One(TWTY_BOOL, 0)},
        {CAP_CAMERAENABLED, One(TWTY_BOOL, 1)},
        {CAP_AUTOMATICSENSEMEDIUM, One(TWTY_BOOL, 0)},
        {CAP_DOUBLEFEEDDETECTION, Make(TWTY_UINT16, TWON_ARRAY, {TWDF_ULTRASONIC})},
        {CAP_DOUBLEFEEDDETECTIONRESPONSE, One(TWTY_UINT16, TWDP_CONTINUE)},
        {ICAP_BRIGHTNESS, Range(Fixed(-1000), Fixed(1000), Fixed(1), 0)},
        {ICAP_CONTRAST, Range(Fixed(-1000), Fixed(1000), Fixed(1), 0)},
        {ICAP_FILTER, One(TWTY_UINT16, TWFT_NONE)},
        {ICAP_HALFTONES, Texts({"Bayer", "Halftone"}, 0, TWTY_STR32)},
        {ICAP_ORIENTATION, One(TWTY_UINT16, 0)},
        {ICAP_ROTATION, One(TWTY_FIX32, 0)},
        {ICAP_SUPPORTEDSIZES, One(TWTY_UINT16, 1)},
        {ICAP_THRESHOLD, One(TWTY_FIX32, Fixed(128))},
        {ICAP_BITDEPTHREDUCTION, One(TWTY_UINT16, TWBR_THRESHOLD)},
        {ICAP_AUTODISCARDBLANKPAGES, One(TWTY_INT32, TWBP_DISABLE)},
        {ICAP_NOISEFILTER, One(TWTY_INT32, TWNF_NONE)},
        {ICAP_OVERSCAN, One(TWTY_UINT16, TWOV_NONE)},
        {ICAP_AUTOMATICBORDERDETECTION, One(TWTY_BOOL, 0)},
        {ICAP_AUTOMATICDESKEW, One(TWTY_BOOL, 0)},
        {ICAP_AUTOMATICROTATE, One(TWTY_BOOL, 0)},
        {ICAP_JPEGQUALITY, One(TWTY_INT16, 80)},
        {ICAP_AUTOMATICLENGTHDETECTION, One(TWTY_BOOL, 0)},
        {ICAP_AUTOMATICCOLORENABLED, One(TWTY_BOOL, 0)},
        {ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE, One(TWTY_UINT16, TWPT_BW)},
        {CUSTCAP_SCANSOURCE, Texts({"ADF Front", "ADF Duplex"}, 0)},
        {CUSTCAP_MIRROR, One(TWTY_BOOL, 0)},
        {CUSTCAP_EDGECLEANUP, One(TWTY_INT32, 0)},
        {CUSTCAP_LONGDOCUMENT, One(TWTY_BOOL, 0)},
        {CUSTCAP_BACKSIDEROTATION, One(TWTY_UINT16, 0)},
        {CUSTCAP_MANUALFEED, One(TWTY_UINT16, 0)},
        {CUSTCAP_PAGEVALUE, One(TWTY_INT32, 7)},
        {CUSTCAP_VRSMODE, One(TWTY_UINT16, 0)},
        {CUSTCAP_JPEGTRANSFER, One(TWTY_BOOL, 0)},
        {CUSTCAP_FLIPBACKSIDE, One(TWTY_BOOL, 0)},
        {CUSTCAP_COLORCORRECTION, Texts({""}, 0)},
        {CUSTCAP_PAGELENGTHLIMIT, One(TWTY_BOOL, 1)},
        {CUSTCAP_VRSGAMMA, One(TWTY_BOOL, 0)},
        {CUSTCAP_KP4SESSION, One(TWTY_BOOL, 0)},
        {CUSTCAP_MULTICROP, One(TWTY_BOOL, 0)},
    };
    // merge moves over the entries whose ids are not in the map yet; for an id in both, the entry
    // listed above would stay. The unit-dependent ids therefore belong in UnitCapabilities alone,
    // where SetUnits can replace them too.
    capabilities.merge(UnitCapabilities(TWUN_INCHES));
    return capabilities;
}

// Fixed-point items match within 1/4096: a value converted between units loses its last bits.
bool SameItem(std::uint16_t type, std::int64_t item, std::int64_t value)
{
    // 16 raw steps of 1/65536 make the 1/4096. For an item of 300 (raw 19660800) a value of
    // 19660790 matches, while 19660783, 17 steps away, does not. Other types must be equal.
    return type == TWTY_FIX32 ? std::llabs(item - value) <= 16 : item == value;
}

// The width in bytes of one numeric item inside a container. The 16-bit integers and TWTY_BOOL
// take the final 2; strings do not come here but get their width from StringStride.
std::size_t ItemWidth(std::uint16_t type)
{
    if (type == TWTY_INT8 || type == TWTY_UINT8)
        return 1;
    if (type == TWTY_INT32 || type == TWTY_UINT32 || type == TWTY_FIX32)
        return 4;
    return 2;
}

// A range test, which works because the string type codes of TWAIN follow one another from
// TWTY_STR32 to TWTY_STR255.
bool IsString(std::uint16_t type) { return type >= TWTY_STR32 && type <= TWTY_STR255; }
std::size_t StringStride(std::uint16_t type)
{
    // These are the sizes of TWAIN's fixed string types, with room for the terminator: TW_STR32
    // takes 34 bytes and TW_STR255 takes 256. Items of a string list lie exactly this far apart.
    switch (type) {
    case TWTY_STR32: return 34;
    case TWTY_STR64: return 66;
    case TWTY_STR128: return 130;
    default: return 256;
    }
}

// A raw value as the item bits of its type (fixed point: Whole then Frac).
std::uint32_t ItemBits(std::uint16_t type, std::int64_t raw)
{
    // TW_FIX32 stores the signed whole part first, which is the low half of the little-endian
    // word. 1.5 is raw 0x18000 and gives 0x80000001. For -0.5 (raw -32768) the shift rounds down
    // to whole -1 with the fraction 0x8000, giving 0x8000FFFF.
    if (type == TWTY_FIX32) {
        const auto whole = static_cast<std::uint16_t>(static_cast<std::int16_t>(raw >> 16));
        return whole | (static_cast<std::uint32_t>(raw & 0xFFFF) << 16);
    }
    // Keeps the low 32 bits; Put then cuts them to the item's width. A TWTY_INT16 of -1 becomes
    // 0xFFFFFFFF here and is stored as 0xFFFF.
    return static_cast<std::uint32_t>(raw);
}

// The inverse of ItemBits. Get returns bits without a sign, so the sign has to be restored by
// type: 0xFFFF is -1 as TWTY_INT16 and 65535 as TWTY_UINT16. For fixed point, 0x8000FFFF gives -1
// * 65536 + 32768, which is -32768 or -0.5.
std::int64_t RawOf(std::uint16_t type, std::uint32_t bits)
{
    switch (type) {
    case TWTY_INT8: return static_cast<std::int8_t>(bits);
    case TWTY_INT16: return static_cast<std::int16_t>(bits);
    case TWTY_INT32: return static_cast<std::int32_t>(bits);
    case TWTY_UINT8: return static_cast<std::uint8_t>(bits);
    case TWTY_UINT16:
    case TWTY_BOOL: return static_cast<std::uint16_t>(bits);
    case TWTY_FIX32: return static_cast<std::int64_t>(static_cast<std::int16_t>(bits & 0xFFFF)) * 65536 + (bits >> 16);
    default: return bits;
    }
}

// Writes the low byte first and byte by byte, because container fields are packed and start at
// offsets such as 2 or 6, where a 4-byte store could be unaligned. 0x1234 with width 2 becomes
// 0x34, 0x12.
void Put(std::uint8_t* at, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads what Put writes. Bits above the width stay zero, so a negative narrow item needs RawOf to
// become negative again.
std::uint32_t Get(const std::uint8_t* at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

// What the source keeps for one application identity. It is created by MSG_OPENDS, also by a
// refused one, and read and changed under the source's lock.
struct Session {
    TW_IDENTITY app{};
    // The TWAIN state: 4 open, 5 enabled, 6 page ready, 7 transferring. A refused open is parked
    // in 3, which keeps its condition readable but does not count as an open session.
    int state = 4;
    // Why the last failure happened. Fail stores it, and the next DAT_STATUS hands it out and sets
    // it back to TWCC_SUCCESS.
    std::uint16_t condition = TWCC_SUCCESS;
    std::size_t page = 0;      // the page being delivered
    std::int32_t rowsSent = 0;
    // Set while a posted wake message is outstanding. It lets DAT_EVENT act on one wake message
    // per enable and ignore one that arrives after a disable.
    bool wakePending = false;
    DWORD ownerThread = 0;
    // The callback thread of Delivery::WorkerThread. It must be joined before the session is
    // erased or given another worker, since std::thread ends the process when a joinable one is
    // destroyed or assigned over; Disable does the join.
    std::thread worker;
};

// One mutex guards the whole source. The test controls and Entry take it, and the private methods
// expect it to be held; those that may have to let go of it get the guard as an argument. It is
// not recursive, so it must be free whenever the manager is called back, because the application
// may answer from inside the callback with further triplets.
class StandInDs final : public Control {
public:
    StandInDs() { Reset(); }

    // Restores the scripted scanner but leaves sessions, the manager's entry points and the image
    // layout as they are, so it can run while a session is open.
    void Reset() override
    {
        std::lock_guard guard(lock_);
        capabilities_ = DefaultCapabilities();
        delivery_ = Delivery::PostedMessage;
        pages_ = {Page{}};
        faults_.clear();
        log_.clear();
        maxSessions_ = 4;
        openFailure_ = 0;
        enableAnswer_ = TWRC_SUCCESS;
        unit_ = TWUN_INCHES;
    }
    void SetUnits(std::uint16_t unit) override
    {
        std::lock_guard guard(lock_);
        unit_ = unit;
        // Overwrites these entries, including what a test had put there with SetCapability. A test
        // that wants its own resolution list in another unit must set it after the unit.
        for (auto& [id, capability] : UnitCapabilities(unit))
            capabilities_[id] = capability;
    }
    void SetDelivery(Delivery delivery) override { std::lock_guard guard(lock_); delivery_ = delivery; }
    void SetPages(const std::vector<Page>& pages) override { std::lock_guard guard(lock_); pages_ = pages; }
    void SetCapability(std::uint16_t id, const Capability& capability) override
    {
        std::lock_guard guard(lock_);
        capabilities_[id] = capability;
    }
    Capability GetCapability(std::uint16_t id) override
    {
        std::lock_guard guard(lock_);
        return capabilities_[id];
    }
    void AddFault(const Fault& fault) override { std::lock_guard guard(lock_); faults_.push_back(fault); }
    void SetMaxSessions(int sessions) override { std::lock_guard guard(lock_); maxSessions_ = sessions; }
    void SetOpenFailure(std::uint16_t condition) override { std::lock_guard guard(lock_); openFailure_ = condition; }
    void SetEnableAnswer(std::uint16_t returnCode) override
    {
        std::lock_guard guard(lock_);
        enableAnswer_ = returnCode;
    }
    std::vector<LogEntry> Log() override { std::lock_guard guard(lock_); return log_; }
    void ClearLog() override { std::lock_guard guard(lock_); log_.clear(); }
    int OpenSessions() override
    {
        std::lock_guard guard(lock_);
        return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                              [](const auto& entry) { return entry.second.state >= 4; }));
    }

    TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    TW_UINT16 Handle(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                     LogEntry& entry);
    // Records the condition for the later DAT_STATUS and returns TWRC_FAILURE, so callers can
    // return its result directly. The session may be null, as when a fault strikes a triplet that
    // comes before the open.
    TW_UINT16 Fail(Session* session, std::uint16_t condition)
    {
        if (session)
            session->condition = condition;
        return TWRC_FAILURE;
    }
    bool Faulted(const LogEntry& entry, Fault& fault);
    TW_UINT16 OpenSession(TW_IDENTITY* origin);
    TW_UINT16 CloseSession(std::uint32_t id, std::unique_lock<std::mutex>& guard);
    TW_UINT16 CapabilityTriplet(Session& session, TW_UINT16 msg, TW_CAPABILITY& request, LogEntry& entry);
    TW_UINT16 SetCapability(Session& session, TW_CAPABILITY& request, LogEntry& entry);
    TW_HANDLE BuildContainer(const Capability& capability, bool currentOnly, std::uint16_t& kind);
    TW_UINT16 Enable(Session& session, std::unique_lock<std::mutex>& guard);
    void Disable(Session& session, std::unique_lock<std::mutex>& guard);
    void Notify(const TW_IDENTITY& app);
    TW_UINT16 MemoryTransfer(Session& session, TW_IMAGEMEMXFER& transfer);
    TW_UINT16 ExtImageInfo(Session& session, std::uint8_t* request);
    TW_UINT16 EndTransfer(Session& session, TW_PENDINGXFERS& pending);
    // Null once the page index has run past the list, which is how a reset or the end of the last
    // page shows. The pointer leads into pages_, which SetPages replaces, so it must not be kept
    // beyond the lock.
    const Page* CurrentPage(const Session& session) const
    {
        return session.page < pages_.size() ? &pages_[session.page] : nullptr;
    }
    static std::int32_t BytesPerRow(const Page& page)
    {
        // Bits are rounded up to whole bytes, then to a multiple of four. 8 pixels of 24 bits make
        // 24 bytes; 10 pixels of 1 bit make 2 bytes, padded to 4.
        return ((page.width * page.bitsPerPixel + 7) / 8 + 3) / 4 * 4;
    }

    std::mutex lock_;
    std::map<std::uint16_t, Capability> capabilities_;
    Delivery delivery_ = Delivery::PostedMessage;
    std::vector<Page> pages_;
    std::vector<Fault> faults_;
    std::vector<LogEntry> log_;
    int maxSessions_ = 4;
    std::uint16_t openFailure_ = 0;
    std::uint16_t enableAnswer_ = TWRC_SUCCESS;
    std::uint16_t unit_ = TWUN_INCHES;
    // Keyed by the Id in the application's identity. A std::map keeps references to its elements
    // valid while others are added or erased, so a Session& can be held across an unlock as long
    // as that session itself is not erased.
    std::map<std::uint32_t, Session> sessions_;
    // The manager's entry points, shared by the sessions. Containers and information blocks are
    // allocated and locked through them, so DAT_ENTRYPOINT must have delivered them before the
    // first such triplet.
    TW_ENTRYPOINT manager_{};
    TW_IMAGELAYOUT layout_{};
};

// Returns a reference to the pointer, so that SourceRelease can delete the source and clear the
// same pointer. The source is made on the first call and, living on the heap, is not destroyed
// along with the library's statics.
StandInDs*& SourcePointer()
{
    static StandInDs* source = new StandInDs; // outlives the manager's last call at exit
    return source;
}

StandInDs& Source() { return *SourcePointer(); }

// Frees the source when the library is unloaded (or the process ends) with no session open:
// nobody can call it then. An open session keeps it for calls that come while statics go away.
struct SourceRelease {
    ~SourceRelease()
    {
        StandInDs*& source = SourcePointer();
        if (source->OpenSessions() == 0) {
            delete source;
            source = nullptr;
        }
    }
} g_sourceRelease;

// Looks for the first injected fault that strikes this triplet. With `passing` at 2, two matching
// triplets go by and the third fails. A fault that lets the triplet pass does not end the search,
// so a later one in the list can still strike it.
bool StandInDs::Faulted(const LogEntry& entry, Fault& found)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->group == entry.group && it->dat == entry.dat && it->msg == entry.msg &&
            (it->capability == 0 || it->capability == entry.capability)) {
            if (it->passing > 0) {
                --it->passing;
                continue;
            }
            // Copied out before the erase, which destroys the element; the iterator is not valid
            // afterwards either, hence the return straight after it.
            found = *it;
            if (it->once)
                faults_.erase(it);
            return true;
        }
    }
    return false;
}

// Takes the lock, applies injected faults, then handles the triplets that may have to release the
// lock and passes the others to Handle. A log entry carries the state the session had on arrival,
// so it is filled in before anything changes that state.
TW_UINT16 StandInDs::Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    std::unique_lock guard(lock_);
    LogEntry entry;
    entry.group = group;
    entry.dat = dat;
    entry.msg = msg;
    // Looks up with contains first, because operator[] alone would create a session for an unknown
    // identity. Without a session the state logged is 3.
    Session* session = origin ? (sessions_.contains(origin->Id) ? &sessions_[origin->Id] : nullptr) : nullptr;
    entry.state = session ? session->state : 3;
    if (dat == DAT_CAPABILITY && data)
        entry.capability = static_cast<TW_CAPABILITY*>(data)->Cap;
    Fault fault;
    // A fault strikes before the triplet has had an effect, so page and state stay as they were.
    // The entry is logged before the throw; the guard frees the lock as the exception leaves.
    if (Faulted(entry, fault)) {
        entry.returnCode = TWRC_FAILURE;
        log_.push_back(entry);
        if (fault.throws)
            throw std::runtime_error("injected fault");
        return Fail(session, fault.condition);
    }
    TW_UINT16 rc;
    // Logged before Enable runs: with Delivery::InsideEnable the application may send triplets
    // from the callback, and those must follow the enable in the log. The return code is not known
    // yet at this point.
    if (dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS && session) {
        log_.push_back(entry);
        rc = Enable(*session, guard);
        return rc;
    }
    // Logged after Disable, which may wait for the worker; triplets sent from the worker's
    // callback in that time come before the disable in the log.
    if (dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS && session) {
        Disable(*session, guard);
        log_.push_back(entry);
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
        log_.push_back(entry);
        return origin ? CloseSession(origin->Id, guard) : TWRC_FAILURE;
    }
    rc = Handle(origin, group, dat, msg, data, entry);
    entry.returnCode = rc;
    log_.push_back(entry);
    // Handle has accepted the wake message, and the callback follows here, after the lock is
    // released. The identity is copied first because the session may be closed by another call as
    // soon as the lock is free.
    if (dat == DAT_EVENT && rc == TWRC_DSEVENT && session) {
        const TW_IDENTITY app = session->app;
        guard.unlock();
        Notify(app);
    }
    return rc;
}

// Runs with the lock held. The identity query, the entry points and the open come before the
// session lookup, since they arrive when no session exists yet. Failures up to that lookup return
// without a condition; later ones leave it in the session through Fail.
TW_UINT16 StandInDs::Handle(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                            LogEntry& entry)
{
    // This private query is for a caller that has not opened the source: it must come without an
    // origin and needs a buffer to fill.
    if (group == DG_CONTROL && dat == DAT_IDENTITY && msg == CUSTMSG_GETIDENTITY) {
        if (origin || !data)
            return TWRC_FAILURE;
        TW_IDENTITY identity{};
        identity.Version = {1, 0, TWLG_USA, TWCY_USA, "stand-in"};
        identity.ProtocolMajor = 2;
        identity.ProtocolMinor = 2;
        identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
        std::strcpy(identity.Manufacturer, "Corvane");
        std::strcpy(identity.ProductFamily, "ZNR");
        std::strcpy(identity.ProductName, "Norvy Q480 Scanner");
        *static_cast<TW_IDENTITY*>(data) = identity;
        return TWRC_SUCCESS;
    }
    // The private user-interface messages carry their value in place of data, 0 among them.
    if (!origin || (!data && dat != DAT_USERINTERFACE))
        return TWRC_FAILURE;
    if (dat == DAT_ENTRYPOINT && msg == MSG_SET) {
        const auto* points = static_cast<TW_ENTRYPOINT*>(data);
        // A structure of another size would have its function pointers in other places, so it is
        // refused and the entry points already held stay.
        if (points->Size != sizeof(TW_ENTRYPOINT))
            return TWRC_FAILURE;
        manager_ = *points;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY && msg == MSG_OPENDS)
        return OpenSession(origin);
    auto found = sessions_.find(origin->Id);
    if (found == sessions_.end())
        return TWRC_FAILURE;
    Session& session = found->second;
    switch (dat) {
    case DAT_STATUS: {
        static_cast<TW_STATUS*>(data)->ConditionCode = session.condition;
        session.condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    case DAT_CAPABILITY:
        return CapabilityTriplet(session, msg, *static_cast<TW_CAPABILITY*>(data), entry);
    case DAT_USERINTERFACE: // the private messages carry their value in place of data
        entry.values.push_back(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(data)));
        return TWRC_SUCCESS;
    // The other half of the posted delivery. The wake message moves the session from 5 to 6, and
    // TWRC_DSEVENT makes Entry call the application back. TWMessage stays MSG_NULL because the
    // ready notice goes by callback. Other messages get TWRC_NOTDSEVENT, which leaves them to the
    // application.
    case DAT_EVENT: {
        auto* event = static_cast<TW_EVENT*>(data);
        const auto* message = static_cast<const MSG*>(event->pEvent);
        if (message && message->message == kWakeMessage && session.wakePending) {
            session.wakePending = false;
            session.state = 6;
            event->TWMessage = MSG_NULL;
            return TWRC_DSEVENT;
        }
        return TWRC_NOTDSEVENT;
    }
    case DAT_SETUPMEMXFER:
        *static_cast<TW_SETUPMEMXFER*>(data) = {1024, 1024 * 1024, 65536};
        return TWRC_SUCCESS;
    case DAT_PENDINGXFERS:
        // Drops the remaining pages by moving the index past the end: CurrentPage is null from
        // then on, and image information and transfers fail with TWCC_SEQERROR until the next
        // enable starts again at page 0.
        if (msg == MSG_RESET) {
            session.page = pages_.size();
            static_cast<TW_PENDINGXFERS*>(data)->Count = 0;
            session.state = 5;
            return TWRC_SUCCESS;
        }
        return EndTransfer(session, *static_cast<TW_PENDINGXFERS*>(data));
    case DAT_CUSTOMDSDATA: {
        const auto* custom = static_cast<TW_CUSTOMDSDATA*>(data);
        entry.values.push_back(custom->InfoLength);
        if (auto* bytes = static_cast<const char*>(manager_.DSM_MemLock(custom->hData))) {
            // Assigned with its length, so zero bytes inside the data reach the log. The length is
            // logged even when the block cannot be locked.
            entry.text.assign(bytes, custom->InfoLength);
            manager_.DSM_MemUnlock(custom->hData);
        }
        return TWRC_SUCCESS;
    }
    case DAT_IMAGEINFO: {
        const Page* page = CurrentPage(session);
        if (!page || session.state < 6)
            return Fail(&session, TWCC_SEQERROR);
        TW_IMAGEINFO info{};
        // The page's resolution is per inch and is converted to the unit the source runs in. 300
        // in centimetres gives raw 7740472, sent as Whole 118 and Frac 7224.
        const std::int64_t perUnit = Fixed(page->resolution / PerInch(unit_));
        info.XResolution = {static_cast<TW_INT16>(perUnit >> 16), static_cast<TW_UINT16>(perUnit & 0xFFFF)};
        info.YResolution = info.XResolution;
        info.ImageWidth = page->width;
        info.ImageLength = page->length;
        info.BitsPerPixel = page->bitsPerPixel;
        info.SamplesPerPixel = page->pixelType == TWPT_RGB ? 3 : 1;
        info.PixelType = page->pixelType;
        info.Compression = page->compression;
        *static_cast<TW_IMAGEINFO*>(data) = info;
        return TWRC_SUCCESS;
    }
    case DAT_IMAGELAYOUT:
        // The layout is one for the whole source, not one per session. A set is stored unchecked
        // and logged as raw left, top, right and bottom; an edge of 8.5 appears as 8 * 65536 +
        // 32768 = 557056.
        if (msg == MSG_SET) {
            layout_ = *static_cast<TW_IMAGELAYOUT*>(data);
            for (TW_FIX32 edge : {layout_.Frame.Left, layout_.Frame.Top, layout_.Frame.Right, layout_.Frame.Bottom})
                entry.values.push_back(static_cast<std::int64_t>(edge.Whole) * 65536 + edge.Frac);
        } else {
            *static_cast<TW_IMAGELAYOUT*>(data) = layout_;
        }
        return TWRC_SUCCESS;
    case DAT_IMAGEMEMXFER:
        entry.values.push_back(static_cast<TW_IMAGEMEMXFER*>(data)->Memory.Length);
        return MemoryTransfer(session, *static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_GRAYRESPONSE:
    case DAT_RGBRESPONSE: {
        const auto* table = static_cast<const TW_ELEMENT8*>(data);
        // Packs one table element into one logged number, the index in the lowest byte: index 1
        // with channels 2, 3 and 4 gives 0x04030201. The last channel is widened first, so that a
        // value above 127 does not turn the sum negative.
        for (int i = 0; i < 256; ++i)
            entry.values.push_back(table[i].Index | table[i].Channel1 << 8 | table[i].Channel2 << 16 |
                                   static_cast<std::int64_t>(table[i].Channel3) << 24);
        return TWRC_SUCCESS;
    }
    case CUSTDAT_EXTIMAGEINFO:
        return ExtImageInfo(session, static_cast<std::uint8_t*>(data));
    default:
        return Fail(&session, TWCC_BADPROTOCOL);
    }
}

TW_UINT16 StandInDs::OpenSession(TW_IDENTITY* origin)
{
    if (openFailure_ != 0) {
        // No session exists for the status query, so the condition goes to a parked one.
        sessions_[origin->Id].condition = openFailure_;
        sessions_[origin->Id].state = 3;
        return TWRC_FAILURE;
    }
    // The caller's own identity is left out, so opening again under the same Id does not use up a
    // place. With a maximum of 4, the open is refused when four other sessions are in state 4 or
    // above.
    const auto open = std::count_if(sessions_.begin(), sessions_.end(),
                                    [&](const auto& entry) { return entry.first != origin->Id && entry.second.state >= 4; });
    if (open >= maxSessions_) {
        sessions_[origin->Id].condition = TWCC_MAXCONNECTIONS;
        sessions_[origin->Id].state = 3;
        return TWRC_FAILURE;
    }
    Session& session = sessions_[origin->Id];
    session.app = *origin;
    session.state = 4;
    session.ownerThread = GetCurrentThreadId();
    return TWRC_SUCCESS;
}

TW_UINT16 StandInDs::CloseSession(std::uint32_t id, std::unique_lock<std::mutex>& guard)
{
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return TWRC_SUCCESS; // closing what is not open is tolerated
    // Joins a running worker first, since erasing the session destroys its thread object.
    Disable(found->second, guard);
    sessions_.erase(id);
    return TWRC_SUCCESS;
}

// Builds the packed container in a block from the manager and hands the handle over; it is not
// freed here. `kind` returns the container actually built, which can differ from the capability's
// own. A failed lock returns the handle as it is, and CapabilityTriplet reports a null one as
// TWCC_LOWMEMORY.
TW_HANDLE StandInDs::BuildContainer(const Capability& capability, bool currentOnly, std::uint16_t& kind)
{
    const bool strings = IsString(capability.itemType);
    const std::size_t width = strings ? StringStride(capability.itemType) : ItemWidth(capability.itemType);
    const std::size_t count = strings ? capability.texts.size() : capability.values.size();
    kind = capability.kind;
    // For the current value an enumeration shrinks to one value, and so does a string array.
    // Numeric arrays and ranges stay whole, the range because it carries its current value itself.
    if (currentOnly && !capability.wholeOnGetCurrent && (kind == TWON_ENUMERATION || (strings && kind != TWON_ONEVALUE)))
        kind = TWON_ONEVALUE;
    std::size_t size = 0;
    // Headers are a 2-byte item type plus 4-byte fields: the count for an array (6), count,
    // current and default index for an enumeration (14), five values for a range (22). A single
    // value has at least 4 bytes for its item. Seven 4-byte resolutions take 14 + 28 = 42 bytes.
    switch (kind) {
    case TWON_ONEVALUE: size = 2 + std::max<std::size_t>(width, 4); break;
    case TWON_ARRAY: size = 6 + width * count; break;
    case TWON_ENUMERATION: size = 14 + width * count; break;
    default: size = 22; break;
    }
    TW_HANDLE handle = manager_.DSM_MemAllocate(static_cast<TW_UINT32>(size));
    auto* data = static_cast<std::uint8_t*>(manager_.DSM_MemLock(handle));
    if (!data)
        return handle;
    Put(data, capability.itemType, 2);
    auto item = [&](std::uint8_t* at, std::size_t index) {
        if (strings) {
            const std::string& text = index < capability.texts.size() ? capability.texts[index] : std::string();
            std::memcpy(at, text.data(), std::min(text.size(), width - 1));
        } else if (index < capability.values.size()) {
            Put(at, ItemBits(capability.itemType, capability.values[index]), width);
        }
    };
    switch (kind) {
    case TWON_ONEVALUE:
        // An enumeration that was shrunk to one value answers its selected item; a single value or
        // a shrunk string array answers its first.
        item(data + 2, capability.kind == TWON_ENUMERATION ? capability.currentIndex : 0);
        break;
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        const std::size_t header = kind == TWON_ARRAY ? 6 : 14;
        Put(data + 2, static_cast<std::uint32_t>(count), 4);
        if (kind == TWON_ENUMERATION) {
            // The two fields are the current and the default index. The source keeps no separate
            // default, so both get the current one; the range below does the same at offsets 14
            // and 18.
            Put(data + 6, capability.currentIndex, 4);
            Put(data + 10, capability.currentIndex, 4);
        }
        for (std::size_t i = 0; i < count; ++i)
            item(data + header + i * width, i);
        break;
    }
    default:
        for (auto [offset, value] : {std::pair{2, capability.minimum}, {6, capability.maximum}, {10, capability.step},
                                     {14, capability.current}, {18, capability.current}})
            Put(data + offset, ItemBits(capability.itemType, value), 4);
        break;
    }
    manager_.DSM_MemUnlock(handle);
    return handle;
}

TW_UINT16 StandInDs::CapabilityTriplet(Session& session, TW_UINT16 msg, TW_CAPABILITY& request, LogEntry& entry)
{
    auto found = capabilities_.find(request.Cap);
    if (found == capabilities_.end() || found->second.unsupported)
        return Fail(&session, TWCC_CAPUNSUPPORTED);
    if (msg == MSG_SET)
        return SetCapability(session, request, entry);
    if (msg != MSG_GET && msg != MSG_GETCURRENT)
        return Fail(&session, TWCC_CAPBADOPERATION);
    request.hContainer = BuildContainer(found->second, msg == MSG_GETCURRENT, request.ConType);
    return request.hContainer ? TWRC_SUCCESS : Fail(&session, TWCC_LOWMEMORY);
}

// Reads the container into the log entry first and judges it afterwards, so a set that is refused
// for its value still shows in the log what was asked for. Sets are taken in state 4, before the
// source is enabled.
TW_UINT16 StandInDs::SetCapability(Session& session, TW_CAPABILITY& request, LogEntry& entry)
{
    if (session.state != 4)
        return Fail(&session, TWCC_SEQERROR);
    Capability& capability = capabilities_[request.Cap];
    auto* data = static_cast<const std::uint8_t*>(manager_.DSM_MemLock(request.hContainer));
    if (!data)
        return Fail(&session, TWCC_BADVALUE);
    entry.container = request.ConType;
    entry.itemType = static_cast<std::uint16_t>(Get(data, 2));
    std::vector<std::int64_t> values;
    if (IsString(entry.itemType)) {
        entry.text.assign(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2), 255));
    } else if (request.ConType == TWON_ARRAY) {
        const std::uint32_t count = Get(data + 2, 4);
        for (std::uint32_t i = 0; i < count && i < 1; ++i)
            values.push_back(RawOf(entry.itemType, Get(data + 6, ItemWidth(entry.itemType))));
    } else {
        values.push_back(RawOf(entry.itemType, Get(data + 2, ItemWidth(entry.itemType))));
    }
    // What is needed has been copied by now, so the block is unlocked once here, ahead of the
    // several returns below.
    manager_.DSM_MemUnlock(request.hContainer);
    entry.values = values;
    if (capability.refuse != 0)
        return Fail(&session, capability.refuse);
    if (IsString(entry.itemType)) {
        // A known text becomes the selected one. An unknown text replaces the content when there
        // is a single value or at most one text, and is refused when the list offers a choice: two
        // entries such as "ADF Front" and "ADF Duplex" accept no third.
        auto it = std::find(capability.texts.begin(), capability.texts.end(), entry.text);
        if (it != capability.texts.end())
            capability.currentIndex = static_cast<std::uint32_t>(it - capability.texts.begin());
        else if (capability.kind == TWON_ONEVALUE || capability.texts.size() <= 1)
            capability.texts = {entry.text};
        else
            return Fail(&session, TWCC_BADVALUE);
        return TWRC_SUCCESS;
    }
    if (capability.kind == TWON_ENUMERATION) {
        if (values.empty())
            return Fail(&session, TWCC_BADVALUE);
        // A set moves the index and leaves the list alone: 200 on the default resolutions changes
        // the index from 3 to 2. The comparison goes by the item type the caller sent, so the
        // tolerance applies when the value came as fixed point.
        auto it = std::find_if(capability.values.begin(), capability.values.end(),
                               [&](std::int64_t item) { return SameItem(entry.itemType, item, values.front()); });
        if (it == capability.values.end())
            return Fail(&session, TWCC_BADVALUE);
        capability.currentIndex = static_cast<std::uint32_t>(it - capability.values.begin());
    } else if (capability.kind == TWON_RANGE) {
        // Both bounds are allowed values. The step is not part of the test, so a value between two
        // steps is stored as sent.
        if (values.empty() || values.front() < capability.minimum || values.front() > capability.maximum)
            return Fail(&session, TWCC_BADVALUE);
        capability.current = values.front();
    } else {
        // A capability without a list of choices takes on the form of the set: an array capability
        // set with a single value answers as a single value from then on.
        capability.kind = request.ConType == TWON_ARRAY ? TWON_ARRAY : TWON_ONEVALUE;
        capability.values = values;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 StandInDs::Enable(Session& session, std::unique_lock<std::mutex>& guard)
{
    if (session.state != 4)
        return Fail(&session, TWCC_SEQERROR);
    if (pages_.empty()) // a refused enable leaves the session where it was
        return Fail(&session, TWCC_NOMEDIA);
    // The session is made ready from the first page before any callback can run, since the
    // application may ask for the page from inside it.
    session.state = 5;
    session.page = 0;
    session.rowsSent = 0;
    const TW_IDENTITY app = session.app;
    switch (delivery_) {
    case Delivery::PostedMessage:
        session.wakePending = true;
        // Posted to the thread that enables, which must therefore run a message loop and pass its
        // messages to the source as DAT_EVENT. Until it does, the session stays in state 5.
        PostThreadMessageW(GetCurrentThreadId(), kWakeMessage, 0, 0);
        break;
    case Delivery::InsideEnable:
        // State 6 is set before the callback, because DAT_IMAGEINFO and the memory transfer refuse
        // anything lower. The lock is released around the call so that such triplets can enter.
        session.state = 6;
        guard.unlock();
        Notify(app);
        guard.lock();
        break;
    case Delivery::WorkerThread:
        session.state = 6;
        // The thread starts while Entry still holds the lock, so triplets sent from its callback
        // wait until the enable has returned. The identity is captured by value and does not
        // depend on the session.
        session.worker = std::thread([this, app] { Notify(app); });
        break;
    case Delivery::Never:
        break;
    }
    return enableAnswer_;
}

void StandInDs::Disable(Session& session, std::unique_lock<std::mutex>& guard)
{
    // The worker must be gone before the manager may unload the library.
    if (session.worker.joinable()) {
        // Moved out of the session while the lock is held, so a second disable finds nothing left
        // to join. The join itself needs the lock free, because the worker's callback may be
        // waiting for it in Entry. A thread cannot join itself, so that callback must not disable
        // or close the session.
        std::thread worker = std::move(session.worker);
        guard.unlock();
        worker.join();
        guard.lock();
    }
    session.wakePending = false;
    session.state = 4;
}

// Sends MSG_XFERREADY to the application through the manager and must be called without the lock.
// Without a manager entry point it does nothing.
void StandInDs::Notify(const TW_IDENTITY& app)
{
    TW_IDENTITY source{};
    TW_IDENTITY destination = app;
    TW_CALLBACK callback{nullptr, 0, static_cast<TW_INT16>(MSG_XFERREADY)};
    if (manager_.DSM_Entry)
        manager_.DSM_Entry(&source, &destination, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback);
}

// Delivers as many whole rows as the buffer holds and remembers in rowsSent where to go on. The
// default page has 4 rows of 24 bytes: a 60-byte buffer has room for 2, so the first call returns
// rows 0 and 1 with TWRC_SUCCESS and the second returns rows 2 and 3 with TWRC_XFERDONE.
TW_UINT16 StandInDs::MemoryTransfer(Session& session, TW_IMAGEMEMXFER& transfer)
{
    const Page* page = CurrentPage(session);
    if (!page || session.state < 6)
        return Fail(&session, TWCC_SEQERROR);
    if (page->failCondition != 0)
        return Fail(&session, page->failCondition);
    session.state = 7;
    const std::int32_t bytesPerRow = BytesPerRow(*page);
    // The rows delivered may differ from the length announced. A page of unknown length (-1)
    // without a row count of its own delivers one row.
    const std::int32_t rows = page->rows > 0 ? page->rows : std::max(page->length, 1);
    const std::int32_t room = static_cast<std::int32_t>(transfer.Memory.Length) / bytesPerRow;
    const std::int32_t count = std::min(room, rows - session.rowsSent);
    auto* out = static_cast<std::uint8_t*>(transfer.Memory.TheMem);
    for (std::int32_t row = 0; out && row < count; ++row)
        for (std::int32_t x = 0; x < bytesPerRow; ++x)
            out[row * bytesPerRow + x] = PageByte(session.rowsSent + row, x);
    transfer.Compression = page->compression;
    transfer.BytesPerRow = static_cast<TW_UINT32>(bytesPerRow);
    transfer.Columns = static_cast<TW_UINT32>(page->width);
    transfer.Rows = static_cast<TW_UINT32>(std::max(count, 0));
    transfer.YOffset = static_cast<TW_UINT32>(session.rowsSent);
    transfer.BytesWritten = static_cast<TW_UINT32>(std::max(count, 0) * bytesPerRow);
    session.rowsSent += std::max(count, 0);
    // With endsOnFurtherCall the call that delivers the last rows still answers TWRC_SUCCESS; the
    // next one finds no rows left, reports zero and answers TWRC_XFERDONE.
    if (session.rowsSent < rows || (page->endsOnFurtherCall && count > 0))
        return TWRC_SUCCESS;
    return TWRC_XFERDONE;
}

TW_UINT16 StandInDs::ExtImageInfo(Session& session, std::uint8_t* request)
{
    const Page* page = CurrentPage(session);
    if (!page)
        return Fail(&session, TWCC_SEQERROR);
    std::uint32_t count = 0;
    // The request is a 4-byte count followed by entries, entry i at byte 4 + 12 * i. Entries are
    // copied out and back with memcpy because they need not be aligned for direct access.
    std::memcpy(&count, request, 4);
    std::map<std::uint16_t, std::size_t> used; // answers handed out per identifier
    for (std::uint32_t i = 0; i < count; ++i) {
        TW_INFO info;
        std::memcpy(&info, request + 4 + 12 * i, sizeof(info));
        auto answers = page->extInfo.find(info.InfoID);
        // Repeating an identifier asks for its next answer. With two barcode answers scripted,
        // three entries of that identifier get the first, the second and TWRC_INFONOTSUPPORTED.
        const std::size_t next = used[info.InfoID]++;
        if (answers == page->extInfo.end() || next >= answers->second.size()) {
            info.ReturnCode = TWRC_INFONOTSUPPORTED;
        } else {
            const ExtInfoAnswer& answer = answers->second[next];
            info.ItemType = answer.itemType;
            info.NumItems = 1;
            info.ReturnCode = answer.returnCode;
            info.Item = answer.item;
            if (answer.itemType == TWTY_HANDLE) {
                // The block goes to the caller inside the item and is not freed here. It is one
                // byte longer than the text.
                TW_HANDLE text = manager_.DSM_MemAllocate(static_cast<TW_UINT32>(answer.text.size() + 1));
                if (auto* bytes = static_cast<char*>(manager_.DSM_MemLock(text))) {
                    std::memcpy(bytes, answer.text.data(), answer.text.size());
                    manager_.DSM_MemUnlock(text);
                }
                info.Item = reinterpret_cast<TW_UINTPTR>(text);
            }
        }
        std::memcpy(request + 4 + 12 * i, &info, sizeof(info));
    }
    return TWRC_SUCCESS;
}

TW_UINT16 StandInDs::EndTransfer(Session& session, TW_PENDINGXFERS& pending)
{
    const Page* page = CurrentPage(session);
    // Pages after the current one: on the first of three pages 2 are left, on the last 0.
    const std::size_t left = session.page < pages_.size() ? pages_.size() - session.page - 1 : 0;
    // A scripted count wins over the real one and may promise pages that do not exist. The session
    // then goes to state 6 with no current page, and the next image information or transfer fails
    // with TWCC_SEQERROR.
    pending.Count = page && page->pendingAfter != 0xFFFF ? page->pendingAfter : static_cast<TW_UINT16>(left);
    pending.EOJ = page ? page->endOfJob : 0;
    ++session.page;
    session.rowsSent = 0;
    session.state = pending.Count ? 6 : 5;
    return TWRC_SUCCESS;
}

} // namespace
} // namespace twainds

// The name a TWAIN manager looks up in a source library, hence the C linkage and the default
// visibility. An exception from an injected fault passes through here to the caller.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 group,
                                                                    TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return twainds::Source().Entry(origin, group, dat, msg, data);
}

// Returns the same source that DS_Entry serves, so settings made here take effect on the next
// triplet. The library keeps ownership of the object.
extern "C" __attribute__((visibility("default"))) twainds::Control* TwainDsControl() { return &twainds::Source(); }
