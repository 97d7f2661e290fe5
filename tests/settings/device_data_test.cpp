// Device data in the supported settings: identity, counters, dates, time-out ranges, the hardware
// switches, colour-correction profiles, and the model's double-feed button choices.
#include "engine_fixture.h"
#include "platform/text.h"

using namespace settings_testing;

namespace {

// Comparing as UTF-8 bytes lets a case spell out the exact bytes it expects, as the accented
// serial number below does with C3 A9.
std::string Narrow(const std::u16string& text) { return platform::ToUtf8(text); }

// Follows the records the fixture fills in SetUp through Init into the document GetSupported
// returns. The fixture's values and the texts expected here have to be changed together.
TEST_F(EngineSettingsTest, InitWritesTheDeviceDataIntoTheSupportedSettings)
{
    auto settings = Make();
    EXPECT_FALSE(settings->IsDeviceDataValid());
    // Set on the object before Init, because the document is read back only after Init has written
    // into it. AbilityEx13 likewise has to be in the record before Init receives it.
    settings->m_bCanUpdateFirmware = true;
    inquiry_.AbilityEx13 = 0x08;
    ASSERT_TRUE(Init(*settings));
    EXPECT_TRUE(settings->DeviceData().loaded);

    auto store = Parse(Take(settings->GetSupported()));
    ASSERT_TRUE(store);
    // Numbers are expected in decimal and dates padded with zeros: model 0x0507 is 5 * 256 + 7 =
    // 1287, vendor 0x1A2B is 6699, and year 2015, month 3, day 7 become "2015 03 07".
    // DatOfFirstScan is an element separate from DateOfFirstScan, and its expected date is not the
    // one in the records.
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"//HardwareSettings/ModelID", u"1287"},
        {u"//HardwareSettings/VendorID", u"6699"},
        {u"//HardwareSettings/ProductName", u"Norvy Q480 Scanner"},
        {u"//HardwareSettings/SerialNumber", u"SN123"},
        {u"//HardwareSettings/FirmwareVersion", u"1.23"},
        {u"//HardwareSettings/DriverVersion", u"3.0.0.7"},
        {u"//HardwareSettings/TWAINDSVersion", u"2.0.0.1"},
        {u"//HardwareSettings/DateOfManufacture", u"2015 03 07"},
        {u"//HardwareSettings/DateOfFirstScan", u"2016 11 21"},
        {u"//HardwareSettings/DatOfFirstScan", u"2010 12 28"},
        {u"//HardwareSettings/RollerScanCount", u"1234"},
        {u"//HardwareSettings/ADFSimplexCount", u"10"},
        {u"//HardwareSettings/ADFDuplexCount", u"20"},
        {u"//HardwareSettings/ADFMultifeedCount", u"3"},
        {u"//HardwareSettings/ADFJamCount", u"4"},
        {u"//HardwareSettings/CanUpdateFirmware", u"1"},
        {u"//HardwareSettings/FrontPostImprinter", u"1"},
        {u"//SleepTimeout/Range/Value", u"30"},
        {u"//OffTimeout/Range/Value", u"240"},
    };
    for (const auto& [path, value] : expected) EXPECT_EQ(Narrow(ValueOf(*store, path)), Narrow(value)) << Narrow(path);
    // The limits 5 and 120 are the first two numbers of the sleepRange that Make passes in, while
    // the value 30 comes from PowerSavingTime in the device record.
    EXPECT_EQ(AttributeOf(*store, u"//SleepTimeout/Range/Value", u"Minimum"), u"5");
    EXPECT_EQ(AttributeOf(*store, u"//SleepTimeout/Range/Value", u"Maximum"), u"120");
    EXPECT_EQ(AttributeOf(*store, u"//OffTimeout/Range/Value", u"Default"), u"240");
    // A time-out the document lacks is not invented, and counters it lacks are not added.
    EXPECT_EQ(CountOf(*store, u"//ERPTimeout"), 0);
    EXPECT_EQ(CountOf(*store, u"//FlatbedScanCount"), 0);
}

// The scanner's texts end at a zero byte or their field's end, each byte one character; a control
// byte becomes a blank, so the document still parses and the scanner still opens.
TEST_F(EngineSettingsTest, TheScannersTextsEndAtAZeroByteAndKeepNoControlCharacter)
{
    // The serial carries its own size because a case may hold a zero byte in the middle, where a
    // string function would stop.
    struct Case {
        const char* serial;
        std::size_t serialSize;
        const char* firmware;
        const char* expectedSerial;
        const char* expectedFirmware;
    };
    // In the second case the zero after "AB" hides "CD". In the third, the five control bytes
    // between "SN" and "7" become five blanks, while 0x7F is kept. In the last, byte 0xE9 becomes
    // one character, two bytes in UTF-8, and the markup characters come back unchanged. The
    // literal before "3" is split because "\x7F3" would be read as a single hex escape.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWX", 24, "1.23", "ABCDEFGHIJKLMNOPQRSTUVWX", "1.23"},
        {"AB\0CD", 5, "1\0\0\0", "AB", "1"},
        {"SN\x01\x1F\t\n\r7", 8, "1\x02\x7F" "3", "SN     7", "1 \x7F" "3"},
        {"\xE9<&>", 4, "]]>1", "\xC3\xA9<&>", "]]>1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedSerial);
        // The record lives on from case to case, so the longer serial of an earlier case has to be
        // cleared. Without this the third case would write 8 bytes and still be followed by
        // "IJKLMNOP" and the rest of the first one.
        std::memset(nvm_.SerialNumber, 0, sizeof(nvm_.SerialNumber));
        std::memcpy(nvm_.SerialNumber, c.serial, c.serialSize);
        // Copies the whole field, so each firmware literal must supply at least that many bytes.
        // The short one is padded with zeros for this reason.
        std::memcpy(inquiry_.ProductReversion, c.firmware, sizeof(inquiry_.ProductReversion));
        auto settings = Make();
        ASSERT_TRUE(Init(*settings));
        auto store = Parse(Take(settings->GetSupported()));
        ASSERT_TRUE(store);
        EXPECT_EQ(Narrow(ValueOf(*store, u"//HardwareSettings/SerialNumber")), c.expectedSerial);
        EXPECT_EQ(Narrow(ValueOf(*store, u"//HardwareSettings/FirmwareVersion")), c.expectedFirmware);
        // A reset reloads the document the identity was written into.
        EXPECT_TRUE(settings->Reset());
    }
}

TEST_F(EngineSettingsTest, MissingDeviceDataFailsTheReset)
{
    // A zero day of manufacture is enough to make Init fail. The object then hands out neither
    // document, so callers must expect null from both getters.
    nvm_.BornDay = 0;
    auto settings = Make();
    EXPECT_FALSE(Init(*settings));
    EXPECT_FALSE(settings->IsDeviceDataValid());
    EXPECT_EQ(settings->GetSupported(), nullptr);
    EXPECT_EQ(settings->GetCurrent(), nullptr);
}

TEST_F(EngineSettingsTest, GammaEntryWidthFollowsTheShadingTableType)
{
    auto settings = Make();
    // The values lie on both sides of the pair 0x80 and 0x81, which gives short tables; the
    // neighbours 0x7F and 0x82 give long ones.
    const std::pair<BYTE, bool> cases[] = {{0x7F, true}, {0x80, false}, {0x81, false}, {0x82, true}};
    for (const auto& [type, longTables] : cases) {
        // Changes the copy of the record that the settings object holds, not the fixture's
        // inquiry_, so no Init is needed between cases.
        settings->DeviceData().inquiry.Update([type](EngineInq& inquiry) { inquiry.ASICShadingTableType = type; });
        EXPECT_EQ(settings->HasLongGammaTables(), longTables) << int(type);
    }
}

TEST_F(EngineSettingsTest, TimeoutSettersWriteTheNvramCopy)
{
    auto settings = Make();
    settings->SetSleepTimeout(45);
    // Deliberately wider than 16 bits: only the low 16 are stored, so 0x12345 is read back as
    // 0x2345.
    settings->SetOffTimeout(0x12345);
    settings->SetERPTimeout(60);
    EXPECT_EQ(settings->DeviceData().nvm.Get().PowerSavingTime, 45);
    EXPECT_EQ(settings->DeviceData().nvm.Get().PowerOffTime, 0x2345);
    EXPECT_EQ(settings->DeviceData().nvm.Get().ERPTime, 60);
}

TEST_F(EngineSettingsTest, WithoutHWPropsEveryFunctionStays)
{
    // No switch is written before Init, so this is the baseline for the test after it, which turns
    // functions off. The count 6 is two sides with three streams each.
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    auto store = Parse(Take(settings->GetSupported()));
    // Per image source, or per stream.
    const std::pair<const char16_t*, int> counts[] = {{u"//AutoColor", 2},         {u"//AutoCrop", 2},
                                                      {u"//Straighten", 2},        {u"//Rotations", 2},
                                                      {u"//DiscardBlankPages", 2}, {u"//Blur", 6},
                                                      {u"//TextEnhanced", 6}};
    for (const auto& [path, count] : counts) EXPECT_EQ(CountOf(*store, path), count) << Narrow(path);
    EXPECT_GT(CountOf(*store, u"//*[@OverScan='Auto']"), 0);
}

TEST_F(EngineSettingsTest, SwitchedOffFunctionsAreRemoved)
{
    // The switches have to be in the file before Init, which decides what the supported document
    // keeps.
    for (const char16_t* key : {u"HWIP_ACD", u"HWIP_CropDeskew", u"HWIP_Moire", u"HWIP_BDR", u"HWIP_Filter"}) {
        SetHardwareSwitch(key, u"0");
    }
    // Rotation is switched on explicitly among the others that are off, to show that each switch
    // is read by itself: both Rotations elements must survive.
    SetHardwareSwitch(u"HWIP_Rotate", u"1");
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    EXPECT_FALSE(settings->m_abHWIP[kHwipCropDeskew]);
    EXPECT_TRUE(settings->m_abHWIP[kHwipRotate]);

    auto store = Parse(Take(settings->GetSupported()));
    for (const char16_t* path : {u"//AutoColor", u"//AutoCrop", u"//Straighten", u"//Blur", u"//*[@OverScan='Auto']"}) {
        EXPECT_EQ(CountOf(*store, path), 0) << Narrow(path);
    }
    EXPECT_EQ(CountOf(*store, u"//Rotations"), 2);
    // Two mono streams keep one reduction each; every stream keeps one image filter.
    EXPECT_EQ(CountOf(*store, u"//BitDepthReductions/Enum/Value"), 2);
    // Together with the total of 2 above, this proves that Threshold is the sole reduction left in
    // each mono stream and that it is both current and default.
    EXPECT_EQ(CountOf(*store, u"//BitDepthReductions/Enum/Value[.='Threshold'][@IsCurrent='true'][@IsDefault='true']"),
              2);
    EXPECT_EQ(CountOf(*store, u"//ImageFilters/Enum/Value"), 6);
    EXPECT_EQ(CountOf(*store, u"//ImageFilters/Enum/Value[.='None'][@IsCurrent='true']"), 6);
}

TEST_F(EngineSettingsTest, ColorCorrectionListsTheModelProfiles)
{
    // The two names starting with "chromaq", in either case, are listed without their extension,
    // and Other.xml is left out. The lower-case spelling also shows that the entry comes from the
    // folder, since the document's own choice is "Chromaq" and XPath compares case.
    CreateModelFile(u"chromaq.xml");
    CreateModelFile(u"ChromaqOffice.xml");
    CreateModelFile(u"Other.xml");
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    auto store = Parse(Take(settings->GetSupported()));
    EXPECT_EQ(CountOf(*store, u"/Scanner/ColorCorrection/Enum"), 1);
    EXPECT_EQ(CountOf(*store, u"/Scanner/ColorCorrection/Enum/Value"), 2);
    EXPECT_EQ(CountOf(*store, u"//ColorCorrection/Enum/Value[.='chromaq'][@IsCurrent='true'][@IsDefault='true']"), 1);
    // The second profile must lack the IsCurrent attribute altogether; a value of "false" would
    // not match.
    EXPECT_EQ(CountOf(*store, u"//ColorCorrection/Enum/Value[.='ChromaqOffice'][not(@IsCurrent)]"), 1);
}

TEST_F(EngineSettingsTest, ModelFolderWithoutProfilesKeepsTheDocumentsChoice)
{
    // Called only for its side effect: the folder exists but is empty.
    ModelFolder();
    auto settings = Make();
    ASSERT_TRUE(Init(*settings));
    auto store = Parse(Take(settings->GetSupported()));
    EXPECT_EQ(CountOf(*store, u"//ColorCorrection/Enum/Value[.='Chromaq'][@IsCurrent='true']"), 1);
}

TEST_F(EngineSettingsTest, ModelOffersDoubleFeedButtonsOnlyWhenTheScannerHasThem)
{
    struct Case {
        BYTE abilityEx8;
        int buttons7And8;
        const char16_t* currentAction;
    };
    // The flag 0x80 keeps Button7 and Button8 and makes StopAndContinue the default action;
    // without it both buttons go and the default falls back to Stop. Button9 stays in both cases.
    for (const Case& c : {Case{0x80, 2, u"StopAndContinue"}, Case{0x00, 0, u"Stop"}}) {
        inquiry_.AbilityEx8 = c.abilityEx8;
        auto settings = Make();
        ASSERT_TRUE(Init(*settings));
        // True in both cases, so this member alone does not tell whether buttons 7 and 8 are
        // offered; the device's AbilityEx8 decides that.
        EXPECT_TRUE(settings->m_bHasDFDButtons);
        auto store = Parse(Take(settings->GetSupported()));
        EXPECT_EQ(CountOf(*store, u"//Item[@ID='Button7' or @ID='Button8']"), c.buttons7And8);
        EXPECT_EQ(CountOf(*store, u"//Item[@ID='Button9']"), 1);
        EXPECT_EQ(ValueOf(*store, u"//Item[@ID='Ultrasonic']/Action/Enum/Value[@IsDefault='true']"), c.currentAction);
        EXPECT_EQ(CountOf(*store, u"//Item[@ID='Ultrasonic']/Action/Enum/Value[@IsCurrent='true']"), 1);
    }
}

} // namespace
