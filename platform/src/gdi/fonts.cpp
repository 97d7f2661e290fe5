// Font matching (private font files, then fontconfig), GDI sizing over FreeType, font entry points.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "../files/files_internal.h"
#include "gdi_files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::gdi {
namespace {

// CreateFontIndirectW applies this limit to height and width in both signs.
constexpr LONG kMaxFontPixels = 1024;
// Stands in for lfHeight 0. Being positive, it is treated as a cell height and not as an em
// height.
constexpr LONG kDefaultCellHeight = 16;
constexpr std::size_t kMaxFontFileBytes = std::size_t{64} << 20;

// Owns one FT_Library. Copying is disabled because two owners would release the same handle twice.
class FreeTypeLibrary {
public:
    FreeTypeLibrary() { FT_Init_FreeType(&library_); }
    ~FreeTypeLibrary() { FT_Done_FreeType(library_); }
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
    FT_Library get() const { return library_; }

private:
    FT_Library library_ = nullptr;
};

// Shared so that faces still alive at exit keep the library alive after the static is gone.
std::shared_ptr<FreeTypeLibrary> Library()
{
    // Initialisation is tried once. If it failed, the object stays with a null handle, and later
    // calls return null as well.
    static auto library = std::make_shared<FreeTypeLibrary>();
    return library->get() ? library : nullptr;
}

struct FontconfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

FcConfig* Fontconfig()
{
    // Loaded on the first call and kept until exit, so the cost of reading the configuration and
    // the font list is paid once.
    static std::unique_ptr<FcConfig, FontconfigDeleter> config(FcInitLoadConfigAndFonts());
    return config.get();
}

using FontBytes = std::shared_ptr<const std::vector<BYTE>>;

// Font files are read whole (FreeType's own file access would hold descriptors open across
// exec); faces of one file share the bytes while any of them is alive.
FontBytes ReadFontFile(const std::string& hostPath)
{
    // The weak pointers do not keep files in memory: once the last face is gone the entry expires,
    // and the next request reads the file again. The map has no lock of its own, so callers must
    // not run at the same time; AddFontResourceExW gets here under LockGdi.
    static std::map<std::string, std::weak_ptr<const std::vector<BYTE>>> cache;
    if (FontBytes cached = cache[hostPath].lock())
        return cached;
    auto bytes = std::make_shared<std::vector<BYTE>>();
    if (!ReadHostFile(hostPath, kMaxFontFileBytes, *bytes))
        return nullptr;
    cache[hostPath] = bytes;
    return bytes;
}

// FreeType uses the buffer in place without copying it, so the bytes must outlive the face.
FT_Error OpenFace(FT_Library library, const std::vector<BYTE>& bytes, long index, FT_Face* face)
{
    return FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), index, face);
}

struct FontFileFace {
    std::string path;
    // Selects a face within a collection file; plain font files use 0.
    long index = 0;
};

struct PrivateFace {
    std::u16string family;
    long index = 0;
    bool bold = false;
    bool italic = false;
};

struct PrivateFontFile {
    std::u16string key; // full Windows path, lower case
    std::string hostPath;
    // Number of AddFontResourceExW calls not yet matched by a removal. The entry is erased when it
    // reaches 0.
    int references = 0;
    std::vector<PrivateFace> faces;
};

// Adding and removing entries can move the elements, so iterators and references into the list
// must not be kept across such a change. Both entry points that change it hold the GDI lock.
std::vector<PrivateFontFile>& PrivateFonts()
{
    static std::vector<PrivateFontFile> files;
    return files;
}

// Used alike for matching, for synthesised bold and for the reported weight, so the three agree:
// 600 counts as bold and 500 does not.
bool WantsBold(const LOGFONTW& logFont) { return logFont.lfWeight >= 600; }

std::u16string FaceNameOf(const LOGFONTW& logFont)
{
    // The search stops at LF_FACESIZE, so a name that fills the array without a terminator is
    // still read correctly.
    const WCHAR* end = std::find(logFont.lfFaceName, logFont.lfFaceName + LF_FACESIZE, u'\0');
    return std::u16string(logFont.lfFaceName, end);
}

// Windows' face substitutions: a value named like the face (ASCII case aside) holds the face
// to use instead.
constexpr char16_t kFontSubstitutesKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";

// One step only: the replacement is not looked up again, so entries that refer to each other
// cannot loop.
LOGFONTW Substituted(const LOGFONTW& logFont)
{
    const std::u16string face = FaceNameOf(logFont);
    if (face.empty())
        return logFont;
    const auto substitute = platform::RegistryReadString(HKEY_LOCAL_MACHINE, kFontSubstitutesKey, face);
    // A replacement must leave room for the terminator, so at LF_FACESIZE 32 the longest usable
    // name has 31 characters. Otherwise the request goes on unchanged.
    if (!substitute || substitute->empty() || substitute->size() >= LF_FACESIZE)
        return logFont;
    LOGFONTW result = logFont;
    // Clearing the whole array removes the tail of a longer old name and leaves the new one
    // terminated.
    std::fill(std::begin(result.lfFaceName), std::end(result.lfFaceName), u'\0');
    std::copy(substitute->begin(), substitute->end(), result.lfFaceName);
    return result;
}

// Among faces of the wanted family, one point is given for matching boldness and one for matching
// slant. For a bold italic request a regular face scores 0, a bold one 1 and a bold italic one 2.
std::optional<FontFileFace> FindPrivateFace(const LOGFONTW& logFont)
{
    std::u16string wanted = FaceNameOf(logFont);
    std::optional<FontFileFace> best;
    // Starting below 0 lets a family match win even when neither style fits; Realize then
    // synthesises what is missing.
    int bestScore = -1;
    for (const PrivateFontFile& file : PrivateFonts()) {
        for (const PrivateFace& face : file.faces) {
            if (!platform::EqualsNoCase(face.family, wanted))
                continue;
            int score = (face.bold == WantsBold(logFont)) + (face.italic == (logFont.lfItalic != 0));
            // The strict comparison keeps the earliest registered face on a tie.
            if (score > bestScore) {
                best = FontFileFace{file.hostPath, face.index};
                bestScore = score;
            }
        }
    }
    return best;
}

bool IsFixedFace(const LOGFONTW& logFont)
{
    // The low two bits of lfPitchAndFamily hold the pitch and the high four the family, so they
    // are compared separately. The name list below catches requests that leave both unset.
    if ((logFont.lfPitchAndFamily & 0x03) == FIXED_PITCH || (logFont.lfPitchAndFamily & 0xF0) == FF_MODERN)
        return true;
    static constexpr std::array<std::u16string_view, 5> kFixedFaces = {u"Courier New", u"Courier", u"Consolas",
                                                                       u"Lucida Console", u"Fixedsys"};
    std::u16string face = FaceNameOf(logFont);
    return std::any_of(kFixedFaces.begin(), kFixedFaces.end(),
                       [&](std::u16string_view fixed) { return platform::EqualsNoCase(face, fixed); });
}

// Windows faces that fontconfig's own aliases miss, and the free face nearest to their metrics.
const char* MetricStandIn(const std::u16string& face)
{
    static constexpr std::pair<std::u16string_view, const char*> kStandIns[] = {
        {u"Microsoft Sans Serif", "Liberation Sans"}};
    for (const auto& [windowsFace, standIn] : kStandIns)
        if (platform::EqualsNoCase(face, windowsFace))
            return standIn;
    return nullptr;
}

std::optional<FontFileFace> MatchWithFontconfig(const LOGFONTW& logFont)
{
    FcConfig* config = Fontconfig();
    FcPattern* pattern = config ? FcPatternCreate() : nullptr;
    if (!pattern)
        return std::nullopt;
    std::string face = platform::ToUtf8(FaceNameOf(logFont));
    // An empty name is left out, so the generic family decides.
    if (!face.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    if (const char* standIn = MetricStandIn(FaceNameOf(logFont)))
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(standIn));
    const char* generic = IsFixedFace(logFont) ? "monospace" : "sans-serif";
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
    // A weight of 0 or less means no preference and becomes FW_NORMAL; larger ones are capped at
    // 1000. Fontconfig has its own scale, hence the conversion on the next line, which turns 700
    // into 200.
    int weight = logFont.lfWeight > 0 ? std::clamp(static_cast<int>(logFont.lfWeight), 1, 1000) : FW_NORMAL;
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, logFont.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // This steers the match but does not guarantee the result, so Realize checks again that the
    // opened face is scalable.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects a pattern that has been through both the configuration's substitutions
    // and the defaults, so these two calls must come first.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    // The match is a pattern of its own, so the request can be freed before the result is tested,
    // which covers both outcomes.
    FcPatternDestroy(pattern);
    if (!match)
        return std::nullopt;
    std::optional<FontFileFace> found;
    FcChar8* file = nullptr;
    int index = 0;
    // The string belongs to the match. It is copied into FontFileFace before the match is
    // destroyed below.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // A match without an index leaves the value at 0, the first face.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found = FontFileFace{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return found;
}

// Rounds to the nearest pixel. For example, 1854 units at 16 pixels per em of 2048 units are
// 14.48, which gives 14.
int Scale(long fontUnits, double pixels, long unitsPerEm)
{
    return static_cast<int>(std::lround(static_cast<double>(fontUnits) * pixels / static_cast<double>(unitsPerEm)));
}

} // namespace

// The destructor body runs before the members are released, so FT_Done_Face still finds both its
// library and the font bytes alive.
struct RealizedFont::Face {
    std::shared_ptr<FreeTypeLibrary> library;
    FontBytes bytes;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
    }
};

// Defined here, where Face is a complete type, because destroying the owning pointer needs its
// destructor.
RealizedFont::~RealizedFont() = default;

// Private fonts take precedence over fontconfig. The chosen face is opened, scaled and measured
// once, and the results are stored for the text functions. On failure the partly built font
// releases what it already holds.
std::shared_ptr<RealizedFont> RealizedFont::Realize(const LOGFONTW& requested)
{
    const LOGFONTW logFont = Substituted(requested);
    std::optional<FontFileFace> file = FindPrivateFace(logFont);
    if (!file)
        file = MatchWithFontconfig(logFont);
    auto library = Library();
    if (!file || !library) {
        ::SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    FontBytes bytes = ReadFontFile(file->path);
    if (!bytes)
        return nullptr;
    std::shared_ptr<RealizedFont> font(new RealizedFont());
    font->face_ = std::make_unique<Face>();
    // The library and the bytes are stored before the face is opened, so their lifetimes are tied
    // to it on the error paths too.
    font->face_->library = library;
    font->face_->bytes = bytes;
    // The scaling below divides by units_per_EM, so a face reporting 0 is rejected along with
    // bitmap-only ones.
    if (OpenFace(library->get(), *bytes, file->index, &font->face_->face) != 0 ||
        !FT_IS_SCALABLE(font->face_->face) || font->face_->face->units_per_EM == 0) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    FT_Face face = font->face_->face;
    font->logFont_ = logFont;
    font->family_ = platform::FromUtf8(face->family_name ? face->family_name : "");
    // Escapement is in tenths of a degree. The extra + 4 and % 4 bring negative angles into 0 to
    // 3: 900 gives 1, -900 gives 3 and 3600 gives 0.
    font->quarterTurns_ = ((logFont.lfEscapement / 900) % 4 + 4) % 4;
    // Bold and italic are imitated only when the chosen face does not have the style itself, or it
    // would be applied twice.
    font->synthesiseBold_ = WantsBold(logFont) && !(face->style_flags & FT_STYLE_FLAG_BOLD);
    font->synthesiseItalic_ = logFont.lfItalic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);

    // GDI sizes by cell height (ascent + descent of the OS/2 "win" metrics) when the height
    // is positive and by em height when it is negative.
    long unitsPerEm = face->units_per_EM;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. Such a table, or one whose two
    // heights are both 0, gives way to the face's general ascender and descender.
    bool useWinMetrics = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0;
    long ascentUnits = useWinMetrics ? os2->usWinAscent : face->ascender;
    // FreeType's descender is negative below the baseline while usWinDescent is positive, hence
    // the sign change.
    long descentUnits = useWinMetrics ? os2->usWinDescent : -face->descender;
    // At least 1, because the cell height is a divisor below.
    long cellUnits = std::max(ascentUnits + descentUnits, 1L);
    LONG height = logFont.lfHeight == 0 ? kDefaultCellHeight : logFont.lfHeight;
    // Take ascent 1854, descent 434 and 2048 units per em. Height 16 gives 16 * 2048 / 2288 =
    // 14.32 em pixels, ascent 13 and descent 3. Height -16 gives an em of 16, ascent 14 and
    // descent 3, so a cell of 17.
    double emPixels = height < 0 ? -height : static_cast<double>(height) * unitsPerEm / cellUnits;
    font->ascent_ = Scale(ascentUnits, emPixels, unitsPerEm);
    // For a cell height the descent is the remainder, so the two parts add up to exactly the
    // requested height. Rounding them separately could miss it by a pixel.
    font->descent_ = height > 0 ? height - font->ascent_ : Scale(descentUnits, emPixels, unitsPerEm);
    font->emPixels_ = static_cast<int>(std::lround(emPixels));

    // A requested average width stretches the face horizontally.
    long averageUnits = os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth
                                                                                  : face->max_advance_width / 2;
    // The average width the face would have without stretching. When the OS/2 table gives none,
    // half the largest advance is used as an estimate.
    double designAverage = static_cast<double>(averageUnits) * emPixels / unitsPerEm;
    // If the natural average is 8 pixels at an em of 16, lfWidth 12 gives a horizontal em of 16 *
    // 12 / 8 = 24. A width of 0 or less keeps the face's own proportions.
    double widthPixels = logFont.lfWidth > 0 && designAverage > 0 ? emPixels * logFont.lfWidth / designAverage
                                                                   : emPixels;
    // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel, so an em of 14.32 pixels is
    // passed as 917.
    if (FT_Set_Char_Size(face, std::lround(widthPixels * 64), std::lround(emPixels * 64), 72, 72) != 0) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Widths scale with widthPixels and vertical measures with emPixels; mixing them up would show
    // as soon as a font is stretched.
    font->averageWidth_ = Scale(averageUnits, widthPixels, unitsPerEm);
    font->maxWidth_ = Scale(face->max_advance_width, widthPixels, unitsPerEm);

    // Small sizes would round the thickness to 0 and the line would disappear.
    int lineThickness = std::max(1, Scale(face->underline_thickness, emPixels, unitsPerEm));
    // The position is measured from the baseline to the middle of the line and is negative below
    // it. Subtracting it from the ascent counts from the top of the cell, and half the thickness
    // moves to the line's upper edge: ascent 14, position -2 and thickness 1 give 16.
    if (logFont.lfUnderline)
        font->underline_ = {font->ascent_ - Scale(face->underline_position, emPixels, unitsPerEm) - lineThickness / 2,
                            lineThickness};
    if (logFont.lfStrikeOut) {
        // Without an OS/2 table the line goes a quarter of the ascender above the baseline.
        long strikeUnits = os2 && os2->version != 0xFFFF ? os2->yStrikeoutPosition : face->ascender / 4;
        font->strikeOut_ = {font->ascent_ - Scale(strikeUnits, emPixels, unitsPerEm), lineThickness};
    }
    return font;
}

// The result sits in the face's single glyph slot, so the next call overwrites it. Advance and
// Render therefore read the slot straight after loading.
bool RealizedFont::LoadGlyph(char32_t character)
{
    FT_Face face = face_->face;
    // A character the font lacks gives index 0, and the font's missing-glyph shape is loaded
    // instead of failing.
    FT_UInt index = FT_Get_Char_Index(face, character);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0)
        return false;
    // Emboldening can also widen the advance. Because Advance loads through here as well, measured
    // widths match the drawn glyphs.
    if (synthesiseBold_)
        FT_GlyphSlot_Embolden(face->glyph);
    if (synthesiseItalic_)
        FT_GlyphSlot_Oblique(face->glyph);
    return true;
}

int RealizedFont::Advance(char32_t character)
{
    auto cached = advances_.find(character);
    if (cached != advances_.end())
        return cached->second;
    // The slot holds the advance in 64ths of a pixel, and adding 32 before the shift rounds it:
    // 480, or 7.5 pixels, becomes 8. A glyph that fails to load counts as 0, and that result is
    // cached too.
    int advance = LoadGlyph(character) ? static_cast<int>((face_->face->glyph->advance.x + 32) >> 6) : 0;
    advances_.emplace(character, advance);
    return advance;
}

// Fills glyph.ink row by row with one entry per pixel. On failure the glyph is left untouched, as
// its fields are set after the last check. A glyph without pixels, such as a space, succeeds with
// an empty ink array.
bool RealizedFont::Render(char32_t character, Glyph& glyph)
{
    if (!LoadGlyph(character))
        return false;
    FT_GlyphSlot slot = face_->face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // Dropout control as GDI's one-bit text has it, whatever the face's hints ask: a stroke
        // thinner than a pixel still sets the pixel it crosses instead of vanishing (small CJK
        // text loses whole strokes without it).
        slot->outline.flags &= ~FT_OUTLINE_IGNORE_DROPOUTS;
        slot->outline.flags |= FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_INCLUDE_STUBS;
    }
    // A bitmap embedded in the font arrives ready-made and skips the renderer.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // Embedded bitmaps can have other pixel layouts, which the loop below could not read.
    if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return false;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.ink.assign(static_cast<std::size_t>(glyph.width) * glyph.rows, 0);
    for (int row = 0; row < glyph.rows; ++row) {
        // Rows are pitch bytes apart, which may be more than the pixels need.
        const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (int column = 0; column < glyph.width; ++column) {
            // One-bit rows store the leftmost pixel in the highest bit, so column 10 is byte 1
            // under mask 0x20. Grey pixels count as ink from half coverage up.
            bool ink = mono ? (line[column / 8] & (0x80 >> (column % 8))) != 0 : line[column] >= 128;
            glyph.ink[static_cast<std::size_t>(row) * glyph.width + column] = ink;
        }
    }
    return true;
}

// Style flags and character set repeat the request, while sizes come from the values Realize
// computed.
TEXTMETRICW RealizedFont::Metrics()
{
    constexpr BYTE kVariablePitch = 0x01; // GDI's TMPF_FIXED_PITCH bit means the opposite
    constexpr BYTE kVectorTrueType = 0x02 | 0x04;
    TEXTMETRICW metrics{};
    metrics.tmHeight = Height();
    metrics.tmAscent = ascent_;
    metrics.tmDescent = descent_;
    // The part of the cell beyond the em: a height of 16 with an em of 14 gives 2. It is held at 0
    // when the cell is smaller than the em.
    metrics.tmInternalLeading = std::max(0, Height() - emPixels_);
    metrics.tmAveCharWidth = averageWidth_;
    metrics.tmMaxCharWidth = maxWidth_;
    metrics.tmWeight = WantsBold(logFont_) ? FW_BOLD : FW_NORMAL;
    metrics.tmDigitizedAspectX = 96;
    metrics.tmDigitizedAspectY = 96;
    metrics.tmFirstChar = u' ';
    metrics.tmLastChar = 0xFFFC;
    metrics.tmDefaultChar = u'?';
    metrics.tmBreakChar = u' ';
    metrics.tmItalic = logFont_.lfItalic ? 1 : 0;
    metrics.tmUnderlined = logFont_.lfUnderline ? 1 : 0;
    metrics.tmStruckOut = logFont_.lfStrikeOut ? 1 : 0;
    // The pitch bit describes the face that was found, while the family bits come from the
    // request, so the two may disagree.
    metrics.tmPitchAndFamily = static_cast<BYTE>((FT_IS_FIXED_WIDTH(face_->face) ? 0 : kVariablePitch) |
                                                 kVectorTrueType | (logFont_.lfPitchAndFamily & 0xF0));
    metrics.tmCharSet = logFont_.lfCharSet;
    return metrics;
}

// The first use realises the font and stores it in the font object, which keeps ownership of the
// returned pointer. A failure returns null and is not remembered, so the next call tries again.
RealizedFont* FontOf(DeviceContext& dc)
{
    if (!dc.font->realized)
        dc.font->realized = RealizedFont::Realize(dc.font->logFont);
    return dc.font->realized.get();
}

} // namespace platform::gdi

using namespace platform::gdi;

namespace {

// The full path in ASCII lower case makes different spellings of one file share an entry, and lets
// RemoveFontResourceExW find what AddFontResourceExW stored.
std::optional<std::u16string> FontFileKey(LPCWSTR fileName)
{
    if (!fileName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto full = platform::FullWindowsPath(fileName);
    if (!full)
        return std::nullopt;
    return platform::ToLowerAscii(*full);
}

// The faces of a font file; empty with ERROR_INVALID_DATA when it is not a scalable font.
std::vector<PrivateFace> ReadFaces(const std::string& hostPath)
{
    std::vector<PrivateFace> faces;
    auto library = Library();
    FontBytes bytes = ReadFontFile(hostPath);
    // The number of faces is known only once a face has been opened, so the count starts at 1 and
    // is corrected inside the loop.
    long count = 1;
    for (long index = 0; library && bytes && index < count; ++index) {
        FT_Face face = nullptr;
        // Faces read before the failure are kept.
        if (OpenFace(library->get(), *bytes, index, &face) != 0)
            break;
        // The number comes from the file, so the cap bounds the work a single font can cause.
        count = std::min(face->num_faces, 64L);
        // Faces left out here do not shift the others, because each entry records its index in the
        // file.
        if (FT_IS_SCALABLE(face) && face->family_name)
            faces.push_back({platform::FromUtf8(face->family_name), index,
                             (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                             (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0});
        FT_Done_Face(face);
    }
    // When the file could not be read, the last error is left as it stands.
    if (faces.empty() && bytes)
        ::SetLastError(ERROR_INVALID_DATA);
    return faces;
}

} // namespace

// No font file is looked up here. Matching waits until FontOf first needs the font, so a handle is
// returned even for a face that does not exist.
HFONT CreateFontIndirectW(const LOGFONTW* logFont)
{
    auto outOfRange = [](LONG pixels) { return pixels < -kMaxFontPixels || pixels > kMaxFontPixels; };
    if (!logFont || outOfRange(logFont->lfHeight) || outOfRange(logFont->lfWidth)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Text is turned in quarter turns only, so the escapement must be a multiple of 90 degrees.
    if (logFont->lfEscapement % 900 != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto lock = LockGdi();
    auto font = std::make_shared<Font>();
    font->logFont = *logFont;
    // The caller's array may lack a terminator, so the stored copy is given one.
    font->logFont.lfFaceName[LF_FACESIZE - 1] = u'\0';
    return reinterpret_cast<HFONT>(AddObject(std::move(font)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName)
{
    LOGFONTW logFont{};
    logFont.lfHeight = height;
    logFont.lfWidth = width;
    logFont.lfEscapement = escapement;
    logFont.lfOrientation = orientation;
    logFont.lfWeight = weight;
    // The flags are reduced to 0 or 1 before they become bytes; a plain cast would turn 0x100 into
    // 0.
    logFont.lfItalic = italic ? 1 : 0;
    logFont.lfUnderline = underline ? 1 : 0;
    logFont.lfStrikeOut = strikeOut ? 1 : 0;
    logFont.lfCharSet = static_cast<BYTE>(charSet);
    logFont.lfOutPrecision = static_cast<BYTE>(outPrecision);
    logFont.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    logFont.lfQuality = static_cast<BYTE>(quality);
    logFont.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName) {
        std::u16string_view face(faceName);
        // Longer names are cut to 31 characters. The structure started out zeroed, so the
        // terminator is already in place.
        face = face.substr(0, LF_FACESIZE - 1);
        std::copy(face.begin(), face.end(), logFont.lfFaceName);
    }
    return CreateFontIndirectW(&logFont);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName)
{
    // A null name becomes an empty one, which asks for no particular face. The string must live
    // until CreateFontW returns, since its buffer is passed on.
    std::u16string face = faceName ? platform::FromCodePage1252(faceName) : std::u16string();
    return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                       outPrecision, clipPrecision, quality, pitchAndFamily, face.c_str());
}

int AddFontResourceExW(LPCWSTR fileName, DWORD flags, void* /*reserved*/)
{
    // FR_PRIVATE is required and FR_NOT_ENUM is tolerated; other flags are refused.
    if ((flags & FR_PRIVATE) == 0 || (flags & ~(FR_PRIVATE | FR_NOT_ENUM)) != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    auto key = FontFileKey(fileName);
    if (!key)
        return 0;
    auto lock = LockGdi();
    auto& files = PrivateFonts();
    auto known = std::find_if(files.begin(), files.end(), [&](const PrivateFontFile& file) { return file.key == *key; });
    // Adding a known file again raises its count without reading it anew and returns the same
    // number of faces.
    if (known != files.end()) {
        ++known->references;
        return static_cast<int>(known->faces.size());
    }
    auto host = platform::files::HostPathOf(fileName);
    if (!host)
        return 0;
    std::vector<PrivateFace> faces = ReadFaces(host->string());
    if (faces.empty())
        return 0;
    // Counted before the vector is moved into the list, which leaves it without its contents.
    int count = static_cast<int>(faces.size());
    files.push_back({*key, host->string(), 1, std::move(faces)});
    return count;
}

BOOL RemoveFontResourceExW(LPCWSTR fileName, DWORD /*flags*/, void* /*reserved*/)
{
    auto key = FontFileKey(fileName);
    if (!key)
        return FALSE;
    auto lock = LockGdi();
    auto& files = PrivateFonts();
    auto known = std::find_if(files.begin(), files.end(), [&](const PrivateFontFile& file) { return file.key == *key; });
    if (known == files.end()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The faces stop being found only after as many removals as additions. Fonts already realised
    // go on working, because each holds the file's bytes itself.
    if (--known->references == 0)
        files.erase(known);
    return TRUE;
}
