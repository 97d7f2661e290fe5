// The OEM feature query: the feature module's answer, its errors and its absence.
#include <gtest/gtest.h>

#include "kp4_hal.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "temp_machine_root.h"
#include "znr_module.h"

namespace {

using namespace hwbridge;

// RegisterModule offers the fake under this identifier, so a true answer with S_OK depends on
// QueryOemFeature asking COM for the same one.
constexpr CLSID kFeatureModule{0x6789B04B, 0x49DC, 0x4A13, {0xA4, 0x77, 0xD3, 0x57, 0x1C, 0x42, 0x28, 0x4E}};

// A feature module that answers every query with a fixed result and value.
class FakeFeatureModule : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRModuleControl> {
public:
    using Interfaces = platform::InterfaceMap<IZNRModuleControl>;
    // These are static because the class factory creates the object, which leaves the test no
    // instance to set up. They keep their values until the next case overwrites them.
    static inline HRESULT answer = S_OK;
    static inline VARIANT_BOOL value = VARIANT_TRUE;
    static inline LONG lastCode = 0;

    // The value is written even when the answer is a failure, so the E_FAIL rows can show what the
    // query makes of it.
    HRESULT Control(LONG code, BSTR, BSTR*, VARIANT*, VARIANT* out) override
    {
        lastCode = code;
        out->boolVal = value;
        return answer;
    }
};

class OemFeatureTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override
    {
        // Revoking needs COM still initialised, so it comes before CoUninitialize; a zero cookie
        // means the test registered nothing.
        if (cookie_)
            CoRevokeClassObject(cookie_);
        CoUninitialize();
    }
    void RegisterModule()
    {
        ASSERT_EQ(CoRegisterClassObject(kFeatureModule, &factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }

    // COM is given this member's address, so it must outlive the registration that TearDown
    // revokes.
    platform::ComObjectGlobal<platform::ComClassFactory<FakeFeatureModule>> factory_;
    DWORD cookie_ = 0;
};

TEST_F(OemFeatureTest, AbsentModuleMeansNoFeature)
{
    EXPECT_FALSE(QueryOemFeature(u"OEM1"));
}

TEST_F(OemFeatureTest, AnswersOfTheModule)
{
    RegisterModule();
    struct Case {
        HRESULT answer;
        VARIANT_BOOL value;
        const char16_t* feature;
        bool expected;
    };
    // S_FALSE is a success code yet does not count as yes, and an empty feature name is refused
    // even when the module agrees.
    const Case cases[] = {
        {S_OK, VARIANT_TRUE, u"OEM1", true},
        {S_OK, VARIANT_FALSE, u"OEM1", false},
        {S_FALSE, VARIANT_TRUE, u"OEM1", false},
        {E_FAIL, VARIANT_FALSE, u"OEM1", true}, // a failed query counts as the OEM build
        {E_FAIL, VARIANT_TRUE, u"OEM2", false},
        {S_OK, VARIANT_TRUE, u"", false},
    };
    for (const Case& c : cases) {
        FakeFeatureModule::answer = c.answer;
        FakeFeatureModule::value = c.value;
        EXPECT_EQ(QueryOemFeature(c.feature), c.expected) << std::hex << c.answer;
    }
    // The code has its top bit set and is negative as a LONG, hence the unsigned comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(FakeFeatureModule::lastCode), 0x80000023u);
}

} // namespace
