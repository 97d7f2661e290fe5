// The security identifier of the user this process runs for.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/registry.h"

namespace platform {
namespace {

std::u16string Widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

} // namespace

std::u16string CurrentUserSid()
{
    if (const char* sid = std::getenv("Q480_USER_SID"); sid && *sid)
        return Widened(sid);
    return Widened("S-1-5-21-1000-1000-1000-" + std::to_string(getuid()));
}

} // namespace platform
