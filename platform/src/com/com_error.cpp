// The COM error exception's message text.
#include <cstdio>

#include "platform/com/com_ptr.h"

namespace {

std::string DescribeHResult(HRESULT hr)
{
    char text[32];
    std::snprintf(text, sizeof text, "COM error 0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

namespace platform {

ComError::ComError(HRESULT hr) : std::runtime_error(DescribeHResult(hr)), hr_(hr) {}

} // namespace platform
