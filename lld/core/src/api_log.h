// The exports' own log source, "Q480 LLD API": the logging state of the driver's C interface,
// which belongs to no driver object.
#pragma once

#include <memory>

#include "support/log_client.h"

class ApiLog : public LogClient {
    Q480_LOG_CLIENT(u"Q480 LLD API")
};

// The current source. Threading: any thread; a reset hands out a fresh source while callers that
// hold the old one finish with it.
std::shared_ptr<ApiLog> GetApiLog();
// Registers the source again with the process's log object at its next use (each open does).
void ResetApiLog();
// An error line of the source; a failure inside it goes to the debugger output.
void ApiLogFmtError(const char16_t* format, ...);
