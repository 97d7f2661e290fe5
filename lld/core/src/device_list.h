// The process-wide list of open driver objects with their busy marks, and the handlers of the
// codes that Control serves itself (device list, namespaces, schema, open, close).
//
// The list owns the objects; their life order is written at its entries (device_list.cpp).
//
// Threading: every function may be called from any thread. The list lock is held only for the
// short list operations: a close takes its object out of the list before it closes it, so no call
// finds a dying object. It is taken before the command layer's lock, never after it.
#pragma once

#include <string>

#include "platform/com/bstr.h"
#include "platform/types.h"

class CScannerLLD;

// Marks the object the handle names busy for one call. An exclusive call gets 0x8008 while
// another exclusive call holds the object; one that finds only shared calls waits for them to
// return (at most 2 s, then 0x8008). A shared call runs beside the others. 0x8003 for a null or
// unknown handle, and for every handle once the unload has begun.
DWORD LockScannerClass(void* pvDevHandle, CScannerLLD*& pLLD, bool shared);
// Ends the call's hold on the object (0x8003 when it is not listed).
DWORD UnlockScannerClass(CScannerLLD* pLLD, bool shared);

// An open's hold on the process's diagnostics, from the open's start to its end: it starts them
// (once per process), and the close of the last listed object does not stop them while it lasts.
// The object a successful open lists holds them until its close, the last stopping them; a
// failed open leaves them running.
class OpenDiagnostics {
public:
    OpenDiagnostics();
    ~OpenDiagnostics();
    OpenDiagnostics(const OpenDiagnostics&) = delete;
    OpenDiagnostics& operator=(const OpenDiagnostics&) = delete;
};

DWORD GetDeviceList(BSTR* pstrOut);
DWORD GetNamespaceList(BSTR* pstrOut);
DWORD GetSchemaForNamespace(const WCHAR* strIn, BSTR* pstrOut);
// Opens the device and lists a new object; on success writes the 8-byte handle into pOut, sets
// *pstOutBuffSize to 8 and hands the object out marked busy for this call. 0x8003 once the
// unload has begun.
DWORD OpenScannerClass(const WCHAR* path, std::size_t* pstOutBuffSize, CScannerLLD*& pLLD, void* pOut);
// Closes and deletes an object the calling (exclusive) call holds, after the shared calls running
// beside it have returned; 0x8008 when one still runs after 2 s. The object is gone afterwards
// (pLLD null).
DWORD CloseScannerClass(CScannerLLD*& pLLD);
// The device-online test: the service's event for the device exists and is signalled.
bool IsDeviceOn(const std::u16string& path);
// Library unload: refuses every later call, ends the calls in progress, waits a short while for
// them to return, then closes and deletes every object no call holds. An object a call still
// holds after the wait stays listed, neither closed nor deleted.
void DestroyDeviceList();
