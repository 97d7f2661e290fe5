// q480-scan as a person runs it, against a fake HAL service served from this test process: the
// client's in-process HAL binds it across processes, and the fake reads scripted sheets into
// the client's shared buffers. Pages, progress lines, messages and exit codes.
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_scan_service.h"
#include "fake_settings.h"
#include "other_user.h"
#include "page_writer.h"
#include "platform/com/remote.h"
#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "registered_servers.h"
#include "temp_machine_root.h"
#include "znr/znr_hal_marshal.h"

namespace {

constexpr char16_t kServiceClass[] = u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}";
constexpr CLSID CLSID_ServiceClass0{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};

// The client as the tests start it, the name the command for the rest begins with.
std::string Program() { return (testing_support::SelfExecutable().parent_path() / "q480-scan").string(); }

// The arguments of a command the client printed (words without quotes), after the program.
std::vector<std::string> ArgumentsOf(const std::string& command)
{
    std::vector<std::string> words;
    for (std::size_t at = command.find(' ') + 1, end = 0; at != 0 && end != std::string::npos; at = end + 1) {
        end = command.find(' ', at);
        words.push_back(command.substr(at, end - at));
    }
    return words;
}

// A colour side of width x lines pixels whose bytes follow a pattern of its own.
FakeSide ColourSide(LONG side, LONG width, LONG lines, BYTE seed)
{
    FakeSide fake;
    fake.side = side;
    fake.width = width;
    fake.bytesPerLine = 3 * width;
    fake.data.resize(static_cast<std::size_t>(fake.bytesPerLine) * lines);
    for (std::size_t i = 0; i < fake.data.size(); ++i)
        fake.data[i] = static_cast<BYTE>(i * 7 + seed);
    return fake;
}

// A JPEG side without a JFIF segment: SOI, a frame of 16 x 16 grey pixels, a scan whose data
// starts with the side's own mark byte, EOI.
FakeSide JpegSide(LONG side, BYTE mark)
{
    FakeSide fake;
    fake.side = side;
    fake.compression = ZNR_COMPRESSION_JPG;
    fake.data = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0,
                 mark, 1, 2, 3, 0xFF, 0xD9};
    return fake;
}

std::vector<BYTE> FileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(file), {});
}

// The RGB pixels of a PNG file, empty when it does not decode.
std::vector<BYTE> PngPixels(const std::filesystem::path& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return {};
    png.format = PNG_FORMAT_RGB;
    std::vector<BYTE> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
        return {};
    return pixels;
}

// The class object: every instance it makes is the one fake.
class ServiceClass : public platform::ComObjectRoot, public IClassFactory {
public:
    using Interfaces = platform::InterfaceMap<IClassFactory>;
    FakeScanService* service = nullptr;
    int disconnectedCreations = 0; // answered as by a copy that is shutting down
    HRESULT shuttingDownAnswer = RPC_E_DISCONNECTED;
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override
    {
        if (disconnectedCreations > 0) {
            --disconnectedCreations;
            return shuttingDownAnswer;
        }
        return service->QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

constexpr char16_t kServiceReady[] = u"Global\\scan-test-service-ready";

// The service in a process of its own, which ends in the middle of the first read.
Q480_TEST_CHILD(service_ending_in_read)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    znr::RegisterHalMarshalling();
    CComPtr<platform::ComObject<FakeScanService>> service;
    service.Attach(platform::ComObject<FakeScanService>::New(nullptr));
    settings_testing::FakeSettings settings;
    if (!settings.Reset())
        return 2;
    service->supportedSettings = settings.Supported();
    service->endInRead = true;
    ServiceClass* classObject = platform::ComObject<ServiceClass>::New(nullptr);
    classObject->service = service;
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_ServiceClass0, static_cast<IClassFactory*>(classObject), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 3;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kServiceReady);
    SetEvent(ready);
    Sleep(30000); // ended by the read, or by the test
    return 0;
}

constexpr char16_t kFakeServiceName[] = u"scan-test-hal";
constexpr char16_t kFakeServiceAppId[] = u"{5E2D4C1A-7B3F-4E8D-9A6C-2F1B0D3E4A57}";
constexpr char16_t kHeldCallWaiting[] = u"Global\\scan-test-held-call-waiting";
constexpr char16_t kLockAnsweredAtOnce[] = u"lock-answered-at-once";
constexpr char16_t kOpenHeld[] = u"open-held";
constexpr char16_t kStopHeld[] = u"stop-held";
constexpr char16_t kStopHeldEvent[] = u"Global\\scan-test-stop-held";
constexpr char16_t kStopReleasedEvent[] = u"Global\\scan-test-stop-released";

// The fake run as a service by the service manager. A stop reports stop pending, then ends the
// lock still waiting (answered E_FAIL), as the HAL service does, or with kOpenHeld the open still
// waiting; started with kLockAnsweredAtOnce, a lock is answered E_FAIL at once while the service
// runs; started with kStopHeld, a stop withdraws the class object and stays pending until
// kStopReleasedEvent.
struct FakeHalService {
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    HANDLE stopped = nullptr;

    void Report(DWORD state) const
    {
        SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
        SetServiceStatus(statusHandle, &status);
    }
} g_fakeHalService;

DWORD FakeHalServiceHandler(DWORD control, DWORD, void*, void*)
{
    if (control != SERVICE_CONTROL_STOP)
        return ERROR_CALL_NOT_IMPLEMENTED;
    g_fakeHalService.Report(SERVICE_STOP_PENDING);
    SetEvent(g_fakeHalService.stopped);
    return NO_ERROR;
}

void FakeHalServiceMain(DWORD argc, LPWSTR* argv)
{
    g_fakeHalService.stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_fakeHalService.statusHandle = RegisterServiceCtrlHandlerExW(kFakeServiceName, FakeHalServiceHandler, nullptr);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    znr::RegisterHalMarshalling();
    CComPtr<platform::ComObject<FakeScanService>> service;
    service.Attach(platform::ComObject<FakeScanService>::New(nullptr));
    if (argc > 1 && std::u16string_view(argv[1]) == kLockAnsweredAtOnce) {
        service->lockAnswer = E_FAIL;
    } else {
        service->heldUntil = g_fakeHalService.stopped;
        service->heldCallWaiting = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHeldCallWaiting);
        service->holdOpen = argc > 1 && std::u16string_view(argv[1]) == kOpenHeld;
    }
    auto* classObject = platform::ComObject<ServiceClass>::New(nullptr);
    classObject->service = service;
    CComPtr<IClassFactory> factory;
    factory.Attach(static_cast<IClassFactory*>(classObject));
    DWORD cookie = 0;
    CoRegisterClassObject(CLSID_ServiceClass0, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    g_fakeHalService.Report(SERVICE_RUNNING);
    WaitForSingleObject(g_fakeHalService.stopped, 120000);
    CoRevokeClassObject(cookie);
    platform::DisconnectAllClients();
    if (argc > 1 && std::u16string_view(argv[1]) == kStopHeld) {
        HANDLE released = OpenEventW(SYNCHRONIZE, FALSE, kStopReleasedEvent);
        HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopHeldEvent);
        SetEvent(held);
        WaitForSingleObject(released, 120000);
    }
    g_fakeHalService.Report(SERVICE_STOPPED);
}

Q480_TEST_CHILD(fake_hal_service)
{
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kFakeServiceName), FakeHalServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

class ScanClientTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("scanhalinproc.so"), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
        znr::RegisterHalMarshalling();
        service_.Attach(platform::ComObject<FakeScanService>::New(nullptr));
        settings_testing::FakeSettings settings;
        ASSERT_TRUE(settings.Reset());
        service_->supportedSettings = settings.Supported();
        std::filesystem::current_path(root_.path());
    }
    void TearDown() override
    {
        if (cookie_)
            CoRevokeClassObject(cookie_);
        service_.Release();
        CoUninitialize();
    }

    // The scanner's device key as its installation and its service copy's registration leave it.
    // The class key its service copy's registration completes, and the device, connected or not.
    static void InstallScanner(bool connected = true)
    {
        ASSERT_TRUE(platform::InstallDevice(platform::ScannerDeviceEntry(u"0000", u"SN0")));
        ASSERT_TRUE(platform::SetDevicePresent(u"0000", connected));
        const std::u16string key = platform::DeviceClassKeyPath(u"0000");
        for (const auto& [name, value] : {std::pair<const char16_t*, const char16_t*>{u"FriendlyName", u"Norvy Q480 Scanner"},
                                          {u"HAL_MODEL", u"Q480"},
                                          {u"HAL_CLSID", kServiceClass},
                                          {u"INPROC_CLSID", u"{D46D706A-8502-43BA-8479-CC179F74D440}"}})
            ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, name, value), ERROR_SUCCESS);
    }
    // Offers the fake under service class 0 to other processes.
    void StartService(int disconnectedCreations = 0)
    {
        auto* classObject = platform::ComObject<ServiceClass>::New(nullptr);
        classObject->service = service_.Get();
        classObject->disconnectedCreations = disconnectedCreations;
        classObject_.Attach(static_cast<IClassFactory*>(classObject));
        ASSERT_EQ(CoRegisterClassObject(CLSID_ServiceClass0, classObject_,
                                        CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void Ready()
    {
        InstallScanner();
        StartService();
    }
    static testing_support::ProgramResult Scan(std::vector<std::string> args)
    {
        return testing_support::RunProgram("q480-scan", args);
    }
    std::filesystem::path Page(const char* name) const { return root_.path() / name; }
    // The message names the page it kept under its temporary name, the one temporary left, whole.
    void ExpectKeptAs(const std::string& message, const FakeSide& side) const
    {
        const std::string kept = "; the page is kept as ";
        const auto at = message.find(kept);
        ASSERT_NE(at, std::string::npos) << message;
        const auto end = message.find(".part", at);
        ASSERT_NE(end, std::string::npos) << message;
        const std::string name = message.substr(at + kept.size(), end + 5 - at - kept.size());
        EXPECT_EQ(PngPixels(Page(name.c_str())), side.data) << name;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
            if (entry.path().string().ends_with(".part")) {
                EXPECT_EQ(entry.path().filename(), name) << "a temporary left";
            }
        }
    }
    std::vector<LONG> Codes()
    {
        std::vector<LONG> codes;
        for (const auto& [code, text] : service_->Controls())
            codes.push_back(code);
        return codes;
    }
    std::u16string TextOf(LONG wanted)
    {
        for (const auto& [code, text] : service_->Controls())
            if (code == wanted)
                return text;
        return {};
    }

    CComPtr<platform::ComObject<FakeScanService>> service_;
    CComPtr<IClassFactory> classObject_;
    DWORD cookie_ = 0;
};

TEST_F(ScanClientTest, DuplexColourSheetsBecomeOnePngPerSide)
{
    Ready();
    std::vector<FakeSide> sides;
    for (BYTE sheet = 0; sheet < 2; ++sheet) {
        service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 300, 700, sheet), ColourSide(ZNR_SIDE_BACK, 300, 700, 100 + sheet)}});
        sides.insert(sides.end(), service_->feeder.back().sides.begin(), service_->feeder.back().sides.end());
    }
    service_->chunkLimit = 5000; // more chunks than the client's blocks: several reads a sheet
    const auto run = Scan({"--source", "ADF-Duplex", "--resolution", "300", "-p", "--batch=out/page-%03d.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A line a page, in page order, with the size of its file.
    std::string lines;
    for (int page = 0; page < 4; ++page) {
        const std::string name = "out/page-00" + std::to_string(page + 1) + ".png";
        EXPECT_EQ(PngPixels(Page(name.c_str())), sides[page].data) << name;
        lines += "sheet " + std::to_string(page / 2 + 1) + (page % 2 ? " back" : " front") + ": 300x700, " +
                    std::to_string(std::filesystem::file_size(Page(name.c_str()))) + " bytes, " + name + "\n";
    }
    EXPECT_EQ(run.out, lines);
    EXPECT_GT(service_->Reads(), 4); // every side takes several chunks, sheets several reads
    EXPECT_TRUE(service_->Unlocked());
    // Bound with its class, announced its raster buffer before the read and withdrew it after.
    const auto codes = Codes();
    const std::vector<LONG> expected = {ZNRHAL_CC_SET_PROCESS_ID, ZNRHAL_CC_OPEN_SCANNER, ZNRHAL_CC_GET_SUPPORTED,
                                        ZNRHAL_CC_ALLOCATEVBUFF,  ZNRHAL_CC_SET_CURRENT,  ZNRHAL_CC_RELEASEVBUFF,
                                        ZNRHAL_CC_CLOSE_SCANNER};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(TextOf(ZNRHAL_CC_OPEN_SCANNER), u"<HAL_CLSID>" + std::u16string(kServiceClass) + u"</HAL_CLSID>");
    EXPECT_NE(TextOf(ZNRHAL_CC_SET_CURRENT).find(u"ID=\"Back1\" Type=\"Back\" IsSet=\"true\""), std::u16string::npos);
}

TEST_F(ScanClientTest, InterleavedDuplexChunksAreSplitIntoTheirSides)
{
    Ready();
    // Sides of 45 lines in runs of 16, front first: two whole pairs of runs, then 13 lines of each.
    const FakeSide front = ColourSide(ZNR_SIDE_FRONT, 40, 45, 1);
    const FakeSide back = ColourSide(ZNR_SIDE_BACK, 40, 45, 2);
    FakeSide both = ColourSide(ZNR_SIDE_BOTH, 40, 0, 0);
    both.linesPerSide = 16;
    const std::size_t run = 16 * 120;
    for (std::size_t at = 0; at < front.data.size(); at += run) {
        const std::size_t end = std::min(at + run, front.data.size());
        both.data.insert(both.data.end(), front.data.begin() + at, front.data.begin() + end);
        both.data.insert(both.data.end(), back.data.begin() + at, back.data.begin() + end);
    }
    service_->feeder.push_back({{both}});
    service_->chunkLimit = 7 * 120; // blocks that start and end inside runs
    const auto result = Scan({"--source", "ADF-Duplex"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(PngPixels(Page("page-001.png")), front.data);
    EXPECT_EQ(PngPixels(Page("page-002.png")), back.data);
}

// A stream of both sides whose lines are no two sides of one length gives no page and says why.
TEST_F(ScanClientTest, AnInterleavedStreamOfUnequalSidesIsRefusedSayingWhy)
{
    Ready();
    FakeSide both = ColourSide(ZNR_SIDE_BOTH, 40, 91, 1);
    both.linesPerSide = 16;
    service_->feeder.push_back({{both}});
    const auto result = Scan({"--source", "ADF-Duplex"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("is not two sides of one length"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(Page("page-001.png")));
}

TEST_F(ScanClientTest, JpegPagesAreWrittenAsTheScannerDeliveredThem)
{
    Ready();
    service_->feeder.push_back({{JpegSide(ZNR_SIDE_FRONT, 1)}});
    service_->feeder.push_back({{JpegSide(ZNR_SIDE_FRONT, 2)}});
    const auto run = Scan({"--format", "jpeg", "--resolution", "150"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The stream as delivered, with a JFIF segment after its start that names the resolution.
    const std::vector<BYTE> jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 150, 0, 150, 0, 0};
    for (BYTE mark : {1, 2}) {
        std::vector<BYTE> expected = JpegSide(ZNR_SIDE_FRONT, mark).data;
        expected.insert(expected.begin() + 2, jfif.begin(), jfif.end());
        EXPECT_EQ(FileBytes(Page(mark == 1 ? "page-001.jpg" : "page-002.jpg")), expected);
    }
    EXPECT_NE(TextOf(ZNRHAL_CC_SET_CURRENT).find(u">JPG</Value>"), std::u16string::npos);
}

TEST_F(ScanClientTest, FeedProblemsAndALostOrSilentScannerEndTheScanWithTheirOwnMessageAndCode)
{
    struct Case {
        LONG errorCode;
        bool imageBegan; // else nothing of the second sheet comes before the error
        int exitCode;
        std::string message;
    };
    const std::string rest = "; to scan the rest: " + Program() + " --batch=out/p%d.png --batch-start=2\n";
    const Case cases[] = {
        {2, false, 5, "q480-scan: paper jam found after sheet 1: clear the paper path and put a sheet left in it back "
                      "in the feeder, unless it is sheet 1; the pages of sheet 1 are saved" + rest},
        {10, true, 5, "q480-scan: double feed: more than one sheet was fed at once; sheet 2 was fed and not scanned: "
                      "put it back in the feeder" + rest},
        {0x8000, false, 10, "q480-scan: the connection to the scanner was lost: check that it is plugged in and switched "
                            "on; if sheet 2 left the feeder, put it back" + rest},
        {0x8001, false, 11, "q480-scan: the scanner did not respond in time: check that it is on and connected; if "
                            "sheet 2 left the feeder, put it back" + rest},
    };
    Ready();
    for (const Case& c : cases) {
        std::filesystem::remove_all(Page("out"));
        FakeSheet faulty{{}, c.errorCode};
        if (c.imageBegan)
            faulty.sides = {ColourSide(ZNR_SIDE_FRONT, 40, 30, 6)};
        // A sheet after it: the feeder is not empty.
        service_->feeder = {{{ColourSide(ZNR_SIDE_FRONT, 40, 30, 5)}}, faulty, {{ColourSide(ZNR_SIDE_FRONT, 40, 30, 7)}}};
        const auto run = Scan({"--batch=out/p%d.png"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.errorCode;
        EXPECT_EQ(run.err, c.message);
        // The sheet before the problem is on disk, whole.
        EXPECT_EQ(PngPixels(Page("out/p1.png")), ColourSide(ZNR_SIDE_FRONT, 40, 30, 5).data);
        EXPECT_FALSE(std::filesystem::exists(Page("out/p2.png")));
        EXPECT_TRUE(service_->Unlocked());
    }
}

TEST_F(ScanClientTest, AnEmptyFeederOrABusyScannerIsSaidSo)
{
    Ready();
    auto run = Scan({});
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_EQ(run.err, "q480-scan: the feeder is empty\n");
    service_->lockAnswer = ZNRHAL_S_IN_USE;
    run = Scan({});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "q480-scan: the scanner is in use by another application: wait until it is done, or close "
                       "it, then scan again\n");
    service_->lockAnswer = S_OK;
    // An open that meets another call in the driver a few times gets its turn; one that never does fails.
    service_->busyOpens = 3;
    EXPECT_EQ(Scan({}).exitCode, 6) << "the busy opens were tried again";
    EXPECT_EQ(service_->busyOpens, 0);
    service_->openAnswer = ZNRHAL_S_IN_USE;
    EXPECT_EQ(Scan({}).exitCode, 4);
}

TEST_F(ScanClientTest, WithoutAScannerNothingIsScanned)
{
    const std::string none = "no scanner is installed in the machine root " + root_.path().string() +
                             " (q480-machine-setup install sets up the emulated scanner, q480-machine-setup "
                             "install-real a real one)\n";
    auto run = Scan({});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "q480-scan: " + none);
    EXPECT_EQ(Scan({"-L"}).out, none);
    // A PLATFORM_ROOT that names no folder yet (made empty as the client starts): the message
    // names the root it looked in.
    const auto elsewhere = root_.path() / "elsewhere";
    ASSERT_EQ(::setenv("PLATFORM_ROOT", elsewhere.c_str(), 1), 0);
    run = Scan({});
    ASSERT_EQ(::setenv("PLATFORM_ROOT", root_.path().c_str(), 1), 0);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err.rfind("q480-scan: no scanner is installed in the machine root " + elsewhere.string() + " (", 0),
              0u)
        << run.err;
    InstallScanner(); // installed, but its HAL service does not run and cannot be started
    run = Scan({});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err.rfind("q480-scan: Norvy Q480 Scanner cannot be reached", 0), 0u) << run.err;
}

// An activation answered as by a service copy that is shutting down, or whose open failed as the
// copy went, is tried again (by the activation, and by the client with a fresh in-process HAL);
// an answer that keeps coming is the service going away, as for any call of the job.
TEST_F(ScanClientTest, AServiceShuttingDownAtActivationIsActivatedOnceMore)
{
    InstallScanner();
    StartService(1);
    auto* classObject = static_cast<ServiceClass*>(classObject_.Get());
    for (const auto& [answer, text] : {std::pair{RPC_E_DISCONNECTED, "0x80010108"}, std::pair{RPC_E_CALL_FAILED, "0x800706BE"}}) {
        SCOPED_TRACE(text);
        classObject->shuttingDownAnswer = answer;
        classObject->disconnectedCreations = 1;
        auto run = Scan({});
        EXPECT_EQ(run.exitCode, 6) << run.err; // bound and locked: the empty feeder is what it found
        EXPECT_EQ(run.err, "q480-scan: the feeder is empty\n");
        classObject->disconnectedCreations = 4; // both of the client's tries, each activated twice
        run = Scan({});
        classObject->disconnectedCreations = 0;
        EXPECT_EQ(run.exitCode, 7);
        EXPECT_EQ(run.err.rfind("q480-scan: the HAL service went away (opening the scanner: " + std::string(text) + ": ",
                                0),
                  0u)
            << run.err;
    }
}

TEST_F(ScanClientTest, AServiceThatEndsMidReadIsReportedWithoutAHang)
{
    InstallScanner();
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kServiceReady);
    testing_support::ChildProcess service("service_ending_in_read");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    CloseHandle(ready);
    const auto run = Scan({});
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.err,
              "q480-scan: the HAL service went away during the scan; if sheet 1 left the feeder, put it back; to "
              "scan the rest: " + Program() + " --batch-start=1\n");
    EXPECT_EQ(service.Wait(5000), 3);
}

TEST_F(ScanClientTest, ListingNamesTheInstalledScannerAndWhetherItIsConnected)
{
    Ready();
    const auto run = Scan({"-L"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "device 0000: Norvy Q480 Scanner (HAL service class {8AB65351-0AD9-4D29-974E-80B09D464EA5})\n");

    ASSERT_TRUE(platform::SetDevicePresent(u"0000", false));
    EXPECT_EQ(Scan({"-L"}).out, "device 0000: Norvy Q480 Scanner (HAL service class "
                                "{8AB65351-0AD9-4D29-974E-80B09D464EA5}), not connected\n");
    const auto scan = Scan({});
    EXPECT_EQ(scan.exitCode, 3);
    EXPECT_EQ(scan.err, "q480-scan: the emulated scanner is not connected (start q480-emulator if it is not running; "
                        "q480-scan -L lists the scanners)\n");
    const auto codes = Codes();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), ZNRHAL_CC_OPEN_SCANNER), codes.end())
        << "a scanner that is not connected is not bound";
}

TEST_F(ScanClientTest, ACountStopsTheJobAndLeavesTheRestInTheFeeder)
{
    Ready();
    for (BYTE sheet = 0; sheet < 3; ++sheet)
        service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, sheet)}});
    const auto run = Scan({"--count", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Page("page-002.png")));
    EXPECT_FALSE(std::filesystem::exists(Page("page-003.png")));
    EXPECT_EQ(service_->feeder.size(), 1u);
    const auto codes = Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), ZNRHAL_CC_CANCEL_OPERATION), codes.end());
}

// A page whose name was taken while it was written stops the job: it is kept whole under its
// temporary name, named, and the message names the sheets read while it was written that left
// the feeder unsaved, no more of them than the writer holds pages, however slowly it writes. The
// pages before it stay whole, none after it is written, and the sheets left stay in the feeder.
TEST_F(ScanClientTest, APageThatCannotBeWrittenStopsTheJobAndKeepsThePagesBefore)
{
    Ready();
    constexpr std::size_t kFailing = 2;
    constexpr std::size_t kMostFed = kFailing + scan::PageWriter::kMaxHeld;
    constexpr std::size_t kSheets = kMostFed + 1; // one more than may be fed: the job never ends
    for (BYTE sheet = 0; sheet < kSheets; ++sheet)
        service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, sheet)}});
    // The failing page takes its worker a while, so the reader goes on as far as the writer lets it.
    service_->feeder[kFailing - 1] = {{ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 1)}};
    // In the way of the second page once the client has found its name free and fed the sheet.
    service_->plantAtRead = 2;
    service_->plantedFolder = Page("page-2.png");
    const auto run = Scan({"--batch=page-%d.png"});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err.rfind("q480-scan: sheet 2 front: cannot write page-2.png: ", 0), 0u) << run.err;
    const std::size_t fed = kSheets - service_->feeder.size();
    ASSERT_GE(fed, kFailing);
    EXPECT_LE(fed, kMostFed) << "read on past the failed page";
    const std::string unsaved = fed == 2   ? ""
                                : fed == 3 ? "; sheet 3 was fed and not saved: put it back in the feeder"
                                : fed == 4 ? "; sheets 3 and 4 were fed and not saved: put them back in the feeder"
                                           : "; sheets 3 to " + std::to_string(fed) +
                                                 " were fed and not saved: put them back in the feeder";
    // The job went on: the cancel sent out the sheet it had fed after the last one read.
    EXPECT_TRUE(run.err.ends_with(".part" + unsaved + "; sheet " + std::to_string(fed + 1) +
                                  " was fed and not scanned: put it back in the feeder; to scan the rest: " +
                                  Program() + " --batch=page-%d.png --batch-start=3\n"))
        << run.err;
    EXPECT_EQ(PngPixels(Page("page-1.png")), ColourSide(ZNR_SIDE_FRONT, 40, 30, 0).data);
    for (std::size_t page = kFailing + 1; page <= kSheets; ++page)
        EXPECT_FALSE(std::filesystem::exists(Page(("page-" + std::to_string(page) + ".png").c_str()))) << page;
    ExpectKeptAs(run.err, ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 1));
    const auto codes = Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), ZNRHAL_CC_CANCEL_OPERATION), codes.end());
    EXPECT_TRUE(service_->Unlocked());
}

// A page that cannot be written, and a jam in the sheet read while it was written: the message
// names both sheets, the one not saved and the one to put back.
TEST_F(ScanClientTest, APageThatCannotBeWrittenAndAJamAfterItAreBothTold)
{
    Ready();
    // The failing page takes its worker a while: the jam comes before the page fails.
    service_->feeder = {{{ColourSide(ZNR_SIDE_FRONT, 40, 30, 0)}},
                        {{ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 1)}},
                        {{ColourSide(ZNR_SIDE_FRONT, 40, 30, 2)}, 2}};
    service_->plantAtRead = 2;
    service_->plantedFolder = Page("page-2.png");
    const auto run = Scan({"--batch=page-%d.png"});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err.rfind("q480-scan: sheet 2 front: cannot write page-2.png: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(".part; paper jam: clear the feeder and scan the rest again; sheet 3 was fed and "
                                  "not scanned: put it back in the feeder; to scan the rest: " + Program() +
                                  " --batch=page-%d.png --batch-start=3\n"))
        << run.err;
    EXPECT_EQ(PngPixels(Page("page-1.png")), ColourSide(ZNR_SIDE_FRONT, 40, 30, 0).data);
    ExpectKeptAs(run.err, ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 1));
    EXPECT_TRUE(service_->Unlocked());
}

// Ctrl-C while a sheet larger than the client's payload is read: the client answers at once that
// it waits for that sheet, which is read to its end and saved, and the message counts the sheets
// scanned. The fake scans the feeder as one job, whose next sheet was fed when the sheet ended:
// the message names it.
TEST_F(ScanClientTest, CtrlCEndsTheScanOnceTheSheetBeingReadIsSaved)
{
    Ready();
    for (BYTE sheet = 0; sheet < 4; ++sheet)
        service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, sheet)}});
    // 7.2 MB: more than the 64 blocks of a payload take at the fake's 100,000 bytes a block.
    service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 4)}});
    service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, 5)}});
    service_->interruptAtRead = 5;
    const auto run = Scan({});
    EXPECT_EQ(run.exitCode, 8) << run.err;
    EXPECT_EQ(PngPixels(Page("page-005.png")), ColourSide(ZNR_SIDE_FRONT, 1000, 2400, 4).data);
    EXPECT_FALSE(std::filesystem::exists(Page("page-006.png")));
    // The sheets a second Ctrl-C would lose are sheet 5 and those whose pages are still written.
    EXPECT_TRUE(run.err.starts_with("q480-scan: waiting for the scanner to finish sheet 5, then the batch ends "
                                    "(Ctrl-C again stops at once and loses sheet"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(" 5)\nq480-scan: scan cancelled after sheet 5 (5 sheets scanned); sheet 6 was fed "
                                  "and not scanned: put it back in the feeder; to scan the rest: " +
                                  Program() + " --batch-start=6\n"))
        << run.err;
    const auto codes = Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), ZNRHAL_CC_CANCEL_OPERATION), codes.end());
    EXPECT_TRUE(service_->Unlocked());
}

// A Ctrl-C while the scanner is opened and set up is answered at once and ends the scan before
// the first sheet with the command that scans the batch; one once the batch is over, while the
// scanner is let go, is answered and changes nothing.
TEST_F(ScanClientTest, ACtrlCBeforeOrAfterTheBatchIsAnsweredAndFeedsNothingMore)
{
    Ready();
    const std::vector<FakeSheet> sheets = {{{ColourSide(ZNR_SIDE_FRONT, 40, 30, 0)}},
                                           {{ColourSide(ZNR_SIDE_FRONT, 40, 30, 1)}}};
    service_->feeder = {sheets.begin(), sheets.end()};
    const std::vector<std::string> command = {"--batch=p%d.png"};
    service_->interruptAtControl = ZNRHAL_CC_GET_SUPPORTED;
    auto run = Scan(command);
    EXPECT_EQ(run.exitCode, 8) << run.err;
    const std::string rest = Program() + " --batch=p%d.png --batch-start=1";
    EXPECT_EQ(run.err, "q480-scan: the scan ends before the first sheet is fed (Ctrl-C again stops at once)\n"
                       "q480-scan: scan cancelled before the first sheet; the sheets are still in the feeder; to "
                       "scan the rest: " + rest + "\n");
    EXPECT_EQ(service_->Reads(), 0) << "a sheet was fed";
    EXPECT_TRUE(service_->Unlocked());

    service_->interruptAtControl = 0;
    service_->interruptAtUnlock = true;
    run = Scan(ArgumentsOf(rest));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "q480-scan: the batch is over; the scanner is being let go (Ctrl-C again stops at once)\n");
    for (int sheet = 0; sheet < 2; ++sheet) {
        const std::string name = "p" + std::to_string(sheet + 1) + ".png";
        EXPECT_EQ(PngPixels(Page(name.c_str())), sheets[static_cast<std::size_t>(sheet)].sides[0].data) << name;
    }
    EXPECT_TRUE(service_->feeder.empty());
}

// A batch pattern whose first page cannot be written is refused before the scanner is opened:
// no sheet leaves the feeder.
TEST_F(ScanClientTest, APatternThatCannotBeWrittenIsRefusedBeforeASheetIsFed)
{
    Ready();
    service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, 0)}});
    std::ofstream(Page("file")) << "in the way";
    std::filesystem::create_directories(Page("p1.png"));
    std::filesystem::create_directories(Page("locked"));
    std::filesystem::permissions(Page("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        std::string pattern;
        std::string error; // the message's start, after "q480-scan: "
    };
    std::vector<Case> cases = {
        {"file/p%d.png", "cannot write file/p1.png: cannot open the folder file: Not a directory"},
        {"p%d.png", "cannot write p1.png: a folder of that name exists (a page is never replaced)"},
        {"/proc/q480/p%d.png", "cannot write /proc/q480/p1.png: cannot make the folder /proc/q480: "},
        {std::string(300, 'n') + "%d.png", "cannot write " + std::string(300, 'n') + "1.png: "},
    };
    if (::geteuid() != 0) // root writes into a read-only folder
        cases.push_back({"locked/p%d.png", "cannot write locked/p1.png: the folder locked is not writable"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto run = Scan({"--batch=" + c.pattern});
        EXPECT_EQ(run.exitCode, 9);
        EXPECT_EQ(run.err.rfind("q480-scan: " + c.error, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with("; nothing was scanned\n")) << run.err;
    }
    EXPECT_EQ(service_->Reads(), 0);
    const auto codes = Codes();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), ZNRHAL_CC_OPEN_SCANNER), codes.end()) << "the scanner was opened";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << "a temporary left: " << entry.path();
    // Where it can be written, the folder is made and the page scanned.
    const auto run = Scan({"--batch=new/folder/p%d.png"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Page("new/folder/p1.png")));
}

// Another user's plants in a folder shared with them (args[0], sticky and writable by all, as
// /tmp is): "scans", a link to a folder of root's (args[1]); "theirs", a folder of its own; and
// "page-2.png", a folder at the name of a later page written straight into the shared folder.
Q480_TEST_CHILD(plant_page_folders)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::filesystem::path shared = args.at(0);
    const bool planted = ::symlink(args.at(1).c_str(), (shared / "scans").c_str()) == 0 &&
                         ::mkdir((shared / "theirs").c_str(), 0755) == 0 &&
                         ::mkdir((shared / "page-2.png").c_str(), 0755) == 0;
    return planted ? 0 : 21;
}

// A pages' folder that another user's link leads to, that another user owns or that others may
// write without the sticky bit is refused before a sheet is fed, with what is wrong with it; a
// folder planted at a later page's name ends the batch before that sheet's job, and the rest is
// numbered on past it. Nothing of
// root's is replaced and nothing is written into the other user's folder.
TEST_F(ScanClientTest, APagesFolderAnotherUserHasAHandInIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Ready();
    root_.ShareWithOtherUsers();
    const auto shared = Page("shared");
    const auto roots = Page("roots");
    const auto open = Page("open");
    for (const auto& folder : {shared, roots, open})
        std::filesystem::create_directories(folder);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    std::ofstream(roots / "page-001.png") << "root's page";
    testing_support::ChildProcess planter("plant_page_folders", {shared.string(), roots.string()});
    ASSERT_EQ(planter.Wait(), 0);
    service_->feeder = {{{ColourSide(ZNR_SIDE_FRONT, 40, 30, 0)}}, {{ColourSide(ZNR_SIDE_FRONT, 40, 30, 1)}}};

    const std::pair<std::filesystem::path, std::string> refused[] = {
        {shared / "scans", "the link " + (shared / "scans").string() + " is uid 65534's"},
        {shared / "theirs", "the folder " + (shared / "theirs").string() + " is uid 65534's"},
        {shared / "theirs" / "new", "the folder " + (shared / "theirs").string() + " on the way to " +
                                        (shared / "theirs" / "new").string() + " is uid 65534's"},
        {open, "the folder " + open.string() + " is writable by others and not sticky"},
    };
    for (const auto& [folder, problem] : refused) {
        SCOPED_TRACE(folder);
        const auto run = Scan({"--batch=" + (folder / "page-%03d.png").string()});
        EXPECT_EQ(run.exitCode, 9);
        EXPECT_EQ(run.err, "q480-scan: cannot write " + (folder / "page-001.png").string() + ": " + problem +
                               "; nothing was scanned\n");
    }
    std::filesystem::current_path(shared / "theirs"); // bare page names: the current folder is theirs
    const auto bare = Scan({"--batch=page-%03d.png"});
    std::filesystem::current_path(root_.path());
    EXPECT_EQ(bare.exitCode, 9);
    EXPECT_EQ(bare.err, "q480-scan: cannot write page-001.png: the folder " + (shared / "theirs").string() +
                            " is uid 65534's; nothing was scanned\n");
    EXPECT_EQ(service_->Reads(), 0);
    EXPECT_EQ(FileBytes(roots / "page-001.png"),
              (std::vector<BYTE>{'r', 'o', 'o', 't', '\'', 's', ' ', 'p', 'a', 'g', 'e'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(roots), {}), 1) << "written through the link";
    EXPECT_TRUE(std::filesystem::is_empty(shared / "theirs")) << "written into the other user's folder";

    // The fake scans the feeder as one job, which had fed the next sheet as the first ended.
    const auto run = Scan({"--batch=" + (shared / "page-%d.png").string()});
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err, "q480-scan: cannot write " + (shared / "page-2.png").string() +
                           ": a folder of that name exists (a page is never replaced); sheet 2 was fed and not "
                           "scanned: put it back in the feeder; to scan the rest: " + Program() + " --batch=" +
                           (shared / "page-%d.png").string() + " --batch-start=3\n");
    EXPECT_EQ(PngPixels(shared / "page-1.png"), ColourSide(ZNR_SIDE_FRONT, 40, 30, 0).data);
    struct stat planted {};
    ASSERT_EQ(::lstat((shared / "page-2.png").c_str(), &planted), 0);
    EXPECT_TRUE(S_ISDIR(planted.st_mode) && planted.st_uid == 65534u);
    EXPECT_TRUE(std::filesystem::is_empty(shared / "page-2.png"));
    for (const auto& entry : std::filesystem::directory_iterator(shared))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << "a temporary left: " << entry.path();
}

// A batch that ends early says the command that scans the rest. The same command again finds
// its first page taken and is refused before a sheet is fed; the one the message gave numbers
// its pages on from there: the pages of both runs stay, each sheet on one page of its own.
TEST_F(ScanClientTest, ABatchEndedEarlyGoesOnWithTheCommandItNamesAndReplacesNoPage)
{
    Ready();
    std::vector<FakeSheet> sheets;
    for (BYTE sheet = 0; sheet < 6; ++sheet)
        sheets.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, sheet)}});
    service_->feeder = {sheets[0], sheets[1], sheets[2], {sheets[3].sides, 2}, sheets[4], sheets[5]}; // the fourth jams
    const std::vector<std::string> command = {"--count", "5", "-p", "--batch=out/p-%02d.png"};
    auto run = Scan(command);
    EXPECT_EQ(run.exitCode, 5);
    const std::string rest = Program() + " -p --batch=out/p-%02d.png --batch-start=4 --count=2";
    EXPECT_TRUE(run.err.ends_with("; sheet 4 was fed and not scanned: put it back in the feeder; to scan the rest: " +
                                  rest + "\n"))
        << run.err;
    service_->feeder.push_front(sheets[3]); // put back

    const int reads = service_->Reads();
    run = Scan(command);
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err, "q480-scan: cannot write out/p-01.png: a file of that name exists (a page is never replaced); "
                       "--batch-start=4 numbers the pages where the batch's names are free; nothing was scanned\n");
    EXPECT_EQ(service_->Reads(), reads) << "a sheet was fed";

    run = Scan(ArgumentsOf(rest));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t sheet = 0; sheet < 5; ++sheet) {
        const std::string name = "out/p-0" + std::to_string(sheet + 1) + ".png";
        EXPECT_EQ(PngPixels(Page(name.c_str())), sheets[sheet].sides[0].data) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Page("out")), {}), 5);
    ASSERT_EQ(service_->feeder.size(), 1u) << "the sheet after the count";
    EXPECT_EQ(service_->feeder.front().sides[0].data, sheets[5].sides[0].data);
}

// Two clients into one folder: the one that waited for the scanner finds, once it holds it, the
// names the other wrote meanwhile, and is refused with nothing fed; the start it names scans its
// sheets onto the names after the other's pages.
TEST_F(ScanClientTest, AClientThatWaitedForTheScannerFeedsNothingForNamesWrittenMeanwhile)
{
    Ready();
    for (BYTE sheet = 0; sheet < 3; ++sheet)
        service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, sheet)}});
    const auto page = [this](int number) { return Page(("out/page-00" + std::to_string(number) + ".png").c_str()); };
    service_->atFirstLock = [&page] {
        for (int number = 1; number <= 3; ++number)
            std::ofstream(page(number)) << "the other client's";
    };
    std::vector<std::string> command = {"-p", "--count", "3", "--batch=out/page-%03d.png"};
    auto run = Scan(command);
    EXPECT_EQ(run.exitCode, 9);
    EXPECT_EQ(run.err, "q480-scan: cannot write out/page-001.png: a file of that name exists (a page is never "
                       "replaced); --batch-start=4 numbers the pages where the batch's names are free; nothing was "
                       "scanned\n");
    EXPECT_EQ(service_->Reads(), 0) << "a sheet was fed";
    EXPECT_TRUE(service_->Unlocked());

    command.push_back("--batch-start=4");
    run = Scan(command);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (int number = 1; number <= 3; ++number) {
        const std::vector<BYTE> theirs = FileBytes(page(number));
        EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "the other client's") << number;
        EXPECT_EQ(PngPixels(page(number + 3)), ColourSide(ZNR_SIDE_FRONT, 40, 30, static_cast<BYTE>(number - 1)).data);
    }
    EXPECT_TRUE(service_->feeder.empty());
}

// The image buffers are shared-memory files: a file-size limit below them is named, not taken
// for a lack of memory. Nothing is fed.
TEST_F(ScanClientTest, AFileSizeLimitBelowTheImageBuffersIsNamed)
{
    Ready();
    service_->feeder.push_back({{ColourSide(ZNR_SIDE_FRONT, 40, 30, 0)}});
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = std::min<rlim_t>(before.rlim_max, 16000 * 1024); // ulimit -f 16000
    // Only the client takes the limit with it: it holds for this process as long as the run.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto run = Scan({});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "q480-scan: the file-size limit of 16000 KiB (ulimit -f) is too small for the client's image "
                       "buffers, shared-memory files of more than 16 MiB: raise it (ulimit -f unlimited)\n");
    EXPECT_EQ(service_->Reads(), 0);
    EXPECT_TRUE(service_->Unlocked());
}

// A sheet that gives no image (shorter than a line) is named and has no page; the batch goes on
// with the next sheet's pages numbered on, and an ending after it counts it among those done.
TEST_F(ScanClientTest, ASheetWithoutAnImageIsNamedAndTheBatchGoesOn)
{
    Ready();
    const FakeSide first = ColourSide(ZNR_SIDE_FRONT, 40, 30, 1);
    const FakeSide third = ColourSide(ZNR_SIDE_FRONT, 40, 30, 3);
    service_->feeder = {{{first}}, {}, {{third}}};
    auto run = Scan({"-p"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "q480-scan: sheet 2 came out without an image (a sheet shorter than a line?): it has no page, "
                       "the batch goes on\n");
    EXPECT_EQ(PngPixels(Page("page-001.png")), first.data);
    EXPECT_EQ(PngPixels(Page("page-002.png")), third.data);
    EXPECT_FALSE(std::filesystem::exists(Page("page-003.png")));
    EXPECT_NE(run.out.find("sheet 3 front: 40x30, "), std::string::npos) << run.out;

    // The first sheet without an image: no empty feeder.
    service_->feeder = {{}, {{first}}};
    run = Scan({"--batch=second/p%d.png"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(PngPixels(Page("second/p1.png")), first.data);

    // A jam after it: the rest is the jammed sheet, on the next page's name, the last of the count.
    service_->feeder = {{{first}}, {}, {{third}, 2}};
    run = Scan({"--count=3", "--batch=third/p%d.png"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(run.err.ends_with("; sheet 3 was fed and not scanned: put it back in the feeder; to scan the rest: " +
                                  Program() + " --batch=third/p%d.png --batch-start=2 --count=1\n"))
        << run.err;
}

TEST_F(ScanClientTest, AResolutionTheScannerDoesNotOfferIsABadValue)
{
    Ready();
    const auto run = Scan({"--resolution", "250"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err,
              "q480-scan: invalid value '250' for --resolution (the scanner offers 100, 150, 200, 300, 400, 500, 600)\n");
    EXPECT_TRUE(service_->Unlocked());
}

// The fake as the service the class's AppID names, run by the service manager.
class ScanClientServiceTest : public ScanClientTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ScanClientTest::SetUp());
        InstallScanner();
        const std::u16string classKey = u"CLSID\\" + std::u16string(kServiceClass);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, classKey, u"AppID", kFakeServiceAppId), ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"AppID\\" + std::u16string(kFakeServiceAppId),
                                                u"LocalService", kFakeServiceName),
                  ERROR_SUCCESS);
        const std::u16string command = platform::JoinCommandLine(
            {platform::WindowsPath(testing_support::SelfExecutable()), u"--child", u"fake_hal_service"});
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = CreateServiceW(manager_, kFakeServiceName, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_TRUE(service_);
    }
    void TearDown() override
    {
        Stop();
        CloseServiceHandle(service_);
        CloseServiceHandle(manager_);
        ScanClientTest::TearDown();
    }

    // Starts the service (its main gets args) and waits until it runs.
    void Start(std::vector<LPCWSTR> args)
    {
        ASSERT_TRUE(StartServiceW(service_, static_cast<DWORD>(args.size()), args.data())) << GetLastError();
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    }
    // Stops a service that runs and waits until its process has ended.
    void Stop()
    {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
        HANDLE process = status.dwProcessId ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr;
        SERVICE_STATUS ignored{};
        ControlService(service_, SERVICE_CONTROL_STOP, &ignored);
        if (process) {
            EXPECT_EQ(WaitForSingleObject(process, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
            CloseHandle(process);
        }
    }
    bool WaitForState(DWORD state)
    {
        SERVICE_STATUS status{};
        for (int tries = 0; tries < 2000; ++tries) {
            if (QueryServiceStatus(service_, &status) && status.dwCurrentState == state)
                return true;
            Sleep(10);
        }
        return false;
    }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

// A lock or an open still waiting when the service stops is answered E_FAIL: the service went
// away. The same answer from a service that runs is the lock's own failure.
TEST_F(ScanClientServiceTest, ACallEndedByTheServiceStopIsTheServiceGoingAway)
{
    Start({kLockAnsweredAtOnce});
    auto run = Scan({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "q480-scan: locking the scanner failed (0x80004005: Unspecified error)\n");
    Stop();

    const std::pair<std::vector<LPCWSTR>, std::string> held[] = {
        {{}, "the HAL service went away (locking the scanner)"},
        {{kOpenHeld}, "the HAL service went away (opening the scanner: "},
    };
    for (const auto& [args, told] : held) {
        SCOPED_TRACE(told);
        HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, kHeldCallWaiting);
        Start(args);
        auto scan = std::async(std::launch::async, [] { return Scan({}); });
        ASSERT_EQ(WaitForSingleObject(waiting, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(waiting);
        Stop();
        run = scan.get();
        EXPECT_EQ(run.exitCode, 7) << run.err;
        EXPECT_EQ(run.err.rfind("q480-scan: " + told, 0), 0u) << run.err;
    }
}

// An open that meets the service stopping (its class object withdrawn, the stop still pending)
// is the service going away, not a scanner that cannot be reached.
TEST_F(ScanClientServiceTest, AnOpenThatMeetsTheServiceStoppingIsTheServiceGoingAway)
{
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kStopHeldEvent);
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, kStopReleasedEvent);
    Start({kStopHeld});
    SERVICE_STATUS ignored{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &ignored));
    ASSERT_EQ(WaitForSingleObject(held, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The activation waits for the stopping service's class object until its time-out (30 s).
    const auto run = testing_support::RunProgram("q480-scan", {}, 120000);
    SetEvent(released);
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_EQ(run.err.rfind("q480-scan: the HAL service went away (opening the scanner: 0x80080005: ", 0), 0u)
        << run.err;
    CloseHandle(held);
    CloseHandle(released);
}

} // namespace
