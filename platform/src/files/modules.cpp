// Modules by Windows name over the dynamic loader: handles are load addresses.
#include "platform/modules.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>

#include "../common/told_once.h"
#include "files_internal.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// References LoadLibraryW handed out, by module handle; each holds one loader reference.
struct LoadedModule {
    void* loaderHandle = nullptr;
    int references = 0;
};
std::mutex g_mutex;
std::map<HMODULE, LoadedModule> g_loaded; // guarded by g_mutex
// Held across a load or an unload, from the loader's open to the module's entry, and across a
// walk of the loader's list, so that a thread reads the loader's record of a library (its name
// too) only once the load that writes it is done. Recursive: a library's initialisation may load
// another or look up a module. Lock order: g_loaderLock, g_mutex, the loader's own locks.
std::recursive_mutex g_loaderLock;

HMODULE BaseOfAddress(const void* address)
{
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

HMODULE BaseOfLoaderHandle(void* loaderHandle)
{
    link_map* map = nullptr;
    if (::dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    return BaseOfAddress(map->l_ld);
}

// A loaded object: its file and its handle.
struct LoadedObject {
    fs::path file;
    HMODULE base = nullptr;
};

// A loaded object as the loader lists it: its file and the address of its first segment.
struct ListedObject {
    fs::path file;
    const void* firstSegment = nullptr;
};

// The program's file under the name it was started by, as Windows names a program started
// through a link: the link's name in its folder, so a copy linked to another copy keeps its own
// name. The kernel's record of the file (every link resolved) when that name no longer leads
// to the running program.
fs::path ProgramFile()
{
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/self/exe", ec);
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (running.empty() || !started || !*started)
        return running;
    const fs::path asStarted = fs::absolute(started, ec);
    if (ec || !fs::equivalent(asStarted, running, ec))
        return running;
    const fs::path folder = fs::canonical(asStarted.parent_path(), ec);
    return ec ? running : folder / asStarted.filename();
}

int CollectObject(dl_phdr_info* info, std::size_t, void* data)
{
    auto& objects = *static_cast<std::vector<ListedObject>*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD)
            continue;
        const auto* address = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        const bool isProgram = objects.empty();
        fs::path file = isProgram ? ProgramFile() : fs::path(info->dlpi_name);
        if (!file.empty())
            objects.push_back({std::move(file), address});
        else if (isProgram)
            objects.push_back({});
        break;
    }
    return 0;
}

// Every loaded object, the program first. The bases are looked up once the loader's list is
// left: asking the loader inside its list walk takes its locks in the opposite order to a
// library load on another thread, and both would wait for ever.
std::vector<LoadedObject> LoadedObjects()
{
    std::vector<ListedObject> listed;
    {
        std::lock_guard walking(g_loaderLock);
        ::dl_iterate_phdr(CollectObject, &listed);
    }
    std::vector<LoadedObject> objects;
    objects.reserve(listed.size());
    for (ListedObject& object : listed)
        objects.push_back({std::move(object.file), BaseOfAddress(object.firstSegment)});
    return objects;
}

HMODULE ProgramModule()
{
    std::vector<LoadedObject> objects = LoadedObjects();
    return objects.empty() ? nullptr : objects.front().base;
}

std::optional<fs::path> ModuleFile(HMODULE module)
{
    for (const LoadedObject& object : LoadedObjects())
        if (object.base == module && !object.file.empty())
            return fs::absolute(object.file).lexically_normal();
    return std::nullopt;
}

// The file names a Windows module name may stand for: "x.dll" -> libx.so, x.so, x.dll.
std::vector<std::string> CandidateNames(const std::u16string& windowsName)
{
    std::u16string stem = windowsName;
    if (stem.size() > 4 && platform::EqualsNoCase(std::u16string_view(stem).substr(stem.size() - 4), u".dll"))
        stem.resize(stem.size() - 4);
    const std::string narrowStem = platform::ToUtf8(stem);
    std::vector<std::string> names{"lib" + narrowStem + ".so", narrowStem + ".so"};
    const std::string given = platform::ToUtf8(windowsName);
    if (given != names[1])
        names.push_back(given);
    return names;
}

std::optional<fs::path> FindInFolder(const fs::path& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (std::optional<std::string> entry = platform::files::FindEntryNoCase(folder, name)) {
            std::error_code ec;
            if (fs::is_regular_file(folder / *entry, ec))
                return folder / *entry;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> EmulatedPathFolders()
{
    std::vector<fs::path> folders;
    const DWORD needed = GetEnvironmentVariableW(u"Path", nullptr, 0);
    if (needed == 0)
        return folders;
    std::u16string value(needed, u'\0');
    value.resize(GetEnvironmentVariableW(u"Path", value.data(), needed));
    std::size_t begin = 0;
    while (begin <= value.size()) {
        std::size_t end = value.find(u';', begin);
        if (end == std::u16string::npos)
            end = value.size();
        const std::u16string_view entry = std::u16string_view(value).substr(begin, end - begin);
        begin = end + 1;
        if (!entry.empty())
            if (std::optional<fs::path> host = platform::HostPath(entry))
                folders.push_back(std::move(*host));
    }
    return folders;
}

bool HasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// The file a module name denotes: a given folder is searched alone, a bare name beside the
// caller, beside the program and along the emulated Path.
std::optional<fs::path> FindModuleFile(const std::u16string& name, const void* callerAddress)
{
    if (HasFolder(name)) {
        std::optional<fs::path> host = platform::HostPath(name);
        if (!host)
            return std::nullopt;
        return FindInFolder(host->parent_path(), CandidateNames(platform::FromUtf8(host->filename().string())));
    }
    const std::vector<std::string> names = CandidateNames(name);
    std::vector<fs::path> folders;
    if (std::optional<fs::path> caller = ModuleFile(BaseOfAddress(callerAddress)))
        folders.push_back(caller->parent_path());
    if (std::optional<fs::path> program = ModuleFile(ProgramModule()))
        folders.push_back(program->parent_path());
    for (fs::path& folder : EmulatedPathFolders())
        folders.push_back(std::move(folder));
    for (const fs::path& folder : folders)
        if (std::optional<fs::path> file = FindInFolder(folder, names))
            return file;
    return std::nullopt;
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

HMODULE FindLoadedModule(const std::u16string& name)
{
    std::optional<fs::path> wantedFile;
    std::vector<std::string> names;
    if (HasFolder(name)) {
        wantedFile = platform::HostPath(name);
        if (!wantedFile)
            return nullptr;
        names = CandidateNames(platform::FromUtf8(wantedFile->filename().string()));
    } else {
        names = CandidateNames(name);
    }
    for (const LoadedObject& object : LoadedObjects()) {
        if (object.file.empty())
            continue;
        const std::u16string fileName = platform::FromUtf8(object.file.filename().string());
        for (const std::string& candidate : names) {
            if (!platform::EqualsNoCase(fileName, platform::FromUtf8(candidate)))
                continue;
            if (!wantedFile || SameFile(object.file.parent_path(), wantedFile->parent_path()))
                return object.base;
        }
    }
    return nullptr;
}

HMODULE Register(void* loaderHandle)
{
    const HMODULE base = BaseOfLoaderHandle(loaderHandle);
    if (!base) {
        ::dlclose(loaderHandle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(g_mutex);
    LoadedModule& entry = g_loaded[base];
    if (entry.references > 0)
        ::dlclose(loaderHandle); // the entry's own loader reference stands for all of ours
    else
        entry.loaderHandle = loaderHandle;
    ++entry.references;
    return base;
}

// The symbol's address (null when missing), or nullopt when the module is not loaded.
std::optional<void*> LookupSymbol(HMODULE module, const char* name)
{
    {
        std::lock_guard lock(g_mutex);
        if (auto it = g_loaded.find(module); it != g_loaded.end())
            return ::dlsym(it->second.loaderHandle, name);
    }
    void* loaderHandle = nullptr;
    if (module == ProgramModule()) {
        loaderHandle = ::dlopen(nullptr, RTLD_NOW);
    } else {
        std::optional<fs::path> file = ModuleFile(module);
        if (!file)
            return std::nullopt;
        loaderHandle = ::dlopen(file->c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    if (!loaderHandle)
        return std::nullopt;
    void* symbol = ::dlsym(loaderHandle, name);
    ::dlclose(loaderHandle);
    return symbol;
}

} // namespace

HMODULE LoadLibraryW(const char16_t* fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name(fileName, platform::WideLength(fileName));
    std::optional<fs::path> file;
    if (HMODULE loaded = FindLoadedModule(name))
        file = ModuleFile(loaded);
    if (!file)
        file = FindModuleFile(name, __builtin_return_address(0));
    if (!file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard loading(g_loaderLock);
    void* loaderHandle = file == ModuleFile(ProgramModule()) ? ::dlopen(nullptr, RTLD_NOW)
                                                              : ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaderHandle) {
        const char* reason = ::dlerror();
        platform::LogLine("platform: cannot load %s: %s\n", file->c_str(), reason ? reason : "unknown reason");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return Register(loaderHandle);
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    if (!name || reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!module)
        module = ProgramModule();
    std::optional<void*> symbol = LookupSymbol(module, name);
    if (!symbol) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The loader also searches a module's dependencies; Windows looks at the module's own exports.
    if (!*symbol || BaseOfAddress(*symbol) != module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(*symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard unloading(g_loaderLock);
    std::lock_guard lock(g_mutex);
    auto it = g_loaded.find(module);
    if (it == g_loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second.references == 0) {
        ::dlclose(it->second.loaderHandle);
        g_loaded.erase(it);
    }
    return TRUE;
}

HMODULE GetModuleHandleW(const char16_t* moduleName)
{
    HMODULE module = moduleName ? FindLoadedModule(std::u16string(moduleName, platform::WideLength(moduleName)))
                                : ProgramModule();
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size)
{
    std::optional<fs::path> file = ModuleFile(module ? module : ProgramModule());
    if (!file) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string path = platform::WindowsPath(*file);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(buffer, path.size());
    buffer[path.size()] = u'\0';
    return static_cast<DWORD>(path.size());
}

namespace platform {

HMODULE ModuleOfAddress(const void* address)
{
    HMODULE module = BaseOfAddress(address);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

} // namespace platform

namespace platform::files {

std::optional<fs::path> ModuleFileByName(const std::u16string& name, const void* callerAddress)
{
    return FindModuleFile(name, callerAddress);
}

} // namespace platform::files
