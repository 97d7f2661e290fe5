// Registration of a program copy: its AppID (with the service's launch and access rights),
// its one class, the Windows service entry and the device key values that bind the other
// components; and unregistration.
#include <vector>

#include "platform/com/registrar.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/text.h"
#include "service_module.h"
#include "support/func_trace.h"

namespace halsvc {
namespace {

// Writes and removes the registry entries and the Windows service entry of one program copy, using
// the names and paths in identity_ and serviceName_. RegisterAppId removes an existing service,
// runs the AppID script and, for a service, has MakeServiceEntry store the rights and create the
// service through Install. RegisterServer runs the class script and then SetCLSID, which opens its
// device key but does not create it. The unregistering methods run the same two scripts in the
// other direction. A failing step ends the sequence and leaves what earlier steps wrote.
constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 102;
constexpr char16_t kTypeLibraryId[] = u"{27C982A3-F4F5-45C7-9FC1-CBB51F6550DE}";
constexpr char16_t kHalCategoryId[] = u"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}";
constexpr char16_t kShortName[] = u"Q480";
constexpr DWORD kComRightsExecute = 1;

// The device key values a registered copy writes, in this order.
struct KeyValue {
    const char16_t* name;
    const char16_t* text; // null: the DWORD
    // Read only when text is null; the entries with text carry 0 here.
    DWORD number;
};
constexpr KeyValue kDeviceKeyValues[] = {
    {u"INPROC_CLSID", u"{D46D706A-8502-43BA-8479-CC179F74D440}", 0},
    {u"CONFIG_UI", u"scanuiplugin.dll", 0},
    {u"WIA_DRIVER", u"Q480WIAT.DLL", 0},
    {u"WIA_UI", u"Q480WUI.DLL", 0},
    {u"FIRMWARE_UPDATER", u"ZNRFWUpdQT57.exe", 0},
    {u"CHROMAQ", u"Chromaq.xml", 0},
    {u"STI_ESC", nullptr, 0},
    {u"IMAGE_PROCESSING", u"OEM1", 0},
};

std::u16string Script(WORD id)
{
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), u"REGISTRY");
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    // Resource data has no terminating NUL, so its length comes from SizeofResource. Without data
    // the script is empty text.
    return bytes ? platform::FromUtf8(std::string_view(bytes, SizeofResource(module, resource))) : std::u16string();
}

void AppendU16(std::vector<BYTE>& bytes, std::uint16_t value)
{
    // Low byte first, as Windows lays these structures out: 0x8004 becomes 04 80.
    bytes.push_back(static_cast<BYTE>(value));
    bytes.push_back(static_cast<BYTE>(value >> 8));
}

void AppendU32(std::vector<BYTE>& bytes, std::uint32_t value)
{
    // Shifts by 0, 8, 16 and 24 bits, low byte first: 20 becomes 14 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// A self-relative security descriptor: owner and group `user`, a DACL of one ACE that lets
// Everyone (S-1-1-0) execute, that is launch and call the class.
std::vector<BYTE> PermissionDescriptor(const BYTE* user, DWORD userSize)
{
    static constexpr BYTE kEveryone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // Two bytes of revision and padding, two of control flags and four 4-byte offsets make 20.
    constexpr std::uint32_t kHeader = 20;
    // An ACE has 8 bytes before its SID (type, flags, size, mask), so this one is 8 + 12 = 20
    // bytes, and the ACL with its own 8-byte header is 28.
    constexpr std::uint16_t kAceSize = 8 + sizeof kEveryone;
    constexpr std::uint16_t kAclSize = 8 + kAceSize;
    std::vector<BYTE> bytes = {1, 0}; // revision 1
    AppendU16(bytes, 0x8004);         // self-relative, DACL present
    // Offsets count from the start of the descriptor and must match the order of the appends
    // below. A 28-byte user SID puts the owner at 20, the group at 48 and the DACL at 76, with 104
    // bytes in all.
    AppendU32(bytes, kHeader);        // owner
    AppendU32(bytes, kHeader + userSize);
    AppendU32(bytes, 0); // no SACL
    AppendU32(bytes, kHeader + 2 * userSize);
    for (int copy = 0; copy < 2; ++copy)
        bytes.insert(bytes.end(), user, user + userSize);
    bytes.insert(bytes.end(), {2, 0}); // ACL revision 2
    AppendU16(bytes, kAclSize);
    // The count of ACEs, followed by a reserved word that must be 0.
    AppendU16(bytes, 1);
    AppendU16(bytes, 0);
    bytes.insert(bytes.end(), {0, 0}); // ACCESS_ALLOWED_ACE_TYPE, no flags
    AppendU16(bytes, kAceSize);
    AppendU32(bytes, kComRightsExecute);
    bytes.insert(bytes.end(), std::begin(kEveryone), std::end(kEveryone));
    return bytes;
}

// The process user's descriptor; E_FAIL for a user SID that is not valid.
HRESULT ProcessPermissionDescriptor(std::vector<BYTE>& descriptor)
{
    HANDLE token = nullptr;
    // This is the token of the process, not of the thread, so a client being impersonated does not
    // become the owner.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD needed = 0;
    // Called without a buffer just to learn the size; its failure is expected, and the second call
    // decides the outcome.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> information(needed ? needed : 1);
    const BOOL read = GetTokenInformation(token, TokenUser, information.data(), needed, &needed);
    // Saved before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read)
        return HRESULT_FROM_WIN32(error);
    // The SID pointer leads into information, so that buffer must live until the descriptor has
    // copied the SID.
    PSID user = reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid;
    if (!IsValidSid(user))
        return E_FAIL; // nothing to grant for: a failure, not a silent success
    descriptor = PermissionDescriptor(static_cast<const BYTE*>(user), GetLengthSid(user));
    return S_OK;
}

// Service manager handles need CloseServiceHandle, not CloseHandle. unique_ptr skips the deleter
// for null, so a failed open is not closed.
struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// The program's path in double quotes; empty, not a pair of quotes, when the copy's name gave none.
std::u16string QuotedModulePath(const std::u16string& path)
{
    return path.empty() ? std::u16string() : u"\"" + path + u"\"";
}

} // namespace

void CZNRHALServiceModuleT::ShowMessage(const char16_t* text)
{
    // The box has no owner window and holds up the calling thread until someone dismisses it.
    MessageBoxW(nullptr, text, serviceName_.c_str(), MB_OK);
}

HRESULT CZNRHALServiceModuleT::UpdateRegistryAppId(BOOL registering)
{
    // Both directions use the same replacements, so identity_ must be the same at removal as it
    // was at registration.
    return platform::RunRegistrationScript(Script(kAppIdScript),
                                           {{u"APPID", identity_.appIdText}, {u"HAL_NAME", identity_.halName}},
                                           registering != FALSE);
}

HRESULT CZNRHALServiceModuleT::UpdateRegistry(BOOL registering)
{
    return platform::RunRegistrationScript(Script(kClassScript),
                                           {{u"SHORT_NAME", kShortName},
                                            {u"INSTANCE_NUMBER", platform::FromUtf8(std::to_string(identity_.digit))},
                                            {u"APPID", identity_.appIdText},
                                            {u"HAL_CLSID", identity_.clsidText},
                                            {u"TLB_ID", kTypeLibraryId},
                                            {u"MODULE", QuotedModulePath(identity_.modulePath)},
                                            {u"ZNR_HAL_CATEGORY_ID", kHalCategoryId}},
                                           registering != FALSE);
}

HRESULT CZNRHALServiceModuleT::RegisterAppId(bool service)
{
    HRESULT rc = S_OK;
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::RegisterAppId");
    // The trace holder gets the address of rc, so the returns assign rc before they leave.
    trace.ReturnHRESULT(&rc, u"bool bService = %d", service ? 1 : 0);
    // Runs even when service is false, so a copy once registered as a service can be registered
    // again as a plain program.
    if (!Uninstall())
        return rc = E_FAIL;
    if (FAILED(rc = UpdateRegistryAppId(TRUE)))
        return rc;
    HKEY appIds = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_WRITE, &appIds);
    HKEY appId = nullptr;
    if (status == ERROR_SUCCESS) {
        // Opens the key if it is there and creates it otherwise, so this step does not depend on
        // the script having made it.
        status = RegCreateKeyExW(appIds, identity_.appIdText.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &appId, nullptr);
        RegCloseKey(appIds);
    }
    if (status != ERROR_SUCCESS)
        return rc = HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    // COM uses LocalService to reach a class through a service, so a plain registration must not
    // keep an old one. Deleting an absent value fails harmlessly, hence the ignored result.
    RegDeleteValueW(appId, u"LocalService");
    // Without a service, rc still holds the script's success.
    if (service)
        rc = MakeServiceEntry(appId);
    RegCloseKey(appId);
    return rc;
}

// LocalService, the launch and access rights, and the service itself.
HRESULT CZNRHALServiceModuleT::MakeServiceEntry(HKEY appId)
{
    const auto* name = reinterpret_cast<const BYTE*>(serviceName_.c_str());
    LSTATUS status = RegSetValueExW(appId, u"LocalService", 0, REG_SZ, name,
                                    static_cast<DWORD>((serviceName_.size() + 1) * sizeof(char16_t)));
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    std::vector<BYTE> descriptor;
    // Built before the loop, so a failure here leaves the previous permission values in place.
    if (const HRESULT built = ProcessPermissionDescriptor(descriptor); FAILED(built))
        return built;
    // One value governs who may start the server and the other who may call it; both get the same
    // descriptor.
    for (const char16_t* value : {u"LaunchPermission", u"AccessPermission"}) {
        RegDeleteValueW(appId, value);
        status = RegSetValueExW(appId, value, 0, REG_BINARY, descriptor.data(), static_cast<DWORD>(descriptor.size()));
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    // The service is created last, after the AppID values it depends on have been stored.
    return Install() ? S_OK : E_FAIL;
}

HRESULT CZNRHALServiceModuleT::RegisterServer()
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::RegisterServer");
    trace.ReturnHRESULT(&hr, u"BOOL bRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", 0, nullptr);
    if (FAILED(hr = UpdateRegistry(TRUE)))
        return hr;
    return hr = SetCLSID();
}

HRESULT CZNRHALServiceModuleT::UnregisterServer()
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::UnregisterServer");
    trace.ReturnHRESULT(&hr, u"BOOL bUnRegTypeLib = %d, const CLSID* pCLSID = 0x%08X", 0, nullptr);
    return hr = UpdateRegistry(FALSE);
}

HRESULT CZNRHALServiceModuleT::UnregisterAppId()
{
    // While the service cannot be removed, the AppID stays registered.
    if (!Uninstall())
        return E_FAIL;
    HKEY appId = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + identity_.appIdText).c_str(), 0, KEY_WRITE, &appId);
    // A missing AppID key counts as a failure too, so unregistering twice reports an error the
    // second time.
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    RegDeleteValueW(appId, u"LocalService");
    RegCloseKey(appId);
    return UpdateRegistryAppId(FALSE);
}

HRESULT CZNRHALServiceModuleT::SetCLSID()
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"CZNRHALScannerServiceModule::SetCLSID");
    trace.ReturnHRESULT(&hr, u"void");
    HKEY key = nullptr;
    if (identity_.classKeyPath.empty() || // never HKLM itself
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, identity_.classKeyPath.c_str(), 0,
                      KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return hr = E_FAIL;
    auto setString = [key](const char16_t* name, const std::u16string& text) {
        // REG_SZ sizes are in bytes and include the terminating NUL: u"OEM1" is stored as (4 + 1)
        // * 2 = 10 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    };
    setString(u"HAL_CLSID", identity_.clsidText);
    for (const KeyValue& value : kDeviceKeyValues) {
        // STI_ESC is the one entry without text and is stored as a DWORD.
        if (value.text) {
            setString(value.name, value.text);
        } else {
            const DWORD number = value.number;
            RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        }
    }
    RegCloseKey(key);
    return hr;
}

BOOL CZNRHALServiceModuleT::IsInstalled()
{
    // FALSE covers both a service that does not open and a service manager that does not, so it
    // does not tell the two apart.
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return FALSE;
    UniqueServiceHandle service(OpenServiceW(manager.get(), serviceName_.c_str(), SERVICE_QUERY_CONFIG));
    return service ? TRUE : FALSE;
}

BOOL CZNRHALServiceModuleT::Install()
{
    BOOL rc = FALSE;
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::Install");
    trace.ReturnInt(&rc, u"void");
    // An existing entry is kept with its old program path; RegisterAppId calls Uninstall first so
    // that the current path is stored.
    if (IsInstalled())
        return rc = TRUE;
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // On truncation the returned length equals the buffer size, so the longest path accepted has
    // 259 characters.
    if (length == 0 || length >= MAX_PATH)
        return rc;
    // Without quotes, a path containing spaces could be split at a space when the service is
    // started.
    std::u16string quoted(1, u'"');
    quoted.append(path, length);
    quoted += u'"';
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        ShowMessage(u"Could not open Service Manager");
        return rc;
    }
    // This creates the entry but does not start the service; automatic start applies at the next
    // system start. The dependency list must end in two NULs: the written one and the literal's
    // own.
    UniqueServiceHandle service(CreateServiceW(manager.get(), serviceName_.c_str(), serviceName_.c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                               SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, u"RPCSS\0",
                                               nullptr, nullptr));
    if (!service) {
        ShowMessage(u"Could not start service");
        return rc;
    }
    return rc = TRUE;
}

BOOL CZNRHALServiceModuleT::Uninstall()
{
    // Nothing to remove counts as success, which lets RegisterAppId call this unconditionally.
    if (!IsInstalled())
        return TRUE;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        ShowMessage(u"Could not open Service Manager");
        return FALSE;
    }
    UniqueServiceHandle service(OpenServiceW(manager.get(), serviceName_.c_str(), SERVICE_STOP | DELETE));
    if (!service) {
        ShowMessage(u"Could not open service");
        return FALSE;
    }
    SERVICE_STATUS status{};
    // Stopping is best effort: a service that is not running or is already stopping passes
    // silently, another failure shows a message, and deletion is tried in each case.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        // ControlService fills in status for this error as well, so the current state can be read
        // after the failure.
        const bool stopPending =
            error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL && status.dwCurrentState == SERVICE_STOP_PENDING;
        if (error != ERROR_SERVICE_NOT_ACTIVE && !stopPending)
            ShowMessage(u"Could not stop service");
    }
    // This marks the service for deletion; the entry disappears once the service has stopped and
    // all open handles to it are closed.
    if (!DeleteService(service.get())) {
        ShowMessage(u"Could not delete service");
        return FALSE;
    }
    return TRUE;
}

} // namespace halsvc
