// The driver platform's HAL interface, through which every client reaches a scanner: served by
// each copy of the HAL service and by the in-process HAL, called by the platform's hosts, the
// configuration plug-in and the scan client. Dual interface: IDispatch's four methods, then ours.
#pragma once

#include "platform/com/unknown.h"

struct IZNRHAL : IDispatch {
    static constexpr IID kIid{0x7844D642, 0x12BB, 0x435B, {0xB1, 0x10, 0x63, 0x6E, 0xBA, 0x93, 0xD7, 0x06}};
    // Exclusive use of the scanner for the process lPID; *lpStatus receives the driver's status.
    virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
    virtual HRESULT raw_UnlockScanner(LONG* lpStatus) = 0;
    // lCC: bits 0-7 the code, 8-23 a value, 24-31 flags (bit 31: extended code).
    virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
    // Reads image data into the named raster buffer and metadata into the named buffer ("None": none).
    virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;

protected:
    ~IZNRHAL() = default;
};
inline constexpr IID IID_IZNRHAL = IZNRHAL::kIid;

// The outgoing interface offered as a connection point; no event is ever raised on it.
inline constexpr IID DIID_IZNRHALEvents{0x49297061, 0xDDA0, 0x4B33, {0xB9, 0xAE, 0xB3, 0x9F, 0x47, 0xEF, 0x85, 0x4D}};

// Type library of the platform that describes IZNRHAL.
inline constexpr GUID LIBID_ZNRHALLib{0x9BE72FD6, 0x6CEC, 0x4E5F, {0x8F, 0xBF, 0xDD, 0x11, 0xA9, 0x8B, 0x9A, 0x36}};
