// Function-entry tracing: a scope object that logs an operation's entry, arguments, messages,
// output parameters and exit with its result.
//
// A traced operation opens its scope in one line and registers its result and output parameters:
//
//     HRESULT hr = S_OK;
//     CFuncTraceHolder trace(*this, u"CZNRBaseLLD::GetStatus");
//     trace.ReturnHRESULT(&hr, u"LONG lPID = 0x%08X, LONG* lpStatus = 0x%08X", pid, status);
//     trace.TraceParams(u"*lpStatus = 0x%08X", status, TRACE_LONG);
//
// Entry and exit lines go under the owner's feature name, argument, message and parameter lines
// under its data feature name, all at LEC_INFO; the tracer's own failures at LEC_ERROR.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "support/log_client.h"
#include "support/log_interface.h"

// Type codes of output parameters: what is read through the registered pointer at scope exit.
enum TraceType : std::uint32_t {
    TRACE_BOOL = 0,         // 1 byte, unsigned
    TRACE_CHAR = 1,         // 1 byte, signed
    TRACE_BYTE = 2,         // 1 byte, unsigned
    TRACE_WORD = 3,         // 16 bits, unsigned
    TRACE_INT32 = 4,        // int, HRESULT, DWORD
    TRACE_SHORT = 5,        // 16 bits, signed
    TRACE_LONG = 6,         // LONG, ULONG, DWORD
    TRACE_FLOAT = 7,        // passed to the format as a double
    TRACE_DOUBLE = 8,
    TRACE_INT64 = 9,
    TRACE_INTPTR = 10,      // pointer-sized integer
    TRACE_WSTRING = 11,     // std::u16string, its text
    TRACE_WIDE_POINTER = 12 // a variable holding a pointer to wide text (BSTR, const char16_t*)
};

// One traced scope. Belongs to the thread that runs the operation. It keeps the sink alive until
// it is deleted. The flag words are read again at each line, so a configuration change during the
// operation applies to its remaining lines.
class CFuncTrace {
public:
    // Writes "<operation> Entered." when the feature word has LEC_INFO. The names and words are
    // the owner's and must outlive the trace; operation is not copied.
    CFuncTrace(const char16_t* operation, std::shared_ptr<CLogInterface> log, const std::u16string* featureName,
               const FeatureFlagWord* featureWord, const std::u16string* dataFeatureName,
               const FeatureFlagWord* dataWord);
    // Writes the output-parameter line and the exit line with the first registered result.
    virtual ~CFuncTrace();
    CFuncTrace(const CFuncTrace&) = delete;
    CFuncTrace& operator=(const CFuncTrace&) = delete;

    // "<operation>: <text>" under the data feature when its word has LEC_INFO.
    void TraceMessage(const char16_t* format, ...);
    void TraceMessageV(const char16_t* format, va_list args);

    // Register the caller's result variable (read at exit); a format writes an argument line.
    void ReturnHRESULT(HRESULT* result, const char16_t* format = nullptr, ...);
    void ReturnBool(bool* result, const char16_t* format = nullptr, ...);
    void ReturnInt(int* result, const char16_t* format = nullptr, ...);
    void ReturnString(std::u16string* result, const char16_t* format = nullptr, ...);
    template <typename T>
    void ReturnPointer(T* const* result, const char16_t* format = nullptr, ...);
    void ReturnDWORD(DWORD* result, const char16_t* format = nullptr, ...);

    // Registers output parameters as (format, pointer, type code) triples at positions 0, 1, ...;
    // a null format or pointer ends the list. Nothing is read until the trace is deleted.
    template <typename... Rest>
    void TraceParams(const char16_t* format, const void* variable, std::uint32_t type, Rest... rest);
    void TraceParams(std::nullptr_t = nullptr) {}

    // Whether argument lines are wanted now (the data word has LEC_INFO).
    bool DataTraced() const;

private:
    struct Parameter {
        const char16_t* format;
        std::uint32_t type;
        const void* variable;
    };

    void RegisterPointer(const void* pointerVariable, const char16_t* format, va_list args);
    template <typename... Rest>
    void StoreParams(std::size_t position, const char16_t* format, const void* variable, std::uint32_t type,
                     Rest... rest);
    void StoreParams(std::size_t, std::nullptr_t = nullptr) {}
    void StoreParam(std::size_t position, const char16_t* format, const void* variable, std::uint32_t type);
    void Write(std::uint32_t level, const std::u16string& feature, const std::u16string& text) const;
    void WriteParameterLine();
    void WriteExitLine();
    // ": (<result>)" for the first registered result, "." without one; nullopt when not formattable.
    std::optional<std::u16string> ResultText() const;

    std::shared_ptr<CLogInterface> log_;
    const std::u16string* featureName_;
    const std::u16string* dataFeatureName_;
    const FeatureFlagWord* featureWord_;
    const char16_t* operation_;
    const FeatureFlagWord* dataWord_;
    HRESULT* hresultResult_ = nullptr;
    bool* boolResult_ = nullptr;
    int* intResult_ = nullptr;
    std::u16string* stringResult_ = nullptr;
    const void* pointerResult_ = nullptr; // the address of a pointer variable
    DWORD* dwordResult_ = nullptr;
    std::vector<Parameter> parameters_;
};

// Owns the trace of one scope, or nothing when the scope is not traced, and deletes it however the
// scope is left. Its forwarding members do nothing on an untraced scope.
class CFuncTraceHolder {
public:
    CFuncTraceHolder() = default;
    // Opens the scope of an operation of owner: traced when the owner's feature or data word has
    // LEC_INFO and it has a sink. Costs two flag tests when not.
    CFuncTraceHolder(LogClient& owner, const char16_t* operation);
    virtual ~CFuncTraceHolder();
    CFuncTraceHolder(const CFuncTraceHolder&) = delete;
    CFuncTraceHolder& operator=(const CFuncTraceHolder&) = delete;

    explicit operator bool() const { return trace_ != nullptr; }
    CFuncTrace* operator->() const { return trace_.get(); }
    CFuncTrace* Get() const { return trace_.get(); }
    void Reset(std::unique_ptr<CFuncTrace> trace = nullptr) { trace_ = std::move(trace); }

    // Result registration with its argument line, only when data tracing is on (otherwise the
    // result stays unregistered and the exit line ends in ".").
    template <typename... Args>
    void ReturnHRESULT(HRESULT* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnHRESULT(result, format, args...);
    }
    template <typename... Args>
    void ReturnBool(bool* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnBool(result, format, args...);
    }
    template <typename... Args>
    void ReturnInt(int* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnInt(result, format, args...);
    }
    template <typename... Args>
    void ReturnString(std::u16string* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnString(result, format, args...);
    }
    template <typename T, typename... Args>
    void ReturnPointer(T* const* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnPointer(result, format, args...);
    }
    template <typename... Args>
    void ReturnDWORD(DWORD* result, const char16_t* format = nullptr, Args... args)
    {
        if (WantsArguments()) trace_->ReturnDWORD(result, format, args...);
    }
    // Output parameters, registered in every traced case.
    template <typename... Args>
    void TraceParams(Args... args)
    {
        if (trace_) trace_->TraceParams(args...);
    }
    template <typename... Args>
    void TraceMessage(const char16_t* format, Args... args)
    {
        if (trace_) trace_->TraceMessage(format, args...);
    }

private:
    bool WantsArguments() const { return trace_ && trace_->DataTraced(); }

    std::unique_ptr<CFuncTrace> trace_;
};

template <typename T>
void CFuncTrace::ReturnPointer(T* const* result, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    RegisterPointer(result, format, args);
    va_end(args);
}

template <typename... Rest>
void CFuncTrace::TraceParams(const char16_t* format, const void* variable, std::uint32_t type, Rest... rest)
{
    StoreParams(0, format, variable, type, rest...);
}

template <typename... Rest>
void CFuncTrace::StoreParams(std::size_t position, const char16_t* format, const void* variable, std::uint32_t type,
                             Rest... rest)
{
    if (format == nullptr || variable == nullptr) {
        return;
    }
    StoreParam(position, format, variable, type);
    StoreParams(position + 1, rest...);
}
