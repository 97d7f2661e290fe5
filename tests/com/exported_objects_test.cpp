// References offered to other processes end with the apartment that offered them.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "com/remote/connection.h"
#include "platform/com/runtime.h"
#include "platform/threads.h"

namespace {

// Counts its releases and records the thread of the last one.
class ReleaseRecorder final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = IsEqualIID(iid, IID_IUnknown) ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        releasedOn = GetCurrentThreadId();
        return --references;
    }

    std::atomic<ULONG> references{1};
    std::atomic<DWORD> releasedOn{0};
};

TEST(ExportedObjects, AnEndingStaReleasesWhatItOfferedOnItsOwnThread)
{
    ReleaseRecorder object;
    std::shared_ptr<platform::com::ExportedObject> exported;
    DWORD staThread = 0;
    ULONG referencesAfterUninitialize = 0;
    std::thread([&] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        staThread = GetCurrentThreadId();
        object.AddRef(); // the export's own reference
        exported = std::make_shared<platform::com::ExportedObject>(&object, IID_IUnknown,
                                                                   platform::com::CurrentApartment());
        CoUninitialize();
        referencesAfterUninitialize = object.references;
    }).join();

    EXPECT_EQ(referencesAfterUninitialize, 1u) << "released before the apartment ended";
    EXPECT_EQ(object.releasedOn, staThread);
    EXPECT_EQ(exported->object(), nullptr);
    exported.reset(); // a holder letting go later, on another thread, touches the object no more
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(object.releasedOn, staThread);
}

} // namespace
