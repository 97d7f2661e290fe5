// Process and thread ids, and the serialised debugger output.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/machine_root.h"
#include "platform/process_identity.h"
#include "temp_machine_root.h"

// Checks process and thread ids against what a parent process and the kernel report, and checks
// that debugger output reaches standard error unchanged and unmixed. The child body writes its own
// id to pid.txt under the machine root, and the first test compares that number with the id the
// parent got on starting it, so the file is read only after Wait returns. The output test captures
// standard error, lets several threads write at once, then takes the captured text apart line by
// line.
Q480_TEST_CHILD(report_own_pid)
{
    std::ofstream(platform::MachineRoot() / "pid.txt") << GetCurrentProcessId();
    return 0;
}

class ProcessIdentity : public testing_support::MachineRootTest {};

TEST_F(ProcessIdentity, ProcessIdIsTheOneTheParentSees)
{
    testing_support::ChildProcess child("report_own_pid");
    ASSERT_EQ(child.Wait(), 0);
    DWORD reported = 0;
    std::ifstream(platform::MachineRoot() / "pid.txt") >> reported;
    EXPECT_EQ(reported, static_cast<DWORD>(child.pid()));
    EXPECT_NE(reported, GetCurrentProcessId());
}

TEST(ThreadIdentity, EachThreadHasItsOwnKernelId)
{
    // The test body runs on the main thread, whose kernel id is the process id.
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentProcessId());
    DWORD other = 0;
    // The join orders the thread's write to other before the reads below, so a plain DWORD is
    // enough.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, GetCurrentThreadId());
}

TEST(DebugOutput, WritesTextUnchangedAndWholePerCall)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const std::string line(300, 'x');
    const std::u16string wideLine(300, u'y');

    testing::internal::CaptureStderr();
    OutputDebugStringW(u"caf\u00e9 \U0001F600\n");
    OutputDebugStringA("raw \xE9\n");
    // Null text must write nothing: an extra byte here would land after the header and turn up
    // below as an unknown line.
    OutputDebugStringW(nullptr);
    OutputDebugStringA(nullptr);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                if (t % 2 == 0)
                    OutputDebugStringA((line + "\n").c_str());
                else
                    OutputDebugStringW((wideLine + u"\n").c_str());
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string captured = testing::internal::GetCapturedStderr();

    // The wide call converts to UTF-8: U+00E9 becomes C3 A9 and the surrogate pair of U+1F600
    // becomes F0 9F 98 80. The narrow call passes the lone E9 on as it is, although that is not
    // valid UTF-8.
    const std::string header = "caf\xC3\xA9 \xF0\x9F\x98\x80\nraw \xE9\n";
    ASSERT_EQ(captured.substr(0, header.size()), header);
    std::size_t xLines = 0, yLines = 0;
    std::size_t begin = header.size();
    while (begin < captured.size()) {
        const std::size_t end = captured.find('\n', begin);
        ASSERT_NE(end, std::string::npos);
        const std::string got = captured.substr(begin, end - begin);
        if (got == line)
            ++xLines;
        else if (got == std::string(300, 'y'))
            ++yLines;
        else
            FAIL() << "interleaved line: " << got.substr(0, 40);
        begin = end + 1;
    }
    // Two of the four threads use each call, so 2 * 200 = 400 lines of each letter must arrive.
    EXPECT_EQ(xLines, std::size_t(kThreads / 2 * kLines));
    EXPECT_EQ(yLines, std::size_t(kThreads / 2 * kLines));
}
