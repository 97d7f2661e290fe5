// q480-buttonapp: stands for the button application beside the HAL service.
//   q480-buttonapp run [--device NAME] [--presses N] [--timeout-ms T] [--initial-count C]
//       creates the channel semaphore (count C, 0 when not given), the two channel events, the
//       configure event and the profiles-update event of the device (besides this user and root,
//       only the HAL service's user, the machine root's owner, may signal them), prints "ready", then one
//       line per press ("press SIMPLEX function 5 long"); ends after N presses (exit 0) or when
//       T ms passed without them all (exit 3).
//   q480-buttonapp profiles [--device NAME] [--sid SID]
//       writes three event profiles (F1 to F3) and their scan profiles under the user's key.
//   q480-buttonapp update [--device NAME]
//       asks the service to draw the profiles again (sets the profiles-update event).
// NAME: the device's friendly name ("Norvy Q480 Scanner" when not given); SID: the user's
// security identifier (this process's user when not given).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

constexpr char kUsage[] =
    "usage: q480-buttonapp run [--device NAME] [--presses N] [--timeout-ms T] [--initial-count C]\n"
    "       q480-buttonapp profiles [--device NAME] [--sid SID]\n"
    "       q480-buttonapp update [--device NAME]\n";
constexpr char16_t kBridgeClass[] = u"7E96528B-B355-40B7-9632-CEA2DD697D7C";
constexpr LONG kMaxChannelCount = 0x7FFFFFFF;

struct Options {
    std::u16string device = u"Norvy Q480 Scanner";
    std::u16string sid;
    long presses = -1;
    long timeoutMs = -1;
    long initialCount = 0;
};

std::u16string ObjectName(const Options& options, std::u16string_view last)
{
    std::u16string name = u"Global\\{";
    name.append(kBridgeClass).append(u"}!").append(options.device).append(u"!").append(last);
    return name;
}

std::u16string UpdateEventName(const Options& options) { return u"Global\\LCDProfilesUpdate " + options.device; }

// The user the HAL service's copies run as: the machine root's owner, who starts them, or root,
// who needs no grant.
std::uint32_t ServiceCopysUser()
{
    struct stat root {};
    return ::stat(platform::MachineRoot().c_str(), &root) == 0 ? root.st_uid : ::geteuid();
}

// The presses: a channel event, the function as the semaphore's count, long when configure is set.
int Run(const Options& options)
{
    platform::UserMaySignal shared(ServiceCopysUser()); // the HAL service signals them, and no one else
    HANDLE simplex = CreateEventW(shared.get(), FALSE, FALSE, ObjectName(options, u"SIMPLEX:CHANNELID!0").c_str());
    HANDLE duplex = CreateEventW(shared.get(), FALSE, FALSE, ObjectName(options, u"DUPLEX:CHANNELID!1").c_str());
    HANDLE configure = CreateEventW(shared.get(), FALSE, FALSE, ObjectName(options, u"Configure").c_str());
    HANDLE update = CreateEventW(shared.get(), FALSE, FALSE, UpdateEventName(options).c_str());
    // Made last: whoever finds the channel semaphore finds the events a press signals.
    HANDLE channels = CreateSemaphoreW(shared.get(), options.initialCount, kMaxChannelCount,
                                       ObjectName(options, u"CHANNELMUX").c_str());
    if (!channels || !simplex || !duplex || !configure || !update) {
        std::fprintf(stderr, "q480-buttonapp: cannot create the application's objects (error %u)\n", GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const HANDLE buttons[] = {simplex, duplex};
    const ULONGLONG end = options.timeoutMs < 0 ? 0 : GetTickCount64() + static_cast<ULONGLONG>(options.timeoutMs);
    long seen = 0;
    while (options.presses < 0 || seen < options.presses) {
        DWORD left = INFINITE;
        if (end) {
            const ULONGLONG now = GetTickCount64();
            if (now >= end)
                return 3;
            left = static_cast<DWORD>(end - now);
        }
        const DWORD woken = WaitForMultipleObjects(2, buttons, FALSE, left);
        if (woken == WAIT_TIMEOUT)
            continue;
        if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1)
            return 1;
        long function = 0;
        while (WaitForSingleObject(channels, 0) == WAIT_OBJECT_0)
            ++function;
        const bool longPress = WaitForSingleObject(configure, 0) == WAIT_OBJECT_0;
        std::printf("press %s function %ld %s\n", woken == WAIT_OBJECT_0 ? "SIMPLEX" : "DUPLEX", function,
                    longPress ? "long" : "short");
        std::fflush(stdout);
        ++seen;
    }
    return 0;
}

void WriteProfile(const std::u16string& base, const char16_t* subkey, const char16_t* name, DWORD transfer,
                  const char16_t* link, const char16_t* scanConfig)
{
    const std::u16string key = base + u"\\EventProfiles\\" + subkey;
    platform::RegistryWriteString(HKEY_USERS, key, u"Name", name);
    platform::RegistryWriteDword(HKEY_USERS, key, u"Transfer", transfer);
    platform::RegistryWriteString(HKEY_USERS, key, u"Link", link);
    platform::RegistryWriteString(HKEY_USERS, key, u"ScanConfig", scanConfig);
}

void WriteScanProfile(const std::u16string& base, const char16_t* name, DWORD dataType, DWORD resolution,
                      DWORD width, DWORD height, const char16_t* clarivo)
{
    const std::u16string key = base + u"\\ScanProfiles\\" + name;
    platform::RegistryWriteDword(HKEY_USERS, key, u"DataType", dataType);
    platform::RegistryWriteDword(HKEY_USERS, key, u"Xresolution", resolution);
    platform::RegistryWriteDword(HKEY_USERS, key, u"PageWidth", width);
    platform::RegistryWriteDword(HKEY_USERS, key, u"PageHeight", height);
    if (clarivo)
        platform::RegistryWriteString(HKEY_USERS, key, u"ClarivoConfig", clarivo);
}

int Profiles(const Options& options)
{
    const std::u16string sid = options.sid.empty() ? platform::CurrentUserSid() : options.sid;
    const std::u16string base = sid + u"\\Software\\Corvane\\Pushlet 4.0\\" + options.device;
    WriteScanProfile(base, u"Colour 300", 4, 300, 8500, 11000, nullptr);
    WriteScanProfile(base, u"Grey 200", 2, 200, 8268, 11693, nullptr);
    WriteScanProfile(base, u"Automatic", 4, 0, 0, 0, u"AutoColorDetect=1;AutoCrop=1");
    WriteProfile(base, u"F1", u"Scan to PDF", 0x10008, u"Folder", u"Colour 300");
    WriteProfile(base, u"F2", u"Archive", 0x30004, u"Folder", u"Grey 200");
    WriteProfile(base, u"F3", u"Mail", 0x20002, u"Mail", u"Automatic");
    std::printf("profiles F1 to F3 written for %s\n", platform::ToUtf8(sid).c_str());
    return 0;
}

int Update(const Options& options)
{
    HANDLE update = OpenEventW(EVENT_MODIFY_STATE, FALSE, UpdateEventName(options).c_str());
    if (!update) {
        std::fprintf(stderr, "q480-buttonapp: no application runs for %s\n", platform::ToUtf8(options.device).c_str());
        return 1;
    }
    SetEvent(update);
    CloseHandle(update);
    return 0;
}

bool ParseNumber(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *text && !*end && value >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    const std::string action = argv[1];
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 64;
        }
        const char* value = argv[++i];
        const bool ok = option == "--device"          ? (options.device = platform::FromUtf8(value), true)
                        : option == "--sid"           ? (options.sid = platform::FromUtf8(value), true)
                        : option == "--presses"       ? ParseNumber(value, options.presses)
                        : option == "--timeout-ms"    ? ParseNumber(value, options.timeoutMs)
                        : option == "--initial-count" ? ParseNumber(value, options.initialCount)
                                                      : false;
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 64;
        }
    }
    if (action == "run")
        return Run(options);
    if (action == "profiles")
        return Profiles(options);
    if (action == "update")
        return Update(options);
    std::fputs(kUsage, stderr);
    return 64;
}
