// A small file system of a test's own, for pages that meet a full or read-only disk.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace testing_support {

// A tmpfs of its own mounted on a folder, seen by this process and its children only (the
// process enters a mount namespace of its own first). Needs root: `mounted()` is false without.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, const char* options) : folder_(folder)
    {
        static const bool ownNamespace =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        std::filesystem::create_directories(folder);
        mounted_ = ownNamespace && ::mount("q480-test", folder.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    bool MakeReadOnly() const { return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    // Fills the file system to its last byte with one file.
    void Fill() const
    {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::vector<char> block(4096);
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

} // namespace testing_support
