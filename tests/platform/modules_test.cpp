// Modules by Windows name: loading beside the caller and along the emulated Path, binding
// exports, reference counts, module handles and file names.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "child_process.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

using AnswerFunction = int (*)();
using OwnModuleFunction = HMODULE (*)();

std::u16string FileNameOf(HMODULE module)
{
    char16_t buffer[1024];
    const DWORD length = GetModuleFileNameW(module, buffer, 1024);
    return std::u16string(buffer, length < 1024 ? length : 0);
}

class ModulesTest : public testing_support::MachineRootTest {};

// Answers 0 when the program's file name is args[0] (a Windows path).
Q480_TEST_CHILD(program_file_name_is)
{
    return args.size() == 1 && FileNameOf(nullptr) == platform::FromUtf8(args[0]) ? 0 : 1;
}

// The program started as hostPath checks its own file name against expected; its exit code.
DWORD RunAndCheckFileName(const fs::path& hostPath, const std::u16string& expected)
{
    HANDLE child = platform::SpawnProcess(hostPath, {u"--child", u"program_file_name_is", expected});
    DWORD exitCode = STILL_ACTIVE;
    if (child && WaitForSingleObject(child, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(child, &exitCode);
    CloseHandle(child);
    return exitCode;
}

TEST_F(ModulesTest, TheProgramsModuleAndFileName)
{
    const HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(&FileNameOf)), program);
    EXPECT_EQ(FileNameOf(nullptr), platform::WindowsPath(testing_support::SelfExecutable()));
    EXPECT_EQ(FileNameOf(program), FileNameOf(nullptr));

    char16_t small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), FileNameOf(nullptr).substr(0, 4));

    int onTheStack = 0;
    EXPECT_EQ(platform::ModuleOfAddress(&onTheStack), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A program started through a link is named by the link, in the link's folder (its own folder
// named without links), as long as the link leads to it.
TEST_F(ModulesTest, AProgramStartedThroughALinkHasTheLinksName)
{
    const fs::path folder = root_.path() / "programs";
    fs::create_directories(folder / "real");
    fs::create_symlink(folder / "real", folder / "via");
    const fs::path link = folder / "real" / "linked_0000_5";
    fs::create_symlink(testing_support::SelfExecutable(), link);
    EXPECT_EQ(RunAndCheckFileName(link, platform::WindowsPath(link)), 0u);
    EXPECT_EQ(RunAndCheckFileName(folder / "via" / "linked_0000_5", platform::WindowsPath(link)), 0u);
}

TEST_F(ModulesTest, LoadsByWindowsNameBesideTheCallerAndBindsExports)
{
    const HMODULE module = LoadLibraryW(u"Q480TestMod.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadLibraryW(u"q480testmod"), module); // same module, second reference

    auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(module, "Q480TestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto ownModule = reinterpret_cast<OwnModuleFunction>(GetProcAddress(module, "Q480TestOwnModule"));
    ASSERT_NE(ownModule, nullptr);
    EXPECT_EQ(ownModule(), module);
    EXPECT_EQ(GetModuleHandleW(u"q480testmod.dll"), module);
    EXPECT_EQ(platform::HostPath(FileNameOf(module)), testing_support::SelfExecutable().parent_path() / "libq480testmod.so");

    EXPECT_EQ(GetProcAddress(module, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr); // a dependency's export is not the module's
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_NE(GetModuleHandleW(u"q480testmod.dll"), nullptr); // one reference left
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Threads loading and freeing one library at once while another asks for module file names:
// none waits for another for ever inside the loader, and every load binds the one module.
TEST_F(ModulesTest, LoadsOnSeveralThreadsAndNameLookupsGoOnSideBySide)
{
    constexpr int kRounds = 300;
    constexpr int kLoaders = 2;
    std::atomic<int> loaded{0};
    std::vector<std::thread> loaders;
    for (int loader = 0; loader < kLoaders; ++loader)
        loaders.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const HMODULE module = LoadLibraryW(u"q480testmod");
                if (module && GetProcAddress(module, "Q480TestAnswer") && FreeLibrary(module))
                    ++loaded;
            }
        });
    for (int round = 0; round < kRounds; ++round)
        EXPECT_FALSE(FileNameOf(nullptr).empty());
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(loaded, kLoaders * kRounds);
}

TEST_F(ModulesTest, SearchesTheEmulatedPathAndTakesFullWindowsPaths)
{
    const fs::path tools = root_.path() / "c" / "Tools";
    fs::create_directories(tools);
    fs::copy_file(testing_support::SelfExecutable().parent_path() / "libq480testmod.so", tools / "libq480copy.so");

    EXPECT_EQ(LoadLibraryW(u"q480copy.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    char16_t oldPath[1024];
    ASSERT_GT(GetEnvironmentVariableW(u"Path", oldPath, 1024), 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Windows;C:\\tools"));
    const HMODULE module = LoadLibraryW(u"q480copy.dll");
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", oldPath));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(FileNameOf(module), u"C:\\Tools\\libq480copy.so");
    EXPECT_EQ(LoadLibraryW(u"c:\\TOOLS\\Q480COPY.DLL"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));

    EXPECT_EQ(LoadLibraryW(u"C:\\Tools\\absent.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(u"absent.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
