// The platform's firmware updater, standing in: writes its arguments (one a line) and working
// folder to the file Q480_FWUPDATER_RECORD names, stays Q480_FWUPDATER_RUN_MS milliseconds, and
// exits with Q480_FWUPDATER_EXIT (0: the update is done).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("Q480_FWUPDATER_RECORD")) {
        std::ofstream file(record);
        for (int i = 0; i < argc; ++i)
            file << "arg: " << argv[i] << '\n';
        file << "cwd: " << std::filesystem::current_path().string() << '\n';
    }
    if (const char* runMs = std::getenv("Q480_FWUPDATER_RUN_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(runMs)));
    const char* exitCode = std::getenv("Q480_FWUPDATER_EXIT");
    return exitCode ? std::atoi(exitCode) : 0;
}
