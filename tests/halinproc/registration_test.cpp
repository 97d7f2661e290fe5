// The in-process HAL's module: registration and unregistration for the machine and per user,
// DllInstall's command line, the class object, unloading, aggregation and DLLPath.
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "inproc_ids.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_module.h"

namespace {

// The path is relative to a classes root, so it serves for HKEY_CLASSES_ROOT as it stands and,
// behind Software\Classes, for the machine and user hives.
const std::u16string kClassKey = u"CLSID\\{D46D706A-8502-43BA-8479-CC179F74D440}";
const std::u16string kProgId = u"ZNRHALQ480InProc.ZNRHALQ480InProc";

// Loads the library directly and calls its exports by name, because registration is itself under
// test here and cannot be taken for granted. Each test starts with a loaded but unregistered
// library; the helpers return the exports' results unchanged.
class RegistrationTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        library_ = LoadLibraryW(LibraryPath().c_str());
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override
    {
        // The objects' code lives in the library, so the interface pointers of a test must be
        // released by now; as locals of the test body they are.
        FreeLibrary(library_);
        CoUninitialize();
    }

    static std::u16string LibraryPath()
    {
        // This is the Windows form of the path, which the registration is expected to store for
        // the server and the type library.
        return platform::WindowsPath(testing_support::SelfExecutable().parent_path() / "scanhalinproc.so");
    }
    template <class Function>
    Function Export(const char* name)
    {
        // The cast checks nothing, so the template argument must match the export's real
        // signature.
        return reinterpret_cast<Function>(GetProcAddress(library_, name));
    }
    HRESULT Register() { return Export<HRESULT (*)()>("DllRegisterServer")(); }
    HRESULT Unregister() { return Export<HRESULT (*)()>("DllUnregisterServer")(); }
    HRESULT Install(BOOL install, const char16_t* commandLine)
    {
        return Export<HRESULT (*)(BOOL, LPCWSTR)>("DllInstall")(install, commandLine);
    }

    HMODULE library_ = nullptr;
};

TEST_F(RegistrationTest, TheClassItsProgIdsAndAppIdAreWrittenAsTheHostsReadThem)
{
    ASSERT_EQ(Register(), S_OK);
    const std::u16string description = u"ZNRHALQ480InProc Class";
    // Each entry holds a key, a value name and the expected data; an empty name stands for the
    // key's default value.
    const std::tuple<std::u16string, std::u16string, std::u16string> values[] = {
        {kProgId + u".1", u"", description},
        {kProgId + u".1\\CLSID", u"", u"{D46D706A-8502-43BA-8479-CC179F74D440}"},
        {kProgId, u"", description},
        {kProgId + u"\\CLSID", u"", u"{D46D706A-8502-43BA-8479-CC179F74D440}"},
        {kProgId + u"\\CurVer", u"", kProgId + u".1"},
        {kClassKey, u"", description},
        {kClassKey + u"\\ProgID", u"", kProgId + u".1"},
        {kClassKey + u"\\VersionIndependentProgID", u"", kProgId},
        {kClassKey + u"\\InprocServer32", u"", LibraryPath()},
        {kClassKey + u"\\InprocServer32", u"ThreadingModel", u"Both"},
        {kClassKey + u"\\TypeLib", u"", u"{B645EE59-620D-46C3-B242-4569B8B674ED}"},
        {u"AppID\\{6FB4850E-455F-4133-8513-A5A0C3266336}", u"", u"scanhalinproc"},
        {u"AppID\\scanhalinproc.DLL", u"AppID", u"{6FB4850E-455F-4133-8513-A5A0C3266336}"},
        {u"TypeLib\\{B645EE59-620D-46C3-B242-4569B8B674ED}\\1.0", u"", u"ZNRHALQ480InProc 1.0 Type Library"},
        {u"TypeLib\\{B645EE59-620D-46C3-B242-4569B8B674ED}\\1.0\\0\\win64", u"", LibraryPath()},
        {u"Interface\\{D48636EE-7C4C-4A09-B3BB-9318E49E6D83}", u"", u"IZNRHALQ480InProc"},
    };
    for (const auto& [key, name, data] : values)
        EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, key, name), data) << platform::ToUtf8(key);
    // These keys carry no value to compare, so only their presence is checked.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Programmable"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));

    // The registration is what activation uses.
    CComPtr<IZNRUIModule> object;
    // Activation looks the class up in the registry, so this fails if the entries are present but
    // do not lead to a loadable server.
    EXPECT_EQ(CoCreateInstance(CLSID_ZNRHALQ480InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRUIModule,
                               reinterpret_cast<void**>(&object)),
              S_OK);
}

TEST_F(RegistrationTest, UnregisteringLeavesNothingButTheSharedRoots)
{
    ASSERT_EQ(Register(), S_OK);
    ASSERT_EQ(Unregister(), S_OK);
    // The elements of a braced list in a range-for must share one type, hence the explicit strings
    // beside the constants.
    for (const std::u16string& key :
         {kClassKey, kProgId, kProgId + u".1", std::u16string(u"AppID\\{6FB4850E-455F-4133-8513-A5A0C3266336}"),
          std::u16string(u"AppID\\scanhalinproc.DLL"), std::u16string(u"TypeLib\\{B645EE59-620D-46C3-B242-4569B8B674ED}"),
          std::u16string(u"Interface\\{D48636EE-7C4C-4A09-B3BB-9318E49E6D83}")})
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, key)) << platform::ToUtf8(key);
    // Other classes keep their entries under these roots as well, so unregistering must remove
    // only its own keys below them.
    for (const char16_t* root : {u"AppID", u"CLSID", u"TypeLib", u"Interface"})
        EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, root)) << platform::ToUtf8(root);
    EXPECT_EQ(Unregister(), S_OK); // nothing left to remove is no failure
}

TEST_F(RegistrationTest, OnlyTheWholeWordUserRegistersPerUser)
{
    const std::u16string userClass = u"Software\\Classes\\" + kClassKey;
    // The word is matched in either case but only as a whole: users merely begins with it and
    // registers for the machine, as do an empty and a missing command line.
    const std::tuple<const char16_t*, bool> cases[] = {
        {u"USER", true}, {u"user", true}, {u"users", false}, {u"", false}, {nullptr, false}};
    for (const auto& [commandLine, perUser] : cases) {
        const std::string label = commandLine ? platform::ToUtf8(commandLine) : "null";
        ASSERT_EQ(Install(TRUE, commandLine), S_OK) << label;
        // Both hives are checked, so a registration that went to the wrong one, or to both, is
        // caught.
        EXPECT_EQ(platform::RegistryKeyExists(HKEY_CURRENT_USER, userClass), perUser) << label;
        EXPECT_EQ(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, userClass), !perUser) << label;
        // Uninstalling with the same command line removes what this case wrote, so the next case
        // starts from an empty registry.
        ASSERT_EQ(Install(FALSE, commandLine), S_OK) << label;
        // HKEY_CLASSES_ROOT shows the machine's and the user's classes merged, so one check covers
        // both.
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << label;
    }
}

TEST_F(RegistrationTest, TheLibraryMayUnloadOnceItsObjectsAreGone)
{
    auto getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    auto canUnloadNow = Export<HRESULT (*)()>("DllCanUnloadNow");
    CComPtr<IClassFactory> factory;
    // The class ids in the HAL's list belong to the services; this library must not offer them
    // itself.
    EXPECT_EQ(getClassObject(kServiceClasses[0], IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(CLSID_ZNRHALQ480InProc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IZNRHAL> hal;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZNRHAL, reinterpret_cast<void**>(&hal)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    hal.Release();
    // No object is left at this point, so the server lock alone has to keep the library loaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory is still held here, so a class object on its own does not keep the library from
    // unloading.
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// An outer object that holds the in-process HAL as its aggregated inner object.
class Outer : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // The aggregate has a single identity, so IUnknown is answered by the outer object itself;
        // every other interface comes from the inner one.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++references; }
    // Nothing is deleted when the count drops, because the object lives on the test's stack.
    ULONG Release() override { return --references; }
    ULONG references = 1;
    // Holds the inner object's own IUnknown, the one pointer whose calls are not passed back to
    // the outer object.
    CComPtr<IUnknown> inner;
};

TEST_F(RegistrationTest, TheClassCanBeAggregated)
{
    auto getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_ZNRHALQ480InProc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    Outer outer;
    // COM allows only IUnknown to be requested when an outer object is given, since the outer one
    // needs the inner object's private IUnknown.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    CComPtr<IZNRModule> module;
    ASSERT_EQ(outer.QueryInterface(IID_IZNRModule, reinterpret_cast<void**>(&module)), S_OK);
    CComPtr<IUnknown> identity;
    // The inner interface must pass this query on to the outer object; answering it itself would
    // give the aggregate two identities.
    ASSERT_EQ(module->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    // Releasing the module pointer runs code of the inner object, so it has to happen while inner
    // is still held.
    identity.Release();
    module.Release();
    outer.inner.Release();
}

// DLLPath names the plug-in in the folder the library was loaded from.
TEST_F(RegistrationTest, ThePluginIsBesideTheLoadedLibrary)
{
    // This folder under the machine root is what the platform layer sees as C:\X.
    const auto folder = root_.path() / "c" / "X";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(testing_support::SelfExecutable().parent_path() / "scanhalinproc.so",
                               folder / "scanhalinproc.so");
    // The file on disk ends in .so but is asked for by its Windows name. The copy is a second
    // module beside the one loaded in SetUp.
    HMODULE copy = LoadLibraryW(u"C:\\X\\scanhalinproc.dll");
    ASSERT_NE(copy, nullptr);
    {
        // Export() looks in the library from SetUp, so the copy's functions are fetched by hand.
        // The inner block releases every pointer into the copy before it is asked about unloading
        // and then freed.
        auto getClassObject =
            reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(copy, "DllGetClassObject"));
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_ZNRHALQ480InProc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IZNRUIModule> module;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZNRUIModule, reinterpret_cast<void**>(&module)), S_OK);
        CComBSTR path;
        ASSERT_EQ(module->raw_DLLPath(&path), S_OK);
        // The folder must be that of the copy, although the first library is still loaded from
        // another place.
        EXPECT_EQ(path, u"C:\\X\\scanuiplugin.dll");
        EXPECT_EQ(module->raw_DLLPath(nullptr), E_FAIL);
    }
    auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(copy, "DllCanUnloadNow"));
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(copy);
}

} // namespace
