// A registered copy of the service program run as a service through the platform's service
// manager over the driver double and the emulated scanner: its registration, device arrival
// and removal (the scanner plugged and unplugged), suspend and resume, session changes and
// the stop, followed through the driver double's call journal.
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service_copy.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"

namespace {

using halsvc_test::Eventually;
using halsvc_test::ServiceCopy;

// kClass1 and kClass1Text spell the same GUID, one for CoCreateInstance and one for comparing
// registry text, so they must change together.
constexpr CLSID kClass1{0x437FEF66, 0x1CDD, 0x42F5, {0x9F, 0x90, 0x62, 0x0D, 0x1E, 0xB3, 0x51, 0x67}};
constexpr char16_t kClass1Text[] = u"{437FEF66-1CDD-42F5-9F90-620D1EB35167}";
constexpr char16_t kAppId1[] = u"{642EAE2D-CEE3-4D5C-A0EE-B5B02222F378}";
// The ids above, the key 0001 in ClassKey and the ProgID ending in _1 that the registration test
// expects all belong to this name; another copy name needs new values for them.
constexpr char16_t kCopyName[] = u"scanhalsvc_0001_1";
// These codes are matched against the first column of the journal, which Journal reads as
// hexadecimal.
constexpr DWORD kSessionStateChanged = 0x94000018;
constexpr DWORD kOpen = 0x48000004;
constexpr DWORD kClose = 0x80000005;

// One call of the driver double's journal.
struct JournalCall {
    DWORD code;
    unsigned long long device;
    DWORD word;
};

// Reads the whole journal again on every call, so a condition polled through Eventually sees the
// calls added since its last try. A file that does not exist yet gives an empty list, which counts
// as no calls.
std::vector<JournalCall> Journal()
{
    std::vector<JournalCall> calls;
    std::ifstream file(platform::MachineRoot() / "fake-lld-calls.txt");
    std::string code, device, word;
    // Each call is three hexadecimal fields separated by white space; the loop ends at the first
    // triple that cannot be read in full.
    while (file >> code >> device >> word)
        calls.push_back({static_cast<DWORD>(std::stoul(code, nullptr, 16)), std::stoull(device, nullptr, 16),
                         static_cast<DWORD>(std::stoul(word, nullptr, 16))});
    return calls;
}

// The session-state words the driver was given, with the device they were given for.
std::vector<std::pair<unsigned long long, DWORD>> SessionWords()
{
    // Journal order is kept, because the service test takes the size of this list as a mark and
    // later looks just at the entries behind it.
    std::vector<std::pair<unsigned long long, DWORD>> words;
    for (const JournalCall& call : Journal())
        if (call.code == kSessionStateChanged)
            words.emplace_back(call.device, call.word);
    return words;
}

// Counts from the start of the journal, not from the previous step, so the expected numbers in a
// test grow: opens go 1, 3, 4 and closes 1, 2.
int CountOf(DWORD code)
{
    const auto calls = Journal();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [code](const auto& c) { return c.code == code; }));
}

std::u16string ClassKey() { return platform::DeviceClassKeyPath(u"0001"); }

class ServiceEventsTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        identity_ = emulator::IdentityFor(1);
        ASSERT_TRUE(emulator::InstallScanner(identity_));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        // An ASSERT inside Install only leaves Install itself; this wrapper makes its failure end
        // SetUp too, so that no test body runs without the program in place.
        ASSERT_NO_FATAL_FAILURE(copy_.Install(FAKE_LLD_FOLDER));
    }
    // Runs after a failed test as well, and before the fixture's members are destroyed, so the
    // service ends while the emulated scanner still exists. Stop ignores the control tool's exit
    // code and returns at once when no process id is reported, so a copy that was never registered
    // or has already stopped does no harm here.
    void TearDown() override { copy_.Stop(); }

    // True only when the scanner's named event exists and is signalled. An event that cannot be
    // opened counts as offline, which is why this can also be asked after the service has ended.
    bool Online()
    {
        const std::u16string name = u"Global\\ZNR_VID_1A2B_PID_0507#" + platform::FromUtf8(identity_.serialNumber) + u"_ON";
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        // A timeout of zero reads the present state without blocking; callers that expect a change
        // wrap Online in Eventually.
        const bool signalled = event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        if (event)
            CloseHandle(event);
        return signalled;
    }

    emulator::ScannerIdentity identity_;
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    ServiceCopy copy_{kCopyName};
};

TEST_F(ServiceEventsTest, RegistrationWritesExactlyItsKeysAndUnregistrationTakesThemAway)
{
    const std::u16string appId = std::u16string(u"AppID\\") + kAppId1;
    const std::u16string classKey = std::u16string(u"CLSID\\") + kClass1Text;
    const std::u16string progId = u"ZNRHALQ480Service.ZNRHALQ480_1";
    // Run returns after the program has exited, so the registry can be read straight away without
    // polling.
    ASSERT_EQ(copy_.Run(u"-Service"), 0);
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, appId, u""), kCopyName);
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, appId, u"LocalService"), kCopyName);
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\scanhalsvc_0001_1.EXE", u"AppID"), kAppId1);
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, progId, u""), u"ZNRHALQ480_1 Class");
    // The ProgID is followed in two steps: CurVer leads to the name ending in .1, and that name's
    // CLSID key leads to the class.
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, progId + u"\\CurVer", u""), progId + u".1");
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, progId + u".1\\CLSID", u""), kClass1Text);
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey, u"AppID"), kAppId1);
    // The path contains a space in Program Files, so the registered command line has to carry the
    // quotes that QuotedProgram adds.
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u""),
              copy_.QuotedProgram());
    EXPECT_TRUE(platform::RegistryKeyExists(
        HKEY_CLASSES_ROOT, classKey + u"\\Implemented Categories\\{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}"));
    // A copy numbered 1 must leave the ProgID numbered 0 alone, since differently numbered copies
    // can be registered side by side.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"ZNRHALQ480Service.ZNRHALQ480_0"));
    // The launch and access rights: a self-relative descriptor.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, appId.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE descriptor[256];
    DWORD type = 0, size = sizeof descriptor;
    // A descriptor larger than the buffer would make this call return ERROR_MORE_DATA and fail the
    // check.
    EXPECT_EQ(RegQueryValueExW(key, u"LaunchPermission", nullptr, &type, descriptor, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // The first byte of a security descriptor is its revision, which is 1.
    EXPECT_EQ(descriptor[0], 1);
    RegCloseKey(key);
    // The device key values that bind the other components.
    const std::pair<const char16_t*, const char16_t*> values[] = {
        {u"HAL_CLSID", kClass1Text},       {u"INPROC_CLSID", u"{D46D706A-8502-43BA-8479-CC179F74D440}"},
        {u"CONFIG_UI", u"scanuiplugin.dll"}, {u"WIA_DRIVER", u"Q480WIAT.DLL"},
        {u"WIA_UI", u"Q480WUI.DLL"},        {u"FIRMWARE_UPDATER", u"ZNRFWUpdQT57.exe"},
        {u"CHROMAQ", u"Chromaq.xml"},       {u"IMAGE_PROCESSING", u"OEM1"}};
    for (const auto& [name, text] : values)
        EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, ClassKey(), name), text) << platform::ToUtf8(name);
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, ClassKey(), u"STI_ESC"), 0u);
    EXPECT_FALSE(platform::RegistryReadString(HKEY_LOCAL_MACHINE, ClassKey(), u"DRIVERPATH"));
    // The service entry: automatic start, after RPCSS.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, kCopyName, SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(service);
    DWORD needed = 0;
    // Called without a buffer just to learn the size: the call fails and leaves the number of
    // bytes in needed. The strings that config points to lie in the same buffer, so it must
    // outlive every use of config.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    // The dependencies are a list of null-terminated names; building a string from the pointer
    // takes the first one.
    EXPECT_EQ(std::u16string(config->lpDependencies), u"RPCSS");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // A plain-server registration takes the service away; unregistration everything but the
    // device key values.
    ASSERT_EQ(copy_.Run(u"/regserver"), 0);
    EXPECT_FALSE(platform::RegistryReadString(HKEY_CLASSES_ROOT, appId, u"LocalService"));
    EXPECT_NE(ServiceCopy::Sc({"query", copy_.Name()}), 0);
    ASSERT_EQ(copy_.Run(u"-UnregServer"), 0);
    for (const std::u16string& gone : {appId, std::u16string(u"AppID\\scanhalsvc_0001_1.EXE"), classKey, progId,
                                       progId + u".1"})
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, gone)) << platform::ToUtf8(gone);
    // Unregistration must remove the copy's own class key and leave the shared parent, under which
    // other classes are registered.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, ClassKey(), u"HAL_CLSID"), kClass1Text);
}

TEST_F(ServiceEventsTest, ServiceFollowsTheScannerThroughPlugPowerSessionAndStop)
{
    ASSERT_TRUE(copy_.RegisterAndStart());
    // Present at the start: online, and the own object holds the device open.
    EXPECT_TRUE(Online());
    // The wait also fixes the numbering: the own object's open is in the journal before the client
    // asks for its own, so the own object has 0x100 and the client 0x101.
    EXPECT_TRUE(Eventually([] { return CountOf(kOpen) == 1; }));

    // A client opens the device through the service.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The interface crosses a process boundary, so its marshalling has to be known to COM before
    // the object is created.
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    ASSERT_EQ(CoCreateInstance(kClass1, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal)), S_OK);
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_UI4;
    in.ulVal = GetCurrentProcessId();
    CComBSTR text;
    ASSERT_EQ(hal->raw_Control(35, nullptr, &text, &in, &out), S_OK);
    // Clears the process id passed with the call before; a VT_UI4 value owns no memory, so nothing
    // needs freeing first.
    VariantInit(&in);
    ASSERT_EQ(hal->raw_Control(14, nullptr, &text, &in, &out), S_OK);
    const unsigned long long clientDevice = 0x101; // the driver double numbers its objects from 0x100

    // Unplugged: offline, the own object closes, the client's driver object is told.
    scanner_->host().SetPlugged(false);
    ASSERT_TRUE(Eventually([this] { return !Online(); }));
    ASSERT_TRUE(Eventually([] { return CountOf(kClose) == 1; }));
    // Searches the whole journal, not just the latest entries, so it proves a step only if the
    // client has not been told the same word earlier in the test. The words waited for here,
    // 0x8004, 0x8000, 0x4004, 0x4012 and 2, are all different.
    const auto clientTold = [&](DWORD word) {
        return Eventually([&] {
            const auto words = SessionWords();
            return std::find(words.begin(), words.end(), std::pair{clientDevice, word}) != words.end();
        });
    };
    EXPECT_TRUE(clientTold(0x8004));

    // Plugged again: online, the serial number from the hub walk, not remote, reopened.
    ASSERT_TRUE(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, ClassKey(), u"Remote", 1) == ERROR_SUCCESS);
    scanner_->host().SetPlugged(true);
    ASSERT_TRUE(Eventually([this] { return Online(); }));
    // Three opens are the own object's first, the client's, and the own object's new one, 0x102;
    // the client's device is not opened again.
    ASSERT_TRUE(Eventually([] { return CountOf(kOpen) == 3; }));
    ASSERT_TRUE(clientTold(0x8000));
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, ClassKey(), u"SerialNumber"),
              platform::FromUtf8(identity_.serialNumber));
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, ClassKey(), u"Remote"), 0u);

    // Suspend closes the own object's device; the resume reopens it and tells its driver
    // object once; the client's is told both events. Each scanner object is told on a thread of
    // its own, after the handler has returned.
    const std::size_t before = SessionWords().size();
    ASSERT_EQ(ServiceCopy::Sc({"power", copy_.Name(), "suspend"}), 0);
    EXPECT_TRUE(Eventually([] { return CountOf(kClose) == 2; }));
    // Waiting here before sending the resume keeps the client's two words in a fixed order,
    // although they are delivered on separate threads.
    ASSERT_TRUE(clientTold(0x4004));
    ASSERT_EQ(ServiceCopy::Sc({"power", copy_.Name(), "resume"}), 0);
    // The next number after 0x102, the object that the suspend closed.
    const unsigned long long reopened = 0x103;
    EXPECT_TRUE(Eventually([] { return CountOf(kOpen) == 4; }));
    ASSERT_TRUE(Eventually([&] {
        const auto words = SessionWords();
        return std::find(words.begin(), words.end(), std::pair{reopened, DWORD{0x4112}}) != words.end();
    }));
    ASSERT_TRUE(clientTold(0x4012));
    const auto afterResume = SessionWords();
    // Words for different devices may interleave, so they are compared device by device, each list
    // in journal order.
    const auto toldSinceSuspend = [&](unsigned long long device) {
        std::vector<DWORD> told;
        for (auto word = afterResume.begin() + static_cast<long>(before); word != afterResume.end(); ++word)
            if (word->first == device)
                told.push_back(word->second);
        return told;
    };
    EXPECT_EQ(toldSinceSuspend(0x102), std::vector<DWORD>{0x8024});
    EXPECT_EQ(toldSinceSuspend(reopened), std::vector<DWORD>{0x4112});
    EXPECT_EQ(toldSinceSuspend(clientDevice), (std::vector<DWORD>{0x4004, 0x4012}));

    // Session changes reach the driver through the client object only.
    for (const char* change : {"lock", "unlock", "disconnect"})
        ASSERT_EQ(ServiceCopy::Sc({"session", copy_.Name(), change}), 0);
    // The disconnect is sent last, so its word 2 is the one to wait for before taking the next
    // snapshot.
    ASSERT_TRUE(clientTold(2));
    const auto afterSessions = SessionWords();
    // Compares everything added since the resume snapshot, for all devices: lock gives 7, unlock 8
    // and disconnect 2, and a single entry for the own object 0x103 would fail the test.
    EXPECT_EQ(std::vector(afterSessions.begin() + static_cast<long>(afterResume.size()), afterSessions.end()),
              (std::vector<std::pair<unsigned long long, DWORD>>{{clientDevice, 7}, {clientDevice, 8}, {clientDevice, 2}}));

    // Stop: every driver object is told, the service reports stopped.
    ASSERT_EQ(ServiceCopy::Sc({"stop", copy_.Name()}), 0);
    // Once the process has ended the journal can grow no further, so the checks below read it once
    // without polling.
    EXPECT_TRUE(copy_.WaitForStopped());
    EXPECT_EQ(copy_.Status().dwCurrentState, SERVICE_STOPPED);
    const auto words = SessionWords();
    EXPECT_NE(std::find(words.begin(), words.end(), std::pair{clientDevice, DWORD{0}}), words.end());
    EXPECT_FALSE(Online());
    // The proxy has to be released while COM is still initialized; left to the destructor of hal,
    // that would happen after CoUninitialize.
    hal.Release();
    CoUninitialize();
}

} // namespace
