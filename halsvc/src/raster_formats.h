// The format texts of the driver's chunk metadata and the raster-block descriptor values they
// stand for. Each text must match exactly (case-sensitive); any other text gives -1, except for
// Interleave, where it gives 2.
#pragma once

#include <string_view>

#include "platform/types.h"

namespace halsvc {

LONG ParseCompression(std::u16string_view text); // None 0, JPG 1, Group4 2
LONG ParsePixels(std::u16string_view text);      // RGB 0, BGR 1, SingleChannel 2
LONG ParseInterleave(std::u16string_view text);  // Pixel 0, Line 1, other 2
LONG ParseLineOrder(std::u16string_view text);   // TopDown 0, BottomUp 1
LONG ParsePixelOrder(std::u16string_view text);  // LeftRight 0, RightLeft 1
LONG ParsePixelGender(std::u16string_view text); // BlackIsZero 0, WhiteIsZero 1
LONG ParseBitOrder(std::u16string_view text);    // MSBFirst 0, LSBFirst 1
LONG ParseSide(std::u16string_view text);        // Front 0, Back 1, Both 2

} // namespace halsvc
