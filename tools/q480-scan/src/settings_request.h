// The settings request of a scan: the scanner's supported settings (control code 6) narrowed to
// the chosen feeder sides, colour stream, resolution and compression, in the form the driver
// merges (the elements' paths with their IDs, the chosen values marked).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "scan_options.h"

namespace scan {

struct SettingsRequest {
    std::u16string xml;
    int resolution = 0;
    int threshold = 128; // line art: the grey level from which a pixel is white
    // Bytes of a side of the frame as the scanner sends it uncompressed (grey for line art); 0
    // when the scanner names no frame.
    std::uint64_t sideBytes = 0;
};

// A value the scanner does not offer, named in one line.
struct SettingsError {
    std::string message;
};

std::variant<SettingsRequest, SettingsError> BuildSettingsRequest(const std::u16string& supportedSettings,
                                                                  const ScanOptions& options);

} // namespace scan
