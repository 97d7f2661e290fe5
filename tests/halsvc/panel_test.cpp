// The panel display: words and paper sizes, the screen image, the update triggers, profiles
// drawn from the button application's keys and the link cache. The screens a test draws are
// also saved as PNG files (PANEL_SCREENS_FOLDER) to be looked at.
#include <filesystem>
#include <fstream>
#include <map>

#include <QImage>
#include <gtest/gtest.h>

#include "child_process.h"
#include "compound_file_writer.h"
#include "emulator/installation.h"
#include "link_cache.h"
#include "other_user.h"
#include "panel_display.h"
#include "panel_screen.h"
#include "panel_words.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

using namespace halsvc;

constexpr char16_t kSid[] = u"S-1-5-21-7-7-7-1001";
constexpr char16_t kFriendlyName[] = u"Norvy Q480 Scanner";

// "F3", "F3N34": a function's subkey and screen names. Appended, not prefixed: GCC 12 misreads
// a literal + std::string at -O2 (-Wrestrict).
std::u16string Numbered(std::string_view prefix, int number, std::string_view suffix = {})
{
    std::string text(prefix);
    text += std::to_string(number);
    text += suffix;
    return platform::FromUtf8(text);
}

// ---- words and paper sizes ----

TEST(PanelWordsTest, PaperSizesAndLanguageRows)
{
    struct Case {
        DWORD width, height;
        int row;
        std::u16string_view name;
    };
    const Case cases[] = {
        {8500, 11000, 1, u"Letter"},
        {8500, 11000, 2, u"Lettre"},
        {8268, 11693, 1, u"A4"},  // 210 x 297 mm
        {8501, 11000, 1, u"Custom"},
        {11000, 8500, 1, u"Custom"}, // landscape is not turned
        {6929, 9843, 1, u"B5"},     // 176 x 250 mm: B5 comes before ISO B5
        {6378, 9016, 1, u"Envelope C5"}, // 162 x 229 mm: before C5
        {0, 0, 4, u"Angepasste Größe"},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, u"Custom"}, // no wrap-around onto a real size
        {8500, 14000, 7, u"法律专用纸"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPaperSizeName(c.width, c.height, c.row), c.name) << c.width << "x" << c.height;

    const std::pair<DWORD, int> rows[] = {{0x419, 0}, {0x409, 1}, {0x809, 1}, {0x40C, 2}, {0x410, 3}, {0x407, 4},
                                          {0x40A, 5}, {0x41F, 6}, {0x804, 7}, {0x404, 2}, {0x411, 2}, {0, 2}};
    for (const auto& [locale, row] : rows)
        EXPECT_EQ(LanguageRowForLocale(locale), row) << std::hex << locale;
}

TEST(PanelWordsTest, EveryWordFitsItsCell)
{
    for (int row = 0; row < kLanguageRows; ++row) {
        for (int index = 0; index < kColourWords; ++index)
            EXPECT_LE(ColourWord(row, index).size(), 13u) << row << "/" << index;
        for (int index = 0; index < kPaperNames; ++index) {
            EXPECT_FALSE(PaperSizeName(row, index).empty());
            EXPECT_LE(PaperSizeName(row, index).size(), 20u) << row << "/" << index;
        }
    }
    EXPECT_EQ(PaperSizeName(0, kCustomSizeIndex), u"Пользов. размер");
    EXPECT_EQ(PaperSizeName(3, kAutoSizeIndex), u"Dimens. dell'auto");
}

// ---- the panel against a recording host ----

// Where the paper line goes on a profile screen, and its background's size.
constexpr int kLinesX = 2, kPaperY = 80;
constexpr int kLineWidth = 96, kLineHeight = 16;

struct Screen {
    std::u16string name;
    std::vector<BYTE> image;
};

class RecordingHost : public PanelHost {
public:
    std::optional<std::u16string> CurrentUserSid() override
    {
        ++lookups;
        return lookupFails ? std::nullopt : std::optional(sid);
    }
    std::u16string PanelFriendlyName() override { return kFriendlyName; }
    void WriteScreen(const std::u16string& name, std::vector<BYTE>& image) override { screens.push_back({name, image}); }

    std::u16string sid;
    bool lookupFails = false; // the session class cannot be asked
    int lookups = 0;
    std::vector<Screen> screens;
};

// The colour of a pixel of a screen image (x, y from the top-left).
COLORREF PixelOf(const std::vector<BYTE>& image, int x, int y)
{
    const BYTE* at = image.data() + 54 + (kScreenHeight - 1 - y) * kScreenWidth * 3 + x * 3;
    return RGB(at[2], at[1], at[0]);
}

// Whether a w x h block of the screen at (x, y) shows the bitmap's own pixels.
bool ShowsBitmap(const std::vector<BYTE>& image, int x, int y, PanelBitmap id)
{
    OwnedBitmap bitmap = LoadPanelBitmap(id);
    BITMAP size{};
    GetObjectW(bitmap.get(), sizeof size, &size);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap.get());
    bool same = true;
    for (int row = 0; row < size.bmHeight && same; ++row)
        for (int column = 0; column < size.bmWidth && same; ++column)
            same = GetPixel(dc, column, row) == PixelOf(image, x + column, y + row);
    DeleteDC(dc);
    return same;
}

bool BlockIsWhite(const std::vector<BYTE>& image, int x, int y, int width, int height)
{
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column)
            if (PixelOf(image, column, row) != RGB(255, 255, 255))
                return false;
    return true;
}

std::vector<BYTE> Block(const std::vector<BYTE>& image, int x, int y, int width, int height)
{
    std::vector<BYTE> block;
    for (int row = y; row < y + height; ++row)
        for (int column = x; column < x + width; ++column) {
            const COLORREF colour = PixelOf(image, column, row);
            block.insert(block.end(), {GetRValue(colour), GetGValue(colour), GetBValue(colour)});
        }
    return block;
}

// The separate pieces of ink (8-connected pixels that are not white) in a w x h block at (x, y).
int InkPieces(const std::vector<BYTE>& image, int x, int y, int width, int height)
{
    std::vector<bool> seen(static_cast<std::size_t>(width) * height, false);
    const auto ink = [&](int column, int row) {
        return column >= 0 && column < width && row >= 0 && row < height &&
               !seen[static_cast<std::size_t>(row) * width + column] &&
               PixelOf(image, x + column, y + row) != RGB(255, 255, 255);
    };
    int pieces = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            if (!ink(column, row))
                continue;
            ++pieces;
            std::vector<std::pair<int, int>> open{{column, row}};
            seen[static_cast<std::size_t>(row) * width + column] = true;
            while (!open.empty()) {
                const auto [c, r] = open.back();
                open.pop_back();
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if (ink(c + dc, r + dr)) {
                            seen[static_cast<std::size_t>(r + dr) * width + c + dc] = true;
                            open.emplace_back(c + dc, r + dr);
                        }
            }
        }
    return pieces;
}

void SaveAsPng(const Screen& screen, const std::string& stem)
{
    const QImage picture = QImage::fromData(screen.image.data(), static_cast<int>(screen.image.size()), "BMP");
    ASSERT_FALSE(picture.isNull()) << "the screen image is no BMP an image library reads";
    EXPECT_EQ(picture.width(), kScreenWidth);
    EXPECT_EQ(picture.height(), kScreenHeight);
    std::filesystem::create_directories(PANEL_SCREENS_FOLDER);
    EXPECT_TRUE(picture.save(QString::fromStdString(std::string(PANEL_SCREENS_FOLDER) + "/" + stem + ".png")));
}

class PanelTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator::InstallPanelFonts());
        ClearPanelSignature();
    }

    std::u16string UserKey(const std::u16string& below) const { return std::u16string(kSid) + u"\\" + below; }
    std::u16string PushletKey(const std::u16string& below) const
    {
        return UserKey(u"Software\\Corvane\\Pushlet 4.0\\" + below);
    }
    std::u16string ProfileKey(const std::u16string& subkey) const
    {
        return PushletKey(std::u16string(kFriendlyName) + u"\\EventProfiles\\" + subkey);
    }

    void SetLocale(DWORD locale)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", locale);
        platform::RegistryWriteString(HKEY_USERS, UserKey(u"Control Panel\\International"), u"Locale",
                                      platform::FromUtf8(text));
    }

    // A profile: name, destination format, and a scan profile with data type, resolution and page.
    void AddProfile(const std::u16string& subkey, const std::u16string& name, std::optional<DWORD> transfer = {},
                    const char16_t* scanConfig = nullptr)
    {
        platform::RegistryWriteString(HKEY_USERS, ProfileKey(subkey), u"Name", name);
        if (transfer)
            platform::RegistryWriteDword(HKEY_USERS, ProfileKey(subkey), u"Transfer", *transfer);
        if (scanConfig)
            platform::RegistryWriteString(HKEY_USERS, ProfileKey(subkey), u"ScanConfig", scanConfig);
    }

    void AddScanProfile(const std::u16string& name, DWORD dataType, DWORD resolution, DWORD width, DWORD height)
    {
        const std::u16string key = PushletKey(std::u16string(kFriendlyName) + u"\\ScanProfiles\\" + name);
        platform::RegistryWriteDword(HKEY_USERS, key, u"DataType", dataType);
        platform::RegistryWriteDword(HKEY_USERS, key, u"Xresolution", resolution);
        platform::RegistryWriteDword(HKEY_USERS, key, u"PageWidth", width);
        platform::RegistryWriteDword(HKEY_USERS, key, u"PageHeight", height);
    }

    std::map<std::u16string, std::vector<BYTE>> Update(bool pending = false)
    {
        host_.screens.clear();
        UpdateLCDProfiles(host_, pending);
        std::map<std::u16string, std::vector<BYTE>> byName;
        for (const Screen& screen : host_.screens)
            byName[screen.name] = screen.image;
        return byName;
    }

    RecordingHost host_;
};

TEST_F(PanelTest, ScreenImageIsABottomUpBmpWithTheWholeHeader)
{
    const auto screens = Update();
    ASSERT_EQ(screens.size(), 20u);
    const std::vector<BYTE>& image = screens.at(u"F1N34");
    ASSERT_EQ(image.size(), 36944u);
    const BYTE header[54] = {'B', 'M', 0x36, 0x90, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,           // file header
                             40, 0, 0, 0, 128, 0, 0, 0, 96, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, // info header
                             0x00, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(header, header + 54, image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 36918, image.end(), [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(ShowsBitmap(image, 0, 0, PanelBitmap::DefaultScreen)); // rows bottom-up, pixels BGR
    SaveAsPng({u"F1N34", image}, "default-screen");
}

TEST_F(PanelTest, DefaultScreensOnceThenOnlyOnTheApplicationsEvent)
{
    HANDLE update = CreateEventW(nullptr, FALSE, FALSE, (u"Global\\LCDProfilesUpdate " + std::u16string(kFriendlyName)).c_str());
    ASSERT_NE(update, nullptr);
    auto screens = Update(); // nobody logged on
    ASSERT_EQ(screens.size(), 20u);
    for (int function = 1; function <= 20; ++function)
        EXPECT_EQ(screens.count(Numbered("F", function, "N34")), 1u);
    EXPECT_TRUE(Update().empty());

    SetEvent(update); // still no profiles: nothing is sent, the signature is cleared ...
    EXPECT_TRUE(Update().empty());
    EXPECT_EQ(Update().size(), 20u); // ... and the next update sends the defaults again
    EXPECT_TRUE(Update().empty());

    host_.sid = kSid; // a user with profiles: the event draws them
    AddProfile(u"F1", u"Invoices");
    SetEvent(update);
    screens = Update();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens.begin()->first, u"F1N34");
    EXPECT_TRUE(Update().empty());
    RegDeleteTreeW(HKEY_USERS, PushletKey(u"").c_str()); // the profiles went away: defaults come back
    EXPECT_EQ(Update().size(), 20u);
    CloseHandle(update);
}

// Who sits at the console cannot be learnt for a while (the session class's server is out of
// reach): the user's screens stay, an update asked for meanwhile is made once the user is known
// again, and each update asks for the user once at most.
TEST_F(PanelTest, AUserThatCannotBeLearntKeepsTheScreensShown)
{
    HANDLE update = CreateEventW(nullptr, FALSE, FALSE, (u"Global\\LCDProfilesUpdate " + std::u16string(kFriendlyName)).c_str());
    ASSERT_NE(update, nullptr);
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    AddProfile(u"F2", u"Letters");
    EXPECT_EQ(Update().size(), 2u);
    host_.lookupFails = true;
    for (int update = 0; update < kUpdatesPerUserCheck; ++update) // the last one asks
        EXPECT_TRUE(Update().empty()) << "the default screens replaced the user's";
    SetEvent(update);
    EXPECT_TRUE(Update().empty());
    EXPECT_TRUE(Update().empty());
    host_.lookupFails = false;
    EXPECT_EQ(Update().size(), 2u) << "the update asked for was not made";
    EXPECT_TRUE(Update().empty());

    host_.lookups = 0;
    SetEvent(update);
    EXPECT_EQ(Update().size(), 2u);
    EXPECT_TRUE(Update().empty());
    EXPECT_EQ(host_.lookups, 1) << "the user was asked for more than once in an update";
    CloseHandle(update);
}

// With the user's profiles shown and no update asked for, the user is asked at every
// kUpdatesPerUserCheck-th update only: a user who logged off is seen then at the latest, and a
// lookup that failed is made again at the next update.
TEST_F(PanelTest, IdleUpdatesAskForTheUserOnlyEveryFewUpdates)
{
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    ASSERT_EQ(Update().size(), 1u);
    host_.lookups = 0;
    for (int update = 1; update < kUpdatesPerUserCheck; ++update)
        EXPECT_TRUE(Update().empty());
    EXPECT_EQ(host_.lookups, 0) << "idle updates asked who sits at the console";
    host_.lookupFails = true;
    EXPECT_TRUE(Update().empty());
    EXPECT_TRUE(Update().empty());
    EXPECT_EQ(host_.lookups, 2) << "a failed lookup was not made again at the next update";
    host_.lookupFails = false;
    host_.sid.clear(); // the user logged off
    EXPECT_EQ(Update().size(), 20u);
}

// A session event has the next update ask who sits at the console: another user's profiles, or
// after a logoff the default screens, show at once, not after the passes between lookups.
TEST_F(PanelTest, ASessionEventHasTheNextUpdateAskForTheUser)
{
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    ASSERT_EQ(Update().size(), 1u);
    const std::u16string otherSid = u"S-1-5-21-7-7-7-1002";
    platform::RegistryWriteString(HKEY_USERS,
                                  otherSid + u"\\Software\\Corvane\\Pushlet 4.0\\" + kFriendlyName + u"\\EventProfiles\\F1",
                                  u"Name", u"Receipts");
    host_.sid = otherSid;
    LookUpUserAtNextUpdate();
    EXPECT_EQ(Update().size(), 1u) << "the previous user's screens stayed on the panel";
    host_.lookups = 0;
    host_.sid.clear(); // the user logged off
    LookUpUserAtNextUpdate();
    EXPECT_EQ(Update().size(), 20u) << "the logged-off user's profiles stayed on the panel";
    EXPECT_EQ(host_.lookups, 1);
}

// Removes the EventProfiles key named (and with "make-again" makes it again, with one profile).
Q480_TEST_CHILD(remove_profiles)
{
    const std::u16string key = platform::FromUtf8(args.at(0));
    if (RegDeleteTreeW(HKEY_USERS, key.c_str()) != ERROR_SUCCESS)
        return 1;
    if (args.size() > 1 && platform::RegistryWriteString(HKEY_USERS, key + u"\\F1", u"Name", u"Invoices") != ERROR_SUCCESS)
        return 2;
    return 0;
}

// Another process changes the user's profiles between two updates that ask nobody who sits at
// the console: each update sees what the registry holds then.
TEST_F(PanelTest, ProfilesAnotherProcessRemovesAreSeenAtTheNextUpdate)
{
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    ASSERT_EQ(Update().size(), 1u);
    const std::string profiles = platform::ToUtf8(PushletKey(std::u16string(kFriendlyName) + u"\\EventProfiles"));
    ASSERT_EQ(testing_support::ChildProcess("remove_profiles", {profiles, "make-again"}).Wait(), 0);
    EXPECT_TRUE(Update().empty()) << "the same profiles were sent again";
    ASSERT_EQ(testing_support::ChildProcess("remove_profiles", {profiles}).Wait(), 0);
    EXPECT_EQ(Update().size(), 20u) << "the removed profiles stayed on the panel";
}

// The application makes its event after the passes began, and makes it again after closing it:
// each signal is seen once.
TEST_F(PanelTest, AnUpdateEventMadeLaterOrMadeAgainIsSeen)
{
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    EXPECT_EQ(Update().size(), 1u);
    EXPECT_TRUE(Update().empty());
    const std::u16string name = u"Global\\LCDProfilesUpdate " + std::u16string(kFriendlyName);
    for (int making = 0; making < 2; ++making) {
        HANDLE update = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        ASSERT_NE(update, nullptr);
        EXPECT_TRUE(Update().empty()) << "making " << making;
        SetEvent(update);
        EXPECT_EQ(Update().size(), 1u) << "making " << making;
        EXPECT_TRUE(Update().empty()) << "making " << making;
        CloseHandle(update);
    }
}

// Another user makes the application's update event first, signalled for good, and holds it
// until told.
Q480_TEST_CHILD(fake_update_event)
{
    return testing_support::MakeEventFirstAsNobody(args.at(0), u"Global\\update-faked", u"Global\\updates-seen");
}

TEST_F(PanelTest, AnUpdateEventAnotherUserMadeIsIgnored)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    host_.sid = kSid;
    AddProfile(u"F1", u"Invoices");
    EXPECT_EQ(Update().size(), 1u);
    root_.ShareWithOtherUsers();
    platform::EveryoneMaySignal everyone;
    HANDLE faked = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\update-faked");
    HANDLE seen = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\updates-seen");
    const std::u16string name = u"Global\\LCDProfilesUpdate " + std::u16string(kFriendlyName);
    testing_support::ChildProcess child("fake_update_event", {platform::ToUtf8(name)});
    ASSERT_EQ(WaitForSingleObject(faked, 20000), WAIT_OBJECT_0);
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(Update().empty()) << "pass " << pass << ": the screens were sent again";
    SetEvent(seen);
    EXPECT_EQ(child.Wait(), 0);
    for (HANDLE h : {faked, seen})
        CloseHandle(h);
}

TEST_F(PanelTest, AtMostTwentySubkeysAndNamelessOnesSkipped)
{
    host_.sid = kSid;
    for (int i = 1; i <= 25; ++i) {
        const std::u16string subkey = Numbered("P", 100 + i);
        if (i == 3)
            platform::RegistryWriteDword(HKEY_USERS, ProfileKey(subkey), u"Transfer", 16); // no Name
        else
            AddProfile(subkey, subkey);
    }
    const auto screens = Update(true);
    EXPECT_EQ(screens.size(), 19u); // 20 indexes looked at, one of them nameless
    EXPECT_EQ(screens.count(u"P103N34"), 0u);
    EXPECT_EQ(screens.count(u"P120N34"), 1u);
    EXPECT_EQ(screens.count(u"P121N34"), 0u);
}

TEST_F(PanelTest, TransferSelectsTheFormatIconAndWord)
{
    host_.sid = kSid;
    const std::pair<DWORD, PanelBitmap> formats[] = {
        {0x10008, PanelBitmap::PdfIcon}, {0x7, PanelBitmap::BitmapIcon},     {0x20002, PanelBitmap::JpegIcon},
        {0x30004, PanelBitmap::TiffIcon}, {0x4000, PanelBitmap::DocumentIcon}, {0xF01000, PanelBitmap::GifIcon},
    };
    for (std::size_t i = 0; i < std::size(formats); ++i)
        AddProfile(Numbered("F", i + 1), u"Format", formats[i].first);
    AddProfile(u"F9", u"No format");
    const auto screens = Update(true);
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        const auto& image = screens.at(Numbered("F", i + 1, "N34"));
        EXPECT_TRUE(ShowsBitmap(image, 98, 52, formats[i].second)) << i;
        EXPECT_FALSE(BlockIsWhite(image, 100, 80, 24, 10)) << i; // the word
    }
    EXPECT_TRUE(BlockIsWhite(screens.at(u"F9N34"), 98, 52, 28, 38)); // neither icon nor word
    EXPECT_NE(Block(screens.at(u"F1N34"), 100, 80, 24, 10), Block(screens.at(u"F2N34"), 100, 80, 24, 10));
}

TEST_F(PanelTest, ScanProfileLinesAndLocales)
{
    host_.sid = kSid;
    AddScanProfile(u"Zero", 4, 0, 8268, 11693);
    AddScanProfile(u"Three", 4, 300, 8268, 11693);
    AddScanProfile(u"Six", 4, 600, 8268, 11693);
    AddProfile(u"F1", u"Resolution 0", 0x10008, u"Zero");
    AddProfile(u"F2", u"Resolution 300", 0x10008, u"Three");
    AddProfile(u"F3", u"Resolution 600", 0x10008, u"Six");
    AddProfile(u"F4", u"No scan profile", 0x10008, u"Missing");
    SetLocale(0x409);
    auto english = Update(true);
    const auto resolutionLine = [](const std::vector<BYTE>& image) { return Block(image, 2, 63, 96, 16); };
    EXPECT_EQ(resolutionLine(english.at(u"F1N34")), resolutionLine(english.at(u"F2N34"))); // 0 draws 300 DPI
    EXPECT_NE(resolutionLine(english.at(u"F1N34")), resolutionLine(english.at(u"F3N34")));
    EXPECT_TRUE(BlockIsWhite(english.at(u"F4N34"), 2, 63, 96, 16)); // no scan profile: no resolution line
    EXPECT_FALSE(BlockIsWhite(english.at(u"F4N34"), 2, 47, 96, 16)); // colour and paper lines all the same
    EXPECT_FALSE(BlockIsWhite(english.at(u"F4N34"), 2, 80, 96, 16));
    EXPECT_EQ(PixelOf(english.at(u"F4N34"), 64, 42), RGB(0, 0, 0)); // the canvas's middle line

    SetLocale(0x804);
    auto chinese = Update(true);
    EXPECT_NE(Block(english.at(u"F2N34"), 2, 47, 96, 16), Block(chinese.at(u"F2N34"), 2, 47, 96, 16));
    EXPECT_FALSE(BlockIsWhite(chinese.at(u"F2N34"), 2, 47, 96, 16)); // 颜色 drawn with the CJK face
    SaveAsPng({u"F2N34", english.at(u"F2N34")}, "profile-pdf-300dpi-en");
    SaveAsPng({u"F4N34", english.at(u"F4N34")}, "profile-no-scan-profile-en");
    SaveAsPng({u"F2N34", chinese.at(u"F2N34")}, "profile-pdf-300dpi-zh");
    SetLocale(0x40C);
    SaveAsPng({u"F2N34", Update(true).at(u"F2N34")}, "profile-pdf-300dpi-fr");
}

// A user's own program (as "nobody" when args[0] says so) writes a colour Letter profile into
// the user's hive, which the user's first registry call made, with the locale of the user's
// language (LANG).
Q480_TEST_CHILD(user_writes_a_profile)
{
    if (args.at(0) == "nobody" && !testing_support::BecomeNobody())
        return 20;
    const std::u16string device = u"Software\\Corvane\\Pushlet 4.0\\" + std::u16string(kFriendlyName);
    const std::u16string scan = device + u"\\ScanProfiles\\Letter";
    const std::u16string profile = device + u"\\EventProfiles\\F1";
    const bool written =
        platform::RegistryWriteDword(HKEY_CURRENT_USER, scan, u"DataType", 4) == ERROR_SUCCESS &&
        platform::RegistryWriteDword(HKEY_CURRENT_USER, scan, u"Xresolution", 300) == ERROR_SUCCESS &&
        platform::RegistryWriteDword(HKEY_CURRENT_USER, scan, u"PageWidth", 8500) == ERROR_SUCCESS &&
        platform::RegistryWriteDword(HKEY_CURRENT_USER, scan, u"PageHeight", 11000) == ERROR_SUCCESS &&
        platform::RegistryWriteString(HKEY_CURRENT_USER, profile, u"Name", u"Scan") == ERROR_SUCCESS &&
        platform::RegistryWriteDword(HKEY_CURRENT_USER, profile, u"Transfer", 0x10008) == ERROR_SUCCESS &&
        platform::RegistryWriteString(HKEY_CURRENT_USER, profile, u"ScanConfig", u"Letter") == ERROR_SUCCESS;
    return written ? 0 : 21;
}

// Two users of two languages, another user in German and root under a SID of its own in
// Russian, each with a profile its own program wrote: the panel draws each one's screen in the
// user's language, as it draws a hive whose locale was written by hand.
TEST_F(PanelTest, EachUsersScreensAreInTheUsersLanguage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    struct User {
        const char* who;
        const char16_t* sid;
        const char* lang;
        DWORD locale;
    };
    const User users[] = {{"nobody", u"S-1-5-21-1000-1000-1000-65534", "de_DE.UTF-8", 0x407},
                          {"root", u"S-1-5-21-7-7-7-3002", "ru_RU.UTF-8", 0x419}};
    AddScanProfile(u"Letter", 4, 300, 8500, 11000);
    AddProfile(u"F1", u"Scan", 0x10008, u"Letter");
    std::vector<std::vector<BYTE>> drawn;
    for (const User& user : users) {
        SCOPED_TRACE(user.who);
        std::vector<std::string> environment{std::string("LANG=") + user.lang, "LC_ALL=", "LC_MESSAGES="};
        if (std::string_view(user.who) == "root")
            environment.push_back("Q480_USER_SID=" + platform::ToUtf8(user.sid));
        ASSERT_EQ(testing_support::ChildProcess("user_writes_a_profile", {user.who}, environment).Wait(), 0);

        host_.sid = kSid;
        SetLocale(user.locale);
        const auto byHand = Update(true).at(u"F1N34");
        host_.sid = user.sid;
        drawn.push_back(Update(true).at(u"F1N34"));
        EXPECT_EQ(drawn.back(), byHand) << "not the screen of the user's language";
    }
    EXPECT_NE(Block(drawn[0], kLinesX, kPaperY, kLineWidth, kLineHeight),
              Block(drawn[1], kLinesX, kPaperY, kLineWidth, kLineHeight)); // US-Letter, Letter
    EXPECT_NE(Block(drawn[0], kLinesX, 47, kLineWidth, kLineHeight), Block(drawn[1], kLinesX, 47, kLineWidth, kLineHeight));
    SaveAsPng({u"F1N34", drawn[0]}, "profile-user-de");
    SaveAsPng({u"F1N34", drawn[1]}, "profile-user-ru");
}

// One-bit text in the CJK face at the panel's small heights keeps every stroke: each glyph of a
// line comes out in one piece (neighbours may touch), none in several, none left out.
TEST_F(PanelTest, ChineseScreenDrawsEveryGlyphWhole)
{
    host_.sid = kSid;
    AddScanProfile(u"Grey", 2, 200, 8268, 11693);
    AddProfile(u"F1", u"TIFF", 0x30004, u"Grey");
    SetLocale(0x804);
    const auto screen = Update(true).at(u"F1N34");
    SaveAsPng({u"F1N34", screen}, "profile-tiff-200dpi-grey-a4-zh");
    struct Line {
        const char* text;
        int x, y, width, height;
        int glyphs;
    };
    const Line lines[] = {
        {"TIFF (height 10)", 100, 80, 24, 10, 4},
        {"200 DPI (height 12)", 2, 63, 96, 16, 6},
        {"A4 (height 12)", 2, 80, 96, 16, 2},
        {"grey, two CJK glyphs whose strokes touch at height 12", 2, 47, 96, 16, 2},
    };
    for (const Line& line : lines) {
        const int pieces = InkPieces(screen, line.x, line.y, line.width, line.height);
        EXPECT_GE(pieces, 1) << line.text;
        EXPECT_LE(pieces, line.glyphs) << line.text;
    }
}

// The rightmost column of a w x h block at (x, y) that holds ink; -1 when it is all white.
int RightmostInk(const std::vector<BYTE>& image, int x, int y, int width, int height)
{
    for (int column = width - 1; column >= 0; --column)
        if (!BlockIsWhite(image, x + column, y, 1, height))
            return column;
    return -1;
}

// Paper names wider than their line at the panel's height (German, Russian, Chinese, Spanish)
// are drawn narrower, whole, within the line's margin.
TEST_F(PanelTest, LongPaperNamesAreFittedToTheirLine)
{
    host_.sid = kSid;
    struct Case {
        DWORD locale;
        DWORD width, height;
        const char* name;
    };
    const Case cases[] = {
        {0x407, 0, 0, "Angepasste Größe"},
        {0x419, 3500, 2000, "Визитная карточка"},
        {0x804, 0, 0, "用户定义的自定义尺寸"},
        {0x40A, 3375, 2125, "Tarjeta de identidad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddScanProfile(u"Paper", 4, 300, c.width, c.height);
        AddProfile(u"F1", u"Paper", 0x10008, u"Paper");
        SetLocale(c.locale);
        const auto screen = Update(true).at(u"F1N34");
        const int ink = RightmostInk(screen, kLinesX, kPaperY, kLineWidth, kLineHeight);
        EXPECT_GE(ink, kLineWidth / 2) << "the name is drawn much narrower than its line";
        EXPECT_LT(ink, kLineWidth - kTextMargin) << "the name runs into the line's edge: cut";
        SaveAsPng({u"F1N34", screen}, "profile-long-paper-name-" + std::to_string(c.locale));
    }
}

// Every colour word and paper name of every language fits its line, at its language's height.
TEST_F(PanelTest, EveryWordFitsItsLineWhole)
{
    for (int row = 0; row < kLanguageRows; ++row) {
        const DWORD locale = row == kChineseRow ? kChineseLocale : 0x409;
        const int height = row == kChineseRow ? 12 : 14;
        std::vector<std::u16string_view> words;
        for (int index = 0; index < kPaperNames; ++index)
            words.push_back(PaperSizeName(row, index));
        for (int index = 0; index < kColourWords; ++index)
            words.push_back(ColourWord(row, index));
        for (std::u16string_view word : words) {
            OwnedBitmap line = LoadPanelBitmap(PanelBitmap::PaperLine);
            ASSERT_TRUE(DrawTextToBitmap(line.get(), height, word, false, locale, TextFit::Narrowed));
            OwnedBitmap canvas = LoadPanelBitmap(PanelBitmap::Canvas);
            PlaceBitmap(canvas.get(), line.get(), 0, 0);
            const std::vector<BYTE> image = BitmapToScreenImage(canvas.get());
            const int ink = RightmostInk(image, 0, 0, kLineWidth, kLineHeight);
            EXPECT_GE(ink, 0) << platform::ToUtf8(std::u16string(word));
            EXPECT_LT(ink, kLineWidth - kTextMargin) << platform::ToUtf8(std::u16string(word));
        }
    }
}

TEST_F(PanelTest, DestinationIconFromTheLinkCache)
{
    host_.sid = kSid;
    std::vector<std::uint32_t> green(32 * 32, 0xFF20A040), blue(32 * 32, 0xFF2040C0);
    green[0] = 0; // transparent: white on the screen
    const auto record = [](const std::string& name) {
        testing_support::Bytes bytes(396, 0);
        std::copy(name.begin(), name.end(), bytes.begin() + 128);
        return bytes;
    };
    testing_support::Bytes links = record("Mail");
    const testing_support::Bytes second = record("Folder");
    links.insert(links.end(), second.begin(), second.end());
    const auto cache = testing_support::CompoundFileBytes(
        {{u"ICONS", testing_support::ImageListStreamBytes(32, 32, {green, blue}, true)}, {u"LINKS", links}});
    const auto cacheHost = root_.path() / "linkcache.dat";
    std::ofstream(cacheHost, std::ios::binary).write(reinterpret_cast<const char*>(cache.data()),
                                                     static_cast<std::streamsize>(cache.size()));
    platform::RegistryWriteString(HKEY_USERS, PushletKey(u"Hubwell 4.0"), u"LinkCache",
                                  platform::WindowsPath(cacheHost));
    const std::pair<const char16_t*, COLORREF> links_[] = {
        {u"Folder", RGB(0x20, 0x40, 0xC0)}, {u"PUSHLET4_INTERNAL:STICLIENT", RGB(255, 255, 255)},
        {u"Unknown", RGB(255, 255, 255)}};
    for (std::size_t i = 0; i < std::size(links_); ++i) {
        AddProfile(Numbered("F", i + 1), u"Link");
        platform::RegistryWriteString(HKEY_USERS, ProfileKey(Numbered("F", i + 1)), u"Link",
                                      links_[i].first);
    }
    AddProfile(u"F4", u"Mail");
    platform::RegistryWriteString(HKEY_USERS, ProfileKey(u"F4"), u"Link", u"Mail");
    auto screens = Update(true);
    for (std::size_t i = 0; i < std::size(links_); ++i)
        EXPECT_EQ(PixelOf(screens.at(Numbered("F", i + 1, "N34")), 20, 20), links_[i].second)
            << i;
    EXPECT_EQ(PixelOf(screens.at(u"F4N34"), 20, 20), RGB(0x20, 0xA0, 0x40));
    EXPECT_EQ(PixelOf(screens.at(u"F4N34"), 5, 7), RGB(255, 255, 255)); // its transparent corner

    std::filesystem::resize_file(cacheHost, 700); // truncated: no icon, the screen still goes
    screens = Update(true);
    EXPECT_EQ(PixelOf(screens.at(u"F1N34"), 20, 20), RGB(255, 255, 255));
}

} // namespace
