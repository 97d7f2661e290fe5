// One session with the scanner's TWAIN data source, with the bridge as its data-source
// manager: the library, the triplets through DS_Entry, the TWAIN states 2 to 7, capability
// containers and unit conversion; and the process-wide map that the source's callbacks use.
//
// Threading: a session is used on its owner's thread. The manager callback may come on any
// thread: it touches only the session's atomic state and last message and its event, under
// the map's lock, so a session is never deleted while a callback uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cap_value.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "twain/twain.h"

namespace hwbridge {

// Result words: 0 for success, else the return code in the low 16 bits and, for a failure,
// the condition code in the high 16 bits. The session's own words:
inline constexpr std::uint32_t kResultBummer = 0x10001;    // the source raised an exception, no container
inline constexpr std::uint32_t kResultLowMemory = 0x20001; // a block could not be had or locked
inline constexpr std::uint32_t kResultMaxConnections = 0x40001;
inline constexpr std::uint32_t kResultBadValue = 0xA0001;  // a container or item type not understood
inline constexpr std::uint32_t kResultSeqError = 0xB0001;  // the session is in the wrong state
inline constexpr std::uint32_t kResultCapUnsupported = 0xD0001;
inline constexpr std::uint32_t kResultCheckDeviceOnline = 0x170001;

constexpr std::uint16_t ReturnCodeOf(std::uint32_t word) { return static_cast<std::uint16_t>(word); }
constexpr std::uint16_t ConditionOf(std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); }

// The argument of SetCapOneValue.
struct CapabilityRecord {
    std::uint16_t capability = 0;
    std::uint16_t itemType = twain::TWTY_INT16;
    std::uint16_t container = twain::TWON_ONEVALUE; // TWON_ONEVALUE or TWON_ARRAY
    bool empty = false;                             // an array sent with no items
    CapValue value;
};

inline CapabilityRecord OneValue(std::uint16_t capability, std::uint16_t itemType, CapValue value)
{
    return {capability, itemType, twain::TWON_ONEVALUE, false, value};
}

class DsConnection {
public:
    // States: 2 constructed or manager closed, 3 ready to open, 4 open, 5 enabled,
    // 6 transfer ready, 7 transferring.
    DsConnection();
    ~DsConnection();
    DsConnection(const DsConnection&) = delete;
    DsConnection& operator=(const DsConnection&) = delete;

    // False when the session's event could not be made.
    bool HasEvent() const { return event_ != nullptr; }
    int State() const { return state_.load(); }
    void SetState(int state) { state_ = state; }
    std::uint16_t LastMessage() const { return lastMessage_.load(); }
    std::uint16_t Units() const { return units_; }
    twain::TW_IDENTITY& AppIdentity() { return appIdentity_; }
    twain::TW_IDENTITY& DsIdentity() { return dsIdentity_; }
    // Forgets the library and its entry point (a fresh session before an open).
    void ClearLibrary();

    std::uint32_t OpenDS(const std::u16string* path);
    std::uint32_t CloseDS();
    std::uint32_t UnloadDs();
    std::uint32_t CloseDSM();
    std::uint32_t EnableDS(HANDLE& event);
    std::uint32_t DisableDS();
    std::uint32_t ProcessEvent(MSG* message, std::uint16_t& twainMessage, bool& fromSource);
    std::uint32_t GetSetupMemXfer(twain::TW_SETUPMEMXFER& setup);
    // Resolutions per inch and frames in inches, whatever the source's units.
    std::uint32_t GetImageInfo(twain::TW_IMAGEINFO& info);
    std::uint32_t GetExtImageInfo(void* request);
    std::uint32_t GetImageLayout(twain::TW_IMAGELAYOUT& layout);
    std::uint32_t SetImageLayout(const twain::TW_IMAGELAYOUT& layout);
    std::uint32_t ImageMemXfer(twain::TW_IMAGEMEMXFER& transfer);
    std::uint32_t EndXfer(bool& morePages, std::uint32_t& endOfJob);
    std::uint32_t ResetPendingXfers();
    std::uint32_t SetCustomDsData(std::uint32_t length, void* handle);
    std::uint32_t SetGrayResponse(const twain::TW_ELEMENT8 (&table)[256]);
    std::uint32_t SetRgbResponse(const twain::TW_ELEMENT8 (&table)[256]);
    std::uint32_t SendUiMessage(std::uint16_t message, std::uintptr_t value);

    std::uint32_t GetCapCurrent(std::uint16_t capability, CapValue& value, std::uint16_t& itemType);
    std::uint32_t GetCapValues(std::uint16_t capability, std::vector<CapValue>& values, std::uint16_t& itemType);
    std::uint32_t GetCapStrings(std::uint16_t capability, std::vector<std::string>& texts, int& currentIndex,
                                std::uint16_t& itemType);
    std::uint32_t GetCapStringCurrent(std::uint16_t capability, std::string& text, std::uint16_t& itemType);
    std::uint32_t SetCapOneValue(const CapabilityRecord& record);
    std::uint32_t SetCapString(std::uint16_t capability, std::uint16_t itemType, const std::string& text);
    std::uint32_t ProbeXferCount(std::vector<CapValue>& values);

    // The result word of a failed return code: codes other than failure and check-status
    // unchanged; before the source is open 0xB0001; else the source's condition code.
    std::uint32_t GetStatus(std::uint16_t returnCode);

    // Lengths in the source's units <-> inches (fixed point).
    CapValue ToInches(CapValue length) const;
    CapValue FromInches(CapValue length) const;

    // Called by the manager entry point with the source's message.
    void OnSourceMessage(std::uint16_t message);

private:
    struct Container;

    // One triplet through DS_Entry under the exception guard: the raw return code, or
    // kResultBummer (as a word) when the source threw or there is no entry point.
    std::uint32_t Call(std::uint32_t group, std::uint16_t dat, std::uint16_t msg, void* data);
    // The return code of a call as a result word (GetStatus for failures).
    std::uint32_t Result(std::uint32_t raw);
    std::uint32_t StatusOfSource(std::uint16_t returnCode);
    std::uint32_t LoadDsEntry();
    std::uint32_t OpenAndSetUp();
    std::uint32_t SetUpUnits();
    std::uint32_t CloseAndFail(std::uint32_t result);
    std::uint32_t FetchContainer(std::uint16_t capability, std::uint16_t msg, bool strings, Container& out);
    CapValue Convert(std::uint16_t capability, std::uint16_t itemType, CapValue value, bool reading) const;
    std::uint32_t SendContainer(std::uint16_t capability, std::uint16_t kind, const std::vector<std::uint8_t>& bytes);
    std::uint32_t SetResponse(std::uint16_t dat, const twain::TW_ELEMENT8 (&table)[256]);

    std::uint16_t units_ = twain::TWUN_INCHES;
    HMODULE library_ = nullptr;
    twain::DSENTRYPROC entry_ = nullptr;
    twain::TW_IDENTITY appIdentity_{};
    twain::TW_IDENTITY dsIdentity_{};
    std::atomic<int> state_{2};
    HANDLE event_ = nullptr;
    std::atomic<std::uint16_t> lastMessage_{0};
    std::u16string path_;
};

// The process-wide map from connection identifier to session.
namespace ds_connection_map {
// Enters the session under the smallest free identifier from 1 upward; 0 when none is free.
std::int32_t Insert(std::unique_ptr<DsConnection> session);
// The session of an identifier, for its owner's thread; null when none.
DsConnection* Find(std::int32_t id);
bool Contains(std::int32_t id);
// Removes and deletes the session (after any callback running on it has finished).
void Erase(std::int32_t id);
} // namespace ds_connection_map

// The manager's entry points handed to the source.
twain::TW_ENTRYPOINT ManagerEntryPoints();

} // namespace hwbridge
