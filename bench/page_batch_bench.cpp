// The PNG batch against the same batch as JPEG: ten duplex colour Letter sheets at 300 dpi
// scanned by q480-scan from the emulator daemon through the whole stack, set up as `./run scan`
// sets it up. The sheets are Letter (11 in long) because the frame follows the feeder's 17 in
// limit with length detection on: a sheet without a length of its own would give 17 in pages.
// Each iteration scans the batch once as PNG and once as JPEG; the iteration time is the PNG
// batch's, "png/jpeg" the ratio of the two batches' times and "png_pages/s" the PNG batch's
// pages a second, "png_client_cpu_ms/page" the scan client's processor time a PNG page,
// "png_service_cpu_ms/page" the service copy's, "png_emulator_cpu_ms/page" and
// "jpeg_emulator_cpu_ms/page" the emulator daemon's a PNG and a JPEG page (it draws and, for
// JPEG, encodes every page), "png_KiB/page" the size of a PNG page and
// "client_peak_MiB" the largest resident memory of a scan client. Run under `taskset -c 0,1`
// for the figure on two processors. Figures on two processors (taskset -c 0,1) of a
// sixteen-processor machine that other builds loaded (load 6-14, the two processors a quarter
// busy with other work), three runs each:
//  - the service copy: 16.7-18.2 ms a PNG page while it mapped the client's buffers again for
//    every sheet (each sheet a job of its own), 13.0-14.8 ms with them kept attached through the
//    batch;
//  - the scan client, PNG through libpng (Paeth filter, zlib's RLE strategy at libpng's hash of
//    32768 entries): 99-104 ms a PNG page, 11.1-11.9 PNG pages/s against 18.5-21.4 JPEG pages/s
//    (png/jpeg 1.59-1.80), 58.4 KiB a page; with its own Paeth filter and zlib's RLE strategy
//    at a hash of 4096 entries: 57 ms a page, 12.7-13.7 PNG pages/s against 21.5-22.0 JPEG
//    (png/jpeg 1.57-1.73), 59.4 KiB a page. Encoding one page of the chart took 1,290 million
//    instructions before and 525 million after (callgrind).
// With no PNG encoding at all the client then still read and converted every line: 12.9-13.0
// pages/s (png/jpeg 1.61-1.68). The raw pages' way through the stack, side by side with the
// earlier build at the same time (load 5.2-5.4), three runs each, before -> after:
//  - png/jpeg 1.73-1.84 -> 1.20-1.37; 11.1-11.8 -> 16.3-18.8 PNG pages/s, 20.1-20.5 -> 22.3-22.7
//    JPEG pages/s; 59.4 KiB a PNG page before and after (the files are the same bytes);
//  - the emulator daemon: 29-30.5 -> 9.3-12.8 ms a PNG page (37-38 -> 33 ms a JPEG page) once it
//    keeps the chart's lines that every sheet shares, draws only a side's label and reads a side
//    out of those without a 25 MiB copy;
//  - the scan client: 59-61 -> 46-48 ms a PNG page (582 -> 482 million instructions a page,
//    callgrind) with Paeth and Adler-32 sixteen bytes at a time and raw lines filtered where the
//    page holds them; the service copy 18.5-20.2 -> 14-17.7 ms a page (less work beside it).
//  Later runs, load 5-13: png/jpeg 1.12-1.26. What remains of the PNG's own work is zlib's, about
//  300 million instructions and 20-26 ms a page, the larger share of the client's time, then the
//  copy of every block out of the shared buffer into pages that fault in fresh in each client. Of
//  zlib's share (callgrind, one colour page of the chart, 425 million instructions in all), 199
//  million are not the deflate's: they are zlib's slide of its hash chains every 32 KiB of lines
//  (fill_window: the 32768 chain entries of the window and the 4096 hash heads, about seven
//  instructions an entry, 770 slides a page), which the RLE strategy never reads, and 28 million
//  the window's copies; the RLE deflate itself is about 76 million (a faster deflate gave twice
//  the bytes, another took longer). Our filter, checksum and line conversion are 120 million.
// The client then ran four encoding workers (it counted the machine's processors, not the two it
// may run on) at the priority of the thread reading the next sheet: two pages encoded at once took
// both processors from the chain that brings the next sheet (reader, service, scanner, three
// transfers a chunk of 256 KiB), which then ran alone on one processor with the other idle: the
// two were idle 27-41% of a PNG batch. With one worker a processor it may run on, below the
// reading's priority, side by side on an idle machine (load 1.4-2.0), five runs each, before ->
// after: png/jpeg 1.19-1.42 -> 1.03-1.21; 15.9-20.4 -> 18.9-22.0 PNG pages/s against 22.4-24.3
// JPEG; 40-43 ms of the client a PNG page and 59.4 KiB (the same bytes) before and after; the
// client's peak 126-222 -> 174 MiB. The processors are now idle 28-32% of a PNG batch, nearly all
// of it the client's start and the first sheet's way in (nothing to encode yet), then the last
// sheet's encoding alone.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "emulator/sheets.h"
#include "platform/processes.h"
#include "stack_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSheets = 10; // twenty pages: page-020 is the last
constexpr DWORD kBatchWaitMs = 300000; // a batch on two loaded processors

// Processor seconds of the ended children of this process (the scan clients and the tools).
double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The largest resident memory an ended child had: a scan client's, with its pages in hand.
double ChildrenPeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor seconds of a process of the machine so far: the service copy, the emulator daemon.
double CpuSeconds(DWORD processId)
{
    const auto usage = platform::ProcessResourceUsage(processId);
    return usage ? usage->cpuSeconds : 0;
}

// The bytes of the pages a batch left in the format's folder.
double FolderBytes(const std::filesystem::path& folder)
{
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& page : std::filesystem::directory_iterator(folder, ec))
        bytes += page.file_size(ec);
    return static_cast<double>(bytes);
}

// Scans the batch of sheets into a folder of the machine root, as PNG or as JPEG: the seconds
// it took, or a negative number when the scan failed or left a page out.
double ScanBatchOnce(bench_rig::Machine& machine, bool png)
{
    const std::string format = png ? "png" : "jpeg";
    const std::filesystem::path folder = machine.root() / format;
    std::filesystem::remove_all(folder);
    const std::vector<emulator::Sheet> letterSheets(kSheets, emulator::SheetOfLength(emulator::kLetterLength));
    if (!machine.control().LoadSheets(letterSheets))
        return -1;
    const std::string extension = png ? ".png" : ".jpg";
    const auto start = Clock::now();
    const bool scanned = bench_rig::RunTool(
        bench_rig::Tool("q480-scan"),
        {u"--source", u"ADF-Duplex", u"--resolution", u"300", u"--format", platform::FromUtf8(format),
         u"--batch=" + platform::FromUtf8((folder / ("page-%03d" + extension)).string())},
        kBatchWaitMs);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto lastPage = folder / ("page-0" + std::to_string(2 * kSheets) + extension);
    return scanned && std::filesystem::exists(lastPage) ? seconds : -1;
}

// On a loaded machine a client now and then finds the scanner "in use" when it starts (a
// batch right after the service's start or the previous client's end): such a batch is
// scanned again after a pause.
double ScanBatch(bench_rig::Machine& machine, bool png)
{
    constexpr int kTries = 3;
    double seconds = ScanBatchOnce(machine, png);
    for (int tried = 1; seconds < 0 && tried < kTries; ++tried) {
        Sleep(1000);
        seconds = ScanBatchOnce(machine, png);
    }
    return seconds;
}

void PngBatchAgainstJpeg(benchmark::State& state)
{
    bench_rig::Machine machine;
    if (!machine.ready()) return state.SkipWithError("the stack did not start");
    if (ScanBatch(machine, false) < 0) return state.SkipWithError("the first batch failed"); // buffers touched
    double png = 0, jpeg = 0, pngCpu = 0, pngServiceCpu = 0, pngEmulatorCpu = 0, jpegEmulatorCpu = 0, pngBytes = 0;
    for (auto _ : state) {
        const double cpuBefore = ChildrenCpuSeconds();
        const double serviceBefore = CpuSeconds(machine.serviceId());
        const double emulatorBefore = CpuSeconds(machine.emulatorId());
        const double pngBatch = ScanBatch(machine, true);
        pngCpu += ChildrenCpuSeconds() - cpuBefore;
        pngServiceCpu += CpuSeconds(machine.serviceId()) - serviceBefore;
        const double emulatorBetween = CpuSeconds(machine.emulatorId());
        pngEmulatorCpu += emulatorBetween - emulatorBefore;
        pngBytes += FolderBytes(machine.root() / "png");
        const double jpegBatch = ScanBatch(machine, false);
        jpegEmulatorCpu += CpuSeconds(machine.emulatorId()) - emulatorBetween;
        if (pngBatch < 0 || jpegBatch < 0) return state.SkipWithError("a batch failed");
        png += pngBatch;
        jpeg += jpegBatch;
        state.SetIterationTime(pngBatch);
    }
    const double pages = 2.0 * kSheets * static_cast<double>(state.iterations());
    state.counters["png/jpeg"] = png / jpeg;
    state.counters["png_pages/s"] = pages / png;
    state.counters["jpeg_pages/s"] = pages / jpeg;
    state.counters["png_client_cpu_ms/page"] = 1000 * pngCpu / pages;
    state.counters["png_service_cpu_ms/page"] = 1000 * pngServiceCpu / pages;
    state.counters["png_emulator_cpu_ms/page"] = 1000 * pngEmulatorCpu / pages;
    state.counters["jpeg_emulator_cpu_ms/page"] = 1000 * jpegEmulatorCpu / pages;
    state.counters["png_KiB/page"] = pngBytes / 1024 / pages;
    state.counters["client_peak_MiB"] = ChildrenPeakMiB();
}
BENCHMARK(PngBatchAgainstJpeg)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
