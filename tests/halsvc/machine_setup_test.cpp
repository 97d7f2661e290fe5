// The machine set-up's HAL service copy: placed where HAL_PATH names it and registered as a
// service, started and stopped through the service manager, and taken away again; a copy whose
// class digit another copy shares leaves that copy registered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "emulator/sheets.h"
#include "installed_copies.h"
#include "other_user.h"
#include "platform/com/guid.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/version_info.h"
#include "temp_machine_root.h"
#include "znr/znr_session.h"

namespace {

namespace fs = std::filesystem;
using namespace installed_copies;

constexpr char16_t kClass0[] = u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}";
constexpr char16_t kAppId0[] = u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}";

std::u16string Quoted(const std::u16string& path) { return u"\"" + path + u"\""; }

std::optional<std::u16string> Class0Server()
{
    return platform::RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(kClass0) + u"\\LocalServer32",
                                        u"");
}

std::optional<std::u16string> AppId0Service()
{
    return platform::RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\" + std::u16string(kAppId0), u"LocalService");
}

std::optional<std::u16string> Class5Server()
{
    return platform::RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\{82B85E50-15FC-4AA1-A70B-63CF52E41FD8}\\LocalServer32",
                                        u"");
}

// Runs a program with one switch and waits for it; its exit code (STILL_ACTIVE when it did not end).
DWORD RunToItsEnd(const fs::path& program, const char16_t* option)
{
    HANDLE run = platform::SpawnProcess(program, {option});
    DWORD exitCode = STILL_ACTIVE;
    if (run && WaitForSingleObject(run, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(run, &exitCode);
    CloseHandle(run);
    return exitCode;
}

// The FileVersion text of a module file (a Windows path), as the driver reads it; empty without one.
std::u16string FileVersion(const std::u16string& file)
{
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    std::vector<BYTE> block(size);
    void* text = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &text, &length) || length == 0)
        return {};
    return std::u16string(static_cast<const char16_t*>(text), length - 1);
}

std::string FileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using MachineSetupTest = testing_support::MachineRootTest;

// The data sources the device key names are in place once installed: the 64-bit one from beside
// the set-up with its version, which the driver reports, and the 32-bit one (the file
// Q480_TWAIN_DS32 names here) that the button application's bridge loads; one that is not built
// is told and the installation goes on. They go with the last scanner whose key names them.
TEST_F(MachineSetupTest, InstallPlacesTheDataSourcesTheDeviceKeyNamesAndTheLastRemoveTakesThem)
{
    const fs::path dataSource32 = root_.path() / "built-32-bit-data-source";
    std::ofstream(dataSource32) << "the 32-bit data source";
    setenv("Q480_TWAIN_DS32", dataSource32.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("Q480_TWAIN_DS32"); }
    } unset;
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    ASSERT_EQ(MachineSetUp("install", "1"), 0);
    const std::u16string key = platform::DeviceClassKeyPath(u"0000");
    const std::u16string path32 = platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"TWAIN_DS_PATH").value_or(u"");
    const std::u16string path64 = platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"TWAIN_64_PATH").value_or(u"");
    EXPECT_EQ(FileText(HostFile(path32)), "the 32-bit data source") << platform::ToUtf8(path32);
    EXPECT_EQ(FileVersion(path64), u"1, 0, 0, 3") << platform::ToUtf8(path64);

    ASSERT_EQ(MachineSetUp("remove", "0"), 0);
    EXPECT_TRUE(fs::exists(HostFile(path32)) && fs::exists(HostFile(path64))) << "instance 0001 names them still";
    ASSERT_EQ(MachineSetUp("remove", "1"), 0);
    EXPECT_FALSE(fs::exists(HostFile(path32)));
    EXPECT_FALSE(fs::exists(HostFile(path64)));

    fs::remove(dataSource32);
    const auto run = testing_support::RunProgram("q480-machine-setup", {"install"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("the 32-bit TWAIN data source is not built (no " + dataSource32.string() +
                           "): nothing is at " + platform::ToUtf8(path32)),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(HostFile(path32)));
    EXPECT_EQ(FileVersion(path64), u"1, 0, 0, 3");
}

TEST_F(MachineSetupTest, InstallPlacesARegisteredServiceCopyThatStartsAndRemoveTakesItAway)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    const std::u16string program = HalPath(u"0000");
    ASSERT_TRUE(fs::exists(HostFile(program))) << platform::ToUtf8(program);
    EXPECT_TRUE(fs::exists(HostFile(program).parent_path() / "scanlld.so"));
    EXPECT_EQ(ServiceCommand(u"scanhalsvc_0000_0"), Quoted(program));
    EXPECT_EQ(Class0Server(), Quoted(program));
    EXPECT_EQ(AppId0Service(), u"scanhalsvc_0000_0");
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"HAL_CLSID"),
              kClass0);
    // What a client loads is registered too: the in-process HAL named by the class key.
    const auto inProcClass =
        platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"INPROC_CLSID");
    ASSERT_TRUE(inProcClass);
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + *inProcClass + u"\\InprocServer32"));
    // And the session class the service asks who is at the console.
    const std::u16string sessionClass = platform::GuidToString(CLSID_ZNRSessionLauncher);
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + sessionClass + u"\\LocalServer32"));
    // The copy runs as a service over the driver beside it and the scanner.
    const auto identity = emulator::IdentityFor(0);
    auto scanner = std::make_unique<emulator::EmulatedScanner>(
        emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
    ASSERT_TRUE(scanner->Start());
    ASSERT_EQ(Sc("start", u"scanhalsvc_0000_0"), 0);
    ASSERT_EQ(StateAfter(u"scanhalsvc_0000_0", SERVICE_START_PENDING), SERVICE_RUNNING);
    EXPECT_EQ(Sc("stop", u"scanhalsvc_0000_0"), 0);
    ASSERT_EQ(Sc("start", u"scanhalsvc_0000_0"), 0) << "a stop has waited for the service to stop";
    EXPECT_EQ(Sc("stop", u"scanhalsvc_0000_0"), 0);
    scanner.reset();

    ASSERT_EQ(MachineSetUp("remove", "0"), 0);
    EXPECT_FALSE(fs::exists(HostFile(program)));
    EXPECT_FALSE(fs::exists(HostFile(program).parent_path() / "scanlld.so"));
    EXPECT_FALSE(ServiceCommand(u"scanhalsvc_0000_0"));
    for (const std::u16string& gone :
         {u"CLSID\\" + std::u16string(kClass0), u"AppID\\" + std::u16string(kAppId0),
          std::u16string(u"AppID\\scanhalsvc_0000_0.EXE"), std::u16string(u"ZNRHALQ480Service.ZNRHALQ480_0")})
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, gone)) << platform::ToUtf8(gone);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000")));
}

TEST_F(MachineSetupTest, RemovingACopyThatSharesItsClassDigitLeavesTheOtherCopyRegistered)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    ASSERT_EQ(MachineSetUp("install", "10"), 0); // scanhalsvc_0010_0: the class and AppID of digit 0 now name it
    const std::u16string first = HalPath(u"0000"), second = HalPath(u"0010");
    EXPECT_EQ(Class0Server(), Quoted(second));
    EXPECT_EQ(AppId0Service(), u"scanhalsvc_0010_0");

    ASSERT_EQ(MachineSetUp("remove", "10"), 0);
    EXPECT_FALSE(fs::exists(HostFile(second)));
    EXPECT_FALSE(ServiceCommand(u"scanhalsvc_0010_0"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"AppID\\scanhalsvc_0010_0.EXE"));
    EXPECT_EQ(Class0Server(), Quoted(first));
    EXPECT_EQ(AppId0Service(), u"scanhalsvc_0000_0");
    EXPECT_EQ(ServiceCommand(u"scanhalsvc_0000_0"), Quoted(first));
    EXPECT_TRUE(fs::exists(HostFile(first).parent_path() / "scanlld.so"));
}

// A copy placed as a link to another copy is the copy its own name says: it registers class 5
// and its service under that name, and the linked-to copy keeps class 0.
TEST_F(MachineSetupTest, ACopyLinkedToAnotherCopyRegistersUnderItsOwnName)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    const std::u16string first = HalPath(u"0000");
    const fs::path link = HostFile(first).parent_path() / "scanhalsvc_0000_5";
    fs::create_symlink(HostFile(first), link);
    EXPECT_EQ(RunToItsEnd(link, u"-Service"), 0u);
    const std::u16string linked = platform::WindowsPath(link);
    EXPECT_EQ(ServiceCommand(u"scanhalsvc_0000_5"), Quoted(linked));
    EXPECT_EQ(Class5Server(), Quoted(linked));
    EXPECT_EQ(Class0Server(), Quoted(first));
    EXPECT_EQ(AppId0Service(), u"scanhalsvc_0000_0");
}

// A copy whose name holds no four-character class-key instance registers its class with the
// empty server path its empty MODULE says, not a pair of quotes.
TEST_F(MachineSetupTest, ACopyWithoutAClassKeyInstanceRegistersAnEmptyServerPath)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    const fs::path copy = HostFile(HalPath(u"0000")).parent_path() / "scanhalsvc_01_5";
    fs::copy_file(HostFile(HalPath(u"0000")), copy);
    RunToItsEnd(copy, u"-RegServer"); // fails at the end: there is no class key to name the class in
    EXPECT_EQ(Class5Server(), u"");
}

// An emulated scanner is never installed over a real one's instance: its entry and class key stay.
TEST_F(MachineSetupTest, InstallLeavesARealScannersInstanceAlone)
{
    platform::DeviceEntry real = platform::ScannerDeviceEntry(u"0000", u"REAL01");
    real.usbLocation = u"1-4";
    real.present = true;
    ASSERT_TRUE(platform::InstallScannerDevice(real, platform::ScannerFriendlyName(0)));
    const auto run = testing_support::RunProgram("q480-machine-setup", {"install", "--instance", "0"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "q480-machine-setup: instance 0000 is the real scanner at USB 1-4; choose another --instance\n");
    const auto devices = platform::ListDevices(false);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.front().usbLocation, u"1-4");
    EXPECT_EQ(devices.front().interfacePath, real.interfacePath);
    EXPECT_FALSE(HalPath(u"0000").empty()) << "the class key keeps its HAL_PATH";
    EXPECT_FALSE(ServiceCommand(u"scanhalsvc_0000_0")) << "no copy registered over it";
}

// An emulated scanner is connected while its emulator serves it: right after the set-up, with no
// emulator ever started, the client lists it not connected and says to start the emulator; a
// set-up run again while the emulator serves leaves it connected.
TEST_F(MachineSetupTest, AnInstalledScannerIsConnectedOnlyOnceItsEmulatorServesIt)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    const auto list = testing_support::RunProgram("q480-scan", {"-L"});
    EXPECT_NE(list.out.find("Norvy Q480 Scanner"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find(", not connected\n"), std::string::npos) << list.out;
    const auto scan = testing_support::RunProgram("q480-scan", {"-p"});
    EXPECT_EQ(scan.exitCode, 3);
    EXPECT_NE(scan.err.find("the emulated scanner is not connected (start q480-emulator"), std::string::npos) << scan.err;

    const auto identity = emulator::IdentityFor(0);
    emulator::EmulatedScanner scanner({identity.instance, identity.serialNumber, false});
    ASSERT_TRUE(scanner.Start());
    for (const char* step : {"served", "installed again while served"}) {
        SCOPED_TRACE(step);
        const auto served = testing_support::RunProgram("q480-scan", {"-L"});
        EXPECT_NE(served.out.find("Norvy Q480 Scanner"), std::string::npos) << served.err;
        EXPECT_EQ(served.out.find("not connected"), std::string::npos) << served.out;
        ASSERT_EQ(MachineSetUp("install", "0"), 0);
    }
}

// Two scanners served, each by its own copy: -d (--device-name) scans the one -L lists under that
// name and feeds nothing from the other; a listed scanner that is not connected is told so, and a
// name -L does not list is a bad value that names those it does.
TEST_F(MachineSetupTest, TheDeviceNameChoosesWhichOfTwoScannersScans)
{
    ASSERT_EQ(MachineSetUp("install", "0"), 0);
    ASSERT_EQ(MachineSetUp("install", "1"), 0);
    std::vector<std::unique_ptr<emulator::EmulatedScanner>> scanners;
    for (unsigned index : {0u, 1u}) {
        if (index == 1) {
            const auto notServed = testing_support::RunProgram("q480-scan", {"-d", "0001"});
            EXPECT_EQ(notServed.exitCode, 3);
            EXPECT_EQ(notServed.err, "q480-scan: device 0001: Norvy Q480 Scanner #2 is not connected (q480-scan -L "
                                     "lists the scanners)\n");
        }
        const auto identity = emulator::IdentityFor(index);
        scanners.push_back(std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false}));
        ASSERT_TRUE(scanners.back()->Start());
    }
    const auto list = testing_support::RunProgram("q480-scan", {"-L"});
    ASSERT_NE(list.out.find("device 0001: "), std::string::npos) << list.out;
    const fs::path out = root_.path() / "out";
    fs::create_directories(out);
    for (const char* chosen : {"1", "0"}) {
        SCOPED_TRACE(std::string("device 000") + chosen);
        const bool second = chosen[0] == '1';
        for (auto& scanner : scanners)
            scanner->model().LoadSheets(std::vector<emulator::Sheet>(2, emulator::Sheet{{}, {}, 40}));
        const std::string name = std::string("000") + chosen;
        // Both spellings: "-d NAME" and "--device-name=NAME".
        std::vector<std::string> args = second ? std::vector<std::string>{"-d", name}
                                               : std::vector<std::string>{"--device-name=" + name};
        args.insert(args.end(), {"--mode", "Gray", "--resolution", "100", "--batch=" + (out / (name + "-%d.png")).string()});
        const auto scan = testing_support::RunProgram("q480-scan", args, 180000);
        EXPECT_EQ(scan.exitCode, 0) << scan.err;
        EXPECT_TRUE(fs::exists(out / (name + "-2.png")));
        EXPECT_EQ(scanners[second ? 1 : 0]->model().DeliveredSides().size(), 2u) << "the named scanner scans";
        EXPECT_TRUE(scanners[second ? 0 : 1]->model().DeliveredSides().empty()) << "the other feeds nothing";
    }

    const auto unknown = testing_support::RunProgram("q480-scan", {"-d", "0002"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "q480-scan: no scanner is named '0002' (the names q480-scan -L lists: 0000, 0001)\n");
    for (const char16_t* copy : {u"scanhalsvc_0000_0", u"scanhalsvc_0001_1"})
        Sc("stop", copy);
}

// As "nobody": lists the scanners; 0 when the listing says the scanner is connected or not as
// args[0] says ("connected", "not connected"), with the listing on standard error otherwise.
Q480_TEST_CHILD(list_scanners_as_nobody)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const auto list = testing_support::RunProgram("q480-scan", {"-L"});
    const bool named = list.out.find("Norvy Q480 Scanner") != std::string::npos;
    const bool notConnected = list.out.find(", not connected") != std::string::npos;
    if (list.exitCode == 0 && named && notConnected == (args.at(0) == "not connected"))
        return 0;
    std::fprintf(stderr, "exit code %d, listed:\n%s%s", list.exitCode, list.out.c_str(), list.err.c_str());
    return 21;
}

// Installs copy 0 in `root`, shared with other users as it stands and with the keys the set-up
// wrote.
bool InstallInASharedRoot(const testing_support::TempMachineRoot& root)
{
    root.ShareWithOtherUsers();
    if (MachineSetUp("install", "0") != 0)
        return false;
    root.ShareWithOtherUsers();
    return true;
}

// Another user whom the copy serves is told what the root's owner is told of the scanner's
// presence; the list it reads stays the owner's to write.
TEST_F(MachineSetupTest, AnotherUsersClientSeesWhetherTheScannerIsConnected)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_TRUE(InstallInASharedRoot(root_));
    const auto identity = emulator::IdentityFor(0);
    {
        emulator::EmulatedScanner scanner({identity.instance, identity.serialNumber, false});
        ASSERT_TRUE(scanner.Start());
        testing_support::ChildProcess connected("list_scanners_as_nobody", {"connected"});
        EXPECT_EQ(connected.Wait(), 0);
    }
    ASSERT_TRUE(platform::SetDevicePresent(identity.instance, false));
    testing_support::ChildProcess absent("list_scanners_as_nobody", {"not connected"});
    EXPECT_EQ(absent.Wait(), 0);
    struct stat list {};
    ASSERT_EQ(::stat((root_.path() / "device-list").c_str(), &list), 0);
    EXPECT_EQ(list.st_mode & 0777, 0755u);
}

// As "nobody": plants a tree of args[0] links at each of the names args[2...] of the namespace
// folder args[1].
Q480_TEST_CHILD(plant_trees_at_names)
{
    if (!testing_support::BecomeNobody())
        return 20;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!testing_support::PlantTree(args.at(1), args[i], std::stoi(args.at(0)))) {
            std::fprintf(stderr, "cannot plant a tree at %s: %s\n", args[i].c_str(), std::strerror(errno));
            return 21;
        }
    }
    return 0;
}

// The names of the objects in the machine's global namespace.
std::set<std::string> GlobalObjectNames()
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::MachineRoot() / "objects" / "global", ec)) {
        if (entry.path().filename().string().starts_with("o-"))
            names.insert(entry.path().filename());
    }
    return names;
}

// The global names once a starting copy has made its own: a running copy still opens its own
// scanner object on a thread of its own, so its names are those that stay a second unchanged,
// two of them at least.
std::set<std::string> NamesOnceSettled(const std::set<std::string>& before)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::set<std::string> names = GlobalObjectNames();
    for (auto unchangedSince = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::set<std::string> now = GlobalObjectNames();
        if (now != names) {
            names = std::move(now);
            unchangedSince = std::chrono::steady_clock::now();
        }
        const auto made =
            std::count_if(names.begin(), names.end(), [&](const std::string& name) { return !before.contains(name); });
        if (made >= 2 && std::chrono::steady_clock::now() - unchangedSince >= std::chrono::seconds(1))
            break;
    }
    return names;
}

// Where the folder open at fd is now, as the kernel names it (" (deleted)" once it is removed).
std::string FolderNow(int fd)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Another user plants trees at the names of the objects a copy makes while it is stopped; the
// scan whose activation starts the copy again scans: the copy takes its names back without
// paying for what was planted, each tree moved whole out of the namespace in one rename and
// removed later (followed through a folder descriptor held from its planting on).
TEST_F(MachineSetupTest, TreesAnotherUserPlantsAtACopysNamesLeaveTheScanThatStartsItScanning)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_TRUE(InstallInASharedRoot(root_));
    const auto identity = emulator::IdentityFor(0);
    emulator::EmulatedScanner scanner({identity.instance, identity.serialNumber, false});
    ASSERT_TRUE(scanner.Start());
    const std::set<std::string> before = GlobalObjectNames();
    ASSERT_EQ(Sc("start", u"scanhalsvc_0000_0"), 0);
    ASSERT_EQ(StateAfter(u"scanhalsvc_0000_0", SERVICE_START_PENDING), SERVICE_RUNNING);
    const std::set<std::string> running = NamesOnceSettled(before);
    StopAndWait(u"scanhalsvc_0000_0");
    // Each name the copy made that is free again (a record the copy held to its end stays).
    std::vector<std::string> planting{"20000", (root_.path() / "objects" / "global").string()};
    const std::set<std::string> stopped = GlobalObjectNames();
    for (const std::string& name : running) {
        if (!before.contains(name) && !stopped.contains(name))
            planting.push_back(name);
    }
    ASSERT_GE(planting.size(), 2u + 2) << "the copy's own names";
    testing_support::ChildProcess planter("plant_trees_at_names", planting);
    ASSERT_EQ(planter.Wait(120000), 0);
    std::vector<int> trees;
    for (std::size_t i = 2; i < planting.size(); ++i) {
        trees.push_back(::open((root_.path() / "objects" / "global" / planting[i]).c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_GE(trees.back(), 0) << planting[i];
    }

    scanner.model().LoadSheets(std::vector<emulator::Sheet>(2, emulator::SheetOfLength(emulator::kLetterLength)));
    fs::create_directories(root_.path() / "out");
    const auto scan = testing_support::RunProgram(
        "q480-scan", {"--resolution", "100", "--batch=" + (root_.path() / "out" / "page-%d.png").string()}, 180000);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_TRUE(fs::exists(root_.path() / "out" / "page-2.png"));
    StopAndWait(u"scanhalsvc_0000_0");
    const std::string setAside = (root_.path() / "to-remove").string() + "/";
    for (std::size_t i = 0; i < trees.size(); ++i) {
        EXPECT_TRUE(FolderNow(trees[i]).starts_with(setAside))
            << "the tree at " << planting[i + 2] << " is now " << FolderNow(trees[i]);
        ::close(trees[i]);
    }
}

// As "nobody": plants a link at the rule's name (args[0]) to a file of root's (args[1]).
Q480_TEST_CHILD(plant_rule_link)
{
    if (!testing_support::BecomeNobody())
        return 20;
    return ::symlink(args.at(1).c_str(), args.at(0).c_str()) == 0 ? 0 : 21;
}

TEST_F(MachineSetupTest, TheUdevRuleIsWrittenAsANewFileNotThroughALinkAnotherUserPlanted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const fs::path rules = root_.path() / "rules";
    const fs::path secret = root_.path() / "secret";
    std::ofstream(secret) << "root's own";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(rules));
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(rules, fs::perms::all);
    const fs::path rule = rules / "60-q480-scanner.rules";
    testing_support::ChildProcess planter("plant_rule_link", {rule.string(), secret.string()});
    ASSERT_EQ(planter.Wait(), 0);

    const auto run = testing_support::RunProgram("q480-machine-setup", {"install-udev-rule", "--rules-dir", rules.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::ifstream kept(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's own") << "written through the link";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rule)));
    std::ifstream written(rule);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(written), {}).find("1a2b"), std::string::npos);
}

} // namespace
