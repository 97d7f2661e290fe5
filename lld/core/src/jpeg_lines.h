// The lines of a JPEG stream that arrived whole, for an image a double feed stopped before its end.
#pragma once

#include <span>

#include "platform/types.h"

// The lines of a baseline, Huffman-coded JPEG stream (its header, then the entropy-coded data of
// one scan of every component, restart markers allowed) whose MCU rows arrived complete: the
// stream may stop anywhere, or end with EOI before the frame's last line. At most the frame's
// height; 0 when no MCU row is complete or the header is not one this reads (another coding
// process, a missing table, a scan of some components only).
DWORD CompleteJpegLines(std::span<const BYTE> stream);
