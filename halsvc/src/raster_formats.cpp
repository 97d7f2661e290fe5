// The format texts of the chunk metadata as descriptor values.
#include "raster_formats.h"

#include <initializer_list>

namespace halsvc {
namespace {

// The index of text among the known texts, or otherwise.
LONG IndexOf(std::u16string_view text, std::initializer_list<std::u16string_view> known, LONG otherwise = -1)
{
    // The position in the list is the descriptor value, so the order of each caller's list
    // matters: u"Group4" passes two candidates and gives 2.
    LONG index = 0;
    for (std::u16string_view candidate : known) {
        if (text == candidate)
            return index;
        ++index;
    }
    // Reached when no candidate matches, empty text included.
    return otherwise;
}

} // namespace

LONG ParseCompression(std::u16string_view text) { return IndexOf(text, {u"None", u"JPG", u"Group4"}); }
LONG ParsePixels(std::u16string_view text) { return IndexOf(text, {u"RGB", u"BGR", u"SingleChannel"}); }
// A third text added here would take index 2, which unknown text already gives, so the fallback
// would have to move with it.
LONG ParseInterleave(std::u16string_view text) { return IndexOf(text, {u"Pixel", u"Line"}, 2); }
LONG ParseLineOrder(std::u16string_view text) { return IndexOf(text, {u"TopDown", u"BottomUp"}); }
LONG ParsePixelOrder(std::u16string_view text) { return IndexOf(text, {u"LeftRight", u"RightLeft"}); }
LONG ParsePixelGender(std::u16string_view text) { return IndexOf(text, {u"BlackIsZero", u"WhiteIsZero"}); }
LONG ParseBitOrder(std::u16string_view text) { return IndexOf(text, {u"MSBFirst", u"LSBFirst"}); }
LONG ParseSide(std::u16string_view text) { return IndexOf(text, {u"Front", u"Back", u"Both"}); }

} // namespace halsvc
