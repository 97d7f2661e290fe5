// One-time libxml2 set-up and per-call error capture.
#include "libxml_call.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <mutex>

#include "platform/text.h"

namespace platform::xml {
namespace {

xmlParserInputPtr RefuseExternalLoad(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

void IgnoreGenericError(void*, const char*, ...) {}

void InitialiseLibxmlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternalLoad);
    });
}

std::string Trimmed(const char* text)
{
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

} // namespace

LibxmlCall::LibxmlCall()
{
    InitialiseLibxmlOnce();
    previousStructured_ = xmlStructuredError;
    previousStructuredContext_ = xmlStructuredErrorContext;
    previousGeneric_ = xmlGenericError;
    previousGenericContext_ = xmlGenericErrorContext;
    xmlSetStructuredErrorFunc(this, &LibxmlCall::Record);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
}

LibxmlCall::~LibxmlCall()
{
    xmlSetStructuredErrorFunc(previousStructuredContext_, previousStructured_);
    xmlSetGenericErrorFunc(previousGenericContext_, previousGeneric_);
}

void LibxmlCall::Record(void* self, xmlError* error)
{
    if (!error || error->level < XML_ERR_ERROR) return;
    static_cast<LibxmlCall*>(self)->Fail(error->line, Trimmed(error->message));
}

void LibxmlCall::Fail(long line, std::string message)
{
    if (failed_) return;
    failed_ = true;
    line_ = line;
    message_ = std::move(message);
}

ParseError LibxmlCall::Error(const char* fallbackReason) const
{
    ParseError error;
    error.failed = true;
    error.line = failed_ ? line_ : 0;
    error.reason = FromUtf8(failed_ && !message_.empty() ? message_ : fallbackReason);
    return error;
}

} // namespace platform::xml
