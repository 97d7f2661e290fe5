// The device list: open driver objects, their busy marks, and the codes Control serves itself.
#include "device_list.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "api_log.h"
#include "driver_names.h"
#include "driver_objects.h"
#include "lld/device/scanner_enum.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/usb.h"
#include "scanlld/scanlld.h"
#include "support/diag_sink.h"
#include "support/func_trace.h"
#include "support/utilities.h"

namespace {

constexpr char16_t kSchemaHost[] = u"http://www.corvane.com";
// How long an exclusive call waits for the shared calls running on its object (the session-state
// code, which ends quickly) before it is refused as in use. Bounded, as a call nested inside a
// transaction's wait may wait for a shared call that waits for that transaction.
constexpr std::chrono::milliseconds kSharedCallsWait{2000};
// How long the unload waits for the calls it ended. An ended call's transfer in flight completes
// as cancelled at once (within the USB layer's grace of a second when the device does not
// answer the cancel) and every later transfer of its object fails at once, so it returns within
// a second or two however slow or silent the scanner is; the rest is a loaded machine's margin.
// A call that waits for what no cancel reaches (another process's hold of the scanner) keeps its
// object when the wait runs out, and the process ends without it.
constexpr std::chrono::milliseconds kEndedCallsWait{5000};

// A driver object's life, each step taken once, in this order:
//  1. listed: an open lists the object once it has opened the scanner; calls find it by its handle;
//  2. in use by calls: a call uses the object only while it holds its busy mark (one exclusive
//     call, shared session-state codes beside it);
//  3. closing: taken out of the list by its close (an exclusive call, once the shared calls beside
//     it returned), or by the unload once no call holds it; the unload first refuses every new
//     call and ends those in progress. Whoever takes it out closes it; the other finds it gone;
//  4. destroyed: by whoever took it out, after the close. An object the unload finds still held
//     after its wait is neither closed nor destroyed: the process ends with it.
struct Entry {
    std::unique_ptr<CScannerLLD> lld;
    bool exclusiveHolder = false; // an exclusive call holds the object
    unsigned sharedHolders = 0;   // shared calls running beside it

    bool InUse() const { return exclusiveHolder || sharedHolders > 0; }
};

struct DeviceList {
    std::mutex lock;
    std::condition_variable holdEnded; // a call's hold on an entry ended
    std::list<Entry> entries;
    bool unloading = false; // the unload has begun: no call starts any more
};

DeviceList& Devices()
{
    static DeviceList* list = new DeviceList; // outlives every caller, unload included
    return *list;
}

// The driver objects listed and the opens under way, counted with the diagnostics' start and
// stop under one lock: the first open starts diagnostics, the close of the last object stops
// them, and no close can stop what an open on another thread has started.
struct DiagnosticsUsers {
    std::mutex lock;
    unsigned count = 0;
};

DiagnosticsUsers& Users()
{
    static DiagnosticsUsers* users = new DiagnosticsUsers; // outlives every caller, unload included
    return *users;
}

// A listed object joins; its close leaves, and the last to leave stops diagnostics. Never taken
// inside the list lock.
void JoinDiagnostics()
{
    DiagnosticsUsers& users = Users();
    std::lock_guard guard(users.lock);
    ++users.count;
}

void LeaveDiagnostics()
{
    DiagnosticsUsers& users = Users();
    std::lock_guard guard(users.lock);
    if (--users.count == 0) StopDiagnostics();
}

bool Unloading()
{
    DeviceList& list = Devices();
    std::lock_guard guard(list.lock);
    return list.unloading;
}

std::list<Entry>::iterator Find(DeviceList& list, const void* object)
{
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it)
        if (it->lld.get() == object) return it;
    return list.entries.end();
}

// Waits, the list lock given up meanwhile, until the object has no shared call running, `done`
// holds for its entry, or kSharedCallsWait has passed: its entry then, or end() when it went.
template <typename Done>
std::list<Entry>::iterator AwaitSharedCalls(DeviceList& list, std::unique_lock<std::mutex>& guard, const void* object,
                                            Done done)
{
    auto it = Find(list, object);
    list.holdEnded.wait_for(guard, kSharedCallsWait, [&] {
        it = Find(list, object);
        return it == list.entries.end() || it->sharedHolders == 0 || done(*it);
    });
    return it;
}

struct SchemaResource {
    const char16_t* path;
    UINT resourceId;
};
constexpr SchemaResource kSchemas[] = {{u"/xmlschemas/1.0/Scanner", 126},
                                       {u"/xmlschemas/1.0/ZNRTypes", 121},
                                       {u"/xmlschemas/1.0/Transform", 123},
                                       {u"/xmlschemas/1.0/Document", 125}};

} // namespace

DWORD LockScannerClass(void* pvDevHandle, CScannerLLD*& pLLD, bool shared)
{
    const std::shared_ptr<ApiLog> log = GetApiLog();
    CFuncTraceHolder trace(*log, u"LockScannerClass");
    trace.TraceMessage(u"pvDevHandle = 0x%p, pLLD = 0x%p", pvDevHandle, static_cast<void*>(pLLD));
    pLLD = nullptr;
    if (!pvDevHandle) {
        ApiLogFmtError(u"LockScannerClass failed because pvDevHandle or  g_lst_Devices is empty= NULL");
        return LLD_ERR_INVALID_HANDLE;
    }
    DeviceList& list = Devices();
    std::unique_lock guard(list.lock);
    auto it = Find(list, pvDevHandle);
    if (list.unloading || it == list.entries.end()) return LLD_ERR_INVALID_HANDLE;
    if (!shared && !it->exclusiveHolder && it->sharedHolders > 0) {
        // Another thread's session-state code is no use of the scanner: wait for it to return.
        it = AwaitSharedCalls(list, guard, pvDevHandle,
                              [&list](const Entry& entry) { return entry.exclusiveHolder || list.unloading; });
        if (list.unloading || it == list.entries.end()) return LLD_ERR_INVALID_HANDLE;
    }
    if (shared) {
        ++it->sharedHolders;
    } else if (it->exclusiveHolder || it->sharedHolders > 0) {
        ApiLogFmtError(u"LockScannerClass failed because device is used by other program");
        return LLD_ERR_IN_USE;
    } else {
        it->exclusiveHolder = true;
    }
    pLLD = it->lld.get();
    return 0;
}

DWORD UnlockScannerClass(CScannerLLD* pLLD, bool shared)
{
    const std::shared_ptr<ApiLog> log = GetApiLog();
    CFuncTraceHolder trace(*log, u"UnlockScannerClass");
    trace.TraceMessage(u"pLLD = 0x%p", static_cast<void*>(pLLD));
    DeviceList& list = Devices();
    std::lock_guard guard(list.lock);
    auto it = Find(list, pLLD);
    if (it == list.entries.end()) {
        ApiLogFmtError(u"UnlockScannerClass failed because pLLD is not in the g_lst_Devices");
        return LLD_ERR_INVALID_HANDLE;
    }
    if (shared && it->sharedHolders > 0) --it->sharedHolders;
    else if (!shared) it->exclusiveHolder = false;
    list.holdEnded.notify_all();
    return 0;
}

DWORD GetDeviceList(BSTR* pstrOut)
{
    CScannerEnum scanners;
    scanners.m_ulVendorId = platform::kScannerUsbVendorId;
    scanners.m_ulProductId = platform::kScannerUsbProductId;
    scanners.FindScanners();
    std::u16string text = u"<DeviceList ScannerModel=\"Q480\">\r\n";
    for (std::size_t index = 0; index < scanners.m_ScannerPaths.size(); ++index) {
        // A path never holds "]]>": it is one the device list gave, made of name characters.
        text += FormatStringC(u"\t<DeviceID ID=\"%d\"><![CDATA[", static_cast<int>(index)) +
                scanners.m_ScannerPaths[index] + u"]]></DeviceID>\r\n";
    }
    text += u"</DeviceList>";
    *pstrOut = platform::AllocBstr(text);
    return 0;
}

DWORD GetNamespaceList(BSTR* pstrOut)
{
    std::u16string text = u"<NamespaceList>         <Namespace>";
    for (std::size_t i = 0; i < std::size(kSchemas); ++i) {
        if (i > 0) text += u"</Namespace>         <Namespace>";
        text += std::u16string(kSchemaHost) + kSchemas[i].path;
    }
    text += u"</Namespace>       </NamespaceList>";
    *pstrOut = platform::AllocBstr(text);
    return 0;
}

DWORD GetSchemaForNamespace(const WCHAR* strIn, BSTR* pstrOut)
{
    const std::u16string wanted(strIn ? strIn : u"");
    for (const SchemaResource& schema : kSchemas) {
        if (wanted != std::u16string(kSchemaHost) + schema.path) continue;
        CComBSTR text;
        HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&GetSchemaForNamespace));
        if (!pstrOut || !CZNRBaseLLD::GetXMLfromResources(module, text, schema.resourceId)) return LLD_ERR_CRASHED;
        *pstrOut = text.Detach();
        return 0;
    }
    return LLD_ERR_INVALID_PARAMETER;
}

OpenDiagnostics::OpenDiagnostics()
{
    DiagnosticsUsers& users = Users();
    std::lock_guard guard(users.lock);
    ++users.count;
    StartDiagnostics(u"Corvane", u"Q480");
}

OpenDiagnostics::~OpenDiagnostics()
{
    DiagnosticsUsers& users = Users();
    std::lock_guard guard(users.lock);
    --users.count; // a failed open leaves them running
}

bool IsDeviceOn(const std::u16string& path)
{
    const std::optional<std::u16string> name = lld_names::DeviceOnlineEventName(path);
    if (!name) return false;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name->c_str());
    if (!event) return false;
    // Only the service's event says so: another user may have made one of that name first.
    const bool on = platform::IsMadeByTrustedUser(event, false) && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return on;
}

DWORD OpenScannerClass(const WCHAR* path, std::size_t* pstOutBuffSize, CScannerLLD*& pLLD, void* pOut)
{
    pLLD = nullptr;
    if (Unloading()) return LLD_ERR_INVALID_HANDLE;
    const std::u16string devicePath(path ? path : u"");
    if (!IsDeviceOn(devicePath)) {
        ApiLogFmtError(u"OpenScannerClass failed because the device is not online - %s", devicePath.c_str());
        return LLD_ERR_CANNOT_CONNECT;
    }
    std::unique_ptr<CScannerLLD> lld(new (std::nothrow) CScannerLLD(devicePath));
    if (!lld) return LLD_ERR_OUT_OF_MEMORY;
    if (const DWORD opened = lld->OpenScanner(); opened != 0) return opened;

    DeviceList& list = Devices();
    std::unique_lock guard(list.lock);
    if (list.unloading) {
        // Begun while the scanner was opened: this object is not listed, so the open closes it.
        guard.unlock();
        lld->CloseScanner();
        return LLD_ERR_INVALID_HANDLE;
    }
    pLLD = lld.get();
    void* handle = pLLD;
    std::memcpy(pOut, &handle, sizeof handle);
    *pstOutBuffSize = sizeof handle;
    list.entries.push_back(Entry{std::move(lld), true, 0});
    guard.unlock();
    // Before the open's own hold ends; no close can come first, as this call holds the object.
    JoinDiagnostics();
    return 0;
}

DWORD CloseScannerClass(CScannerLLD*& pLLD)
{
    DeviceList& list = Devices();
    std::unique_ptr<CScannerLLD> closing;
    {
        std::unique_lock guard(list.lock);
        // A session-state code may have joined beside the close's own mark.
        auto it = AwaitSharedCalls(list, guard, pLLD, [](const Entry&) { return false; });
        if (it == list.entries.end()) return LLD_ERR_INVALID_HANDLE;
        if (it->sharedHolders > 0) return LLD_ERR_IN_USE;
        closing = std::move(it->lld);
        list.entries.erase(it);
        list.holdEnded.notify_all(); // the close's hold ends with the entry
    }
    // Unlisted first, so no call can find the dying object, then closed outside the list lock,
    // which every call on every object takes: the close may wait for another object's transaction.
    closing->CloseScanner();
    closing.reset();
    pLLD = nullptr;
    LeaveDiagnostics();
    return 0;
}

void DestroyDeviceList()
{
    DeviceList& list = Devices();
    std::list<Entry> idle;
    {
        std::unique_lock guard(list.lock);
        list.unloading = true;
        for (Entry& entry : list.entries)
            if (entry.InUse()) entry.lld->EndCallsForUnload();
        const auto allReturned = [&list] { return std::ranges::none_of(list.entries, &Entry::InUse); };
        list.holdEnded.wait_for(guard, kEndedCallsWait, allReturned);
        for (auto it = list.entries.begin(); it != list.entries.end();) {
            const auto next = std::next(it);
            if (!it->InUse()) idle.splice(idle.end(), list.entries, it);
            it = next;
        }
    }
    // Unlisted and refused to every call: closed outside the list lock, as a close is.
    for (Entry& entry : idle) entry.lld->CloseScanner();
}
