// File-name patterns of a batch: text with one page number, "%d" or "%0Nd" / "%Nd" for N digits
// (N up to 9), "%%" for a percent sign. The pattern is never handed to printf.
#pragma once

#include <optional>
#include <string>

namespace scan {

class BatchPattern {
public:
    // nullopt for an empty pattern, one without a page number, with two, or with any other '%'.
    static std::optional<BatchPattern> Parse(const std::string& pattern);
    // The file name of page number `page` (from 1).
    std::string Name(int page) const;
    // Whether the page number is in the last part of the name, so every page is in one folder.
    bool NumberInFileName() const { return after_.find('/') == std::string::npos; }

private:
    std::string before_;
    std::string after_;
    int width_ = 0;
    bool zeroPadded_ = false;
};

} // namespace scan
