// Interfaces of the diagnostics-configuration server (class CvnDiagConfig) as its clients call
// them: dual interfaces, so each method's place in the table is fixed by its entry number.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_CvnDiagConfig{0x45B835A2, 0x13B9, 0x4254,
                                           {0xBD, 0x73, 0x7B, 0x76, 0x07, 0xB1, 0x9E, 0x19}};
// The configuration-changed events (a dispinterface; DISPID 1, no arguments).
inline constexpr IID DIID__ICvnDiagConfigEvents{0x4910CBCE, 0x26EA, 0x46C2,
                                                {0xA5, 0xAB, 0xE5, 0xC7, 0x9E, 0x66, 0xDA, 0xA0}};
inline constexpr DISPID DISPID_DIAG_CONFIG_CHANGED = 1;

// The items (feature names) configured for one application. Entry 7 is not used by clients.
struct ICvnDiagItems : IDispatch {
    static constexpr IID kIid{0x2A3E6AFB, 0x6708, 0x401F, {0x97, 0x5E, 0xED, 0xF2, 0x36, 0x68, 0xF4, 0xBD}};
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;      // entry 7
    virtual HRESULT ItemName(LONG index, BSTR* name) = 0;          // entry 8, index from 1
    virtual HRESULT Count(LONG* count) = 0;                        // entry 9

protected:
    ~ICvnDiagItems() = default;
};

// Entries 9, 10, 12 and 14 are not used by clients.
struct ICvnDiagConfig : IDispatch {
    static constexpr IID kIid{0x080AEA10, 0x544D, 0x4930, {0xA7, 0x30, 0xE7, 0x23, 0xC4, 0xC3, 0xEE, 0xED}};
    virtual HRESULT GetLevel(BSTR feature, ULONG* level) = 0;       // entry 7
    virtual HRESULT GetItemLevel(BSTR item, ULONG* level) = 0;      // entry 8
    virtual HRESULT Reload() = 0;                                   // entry 9
    virtual HRESULT get_Company(BSTR* company) = 0;                 // entry 10
    virtual HRESULT put_Company(BSTR company) = 0;                  // entry 11
    virtual HRESULT get_Application(BSTR* application) = 0;         // entry 12
    virtual HRESULT put_Application(BSTR application) = 0;         // entry 13
    virtual HRESULT get_ConfigurationFile(BSTR* path) = 0;          // entry 14
    virtual HRESULT GetItems(BSTR application, IDispatch** items) = 0; // entry 15
    virtual HRESULT get_OutputModule(BSTR* fileName) = 0;           // entry 16

protected:
    ~ICvnDiagConfig() = default;
};

// The output module's export: one record; every text is NUL-terminated and valid only during
// the call. The result is ignored by callers.
using DiagEmitFunction = HRESULT (*)(const char16_t* company, ULONG level, ULONG processId, ULONG threadId,
                                     const char16_t* timestamp, const char16_t* source, const char16_t* message);
