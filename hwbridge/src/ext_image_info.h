// The barcode list handed to the application and the text conversion of barcode texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hwbridge {

struct Barcode {
    std::int32_t type = 0;
    std::string text; // 8-bit, without its NUL
    std::int32_t x = -1, y = -1, item1 = -1, item2 = -1;
};

// One block from the task allocator (the application frees it): detail level, count, then per
// barcode type, text length with NUL, the text and, at detail 2 and above, X, Y, item 1, item 2.
// Null when it cannot be allocated.
void* BuildBarcodeResultList(std::int32_t detail, const std::vector<Barcode>& barcodes);

// UTF-8 text in the 8-bit code page.
std::string Utf8ToAnsi(const std::string& text);

} // namespace hwbridge
