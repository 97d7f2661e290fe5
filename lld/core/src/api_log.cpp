// The exports' log source and its reset at each open.
#include "api_log.h"

#include <cstdarg>
#include <memory>
#include <mutex>

#include "platform/process_identity.h"

namespace {

struct ApiLogHolder {
    std::mutex lock;
    std::shared_ptr<ApiLog> current = std::make_shared<ApiLog>();
};

ApiLogHolder& Holder()
{
    static ApiLogHolder* holder = new ApiLogHolder; // outlives every caller, unload included
    return *holder;
}

} // namespace

std::shared_ptr<ApiLog> GetApiLog()
{
    ApiLogHolder& holder = Holder();
    std::lock_guard guard(holder.lock);
    return holder.current;
}

void ResetApiLog()
{
    ApiLogHolder& holder = Holder();
    std::lock_guard guard(holder.lock);
    holder.current = std::make_shared<ApiLog>();
}

// Taking the source can fail too (its lock, its first allocation): that also goes to the
// debugger output, as a failure while writing does.
void ApiLogFmtError(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        const std::shared_ptr<ApiLog> log = GetApiLog();
        if ((log->_getFeatureFlag() & LEC_ERROR) && log->GetLogObject())
            log->GetLogClientState().LogV(LEC_ERROR, false, u"_LogFmtError", format, args);
    } catch (...) {
        OutputDebugStringW(u"Unhandled exception in _LogFmtError\n");
    }
    va_end(args);
}
