// Maintenance codes of the engine driver object: counter resets in the scanner's NVRAM, the
// paper-path controls, the sensors, the tray height and the feeder's media check.
#include <cstring>

#include "driver_objects.h"
#include "driver_utilities.h"
#include "periphery_xml.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"

namespace {

// The codes belong to different commands: this one goes to ReleaseUnitInUse, the next two to
// SendRewindNew. Equal values are therefore not interchangeable.
constexpr BYTE kReleaseJob = 2;
constexpr BYTE kRewindToInput = 2;
constexpr BYTE kEjectToOutput = 1;
constexpr BYTE kPaperPresent = 0x01;
// A two-bit mask over the MediaCheck status byte. Status 0x11 means paper is present (0x01) and
// its input bits are 0x10, the rear tray.
constexpr BYTE kPaperInput = 0x30; // which input holds the paper
constexpr BYTE kRearTray = 0x10;

// The counters of the ZNRScanner document that a reset may set, and their NVRAM fields.
struct Counter {
    const char16_t* name;
    // A pointer to member lets one read, change and write sequence serve every counter in the
    // table.
    Unaligned<DWORD> EngineNVMData::*field;
};
// PadScanCount and SeparationRollerScanCount name the same field, so setting either one changes
// what both stand for.
constexpr Counter kCounters[] = {
    {u"PadScanCount", &EngineNVMData::PadScanCount},
    {u"SeparationRollerScanCount", &EngineNVMData::PadScanCount},
    {u"ADFSimplexCount", &EngineNVMData::ADFSingleScanCount},
    {u"ADFDuplexCount", &EngineNVMData::ADFDuplexScanCount},
    {u"FlatbedScanCount", &EngineNVMData::FlatbedScanCount},
    {u"RollerScanCount", &EngineNVMData::RollerCount},
    {u"ADFMultifeedCount", &EngineNVMData::MultifeedCount},
    {u"ADFJamCount", &EngineNVMData::JamCount},
    {u"ReverseRollerCount", &EngineNVMData::ReverseRollerCount},
    {u"PickupRollerCount", &EngineNVMData::PickupRollerCount},
    {u"FrictionRollerCount", &EngineNVMData::FrictionRollerCount},
    {u"CleanCounter", &EngineNVMData::CleanCounter},
};

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid; null means the counter cannot be set.
const Counter* FindCounter(std::u16string_view name)
{
    for (const Counter& counter : kCounters)
        if (name == counter.name) return &counter;
    return nullptr;
}

} // namespace

// Returns 0 when the caller may go on. Otherwise it logs under the operation's name and gives the
// error the caller passes straight back.
DWORD CZNREngineLLD::RequireLocked(const char16_t* operation)
{
    if (m_ulStatus == LLD_STATUS_LOCKED) return 0;
    Q480_LOG_ERROR(u"%s failed because m_ulStatus is %d", operation, static_cast<int>(m_ulStatus));
    return LLD_ERR_WRONG_SEQUENCE;
}

DWORD CZNREngineLLD::LoadSupported(MSXML6StoreBSTR& store, const char16_t* operation)
{
    CComBSTR supported;
    // Attach takes over the returned string without copying it, so it is freed when this function
    // ends.
    supported.Attach(m_pSettings->GetSupported());
    // Both failures give the caller the same error code; only the log tells a missing document
    // from one that does not parse.
    switch (LoadDocument(supported, store)) {
    case DocumentLoad::Missing:
        Q480_LOG_ERROR(u"%s failed because GetSupported failed", operation);
        return LLD_ERR_CRASHED;
    case DocumentLoad::Unparsable:
        Q480_LOG_ERROR(u"%s failed because ParseXML failed", operation);
        return LLD_ERR_CRASHED;
    case DocumentLoad::Loaded:
        break;
    }
    return 0;
}

// The record is read afresh, so counts the scanner advanced since the open are kept.
DWORD CZNREngineLLD::ResetScannerCounter(const void* pIn, std::size_t stSizeIn, const WCHAR* strCounter)
{
    // The trace is given the address of result, so result is declared first and outlives it. Each
    // return below assigns result before leaving, so that the trace sees the value actually
    // returned.
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"ResetScannerCounter");
    trace.ReturnDWORD(&result, u"pIn = 0x%p, stSizeIn = 0x%X, strCounter = %s", pIn, static_cast<unsigned>(stSizeIn),
                      Printable(strCounter));
    if ((result = RequireLocked(u"ResetScannerCounter")) != 0) return result;
    // FirstDword needs four bytes. A larger buffer is accepted, and only its first DWORD is used.
    if (stSizeIn < sizeof(DWORD)) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because stSizeIn = %d", static_cast<int>(stSizeIn));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    CComBSTR info;
    if ((result = GetScannerInfoString(&info)) != 0) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because GetScannerInfoString failed");
        return result;
    }
    MSXML6StoreBSTR store;
    if (LoadDocument(info, store) != DocumentLoad::Loaded) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because ParseXML failed");
        return result = LLD_ERR_CRASHED;
    }
    CComBSTR name;
    // strCounter is a path into the scanner info document. The name of the node it selects, not
    // the path itself, picks the counter: a path ending at an ADFJamCount node leads to JamCount.
    if (!store.SelectNode(strCounter)) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because SetContext failed - %s", Printable(strCounter));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    if (!store.GetNodeName(name)) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because GetCurrentNodeName failed - %s", Printable(strCounter));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    const Counter* counter = FindCounter(name.View());
    if (!counter) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because of unsupported counter - %s", Printable(name));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    SetCommandTimeout(m_ulDefaultTimeout);
    EngineNVMData record{};
    // The whole record is read, one field is changed and the whole record is written back.
    // Starting from anything but a fresh read would put old values over the other counters.
    if (!ReadNVRAMInUse(record)) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because ReadNVRAM failed");
        return result = LastCommandError();
    }
    // The new value is the caller's, so a counter can be set to any number, not just to zero.
    record.*(counter->field) = FirstDword(pIn);
    if (!m_EngineScanner.WriteNVRAM(record)) {
        Q480_LOG_ERROR(u"ResetScannerCounter failed because SendNVRAM failed");
        return result = LastCommandError();
    }
    // The cached record follows only after the write has succeeded, so a failed write leaves the
    // cache as it was.
    m_pDeviceData->nvm.Set(record);
    return result;
}

DWORD CZNREngineLLD::ExecControl(const void* pIn, std::size_t stSizeIn, const WCHAR* strControl)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"ExecControl");
    trace.ReturnDWORD(&result, u"pIn = 0x%p, stSizeIn = 0x%X, strControl = %s", pIn, static_cast<unsigned>(stSizeIn),
                      Printable(strControl));
    if ((result = RequireLocked(u"ExecControl")) != 0) return result;
    if (stSizeIn < sizeof(DWORD)) {
        Q480_LOG_ERROR(u"ExecControl failed because stSizeIn = %d", static_cast<int>(stSizeIn));
        return result = LLD_ERR_INVALID_PARAMETER;
    }
    // Controls are looked up in the supported-features document, unlike counters, which come from
    // the scanner info. A control that document does not list is refused before any control
    // command is sent.
    MSXML6StoreBSTR store;
    if ((result = LoadSupported(store, u"ExecControl")) != 0) return result;
    if (!store.SelectNode(strControl)) {
        Q480_LOG_ERROR(u"ExecControl failed because SetContext failed - %s", Printable(strControl));
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    const std::optional<std::u16string> name = Attribute(store, u"Name");
    if (!name) {
        Q480_LOG_ERROR(u"ExecControl failed because GetAttribute Name");
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    // The item's Name must be Control; its Type then says which control it is.
    if (*name != u"Control") {
        Q480_LOG_ERROR(u"ExecControl failed because of unsupported function - %s", name->c_str());
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    CComBSTR type;
    if (!store.GetAttribute(u"Type", type)) {
        Q480_LOG_ERROR(u"ExecControl failed because GetAttribute \"Type\" failed");
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    SetCommandTimeout(m_ulDefaultTimeout);
    return result = ExecControlType(type, FirstDword(pIn));
}

DWORD CZNREngineLLD::ExecControlType(const CComBSTR& type, DWORD argument)
{
    const std::u16string_view control = type.View();
    // Rewind and Eject are the controls that move paper, and the only ones for which a zero
    // argument means do nothing.
    const bool moves = control == u"Rewind" || control == u"Eject";
    if (control == u"Lamp") {
        // With the New command set the lamp request succeeds without a command being sent, since
        // the test stops before LampControl.
        if (m_bUseNewCommandSet || m_EngineScanner.LampControl(argument != 0 ? TRUE : FALSE)) return 0;
        Q480_LOG_ERROR(u"ExecControl failed because LampControl() failed");
        return LastCommandError();
    }
    if (control != u"Load" && !moves) {
        Q480_LOG_ERROR(u"ExecControl failed because of unsupported control");
        return LLD_ERR_INVALID_XML_VALUE;
    }
    // This comes before the media check, so a Rewind or Eject with argument 0 returns success
    // without touching the scanner.
    if (moves && argument == 0) {
        Q480_LOG_WARN(control == u"Rewind" ? u"Rewind (false) does nothing" : u"Eject (false) does nothing");
        return 0;
    }
    // Only the check's result matters here, not the status byte. For Load this check is all that
    // happens, whatever the argument.
    BYTE status = 0;
    if (const DWORD checked = MediaCheck(&status, 0); checked != 0) {
        Q480_LOG_ERROR(u"ExecControl failed because MediaCheck failed with %d", static_cast<int>(checked));
        return checked;
    }
    // Without the New command set, Rewind only releases the unit and stops the imprinter, while
    // Eject goes through ObjectPosition and does neither.
    if (control == u"Rewind") {
        StopImprinterForPaperMove(kRewindToInput);
    } else if (control == u"Eject") {
        if (m_bUseNewCommandSet) StopImprinterForPaperMove(kEjectToOutput);
        else m_EngineScanner.ObjectPosition();
    }
    return 0;
}

// Before the paper moves: the unit's job is released and a started imprinter stopped; the New
// set then rewinds or ejects the sheet.
void CZNREngineLLD::StopImprinterForPaperMove(BYTE rewindCode)
{
    // The read timeout covers the release, the imprinter stop and the paper move. The default is
    // put back at the end, so later commands do not inherit it.
    SetCommandTimeout(m_ulReadTimeout);
    if (m_bUnitReserved) {
        ReleaseUnitInUse(kReleaseJob);
        // Clearing the flag keeps a later paper move from releasing the same reservation again.
        m_bUnitReserved = false;
    }
    StopImprinterIfStarted();
    if (m_bUseNewCommandSet) m_EngineScanner.SendRewindNew(rewindCode);
    SetCommandTimeout(m_ulDefaultTimeout);
}

DWORD CZNREngineLLD::PollSensor(DWORD* pulState, const WCHAR* strSensor)
{
    DWORD result = 0;
    CFuncTraceHolder trace(*this, u"PollSensor");
    trace.ReturnDWORD(&result, u"pulState = 0x%p, strSensor = %s", static_cast<void*>(pulState), Printable(strSensor));
    *pulState = 0;
    trace.TraceParams(u"*pulState = %d", pulState, TRACE_LONG);
    if ((result = RequireLocked(u"PollSensor")) != 0) return result;
    MSXML6StoreBSTR store;
    if ((result = LoadSupported(store, u"PollSensor")) != 0) return result;
    CComBSTR type;
    // Each failed step below logs its own reason and leaves this false, so all of them end in the
    // one error return after the chain.
    bool recognised = false;
    if (!store.SelectNode(strSensor)) {
        Q480_LOG_ERROR(u"PollSensor failed because SetContext failed - %s", Printable(strSensor));
    } else if (Attribute(store, u"Usage") != u"Poll") {
        Q480_LOG_ERROR(u"PollSensor failed because GetAttribute \"Usage\" failed");
    } else if (!store.GetAttribute(u"Type", type)) {
        Q480_LOG_ERROR(u"PollSensor failed because GetAttribute \"Type\" failed");
    } else {
        // A sensor type outside these three is refused here, which lets PollSensorType treat
        // everything that is not Media as either Cover or Lock.
        recognised = type.View() == u"Media" || type.View() == u"Cover" || type.View() == u"Lock";
    }
    if (!recognised) {
        Q480_LOG_ERROR(u"PollSensor failed because of unrecognized sensor type or bad XPath");
        return result = LLD_ERR_INVALID_XML_VALUE;
    }
    return result = PollSensorType(store, type, *pulState);
}

// The sensor of the store's current item: media from the feeder's status byte, cover and lock
// from the scanner's refusal of TEST UNIT READY.
DWORD CZNREngineLLD::PollSensorType(MSXML6StoreBSTR& store, const CComBSTR& type, DWORD& state)
{
    SetCommandTimeout(m_ulDefaultTimeout);
    if (type.View() != u"Media") {
        // A ready scanner means the cover is closed and the lock is off; state keeps the 0 that
        // PollSensor stored.
        if (TestUnitReadyInUse()) return 0;
        const DWORD active = type.View() == u"Cover" ? SCANNER_ERR_ADF_COVER_OPEN : SCANNER_ERR_LOCKED;
        // Only the refusal that matches the polled sensor counts as active. Polling Cover on a
        // locked scanner returns the lock error and leaves state at 0.
        if (LastCommandError() != active) return LastCommandError();
        state = 1;
        return 0;
    }
    // The document source sits three levels up: sensor item, List, Sensors.
    const char16_t* failure = nullptr;
    // Each step moves the store's current position, so after three of them the attribute reads
    // below apply to the document source and no longer to the sensor.
    if (!store.MoveToParent()) failure = u"PollSensor failed because SeekParent_0 failed";
    else if (!store.MoveToParent()) failure = u"PollSensor failed because SeekParent_1 failed";
    else if (!store.MoveToParent()) failure = u"PollSensor failed because SeekParent_2 failed";
    // Type is read only when all three steps worked; after a failed one the position would be on
    // some other node.
    const std::optional<std::u16string> source = failure ? std::nullopt : Attribute(store, u"Type");
    if (!failure && !source) failure = u"PollSensor failed because GetAttribute \"Type\" failed";
    // failure is tested first, so source is dereferenced only when it holds a value.
    if (failure || (*source != u"ADF" && *source != u"Feeder")) {
        if (failure) Q480_LOG_ERROR(failure);
        Q480_LOG_ERROR(u"PollSensor failed because of unsupported document source");
        return LLD_ERR_INVALID_XML_VALUE;
    }
    BYTE status = 0;
    if (const DWORD checked = MediaCheck(&status, 0); checked != 0) {
        Q480_LOG_ERROR(u"PollSensor failed because MediaCheck failed with %d", static_cast<int>(checked));
        return checked;
    }
    // No paper at any input is a successful poll with state 0.
    if (!(status & kPaperPresent)) return 0;
    const BYTE input = status & kPaperInput;
    // The same status can answer differently for each source. With 0x11, ADF gives 0 and the
    // RearTray feeder gives 1; with 0x01, ADF gives 1 and RearTray gives 0. A feeder with another
    // ID reports 1 in both cases, since paper at any input is enough for it.
    if (*source == u"ADF") state = input == 0 ? 1 : 0;
    else if (Attribute(store, u"ID") == u"RearTray") state = input == kRearTray ? 1 : 0;
    else state = 1;
    return 0;
}

DWORD CZNREngineLLD::SetTrayHeight(WORD height)
{
    CFuncTraceHolder trace(*this, u"SetTrayHeight");
    if (!m_bUseNewCommandSet) return LastCommandError();
    return m_EngineScanner.SendTrayHeight(height) ? 0 : LastCommandError();
}
