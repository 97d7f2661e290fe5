// File-name patterns of a batch.
#include "batch_pattern.h"

namespace scan {

// Literal text goes through one pointer that starts at before_ and moves to after_ once the page
// number is read. A second number or an unfinished one gives nullopt.
std::optional<BatchPattern> BatchPattern::Parse(const std::string& pattern)
{
    BatchPattern parsed;
    bool numberSeen = false;
    std::string* text = &parsed.before_;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *text += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *text += '%';
            ++i;
            continue;
        }
        if (numberSeen)
            return std::nullopt;
        std::size_t at = i + 1;
        if (at < pattern.size() && pattern[at] == '0') {
            parsed.zeroPadded_ = true;
            ++at;
        }
        // A width of one or two digits.
        if (at < pattern.size() && pattern[at] >= '1' && pattern[at] <= '9')
            parsed.width_ = pattern[at++] - '0';
        // For "%012d" the 0 sets the padding, 1 makes the width 1 and 2 makes it 12. A third digit
        // would fail the test for 'd' below.
        if (parsed.width_ > 0 && at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9')
            parsed.width_ = parsed.width_ * 10 + (pattern[at++] - '0');
        if (at >= pattern.size() || pattern[at] != 'd')
            return std::nullopt;
        numberSeen = true;
        text = &parsed.after_;
        // Leaves i on the 'd', which the loop's own increment then passes.
        i = at;
    }
    if (!numberSeen)
        return std::nullopt;
    return parsed;
}

std::string BatchPattern::Name(int page) const
{
    std::string number = std::to_string(page);
    // The width is a minimum: with "%03d" page 7 becomes "007" and page 1234 stays whole. The test
    // also keeps the unsigned subtraction below from wrapping.
    if (number.size() < static_cast<std::size_t>(width_))
        number.insert(0, width_ - number.size(), zeroPadded_ ? '0' : ' ');
    return before_ + number + after_;
}

} // namespace scan
