// The panel's word tables: languages, colour words, paper sizes and their names.
#include "panel_words.h"

#include <array>
#include <cstdint>

namespace halsvc {
namespace {

// The locale of each language row, in row order.
constexpr std::array<DWORD, kLanguageRows> kRowLocales = {0x419, 0x409, 0x40C, 0x410, 0x407, 0x40A, 0x41F, 0x804};
// Used for a locale without a row and for a row number out of range. It is a position in
// kRowLocales, so it must follow any reordering of the languages.
constexpr int kFallbackRow = 2; // French

using Words = std::array<std::u16string_view, kLanguageRows>; // ru, en, fr, it, de, es, tr, zh

// The first index is the colour index ReadScanProfile sets: 0 black and white, 1 gray, 2 colour, 3
// automatic detection. The second is the language row, so the words of each entry must keep the
// order of kRowLocales.
constexpr std::array<Words, kColourWords> kColourWordTable = {{
    {u"Черно-белый", u"Black&White", u"Noir&blanc", u"Bianco&nero", u"Schwarz-Weiß", u"Blanco&negro", u"Siyah&Beyaz",
     u"黑白"},
    {u"Оттен. серого", u"Gray", u"Gris", u"Grigio", u"Graustufen", u"Gris", u"Gri tonlama", u"灰度"},
    {u"Цветной", u"Color", u"Couleur", u"Colore", u"Farbe", u"Color", u"Renk", u"颜色"},
    {u"Авто. цвет", u"Auto color", u"Couleur auto", u"Colore auto.", u"Auto. Farbe", u"Color auto.", u"Otomatik renk",
     u"自动检测颜色"},
}};

// The unit also decides how a page is compared: inch sizes must match exactly, millimetre sizes
// may differ by 1 either way.
enum class Unit { ThousandthInch, Millimetre };

// Orientation counts, since width and height are compared separately: 5000 x 3500 and 3500 x 5000
// are two entries with names of their own.
struct PaperSize {
    std::uint32_t width;
    std::uint32_t height;
    Unit unit;
};

constexpr Unit kIn = Unit::ThousandthInch;
constexpr Unit kMm = Unit::Millimetre;

// The position of a size is also the position of its name in kPaperNameTable, so an entry added or
// moved here needs the same change there. Order matters too, because the first match wins: 162 x
// 229 mm stands here twice, and such a page gets the earlier name, Envelope C5. Likewise 2913 x
// 4134 comes to 73 x 105 mm, within 1 of A7, but its inch entry stands earlier and gives ID Card.
constexpr std::array<PaperSize, kPaperSizes> kPaperSizeTable = {{
    {8500, 14000, kIn}, {8500, 13000, kIn}, {8500, 11000, kIn}, {5500, 8500, kIn},  {7250, 10500, kIn},
    {3500, 2000, kIn},  {3375, 2125, kIn},  {4134, 2913, kIn},  {5000, 3500, kIn},  {6000, 4000, kIn},
    {7000, 5000, kIn},  {8000, 10000, kIn}, {3875, 8875, kIn},  {4125, 9500, kIn},  {4500, 10375, kIn},
    {4750, 11000, kIn}, {5000, 11500, kIn}, {3875, 7500, kIn},  {3625, 6500, kIn},  {2913, 4134, kIn},
    {2000, 3500, kIn},  {3500, 5000, kIn},  {4000, 6000, kIn},  {5000, 7000, kIn},  {215, 275, kMm},
    {210, 297, kMm},    {148, 210, kMm},    {176, 250, kMm},    {110, 220, kMm},    {162, 229, kMm},
    {114, 162, kMm},    {114, 229, kMm},    {176, 125, kMm},    {110, 230, kMm},    {105, 148, kMm},
    {74, 105, kMm},     {52, 74, kMm},      {125, 176, kMm},    {88, 125, kMm},     {62, 88, kMm},
    {162, 229, kMm},    {114, 162, kMm},    {81, 114, kMm},     {57, 81, kMm},      {54, 86, kMm},
    {182, 257, kMm},    {128, 182, kMm},    {91, 128, kMm},     {64, 91, kMm},      {176, 250, kMm},
    {125, 176, kMm},    {88, 125, kMm},     {62, 88, kMm},
}};

// A name that reads the same in every language.
constexpr Words Same(std::u16string_view name) { return {name, name, name, name, name, name, name, name}; }

// Follows kPaperSizeTable entry by entry. The last two names, custom and automatic size, have no
// size there: the first answers for pages that match nothing, the second is shown when the scan
// profile crops automatically.
constexpr std::array<Words, kPaperNames> kPaperNameTable = {{
    {u"Legal", u"Legal", u"Légal", u"Legale", u"US-Legal", u"Legal", u"Legal", u"法律专用纸"},
    {u"Folio", u"Folio", u"Folio", u"Folio", u"Folio", u"Folio", u"Folio", u"对开纸"},
    {u"Letter", u"Letter", u"Lettre", u"Lettera", u"US-Letter", u"Carta", u"Letter", u"信纸"},
    {u"Statement", u"Statement", u"Relevé", u"Rendiconto", u"Statement", u"Media carta", u"Statement", u"报表"},
    {u"Executive", u"Executive", u"Exécutif", u"Executive", u"Executive", u"Ejecutivo", u"Yönetici", u"行政文书"},
    {u"Визитная карточка", u"BusinessCard", u"Carte de visite", u"Biglietto da visita", u"Visitenkarte",
     u"Tarjeta de visita", u"Kartvizit", u"名片"},
    {u"ID-карта", u"ID Card", u"Carte d'identité", u"Carta d'identità", u"Ausweiskarte", u"Tarjeta de identidad",
     u"Kimlik kartı", u"身份证"},
    {u"ID-карта", u"ID Card", u"Carte d'identité", u"Carta d'identità", u"Ausweiskarte", u"Tarjeta de identidad",
     u"Kimlik kartı", u"身份证"},
    {u"Фото 5 x 3.5", u"Photo 5 x 3.5", u"Photo 5 x 3,5", u"Foto 5 x 3,5", u"Foto 5 x 3,5", u"Foto 5 x 3,5",
     u"Fotoğraf 5 x 3,5", u"照片 5 x 3.5"},
    {u"Фото 6 x 4", u"Photo 6 x 4", u"Photo 6 x 4", u"Foto 6 x 4", u"Foto 6 x 4", u"Foto 6 x 4", u"Fotoğraf 6 x 4",
     u"照片 6 x 4"},
    {u"Фото 7 x 5", u"Photo 7 x 5", u"Photo 7 x 5", u"Foto 7 x 5", u"Foto 7 x 5", u"Foto 7 x 5", u"Fotoğraf 7 x 5",
     u"照片 7 x 5"},
    {u"Фото 8 x 10", u"Photo 8 x 10", u"Photo 8 x 10", u"Foto 8 x 10", u"Foto 8 x 10", u"Foto 8 x 10",
     u"Fotoğraf 8 x 10", u"照片 8 x 10"},
    {u"Конверт #9", u"Envelope #9", u"Enveloppe #9", u"Busta #9", u"Umschlag #9", u"Sobre #9", u"Zarf #9",
     u"信封 #9"},
    {u"Конверт #10", u"Envelope #10", u"Enveloppe #10", u"Busta #10", u"Umschlag #10", u"Sobre #10", u"Zarf #10",
     u"信封 #10"},
    {u"Конверт #11", u"Envelope #11", u"Enveloppe #11", u"Busta #11", u"Umschlag #11", u"Sobre #11", u"Zarf #11",
     u"信封 #11"},
    {u"Конверт #12", u"Envelope #12", u"Enveloppe #12", u"Busta #12", u"Umschlag #12", u"Sobre #12", u"Zarf #12",
     u"信封 #12"},
    {u"Конверт #14", u"Envelope #14", u"Enveloppe #14", u"Busta #14", u"Umschlag #14", u"Sobre #14", u"Zarf #14",
     u"信封 #14"},
    {u"Конверт Monarch", u"Envelope Monarch", u"Enveloppe Monarch", u"Busta Monarch", u"Umschlag Monarch",
     u"Sobre Monarch", u"Zarf Monarch", u"Monarch 信封"},
    {u"Конверт 6 3/4", u"6 3/4 Envelope", u"Enveloppe 6 3/4", u"Busta 6 3/4", u"Umschlag 6 3/4", u"Sobre 6 3/4",
     u"Zarf 6 3/4", u"6 3/4 信封"},
    {u"ID-карта", u"ID Card", u"Carte d'identité", u"Carta d'identità", u"Ausweiskarte", u"Tarjeta de identidad",
     u"Kimlik kartı", u"身份证"},
    {u"ID-карта", u"ID Card", u"Carte d'identité", u"Carta d'identità", u"Ausweiskarte", u"Tarjeta de identidad",
     u"Kimlik kartı", u"身份证"},
    {u"Фото 3.5x5\"", u"Photo 3.5x5\"", u"Photo 3,5x5\"", u"Foto 3,5x5\"", u"Foto 3,5x5\"", u"Foto 3,5x5\"",
     u"Fotoğraf 3,5x5\"", u"照片 3.5x5\""},
    {u"Фото 4x6\"", u"Photo 4x6\"", u"Photo 4x6\"", u"Foto 4x6\"", u"Foto 4x6\"", u"Foto 4x6\"", u"Fotoğraf 4x6\"",
     u"照片 4x6\""},
    {u"Фото 5x7\"", u"Photo 5x7\"", u"Photo 5x7\"", u"Foto 5x7\"", u"Foto 5x7\"", u"Foto 5x7\"", u"Fotoğraf 5x7\"",
     u"照片 5x7\""},
    {u"Quarto", u"Quarto", u"Quarto", u"Quarto", u"Quarto", u"Cuarto", u"Quarto", u"四开"},
    Same(u"A4"),
    Same(u"A5"),
    Same(u"B5"),
    {u"Конверт DL", u"Envelope DL", u"Enveloppe DL", u"Busta DL", u"Umschlag DL", u"Sobre DL", u"Zarf DL",
     u"DL 信封"},
    {u"Конверт C5", u"Envelope C5", u"Enveloppe C5", u"Busta C5", u"Umschlag C5", u"Sobre C5", u"Zarf C5",
     u"C5 信封"},
    {u"Конверт C6", u"Envelope C6", u"Enveloppe C6", u"Busta C6", u"Umschlag C6", u"Sobre C6", u"Zarf C6",
     u"C6 信封"},
    {u"Конверт C65", u"Envelope C65", u"Enveloppe C65", u"Busta C65", u"Umschlag C65", u"Sobre C65", u"Zarf C65",
     u"C65 信封"},
    {u"Конверт B6", u"Envelope B6", u"Enveloppe B6", u"Busta B6", u"Umschlag B6", u"Sobre B6", u"Zarf B6",
     u"B6 信封"},
    {u"Конверт", u"Envelope", u"Enveloppe", u"Busta", u"Umschlag", u"Sobre", u"Zarf", u"信封"},
    Same(u"A6"),
    Same(u"A7"),
    Same(u"A8"),
    Same(u"B6"),
    Same(u"B7"),
    Same(u"B8"),
    Same(u"C5"),
    Same(u"C6"),
    Same(u"C7"),
    Same(u"C8"),
    {u"Межд. визитка", u"Int'l Bus Card", u"Carte visite intl", u"Bigl. visita int.", u"Int. Visitenkarte",
     u"Tarjeta visita int.", u"Ulusl. kartvizit", u"国际名片"},
    Same(u"JIS B5"),
    Same(u"JIS B6"),
    Same(u"JIS B7"),
    Same(u"JIS B8"),
    Same(u"ISO B5"),
    Same(u"ISO B6"),
    Same(u"ISO B7"),
    Same(u"ISO B8"),
    {u"Пользов. размер", u"Custom", u"Taille personnal.", u"Dimens. personal.", u"Angepasste Größe",
     u"Tamaño personal.", u"Özel boyut", u"用户定义的自定义尺寸"},
    {u"Авто. размер", u"Auto size", u"Taille auto.", u"Dimens. dell'auto", u"Auto-Größe", u"Tamaño automát.",
     u"Otomatik boyut", u"自动尺寸"},
}};

// Keeps every table lookup inside its row, whatever number the caller passes: -1 or kLanguageRows
// gives French.
int ClampRow(int row) { return row >= 0 && row < kLanguageRows ? row : kFallbackRow; }

// Within 1 either way.
bool Near(std::uint64_t value, std::uint32_t wanted) { return value + 1 >= wanted && value <= wanted + 1ull; }

} // namespace

// Turns the user's locale into the column used in both word tables. Locale 0, which UserLocale
// returns when the setting cannot be read, matches no row and gives French.
int LanguageRowForLocale(DWORD locale)
{
    for (int row = 0; row < kLanguageRows; ++row) {
        // Only the low byte, the language, is compared, so regional variants share a row: 0x809
        // has the 0x09 of 0x409 and gets English.
        if ((locale & 0xFF) != (kRowLocales[row] & 0xFF))
            continue;
        // Chinese is the exception and must match in its low 16 bits. 0x404 shares the low byte
        // 0x04 with 0x804 but is passed over here; no other row has that byte, so it ends in the
        // fallback.
        if ((locale & 0xFF) == (kChineseLocale & 0xFF) && (locale & 0xFFFF) != kChineseLocale)
            continue;
        return row;
    }
    return kFallbackRow;
}

// An index out of range gives the black and white word, the same one an unrecognised DataType
// leads to.
std::u16string_view ColourWord(int row, int index)
{
    return kColourWordTable[index >= 0 && index < kColourWords ? index : 0][ClampRow(row)];
}

// An index out of range gives the custom name. This is also the way to the automatic size name,
// which PaperSizeIndex does not return.
std::u16string_view PaperSizeName(int row, int index)
{
    return kPaperNameTable[index >= 0 && index < kPaperNames ? index : kCustomSizeIndex][ClampRow(row)];
}

// Millimetres are width x 254 / 10000 rounded down; 64-bit products keep a huge page from
// wrapping around onto a real size.
int PaperSizeIndex(DWORD width, DWORD height)
{
    // Page sizes come in thousandths of an inch. For A4, 8268 x 11693 gives 210 x 297 mm; a width
    // of 8267 rounds down to 209 and still matches through the tolerance of 1.
    const std::uint64_t widthMm = std::uint64_t{width} * 254 / 10000;
    const std::uint64_t heightMm = std::uint64_t{height} * 254 / 10000;
    for (int index = 0; index < kPaperSizes; ++index) {
        const PaperSize& size = kPaperSizeTable[index];
        // Inch entries are compared with the unconverted values: 8500 x 11000 is Letter, but 8501
        // x 11000 is not. That page is 215 x 279 mm, which fits no millimetre entry either, so it
        // is called custom.
        const bool matches = size.unit == Unit::Millimetre ? Near(widthMm, size.width) && Near(heightMm, size.height)
                                                           : width == size.width && height == size.height;
        if (matches)
            return index;
    }
    // Also the result for 0 x 0, which RenderProfile passes when the scan profile is missing or
    // holds no page size.
    return kCustomSizeIndex;
}

// A name comes back for any page and row, because both steps have a fallback. The text lies in the
// constant tables, so the view stays valid and the caller frees nothing.
std::u16string_view GetPaperSizeName(DWORD width, DWORD height, int row)
{
    return PaperSizeName(row, PaperSizeIndex(width, height));
}

} // namespace halsvc
