// The q480-emulator program's body: find the installed scanner, serve it, end on request.
#include "emulator/daemon.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/console.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"

namespace emulator {
namespace {

// Reads the command line and then either fetches the panel images from an emulator that is already
// running, or serves an installed scanner until it is asked to stop. While serving, the scanner is
// a local object of Serve, and g_served lets the console handler reach it under this mutex. It
// must therefore be registered before serving starts and withdrawn before Serve returns. The
// result is the exit status: 0 for success, 64 for a wrong command line, 70 for an exception, and
// 1 or 2 for failures to save or serve.
std::mutex g_servedMutex;
EmulatedScanner* g_served = nullptr; // guarded by g_servedMutex

void SetServed(EmulatedScanner* scanner)
{
    std::lock_guard lock(g_servedMutex);
    g_served = scanner;
}

// SIGINT and SIGTERM end the daemon as cleanly as the rig's shutdown request does.
BOOL OnConsoleControl(DWORD)
{
    // The lock is held through the call because the scanner lives in Serve: SetServed(nullptr) has
    // to wait for it, so the scanner cannot be destroyed in the middle of RequestShutdown.
    std::lock_guard lock(g_servedMutex);
    if (g_served)
        g_served->RequestShutdown();
    // The signal is reported as handled even when no scanner is registered.
    return TRUE;
}

// The variant names and modes are written out by hand and have to agree with ParseVariantNames and
// ParseTransferMode.
constexpr const char* kUsage =
    "usage: q480-emulator [--instance N] [--sheets N] [--paper letter|a4|legal] [--variant NAME[,NAME...]]\n"
    "                     [--transfer-mode MODE[:LINES]] [--verbose]\n"
    "       --paper: the length of the sheets (letter 11 in, the default; a4 11.69 in; legal 14 in)\n"
    "       NAME: keep-window, jpeg-header, lamp-warming, short-sheets\n"
    "       MODE: the duplex transfer mode, 0, 3, 5, 6 or 7; LINES: mode 3's lines per block (16)\n"
    "       q480-emulator --panel-images FOLDER [--instance N]\n";

// The usage on stderr after what was wrong, if anything is named.
int Usage(const std::string& problem = {})
{
    if (!problem.empty())
        std::fprintf(stderr, "q480-emulator: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return 64;
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t most)
{
    std::string text;
    // Room for a space, two digits and the terminating zero. With most at 2, the bytes 01 02 03
    // give "01 02 ...".
    char digits[4];
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    if (bytes.size() > most)
        text += " ...";
    return text;
}

// The verbose log: one line on stderr for each command the scanner answers - its command set
// and block, the data it was sent (length and first bytes), the data it gave and its status.
// A command block whose data is still to come waits for the next bulk-out unit.
class CommandTrace {
public:
    void operator()(Traffic traffic, std::span<const std::uint8_t> unit, const Reaction& reaction)
    {
        // A reset or a new command block drops a block still waiting for data; otherwise a later
        // bulk-out unit would be logged as that block's data.
        if (traffic == Traffic::Reset || traffic == Traffic::CommandBlock)
            waiting_.clear();
        if (traffic == Traffic::Reset)
            return;
        if (traffic == Traffic::BulkOut && !waiting_.empty()) {
            std::vector<std::uint8_t> block;
            // Swapping empties waiting_ at once, so the bulk-out unit after this one is taken as a
            // new command. If the reaction has no bulk-in data, the command is forgotten without a
            // line.
            block.swap(waiting_);
            if (!reaction.bulkIn.empty())
                Print(set_, block, unit, reaction);
            return;
        }
        // A bulk-out unit that no block was waiting for is itself a SCSI command block.
        const CommandSet set = traffic == Traffic::CommandBlock ? CommandSet::New : CommandSet::Scsi;
        if (!reaction.bulkIn.empty()) {
            Print(set, unit, {}, reaction);
        } else if (reaction.reply == platform::UsbReply::Ack) {
            // Acknowledged but not answered yet, so the command is kept until its data comes. It
            // is copied because the span does not own its bytes.
            waiting_.assign(unit.begin(), unit.end());
            set_ = set;
        }
    }

private:
    static void Print(CommandSet set, std::span<const std::uint8_t> block, std::span<const std::uint8_t> dataOut,
                      const Reaction& reaction)
    {
        constexpr std::size_t kShownDataBytes = 16;
        std::size_t dataIn = 0;
        // The last bulk-in unit is the status and is not counted as data: units of 512, 100 and 1
        // bytes give 612 bytes in. Callers make sure there is at least one unit, which back()
        // below needs.
        for (std::size_t i = 0; i + 1 < reaction.bulkIn.size(); ++i)
            dataIn += reaction.bulkIn[i].size();
        std::string out = std::to_string(dataOut.size()) + " bytes out";
        if (!dataOut.empty())
            out += " (" + HexBytes(dataOut, kShownDataBytes) + ")";
        std::fprintf(stderr, "q480-emulator: answered %s command %s, %s, %zu bytes in, status %s\n",
                     set == CommandSet::New ? "New-set" : "SCSI", HexBytes(block, block.size()).c_str(), out.c_str(),
                     dataIn, HexBytes(reaction.bulkIn.back(), kShownDataBytes).c_str());
    }

    // Has a meaning only while waiting_ is not empty.
    CommandSet set_ = CommandSet::New;
    std::vector<std::uint8_t> waiting_;
};

// Asks the emulator serving the instance for the panel images it was sent and writes each as
// FOLDER/panel-<slot>.bmp, one path a line.
int SavePanelImages(unsigned index, const std::filesystem::path& folder)
{
    const std::u16string instance = IdentityFor(index).instance;
    const auto images = ControlClient(instance).PanelImages();
    // Also taken when an emulator did answer but its answer could not be decoded.
    if (!images) {
        std::fprintf(stderr, "q480-emulator: no emulator answers for instance %s\n", platform::ToUtf8(instance).c_str());
        return 1;
    }
    // Stops at the first image that cannot be written; those already written stay. With no images
    // nothing is printed and the result is still 0.
    for (const auto& [slot, image] : *images) {
        std::string name = "panel-"; // appended: GCC 12 misreads a literal + std::string at -O2
        name += std::to_string(slot);
        name += ".bmp";
        // Never through a link or folder another user planted in the folder's path.
        if (const std::string problem = platform::WriteNewFileInTrustedFolder(folder, name, image, 0644);
            !problem.empty()) {
            std::fprintf(stderr, "q480-emulator: %s\n", problem.c_str());
            return 1;
        }
        std::printf("%s\n", (folder / name).string().c_str());
    }
    return 0;
}

// A sheet length by its paper name.
std::optional<std::uint32_t> PaperLength(const std::string& name)
{
    if (name == "letter")
        return kLetterLength;
    if (name == "a4")
        return kA4Length;
    if (name == "legal")
        return kLegalLength;
    return std::nullopt;
}

int Serve(unsigned index, unsigned sheets, std::uint32_t sheetLength, const ModelVariant& variant,
          const TransferMode& mode, bool verbose)
{
    const std::u16string instance = IdentityFor(index).instance;
    const auto identity = InstalledScanner(instance);
    if (!identity) {
        std::fprintf(stderr, "q480-emulator: no scanner is installed as instance %s (run q480-machine-setup install)\n",
                     platform::ToUtf8(instance).c_str());
        return 1;
    }
    if (const auto problem = platform::DeviceSocketProblem(instance)) {
        std::fprintf(stderr, "q480-emulator: cannot serve instance %s: %s\n", platform::ToUtf8(instance).c_str(),
                     problem->c_str());
        return 2;
    }
    EmulatedScanner scanner({identity->instance, identity->serialNumber, true});
    // The model is set up before Start, so the variant, mode and sheets are in place when the
    // first command arrives.
    scanner.model().SetVariant(variant);
    scanner.model().SetTransferMode(mode);
    if (sheets > 0)
        scanner.model().LoadSheets(std::vector<Sheet>(sheets, SheetOfLength(sheetLength)));
    if (verbose)
        scanner.SetTrafficObserver(CommandTrace());
    // Claimed before serving starts, so a signal that comes once it serves ends the daemon cleanly.
    SetServed(&scanner);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (!scanner.Start()) {
        // The handler and the pointer are withdrawn here too, because the scanner goes out of
        // scope on return.
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        SetServed(nullptr);
        std::fprintf(stderr, "q480-emulator: cannot serve instance %s (is another emulator running?)\n",
                     platform::ToUtf8(instance).c_str());
        return 2;
    }
    std::printf("q480-emulator: serving %s\n", platform::ToUtf8(identity->interfacePath).c_str());
    std::fflush(stdout);
    // Blocks until a shutdown is requested, by OnConsoleControl or by the rig.
    scanner.WaitForShutdownRequest();
    scanner.Stop();
    platform::SetDevicePresent(instance, false); // nobody serves it any more
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    // Once this returns, no handler can still be using the scanner, so it may be destroyed.
    SetServed(nullptr);
    return 0;
}

} // namespace

int RunEmulatorDaemon(const std::vector<std::string>& arguments)
{
    unsigned index = 0;
    unsigned sheets = 0;
    // Optional so that an option left out differs from one given its default value: --panel-images
    // refuses even "--paper letter". For sheets, 0 serves as not given.
    std::optional<std::uint32_t> sheetLength;
    bool verbose = false;
    std::optional<ModelVariant> variant;
    std::optional<TransferMode> mode;
    std::optional<std::filesystem::path> panelFolder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (name == "--verbose") {
            verbose = true;
            continue;
        }
        // Unknown names are refused before a value is looked for, so the message names the real
        // mistake.
        if (name != "--instance" && name != "--sheets" && name != "--panel-images" && name != "--variant" &&
            name != "--transfer-mode" && name != "--paper")
            return Usage("unknown option " + name);
        if (i + 1 == arguments.size())
            return Usage(name + " needs a value");
        // Takes the next argument whatever it looks like: "--sheets --verbose" fails because
        // "--verbose" is not a number. When an option is repeated, the last value counts.
        const std::string& value = arguments[++i];
        if (name == "--panel-images") {
            if (value.empty())
                return Usage("--panel-images needs a folder");
            panelFolder = value;
            continue;
        }
        if (name == "--variant") {
            variant = ParseVariantNames(value);
            if (!variant)
                return Usage("--variant: \"" + value + "\" is not a list of variant names");
            continue;
        }
        if (name == "--paper") {
            sheetLength = PaperLength(value);
            if (!sheetLength)
                return Usage("--paper: \"" + value + "\" is not letter, a4 or legal");
            continue;
        }
        if (name == "--transfer-mode") {
            mode = ParseTransferMode(value);
            if (!mode)
                return Usage("--transfer-mode: \"" + value + "\" is not MODE[:LINES] with MODE 0, 3, 5, 6 or 7");
            continue;
        }
        // Digits only and at most four of them, so std::stoul below cannot throw. That matters
        // because the try block starts only after the parsing.
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
            return Usage(name + ": \"" + value + "\" is not a number of 0 to 9999");
        (name == "--instance" ? index : sheets) = static_cast<unsigned>(std::stoul(value));
    }
    try {
        // Saving images asks a running emulator, so options that set up a scanner to serve are
        // refused instead of ignored.
        if (panelFolder)
            return sheets > 0 || sheetLength || variant || mode || verbose ? Usage("--panel-images goes with --instance only")
                                                            : SavePanelImages(index, *panelFolder);
        return Serve(index, sheets, sheetLength.value_or(kLetterLength), variant.value_or(ModelVariant{}),
                     mode.value_or(TransferMode{}), verbose);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-emulator: %s\n", error.what());
        return 70;
    }
}

} // namespace emulator
