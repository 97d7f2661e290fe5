// The logging mixin: the block of members through which a loggable class finds the sink, learns its
// levels and writes records and diagnostic data files under its own feature name.
//
// A loggable class derives (directly or through another loggable class) from LogClient and names
// its feature once, inside its class body:
//
//     class CScannerBase : public LogClient {
//         Q480_LOG_CLIENT(u"Scanner Base")
//     public:
//         ...
//     };
//
// A class derived from a loggable class declares the block again with its own name; the object then
// logs under the name of its most-derived class, from every member of every base.
//
// Writers test the level before they build a record, with the Q480_LOG_* macros below or by hand:
//     if ((_getFeatureFlag() & LEC_ERROR) && GetLogObject()) _LogFmtError(u"Open failed because %s", why);
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/log_interface.h"

// Per-object state of the block, and what its members do. Threading: the members may be called
// from several threads; the first lookup of the levels is serialised, and data files of one object
// are numbered under a lock (their writing is not serialised).
class LogClientState {
public:
    // featureName: the class's feature-name literal; it must outlive the object.
    explicit LogClientState(const char16_t* featureName);
    // A copy is a fresh state bound to the same holder: the logging state belongs to an object, not
    // to its value, so assignment keeps the target's state.
    LogClientState(const LogClientState& other);
    LogClientState& operator=(const LogClientState& other);

    void SetLogObject2(CLogInterfacePtr* holder);
    // Formats (current locale) and writes one record under the feature or the data feature name.
    // Never throws: a failure is reported to the debugger output naming memberName.
    void LogV(LogEntryClass level, bool dataFeature, const char16_t* memberName, const char16_t* format,
              va_list args) noexcept;
    std::uint32_t FeatureFlag();
    std::uint32_t DataFlag() const;
    std::shared_ptr<CLogInterface> GetLogObject();
    const std::u16string& FeatureName() const { return featureName_; }
    const std::u16string& DataFeatureName() const { return dataFeatureName_; }
    void LogLargeFile(const char16_t* label, const char16_t* text, const char16_t* extension,
                      LogEntryClass level) noexcept;

    // The words a tracer tests: the looked-up word, or the default flags while there is none.
    const FeatureFlagWord* FeatureWordOrDefault() const;
    const FeatureFlagWord* DataWordOrDefault() const;

private:
    void Log(LogEntryClass level, bool dataFeature, const char16_t* memberName, const char16_t* format, ...) noexcept;
    void LookUpLevels(CLogInterface& sink);
    std::u16string NextDataFilePath(const char16_t* label, const char16_t* extension);

    const char16_t* const classFeatureName_;
    std::atomic<CLogInterfacePtr*> holder_;
    FeatureFlagWord defaultFlags_{0};
    std::atomic<FeatureFlagWord*> featureWord_{nullptr};
    std::atomic<FeatureFlagWord*> dataWord_{nullptr};
    std::u16string featureName_;     // written once, by the first lookup, before levelsRead_ is set
    std::u16string dataFeatureName_; // likewise
    std::atomic<bool> levelsRead_{false};
    std::mutex lock_; // the lookup and the data-file members below
    std::int32_t dataFileCounter_ = 0;
    std::u16string dataFilePrefix_;
    bool dataFilesEnabled_ = false;
};

// The fifteen members, in this order, then the accessor the tracer uses. Q480_LOG_CLIENT implements
// them; nothing else should.
class LogClient {
public:
    virtual ~LogClient() = default;

    virtual void SetLogObject2(CLogInterfacePtr* holder) = 0;
    virtual void _LogFmtError(const char16_t* format, ...) = 0;
    virtual void _LogFmtWarn(const char16_t* format, ...) = 0;
    virtual void _LogFmtInfo(const char16_t* format, ...) = 0;
    virtual void _LogDataFmtError(const char16_t* format, ...) = 0;
    virtual void _LogDataFmtWarn(const char16_t* format, ...) = 0;
    virtual void _LogDataFmtInfo(const char16_t* format, ...) = 0;
    virtual std::uint32_t _getFeatureFlag() = 0;
    virtual std::uint32_t _getDataFlag() = 0;
    virtual std::shared_ptr<CLogInterface> GetLogObject() = 0;
    virtual const std::u16string& GetFeatureName() = 0;
    virtual const std::u16string& GetDataFeatureName() = 0;
    // Writes text into a new numbered data file named after the label and extension, and reports it
    // at level (1, 2 or 4; any other level writes the file without a record).
    virtual void _LogLargeFile(const char16_t* label, const char16_t* text, const char16_t* extension,
                               LogEntryClass level) = 0;
    virtual void _LogDataFile(const char16_t* label, const char16_t* text, LogEntryClass level) = 0;
    virtual void _LogDataFileXML(const char16_t* label, const char16_t* text, LogEntryClass level) = 0;

    virtual LogClientState& GetLogClientState() = 0;
};

#define Q480_LOG_CLIENT_FORWARD(level, dataFeature, memberName)                                          \
    va_list q480Args;                                                                                    \
    va_start(q480Args, format);                                                                          \
    q480LogClientState_.LogV(level, dataFeature, memberName, format, q480Args);                          \
    va_end(q480Args)

// Implements the block for a class with the given feature name. Leaves the class body in private
// access.
#define Q480_LOG_CLIENT(featureName)                                                                     \
public:                                                                                                  \
    void SetLogObject2(CLogInterfacePtr* holder) override { q480LogClientState_.SetLogObject2(holder); } \
    void _LogFmtError(const char16_t* format, ...) override                                              \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_ERROR, false, u"_LogFmtError");                                      \
    }                                                                                                    \
    void _LogFmtWarn(const char16_t* format, ...) override                                               \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_WARNING, false, u"_LogFmtWarn");                                     \
    }                                                                                                    \
    void _LogFmtInfo(const char16_t* format, ...) override                                               \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_INFO, false, u"_LogFmtInfo");                                        \
    }                                                                                                    \
    void _LogDataFmtError(const char16_t* format, ...) override                                          \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_ERROR, true, u"_LogDataFmtError");                                   \
    }                                                                                                    \
    void _LogDataFmtWarn(const char16_t* format, ...) override                                           \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_WARNING, true, u"_LogDataFmtWarn");                                  \
    }                                                                                                    \
    void _LogDataFmtInfo(const char16_t* format, ...) override                                           \
    {                                                                                                    \
        Q480_LOG_CLIENT_FORWARD(LEC_INFO, true, u"_LogDataFmtInfo");                                     \
    }                                                                                                    \
    std::uint32_t _getFeatureFlag() override { return q480LogClientState_.FeatureFlag(); }              \
    std::uint32_t _getDataFlag() override { return q480LogClientState_.DataFlag(); }                    \
    std::shared_ptr<CLogInterface> GetLogObject() override { return q480LogClientState_.GetLogObject(); } \
    const std::u16string& GetFeatureName() override { return q480LogClientState_.FeatureName(); }        \
    const std::u16string& GetDataFeatureName() override { return q480LogClientState_.DataFeatureName(); } \
    void _LogLargeFile(const char16_t* label, const char16_t* text, const char16_t* extension,           \
                       LogEntryClass level) override                                                     \
    {                                                                                                    \
        q480LogClientState_.LogLargeFile(label, text, extension, level);                                 \
    }                                                                                                    \
    void _LogDataFile(const char16_t* label, const char16_t* text, LogEntryClass level) override         \
    {                                                                                                    \
        q480LogClientState_.LogLargeFile(label, text, u"txt", level);                                    \
    }                                                                                                    \
    void _LogDataFileXML(const char16_t* label, const char16_t* text, LogEntryClass level) override      \
    {                                                                                                    \
        q480LogClientState_.LogLargeFile(label, text, u"xml", level);                                    \
    }                                                                                                    \
    LogClientState& GetLogClientState() override { return q480LogClientState_; }                        \
                                                                                                         \
private:                                                                                                 \
    LogClientState q480LogClientState_{featureName};

// Writes a record only when the level is switched on for the feature (or the data feature) and a
// sink exists; the arguments are not evaluated otherwise. For use inside a loggable class.
#define Q480_LOG_ERROR(...)                                                                              \
    do {                                                                                                 \
        if ((_getFeatureFlag() & LEC_ERROR) && GetLogObject()) _LogFmtError(__VA_ARGS__);                \
    } while (0)
#define Q480_LOG_WARN(...)                                                                               \
    do {                                                                                                 \
        if ((_getFeatureFlag() & LEC_WARNING) && GetLogObject()) _LogFmtWarn(__VA_ARGS__);               \
    } while (0)
#define Q480_LOG_INFO(...)                                                                               \
    do {                                                                                                 \
        if ((_getFeatureFlag() & LEC_INFO) && GetLogObject()) _LogFmtInfo(__VA_ARGS__);                  \
    } while (0)
#define Q480_LOG_DATA_ERROR(...)                                                                         \
    do {                                                                                                 \
        if ((_getDataFlag() & LEC_ERROR) && GetLogObject()) _LogDataFmtError(__VA_ARGS__);               \
    } while (0)
#define Q480_LOG_DATA_WARN(...)                                                                          \
    do {                                                                                                 \
        if ((_getDataFlag() & LEC_WARNING) && GetLogObject()) _LogDataFmtWarn(__VA_ARGS__);              \
    } while (0)
#define Q480_LOG_DATA_INFO(...)                                                                          \
    do {                                                                                                 \
        if ((_getDataFlag() & LEC_INFO) && GetLogObject()) _LogDataFmtInfo(__VA_ARGS__);                 \
    } while (0)
