// A fresh machine root per test.
#include "temp_machine_root.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/machine_root.h"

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

std::filesystem::path SelfExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

} // namespace testing_support
