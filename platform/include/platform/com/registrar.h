// The registrar: runs the registration scripts a module carries, to register or unregister it.
//
// Script form (keywords compare without regard to case):
//     HKCR                                       root: HKCR, HKCU, HKLM, HKU or their long names
//     {
//         NoRemove CLSID                         NoRemove: never deleted when unregistering
//         {
//             ForceRemove %CLSID% = s 'Scanner'   ForceRemove: replaced whole when registering,
//             {                                   deleted whole when unregistering
//                 InprocServer32 = s '%MODULE%'  key = default value
//                 {
//                     val ThreadingModel = s 'Both'
//                 }
//             }
//         }
//         Delete OldKey                          Delete: removed (with its tree) when registering
//     }
// Values: s 'text' (REG_SZ), e 'text' (REG_EXPAND_SZ), d 'number' (REG_DWORD, decimal or 0x
// hex), b 'hex bytes' (REG_BINARY). Texts are quoted with ', a doubled '' is a quote. A
// plain key is deleted when unregistering once it has no subkeys left; named values are
// deleted with it or, under NoRemove keys, one by one.
//
// %NAME% in names and texts takes the replacement's value (names compare without regard to
// case; %% is a percent sign). Replacement values are inserted as data, never read as
// script, so a value cannot change the script's structure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

using RegistrarReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

// Registers (or unregisters) what the script describes. Results: S_OK; DISP_E_EXCEPTION for a
// script that does not parse or names an unknown replacement (nothing written); the Win32
// error of a registry call as an HRESULT (what was done before it stays).
// Unregistering keys that are already gone succeeds.
HRESULT RunRegistrationScript(std::u16string_view script, const RegistrarReplacements& replacements,
                              bool registering);

// RunRegistrationScript with one replacement more, MODULE: the Windows path of the module that
// holds addressInModule (a function of the registering library). E_FAIL when that path cannot
// be read or does not fit MAX_PATH.
HRESULT RunModuleRegistrationScript(std::u16string_view script, const void* addressInModule,
                                    RegistrarReplacements replacements, bool registering);

// Per-user registration: while on, the script's HKCR goes to HKCU\Software\Classes.
// Process-wide; off at start.
void SetPerUserRegistration(bool perUser);
bool PerUserRegistration();

} // namespace platform
