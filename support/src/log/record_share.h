// Internal: every record the logging writes, bounded by the share of the user whose call causes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/log_interface.h"

namespace support::detail {

// Whether a record of `characters` (a line, a data file) that the calling thread is about to
// write goes out: the records another user's calls cause are bounded by that user's share of
// the log (the platform's peer account); root's and this process's user's always go. The lines
// telling how many of a user's records were dropped in an interval that has ended are written
// into the sink first, under `feature`.
bool AdmitRecord(CLogInterface& sink, std::size_t characters, const char16_t* feature);

// Writes one record into the sink, with this thread's ids and the current time, when AdmitRecord
// lets it.
void WriteRecord(CLogInterface& sink, std::uint32_t level, const std::u16string& feature, const std::u16string& text);

} // namespace support::detail
