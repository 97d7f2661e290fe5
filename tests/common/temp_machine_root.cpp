// A fresh machine root per test.
#include "temp_machine_root.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/machine_root.h"
#include "platform/registry.h"

namespace testing_support {

TempMachineRoot::TempMachineRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "q480-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    setenv("PLATFORM_ROOT", path_.c_str(), 1);
    platform::SetMachineRoot(path_);
}

TempMachineRoot::~TempMachineRoot()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempMachineRoot::ShareWithOtherUsers() const
{
    namespace fs = std::filesystem;
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The owner's next registry call publishes the machine's keys for the other users.
    platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM", u"");
}

std::filesystem::path SelfExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

} // namespace testing_support
