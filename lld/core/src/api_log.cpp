// The exports' log source and its reset at each open.
#include "api_log.h"

#include <cstdarg>
#include <memory>
#include <mutex>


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

void ApiLogFmtError(const char16_t* format, ...)
{
    const std::shared_ptr<ApiLog> log = GetApiLog();
    if (!(log->_getFeatureFlag() & LEC_ERROR) || !log->GetLogObject()) return;
    va_list args;
    va_start(args, format);
    log->GetLogClientState().LogV(LEC_ERROR, false, u"_LogFmtError", format, args);
    va_end(args);
}
