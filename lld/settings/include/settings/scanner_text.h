// Texts the scanner supplies in its records, made fit for the driver's XML documents.
#pragma once

#include <cstddef>
#include <string>

// The text with every control character (below a blank) made a blank: no XML 1.0 document may
// hold most of them, and none belongs in a name or a number the scanner or the system reports.
std::u16string WithoutControlCharacters(std::u16string text);

// A fixed-size text field of a scanner record (a serial number, a firmware revision): its bytes
// up to the first zero byte, each byte one character, control characters made blanks.
std::u16string ScannerRecordText(const char* bytes, std::size_t size);
