// Image files of scanned sides: JPEG data as the scanner delivered it, uncompressed data as PNG.
// Each file is written beside its final name and renamed into place when complete, so a file
// under its final name is always whole.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "pipeline/pipeline_host.h"

namespace scan {

// The image's pixels and how they were laid out, checked: an empty text when it can be written,
// else what is wrong with it.
std::string CheckImage(const pipeline::SideImage& image);

// Lines of an uncompressed image (whole lines only).
long ImageLines(const pipeline::SideImage& image);

// Width and height in pixels: of the JPEG frame for JPEG data (0 x 0 when it names none).
std::pair<long, long> ImageSize(const pipeline::SideImage& image);

// Writes the image to path (JPEG bytes as they are, or PNG). An empty text on success, else the
// reason; no file is left under path on failure.
std::string WriteImage(const pipeline::SideImage& image, const std::filesystem::path& path);

} // namespace scan
