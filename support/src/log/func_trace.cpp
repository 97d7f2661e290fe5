// Function-entry tracing: entry, argument, message, output-parameter and exit lines of a scope.
#include "support/func_trace.h"

#include <cstring>
#include <new>
#include <optional>

#include "platform/text.h"
#include "record_share.h"

namespace {

// Writes a scope's trace lines to a log sink: the entry line on construction, messages while the
// scope runs, then the parameter line and the exit line on destruction. Results and output
// parameters are registered as addresses and read only when the scope ends, so the variables must
// outlive the trace. Messages and parameters go under the data feature, entry and exit under the
// main feature, each name paired with its own level word. CFuncTraceHolder decides whether a trace
// exists for a scope at all.
template <typename T>
T ReadVariable(const void* variable)
{
    T value;
    // Copying the bytes avoids alignment and aliasing trouble when the caller's variable has
    // another type of the same size, such as a long read as a 32-bit integer.
    std::memcpy(&value, variable, sizeof value);
    return value;
}

// The word is read anew on each call, so a level changed while the scope runs takes effect at the
// next check. Relaxed order is enough because no other data is published through the word.
bool Traced(const FeatureFlagWord* word) { return (word->load(std::memory_order_relaxed) & LEC_INFO) != 0; }

// The value must have the type the format expects after varargs promotion. An empty optional means
// that formatting failed, which an empty string could not tell apart from a valid empty result.
template <typename Value>
std::optional<std::u16string> Formatted(const char16_t* format, Value value)
{
    std::u16string text;
    if (!platform::FormatWide(text, platform::NumberLocale::Current, format, value)) {
        return std::nullopt;
    }
    return text;
}

// One output parameter's text, read through its pointer now; nullopt when it cannot be formatted.
std::optional<std::u16string> FormatParameter(const char16_t* format, std::uint32_t type, const void* variable)
{
    // Small types are widened to int here, as varargs would do, but from the right signedness: the
    // byte 0xFF comes out as 255 for TRACE_BYTE and as -1 for TRACE_CHAR.
    switch (type) {
    case TRACE_BOOL:
    case TRACE_BYTE:
        return Formatted(format, static_cast<int>(ReadVariable<std::uint8_t>(variable)));
    case TRACE_CHAR:
        return Formatted(format, static_cast<int>(ReadVariable<std::int8_t>(variable)));
    case TRACE_WORD:
        return Formatted(format, static_cast<int>(ReadVariable<std::uint16_t>(variable)));
    case TRACE_SHORT:
        return Formatted(format, static_cast<int>(ReadVariable<std::int16_t>(variable)));
    case TRACE_INT32:
    case TRACE_LONG:
        return Formatted(format, ReadVariable<std::int32_t>(variable));
    case TRACE_FLOAT:
        return Formatted(format, static_cast<double>(ReadVariable<float>(variable)));
    case TRACE_DOUBLE:
        return Formatted(format, ReadVariable<double>(variable));
    case TRACE_INT64:
        return Formatted(format, ReadVariable<std::int64_t>(variable));
    case TRACE_INTPTR:
        return Formatted(format, ReadVariable<std::intptr_t>(variable));
    case TRACE_WSTRING:
        // Here the variable is the string object itself, whereas for TRACE_WIDE_POINTER it holds a
        // pointer that has to be read first.
        return Formatted(format, static_cast<const std::u16string*>(variable)->c_str());
    case TRACE_WIDE_POINTER:
        return Formatted(format, ReadVariable<const char16_t*>(variable));
    default:
        // An unknown type yields a placeholder rather than a failure, so the remaining parameters
        // still reach the line.
        return u"[Unknown Param Type]";
    }
}

} // namespace

// The names and level words are kept as pointers, so their owner must outlive the trace. The sink
// is shared and stays alive until the exit line is out, but it must not be null, since Write
// dereferences it.
CFuncTrace::CFuncTrace(const char16_t* operation, std::shared_ptr<CLogInterface> log,
                       const std::u16string* featureName, const FeatureFlagWord* featureWord,
                       const std::u16string* dataFeatureName, const FeatureFlagWord* dataWord)
    : log_(std::move(log)), featureName_(featureName), dataFeatureName_(dataFeatureName), featureWord_(featureWord),
      operation_(operation), dataWord_(dataWord)
{
    if (Traced(featureWord_)) {
        try {
            Write(LEC_INFO, *featureName_, operation_ + std::u16string(u" Entered."));
        } catch (const std::bad_alloc&) {
            // a line that cannot be built is not written
        }
    }
}

// Parameters come before the exit line so that the log shows the outputs inside the scope they
// belong to.
CFuncTrace::~CFuncTrace()
{
    WriteParameterLine();
    WriteExitLine();
}

bool CFuncTrace::DataTraced() const { return Traced(dataWord_); }

// No level is checked here; callers that depend on one test it first.
void CFuncTrace::Write(std::uint32_t level, const std::u16string& feature, const std::u16string& text) const
{
    support::detail::WriteRecord(*log_, level, feature, text);
}

// The level is tested before formatting, so an untraced scope does not pay for building the text.
// With operation "Run" and text "ready" the record reads "Run: ready".
void CFuncTrace::TraceMessageV(const char16_t* format, va_list args)
{
    if (format == nullptr || !DataTraced()) {
        return;
    }
    try {
        std::u16string text;
        if (!platform::FormatWideV(text, platform::NumberLocale::Current, format, args)) {
            return;
        }
        Write(LEC_INFO, *dataFeatureName_, operation_ + (u": " + text));
    } catch (const std::bad_alloc&) {
        // a line that cannot be built is not written
    }
}

void CFuncTrace::TraceMessage(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceMessageV(format, args);
    va_end(args);
}

// A macro because va_start has to run in the function that owns the variable arguments. The slot
// is set before the format is looked at, so a null format still registers the result and merely
// skips the message.
#define Q480_REGISTER_RESULT(slot)                                                                       \
    slot = result;                                                                                       \
    if (format != nullptr) {                                                                             \
        va_list args;                                                                                    \
        va_start(args, format);                                                                          \
        TraceMessageV(format, args);                                                                     \
        va_end(args);                                                                                    \
    }

void CFuncTrace::ReturnHRESULT(HRESULT* result, const char16_t* format, ...) { Q480_REGISTER_RESULT(hresultResult_) }
void CFuncTrace::ReturnBool(bool* result, const char16_t* format, ...) { Q480_REGISTER_RESULT(boolResult_) }
void CFuncTrace::ReturnInt(int* result, const char16_t* format, ...) { Q480_REGISTER_RESULT(intResult_) }
void CFuncTrace::ReturnString(std::u16string* result, const char16_t* format, ...)
{
    Q480_REGISTER_RESULT(stringResult_)
}
void CFuncTrace::ReturnDWORD(DWORD* result, const char16_t* format, ...) { Q480_REGISTER_RESULT(dwordResult_) }

#undef Q480_REGISTER_RESULT

// Takes the address of the pointer variable, not the pointer, so the exit line shows the value it
// holds at the end of the scope.
void CFuncTrace::RegisterPointer(const void* pointerVariable, const char16_t* format, va_list args)
{
    pointerResult_ = pointerVariable;
    if (format != nullptr) {
        TraceMessageV(format, args);
    }
}

// A position already present is overwritten, so registering it again does not duplicate it. Any
// other position is appended at the end: with two entries stored, position 5 lands at index 2.
void CFuncTrace::StoreParam(std::size_t position, const char16_t* format, const void* variable, std::uint32_t type)
{
    const Parameter parameter{format, type, variable};
    if (position < parameters_.size()) {
        parameters_[position] = parameter;
    } else {
        parameters_.push_back(parameter);
    }
}

void CFuncTrace::WriteParameterLine()
{
    if (parameters_.empty() || !DataTraced()) {
        return;
    }
    try {
        std::u16string line = operation_ + std::u16string(u": ");
        for (std::size_t i = 0; i < parameters_.size(); ++i) {
            const Parameter& parameter = parameters_[i];
            // The variable is read now, at scope end, which is how the line shows what the
            // function stored in it.
            std::optional<std::u16string> text = FormatParameter(parameter.format, parameter.type, parameter.variable);
            if (!text) {
                // One failed parameter ends the line. If the third of four fails, the record reads
                // like "Run: 1, 2 Exception Caught." and the fourth is not tried; the separator is
                // added only after a success, so no comma dangles.
                Write(LEC_ERROR, *dataFeatureName_, line + u" Exception Caught.");
                return;
            }
            if (i > 0) {
                line += u", ";
            }
            line += *text;
        }
        Write(LEC_INFO, *dataFeatureName_, line);
    } catch (...) {
        // This runs inside a destructor, so the error report has its own guard to keep a second
        // exception from escaping.
        try {
            Write(LEC_ERROR, *featureName_, u"Unhandled exception while trying to log output paramters");
        } catch (...) {
            // nothing more can be reported
        }
    }
}

// The first registered result in this order wins, whatever order they were registered in: with
// both an HRESULT and a bool set, only the HRESULT is shown. With none set the text is a plain
// full stop.
std::optional<std::u16string> CFuncTrace::ResultText() const
{
    std::u16string text;
    bool formatted = true;
    if (hresultResult_ != nullptr) {
        formatted = platform::FormatWide(text, platform::NumberLocale::Current, u": (0x%08X)",
                                         static_cast<std::uint32_t>(*hresultResult_));
    } else if (boolResult_ != nullptr) {
        text = *boolResult_ ? u": (TRUE)" : u": (FALSE)";
    } else if (intResult_ != nullptr) {
        formatted = platform::FormatWide(text, platform::NumberLocale::Current, u": (%d)", *intResult_);
    } else if (stringResult_ != nullptr) {
        text = u": (" + *stringResult_ + u")";
    } else if (pointerResult_ != nullptr) {
        // The whole pointer value: a 32-bit field would cut 64-bit addresses.
        formatted = platform::FormatWide(text, platform::NumberLocale::Current, u": (0x%8IX)",
                                         ReadVariable<std::uintptr_t>(pointerResult_));
    } else if (dwordResult_ != nullptr) {
        formatted = platform::FormatWide(text, platform::NumberLocale::Current, u": (0x%8X)", *dwordResult_);
    } else {
        text = u".";
    }
    if (!formatted) {
        return std::nullopt;
    }
    return text;
}

void CFuncTrace::WriteExitLine()
{
    try {
        std::optional<std::u16string> result = ResultText();
        if (!result) {
            // A result that cannot be formatted is reported as an error, and the exit line still
            // follows with a full stop in its place. Normally an int result of 5 gives "Run
            // Exited: (5)".
            Write(LEC_ERROR, *featureName_, u"Unhandled exception while trying to log return code");
            result = u".";
        }
        Write(LEC_INFO, *featureName_, operation_ + (u" Exited" + *result));
    } catch (...) {
        // a line that cannot be built is not written
    }
}

CFuncTraceHolder::CFuncTraceHolder(LogClient& owner, const char16_t* operation)
{
    // Either feature at info level is enough to create the trace, because messages and parameters
    // depend on the data word alone.
    if ((owner._getFeatureFlag() & LEC_INFO) == 0 && (owner._getDataFlag() & LEC_INFO) == 0) {
        return;
    }
    std::shared_ptr<CLogInterface> sink = owner.GetLogObject();
    if (!sink) {
        return;
    }
    const LogClientState& state = owner.GetLogClientState();
    try {
        // The trace receives addresses inside the owner or its state, so the owner must outlive
        // this holder.
        trace_ = std::make_unique<CFuncTrace>(operation, std::move(sink), &owner.GetFeatureName(),
                                              state.FeatureWordOrDefault(), &owner.GetDataFeatureName(),
                                              state.DataWordOrDefault());
    } catch (const std::bad_alloc&) {
        // the scope stays untraced
    }
}

CFuncTraceHolder::~CFuncTraceHolder() = default;
