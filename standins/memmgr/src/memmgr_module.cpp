// The memory-manager library: an in-process COM server of the virtual buffer, raster-blocks and
// raster-block descriptor classes, with its exports and registration.
#include "descriptor.h"
#include "library_module.h"
#include "platform/com/registrar.h"
#include "platform/modules.h"
#include "raster_blocks.h"
#include "virtual_buffer.h"

// C linkage keeps the export names unmangled, so a loader can look them up by name. The visibility
// attribute exports them even when the build hides symbols by default.
#define MEMMGR_EXPORT extern "C" __attribute__((visibility("default")))

namespace memmgr {
namespace {

// Declared before the factories: objects in one source file are destroyed in reverse order, so the
// module outlives them.
platform::ComModule g_module;

platform::ComObjectGlobal<platform::ComClassFactory<VirtualBuffer>> g_bufferFactory;
platform::ComObjectGlobal<platform::ComClassFactory<RasterBlocks>> g_blocksFactory;
platform::ComObjectGlobal<platform::ComClassFactory<RasterBlockDescriptor>> g_descriptorFactory;

// Returns a borrowed pointer to a static factory, without adding a reference, or null for an
// unknown class.
IClassFactory* FactoryOf(REFCLSID clsid)
{
    if (IsEqualCLSID(clsid, CLSID_ZNRVBuffer))
        return &g_bufferFactory;
    if (IsEqualCLSID(clsid, CLSID_ZNRRasterBlocks))
        return &g_blocksFactory;
    if (IsEqualCLSID(clsid, CLSID_ZNRRasterBlockDescriptor))
        return &g_descriptorFactory;
    return nullptr;
}

// The three classes, usable from every apartment.
constexpr char16_t kRegistrationScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {C289EC9A-8AE8-4068-8DF3-D45BE383F8FD} = s 'ZNRVBuffer Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F} = s 'ZNRRasterBlocks Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {1760550B-E0AB-45DD-89CC-CC018A39AB61} = s 'ZNRRasterBlockDescriptor Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

// Both directions run the same script, so a class added there is covered by registering and
// unregistering alike. The function passes its own address, which lies inside this library in
// whatever process loaded it.
HRESULT UpdateRegistry(bool registering)
{
    return platform::RunModuleRegistrationScript(kRegistrationScript, reinterpret_cast<const void*>(&UpdateRegistry), {},
                                                 registering);
}

} // namespace

// Gives the classes in the other source files the same module object that the exports below use.
platform::ComModule& LibraryModule() { return g_module; }

} // namespace memmgr

MEMMGR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = memmgr::FactoryOf(clsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    // QueryInterface takes the caller's reference and refuses interfaces that the factory lacks.
    return factory->QueryInterface(iid, object);
}

// S_FALSE is also a success code, so a caller has to compare with S_OK to learn that unloading is
// possible.
MEMMGR_EXPORT HRESULT DllCanUnloadNow() { return memmgr::g_module.LockCount() == 0 ? S_OK : S_FALSE; }

MEMMGR_EXPORT HRESULT DllRegisterServer() { return memmgr::UpdateRegistry(true); }

MEMMGR_EXPORT HRESULT DllUnregisterServer() { return memmgr::UpdateRegistry(false); }
