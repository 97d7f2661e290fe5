// Device arrival at the service's own scanner object: when a scanner of this model arrives,
// every program copy and data source that no device key names any more is removed.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_ids.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registry_text.h"
#include "scanner.h"
#include "support/service_helpers.h"

namespace halsvc {
namespace {

constexpr DWORD kArrival = 0x8000;
constexpr char16_t kImagingClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr DWORD kMaxValueChars = 260;
// An unregistration run that has not ended by then is left running; the clean-up goes on.
constexpr DWORD kUnregisterWaitMs = 60000;

// An error record through another object's log feature.
#define Q480_LOG_ERROR_OF(client, ...)                                                                   \
    do {                                                                                                 \
        if (((client)._getFeatureFlag() & LEC_ERROR) && (client).GetLogObject())                         \
            (client)._LogFmtError(__VA_ARGS__);                                                          \
    } while (0)

// The running program's full path and the model word, the name of the folder that holds it.
struct RunningProgram {
    std::u16string path;
    std::u16string modelWord;
};

std::optional<RunningProgram> ThisProgram()
{
    char16_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    RunningProgram program{std::u16string(buffer, length), {}};
    const auto lastSlash = program.path.rfind(u'\\');
    if (lastSlash == std::u16string::npos || lastSlash == 0)
        return std::nullopt;
    const auto folderStart = program.path.rfind(u'\\', lastSlash - 1);
    if (folderStart == std::u16string::npos)
        return std::nullopt;
    program.modelWord = program.path.substr(folderStart + 1, lastSlash - folderStart - 1);
    return program;
}

std::u16string WithBackslash(std::u16string folder)
{
    if (folder.empty() || folder.back() != u'\\')
        folder.push_back(u'\\');
    return folder;
}

std::optional<std::u16string> KnownFolder(int csidl)
{
    char16_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path)))
        return std::nullopt;
    return WithBackslash(path);
}

// A path value: a string of at most 260 characters with its terminator.
std::optional<std::u16string> ReadPathValue(HKEY key, const char16_t* name)
{
    return ReadStringValue(key, name, kMaxValueChars);
}

// The names of the files in folder that match pattern (no folders).
std::vector<std::u16string> MatchingFiles(const std::u16string& folder, const std::u16string& pattern)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

enum class Reference { Named, NotNamed, Unknown };

// Whether some imaging device key names path in valueName (compared in lower case); Unknown
// when the class key cannot be read, so that nothing is taken for stale.
Reference IsPathReferencedByDevice(const char16_t* valueName, const std::u16string& path)
{
    const std::u16string wanted = platform::ToLowerAscii(path);
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImagingClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS)
        return Reference::Unknown;
    Reference answer = Reference::NotNamed;
    for (DWORD index = 0; answer == Reference::NotNamed; ++index) {
        char16_t name[256];
        DWORD length = 256;
        const LSTATUS listed = RegEnumKeyExW(classKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS)
            break;
        if (listed != ERROR_SUCCESS) {
            answer = Reference::Unknown;
            break;
        }
        HKEY device = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &device) != ERROR_SUCCESS)
            continue;
        if (auto value = ReadPathValue(device, valueName); value && platform::ToLowerAscii(*value) == wanted)
            answer = Reference::Named;
        RegCloseKey(device);
    }
    RegCloseKey(classKey);
    return answer;
}

class StaleCopyRemoval {
public:
    StaleCopyRemoval(LogClient& log, std::u16string ownPath) : log_(log), ownPath_(std::move(ownPath)) {}

    // False when the device keys cannot be read: then nothing more is removed.
    bool RemovePrograms(const std::u16string& installFolder)
    {
        for (const std::u16string& file : MatchingFiles(installFolder, u"scanhalsvc_*.exe")) {
            const std::u16string path = installFolder + file;
            if (platform::EqualsNoCase(path, ownPath_))
                continue; // the running copy is never stale
            const Reference named = IsPathReferencedByDevice(u"HAL_PATH", path);
            if (named == Reference::Unknown)
                return false;
            if (named == Reference::Named)
                continue;
            const std::optional<bool> shared = DigitInUse(installFolder, path);
            if (!shared)
                return false;
            const std::u16string serviceName = file.substr(0, file.find(u'.'));
            StopService(serviceName.c_str());
            if (*shared)
                DeleteServiceAndAppId(serviceName, file);
            else
                Unregister(installFolder, path);
            DeleteFileW(path.c_str());
        }
        return true;
    }

    bool RemoveDataSources(const std::u16string& folder, const std::u16string& modelWord, const char16_t* valueName)
    {
        for (const std::u16string& file : MatchingFiles(folder, modelWord + u"*.ds")) {
            const Reference named = IsPathReferencedByDevice(valueName, folder + file);
            if (named == Reference::Unknown)
                return false;
            if (named == Reference::Named)
                continue;
            DeleteFileW((folder + file).c_str());
            DeleteFileW((folder + file.substr(0, file.rfind(u'.')) + u".dll").c_str());
        }
        return true;
    }

private:
    // Whether a copy with the same class digit is named by a device key; nullopt when unknown.
    // scanhalsvc_NNNN_D.exe: the path without its last ten characters, '*', its last five.
    std::optional<bool> DigitInUse(const std::u16string& installFolder, const std::u16string& path)
    {
        if (path.size() < 10)
            return false;
        const std::u16string pattern = path.substr(0, path.size() - 10) + u"*" + path.substr(path.size() - 5);
        const std::u16string filePattern = pattern.substr(installFolder.size());
        for (const std::u16string& file : MatchingFiles(installFolder, filePattern)) {
            const Reference named = IsPathReferencedByDevice(u"HAL_PATH", installFolder + file);
            if (named != Reference::NotNamed)
                return named == Reference::Named ? std::optional<bool>(true) : std::nullopt;
        }
        return false;
    }

    // The copy's class registration belongs to the copy in use: only its service and its AppID go.
    void DeleteServiceAndAppId(const std::u16string& serviceName, const std::u16string& file)
    {
        if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
            if (SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_ALL_ACCESS)) {
                DeleteService(service);
                CloseServiceHandle(service);
            } else {
                Q480_LOG_ERROR_OF(log_, u"DeviceEvent: Cannot open service %s", serviceName.c_str());
            }
            CloseServiceHandle(manager);
        } else {
            Q480_LOG_ERROR_OF(log_, u"DeviceEvent: Cannot open service manager");
        }
        HKEY appIds = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_ALL_ACCESS, &appIds) == ERROR_SUCCESS) {
            RegDeleteTreeW(appIds, file.c_str());
            RegCloseKey(appIds);
        }
    }

    // Runs the copy with -UnregServer: program and argument apart, no shell.
    void Unregister(const std::u16string& folder, const std::u16string& path)
    {
        std::u16string commandLine = u"\"" + path + u"\" -UnregServer";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            folder.c_str(), &startup, &started))
            return;
        if (WaitForSingleObject(started.hProcess, kUnregisterWaitMs) != WAIT_OBJECT_0)
            Q480_LOG_ERROR_OF(log_, u"DeviceEvent: %s -UnregServer did not end within %u ms", path.c_str(), kUnregisterWaitMs);
        if (started.hThread && started.hThread != started.hProcess)
            CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }

    LogClient& log_;
    const std::u16string ownPath_;
};

// Whether a root-enumerated device name holds the model's "ImagingDeviceID" ('#' read as '\\').
bool IsOwnRootDevice(const std::u16string& modelWord, std::u16string deviceName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"Software\\Corvane\\" + modelWord).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    const std::optional<std::u16string> imagingDeviceId = ReadPathValue(key, u"ImagingDeviceID");
    RegCloseKey(key);
    if (!imagingDeviceId)
        return false;
    std::replace(deviceName.begin(), deviceName.end(), u'#', u'\\');
    return deviceName.find(*imagingDeviceId) != std::u16string::npos;
}

void RemoveStaleCopies(LogClient& log, const RunningProgram& program)
{
    const std::u16string& modelWord = program.modelWord;
    const auto programFiles = KnownFolder(CSIDL_PROGRAM_FILES);
    const auto windows = KnownFolder(CSIDL_WINDOWS);
    if (!programFiles || !windows)
        return;
    StaleCopyRemoval removal(log, program.path);
    if (!removal.RemovePrograms(*programFiles + u"Corvane\\" + modelWord + u"\\") ||
        !removal.RemoveDataSources(*windows + u"twain_32\\" + modelWord + u"\\", modelWord, u"TWAIN_DS_PATH") ||
        !removal.RemoveDataSources(*windows + u"twain_64\\" + modelWord + u"\\", modelWord, u"TWAIN_64_PATH"))
        Q480_LOG_ERROR_OF(log, u"DeviceEvent: the device keys cannot be read; nothing more is removed");
}

} // namespace

void CZNRHALScannerBase::DeviceEvent(DWORD eventType, const std::u16string& interfaceName, const CLSID&)
{
    if (eventType != kArrival)
        return;
    const std::optional<RunningProgram> program = ThisProgram();
    if (!program)
        return;
    bool ofThisModel = false;
    if (interfaceName.find(u"ROOT") != std::u16string::npos || interfaceName.find(u"root") != std::u16string::npos) {
        ofThisModel = IsOwnRootDevice(program->modelWord, interfaceName);
    } else {
        const UsbIds own = ReadUsbIds(Settings().symbolicName);
        if (own.vendor == 0 || own.product == 0)
            return;
        ofThisModel = ReadUsbIds(interfaceName) == own;
    }
    if (ofThisModel)
        RemoveStaleCopies(*this, *program);
}

} // namespace halsvc
