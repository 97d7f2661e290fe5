// The button application's link cache: the icon of a destination, read from the cache file's
// image list and drawn as a 32x32 bitmap for the panel.
#pragma once

#include <string>
#include <string_view>

#include "panel_screen.h"

namespace halsvc {

// The destination that has no icon of its own.
inline constexpr std::string_view kStiClientLink = "PUSHLET4_INTERNAL:STICLIENT";

// The file is a compound file with the streams "ICONS" (an image list) and "LINKS" (records of
// 396 bytes, a NUL-terminated name in the ANSI code page at byte 128; a record's position is its
// icon's index). The first record named `destination` gives the icon, drawn at (0, 0) of a new
// 32x32 32-bit bitmap on white. Null for the STICLIENT destination and whenever the file, a
// stream, the image list or a matching record is missing or damaged.
OwnedBitmap DrawLinkIcon(const std::u16string& linkCacheFile, std::string_view destination);

} // namespace halsvc
