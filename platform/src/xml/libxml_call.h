// Entry into libxml2: one-time set-up of the library, and capture of the errors it raises on this thread.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>

#include "platform/xml/dom.h"

namespace platform::xml {

// Lives for one call into libxml2. While it lives, errors that libxml2 raises on this thread are kept
// (the first error or fatal error wins) instead of being printed; the handlers in force before are
// restored at its end. The first construction in the process initialises libxml2 and installs an
// external-entity loader that refuses every load (no file, no network).
class LibxmlCall {
public:
    LibxmlCall();
    ~LibxmlCall();
    LibxmlCall(const LibxmlCall&) = delete;
    LibxmlCall& operator=(const LibxmlCall&) = delete;

    bool Failed() const { return failed_; }
    // Records an error of our own unless one was raised already.
    void Fail(long line, std::string message);
    // The first error as MSXML's parse error (a generic reason when libxml2 gave none).
    ParseError Error(const char* fallbackReason) const;

private:
    static void Record(void* self, xmlError* error);

    xmlStructuredErrorFunc previousStructured_;
    void* previousStructuredContext_;
    xmlGenericErrorFunc previousGeneric_;
    void* previousGenericContext_;
    bool failed_ = false;
    long line_ = 0;
    std::string message_;
};

} // namespace platform::xml
