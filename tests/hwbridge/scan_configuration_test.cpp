// Scan configuration: the sequence of settings against the source's log, the failure rules of
// each step, the option text and record fields, and the source-data path's read-backs.
#include <cstring>
#include <functional>
#include <vector>

#include "bridge_fixture.h"
#include "platform/global_memory.h"
#include "scan_defaults.h"

namespace {

using namespace hwbridge;
using namespace twain;
using bridge_testing::Fixed;

// It shares one list with capability identifiers, so it must differ from each of them.
constexpr std::uint16_t kLayout = 0xFFFF; // stands for the image layout in a sequence

class ScanConfigurationTest : public bridge_testing::BridgeTest {
protected:
    // Opening the source exchanges messages of its own. Clearing the log afterwards leaves the
    // tests only what the configuration sends.
    void SetUp() override
    {
        BridgeTest::SetUp();
        ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
        Ds().ClearLog();
    }
    // The record carries the option text as an address held in a 32-bit integer, with 0 for no
    // text. The text is copied into a member so that the address stays valid throughout the call.
    // ConfigureScan also writes results back into record_, so a test that configures repeatedly
    // starts again from DefaultScanInfo.
    KPSTATUS Configure(const char* options = nullptr)
    {
        options_ = options ? options : "";
        record_.Value = options ? static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(options_.c_str())) : 0;
        return wrap_.ConfigureScan(record_);
    }
    // The capabilities set, in order, with the layout as kLayout.
    std::vector<std::uint16_t> Sequence()
    {
        // The log also holds sets that the source refused, so a capability in this list was
        // attempted, not necessarily accepted.
        std::vector<std::uint16_t> sequence;
        for (const twainds::LogEntry& entry : Ds().Log()) {
            if (entry.dat == DAT_CAPABILITY && entry.msg == MSG_SET)
                sequence.push_back(entry.capability);
            else if (entry.dat == DAT_IMAGELAYOUT && entry.msg == MSG_SET)
                sequence.push_back(kLayout);
        }
        return sequence;
    }
    // Every value the capability was set to, in order (a string set as its text in `texts`).
    std::vector<std::int64_t> SetValues(std::uint16_t capability, std::vector<std::string>* texts = nullptr)
    {
        // Values from successive sets are joined into one list. A set with no items adds nothing,
        // so an empty result means either that no set was sent or that an empty array was;
        // Sequence tells the two apart.
        std::vector<std::int64_t> values;
        for (const twainds::LogEntry& entry : Logged(DAT_CAPABILITY, MSG_SET, capability)) {
            values.insert(values.end(), entry.values.begin(), entry.values.end());
            if (texts)
                texts->push_back(entry.text);
        }
        return values;
    }

    KPSCANINFO record_ = DefaultScanInfo();
    CTWAINwrap wrap_;
    std::string options_;
};

// CAP_FEEDERENABLED appears twice, near the start and again as the last step. Steps that depend on
// bitonal data, such as the threshold and halftone, are absent because the default record scans in
// colour.
const std::vector<std::uint16_t> kDefaultSequence{
    CAP_INDICATORS, ICAP_XFERMECH, CAP_AUTOMATICSENSEMEDIUM, CAP_FEEDERENABLED, CAP_XFERCOUNT, CAP_DUPLEXENABLED,
    ICAP_PIXELTYPE, ICAP_COMPRESSION, ICAP_XRESOLUTION, kLayout, CUSTCAP_MIRROR, CAP_DOUBLEFEEDDETECTION,
    ICAP_AUTOMATICBORDERDETECTION, ICAP_AUTOMATICLENGTHDETECTION, ICAP_AUTOMATICDESKEW, ICAP_AUTOMATICCOLORENABLED,
    ICAP_AUTODISCARDBLANKPAGES, CUSTCAP_EDGECLEANUP, ICAP_FILTER, ICAP_ROTATION, CUSTCAP_FLIPBACKSIDE,
    ICAP_BRIGHTNESS, ICAP_CONTRAST, CAP_FEEDERENABLED};

TEST_F(ScanConfigurationTest, DefaultRecordSetsTheStepsInOrder)
{
    ASSERT_EQ(Configure(), 0u);
    EXPECT_EQ(Sequence(), kDefaultSequence);
    EXPECT_EQ(SetValues(ICAP_XFERMECH), std::vector<std::int64_t>{TWSX_MEMORY});
    // In TWAIN a transfer count of -1 means as many images as the source can deliver.
    EXPECT_EQ(SetValues(CAP_XFERCOUNT), std::vector<std::int64_t>{-1});
    EXPECT_EQ(SetValues(CAP_DUPLEXENABLED), std::vector<std::int64_t>{1});
    EXPECT_EQ(SetValues(ICAP_PIXELTYPE), std::vector<std::int64_t>{TWPT_RGB});
    EXPECT_EQ(SetValues(ICAP_XRESOLUTION), std::vector<std::int64_t>{Fixed(300)});
    EXPECT_TRUE(SetValues(CAP_DOUBLEFEEDDETECTION).empty()); // an array with no items: detection off
    EXPECT_EQ(SetValues(ICAP_AUTODISCARDBLANKPAGES), std::vector<std::int64_t>{TWBP_DISABLE});
    EXPECT_EQ(SetValues(ICAP_BRIGHTNESS), std::vector<std::int64_t>{0});
    EXPECT_EQ(SetValues(CAP_FEEDERENABLED), (std::vector<std::int64_t>{1, 1}));
    // Only the horizontal resolution is sent, although the record holds both.
    EXPECT_TRUE(Logged(DAT_CAPABILITY, MSG_SET, ICAP_YRESOLUTION).empty());
    // A line of 2550 one-bit pixels needs 318.75 bytes, so 319 whole bytes, which becomes 320.
    EXPECT_EQ(record_.WidthBytes, 320); // rounded up to a multiple of 4
    // The containers exchanged with the source live in global memory, so a count of zero shows
    // that each block allocated on the way was freed.
    EXPECT_EQ(platform::GlobalBlockCount(), 0u);
}

// Each capability of the default sequence is struck twice, first by a refusal and then by an
// exception. The position where the log ends shows whether the configuration stopped there or went
// on.
TEST_F(ScanConfigurationTest, EachStepFailsByItsRule)
{
    struct Case {
        std::uint16_t capability;
        bool mapRule; // true: a refusal ends the configuration; false: only an exception does
    };
    // The table names each capability of kDefaultSequence once. The layout is no capability and is
    // tried separately after the loop.
    const Case cases[] = {
        {CAP_INDICATORS, true}, {ICAP_XFERMECH, true}, {CAP_AUTOMATICSENSEMEDIUM, false}, {CAP_FEEDERENABLED, false},
        {CAP_XFERCOUNT, true}, {CAP_DUPLEXENABLED, true}, {ICAP_PIXELTYPE, true}, {ICAP_COMPRESSION, true},
        {ICAP_XRESOLUTION, true}, {CUSTCAP_MIRROR, false}, {CAP_DOUBLEFEEDDETECTION, false},
        {ICAP_AUTOMATICBORDERDETECTION, false}, {ICAP_AUTOMATICLENGTHDETECTION, false},
        {ICAP_AUTOMATICDESKEW, false}, {ICAP_AUTOMATICCOLORENABLED, false}, {ICAP_AUTODISCARDBLANKPAGES, false},
        {CUSTCAP_EDGECLEANUP, false}, {ICAP_FILTER, false}, {ICAP_ROTATION, false}, {CUSTCAP_FLIPBACKSIDE, false},
        {ICAP_BRIGHTNESS, false}, {ICAP_CONTRAST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capability);
        // A plain refusal: the map rule stops with the mapped status, the exception rule goes on.
        Ds().ClearLog();
        // The loop relies on a fault being gone by the next configuration. A lasting one on
        // CAP_INDICATORS would stop every later round at the first step.
        Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, c.capability, TWCC_PAPERJAM});
        record_ = DefaultScanInfo();
        EXPECT_EQ(Configure(), c.mapRule ? KPHARDWARE_STATUS_PAPERJAM : 0u);
        std::vector<std::uint16_t> sequence = Sequence();
        // The refused set is itself logged, so being last in the sequence proves that nothing was
        // sent after it.
        if (c.mapRule)
            EXPECT_EQ(sequence.back(), c.capability);
        else
            EXPECT_EQ(sequence, kDefaultSequence);
        // An exception in the source stops every step with FAIL.
        Ds().ClearLog();
        Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, c.capability, 0, true});
        record_ = DefaultScanInfo();
        EXPECT_EQ(Configure(), KPHARDWARE_STATUS_FAIL);
        EXPECT_EQ(Sequence().back(), c.capability);
    }
    Ds().ClearLog();
    // The layout is addressed by its own data group and argument type, so the capability field
    // stays 0. Only the exception is tried here.
    Ds().AddFault({DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, 0, 0, true});
    record_ = DefaultScanInfo();
    EXPECT_EQ(Configure(), KPHARDWARE_STATUS_FAIL);
    EXPECT_EQ(Sequence().back(), kLayout);
}

// A source without indicators opens (it is tolerated there) and configures on both paths.
TEST_F(ScanConfigurationTest, IndicatorsTheSourceDoesNotKnowAreTolerated)
{
    // An unsupported capability is treated differently from a refused one: the paper jam on
    // CAP_INDICATORS in the test above ends the configuration, while this does not. The set is
    // still attempted, so the sequence stays the default one.
    twainds::Capability indicators = Ds().GetCapability(CAP_INDICATORS);
    indicators.unsupported = true;
    Ds().SetCapability(CAP_INDICATORS, indicators);
    EXPECT_EQ(Configure(), 0u);
    EXPECT_EQ(Sequence(), kDefaultSequence);
    record_ = DefaultScanInfo();
    record_.DataType = KPSCANMODE_DSDATA;
    EXPECT_EQ(wrap_.ConfigureDsData(record_), 0u);
}

// Each row changes one or two inputs, through the option text or the record, and names the one
// capability whose sent values it checks. Other settings sent along the way are not compared.
TEST_F(ScanConfigurationTest, OptionTextAndRecordFieldsChooseTheSettings)
{
    // The values are those of all sets in order, so two entries mean a first attempt and a second
    // set. An empty list means that no value may be sent.
    struct Case {
        const char* what;
        const char* options;
        std::function<void(KPSCANINFO&)> arrange;
        std::uint16_t capability;
        std::vector<std::int64_t> values;
    };
    auto none = [](KPSCANINFO&) {};
    auto bitonal = [](KPSCANINFO& r) { r.DataType = KPSCANMODE_BITONAL; };
    // Some numbers traced: compression 0x00500001 has 0x50, or 80, in its high word as the JPEG
    // quality and bit 0 choosing JPEG; 0x0096 would be 150 and is capped at 100. RotateImage=3 is
    // three quarter turns, 270 degrees. Intensity 70 lies 20 above the middle of 50, and each
    // percent counts 20, giving 400. A window of 300 * 20 lines at 300 dpi is 20 inches long.
    const Case cases[] = {
        {"BDR=3 gives halftone", "BDR=3", bitonal, ICAP_BITDEPTHREDUCTION, {TWBR_HALFTONE}},
        {"BDR=1 gives diffusion", "x BDR=1 y", bitonal, ICAP_BITDEPTHREDUCTION, {TWBR_DIFFUSION}},
        {"auto colour: bitonal first, then colour", "AutoColorDetect=1", none, ICAP_PIXELTYPE, {TWPT_BW, TWPT_RGB}},
        {"auto colour with BDR=5: grey non-colour", "AutoColorDetect=1,BDR=5", none,
         ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE, {TWPT_GRAY}},
        {"250 dpi falls to the next offered", nullptr, [](KPSCANINFO& r) { r.Xresolution = 250; }, ICAP_XRESOLUTION,
         {Fixed(250), Fixed(300)}},
        {"700 dpi falls to the highest below", nullptr, [](KPSCANINFO& r) { r.Xresolution = 700; }, ICAP_XRESOLUTION,
         {Fixed(700), Fixed(600)}},
        {"JPEG quality", nullptr, [](KPSCANINFO& r) { r.Compression = 0x00500001; }, ICAP_JPEGQUALITY, {80}},
        {"JPEG quality capped", nullptr, [](KPSCANINFO& r) { r.Compression = 0x00960001; }, ICAP_JPEGQUALITY, {100}},
        {"JPEG compression", nullptr, [](KPSCANINFO& r) { r.Compression = 0x00500001; }, ICAP_COMPRESSION, {TWCP_JPEG}},
        {"JPEG transfer alone", nullptr, [](KPSCANINFO& r) { r.Compression = 0x4; }, CUSTCAP_JPEGTRANSFER, {1}},
        {"rotate 270", "RotateImage=3", none, ICAP_ROTATION, {Fixed(270)}},
        {"rotation from the option bit", nullptr, [](KPSCANINFO& r) { r.AutoBack = 0x4000; }, ICAP_ROTATION, {Fixed(90)}},
        {"automatic rotation", "RotateImage=4", none, ICAP_AUTOMATICROTATE, {1}},
        {"no rotation with automatic rotation", "RotateImage=4", none, ICAP_ROTATION, {}},
        {"no flip with automatic rotation", "RotateImage=4", none, CUSTCAP_FLIPBACKSIDE, {}},
        {"flip key without a number", "FlipBackSide=x", none, CUSTCAP_FLIPBACKSIDE, {}},
        {"flip from the option", "FlipBackSide=1", none, CUSTCAP_FLIPBACKSIDE, {1}},
        {"drop-out from the record", nullptr, [](KPSCANINFO& r) { r.ColorDropOut = 0xFF00; }, ICAP_FILTER, {TWFT_GREEN}},
        {"drop-out option wins", "ColorDropout=3", [](KPSCANINFO& r) { r.ColorDropOut = 0xFF00; }, ICAP_FILTER,
         {TWFT_BLUE}},
        {"first occurrence counts", "AutoDeskew=1 AutoDeskew=0", none, ICAP_AUTOMATICDESKEW, {1}},
        {"keys are case-sensitive", "autodeskew=1", none, ICAP_AUTOMATICDESKEW, {0}},
        {"blank pages from the option bit", nullptr, [](KPSCANINFO& r) { r.AutoBack = 0x1000; },
         ICAP_AUTODISCARDBLANKPAGES, {TWBP_AUTO}},
        {"double feed stops", nullptr, [](KPSCANINFO& r) { r.AutoBack = 0x100; r.ScanDirection = 1; },
         CAP_DOUBLEFEEDDETECTIONRESPONSE, {TWDP_STOP}},
        {"manual feed", nullptr, [](KPSCANINFO& r) { r.Endorser = 3; }, CUSTCAP_MANUALFEED, {3}},
        {"long document", nullptr, [](KPSCANINFO& r) { r.Window.yExtent = 300 * 20; }, CUSTCAP_LONGDOCUMENT, {1}},
        {"multi-crop", "MultiCrop=1", none, ICAP_AUTOMATICLENGTHDETECTION, {1}},
        {"brightness and contrast", nullptr, [](KPSCANINFO& r) { r.Intensity = 70; }, ICAP_BRIGHTNESS, {Fixed(400)}},
        {"flatbed without feeder: no sensing", nullptr, [](KPSCANINFO& r) { r.Flatbed = 1; r.ADF = 0; },
         CAP_AUTOMATICSENSEMEDIUM, {0}},
        {"no duplex set on a flatbed", nullptr, [](KPSCANINFO& r) { r.ScanHardware = KPSCANHRDW_FLATBED; },
         CAP_DUPLEXENABLED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source is reset and the session reopened, so that settings made by one row cannot
        // reach the next. The log is cleared only after the open, whose messages would otherwise
        // be counted.
        Ds().Reset();
        wrap_.Close();
        ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
        Ds().ClearLog();
        record_ = DefaultScanInfo();
        c.arrange(record_);
        // Every row must succeed, including those with a key lacking its number or written in the
        // wrong case; such text is passed over rather than reported.
        EXPECT_EQ(Configure(c.options), 0u);
        EXPECT_EQ(SetValues(c.capability), c.values);
    }
}

TEST_F(ScanConfigurationTest, CentimetreSourceGetsTheNearestResolutionInItsUnit)
{
    // The unit is changed while the session is closed, so the new session meets a centimetre
    // source from its start.
    wrap_.Close();
    Ds().SetUnits(TWUN_CENTIMETERS);
    ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
    record_.Xresolution = 250; // not offered: the next one up, read per inch and sent back per cm
    ASSERT_EQ(Configure(), 0u);
    const std::vector<std::int64_t> sent = SetValues(ICAP_XRESOLUTION);
    // The first set is the resolution asked for, 250 / 2.54 or about 98.43 dots per centimetre.
    // The second is the fallback, 300 / 2.54 or about 118.11.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Fixed(250 / 2.54));
    // The fallback has been converted from the source's unit and back in 16.16 fixed point, so it
    // is compared with a tolerance instead of exactly.
    EXPECT_NEAR(sent[1] / 65536.0, 300 / 2.54, 0.001);
    EXPECT_EQ(Ds().GetCapability(ICAP_XRESOLUTION).currentIndex, 3u); // the source's 300 dpi
}

TEST_F(ScanConfigurationTest, HalftoneNamesFollowTheReduction)
{
    // Both options lead to a halftone name being sent, but to different ones, so the name has to
    // follow the option's number.
    for (auto [options, name] : {std::pair{"BDR=3", "Bayer"}, {"BDR=4", "Halftone"}}) {
        Ds().ClearLog();
        record_ = DefaultScanInfo();
        record_.DataType = KPSCANMODE_BITONAL;
        ASSERT_EQ(Configure(options), 0u);
        std::vector<std::string> texts;
        // A halftone is set by name, so only the collected texts matter here and the returned
        // values are ignored.
        SetValues(ICAP_HALFTONES, &texts);
        EXPECT_EQ(texts, std::vector<std::string>{name});
        EXPECT_EQ(SetValues(ICAP_NOISEFILTER), std::vector<std::int64_t>{TWNF_NONE});
        // 127 is half of 255 cut to a whole number, on the threshold scale that ends at 255.
        EXPECT_EQ(SetValues(ICAP_THRESHOLD), std::vector<std::int64_t>{Fixed(127)});
    }
}

// With dynamic threshold, brightness and contrast are adjusted relative to the source's current
// values. The usual absolute settings at the end must then be left out, or they would overwrite
// the adjusted ones.
TEST_F(ScanConfigurationTest, DynamicThresholdMovesTheSourceValuesAndSkipsTheFinalOnes)
{
    twainds::Capability reduction = Ds().GetCapability(ICAP_BITDEPTHREDUCTION);
    // Dynamic threshold becomes the only reduction the source holds, so the configuration finds it
    // without any option text.
    reduction.values = {TWBR_DYNAMICTHRESHOLD};
    Ds().SetCapability(ICAP_BITDEPTHREDUCTION, reduction);
    twainds::Capability brightness = Ds().GetCapability(ICAP_BRIGHTNESS);
    // A current value other than zero is needed to tell a relative move from an absolute setting:
    // 75 percent would give 500 if set absolutely.
    brightness.current = Fixed(200);
    Ds().SetCapability(ICAP_BRIGHTNESS, brightness);
    record_.DataType = KPSCANMODE_BITONAL;
    record_.Intensity = 75; // +500 per mille towards 1000 from 200: 600
    ASSERT_EQ(Configure(), 0u);
    // A single value proves both the arithmetic, 200 plus half of the remaining 800, and that no
    // final brightness set followed.
    EXPECT_EQ(SetValues(ICAP_BRIGHTNESS), std::vector<std::int64_t>{Fixed(600)});
    EXPECT_EQ(SetValues(ICAP_CONTRAST), std::vector<std::int64_t>{0});
    EXPECT_TRUE(SetValues(ICAP_THRESHOLD).empty());
}

TEST_F(ScanConfigurationTest, WindowMovesToTheOriginAndBecomesTheFrame)
{
    // On input the last two numbers are the right and bottom edges. Once the window is moved to
    // the origin they equal its size: 2650 - 100 = 2550 and 3500 - 200 = 3300.
    record_.Window = {100, 200, 2650, 3500};
    ASSERT_EQ(Configure(), 0u);
    EXPECT_EQ(record_.Window.xPos, 0);
    EXPECT_EQ(record_.Window.yPos, 0);
    EXPECT_EQ(record_.Window.xExtent, 2550);
    EXPECT_EQ(record_.Window.yExtent, 3300);
    const auto layout = Logged(DAT_IMAGELAYOUT, MSG_SET);
    ASSERT_EQ(layout.size(), 1u);
    // The frame is in inches: 2550 / 300 = 8.5 and 3300 / 300 = 11.
    EXPECT_EQ(layout[0].values, (std::vector<std::int64_t>{0, 0, Fixed(8.5), Fixed(11)}));
}

TEST_F(ScanConfigurationTest, FrameBeyondTheSourceUnitsRangeStopsAtItsEnd)
{
    wrap_.Close();
    Ds().SetUnits(TWUN_TWIPS); // TW_FIX32 holds up to 32767.99 twips: 22.75 inches
    ASSERT_EQ(wrap_.Open(bridge_testing::DataSourcePath()), 0u);
    // 6600 lines at 300 dpi are 22 inches or 31680 twips, which still fits. 9000 lines are 30
    // inches or 43200 twips, beyond the range, so the bottom is held at the largest raw 16.16
    // value instead of wrapping to a negative one.
    for (auto [lines, bottom] : {std::pair{6600, Fixed(22 * 1440)}, {9000, std::int64_t{INT32_MAX}}}) {
        Ds().ClearLog();
        record_ = DefaultScanInfo();
        record_.Window = {0, 0, 2550, lines};
        ASSERT_EQ(Configure(), 0u);
        const auto layout = Logged(DAT_IMAGELAYOUT, MSG_SET);
        ASSERT_EQ(layout.size(), 1u);
        EXPECT_EQ(layout[0].values, (std::vector<std::int64_t>{0, 0, Fixed(8.5 * 1440), bottom})) << lines;
    }
}

TEST_F(ScanConfigurationTest, NarrowWindowGrowsToTheSourceMinimum)
{
    record_.Window = {0, 0, 100, 3300}; // the source's minimum width is half an inch: 150 pixels
    record_.PixelBits = 24;
    // The widened size is written back to the record, so a caller must take its line size from
    // there and not from the window it asked for.
    ASSERT_EQ(Configure(), 0u);
    EXPECT_EQ(record_.WidthPixels, 150);
    EXPECT_EQ(record_.Window.xExtent, 150);
    // 150 pixels of 24 bits take 450 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(record_.WidthBytes, 452);
}

// Percentages far outside 0..100 are held there before they are scaled.
TEST_F(ScanConfigurationTest, PercentagesAtTheLimitsAreHeld)
{
    struct Case {
        std::int32_t percent;
        // The brightness figure is also expected for contrast, since both use the same scale.
        std::int64_t brightness, threshold;
    };
    // The largest integer is held at 100, giving (100 - 50) * 20 = 1000 and the full threshold of
    // 255. The smallest is held at 0, giving -1000 and 0. Scaling before limiting would overflow
    // 32 bits.
    for (const Case& c : {Case{INT32_MAX, Fixed(1000), Fixed(255)}, Case{INT32_MIN, Fixed(-1000), 0}}) {
        SCOPED_TRACE(c.percent);
        Ds().ClearLog();
        record_ = DefaultScanInfo();
        // The threshold is sent for bitonal data, so the default colour record would leave that
        // check without a value.
        record_.DataType = KPSCANMODE_BITONAL;
        record_.Intensity = record_.Contrast = record_.Threshold = c.percent;
        ASSERT_EQ(Configure(), 0u);
        EXPECT_EQ(SetValues(ICAP_BRIGHTNESS), std::vector<std::int64_t>{c.brightness});
        EXPECT_EQ(SetValues(ICAP_CONTRAST), std::vector<std::int64_t>{c.brightness});
        EXPECT_EQ(SetValues(ICAP_THRESHOLD), std::vector<std::int64_t>{c.threshold});
    }
}

TEST_F(ScanConfigurationTest, ZeroResolutionIsRefusedBeforeAnythingIsSent)
{
    // Only the vertical resolution is zero; a valid horizontal one does not save the record. The
    // empty sequence shows that the check comes before the first set, so the source is left
    // unchanged.
    record_.Yresolution = 0;
    EXPECT_EQ(Configure(), KPHARDWARE_STATUS_FAIL);
    EXPECT_TRUE(Sequence().empty());
}

TEST_F(ScanConfigurationTest, VrsModeSendsTheToneCurve)
{
    // The flag is added to the supported types, while DataType below still selects plain grey.
    record_.SupportedDataTypes |= KPSCANMODE_USE_VRS_GAMMA;
    record_.DataType = KPSCANMODE_GREY;
    record_.AutoBack = 0x800;
    ASSERT_EQ(Configure(), 0u);
    EXPECT_EQ(SetValues(CUSTCAP_VRSMODE), std::vector<std::int64_t>{2});
    EXPECT_EQ(SetValues(CUSTCAP_VRSGAMMA), std::vector<std::int64_t>{1});
    EXPECT_EQ(SetValues(ICAP_OVERSCAN), std::vector<std::int64_t>{TWOV_AUTO});
    EXPECT_EQ(SetValues(ICAP_AUTOMATICLENGTHDETECTION), std::vector<std::int64_t>{1});
    const auto response = Logged(DAT_GRAYRESPONSE, MSG_SET);
    ASSERT_EQ(response.size(), 1u);
    // The curve has one entry for each level of an 8-bit grey pixel.
    ASSERT_EQ(response[0].values.size(), 256u);
    // Entry 10 repeats the level in all four bytes, 0x0A0A0A0A, so the curve maps this level to
    // itself. The widening before the last shift keeps the top byte clear of the sign bit of an
    // int.
    EXPECT_EQ(response[0].values[10], 10 | 10 << 8 | 10 << 16 | static_cast<std::int64_t>(10) << 24);
}

// On this path the source's private settings come first and the record is then filled from what
// the source reports, the reverse of ConfigureScan, where the record drives the source.
TEST_F(ScanConfigurationTest, SourceDataPathHandsOverTheBlockAndReadsTheSetUpBack)
{
    const char settings[] = "private settings";
    // GHND gives a movable block, so its handle is no pointer: the contents are reached only
    // between GlobalLock and GlobalUnlock.
    HGLOBAL block = GlobalAlloc(GHND, sizeof(settings));
    std::memcpy(GlobalLock(block), settings, sizeof(settings));
    GlobalUnlock(block);
    record_.DataType = KPSCANMODE_DSDATA;
    // Three fields take on other meanings here: Value holds a marker, Negative the size of the
    // block in bytes and Mirror its handle.
    record_.Value = CUSTDSDATA_MARKER_DUPLEX;
    record_.Negative = sizeof(settings);
    record_.Mirror = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(block));
    // The record asks for one side while the source is arranged to report duplex on, so the two
    // disagree and one has to give way.
    record_.Duplex = 0;
    twainds::Capability duplex = Ds().GetCapability(CAP_DUPLEXENABLED);
    duplex.values = {1};
    Ds().SetCapability(CAP_DUPLEXENABLED, duplex);
    twainds::Capability rotation = Ds().GetCapability(CUSTCAP_BACKSIDEROTATION);
    rotation.values = {3};
    Ds().SetCapability(CUSTCAP_BACKSIDEROTATION, rotation);
    ASSERT_EQ(wrap_.ConfigureDsData(record_), 0u);
    // The marker is cleared once used; Value otherwise carries the address of the option text.
    EXPECT_EQ(record_.Value, 0);
    const auto custom = Logged(DAT_CUSTOMDSDATA, MSG_SET);
    ASSERT_EQ(custom.size(), 1u);
    // The size counts the terminating null, so the expected string is built with an explicit
    // length to include it.
    EXPECT_EQ(custom[0].text, std::string(settings, sizeof(settings)));
    EXPECT_EQ(SetValues(CAP_DUPLEXENABLED), std::vector<std::int64_t>{0}); // made to follow the record
    EXPECT_EQ(record_.Duplex, 0);
    EXPECT_EQ(record_.ScanHardware, KPSCANHRDW_ADF);
    EXPECT_EQ(record_.AutoBack & 0x4000, 0x4000);
    EXPECT_EQ(record_.AutoBack & 0x100, 0x100); // ultrasonic detection is the source's setting
    EXPECT_EQ(record_.Xresolution, 300);
    // Bit 0 is the one that chooses JPEG in the option table; here it must be clear.
    EXPECT_EQ(record_.Compression & 1, 0);
    // The block still belongs to the caller after the call, so the test frees it.
    GlobalFree(block);
}

TEST_F(ScanConfigurationTest, SourceDataPathWithAnEmptyFeeder)
{
    // The feeder stays empty for both calls below. Only automatic feeding and the manual feed
    // setting change between them, so these decide the different results.
    twainds::Capability loaded = Ds().GetCapability(CAP_FEEDERLOADED);
    loaded.values = {0};
    Ds().SetCapability(CAP_FEEDERLOADED, loaded);
    record_.DataType = KPSCANMODE_DSDATA;
    EXPECT_EQ(wrap_.ConfigureDsData(record_), KPHARDWARE_STATUS_ADF_EMPTY);
    twainds::Capability autoFeed = Ds().GetCapability(CAP_AUTOFEED);
    autoFeed.values = {0};
    Ds().SetCapability(CAP_AUTOFEED, autoFeed);
    twainds::Capability manual = Ds().GetCapability(CUSTCAP_MANUALFEED);
    manual.values = {4};
    Ds().SetCapability(CUSTCAP_MANUALFEED, manual);
    EXPECT_EQ(wrap_.ConfigureDsData(record_), 0u); // manual feed needs no loaded feeder
    // The source's manual feed value comes back in Endorser, the same field that sets
    // CUSTCAP_MANUALFEED in the option table.
    EXPECT_EQ(record_.Endorser, 4);
}

} // namespace
