// The driver platform's session class: created in the active console session, it starts and
// ends programs in the user's session and tells who that user is. Dual interfaces: IDispatch's
// four methods, then ours.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_ZNRSessionLauncher{
    0x6378A557, 0xD8FF, 0x4A2C, {0x95, 0x3F, 0x65, 0xEE, 0x36, 0x60, 0x08, 0x58}};

struct IZNRSessionLauncher : IDispatch {
    static constexpr IID kIid{0xAD8DBE03, 0x8E65, 0x406E, {0x99, 0xD2, 0xB6, 0xE4, 0xE9, 0x83, 0x4A, 0xC7}};
    // Starts the command line (program path, then its arguments) in the user's session;
    // *status receives 0 on success, else the Win32 error; *processId the new process's id.
    virtual HRESULT raw_StartProgram(BSTR commandLine, LONG reserved, LONG* status, LONG* processId) = 0;
    // Ends the process processId when it still runs the program named programName (file name).
    virtual HRESULT raw_EndProgram(BSTR programName, LONG reserved, LONG processId) = 0;

protected:
    ~IZNRSessionLauncher() = default;
};
inline constexpr IID IID_IZNRSessionLauncher = IZNRSessionLauncher::kIid;

struct IZNRSessionInfo : IDispatch {
    static constexpr IID kIid{0x19100BAB, 0x1C78, 0x4964, {0x82, 0xB0, 0xBB, 0xD8, 0x56, 0x05, 0x78, 0x38}};
    // A named value of the session: "UserSID", the security identifier of its user as text.
    // E_INVALIDARG for another name or a null output; S_FALSE and a null text without a user.
    virtual HRESULT raw_GetValue(BSTR name, BSTR* value) = 0;

protected:
    ~IZNRSessionInfo() = default;
};
inline constexpr IID IID_IZNRSessionInfo = IZNRSessionInfo::kIid;

namespace znr {

// Makes both interfaces cross processes; every process that serves or calls them calls it
// once before its first activation. Thread-safe.
void RegisterSessionMarshalling();

} // namespace znr
