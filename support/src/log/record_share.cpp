// Records bounded by the share of the user whose call causes them, and the lines that tell what
// was dropped.
#include "record_share.h"

#include <string>
#include <vector>

#include "platform/com/peer_account.h"
#include "platform/process_identity.h"
#include "platform/text.h"

namespace support::detail {
namespace {

// What a record's line holds besides its time, feature and text (level, ids, separators).
constexpr std::size_t kRecordFieldsCharacters = 32;

} // namespace

bool AdmitRecord(CLogInterface& sink, std::size_t characters, const char16_t* feature)
{
    std::vector<platform::DroppedRecords> ended;
    const bool admitted = platform::AdmitRecordForCaller(characters, ended);
    for (const platform::DroppedRecords& dropped : ended) {
        std::u16string line;
        platform::FormatWide(line, platform::NumberLocale::Classic,
                             u"Dropped %zu log records that calls of uid %u caused beyond its share of %zu characters "
                             u"in %u seconds",
                             dropped.records, static_cast<unsigned>(dropped.user),
                             platform::LimitsOf(platform::PeerShare::LogCharacters).eachOtherUser,
                             static_cast<unsigned>(platform::kLogShareIntervalMs / 1000));
        sink.LogEntry(LEC_WARNING, GetCurrentProcessId(), GetCurrentThreadId(), CLogInterface::GetLogTimestamp().c_str(),
                      feature, line.c_str());
    }
    return admitted;
}

void WriteRecord(CLogInterface& sink, std::uint32_t level, const std::u16string& feature, const std::u16string& text)
{
    const std::u16string timestamp = CLogInterface::GetLogTimestamp();
    if (!AdmitRecord(sink, kRecordFieldsCharacters + timestamp.size() + feature.size() + text.size(), feature.c_str()))
        return;
    sink.LogEntry(level, GetCurrentProcessId(), GetCurrentThreadId(), timestamp.c_str(), feature.c_str(), text.c_str());
}

} // namespace support::detail
