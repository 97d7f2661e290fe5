// Security identifiers: binary layout, text form and the memory the layer hands out for them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/text.h"
#include "sids.h"

namespace platform::security {

// Converts SIDs between their binary layout and the "S-1-..." text, compares them, and maps local
// user ids to SIDs of a fixed form and back. Parsing goes through SidBytes and formatting through
// SidText, and the exported conversions wrap these two with argument checks and last-error codes.
// What the exported functions hand out is a malloc copy from CopyToLocalMemory, which the caller
// releases with LocalFree or FreeSid.
std::vector<BYTE> SidBytes(std::u16string_view text)
{
    // "S-1-<authority>-<sub>..."; every part a decimal number.
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-')
        return {};
    std::vector<std::uint64_t> parts;
    std::size_t at = 2;
    // `<=` lets a trailing dash produce one more, empty part, so "S-1-5-" is refused and not read
    // as "S-1-5".
    while (at <= text.size()) {
        std::size_t dash = text.find(u'-', at);
        std::u16string_view part = text.substr(at, dash == std::u16string_view::npos ? text.npos : dash - at);
        // Fifteen digits are enough for the largest 48-bit authority, 281474976710655, and cannot
        // overflow the 64-bit value.
        if (part.empty() || part.size() > 15)
            return {};
        std::uint64_t value = 0;
        for (char16_t c : part) {
            if (c < u'0' || c > u'9')
                return {};
            value = value * 10 + (c - u'0');
        }
        parts.push_back(value);
        if (dash == std::u16string_view::npos)
            break;
        at = dash + 1;
    }
    std::size_t subCount = parts.size() >= 2 ? parts.size() - 2 : 0;
    if (parts.size() < 2 || parts[0] != 1 || parts[1] > 0xFFFFFFFFFFFFull || subCount > SID_MAX_SUB_AUTHORITIES)
        return {};
    // "S-1-5-32-544" has the parts 1, 5, 32 and 544, which gives two sub-authorities and 16 bytes.
    std::vector<BYTE> bytes(8 + 4 * subCount);
    bytes[0] = 1;
    bytes[1] = static_cast<BYTE>(subCount);
    // The authority is stored with its highest byte first, so 5 ends up in bytes[7]. The
    // sub-authorities below are copied in the machine's own byte order.
    for (int i = 0; i < 6; ++i)
        bytes[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
    for (std::size_t i = 0; i < subCount; ++i) {
        if (parts[2 + i] > 0xFFFFFFFFu)
            return {};
        DWORD sub = static_cast<DWORD>(parts[2 + i]);
        std::memcpy(&bytes[8 + 4 * i], &sub, 4);
    }
    return bytes;
}

void* CopyToLocalMemory(const void* data, std::size_t size)
{
    // At least one byte is requested, so null always means out of memory.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory)
        std::memcpy(memory, data, size);
    return memory;
}

} // namespace platform::security

using namespace platform::security;

void* LocalFree(void* memory)
{
    std::free(memory);
    return nullptr;
}

// Read as bytes (revision, then the count): a SID stored inside other bytes may lie at any address.
BOOL IsValidSid(PSID sid)
{
    const auto* bytes = static_cast<const BYTE*>(sid);
    return bytes && bytes[0] == 1 && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(PSID sid)
{
    // An invalid or null SID has length 0; the longest valid one, with 15 sub-authorities, has 68
    // bytes.
    return IsValidSid(sid) ? 8u + 4u * static_cast<const BYTE*>(sid)[1] : 0u;
}

BOOL EqualSid(PSID first, PSID second)
{
    if (!IsValidSid(first) || !IsValidSid(second)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // Clearing the error lets a caller tell two different SIDs from an invalid one, since both
    // return FALSE.
    SetLastError(ERROR_SUCCESS);
    return GetLengthSid(first) == GetLengthSid(second) && std::memcmp(first, second, GetLengthSid(first)) == 0;
}

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid)
{
    if (!authority || !sid || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    // Only the first `count` sub-authorities are used; the remaining arguments are ignored.
    std::vector<BYTE> bytes(8 + 4 * count);
    bytes[0] = 1;
    bytes[1] = count;
    std::memcpy(&bytes[2], authority->Value, 6);
    std::memcpy(&bytes[8], subs, 4 * count);
    *sid = CopyToLocalMemory(bytes.data(), bytes.size());
    return *sid ? TRUE : FALSE;
}

void* FreeSid(PSID sid) { return LocalFree(sid); }

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text)
{
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // The copy includes the terminating null, hence the size plus one.
    std::u16string out = SidText(sid);
    *text = static_cast<LPWSTR>(CopyToLocalMemory(out.c_str(), (out.size() + 1) * sizeof(char16_t)));
    return *text ? TRUE : FALSE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid)
{
    if (!text || !sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> bytes = SidBytes(text);
    // Empty can only mean a bad text, since the shortest SID has eight bytes.
    if (bytes.empty()) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    *sid = CopyToLocalMemory(bytes.data(), bytes.size());
    return *sid ? TRUE : FALSE;
}

namespace platform::security {

// The SID must be valid, as its count is trusted for the reads below. The authority is written in
// decimal whatever its size, the one form SidBytes reads back.
std::u16string SidText(PSID sid)
{
    const auto* bytes = static_cast<const BYTE*>(sid); // any alignment, as in IsValidSid
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | bytes[i];
    std::string out = "S-1-" + std::to_string(authority);
    const BYTE* subs = bytes + 8;
    for (int i = 0; i < bytes[1]; ++i) {
        DWORD sub = 0;
        std::memcpy(&sub, subs + 4 * i, 4);
        out += '-';
        out += std::to_string(sub);
    }
    // Widening character by character is enough because the text holds only ASCII.
    return std::u16string(out.begin(), out.end());
}

constexpr std::u16string_view kUserSidPrefix = u"S-1-5-21-1000-1000-1000-";

// User 1000 becomes "S-1-5-21-1000-1000-1000-1000".
std::u16string UserSidText(uid_t user)
{
    const std::string digits = std::to_string(user);
    return std::u16string(kUserSidPrefix) + std::u16string(digits.begin(), digits.end());
}

std::optional<uid_t> UserIdOfSid(std::u16string_view text)
{
    constexpr std::u16string_view kPrefix = kUserSidPrefix;
    // The prefix is matched exactly, so a lower-case "s-1-..." is not recognized here although
    // SidBytes accepts it.
    if (text.size() <= kPrefix.size() || !text.starts_with(kPrefix))
        return std::nullopt;
    const std::string digits = ToUtf8(text.substr(kPrefix.size()));
    char* end = nullptr;
    const unsigned long uid = std::strtoul(digits.c_str(), &end, 10);
    // strtoul would skip leading spaces and take a sign, so the first character must be a digit.
    // The end test refuses further parts such as "1000-5", and a number too big for strtoul comes
    // back as its maximum, which the limit refuses.
    if (*end != '\0' || digits[0] < '0' || digits[0] > '9' || uid > 0x7FFFFFFFul)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

} // namespace platform::security
