// Whole-file reads and writes for font and BMP files (close-on-exec, regular files only).
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/types.h"

namespace platform::gdi {

// Reads a regular file of at most maxBytes. False with the last error set (the file's error,
// ERROR_INVALID_DATA when it is larger than maxBytes).
bool ReadHostFile(const std::filesystem::path& host, std::size_t maxBytes, std::vector<BYTE>& bytes);

// Creates or replaces a regular file with the bytes. False with the last error set.
bool WriteHostFile(const std::filesystem::path& host, const std::vector<BYTE>& bytes);

} // namespace platform::gdi
