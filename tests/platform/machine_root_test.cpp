// The machine root: the per-user default, relative and empty PLATFORM_ROOT, and the roots
// refused because another user could change what is in them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "platform/machine_root.h"
#include "temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

constexpr int kRefused = 78;

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MachineRootChoice : public testing_support::MachineRootTest {
protected:
    // Runs MachineRoot() in a child with PLATFORM_ROOT (nullptr: unset) and TMPDIR in our
    // root; what it printed on stdout and stderr come back, the exit code is returned.
    int ResolveInChild(const char* platformRoot, std::string& out, std::string& err, const fs::path& cwd = {})
    {
        const fs::path outFile = root_.path() / "child.out", errFile = root_.path() / "child.err";
        ChildProcess child("resolve_root", {platformRoot ? platformRoot : "<unset>", (root_.path() / "tmp").string(),
                                            outFile.string(), errFile.string(), cwd.empty() ? "." : cwd.string()});
        const int code = child.Wait();
        out = ReadAll(outFile);
        err = ReadAll(errFile);
        return code;
    }
};

} // namespace

Q480_TEST_CHILD(resolve_root)
{
    if (args[0] == "<unset>")
        unsetenv("PLATFORM_ROOT");
    else
        setenv("PLATFORM_ROOT", args[0].c_str(), 1);
    setenv("TMPDIR", args[1].c_str(), 1);
    fs::create_directories(args[1]);
    if (!std::freopen(args[2].c_str(), "w", stdout) || !std::freopen(args[3].c_str(), "w", stderr) ||
        ::chdir(args[4].c_str()) != 0)
        return 2;
    const fs::path root = platform::MachineRoot();
    struct stat st {};
    ::stat(root.c_str(), &st);
    std::printf("%s %o", root.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return 0;
}

TEST_F(MachineRootChoice, DefaultIsPerUserOwnerOnlyAndEmptyMeansUnset)
{
    const std::string expected =
        (root_.path() / "tmp" / ("q480-machine-" + std::to_string(geteuid()))).string() + " 700";
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        std::string out, err;
        EXPECT_EQ(ResolveInChild(value, out, err), 0) << err;
        EXPECT_EQ(out, expected) << (value ? "empty" : "unset");
    }
}

TEST_F(MachineRootChoice, RelativeRootBecomesAbsolute)
{
    fs::create_directories(root_.path() / "work");
    std::string out, err;
    ASSERT_EQ(ResolveInChild("relative/root", out, err, root_.path() / "work"), 0) << err;
    EXPECT_EQ(out, (root_.path() / "work" / "relative" / "root").string() + " 700");
}

TEST_F(MachineRootChoice, UntrustworthyRootsAreRefusedWithTheReason)
{
    const fs::path base = root_.path() / "roots";
    fs::create_directories(base / "target");
    fs::create_directory_symlink(base / "target", base / "link");
    std::ofstream(base / "file") << "x";
    fs::create_directory(base / "open");
    fs::permissions(base / "open", fs::perms::all);
    fs::create_directory(base / "readonly");
    fs::permissions(base / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    enum class Runs { Always, AsRoot, AsUser };
    struct Case {
        const char* name;
        const char* reason;
        Runs runs;
    };
    const Case cases[] = {
        {"link", "it is a symbolic link", Runs::Always},
        {"file", "it is not a folder", Runs::Always},
        {"open", "it is writable by group or others", Runs::Always},
        {"readonly", "it is not writable by this user", Runs::AsUser}, // root may write anyway
        {"theirs", "it belongs to another user (uid 65534)", Runs::AsRoot}, // chown needs root
    };
    if (geteuid() == 0) {
        fs::create_directory(base / "theirs");
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
    }
    for (const Case& c : cases) {
        if (c.runs == (geteuid() == 0 ? Runs::AsUser : Runs::AsRoot))
            continue;
        std::string out, err;
        EXPECT_EQ(ResolveInChild((base / c.name).c_str(), out, err), kRefused) << c.name << ": " << out;
        EXPECT_NE(err.find((base / c.name).string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
}
