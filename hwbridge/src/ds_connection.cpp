// The data-source session: triplets, states, capability containers, units, manager entry points.
#include "ds_connection.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/global_memory.h"
#include "platform/sync.h"

namespace hwbridge {

using namespace twain;

namespace {

// Upper bound on the list GetCapValues builds from a range. A range with more values than this is
// refused with kResultLowMemory before anything is added to the list.
constexpr std::size_t kMaxRangeValues = 65536;

// Convert scales these by ToInches when reading; the resolutions below go the opposite way,
// because they count pixels per unit.
bool IsLengthCapability(std::uint16_t capability)
{
    return capability == ICAP_PHYSICALWIDTH || capability == ICAP_PHYSICALHEIGHT ||
           capability == ICAP_MINIMUMHEIGHT || capability == ICAP_MINIMUMWIDTH;
}

bool IsResolutionCapability(std::uint16_t capability)
{
    return capability == ICAP_XRESOLUTION || capability == ICAP_YRESOLUTION ||
           capability == ICAP_XNATIVERESOLUTION || capability == ICAP_YNATIVERESOLUTION;
}

// Bytes of one item of a numeric type; 0 for types that are not numeric items.
std::size_t ItemWidth(std::uint16_t type)
{
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
        return 4;
    default:
        // The types below TWTY_FIX32 that are not listed above are INT16, UINT16 and BOOL, which
        // take 2 bytes each.
        return type < TWTY_FIX32 ? 2 : 0;
    }
}

// Characters of a string type (0 for other types); items are that plus 2 bytes apart.
std::size_t StringLength(std::uint16_t type)
{
    switch (type) {
    case TWTY_STR32: return 32;
    case TWTY_STR64: return 64;
    case TWTY_STR128: return 128;
    case TWTY_STR255: return 255;
    default: return 0;
    }
}

// For a type that is not a string this yields 0 + 2 = 2, not 0, so FetchContainer has to test
// StringLength as well to refuse it.
std::size_t StringStride(std::uint16_t type) { return type == TWTY_STR255 ? 256 : StringLength(type) + 2; }

// Assembles the value byte by byte, so the address needs no alignment: bytes 34 12 with width 2
// give 0x1234. The width must not exceed 4, or the shift would pass the 32 bits of the result.
std::uint32_t ReadLittle(const std::uint8_t* bytes, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// The cast to the item's own type decides the sign: bits 0xFFFF become -1 as TWTY_INT16 but 65535
// as TWTY_UINT16.
CapValue ItemValue(std::uint16_t type, std::uint32_t bits)
{
    switch (type) {
    case TWTY_INT8: return CapValue::Integer(static_cast<std::int8_t>(bits));
    case TWTY_INT16: return CapValue::Integer(static_cast<std::int16_t>(bits));
    case TWTY_INT32: return CapValue::Integer(static_cast<std::int32_t>(bits));
    case TWTY_UINT8: return CapValue::Integer(static_cast<std::uint8_t>(bits));
    case TWTY_UINT16: return CapValue::Integer(static_cast<std::uint16_t>(bits));
    case TWTY_UINT32: return CapValue::Integer(bits);
    case TWTY_BOOL: return CapValue::Integer((bits & 0xFFFF) != 0 ? 1 : 0);
    // Whole is signed and sits in the low 16 bits; Frac is unsigned and always adds. Bits
    // 0x80000001 give 1 * 65536 + 32768 = 98304, which is 1.5; with Whole = -2 and the same Frac
    // the result is -98304, or -1.5.
    default: return CapValue::FixedRaw(static_cast<std::int64_t>(static_cast<std::int16_t>(bits & 0xFFFF)) * 65536 +
                                       (bits >> 16)); // TWTY_FIX32: Whole, then Frac
    }
}

// The item bits of a value written as the given numeric type.
std::uint32_t ItemBits(std::uint16_t type, CapValue value)
{
    switch (type) {
    case TWTY_BOOL:
        return value.Raw() != 0 ? 1 : 0;
    case TWTY_FIX32: {
        const TW_FIX32 fix = value.ToFix32();
        // The cast of Whole to 16 bits keeps the sign of a negative number from spreading into the
        // upper half, where Frac belongs.
        return static_cast<std::uint16_t>(fix.Whole) | (static_cast<std::uint32_t>(fix.Frac) << 16);
    }
    default:
        // Narrower types rely on WriteLittle to drop the upper bytes: -1 is 0xFFFFFFFF here and is
        // written as FF FF for a 2-byte item.
        return static_cast<std::uint32_t>(value.ToInt32());
    }
}

void WriteLittle(std::uint8_t* bytes, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A locked global block, unlocked and freed on destruction.
class LockedBlock {
public:
    // Takes over the handle even when the lock fails. Data() is then null and Size() is 0, and the
    // destructor still frees the block.
    explicit LockedBlock(void* handle) : handle_(handle), data_(static_cast<std::uint8_t*>(GlobalLock(handle))) {}
    ~LockedBlock()
    {
        if (data_)
            GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    // A copy would unlock and free the same handle a second time.
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    std::uint8_t* Data() const { return data_; }
    // GlobalSize reports the allocated size, which can be larger than what was asked for, so it
    // bounds reads but does not tell how much the source filled in.
    std::size_t Size() const { return data_ ? GlobalSize(handle_) : 0; }

private:
    void* handle_;
    std::uint8_t* data_;
};

// The lock guards the sessions map. The map's ascending order of keys is what Insert relies on to
// find the lowest free id.
struct MapState {
    std::mutex lock;
    std::map<std::int32_t, std::unique_ptr<DsConnection>> sessions;
};

// Returns a reference to the pointer itself, so that MapRelease can set it to null after deleting
// the map.
MapState*& MapPointer()
{
    static MapState* state = new MapState; // a source may call back while statics go away
    return state;
}

MapState& Map() { return *MapPointer(); }

// Frees the map when the module goes away with no session left: no source of ours is loaded
// then, so none can call back. With sessions still open (a process ending while objects live)
// the map stays.
struct MapRelease {
    ~MapRelease()
    {
        MapState*& state = MapPointer();
        bool empty = false;
        {
            // The guard lives in its own scope so that the mutex is unlocked before the delete
            // below destroys it.
            std::lock_guard guard(state->lock);
            empty = state->sessions.empty();
        }
        if (empty) {
            delete state;
            state = nullptr;
        }
    }
} g_mapRelease;

} // namespace

// A decoded capability container.
struct DsConnection::Container {
    // The kind tells which of the other fields FetchContainer filled: a range sets minimum,
    // maximum, step and current and leaves the lists empty, while the other kinds fill either
    // items or texts, depending on what was asked for.
    std::uint16_t kind = 0;
    std::uint16_t itemType = 0;
    std::uint32_t count = 0; // items listed by an array or enumeration
    std::uint32_t currentIndex = 0;
    std::vector<CapValue> items;
    std::vector<std::string> texts;
    CapValue minimum, maximum, step, current;
};

// ---- session life ----

DsConnection::DsConnection() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// Sends no MSG_CLOSEDS; that is left to CloseDS and UnloadDs. After ClearLibrary the library
// pointer is null, so the module is not freed twice.
DsConnection::~DsConnection()
{
    if (library_)
        FreeLibrary(library_);
    if (event_)
        CloseHandle(event_);
}

// Clearing entry_ together with the library makes later triplets end in Call with kResultBummer
// instead of jumping into unloaded code.
void DsConnection::ClearLibrary()
{
    if (library_)
        FreeLibrary(library_);
    library_ = nullptr;
    entry_ = nullptr;
}

// Sends one triplet with this session as the origin. kResultBummer stands for "no answer from the
// source": either no entry point is loaded or the source threw. Exceptions stop here and do not
// reach the callers.
std::uint32_t DsConnection::Call(std::uint32_t group, std::uint16_t dat, std::uint16_t msg, void* data)
{
    if (!entry_)
        return kResultBummer;
    try {
        return entry_(&appIdentity_, group, dat, msg, data);
    } catch (...) {
        return kResultBummer;
    }
}

// Turns a raw reply into what callers get. After kResultBummer there is no reply whose condition
// could be asked for, so it passes through unchanged.
std::uint32_t DsConnection::Result(std::uint32_t raw)
{
    if (raw == kResultBummer)
        return raw;
    return GetStatus(static_cast<std::uint16_t>(raw));
}

std::uint32_t DsConnection::GetStatus(std::uint16_t returnCode)
{
    // Only these two codes have a condition behind them. Others are returned as they are, so a
    // result that is not 0 need not be an error: ImageMemXfer returns TWRC_XFERDONE for the last
    // piece of a page.
    if (returnCode != TWRC_FAILURE && returnCode != TWRC_CHECKSTATUS)
        return returnCode;
    if (state_ <= 3)
        return kResultSeqError;
    return StatusOfSource(returnCode);
}

// Packs the condition into the high 16 bits and the return code into the low 16: condition 6 with
// TWRC_FAILURE (1) gives 0x00060001. It has no state check, so the opening steps can use it before
// state 4. A result of 0 means the source named no condition, and the opening steps then fall back
// to the raw code.
std::uint32_t DsConnection::StatusOfSource(std::uint16_t returnCode)
{
    TW_STATUS status{};
    const std::uint32_t raw = Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    if (raw != TWRC_SUCCESS)
        return raw;
    if (status.ConditionCode == TWCC_SUCCESS)
        return 0;
    return (static_cast<std::uint32_t>(status.ConditionCode) << 16) | returnCode;
}

std::uint32_t DsConnection::LoadDsEntry()
{
    entry_ = reinterpret_cast<DSENTRYPROC>(GetProcAddress(library_, kDsEntryName));
    if (!entry_) {
        ClearLibrary();
        return 0; // the open then fails for want of a source identity
    }
    std::uint32_t raw;
    try {
        // Goes to the entry point directly because this request carries a null origin, while Call
        // would pass the application's identity. It therefore needs its own catch.
        raw = entry_(nullptr, DG_CONTROL, DAT_IDENTITY, CUSTMSG_GETIDENTITY, &dsIdentity_);
    } catch (...) {
        raw = kResultBummer;
    }
    if (raw != TWRC_SUCCESS) {
        ClearLibrary();
        return raw;
    }
    // A source with this flag gets the memory functions and the callback entry before it is
    // opened, since it uses them instead of a manager's.
    if (dsIdentity_.SupportedGroups & DF_DS2) {
        TW_ENTRYPOINT entryPoints = ManagerEntryPoints();
        raw = Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entryPoints);
        if (raw != TWRC_SUCCESS) {
            // The condition has to be read before ClearLibrary, which removes the entry point the
            // question goes through.
            const std::uint32_t result = raw == kResultBummer ? raw : StatusOfSource(static_cast<std::uint16_t>(raw));
            ClearLibrary();
            return result ? result : raw;
        }
        // The source shares the application's Id from here on. OpenDS goes no further if this Id
        // is 0.
        dsIdentity_.Id = appIdentity_.Id;
    }
    return 0;
}

// With a path, the session must be in state 3 and the path is kept. With null, the kept path is
// opened again, and a source that is already open counts as success.
std::uint32_t DsConnection::OpenDS(const std::u16string* path)
{
    if (path) {
        path_ = *path;
        if (state_ != 3)
            return kResultSeqError;
    } else if (state_ < 3) {
        return kResultSeqError;
    } else if (state_ > 3) {
        return 0;
    }
    library_ = LoadLibraryW(path_.c_str());
    if (!library_)
        return kResultSeqError;
    if (const std::uint32_t result = LoadDsEntry(); result != 0)
        return result;
    if (dsIdentity_.Id == 0) {
        ClearLibrary();
        return kResultSeqError;
    }
    return OpenAndSetUp();
}

// Opens the loaded source and brings it to the settings the session depends on: no progress
// indicators, native transfer, and a unit that is a real length. A failure after the open closes
// the source again through CloseAndFail.
std::uint32_t DsConnection::OpenAndSetUp()
{
    const std::uint32_t raw = Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &dsIdentity_);
    if (raw != TWRC_SUCCESS) {
        // The source is not open, but its condition (busy, offline) is what the caller needs.
        const std::uint32_t result = raw == kResultBummer ? raw : StatusOfSource(static_cast<std::uint16_t>(raw));
        // CloseDS would refuse here, as the state is still 3; UnloadDs has no such check.
        UnloadDs();
        return result ? result : raw;
    }
    // Must come before the settings below: SetCapOneValue works in state 4 only, and
    // FetchContainer from state 4 up.
    state_ = 4;

    CapValue value;
    std::uint16_t type = 0;
    std::uint32_t result = SetCapOneValue(OneValue(CAP_INDICATORS, TWTY_BOOL, CapValue::Integer(0)));
    // A source without this capability is accepted. One that has it must take the value and also
    // report 0 when read back.
    if (result != 0 && result != kResultCapUnsupported)
        return CloseAndFail(result);
    if (result == 0) {
        result = GetCapCurrent(CAP_INDICATORS, value, type);
        if (result != 0 || type != TWTY_BOOL || value.Raw() != 0)
            return CloseAndFail(result ? result : kResultBummer);
    }
    result = SetCapOneValue(OneValue(ICAP_XFERMECH, TWTY_UINT16, CapValue::Integer(TWSX_NATIVE)));
    if (result != 0)
        return CloseAndFail(result);
    // Reading back catches a source that answers success but keeps another transfer mechanism.
    result = GetCapCurrent(ICAP_XFERMECH, value, type);
    if (result != 0 || type != TWTY_UINT16 || value.Raw() != TWSX_NATIVE)
        return CloseAndFail(result ? result : kResultBummer);
    return SetUpUnits();
}

// Asks for inches first and otherwise takes the first unit the source lists that is not pixels: a
// list of pixels, centimeters, twips ends in centimeters. Pixels are refused because they cannot
// be turned into a length without a resolution.
std::uint32_t DsConnection::SetUpUnits()
{
    std::uint32_t result = SetCapOneValue(OneValue(ICAP_UNITS, TWTY_UINT16, CapValue::Integer(TWUN_INCHES)));
    if (result == kResultBummer)
        return CloseAndFail(result);
    if (result != 0) {
        std::vector<CapValue> units;
        std::uint16_t type = 0;
        result = GetCapValues(ICAP_UNITS, units, type);
        if (result != 0)
            return CloseAndFail(result);
        auto usable = std::find_if(units.begin(), units.end(), [](CapValue unit) { return unit.Raw() != TWUN_PIXELS; });
        if (usable == units.end())
            return CloseAndFail(kResultBadValue);
        result = SetCapOneValue(OneValue(ICAP_UNITS, TWTY_UINT16, *usable));
        if (result != 0)
            return CloseAndFail(result);
    }
    CapValue unit;
    std::uint16_t type = 0;
    result = GetCapCurrent(ICAP_UNITS, unit, type);
    if (result != 0 || type != TWTY_UINT16 || unit.Raw() == TWUN_PIXELS)
        return CloseAndFail(result ? result : kResultBadValue);
    // Taken from the read-back value, not from the request, so the conversions follow what the
    // source really uses. Nothing before this point needs units_, as Convert changes only
    // TWTY_FIX32 items.
    units_ = static_cast<std::uint16_t>(unit.Raw());
    return 0;
}

// Keeps the first error: the result of CloseDS is dropped so that it cannot hide why the open
// failed.
std::uint32_t DsConnection::CloseAndFail(std::uint32_t result)
{
    CloseDS();
    return result;
}

std::uint32_t DsConnection::CloseDS()
{
    if (state_ < 4)
        return kResultSeqError;
    // The reply is ignored; the library is released and the state goes back to 3 whatever the
    // source answers, so OpenDS can load it again.
    Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &dsIdentity_);
    state_ = 3;
    ClearLibrary();
    return 0;
}

// Cleans up after a failed open. Unlike CloseDS it neither checks nor changes the state.
std::uint32_t DsConnection::UnloadDs()
{
    if (entry_)
        Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &dsIdentity_);
    ClearLibrary();
    return 0;
}

std::uint32_t DsConnection::CloseDSM()
{
    // The Id is cleared even when the state check below refuses the call.
    appIdentity_.Id = 0;
    if (state_ < 3)
        return kResultSeqError;
    state_ = 2;
    return 0;
}

std::uint32_t DsConnection::EnableDS(HANDLE& event)
{
    if (state_ != 4)
        return kResultSeqError;
    lastMessage_ = 0;
    // Drops a signal left from an earlier run, which would otherwise wake the caller before this
    // run has a page.
    ResetEvent(event_);
    // The session keeps ownership of the event and closes it in its destructor, so the caller only
    // waits on it.
    event = event_;
    state_ = 5; // before the call: the source may report a ready page from inside it
    TW_USERINTERFACE ui{FALSE, FALSE, nullptr};
    const std::uint32_t raw = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (raw == kResultBummer) {
        state_ = 4;
        return raw;
    }
    // A source that enabled itself with a setting of its own is enabled: its page comes as any.
    if (raw == TWRC_CHECKSTATUS)
        return TWRC_SUCCESS;
    if (raw == TWRC_FAILURE || raw == TWRC_CANCEL) {
        // Undoes the early step to state 5. GetStatus still works in state 4, so the source can be
        // asked for its condition; TWRC_CANCEL is returned as it is.
        state_ = 4;
        return GetStatus(static_cast<std::uint16_t>(raw));
    }
    return raw;
}

std::uint32_t DsConnection::DisableDS()
{
    if (state_ < 5)
        return kResultSeqError;
    TW_USERINTERFACE ui{FALSE, FALSE, nullptr};
    const std::uint32_t raw = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    // The state falls back to 4 whatever the source replied, and 4 is still high enough for Result
    // to fetch the condition.
    state_ = 4;
    return Result(raw);
}

// Offers a window message to the source. A return of 0 covers both outcomes, so the caller must
// look at fromSource to learn whether the message belonged to the source.
std::uint32_t DsConnection::ProcessEvent(MSG* message, std::uint16_t& twainMessage, bool& fromSource)
{
    twainMessage = MSG_NULL;
    fromSource = false;
    if (state_ < 5)
        return kResultSeqError;
    TW_EVENT event{message, MSG_NULL};
    const std::uint32_t raw = Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    if (raw == TWRC_NOTDSEVENT)
        return 0;
    if (raw == TWRC_DSEVENT) {
        twainMessage = event.TWMessage;
        fromSource = true;
        // The counterpart of OnSourceMessage for a source that announces its page through the
        // message loop: both move the session to state 6.
        if (twainMessage == MSG_XFERREADY)
            state_ = 6;
        return 0;
    }
    return Result(raw);
}

std::uint32_t DsConnection::GetSetupMemXfer(TW_SETUPMEMXFER& setup)
{
    if (state_ < 4 || state_ > 6)
        return kResultSeqError;
    return Result(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup));
}

std::uint32_t DsConnection::GetImageInfo(TW_IMAGEINFO& info)
{
    if (state_ < 6)
        return kResultSeqError;
    info = TW_IMAGEINFO{};
    const std::uint32_t result = Result(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info));
    if (result == 0) {
        // The source counts pixels per its own unit; the caller gets them per inch.
        for (TW_FIX32* resolution : {&info.XResolution, &info.YResolution})
            *resolution = FromInches(CapValue::FromFix32(*resolution)).ToFix32();
    }
    return result;
}

std::uint32_t DsConnection::GetExtImageInfo(void* request)
{
    if (state_ < 6)
        return kResultSeqError;
    return Result(Call(DG_IMAGE, CUSTDAT_EXTIMAGEINFO, MSG_GET, request));
}

std::uint32_t DsConnection::GetImageLayout(TW_IMAGELAYOUT& layout)
{
    if (state_ < 4 || state_ > 6)
        return kResultSeqError;
    const std::uint32_t result = Result(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout));
    if (result == 0) {
        // The frame edges are lengths, so they go through ToInches: with centimeters, an edge at
        // 25.4 becomes 10.
        for (TW_FIX32* edge : {&layout.Frame.Left, &layout.Frame.Top, &layout.Frame.Right, &layout.Frame.Bottom})
            *edge = ToInches(CapValue::FromFix32(*edge)).ToFix32();
    }
    return result;
}

std::uint32_t DsConnection::SetImageLayout(const TW_IMAGELAYOUT& layout)
{
    if (state_ != 4)
        return kResultSeqError;
    // Converts a copy, so the caller's layout stays in inches.
    TW_IMAGELAYOUT sent = layout;
    for (TW_FIX32* edge : {&sent.Frame.Left, &sent.Frame.Top, &sent.Frame.Right, &sent.Frame.Bottom})
        *edge = FromInches(CapValue::FromFix32(*edge)).ToFix32();
    return Result(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &sent));
}

std::uint32_t DsConnection::ImageMemXfer(TW_IMAGEMEMXFER& transfer)
{
    if (state_ != 6 && state_ != 7)
        return kResultSeqError;
    const std::uint32_t raw = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &transfer);
    // TWRC_SUCCESS means more of the page follows and TWRC_XFERDONE that this was the last piece.
    // Both leave the session in state 7 until EndXfer; other replies do not change the state.
    if (raw == TWRC_SUCCESS || raw == TWRC_XFERDONE)
        state_ = 7;
    return Result(raw);
}

// Ends the current page and learns whether another waits. If the call fails, the session stays in
// state 6 and both output arguments keep their old values.
std::uint32_t DsConnection::EndXfer(bool& morePages, std::uint32_t& endOfJob)
{
    if (state_ < 5)
        return kResultSeqError;
    state_ = 6;
    TW_PENDINGXFERS pending{0, 0};
    const std::uint32_t result = Result(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending));
    if (result == 0) {
        morePages = pending.Count != 0;
        endOfJob = pending.EOJ;
        // Any count other than 0 means another page, including 0xFFFF, which sources use when they
        // do not know how many are left.
        state_ = pending.Count != 0 ? 6 : 5;
    }
    return result;
}

std::uint32_t DsConnection::ResetPendingXfers()
{
    if (state_ < 5)
        return kResultSeqError;
    // Dropping the waiting pages leaves the source enabled, so the state is 5 and not 4; it is set
    // even if the source then reports a failure.
    state_ = 5;
    TW_PENDINGXFERS pending{0, 0};
    return Result(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending));
}

std::uint32_t DsConnection::SetCustomDsData(std::uint32_t length, void* handle)
{
    if (state_ != 4)
        return kResultSeqError;
    // The handle is only passed along and not freed here; it remains the caller's.
    TW_CUSTOMDSDATA data{length, handle};
    return Result(Call(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data));
}

std::uint32_t DsConnection::SetResponse(std::uint16_t dat, const TW_ELEMENT8 (&table)[256])
{
    if (state_ != 4)
        return kResultSeqError;
    // The triplet takes a writable pointer, so the source gets a copy and cannot alter the
    // caller's table.
    TW_ELEMENT8 copy[256];
    std::memcpy(copy, table, sizeof(copy));
    return Result(Call(DG_IMAGE, dat, MSG_SET, copy));
}

std::uint32_t DsConnection::SetGrayResponse(const TW_ELEMENT8 (&table)[256]) { return SetResponse(DAT_GRAYRESPONSE, table); }
std::uint32_t DsConnection::SetRgbResponse(const TW_ELEMENT8 (&table)[256]) { return SetResponse(DAT_RGBRESPONSE, table); }

std::uint32_t DsConnection::SendUiMessage(std::uint16_t message, std::uintptr_t value)
{
    if (state_ <= 3)
        return kResultSeqError;
    // The value itself travels in the data pointer; it is not the address of a structure.
    return Result(Call(DG_CONTROL, DAT_USERINTERFACE, message, reinterpret_cast<void*>(value)));
}

// Runs inside the source's callback with the session map locked, so it must not call Insert, Find,
// Contains or Erase: the mutex is not recursive.
void DsConnection::OnSourceMessage(std::uint16_t message)
{
    lastMessage_ = message;
    if (message == MSG_XFERREADY)
        state_ = 6;
    // Signalled last, so that a waiter that wakes finds the message and the state already set.
    SetEvent(event_);
}

// ---- units ----

CapValue DsConnection::ToInches(CapValue length) const
{
    // Works on the fixed-point form and multiplies before dividing, with 2.54 written as 254 / 100
    // so that whole-number factors suffice: 254 centimeters give 254 * 100 / 254 = 100 inches.
    const CapValue fixed = length.AsFixed();
    switch (units_) {
    case TWUN_INCHES: return length;
    case TWUN_CENTIMETERS: return fixed * CapValue::Integer(100) / CapValue::Integer(254);
    case TWUN_PICAS: return fixed / CapValue::Integer(6);
    case TWUN_POINTS: return fixed / CapValue::Integer(72);
    case TWUN_TWIPS: return fixed / CapValue::Integer(1440);
    case TWUN_MILLIMETERS: return fixed * CapValue::Integer(10) / CapValue::Integer(254);
    // A unit without a fixed length, such as pixels, yields 0. SetUpUnits does not let an open
    // succeed with pixels.
    default: return CapValue::Integer(0);
    }
}

CapValue DsConnection::FromInches(CapValue length) const
{
    const CapValue fixed = length.AsFixed();
    switch (units_) {
    case TWUN_INCHES: return length;
    case TWUN_CENTIMETERS: return fixed * CapValue::Integer(254) / CapValue::Integer(100);
    case TWUN_PICAS: return fixed * CapValue::Integer(6);
    case TWUN_POINTS: return fixed * CapValue::Integer(72);
    case TWUN_TWIPS: return fixed * CapValue::Integer(1440);
    case TWUN_MILLIMETERS: return fixed * CapValue::Integer(254) / CapValue::Integer(10);
    default: return CapValue::Integer(0);
    }
}

// A TWTY_FIX32 length or resolution between the source's units and inches (reading: towards
// inches for lengths, per inch for resolutions; writing the other way round). The item type
// decides, not the value: a whole number written as TWTY_FIX32 is converted too.
CapValue DsConnection::Convert(std::uint16_t capability, std::uint16_t itemType, CapValue value, bool reading) const
{
    if (itemType != TWTY_FIX32)
        return value;
    if (IsLengthCapability(capability))
        return reading ? ToInches(value) : FromInches(value);
    // With centimeters, a resolution read as 100 becomes 254 per inch, and 254 written back
    // becomes 100 again.
    if (IsResolutionCapability(capability))
        return reading ? FromInches(value) : ToInches(value);
    return value;
}

// ---- capability containers ----

std::uint32_t DsConnection::FetchContainer(std::uint16_t capability, std::uint16_t msg, bool strings, Container& out)
{
    // Asks the source for a capability and decodes the returned block into out, as strings or as
    // numbers depending on the flag. Nothing in the block is trusted: offsets and counts are
    // checked against its size. Values stay in the source's units; GetCapCurrent and GetCapValues
    // convert them.
    if (state_ < 4)
        return kResultSeqError;
    TW_CAPABILITY request{capability, TWON_DONTCARE16, nullptr};
    const std::uint32_t raw = Call(DG_CONTROL, DAT_CAPABILITY, msg, &request);
    if (raw != TWRC_SUCCESS) {
        // The source may give a failure without naming a condition, which makes the result 0;
        // kResultBummer replaces it so that a failed fetch cannot look like success.
        const std::uint32_t result = Result(raw);
        GlobalFree(request.hContainer);
        return result ? result : kResultBummer;
    }
    if (!request.hContainer)
        return kResultBummer;
    // From here the container is unlocked and freed on each way out.
    LockedBlock block(request.hContainer);
    if (!block.Data())
        return kResultLowMemory;
    const std::uint8_t* data = block.Data();
    const std::size_t size = block.Size();
    if (size < 2)
        return kResultBadValue;
    out.kind = request.ConType;
    out.itemType = static_cast<std::uint16_t>(ReadLittle(data, 2));
    const std::size_t width = strings ? StringStride(out.itemType) : ItemWidth(out.itemType);
    // The second test is needed because StringStride gives 2 for types that are not strings.
    if (width == 0 || (strings && StringLength(out.itemType) == 0))
        return kResultBadValue;

    // One item at an offset, checked against the block; false when it does not fit.
    auto item = [&](std::size_t offset) -> bool {
        // Comparing the offset first keeps the subtraction from wrapping below zero. A string
        // needs only one byte left, since a single value may come in a block shorter than the full
        // stride.
        if (offset > size || size - offset < (strings ? 1 : width))
            return false;
        if (strings) {
            const std::size_t room = std::min(size - offset, width);
            const char* text = reinterpret_cast<const char*>(data + offset);
            // The length stops at the first zero byte, at the type's maximum or at the end of the
            // block, so a text without a terminator is still read within bounds.
            out.texts.emplace_back(text, strnlen(text, std::min(room, StringLength(out.itemType))));
        } else {
            out.items.push_back(ItemValue(out.itemType, ReadLittle(data + offset, width)));
        }
        return true;
    };

    switch (out.kind) {
    case TWON_ONEVALUE:
        return item(2) ? 0 : kResultBadValue;
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        // An array starts with the type (2 bytes) and the count (4). An enumeration adds the
        // current and the default index, 4 bytes each, which makes 14.
        const std::size_t header = out.kind == TWON_ARRAY ? 6 : 14;
        if (size < header)
            return kResultBadValue;
        out.count = ReadLittle(data + 2, 4);
        if (out.kind == TWON_ENUMERATION)
            out.currentIndex = ReadLittle(data + 6, 4);
        if (out.count == 0xFFFFFFFF)
            return kResultLowMemory;
        // The count is the source's word: items past the block are refused, never read.
        if (out.count > (size - header) / width)
            return kResultBadValue;
        for (std::uint32_t i = 0; i < out.count; ++i)
            if (!item(header + i * width))
                return kResultBadValue;
        return 0;
    }
    case TWON_RANGE: {
        if (strings || size < 22)
            return kResultBadValue;
        // Range fields are 4 bytes apart whatever the type, but only the item's own bytes are
        // read: 2 of the 4 for TWTY_INT16. The default value at offset 14 is skipped.
        const std::size_t fieldWidth = std::min<std::size_t>(width, 4);
        out.minimum = ItemValue(out.itemType, ReadLittle(data + 2, fieldWidth));
        out.maximum = ItemValue(out.itemType, ReadLittle(data + 6, fieldWidth));
        out.step = ItemValue(out.itemType, ReadLittle(data + 10, fieldWidth));
        out.current = ItemValue(out.itemType, ReadLittle(data + 18, fieldWidth));
        return 0;
    }
    default:
        return kResultBadValue;
    }
}

std::uint32_t DsConnection::GetCapCurrent(std::uint16_t capability, CapValue& value, std::uint16_t& itemType)
{
    Container container;
    const std::uint32_t result = FetchContainer(capability, MSG_GETCURRENT, false, container);
    // Set before the result is checked, so the caller gets the type even on failure; it is 0 if no
    // container was decoded.
    itemType = container.itemType;
    if (result != 0)
        return result;
    switch (container.kind) {
    case TWON_ONEVALUE:
    case TWON_ARRAY:
        if (container.items.empty())
            return kResultBadValue;
        value = container.items.front();
        break;
    case TWON_ENUMERATION:
        // FetchContainer stores the index as the source gave it, so it has to be checked here
        // before use.
        if (container.currentIndex >= container.items.size())
            return kResultBadValue;
        value = container.items[container.currentIndex];
        break;
    default:
        // Only a range gets here, as FetchContainer refuses unknown kinds.
        value = container.current;
        break;
    }
    value = Convert(capability, container.itemType, value, true);
    return 0;
}

std::uint32_t DsConnection::GetCapValues(std::uint16_t capability, std::vector<CapValue>& values,
                                         std::uint16_t& itemType)
{
    values.clear();
    // The transfer count is found by trying values, not by reading a list, and so it needs state
    // 4.
    if (capability == CAP_XFERCOUNT) {
        itemType = TWTY_INT16;
        return ProbeXferCount(values);
    }
    Container container;
    const std::uint32_t result = FetchContainer(capability, MSG_GET, false, container);
    itemType = container.itemType;
    if (result != 0)
        return result;
    if (container.kind == TWON_RANGE) {
        const CapValue zero = CapValue::Integer(0);
        // A step of 0 would divide by zero below, and a current value outside the limits would
        // give negative step counts.
        if (container.current < container.minimum || container.current > container.maximum ||
            !(container.step > zero))
            return kResultBadValue;
        // Whole steps from the current value down to the minimum and up to the maximum.
        auto wholeSteps = [&](CapValue span) {
            const CapValue quotient = span / container.step;
            // The shift drops the fraction of a fixed-point quotient, so a part step does not
            // count.
            return quotient.IsFixed() ? quotient.Raw() >> 16 : quotient.Raw();
        };
        const std::int64_t below = wholeSteps(container.current - container.minimum);
        const std::int64_t above = wholeSteps(container.maximum - container.current);
        if (below + above + 1 > static_cast<std::int64_t>(kMaxRangeValues))
            return kResultLowMemory;
        // The list is anchored on the current value, not on the minimum. With minimum 50, maximum
        // 600, step 100 and current 200 there is 150 / 100 = 1 step below and 4 above, so the list
        // runs from 100 to 600 and leaves out 50.
        const CapValue first = container.current - CapValue::Integer(below) * container.step;
        for (std::int64_t i = 0; i <= below + above; ++i)
            container.items.push_back(first + CapValue::Integer(i) * container.step);
    } else if (container.items.empty()) {
        return kResultBadValue;
    }
    // Conversion comes after the stepping, which therefore runs in the source's own units and
    // gathers no rounding from converted steps.
    for (CapValue item : container.items)
        values.push_back(Convert(capability, container.itemType, item, true));
    return 0;
}

std::uint32_t DsConnection::GetCapStrings(std::uint16_t capability, std::vector<std::string>& texts,
                                          int& currentIndex, std::uint16_t& itemType)
{
    texts.clear();
    // Stays -1 for an array, which has no current item.
    currentIndex = -1;
    Container container;
    const std::uint32_t result = FetchContainer(capability, MSG_GET, true, container);
    itemType = container.itemType;
    if (result != 0)
        return result;
    if (container.kind == TWON_ENUMERATION)
        currentIndex = static_cast<int>(container.currentIndex);
    else if (container.kind == TWON_ONEVALUE)
        currentIndex = 0;
    texts = std::move(container.texts);
    return 0;
}

std::uint32_t DsConnection::GetCapStringCurrent(std::uint16_t capability, std::string& text, std::uint16_t& itemType)
{
    Container container;
    const std::uint32_t result = FetchContainer(capability, MSG_GETCURRENT, true, container);
    itemType = container.itemType;
    if (result != 0)
        return result;
    // Only a single value is accepted here, while GetCapCurrent also takes an item out of an array
    // or enumeration.
    if (container.kind != TWON_ONEVALUE || container.texts.empty())
        return kResultBadValue;
    text = container.texts.front();
    return 0;
}

// Copies the bytes into a global block, which is how containers are handed to a source, and frees
// it after the call whatever the result: with MSG_SET the block still belongs to the sender.
std::uint32_t DsConnection::SendContainer(std::uint16_t capability, std::uint16_t kind,
                                          const std::vector<std::uint8_t>& bytes)
{
    HGLOBAL handle = GlobalAlloc(GHND, bytes.size());
    if (!handle)
        return kResultLowMemory;
    auto* data = static_cast<std::uint8_t*>(GlobalLock(handle));
    if (!data) {
        GlobalFree(handle);
        return kResultLowMemory;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(handle);
    TW_CAPABILITY request{capability, kind, handle};
    const std::uint32_t result = Result(Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request));
    GlobalFree(handle);
    return result;
}

std::uint32_t DsConnection::SetCapOneValue(const CapabilityRecord& record)
{
    if (state_ != 4)
        return kResultSeqError;
    const std::size_t width = ItemWidth(record.itemType);
    if (width == 0)
        return kResultBadValue;
    // The record holds inches or pixels per inch; this brings it to the source's units.
    const CapValue value = Convert(record.capability, record.itemType, record.value, false);
    const std::uint32_t bits = ItemBits(record.itemType, value);
    // 22 bytes hold either layout written below; the unused rest stays zero.
    std::vector<std::uint8_t> container(22, 0);
    WriteLittle(container.data(), record.itemType, 2);
    if (record.container == TWON_ARRAY) {
        // An array carries one item at most. An empty one has count 0, and the bits written after
        // it are then outside the list.
        WriteLittle(container.data() + 2, record.empty ? 0 : 1, 4);
        WriteLittle(container.data() + 6, bits, width);
    } else {
        // A transfer count of -1 as TWTY_INT16 (type 1) gives 01 00 FF FF, followed by zeros.
        WriteLittle(container.data() + 2, bits, width);
    }
    return SendContainer(record.capability, record.container, container);
}

std::uint32_t DsConnection::SetCapString(std::uint16_t capability, std::uint16_t itemType, const std::string& text)
{
    if (state_ != 4)
        return kResultSeqError;
    const std::size_t maximum = StringLength(itemType);
    if (maximum == 0)
        return kResultBadValue;
    if (text.size() > maximum)
        return kResultSeqError;
    // Two bytes for the type, the full text and a closing zero: 35 for TWTY_STR32. A text of
    // exactly 32 characters fills bytes 2 to 33 and byte 34 stays zero.
    std::vector<std::uint8_t> container(maximum + 3, 0);
    WriteLittle(container.data(), itemType, 2);
    std::memcpy(container.data() + 2, text.data(), text.size());
    return SendContainer(capability, TWON_ONEVALUE, container);
}

// Writes -1, 1 and 2 in turn, lists those the source really keeps, and then puts the first value
// back. -1 stands for any number of pages.
std::uint32_t DsConnection::ProbeXferCount(std::vector<CapValue>& values)
{
    CapValue first;
    std::uint16_t type = 0;
    const std::uint32_t read = GetCapCurrent(CAP_XFERCOUNT, first, type);
    if (read == 0 && type != TWTY_INT16)
        return kResultBummer;
    for (int probe : {-1, 1, 2}) {
        const std::uint32_t set = SetCapOneValue(OneValue(CAP_XFERCOUNT, TWTY_INT16, CapValue::Integer(probe)));
        if (set == kResultBummer)
            return set;
        CapValue back;
        // A source may accept a count and store another, so only a value that reads back unchanged
        // is listed.
        if (set == 0 && GetCapCurrent(CAP_XFERCOUNT, back, type) == 0 && back.ToInt16() == probe)
            values.push_back(CapValue::Integer(probe));
    }
    // If the first read failed there is no old value to restore, so its error is returned after
    // the probes.
    if (read != 0)
        return read;
    return SetCapOneValue(OneValue(CAP_XFERCOUNT, TWTY_INT16, first));
}

// ---- the map and the manager entry points ----

namespace ds_connection_map {

// Gives out the lowest free id: with 1, 2 and 4 taken, the walk stops at key 4 while id is 3. Ids
// start at 1, so 0 is free to mean that no id was left; the session passed in is then destroyed.
std::int32_t Insert(std::unique_ptr<DsConnection> session)
{
    MapState& map = Map();
    std::lock_guard guard(map.lock);
    std::int32_t id = 1;
    for (const auto& [key, value] : map.sessions) {
        if (key != id)
            break;
        if (id == 0x7FFFFFFF)
            return 0;
        ++id;
    }
    map.sessions.emplace(id, std::move(session));
    return id;
}

// The map keeps ownership and the lock is released on return, so the pointer holds only until
// Erase is called for this id.
DsConnection* Find(std::int32_t id)
{
    MapState& map = Map();
    std::lock_guard guard(map.lock);
    auto it = map.sessions.find(id);
    return it == map.sessions.end() ? nullptr : it->second.get();
}

bool Contains(std::int32_t id) { return Find(id) != nullptr; }

void Erase(std::int32_t id)
{
    // Declared outside the locked scope so that the session is destroyed after the unlock. Its
    // destructor unloads the source, and a callback made during that would wait forever for a lock
    // held here.
    std::unique_ptr<DsConnection> session;
    MapState& map = Map();
    {
        std::lock_guard guard(map.lock);
        auto it = map.sessions.find(id);
        if (it == map.sessions.end())
            return;
        session = std::move(it->second);
        map.sessions.erase(it);
    }
}

} // namespace ds_connection_map

namespace {

// Receives messages from sources that were given the entry points. The message is either msg
// itself, with DAT_NULL, or the Message field of a callback structure. The destination's Id
// selects the session; an Id that is not in the map is ignored and still answered with success.
TW_UINT16 DsmEntryCallback(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg,
                           TW_MEMREF data)
{
    if (!origin || !destination)
        return TWRC_FAILURE;
    std::uint16_t message;
    if (dat == DAT_NULL)
        message = msg;
    else if (dat == DAT_CALLBACK && msg == MSG_INVOKE_CALLBACK && data)
        message = static_cast<std::uint16_t>(static_cast<TW_CALLBACK*>(data)->Message);
    else
        return TWRC_FAILURE;
    MapState& map = Map();
    // Held until OnSourceMessage returns, so Erase on another thread cannot destroy the session in
    // the meantime.
    std::lock_guard guard(map.lock);
    auto it = map.sessions.find(static_cast<std::int32_t>(destination->Id));
    if (it != map.sessions.end())
        it->second->OnSourceMessage(message);
    return TWRC_SUCCESS;
}

// These functions use the global heap, like LockedBlock and SendContainer, so a block allocated on
// one side can be locked and freed on the other.
TW_HANDLE DsmMemAllocate(TW_UINT32 size) { return size == 0 ? nullptr : GlobalAlloc(GHND, size); }

void DsmMemFree(TW_HANDLE handle)
{
    if (handle)
        GlobalFree(handle);
}

TW_MEMREF DsmMemLock(TW_HANDLE handle) { return handle ? GlobalLock(handle) : nullptr; }

void DsmMemUnlock(TW_HANDLE handle)
{
    if (handle)
        GlobalUnlock(handle);
}

} // namespace

TW_ENTRYPOINT ManagerEntryPoints()
{
    // Filled by position, so the order must match the fields of TW_ENTRYPOINT; the first tells the
    // source how large the structure is.
    return {sizeof(TW_ENTRYPOINT), DsmEntryCallback, DsmMemAllocate, DsmMemFree, DsmMemLock, DsmMemUnlock};
}

} // namespace hwbridge
