// Tone curves: the generic brightness and contrast curve, the model's table, ToneCurvePoint and
// the registry-switched VRS bend.
#include <array>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "scan_defaults.h"
#include "temp_machine_root.h"
#include "tone_curves.h"
#include "twain_wrap.h"

namespace {

using namespace hwbridge;

// A refused build fails the test but still returns, with the zeroed array as the curve. The check
// is not an ASSERT because that needs a function returning void.
std::array<std::uint8_t, 256> Generic(std::int32_t intensity, std::int32_t contrast)
{
    std::array<std::uint8_t, 256> curve{};
    EXPECT_TRUE(BuildGenericToneCurve(intensity, contrast, curve.data(), curve.size()));
    return curve;
}

std::array<std::uint8_t, 256> Identity()
{
    std::array<std::uint8_t, 256> curve{};
    std::iota(curve.begin(), curve.end(), 0);
    return curve;
}

TEST(ToneCurveTest, GenericCurveAtNeutralIsTheIdentityAndClampsItsInputs)
{
    EXPECT_EQ(Generic(50, 50), Identity());
    EXPECT_EQ(Generic(5, 50), Generic(10, 50));
    EXPECT_EQ(Generic(95, 95), Generic(90, 90));
    // Brightness 90 is 40 above the neutral 50, and 40 % of 255 is 102: entry 0 becomes 102, and
    // entries from 153 up are held at 255.
    const auto bright = Generic(90, 50);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(bright[i], std::min(i + 102, 255)) << i;

    std::vector<std::uint16_t> wide(65536);
    ASSERT_TRUE(BuildGenericToneCurve(50, 50, wide.data(), wide.size()));
    // 65535 is 255 times 257, so this stride samples 256 entries and lands exactly on the first
    // and the last.
    for (std::size_t i = 0; i < wide.size(); i += 257)
        EXPECT_EQ(wide[i], i);
}

TEST(ToneCurveTest, ShortCurvesAreRefusedUntouchedByBothWrappers)
{
    const KPSCANINFO record = DefaultScanInfo();
    CTWAINwrap generic;
    CTWAINwrapOver model;
    for (CTWAINwrap* wrap : {&generic, static_cast<CTWAINwrap*>(&model)}) {
        // One entry short of the 256 a curve needs. The filler 9 at both ends shows that the
        // refusal came before any write there.
        std::array<std::uint8_t, 255> curve{};
        curve.fill(9);
        EXPECT_FALSE(wrap->BuildToneCurve(0, record, curve.data(), curve.size()));
        EXPECT_EQ(curve[0], 9);
        EXPECT_EQ(curve[254], 9);
    }
    std::vector<std::uint8_t> long_(65536, 9);
    ASSERT_TRUE(model.BuildToneCurve(1, record, long_.data(), long_.size()));
    EXPECT_EQ(long_[0], 64);
    EXPECT_EQ(long_[71], 143);
    EXPECT_EQ(long_[255], 255);
    EXPECT_EQ(long_[256], 9); // the model curve is 256 entries, whatever the length
}

TEST(ToneCurveTest, ToneCurvePointEdges)
{
    // At 128 and 128 each x maps to itself. A second argument of 0 gives black throughout, and a
    // last argument of 0 flattens the curve to 127.
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(ToneCurvePoint(x, 128, 1.0, 128), x);
        EXPECT_EQ(ToneCurvePoint(x, 0, 1.0, 128), 0);
        EXPECT_EQ(ToneCurvePoint(x, 128, 1.0, 0), 127);
    }
    EXPECT_EQ(ToneCurvePoint(0, 255, 1.0, 128), 253);
    EXPECT_EQ(ToneCurvePoint(255, 255, 1.0, 128), 255);
}

class TuneGammaTest : public testing_support::MachineRootTest {
protected:
    static constexpr char16_t kKey[] = u"SOFTWARE\\Corvane\\Pushlet 4.0\\Global\\TuneGammaForVRS";
};

TEST_F(TuneGammaTest, OnlyTheDwordOneInTheNativeViewBendsTheCurve)
{
    // The calls up to the enabling write pass brightness 0, which would blacken the curve if the
    // switch were on, so equality with this copy proves that nothing was applied.
    const auto dark = Generic(30, 50);
    auto curve = dark;
    // The function takes a reference to exactly 256 entries, which data() does not give. The
    // reference aliases curve, so each comparison and each reset of curve acts on the same bytes.
    std::uint8_t (&entries)[256] = *reinterpret_cast<std::uint8_t(*)[256]>(curve.data());
    ApplyTuneGammaForVRS(entries, 0, 50); // no key
    EXPECT_EQ(curve, dark);
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kKey, u"Enabled", u"1", REG_SZ, KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    ApplyTuneGammaForVRS(entries, 0, 50);
    EXPECT_EQ(curve, dark);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", 2, KEY_WOW64_64KEY), ERROR_SUCCESS);
    ApplyTuneGammaForVRS(entries, 0, 50);
    EXPECT_EQ(curve, dark);
    // The 64-bit view still holds 2 from the step before, so only a reader of the wrong view would
    // find a 1 here.
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", 1, KEY_WOW64_32KEY), ERROR_SUCCESS);
    ApplyTuneGammaForVRS(entries, 0, 50); // the 32-bit view is not the switch
    EXPECT_EQ(curve, dark);

    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kKey, u"Enabled", 1, KEY_WOW64_64KEY), ERROR_SUCCESS);
    ApplyTuneGammaForVRS(entries, 0, 50); // brightness 0: everything black
    EXPECT_EQ(curve, (std::array<std::uint8_t, 256>{}));
    // The call before left every entry at 0, so the bend needs a fresh curve to work on.
    curve = Identity();
    ApplyTuneGammaForVRS(entries, 100, 100); // 100 % is held at 255, not wrapped to 0
    EXPECT_EQ(curve[0], ToneCurvePoint(0, 255, 1.0, 255));
    EXPECT_GT(curve[0], 200);
    const auto atHundred = curve;
    curve = Identity();
    ApplyTuneGammaForVRS(entries, INT32_MAX, INT32_MAX); // held at 100 % before it is scaled
    EXPECT_EQ(curve, atHundred);
}

} // namespace
