// The panel display: profiles read from the button application's keys, drawn and sent; the
// default screens; the signature and the update triggers.
#include "panel_display.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "link_cache.h"
#include "panel_screen.h"
#include "panel_words.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registry_text.h"
#include "support/utilities.h"

namespace halsvc {
namespace {

constexpr DWORD kMaxProfiles = 20;
constexpr DWORD kKeyNameChars = 260;
constexpr int kProfileLine = 34;
constexpr int kNameHeight = 18;
constexpr int kFormatWordHeight = 10;
constexpr int kLineHeight = 14;
constexpr int kChineseLineHeight = 12;
constexpr DWORD kDefaultResolution = 300;
constexpr char16_t kPushletKey[] = u"\\Software\\Corvane\\Pushlet 4.0\\";

// Where each part of a profile screen goes (top-left corners).
constexpr int kNameX = 36, kNameY = 7;
constexpr int kFormatIconX = 98, kFormatIconY = 52;
constexpr int kFormatWordX = 100, kFormatWordY = 80;
constexpr int kLinkIconX = 5, kLinkIconY = 7;
constexpr int kLinesX = 2, kColourY = 47, kResolutionY = 63, kPaperY = 80;

// The application's update event, kept open from the pass that first finds it (one made by a
// trusted user): the later passes only test it. It belongs to the machine root it was found in.
struct KeptUpdateEvent {
    HANDLE event = nullptr;
    unsigned rootGeneration = 0;
    std::u16string name;

    void Close()
    {
        if (event)
            CloseHandle(event);
        event = nullptr;
    }
};

struct PanelState {
    std::mutex lock;
    std::u16string signature;
    std::u16string signatureSid; // the user the screens were last drawn for
    // The EventProfiles key of the user the latest lookup named, kept open (closed: the user
    // has none): the updates until the next lookup test that it is still there.
    OwnedKey userProfiles;
    // Updates since that lookup: each lookup asks the session class's server in the console
    // session, which costs the idle service more than the rest of its pass.
    int updatesSinceUserCheck = 0;
    // Set by a session event without the lock, which an update holds while it sends screens.
    std::atomic<bool> userMayHaveChanged{false};
    KeptUpdateEvent update;
};

// Never destroyed: its key is not closed while the process's registry ends.
PanelState& Panel()
{
    static auto* state = new PanelState;
    return *state;
}

std::u16string EventProfilesKey(const std::u16string& sid, const std::u16string& friendlyName)
{
    return sid + kPushletKey + friendlyName + u"\\EventProfiles";
}

std::optional<DWORD> ReadDword(HKEY key, const char16_t* name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

// The text as a hexadecimal number, up to its first other character; 0 when it starts with none.
DWORD ParseHex(const std::u16string& text)
{
    DWORD value = 0;
    for (char16_t c : text) {
        const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                   : -1;
        if (digit < 0)
            break;
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return value;
}

DWORD UserLocale(const std::u16string& sid)
{
    OwnedKey international;
    if (!international.Open(HKEY_USERS, sid + u"\\Control Panel\\International", KEY_READ))
        return 0;
    const auto text = ReadStringValue(international.get(), u"Locale");
    return text ? ParseHex(*text) : 0;
}

// The panel's font files, private to the process while the screens are drawn.
class PanelFonts {
public:
    explicit PanelFonts(DWORD locale)
    {
        std::u16string folder;
        if (!GetModelFolder(u"Q480", folder))
            return;
        folder += u"Fonts\\";
        for (const char16_t* file : {u"SIMSUN.TTC", u"CALIBRI.TTF", u"CALIBRIB.TTF"})
            files_.push_back(folder + file);
        if (locale == kChineseLocale) {
            AddFontResourceExW(files_[0].c_str(), FR_PRIVATE, nullptr);
        } else {
            AddFontResourceExW(files_[1].c_str(), FR_PRIVATE, nullptr);
            AddFontResourceExW(files_[2].c_str(), FR_PRIVATE, nullptr);
        }
    }
    ~PanelFonts()
    {
        for (const std::u16string& file : files_)
            RemoveFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
    }
    PanelFonts(const PanelFonts&) = delete;
    PanelFonts& operator=(const PanelFonts&) = delete;

private:
    std::vector<std::u16string> files_;
};

// A line of text drawn into a fresh copy of a background bitmap and placed on the canvas.
void PlaceText(HBITMAP canvas, PanelBitmap background, int height, std::u16string_view text, bool centred,
               DWORD locale, int x, int y, TextFit fit = TextFit::Cut)
{
    OwnedBitmap part = LoadPanelBitmap(background);
    if (!part)
        return;
    DrawTextToBitmap(part.get(), height, text, centred, locale, fit);
    PlaceBitmap(canvas, part.get(), x, y);
}

bool ClarivoInstalled()
{
    std::u16string folder;
    if (!GetCommonFilesX86Folder(folder))
        return false;
    std::FILE* file = platform::OpenFileW((folder + u"Clarivo.dll").c_str(), u"rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// What a profile's scan profile says about the scan: colour index, resolution and paper.
struct ScanLines {
    bool found = false;
    int colourIndex = 0;
    DWORD resolution = kDefaultResolution;
    DWORD pageWidth = 0;
    DWORD pageHeight = 0;
    bool autoCrop = false;
};

ScanLines ReadScanProfile(const std::u16string& sid, const std::u16string& friendlyName, HKEY profile)
{
    ScanLines lines;
    const auto scanConfig = ReadStringValue(profile, u"ScanConfig");
    OwnedKey scan;
    if (!scanConfig || !scan.Open(HKEY_USERS, sid + kPushletKey + friendlyName + u"\\ScanProfiles\\" + *scanConfig,
                                  KEY_READ))
        return lines;
    lines.found = true;
    const DWORD dataType = ReadDword(scan.get(), u"DataType").value_or(0);
    lines.colourIndex = dataType == 2 ? 1 : dataType == 4 ? 2 : 0;
    const DWORD resolution = ReadDword(scan.get(), u"Xresolution").value_or(0);
    lines.resolution = resolution ? resolution : kDefaultResolution;
    lines.pageHeight = ReadDword(scan.get(), u"PageHeight").value_or(0);
    lines.pageWidth = ReadDword(scan.get(), u"PageWidth").value_or(0);
    const auto clarivo = ReadStringValue(scan.get(), u"ClarivoConfig");
    if (clarivo && ClarivoInstalled()) {
        if (clarivo->find(u"AutoColorDetect=1") != std::u16string::npos)
            lines.colourIndex = 3;
        lines.autoCrop = clarivo->find(u"AutoCrop=1") != std::u16string::npos;
    }
    return lines;
}

void PlaceLinkIcon(HBITMAP canvas, const std::u16string& sid, const std::u16string& link)
{
    OwnedKey hubwell;
    if (!hubwell.Open(HKEY_USERS, sid + kPushletKey + u"Hubwell 4.0", KEY_READ))
        return;
    const auto cacheFile = ReadStringValue(hubwell.get(), u"LinkCache");
    if (!cacheFile)
        return;
    if (OwnedBitmap icon = DrawLinkIcon(*cacheFile, platform::ToCodePage1252(link)))
        PlaceBitmap(canvas, icon.get(), kLinkIconX, kLinkIconY);
}

// Draws one profile and sends it; the values drawn, for the signature (empty when not drawn).
std::u16string RenderProfile(PanelHost& host, const std::u16string& sid, HKEY profile,
                             const std::u16string& subkeyName, DWORD locale, int row)
{
    const auto name = ReadStringValue(profile, u"Name");
    OwnedBitmap canvas = LoadPanelBitmap(PanelBitmap::Canvas);
    if (!name || !canvas)
        return {};
    const std::u16string friendlyName = host.PanelFriendlyName();
    const int lineHeight = locale == kChineseLocale ? kChineseLineHeight : kLineHeight;
    std::u16string drawn = subkeyName;
    drawn.append(u"|").append(*name);
    PlaceText(canvas.get(), PanelBitmap::ProfileName, kNameHeight, *name, true, locale, kNameX, kNameY);
    if (const auto transfer = ReadDword(profile, u"Transfer")) {
        const TransferFormat format = TransferFormatCode(*transfer);
        if (OwnedBitmap icon = LoadPanelBitmap(format.icon))
            PlaceBitmap(canvas.get(), icon.get(), kFormatIconX, kFormatIconY);
        PlaceText(canvas.get(), PanelBitmap::FormatWord, kFormatWordHeight, format.word, true, locale, kFormatWordX,
                  kFormatWordY);
        drawn.append(u"|").append(format.word);
    }
    if (const auto link = ReadStringValue(profile, u"Link")) {
        PlaceLinkIcon(canvas.get(), sid, *link);
        drawn.append(u"|").append(*link);
    }
    const ScanLines scan = ReadScanProfile(sid, friendlyName, profile);
    if (scan.found) {
        std::u16string resolution;
        platform::FormatWide(resolution, platform::NumberLocale::Classic, u"%d DPI", scan.resolution);
        PlaceText(canvas.get(), PanelBitmap::ResolutionLine, lineHeight, resolution, false, locale, kLinesX,
                  kResolutionY);
        drawn.append(u"|").append(resolution);
    }
    const std::u16string_view colour = ColourWord(row, scan.colourIndex);
    const std::u16string_view paper = scan.autoCrop ? PaperSizeName(row, kAutoSizeIndex)
                                                    : GetPaperSizeName(scan.pageWidth, scan.pageHeight, row);
    // The words of the tables are fitted to their lines (long paper names in German, Russian or
    // Chinese, say); the profile's own name is cut by its banner.
    PlaceText(canvas.get(), PanelBitmap::ColourLine, lineHeight, colour, false, locale, kLinesX, kColourY,
              TextFit::Narrowed);
    PlaceText(canvas.get(), PanelBitmap::PaperLine, lineHeight, paper, false, locale, kLinesX, kPaperY,
              TextFit::Narrowed);
    std::vector<BYTE> image = BitmapToScreenImage(canvas.get());
    std::u16string screenName;
    platform::FormatWide(screenName, platform::NumberLocale::Classic, u"%sN%d", subkeyName.c_str(), kProfileLine);
    if (!image.empty())
        host.WriteScreen(screenName, image);
    return drawn.append(u"|").append(colour).append(u"|").append(paper).append(u";");
}

std::u16string RenderEventProfiles(PanelHost& host, const std::u16string& sid)
{
    if (sid.empty())
        return {};
    const DWORD locale = UserLocale(sid);
    PanelFonts fonts(locale);
    const int row = LanguageRowForLocale(locale);
    OwnedKey profiles;
    if (!profiles.Open(HKEY_USERS, EventProfilesKey(sid, host.PanelFriendlyName()), KEY_READ))
        return {};
    std::u16string signature;
    for (DWORD index = 0; index < kMaxProfiles; ++index) {
        std::array<char16_t, kKeyNameChars> name{};
        DWORD length = kKeyNameChars;
        if (RegEnumKeyExW(profiles.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::u16string subkeyName(name.data());
        OwnedKey profile;
        if (profile.Open(profiles.get(), subkeyName, KEY_READ))
            signature += RenderProfile(host, sid, profile.get(), subkeyName, locale, row);
    }
    return signature;
}

std::u16string WriteDefaultScreens(PanelHost& host)
{
    OwnedBitmap screen = LoadPanelBitmap(PanelBitmap::DefaultScreen);
    std::vector<BYTE> image = screen ? BitmapToScreenImage(screen.get()) : std::vector<BYTE>();
    if (!image.empty()) {
        for (int function = 1; function <= kDefaultScreens; ++function) {
            std::u16string screenName;
            platform::FormatWide(screenName, platform::NumberLocale::Classic, u"F%dN%d", function, kProfileLine);
            std::vector<BYTE> copy = image; // the driver may use the buffer as it likes
            host.WriteScreen(screenName, copy);
        }
    }
    return std::u16string(kDefaultScreensMarker);
}

// A 0-ms wait on the button application's update event, which consumes its signal. Only the
// application's own event counts (made by the interactive user or this service's user): one
// another user made first would have the screens sent and the hive read at every pass.
// The event stays open while it is the trusted makers' (a new interactive user's application
// joins the same object, so the maker is asked at every pass).
bool UpdateRequested(PanelHost& host, KeptUpdateEvent& kept)
{
    std::u16string name = u"Global\\LCDProfilesUpdate ";
    name.append(host.PanelFriendlyName());
    const unsigned rootGeneration = platform::MachineRootGeneration();
    if (kept.event && (kept.rootGeneration != rootGeneration || kept.name != name))
        kept.Close();
    if (!kept.event) {
        kept.event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (!kept.event)
            return false;
        kept.rootGeneration = rootGeneration;
        kept.name = std::move(name);
    }
    if (!platform::IsMadeByTrustedUser(kept.event, true)) {
        kept.Close();
        return false;
    }
    return WaitForSingleObject(kept.event, 0) == WAIT_OBJECT_0;
}

// Opens the user's EventProfiles key into `profiles`; false when the user has none (or is nobody).
bool OpenProfilesKey(PanelHost& host, const std::u16string& sid, OwnedKey& profiles)
{
    if (sid.empty()) {
        profiles.Close();
        return false;
    }
    return profiles.Open(HKEY_USERS, EventProfilesKey(sid, host.PanelFriendlyName()), KEY_READ);
}

// Whether the open key is still there: a call on a deleted key's handle fails with
// ERROR_KEY_DELETED, on a handle of an earlier machine root with ERROR_INVALID_HANDLE.
bool KeyStillThere(HKEY key)
{
    if (!key)
        return false;
    const LSTATUS status = RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; // the key has no default value
}

// Whether this update keeps the shown profiles without asking who sits at the console: the
// user the latest lookup named still has them, and that lookup is recent.
bool ShownProfilesStay(PanelState& panel)
{
    if (panel.userMayHaveChanged.exchange(false) || panel.updatesSinceUserCheck >= kUpdatesPerUserCheck - 1)
        return false;
    ++panel.updatesSinceUserCheck;
    return KeyStillThere(panel.userProfiles.get());
}

void UpdateUnderLock(PanelHost& host, bool& pending, PanelState& panel)
{
    std::u16string& signature = panel.signature;
    const bool requested = UpdateRequested(host, panel.update);
    const bool forced = pending || requested;
    const bool showsProfiles = !signature.empty() && signature != kDefaultScreensMarker;
    if (!forced && !signature.empty() && !showsProfiles)
        return; // the default screens stay until asked again: no user to look up
    if (!forced && showsProfiles && ShownProfilesStay(panel))
        return;
    const std::optional<std::u16string> sid = host.CurrentUserSid();
    if (!sid) {
        // Who sits at the console is not known now: the panel keeps what it shows, and an
        // update the application asked for is made at the next pass.
        if (requested)
            signature.clear();
        return;
    }
    panel.updatesSinceUserCheck = 0;
    // Profiles gone, or another user's on the panel: the screens are drawn again.
    if ((!OpenProfilesKey(host, *sid, panel.userProfiles) && showsProfiles) || *sid != panel.signatureSid)
        signature.clear();
    if (!forced && !signature.empty())
        return;
    std::u16string drawn = RenderEventProfiles(host, *sid);
    if (drawn.empty() && signature != kDefaultScreensMarker)
        drawn = WriteDefaultScreens(host);
    if (pending || drawn != signature) {
        signature = drawn;
        pending = false;
    }
    panel.signatureSid = *sid;
}

} // namespace

void UpdateLCDProfiles(PanelHost& host, bool& pending)
{
    PanelState& panel = Panel();
    std::lock_guard lock(panel.lock);
    UpdateUnderLock(host, pending, panel);
}

void RefreshLCD(PanelHost& host)
{
    PanelState& panel = Panel();
    std::lock_guard lock(panel.lock);
    panel.signature.clear();
    bool pending = true;
    UpdateUnderLock(host, pending, panel);
}

void LookUpUserAtNextUpdate() { Panel().userMayHaveChanged = true; }

void ClearPanelSignature()
{
    PanelState& panel = Panel();
    std::lock_guard lock(panel.lock);
    panel.signature.clear();
}

} // namespace halsvc
