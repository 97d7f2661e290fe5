// The sink base, the feature map with its names list, the global holder and the record timestamp.
#include "support/log_interface.h"

#include <map>
#include <mutex>

#include "immortal.h"
#include "platform/text.h"

namespace {

// The feature map and the names list. Entries are only ever added; std::map nodes never move, so
// the address of a word stays valid for the life of the process.
//
// The log library lock is a re-entrant mutex that lives as long as the process, rather than one
// created by the first sink and deleted by the last: a lock tied to the instance count could be
// deleted while a thread without a sink still registers a name.
struct FeatureRegistry {
    std::recursive_mutex lock;
    std::map<std::u16string, FeatureFlagWord> words;
    std::vector<std::u16string> names;
};

FeatureRegistry& Registry()
{
    static support::detail::Immortal<FeatureRegistry> registry;
    return registry.get();
}

std::atomic<std::int32_t> g_instanceCount{0};

} // namespace

CLogInterface::CLogInterface() { g_instanceCount.fetch_add(1, std::memory_order_relaxed); }

CLogInterface::~CLogInterface() { g_instanceCount.fetch_sub(1, std::memory_order_relaxed); }

std::int32_t CLogInterface::InstanceCount() { return g_instanceCount.load(std::memory_order_relaxed); }

FeatureFlagWord* CLogInterface::FindFeatureFlag(std::u16string name) { return RegisterFeature(name); }

std::u16string CLogInterface::FormatStringV(const char16_t* format, va_list args)
{
    std::u16string text;
    if (format == nullptr) {
        return text;
    }
    try {
        if (!platform::FormatWideV(text, platform::NumberLocale::Current, format, args)) {
            text.clear();
        }
    } catch (...) {
        text.clear();
    }
    return text;
}

std::u16string CLogInterface::FormatString(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = FormatStringV(format, args);
    va_end(args);
    return text;
}

std::u16string CLogInterface::GetLogTimestamp()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return support::FormatLogTimestamp(now);
}

CLogInterfacePtr* GetGlobalLogObject()
{
    static support::detail::Immortal<CLogInterfacePtr> holder;
    return &holder.get();
}

FeatureFlagWord* RegisterFeature(const std::u16string& name)
{
    FeatureRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto [entry, inserted] = registry.words.try_emplace(name, 0u);
    if (inserted) {
        registry.names.push_back(name);
    }
    return &entry->second;
}

std::vector<std::u16string> CopyFeatureNames()
{
    FeatureRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    return registry.names;
}

namespace support {

std::u16string FormatLogTimestamp(const SYSTEMTIME& localTime)
{
    std::u16string text;
    if (!platform::FormatTimeW(text, u"%Y-%m-%d %H:%M:%S", localTime)) {
        text.clear();
    }
    std::u16string milliseconds;
    platform::FormatWide(milliseconds, platform::NumberLocale::Classic, u":%03u",
                         static_cast<unsigned>(localTime.wMilliseconds % 1000));
    return text + milliseconds;
}

} // namespace support
