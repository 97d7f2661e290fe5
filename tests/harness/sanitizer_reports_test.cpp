// The machine root's check of the sanitizer reports that the processes a test started leave
// there: a finding fails the test, the checker's own notes do not.
#include <fstream>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "temp_machine_root.h"

namespace {

// A machine root that ends with one report file of text in it, as a process it started left it.
void RootEndingWithReport(const std::string& text)
{
    testing_support::TempMachineRoot root;
    std::ofstream(root.path() / "sanitizer-report.scanhalsvc_0000_0.4242") << text;
}

TEST(SanitizerReports, AReportThatNamesAFindingFailsTheTest)
{
    const char* const findings[] = {
        "=================================================================\n"
        "==4242==ERROR: LeakSanitizer: detected memory leaks\n\n"
        "Direct leak of 16 byte(s) in 1 object(s) allocated from:\n"
        "SUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s).\n",
        "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n",
        "scanner.cpp:12:5: runtime error: signed integer overflow\n",
        "WARNING: ThreadSanitizer: data race (pid=4242)\n",
    };
    for (const char* finding : findings) {
        SCOPED_TRACE(finding);
        EXPECT_NONFATAL_FAILURE(RootEndingWithReport(finding), "left a sanitizer report");
    }
}

// At a process's exit the leak checker could not stop a thread that was just ending: it says so,
// and checks the rest.
TEST(SanitizerReports, TheCheckersOwnNoteIsNoFinding)
{
    RootEndingWithReport("==4242==Unable to get registers from thread 4250.\n");
}

} // namespace
