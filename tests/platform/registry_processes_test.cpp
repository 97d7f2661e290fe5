// The registry shared by processes and threads: concurrent writers lose nothing and never
// deadlock, and a writer killed mid-call leaves the store usable.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/registry.h"
#include "registry_fixture.h"

namespace {

using registry_testing::RegistryTest;
using registry_testing::SubkeyNames;

constexpr int kValuesPerWriter = 300;
const std::u16string kSharedKey = u"SYSTEM\\Shared";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string ValueName(const std::string& writer, int index) { return Wide(writer + "-" + std::to_string(index)); }

DWORD ValueData(const std::string& writer, int index) { return static_cast<DWORD>(writer.size() * 100000 + index); }

// Writes its values into the shared key, one call each, and every tenth time builds and tears
// down a private tree beside it. Returns the number of failed calls.
int WriteMany(const std::string& writer)
{
    int failures = 0;
    const std::u16string tree = u"SYSTEM\\Trees\\" + Wide(writer);
    for (int i = 0; i < kValuesPerWriter; ++i) {
        if (platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName(writer, i), ValueData(writer, i)) !=
            ERROR_SUCCESS)
            ++failures;
        if (i % 10 != 0)
            continue;
        if (platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, tree + u"\\a\\b", u"v", 1) != ERROR_SUCCESS)
            ++failures;
        if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, tree.c_str()) != ERROR_SUCCESS)
            ++failures;
    }
    return failures;
}

Q480_TEST_CHILD(registry_writer) { return WriteMany(args.at(0)) == 0 ? 0 : 1; }

Q480_TEST_CHILD(registry_endless_writer)
{
    for (int i = 0;; ++i)
        platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", i % 1000), i);
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesAndThreadsLoseNothing)
{
    // All start on a fresh machine root, so they also race to create the store itself.
    testing_support::ChildProcess first("registry_writer", {"first"});
    testing_support::ChildProcess second("registry_writer", {"second"});
    std::atomic<int> threadFailures{0};
    std::thread local([&] { threadFailures += WriteMany("thread"); });
    threadFailures += WriteMany("main");
    local.join();

    EXPECT_EQ(first.Wait(120000), 0);
    EXPECT_EQ(second.Wait(120000), 0);
    EXPECT_EQ(threadFailures.load(), 0);

    HKEY shared = Open(HKEY_LOCAL_MACHINE, kSharedKey);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 4u * kValuesPerWriter);
    for (std::string writer : {"first", "second", "thread", "main"})
        for (int i = 0; i < kValuesPerWriter; ++i)
            ASSERT_EQ(platform::RegistryReadDword(shared, u"", ValueName(writer, i)), ValueData(writer, i))
                << writer << " " << i;
    EXPECT_TRUE(SubkeyNames(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Trees")).empty());
}

TEST_F(RegistryTest, AWriterKilledMidCallLeavesTheStoreConsistentAndUnlocked)
{
    Create(HKEY_LOCAL_MACHINE, kSharedKey);
    testing_support::ChildProcess writer("registry_endless_writer");
    // Let it get well into its writes, then kill it wherever it is.
    while (!platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", 200)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer.Kill();
    writer.Wait(10000);

    EXPECT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, u"after", 1), ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, u"after"), 1u);
    EXPECT_TRUE(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", 0)).has_value());
}

} // namespace
