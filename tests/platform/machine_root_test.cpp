// The machine root: the per-user default, relative and empty PLATFORM_ROOT, and the roots
// refused because another user could change what is in them or steer the way to them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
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

constexpr int kCannotStandInForTheAccountsHome = 77;

// The home folder of this process's account in the password database.
fs::path AccountHome() { return getpwuid(geteuid())->pw_dir; }

class MachineRootChoice : public testing_support::MachineRootTest {
protected:
    // Runs MachineRoot() in a child with PLATFORM_ROOT (nullptr: unset) and TMPDIR in our
    // root, and XDG_RUNTIME_DIR and HOME as given (nullptr: unset); what it printed on stdout and
    // stderr come back, the exit code is returned. Without PLATFORM_ROOT, the folder
    // `accountHome` of our root (made, 0755, when missing) stands in for the account's home
    // (seen at its usual path); the test is skipped where that cannot be.
    int ResolveInChild(const char* platformRoot, std::string& out, std::string& err, const fs::path& cwd = {},
                       const char* runtimeFolder = nullptr, const char* home = nullptr,
                       const char* accountHome = "account")
    {
        const fs::path outFile = root_.path() / "child.out", errFile = root_.path() / "child.err";
        const auto orUnset = [](const char* value) { return value ? value : "<unset>"; };
        std::string standIn = "<unset>";
        if (!platformRoot || !*platformRoot) {
            standIn = (root_.path() / accountHome).string();
            if (!fs::exists(standIn)) {
                fs::create_directories(standIn);
                fs::permissions(standIn, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
            }
        }
        ChildProcess child("resolve_root", {orUnset(platformRoot), (root_.path() / "tmp").string(), outFile.string(),
                                            errFile.string(), cwd.empty() ? "." : cwd.string(), orUnset(runtimeFolder),
                                            orUnset(home), standIn});
        const int code = child.Wait();
        if (code == kCannotStandInForTheAccountsHome)
            ADD_FAILURE() << "cannot stand in for the account's home";
        out = ReadAll(outFile);
        err = ReadAll(errFile);
        return code;
    }
};

// For the default root, a folder of the test's stands in for the account's home.
class DefaultMachineRoot : public MachineRootChoice {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to stand in for the account's home in a mount namespace of its own";
    }
};

} // namespace

Q480_TEST_CHILD(resolve_root)
{
    const auto setOrUnset = [](const char* name, const std::string& value) {
        if (value == "<unset>")
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    };
    setOrUnset("PLATFORM_ROOT", args[0]);
    setOrUnset("XDG_RUNTIME_DIR", args[5]);
    setOrUnset("HOME", args[6]);
    setenv("TMPDIR", args[1].c_str(), 1);
    fs::create_directories(args[1]);
    if (args[7] != "<unset>" &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount(args[7].c_str(), AccountHome().c_str(), nullptr, MS_BIND, nullptr) != 0))
        return kCannotStandInForTheAccountsHome;
    if (!std::freopen(args[2].c_str(), "w", stdout) || !std::freopen(args[3].c_str(), "w", stderr) ||
        ::chdir(args[4].c_str()) != 0)
        return 2;
    const fs::path root = platform::MachineRoot();
    struct stat st {};
    ::stat(root.c_str(), &st);
    std::printf("%s %o", root.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return 0;
}

TEST_F(DefaultMachineRoot, DefaultIsPerUserOwnerOnlyAndEmptyMeansUnset)
{
    const std::string expected = (AccountHome() / ".q480-machine").string() + " 700";
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        std::string out, err;
        EXPECT_EQ(ResolveInChild(value, out, err), 0) << err;
        EXPECT_EQ(out, expected) << (value ? "empty" : "unset");
    }
}

// The default root is in a folder no other user can make it in first: the user's runtime folder,
// else its home, else its account's home (as under sudo -E, with another user's HOME), and never
// in a folder every user may write, nor in one reached through another user's folder or link:
// without such a folder there is none.
TEST_F(DefaultMachineRoot, DefaultIsWhereOnlyItsUserCanMakeIt)
{
    const fs::path places = root_.path() / "places";
    const auto folder = [&](const char* name, fs::perms perms) {
        fs::create_directories(places / name);
        fs::permissions(places / name, perms);
        return (places / name).string();
    };
    const std::string runtime = folder("runtime", fs::perms::owner_all);
    const std::string home = folder("home", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
    const std::string readableRuntime = folder("readable-runtime", fs::perms::owner_all | fs::perms::others_read);
    const std::string sharedHome = folder("shared-home", fs::perms::all | fs::perms::sticky_bit);
    const std::string othersHome = folder("others-home", fs::perms::owner_all);
    ASSERT_EQ(::chown(othersHome.c_str(), 65534, 65534), 0);
    folder("open-account", fs::perms::all | fs::perms::sticky_bit);
    // A folder of the user's, closed to all, reached through another user's folder or link.
    const std::string othersWay = folder("others-way", fs::perms::owner_all | fs::perms::others_exec);
    const std::string runtimeThroughOthers = folder("others-way/runtime", fs::perms::owner_all);
    ASSERT_EQ(::chown(othersWay.c_str(), 65534, 65534), 0);
    const std::string othersLink = (places / "others-link").string();
    fs::create_directory_symlink(home, othersLink);
    ASSERT_EQ(::lchown(othersLink.c_str(), 65534, 65534), 0);
    // Where the root went when neither folder would do, made first by another user.
    const fs::path temp = root_.path() / "tmp" / ("q480-machine-" + std::to_string(geteuid()));
    fs::create_directories(temp);
    ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
    const std::string account = (AccountHome() / ".q480-machine").string();
    struct Case {
        const char* name;
        const char* runtime;
        const char* home;
        std::string root; // empty: none
        const char* accountHome = "account";
    };
    const Case cases[] = {
        {"runtime folder", runtime.c_str(), home.c_str(), runtime + "/q480-machine"},
        {"runtime folder others may read", readableRuntime.c_str(), home.c_str(), home + "/.q480-machine"},
        {"no runtime folder", nullptr, home.c_str(), home + "/.q480-machine"},
        {"a home others may write", nullptr, sharedHome.c_str(), account},
        {"another user's home", nullptr, othersHome.c_str(), account},
        {"relative runtime folder", "places/runtime", nullptr, account},
        {"an account's home others may write", nullptr, othersHome.c_str(), "", "places/open-account"},
        {"runtime folder inside another user's folder", runtimeThroughOthers.c_str(), home.c_str(),
         home + "/.q480-machine"},
        {"a home that is another user's link", nullptr, othersLink.c_str(), account},
    };
    for (const Case& c : cases) {
        std::string out, err;
        const int code = ResolveInChild(nullptr, out, err, root_.path(), c.runtime, c.home, c.accountHome);
        if (c.root.empty()) {
            EXPECT_EQ(code, kRefused) << c.name << ": " << out;
            EXPECT_NE(err.find("no default machine root"), std::string::npos) << c.name << ": " << err;
            EXPECT_NE(err.find("PLATFORM_ROOT"), std::string::npos) << c.name << ": " << err;
            continue;
        }
        EXPECT_EQ(code, 0) << c.name << ": " << err;
        EXPECT_EQ(out, c.root + " 700") << c.name;
    }
    EXPECT_TRUE(fs::is_empty(temp)) << "nothing is made where another user made the root first";
}

// An installation in the temporary folder, where earlier versions put the default root, is named
// while the default root holds none.
TEST_F(DefaultMachineRoot, AnInstallationUnderTheEarlierDefaultIsNamed)
{
    const fs::path earlier = root_.path() / "tmp" / ("q480-machine-" + std::to_string(geteuid()));
    fs::create_directories(earlier);
    fs::permissions(earlier, fs::perms::owner_all);
    std::ofstream(earlier / "registry.db") << "x";
    const std::string note = "an installation is in " + earlier.string();
    std::string out, err;
    ASSERT_EQ(ResolveInChild(nullptr, out, err), 0) << err;
    EXPECT_EQ(out, (AccountHome() / ".q480-machine").string() + " 700");
    EXPECT_NE(err.find(note), std::string::npos) << err;
    EXPECT_NE(err.find("PLATFORM_ROOT=" + earlier.string()), std::string::npos) << err;

    std::ofstream(root_.path() / "account" / ".q480-machine" / "registry.db") << "x"; // installed again
    ASSERT_EQ(ResolveInChild(nullptr, out, err), 0) << err;
    EXPECT_EQ(err.find(note), std::string::npos) << err;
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
    fs::create_directory(base / "open" / "closed");
    fs::create_directory_symlink(base / "open" / "closed", base / "through-open");
    fs::create_directory(base / "sticky");
    fs::permissions(base / "sticky", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(base / "readonly");
    fs::permissions(base / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    enum class Runs { Always, AsRoot, AsUser };
    struct Case {
        const char* name;
        const char* reason; // null: the root is used
        Runs runs;
        const char* why = ""; // said as well
    };
    // Whoever may rename what is in a folder above the root may move the root away.
    const std::string open = "the folder " + (base / "open").string();
    const char* openWhy = "is writable by group or others and not sticky";
    const std::string theirs = "the folder " + (base / "theirs").string();
    const Case cases[] = {
        {"link", "it is a symbolic link", Runs::Always},
        {"file", "it is not a folder", Runs::Always},
        {"open", "it is writable by group or others", Runs::Always},
        {"readonly", "it is not writable by this user", Runs::AsUser}, // root may write anyway
        {"theirs", "it belongs to another user (uid 65534)", Runs::AsRoot}, // chown needs root
        {"open/root", open.c_str(), Runs::Always, openWhy},
        {"open/closed/root", open.c_str(), Runs::Always, openWhy},
        {"open/missing/root", open.c_str(), Runs::Always, openWhy}, // nothing is made in it first
        {"through-open/root", open.c_str(), Runs::Always, openWhy}, // a link that leads through it
        {"theirs/closed/root", theirs.c_str(), Runs::AsRoot, "is uid 65534's"},
        {"sticky/root", nullptr, Runs::Always}, // there only its owner may move it
    };
    if (geteuid() == 0) {
        fs::create_directories(base / "theirs" / "closed");
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
    }
    for (const Case& c : cases) {
        if (c.runs == (geteuid() == 0 ? Runs::AsUser : Runs::AsRoot))
            continue;
        std::string out, err;
        const int code = ResolveInChild((base / c.name).c_str(), out, err);
        if (!c.reason) {
            EXPECT_EQ(code, 0) << c.name << ": " << err;
            continue;
        }
        EXPECT_EQ(code, kRefused) << c.name << ": " << out;
        EXPECT_NE(err.find((base / c.name).string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_FALSE(fs::exists(base / "open" / "missing")) << "the check comes before anything is made";
}

// A link that another user made on the way to the root (in a folder every user may write, as
// /tmp) would let that user steer where root's programs make and write the root: it is refused,
// naming the link, at each place of the path, and nothing is made where it leads. A link of the
// root's own user is followed.
TEST_F(MachineRootChoice, AnotherUsersLinkOnTheWayToTheRootIsRefusedWhereverItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link another user's";
    const std::string names[] = {"first", "second", "third", "root"};
    struct Case {
        std::size_t linkAt; // which name of the path is the link
        uid_t linkOwner;
    };
    for (const Case c : {Case{0, 65534}, Case{1, 65534}, Case{2, 65534}, Case{3, 65534}, Case{1, 0}}) {
        const std::string label = "link at " + std::to_string(c.linkAt) + " of uid " + std::to_string(c.linkOwner);
        const fs::path place = root_.path() / ("case-" + std::to_string(c.linkAt) + "-" + std::to_string(c.linkOwner));
        const fs::path target = place / "where-it-leads";
        fs::create_directories(target);
        std::ofstream(target / "kept") << "x";
        fs::path folder = place / "shared";
        for (std::size_t at = 0;; folder /= names[at++]) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit); // any user may add a name
            if (at == c.linkAt)
                break;
        }
        const fs::path link = folder / names[c.linkAt];
        fs::create_directory_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const fs::path root = place / "shared" / "first" / "second" / "third" / "root";

        std::string out, err;
        const int code = ResolveInChild(root.c_str(), out, err);
        if (c.linkOwner == 0) {
            EXPECT_EQ(code, 0) << label << ": " << err;
            EXPECT_TRUE(fs::is_directory(target / "third" / "root")) << label;
            continue;
        }
        EXPECT_EQ(code, kRefused) << label << ": " << out;
        const std::string said = c.linkAt + 1 == std::size(names) ? "it is a symbolic link"
                                                                   : "the link " + link.string();
        EXPECT_NE(err.find(said), std::string::npos) << label << ": " << err;
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target))
            ++entries;
        EXPECT_EQ(entries, 1u) << label << ": nothing is made where the link leads";
    }
}

// Folders missing above a new root are made writable by its user alone, whatever the umask.
TEST_F(MachineRootChoice, FoldersMadeAboveARootAreClosedToOthers)
{
    const mode_t before = ::umask(0);
    std::string out, err;
    const int code = ResolveInChild((root_.path() / "made" / "above" / "root").c_str(), out, err);
    ::umask(before);
    ASSERT_EQ(code, 0) << err;
    for (const char* folder : {"made", "made/above"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root_.path() / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
}
