// Any file text through the INI reader and writer: section and key lists, every value, a
// number, and a key written back, with buffers of every size; nothing may crash or overrun.
//
// Input: a buffer-size byte, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

constexpr char16_t kFile[] = u"C:\\Windows\\fuzz.ini";

std::filesystem::path ProfileFile()
{
    static const std::filesystem::path file = [] {
        static char folder[] = "/tmp/q480-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        std::atexit([] { std::filesystem::remove_all(folder); });
        platform::SetMachineRoot(folder);
        const auto host = platform::HostPath(kFile);
        if (!host)
            std::abort();
        std::filesystem::create_directories(host->parent_path());
        return *host;
    }();
    return file;
}

// The names of a terminated list, as the list calls return them.
std::vector<std::u16string> Names(const std::vector<char16_t>& list, DWORD length)
{
    std::vector<std::u16string> names;
    for (DWORD at = 0; at < length && list[at];) {
        names.emplace_back(&list[at]);
        at += static_cast<DWORD>(names.back().size()) + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const DWORD bufferSize = data[0];
    std::ofstream(ProfileFile(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                          static_cast<std::streamsize>(size - 1));
    std::vector<char16_t> all(4096), small(bufferSize + 1);
    const DWORD sectionsLength = GetPrivateProfileStringW(nullptr, nullptr, u"", all.data(), 4096, kFile);
    GetPrivateProfileStringW(nullptr, nullptr, u"", small.data(), bufferSize, kFile);
    for (const auto& section : Names(all, sectionsLength)) {
        std::vector<char16_t> keys(4096);
        const DWORD keysLength = GetPrivateProfileStringW(section.c_str(), nullptr, u"", keys.data(), 4096, kFile);
        GetPrivateProfileSectionW(section.c_str(), small.data(), bufferSize, kFile);
        for (const auto& key : Names(keys, keysLength)) {
            GetPrivateProfileStringW(section.c_str(), key.c_str(), u"-", small.data(), bufferSize, kFile);
            GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, kFile);
        }
        WritePrivateProfileStringW(section.c_str(), u"written", u"value", kFile);
    }
    return 0;
}
