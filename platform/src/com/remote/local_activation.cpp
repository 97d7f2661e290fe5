// Activation of a class served by another process: connect to its class object, starting
// the server named in the registry when none runs.
#include "connection.h"
#include "local_server.h"
#include "platform/registry.h"

namespace platform::com {
namespace {

// Starting a server: the service control manager stand-in and program spawning are not
// offered by the platform layer yet, so a server that does not run cannot be started.
HRESULT StartLocalService(const std::u16string&) { return CO_E_SERVER_EXEC_FAILURE; }
HRESULT StartLocalServerProgram(const std::u16string&) { return CO_E_SERVER_EXEC_FAILURE; }

// Starts the server of clsid: the service its AppID names, else its LocalServer32 program.
HRESULT StartServer(REFCLSID clsid)
{
    const std::u16string classKey = u"CLSID\\" + GuidToString(clsid);
    if (auto appId = RegistryReadString(HKEY_CLASSES_ROOT, classKey, u"AppID"))
        if (auto service = RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService"))
            return StartLocalService(*service);
    if (auto command = RegistryReadString(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u""))
        return StartLocalServerProgram(*command);
    return REGDB_E_CLASSNOTREG;
}

} // namespace

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    auto socket = usbwire::ConnectTo(ClassSocketPath(clsid));
    if (!socket)
        return StartServer(clsid);
    auto connection = Connection::Open(std::move(*socket), Connection::Role::Client);
    CComPtr<IUnknown> classObject;
    const HRESULT imported = connection->Import(kClassObjectId, IID_IUnknown, reinterpret_cast<void**>(&classObject));
    if (FAILED(imported))
        return imported;
    return classObject->QueryInterface(iid, object);
}

} // namespace platform::com
