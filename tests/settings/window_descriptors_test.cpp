// Window descriptors from the current settings: the default record byte by byte, frame arithmetic,
// counts and levels, source roles, and the model's black-and-white, long-page and length rules.
#include <cstring>

#include "engine_fixture.h"
#include "settings/window_arithmetic.h"

using namespace settings_testing;

namespace {

// Copies the bytes out instead of casting the pointer, because fields sit at offsets such as 6 and
// 45 that are not aligned for their type. Nothing checks the bounds: offset plus sizeof(T) must
// stay within EngineWindow.
template <typename T>
T At(const EngineWindow& window, std::size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const BYTE*>(&window) + offset, sizeof(T));
    return value;
}

class WindowTest : public EngineSettingsTest {
protected:
    // Converts the current settings after edit changed them; the window in use afterwards.
    template <class Edit>
    const EngineWindow& ConvertEdited(CScannerSettings_Eng& settings, Edit edit)
    {
        // Edits start from the whole text that GetCurrent returns. The caller gets a reference to
        // the record, not a copy, and should read it before converting again.
        auto store = Parse(Take(settings.GetCurrent()));
        edit(*store);
        EXPECT_TRUE(settings.ConvertXmlToSettings(XmlOf(*store).c_str()));
        return *settings.GetWindowDescription();
    }
};

TEST_F(WindowTest, DefaultSettingsGiveTheDefaultWindowInHostOrder)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    const EngineWindow& window = *settings->GetWindowDescription();
    struct Field {
        std::size_t offset;
        std::size_t size;
        unsigned value;
    };
    // Several numbers can be checked by hand: 14592 is 3648 * 4 and 14400 is (11000 + 2 * 500) *
    // 1.2, as in the overscan case of FrameArithmetic; 10944 is 3648 * 3 and 7200 is 3600 * 2.
    const Field fields[] = {
        {2, 2, 300},    {4, 2, 300},   {6, 4, 1},      {10, 4, 0},     {14, 4, 14592}, {18, 4, 14400},
        {22, 1, 0},     {23, 1, 128},  {25, 1, 5},     {26, 1, 8},     {27, 2, 127},   {29, 1, 3},
        {32, 1, 2},     {33, 1, 2},    {36, 1, 0},     {40, 1, 0xFF},  {41, 1, 29},    {42, 1, 0xE0},
        {43, 1, 255},   {44, 1, 0},    {45, 2, 10944}, {47, 2, 7200},  {51, 2, 100},   {57, 1, 0x90},
        {59, 1, 0},     {60, 1, 0},    {62, 1, 0},     {63, 1, 0x08},  {64, 1, 0},     {65, 1, 72},
        {87, 1, 3},     {96, 1, 0},    {139, 4, 0},    {143, 4, 0},
    };
    for (const Field& field : fields) {
        // The size picks the read width; anything other than 1 or 2 is read as a DWORD.
        const unsigned actual = field.size == 1   ? At<BYTE>(window, field.offset)
                                : field.size == 2 ? At<WORD>(window, field.offset)
                                                  : At<DWORD>(window, field.offset);
        EXPECT_EQ(actual, field.value) << "offset " << field.offset;
    }
    EXPECT_EQ(settings->m_MainTruncLengths.ulLead, 100u);
    EXPECT_EQ(settings->m_MainTruncLengths.ulTrail, 500u);
    EXPECT_EQ(settings->GetActiveDocumentSourceID(), u"ADF");
    EXPECT_FALSE(settings->m_bSecondSourceTables);
    EXPECT_TRUE(settings->m_bDFDSensorLeft && settings->m_bDFDSensorCenter && settings->m_bDFDSensorRight);

    BYTE* red = nullptr;
    BYTE* blue = nullptr;
    WORD size = 0;
    settings->GetStreamGammaTables(&red, nullptr, &blue, &size);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(size, 256);
    // White level 235 ramps the identity table to full scale above entry 150.
    EXPECT_EQ(red[100], 100);
    EXPECT_EQ(red[200], 220);
    EXPECT_EQ(red[240], 255);
}

TEST(FrameArithmetic, PositionsWidthsAndLengthsInIntegerUnits)
{
    struct Case {
        const char* name;
        FrameGeometry frame;
        DWORD xStart, width, length, expectedLines;
    };
    // The variants below are copies of this frame, so it must be filled in before they are made.
    FrameGeometry centred;
    centred.width = 8000;
    centred.length = 11000;
    centred.adf = centred.centre = true;
    centred.maxWidth = 2550;
    centred.resolution = 300;
    FrameGeometry tooWide = centred;
    // 9000 becomes 10800, more than the feeder's 10200, and is cut; with no room left to centre,
    // the start is 1, not 0.
    tooWide.width = 9000;
    FrameGeometry overscan = centred;
    overscan.width = 8500;
    overscan.horizontal = overscan.vertical = true;
    overscan.overscanMaxWidth = 3648;
    overscan.margin = 500;
    overscan.lead = 100;
    overscan.trail = 500;
    FrameGeometry longPage = centred;
    // This replaces the frame length: 240000 * 1.2 is 288000, or 48000 lines at 200 dpi. The
    // feeder width does not scale with the resolution, as start and width stay what they are at
    // 300 dpi.
    longPage.setLength = 240000;
    longPage.resolution = 200;
    // Thousandths of an inch go in and 1/1200 inch comes out, a factor of 1.2. In the first row
    // 8000 becomes 9600, the feeder's 2550 is 10200 in the same unit, and (10200 - 9600) / 2 gives
    // the start of 300. Lines are length * resolution / 1200: 13200 * 300 / 1200 = 3300.
    const Case cases[] = {
        {"centred on the feeder", centred, 300, 9600, 13200, 3300},
        {"cut to the feeder width", tooWide, 1, 10200, 13200, 3300},
        {"overscan on every edge", overscan, 1, 14592, 14400, 3600},
        {"long length", longPage, 300, 9600, 288000, 48000},
    };
    for (const Case& c : cases) {
        const FrameWindow window = ComputeFrameWindow(c.frame);
        EXPECT_EQ(window.xStart, c.xStart) << c.name;
        EXPECT_EQ(window.width, c.width) << c.name;
        EXPECT_EQ(window.length, c.length) << c.name;
        EXPECT_EQ(window.expectedLines, c.expectedLines) << c.name;
    }
}

TEST(WindowArithmetic, QualityLevelsAndAlignment)
{
    // Two straight pieces meet at ratio 50 and quality 50, and fractions are cut off: 25 gives 24
    // + 26 * 25 / 50 = 37, 51 gives 50 + 37 * 1 / 50 = 50, and 80 gives 50 + 37 * 30 / 50 = 72.
    const std::pair<int, int> qualities[] = {{0, 24}, {25, 37}, {50, 50}, {51, 50}, {80, 72}, {100, 87}};
    for (const auto& [ratio, quality] : qualities) EXPECT_EQ(JpegQuality(ratio, 24, 87), quality) << ratio;
    EXPECT_EQ(JpegQuality(0, 0, 87), 1); // never 0 for a compressed window

    // A percentage is scaled to 255, so 20 gives 51, and the result is held between 1 and 255 even
    // for -1 and 500.
    const std::pair<int, int> blankLevels[] = {{0, 1}, {20, 51}, {100, 255}, {-1, 1}, {500, 255}};
    for (const auto& [threshold, level] : blankLevels) EXPECT_EQ(BlankPageLevel(threshold), level) << threshold;

    // A true second argument doubles the bound of 16: 7201 goes up to 226 * 32 = 7232, against 451
    // * 16 = 7216 without it. A bound of 1 is not doubled, so the odd count survives.
    EXPECT_EQ(AlignLines(7201, true, 16), 7232u);
    EXPECT_EQ(AlignLines(7201, false, 16), 7216u);
    EXPECT_EQ(AlignLinesDown(70800, true, 16), 70784u);
    EXPECT_EQ(AlignLines(7201, true, 1), 7201u);
    EXPECT_EQ(RoundUpToBound(3641, 8), 3648u);
}

TEST(WindowArithmetic, RolesOfTheSetDocumentSources)
{
    struct Case {
        std::vector<std::u16string> types, ids;
        std::size_t main;
        std::optional<std::size_t> second, secondDocument;
    };
    // Roles are positions in the source list, and both type and ID decide. In a pair, a Feeder
    // displaces the ADF as main but a Tray does not. The fourth and fifth rows differ only in the
    // middle ID: as RearTray that source is second behind the ADF, as Tray it becomes main and the
    // ADF second.
    const Case cases[] = {
        {{u"ADF"}, {u"ADF"}, 0, std::nullopt, std::nullopt},
        {{u"ADF", u"Feeder"}, {u"ADF", u"F"}, 1, 0, std::nullopt},
        {{u"ADF", u"Tray"}, {u"ADF", u"Tray"}, 0, 1, std::nullopt},
        {{u"ADF", u"Tray", u"Flatbed"}, {u"ADF", u"RearTray", u"FB"}, 0, 1, 2},
        {{u"ADF", u"Tray", u"Flatbed"}, {u"ADF", u"Tray", u"FB"}, 1, 0, 2},
        {{u"ADF", u"Tray", u"Feeder"}, {u"ADF", u"T", u"RearTray"}, 0, 2, 1},
        {{u"ADF", u"Tray", u"Feeder"}, {u"ADF", u"T", u"F"}, 2, 0, 1},
        {{u"ADF", u"Feeder", u"Feeder"}, {u"ADF", u"RearTray", u"F"}, 2, 1, 0},
        {{u"ADF", u"Feeder", u"Feeder"}, {u"ADF", u"F", u"G"}, 1, 2, 0},
    };
    for (const Case& c : cases) {
        const SourceRoles roles = ChooseSourceRoles(
            c.types.size(), [&](std::size_t i) { return c.types[i]; }, [&](std::size_t i) { return c.ids[i]; });
        EXPECT_EQ(roles.main, c.main);
        EXPECT_EQ(roles.second, c.second);
        EXPECT_EQ(roles.secondDocument, c.secondDocument);
    }
}

TEST_F(WindowTest, LongLengthUsesTheRequestedLengthWithoutDoubleFeedDetection)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    const EngineWindow& window = ConvertEdited(*settings, [](MSXML6StoreBSTR& store) {
        SetEveryText(store, u"//Resolutions/Enum/Value", u"200");
        SetEveryText(store, u"//LongLengthEnabled/Enum/Value", u"On");
        SetEveryText(store, u"//Ultrasonic/IsEnabled/Enum/Value", u"On");
        ASSERT_TRUE(store.SelectNode(u"//LongLengthEnabled"));
        store.SetAttribute(u"SetLength", u"240000");
    });
    EXPECT_EQ(window.Length, 288000u);
    // Ultrasonic was switched on above, yet the long length wins and leaves this bit clear.
    EXPECT_EQ(window.MFDenable & 0x10, 0);
    EXPECT_EQ(window.FeederFlags & 0x01, 1u);
    EXPECT_EQ(window.CropMode, 0);
}

TEST_F(WindowTest, MissingOrBadSettingsFailAndKeepTheStoredRecord)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    // A copy by value, so that the comparison at the end still has the record from before the
    // failed conversions.
    const EngineWindow before = *settings->GetWindowDescription();
    const char16_t* removed[] = {u"//GammaCorrection", u"//Frame", u"//Item[@ID='Color1']/ImageQuality/Invert"};
    for (const char16_t* path : removed) {
        // Each pass parses the current text anew, so only one part is missing at a time. The loop
        // below removes every match, since one left behind could let the conversion succeed.
        auto store = Parse(Take(settings->GetCurrent()));
        while (store->SelectNode(path)) store->RemoveNode();
        EXPECT_FALSE(settings->ConvertXmlToSettings(XmlOf(*store).c_str()));
    }
    auto store = Parse(Take(settings->GetCurrent()));
    // Nothing is missing here; the value 3 added under Ultrasonic is what makes the conversion
    // fail.
    ASSERT_TRUE(store->SelectNode(u"//Item[@ID='Ultrasonic']"));
    store->AddElement(u"Sensitivities");
    store->AddElement(u"Range");
    store->AddElement(u"Value");
    store->SetText(u"3");
    EXPECT_FALSE(settings->ConvertXmlToSettings(XmlOf(*store).c_str()));
    EXPECT_EQ(std::memcmp(&before, settings->GetWindowDescription(), sizeof(before)), 0);
}

TEST_F(WindowTest, ModelScansBlackAndWhiteAsGrayJpegAndQuotesTheThreshold)
{
    // A supported document whose front mono stream is the set one, with threshold 100.
    CComBSTR resource;
    ASSERT_TRUE(LoadEmbeddedSupportedSettings(resource));
    auto edited = Parse(std::u16string(resource.View()));
    ASSERT_TRUE(edited->SelectNode(u"//Item[@ID='Color1']"));
    edited->SetAttribute(u"IsSet", u"false");
    ASSERT_TRUE(edited->SelectNode(u"//Item[@ID='Mono1']"));
    edited->SetAttribute(u"IsSet", u"true");
    SetEveryText(*edited, u"//Item[@ID='Mono1']//Threshold/Range/Value", u"100");
    const std::u16string supported = XmlOf(*edited);

    SettingsCoreInputs inputs;
    // The lambda owns a copy of the text, so it does not depend on the edited store.
    inputs.loadSupportedSettings = [supported](CComBSTR& text) {
        text = CComBSTR(supported);
        return true;
    };
    auto settings = Make(inputs);
    ASSERT_TRUE(Init(*settings));
    const EngineWindow& window = *settings->GetWindowDescription();
    // The record asks for 8-bit JPEG although the set stream is mono, and still carries the
    // threshold.
    EXPECT_EQ(window.ImageComp, 2);
    EXPECT_EQ(window.BitsPerChannel, 8);
    EXPECT_EQ(window.CompressArg, 4);
    EXPECT_EQ(window.CompressType, 2);
    EXPECT_EQ(window.JpegQuality, 87);
    EXPECT_EQ(window.Threshold, 100);

    MSXML6StoreBSTR metadata;
    ASSERT_TRUE(metadata.LoadXML(u"<Result/>"));
    // The cursor matters: the threshold is expected directly under Result.
    ASSERT_TRUE(metadata.SelectNode(u"/Result"));
    auto quoted = Parse(Take(settings->GetCurrentForSource(u"ADF", u"Front", metadata)));
    ASSERT_TRUE(quoted);
    // The quoted settings name Gray1 as the set stream, and the metadata's threshold tells how to
    // get black and white from it.
    EXPECT_EQ(AttributeOf(*quoted, u"//Item[@ID='Mono1']", u"IsSet"), u"false");
    EXPECT_EQ(AttributeOf(*quoted, u"//Item[@ID='Gray1']", u"IsSet"), u"true");
    EXPECT_EQ(ValueOf(metadata, u"/Result/ConvertToBWThreshold"), u"100");

    // The back side has no set mono stream: the current settings, nothing added.
    MSXML6StoreBSTR untouched;
    ASSERT_TRUE(untouched.LoadXML(u"<Result/>"));
    EXPECT_EQ(Take(settings->GetCurrentForSource(u"ADF", u"Back", untouched)), Take(settings->GetCurrent()));
    EXPECT_EQ(CountOf(untouched, u"//ConvertToBWThreshold"), 0);
}

TEST_F(WindowTest, ModelSendsLongPagesAsJpeg)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    const auto uncompressed = [](const char16_t* length) {
        return [length](MSXML6StoreBSTR& store) {
            SetEveryText(store, u"//JPEGTransfer/Enum/Value", u"Off");
            SetEveryText(store, u"//Frame/Length", length);
        };
    };
    // JPEG transfer is off in both conversions, so the length alone makes the difference. The
    // short page is checked before the second conversion can change the record behind the
    // reference.
    const EngineWindow& shortPage = ConvertEdited(*settings, uncompressed(u"11000"));
    EXPECT_EQ(shortPage.Length, 14400u);
    EXPECT_EQ(shortPage.CompressType, 0);
    const EngineWindow& longPage = ConvertEdited(*settings, uncompressed(u"17000"));
    // By the arithmetic of the default window, (17000 + 2 * 500) * 1.2 is 21600, just above this
    // bound.
    EXPECT_GT(longPage.Length, 21300u);
    EXPECT_EQ(longPage.CompressType, 2);
    EXPECT_EQ(longPage.CompressArg, 3);
    EXPECT_EQ(longPage.JpegQuality, 87);
}

TEST_F(WindowTest, ModelCutsOverscannedPagesToTheLineLimitAtHighResolution)
{
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    const EngineWindow& window = ConvertEdited(*settings, [](MSXML6StoreBSTR& store) {
        SetEveryText(store, u"//Resolutions/Enum/Value", u"600");
        // 60000 is 72000 in 1/1200 inch, or 36000 lines at 600 dpi, so the page passes 35400 lines
        // even without overscan.
        SetEveryText(store, u"//Frame/Length", u"60000");
    });
    // 35400 lines per side at 600 dpi, aligned for a compressed duplex page.
    EXPECT_EQ(LineCount(window), 70800u);
    // The same number as the line count but another quantity: 35400 lines at 600 dpi are 70800
    // units of 1/1200 inch, while LineCount covers both sides.
    EXPECT_EQ(window.Length, 70800u);
    EXPECT_EQ(settings->m_MainTruncLengths.ulLead, 20u);
    EXPECT_EQ(settings->m_MainTruncLengths.ulTrail, 20u);
    // The width is clipped to the feeder at high resolution.
    EXPECT_EQ(window.Width, 10200u);
    EXPECT_EQ(window.XStart, 0u);
}

} // namespace
