// The logging mixin's state: level lookup, record writing and numbered diagnostic data files.
#include "support/log_client.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/process_identity.h"
#include "platform/text.h"
#include "platform/time.h"
#include "record_share.h"
#include "support/utilities.h"

namespace {

// Keeps what a logging object needs to write records: its feature names, the addresses of their
// level words and the sink holder, plus a prefix and counter for data files. Names, words and
// prefix are filled in lazily, when GetLogObject first obtains a sink, and the writing methods go
// through it before using them. The lock covers the lookup and the file numbering, while atomics
// let the level queries run without it. Large texts go to numbered files, and the log then gets a
// record with the path.
constexpr std::size_t kDataFilePathCapacity = 2048; // characters, terminator included

// A part of a data-file name may not lead elsewhere: path separators, drive colons and ".."
// become '_'.
std::u16string SanitizedFileNamePart(std::u16string_view part)
{
    std::u16string clean(part);
    for (char16_t& c : clean) {
        if (c == u'\\' || c == u'/' || c == u':') {
            c = u'_';
        }
    }
    // The replacement has the same length as the match, so the search can resume at the same
    // index. For example "a:..\b" first becomes "a_.._b" and then "a____b".
    for (std::size_t dots = clean.find(u".."); dots != std::u16string::npos; dots = clean.find(u"..", dots)) {
        clean.replace(dots, 2, u"__");
    }
    return clean;
}

// The data folder followed by the current UTC time, fixed for the object at its lookup; empty when
// the common application-data folder cannot be determined.
std::u16string DataFilePrefix()
{
    std::u16string folder;
    // Creation is off, so this only names the folder. If it does not exist, opening a data file in
    // it fails and WriteDataFile skips the file.
    if (!GetCommonAppDataFolder(u"Corvane", u"Diagnostics\\LOGDATA", folder, false, true)) {
        return {};
    }
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // The time uses dots because a colon is not allowed in a Windows file name.
    return folder + FormatStringC(u"%04d-%02d-%02d %02d.%02d.%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                                  now.wMinute, now.wSecond);
}

// Writes the text as UTF-8, replacing an existing file; a file that cannot be opened is skipped.
void WriteDataFile(const std::u16string& path, std::u16string_view text)
{
    std::FILE* file = platform::OpenFileW(path.c_str(), u"w");
    if (file == nullptr) {
        return;
    }
    platform::WriteWideText(file, text);
    std::fclose(file);
}

} // namespace

LogClientState::LogClientState(const char16_t* featureName)
    : classFeatureName_(featureName), holder_(GetGlobalLogObject())
{
}

// Only the class name and the current holder are taken over. The copy does not inherit looked-up
// words, the file prefix or the file number.
LogClientState::LogClientState(const LogClientState& other)
    : classFeatureName_(other.classFeatureName_), holder_(other.holder_.load(std::memory_order_acquire))
{
}

// Assignment changes nothing: the target keeps its own feature, sink holder and file numbering.
LogClientState& LogClientState::operator=(const LogClientState&) { return *this; }

// Clearing the flag makes the next GetLogObject that obtains a sink look the level words up again.
// Until then the old words stay in use.
void LogClientState::SetLogObject2(CLogInterfacePtr* holder)
{
    holder_.store(holder, std::memory_order_release);
    levelsRead_.store(false, std::memory_order_release);
}

// Returns null when there is no holder or the holder has no sink. Otherwise the caller shares
// ownership, so the sink survives a change of the holder during the call.
std::shared_ptr<CLogInterface> LogClientState::GetLogObject()
{
    CLogInterfacePtr* holder = holder_.load(std::memory_order_acquire);
    if (holder == nullptr) {
        return nullptr;
    }
    std::shared_ptr<CLogInterface> sink = holder->Get();
    if (sink && !levelsRead_.load(std::memory_order_acquire)) {
        LookUpLevels(*sink);
    }
    return sink;
}

void LogClientState::LookUpLevels(CLogInterface& sink)
{
    std::lock_guard guard(lock_);
    // Another thread may have finished the lookup while this one waited for the lock.
    if (levelsRead_.load(std::memory_order_acquire)) {
        return;
    }
    // The names are set once and kept over later lookups, so a new holder is asked for the same
    // features. A class name "Store" gives the data feature "Store.Data".
    if (featureName_.empty()) {
        featureName_ = classFeatureName_;
        dataFeatureName_ = featureName_ + u".Data";
    }
    featureWord_.store(sink.FindFeatureFlag(featureName_), std::memory_order_release);
    dataWord_.store(sink.FindFeatureFlag(dataFeatureName_), std::memory_order_release);
    std::u16string prefix = DataFilePrefix();
    // Without a folder, the prefix and the enabled flag stay as they were; level lookup does not
    // depend on it.
    if (!prefix.empty()) {
        dataFilePrefix_ = std::move(prefix);
        dataFilesEnabled_ = true;
    }
    // Must stay last: a thread that sees this flag set with acquire order also sees the names,
    // words and prefix stored above.
    levelsRead_.store(true, std::memory_order_release);
}

// The first test is the fast path once a word is known. Before that, GetLogObject is called for
// its side effect of looking the words up, and the default flags answer when no sink is available.
std::uint32_t LogClientState::FeatureFlag()
{
    if (const FeatureFlagWord* word = featureWord_.load(std::memory_order_acquire)) {
        return word->load(std::memory_order_relaxed);
    }
    CLogInterfacePtr* holder = holder_.load(std::memory_order_acquire);
    if (holder != nullptr && holder->Get() && GetLogObject()) {
        if (const FeatureFlagWord* word = featureWord_.load(std::memory_order_acquire)) {
            if (std::uint32_t flags = word->load(std::memory_order_relaxed); flags != 0) {
                return flags;
            }
        }
    }
    return defaultFlags_.load(std::memory_order_relaxed);
}

std::uint32_t LogClientState::DataFlag() const
{
    return DataWordOrDefault()->load(std::memory_order_relaxed);
}

// Hands out the word's address rather than its value, so the holder of the pointer sees later
// level changes. The fallback lies inside this object, so the pointer must not outlive it.
const FeatureFlagWord* LogClientState::FeatureWordOrDefault() const
{
    const FeatureFlagWord* word = featureWord_.load(std::memory_order_acquire);
    return word != nullptr ? word : &defaultFlags_;
}

const FeatureFlagWord* LogClientState::DataWordOrDefault() const
{
    const FeatureFlagWord* word = dataWord_.load(std::memory_order_acquire);
    return word != nullptr ? word : &defaultFlags_;
}

// Applies no level filter of its own; the level only labels the record. Since it must not throw, a
// failure goes to the debugger output, as the log itself may be what failed.
void LogClientState::LogV(LogEntryClass level, bool dataFeature, const char16_t* memberName, const char16_t* format,
                          va_list args) noexcept
{
    try {
        if (format == nullptr) {
            return;
        }
        // Has to come before the feature names are used below, because the first successful call
        // fills them in.
        std::shared_ptr<CLogInterface> sink = GetLogObject();
        if (!sink) {
            return;
        }
        std::u16string text;
        if (!platform::FormatWideV(text, platform::NumberLocale::Current, format, args)) {
            return; // the text cannot be built
        }
        support::detail::WriteRecord(*sink, level, dataFeature ? dataFeatureName_ : featureName_, text);
    } catch (...) {
        std::u16string message = u"Unhandled exception in ";
        message += memberName;
        message += u"\n";
        OutputDebugStringW(message.c_str());
    }
}

void LogClientState::Log(LogEntryClass level, bool dataFeature, const char16_t* memberName, const char16_t* format,
                         ...) noexcept
{
    va_list args;
    va_start(args, format);
    LogV(level, dataFeature, memberName, format, args);
    va_end(args);
}

std::u16string LogClientState::NextDataFilePath(const char16_t* label, const char16_t* extension)
{
    std::int32_t number = 0;
    std::u16string prefix;
    {
        // Number and prefix are taken together under the lock, so two threads cannot get the same
        // number from this object. A number is used up even if the path then fails.
        std::lock_guard guard(lock_);
        number = dataFileCounter_++;
        prefix = dataFilePrefix_;
    }
    const std::u16string feature = SanitizedFileNamePart(featureName_);
    const std::u16string cleanLabel = SanitizedFileNamePart(label);
    const std::u16string cleanExtension = SanitizedFileNamePart(extension);
    char16_t path[kDataFilePathCapacity];
    // Number 7, label "a/b" and extension "txt" give the prefix followed by "-0007-", the feature
    // and "-a_b.txt". A negative result yields an empty path, which LogLargeFile takes as no file
    // to write.
    if (FormatBufferC(path, kDataFilePathCapacity, u"%s-%04d-%s-%s.%s", prefix.c_str(), number, feature.c_str(),
                      cleanLabel.c_str(), cleanExtension.c_str()) < 0) {
        return {};
    }
    return path;
}

void LogClientState::LogLargeFile(const char16_t* label, const char16_t* text, const char16_t* extension,
                                  LogEntryClass level) noexcept
{
    try {
        if (label == nullptr || text == nullptr || extension == nullptr) {
            return;
        }
        {
            // The block releases the lock before GetLogObject and NextDataFilePath, which may take
            // it themselves.
            std::lock_guard guard(lock_);
            if (!dataFilesEnabled_) {
                return;
            }
        }
        std::u16string path;
        if (*text != u'\0') {
            const std::shared_ptr<CLogInterface> sink = GetLogObject();
            // The whole text is charged to the caller's share before a file number is taken.
            // Without a sink nothing is charged and the file is still written.
            if (sink && !support::detail::AdmitRecord(*sink, std::char_traits<char16_t>::length(text),
                                                      featureName_.c_str()))
                return; // another user's share of the log is spent: neither the file nor its record
            path = NextDataFilePath(label, extension);
            if (!path.empty()) {
                WriteDataFile(path, text);
            }
        } else if ((FeatureFlag() & LEC_INFO) && GetLogObject()) {
            Log(LEC_INFO, false, u"_LogFmtInfo", u"%s", u"<NULLSTRING>");
        }
        switch (level) {
        case LEC_ERROR:
            Log(LEC_ERROR, true, u"_LogDataFmtError", u"LARGE FILE %s", path.c_str());
            break;
        case LEC_WARNING:
            Log(LEC_WARNING, true, u"_LogDataFmtWarn", u"LARGE FILE %s", path.c_str());
            break;
        case LEC_INFO:
            Log(LEC_INFO, true, u"_LogDataFmtInfo", u"LARGE FILE %s", path.c_str());
            break;
        default:
            break; // any other level writes the file without a record
        }
    } catch (...) {
        OutputDebugStringW(u"Unhandled exception in _LogLargeFile\n");
    }
}
