// The page writer on several workers: pages that take long beside pages that take no time still
// come into place, and their progress lines out, in page order; a page that fails stops the
// writing there, and pages encoded after it are not put in place; as many workers as the client
// may use processors, below the priority of the thread that hands pages over.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "page_readers.h"
#include "page_writer.h"
#include "temp_machine_root.h"

// The file system's answers the test changes, by file name in the page's folder: a page whose
// temporary is gone as it is renamed into place, and one that cannot be removed. These calls of
// the writer land here, and go on to the C library's.
namespace file_faults {
std::mutex mutex;
std::string vanishingTemporaryOf, undeletable;

// A copy of one of them, taken under the lock.
std::string Get(const std::string& name)
{
    std::lock_guard lock(mutex);
    return name;
}
} // namespace file_faults

extern "C" int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
                         unsigned int flags) noexcept
{
    static const auto real = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(
        dlsym(RTLD_NEXT, "renameat2"));
    if (file_faults::Get(file_faults::vanishingTemporaryOf) == newName)
        ::unlinkat(oldFolder, oldName, 0);
    return real(oldFolder, oldName, newFolder, newName, flags);
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept
{
    static const auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
    if (file_faults::Get(file_faults::undeletable) == name) {
        errno = EPERM;
        return -1;
    }
    return real(folder, name, flags);
}

namespace {

constexpr scan::PageFormat kPng{scan::FileFormat::Png, false, 128, 200};
constexpr int kPages = 12;
constexpr unsigned kWorkers = 3;

// Grey noise, its own for each page number: a large page takes a worker a while, a small one no time.
pipeline::SideImage GreyPage(LONG width, LONG lines, LONG side, unsigned pageNumber)
{
    pipeline::SideImage image;
    image.bitsPerPixel = 8;
    image.width = width;
    image.bytesPerLine = width;
    image.side = side;
    std::mt19937 noise(pageNumber);
    image.data.resize(static_cast<std::size_t>(width * lines));
    for (BYTE& byte : image.data)
        byte = static_cast<BYTE>(noise());
    return image;
}

// Progress lines, and at each line the pages then on disk.
class ProgressRecord : public std::stringbuf {
public:
    explicit ProgressRecord(std::vector<std::filesystem::path> pages) : pages_(std::move(pages)) {}
    std::vector<int> pagesOnDiskAtEachLine;

protected:
    int sync() override // std::endl flushes after each line
    {
        int onDisk = 0;
        for (const auto& page : pages_)
            onDisk += std::filesystem::exists(page) ? 1 : 0;
        pagesOnDiskAtEachLine.push_back(onDisk);
        return 0;
    }

private:
    std::vector<std::filesystem::path> pages_;
};

class PageWriterTest : public testing_support::MachineRootTest {
protected:
    scan::PageFolders folders_;
    std::filesystem::path PagePath(int page) const { return root_.path() / ("page-" + std::to_string(page) + ".png"); }
    std::vector<std::filesystem::path> AllPages() const
    {
        std::vector<std::filesystem::path> pages;
        for (int page = 1; page <= kPages; ++page)
            pages.push_back(PagePath(page));
        return pages;
    }
    // Two sides a sheet; every third page large.
    scan::Page MakePage(int page) const
    {
        const LONG size = page % 3 == 1 ? 700 : 8;
        const LONG side = page % 2 ? ZNR_SIDE_FRONT : ZNR_SIDE_BACK;
        return scan::Page{GreyPage(size, size, side, static_cast<unsigned>(page)), PagePath(page), (page + 1) / 2,
                          page % 2 == 0};
    }
    void ExpectNoTemporary() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << "left: " << entry.path();
    }
};

TEST_F(PageWriterTest, PagesComeIntoPlaceInTheirOrder)
{
    ProgressRecord record(AllPages());
    std::ostream progress(&record);
    std::optional<std::string> failure;
    int sheets = 0;
    {
        scan::PageWriter writer(kPng, folders_, &progress, kWorkers);
        for (int page = 1; page <= kPages; ++page)
            ASSERT_TRUE(writer.Write(MakePage(page)));
        failure = writer.Finish();
        sheets = writer.SheetsWritten();
    }
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(sheets, kPages / 2);
    std::string expected;
    std::vector<int> inOrder;
    for (int page = 1; page <= kPages; ++page) {
        const LONG size = page % 3 == 1 ? 700 : 8;
        expected += "sheet " + std::to_string((page + 1) / 2) + (page % 2 ? " front" : " back") + ": " +
                    std::to_string(size) + "x" + std::to_string(size) + ", " +
                    std::to_string(std::filesystem::file_size(PagePath(page))) + " bytes, " + PagePath(page).string() + "\n";
        inOrder.push_back(page + page % 2); // a sheet's two pages come into place together
        EXPECT_EQ(testing_support::ReadPngPage(PagePath(page)).rows, MakePage(page).image.data) << page;
    }
    EXPECT_EQ(record.str(), expected);
    EXPECT_EQ(record.pagesOnDiskAtEachLine, inOrder) << "a page in place before the one ahead of it";
    ExpectNoTemporary();
}

// A sheet's pages are put in place together, or none of them: a page that cannot be encoded
// leaves no page of its sheet. A page whose name was taken meanwhile is kept whole under its
// temporary name, so its sheet is saved. Either stops the writing there: no page encoded after it
// is put in place.
TEST_F(PageWriterTest, ASheetIsPutInPlaceWholeAndNothingAfterAFailure)
{
    struct Case {
        const char* name;
        int failing; // of sheet 3
        bool unencodable; // else a folder is made at its name
        int sheets;       // written
    };
    const Case cases[] = {
        {"back unencodable", 6, true, 2}, {"front's name taken", 5, false, 3}, {"back's name taken", 6, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
            if (entry.path().filename().string().starts_with("page-"))
                std::filesystem::remove_all(entry.path());
        if (!c.unencodable)
            std::filesystem::create_directories(PagePath(c.failing));
        std::ostringstream progress;
        std::optional<std::string> failure;
        int sheets = 0;
        {
            scan::PageWriter writer(kPng, folders_, &progress, kWorkers);
            for (int page = 1; page <= kPages; ++page) {
                scan::Page made = MakePage(page);
                if (page == c.failing && c.unencodable)
                    made.image.bitsPerPixel = 7;
                if (!writer.Write(std::move(made)))
                    break;
            }
            failure = writer.Finish();
            sheets = writer.SheetsWritten();
            EXPECT_FALSE(writer.Write(MakePage(kPages + 1))) << "a page taken after the failure";
        }
        ASSERT_TRUE(failure);
        const std::string side = c.failing % 2 ? "front" : "back";
        EXPECT_EQ(failure->rfind("sheet 3 " + side + ": " +
                                     (c.unencodable ? "unsupported bits per pixel 7"
                                                    : "cannot write " + PagePath(c.failing).string() +
                                                          ": a folder of that name exists (a page is never replaced); "
                                                          "the page is kept as " + PagePath(c.failing).string() + "."),
                                 0),
                  0u)
            << *failure;
        EXPECT_EQ(sheets, c.sheets);
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
            if (entry.path().string().ends_with(".part")) {
                EXPECT_EQ(testing_support::ReadPngPage(entry.path()).rows, MakePage(c.failing).image.data);
                ++kept;
            }
        EXPECT_EQ(kept, c.unencodable ? 0 : 1) << "temporaries left";
        for (int page = 1; page <= kPages; ++page)
            EXPECT_EQ(std::filesystem::is_regular_file(PagePath(page)), page <= 2 * c.sheets && page != c.failing)
                << page;
        const std::string lines = progress.str();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.unencodable ? 4 : 5) << lines;
    }
}

// A back whose temporary is gone as it is put in place leaves its sheet unsaved: the front put in
// place before it is taken away again, or, where it cannot be removed, named to be deleted.
TEST_F(PageWriterTest, AFrontIsTakenBackWhenItsBackCannotBePutInPlace)
{
    constexpr int kFront = 3, kBack = 4; // sheet 2
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "front removable" : "front cannot be removed");
        for (int page = 1; page <= kBack; ++page)
            std::filesystem::remove(PagePath(page));
        {
            std::lock_guard lock(file_faults::mutex);
            file_faults::vanishingTemporaryOf = PagePath(kBack).filename().string();
            file_faults::undeletable = removable ? "" : PagePath(kFront).filename().string();
        }
        std::optional<std::string> failure;
        int sheets = 0;
        std::vector<std::filesystem::path> toDelete;
        {
            scan::PageWriter writer(kPng, folders_, nullptr, kWorkers);
            for (int page = 1; page <= kBack; ++page)
                ASSERT_TRUE(writer.Write(MakePage(page)));
            failure = writer.Finish();
            sheets = writer.SheetsWritten();
            toDelete = writer.PagesToDelete();
        }
        {
            std::lock_guard lock(file_faults::mutex);
            file_faults::vanishingTemporaryOf.clear();
            file_faults::undeletable.clear();
        }
        std::string expected = "sheet 2 back: cannot write " + PagePath(kBack).string() + ": No such file or directory";
        if (!removable)
            expected += "; " + PagePath(kFront).string() + ", sheet 2 front, cannot be removed (Operation not "
                        "permitted): delete it before scanning the rest";
        EXPECT_EQ(failure, expected);
        EXPECT_EQ(sheets, 1);
        EXPECT_EQ(toDelete, removable ? std::vector<std::filesystem::path>{}
                                      : std::vector<std::filesystem::path>{PagePath(kFront)});
        EXPECT_EQ(std::filesystem::exists(PagePath(kFront)), !removable);
        EXPECT_FALSE(std::filesystem::exists(PagePath(kBack)));
        for (int page = 1; page <= 2; ++page)
            EXPECT_EQ(testing_support::ReadPngPage(PagePath(page)).rows, MakePage(page).image.data) << page;
        ExpectNoTemporary();
    }
}

} // namespace

// The workers follow the processors the client may run on (as under taskset), not the machine's.
TEST(PageWriterWorkers, OneAProcessorTheClientMayRunOnUpToTheMost)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            processors.push_back(cpu);
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, processors.size()}) {
        if (count > processors.size())
            continue;
        SCOPED_TRACE(std::to_string(count) + " processors");
        unsigned workers = 0;
        std::thread([&] { // a thread of its own, its affinity the test's
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(processors[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) == 0)
                workers = scan::PageWriter::DefaultWorkers();
        }).join();
        EXPECT_EQ(workers, std::min<unsigned>(static_cast<unsigned>(count), scan::PageWriter::kMaxWorkers));
    }
}

// The nice values of the process's threads.
std::vector<int> ThreadNices()
{
    std::vector<int> nices;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        nices.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string()))));
    return nices;
}

// Encoding goes after the threads that pass the lines along: the workers run at a lower priority
// than the thread that hands them pages.
TEST_F(PageWriterTest, WorkersRunBelowTheThreadThatHandsThemPages)
{
    const int handing = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const long lowered = std::min(handing + 10, 19);
    scan::PageWriter writer(kPng, folders_, nullptr, kWorkers);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto nices = ThreadNices();
    while (std::count(nices.begin(), nices.end(), lowered) < kWorkers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the workers lower themselves as they start
        nices = ThreadNices();
    }
    EXPECT_EQ(std::count(nices.begin(), nices.end(), lowered), kWorkers);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), handing);
}
