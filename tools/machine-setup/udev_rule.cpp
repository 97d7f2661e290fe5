// The scanner's udev rule: without it only root may open a real scanner's device node.
#include "udev_rule.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/files.h"

namespace machine_setup {
namespace {

// Read before udev's seat rules (73), so that the user at the seat gets an access entry.
constexpr const char* kRuleFile = "60-q480-scanner.rules";
constexpr const char* kRule =
    "# Norvy Q480 Scanner: the user at the seat and the plugdev group may use its USB device node.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"1a2b\", ATTR{idProduct}==\"0507\", "
    "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n";

} // namespace

std::string InstallUdevRule(const std::filesystem::path& folder)
{
    const std::string_view rule = kRule;
    return platform::WriteNewFile(folder / kRuleFile, std::span(reinterpret_cast<const std::uint8_t*>(rule.data()), rule.size()),
                                  0644);
}

} // namespace machine_setup
