// The process list: CreateToolhelp32Snapshot and its walk.
#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "proc_files.h"

namespace {

// The processes as they were when the snapshot was taken; walked by one caller at a time.
class ProcessSnapshot final : public platform::KernelObject {
public:
    explicit ProcessSnapshot(std::vector<PROCESSENTRY32W> entries) : entries_(std::move(entries)) {}

    BOOL Entry(std::size_t index, PROCESSENTRY32W& out)
    {
        std::lock_guard lock(mutex_);
        // The cursor is resolved under the lock, so two threads that ask for the next entry get
        // different ones.
        if (index == kNext)
            index = next_;
        // The cursor does not move here, so further calls for the next entry fail as well until a
        // call with index 0 restarts the walk. An empty snapshot fails at once.
        if (index >= entries_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        // The copy overwrites the whole structure, so the size the caller set is saved and put
        // back.
        DWORD size = out.dwSize;
        out = entries_[index];
        out.dwSize = size;
        next_ = index + 1;
        return TRUE;
    }

    // The largest possible value cannot be the index of a stored entry, so it can mean "go on from
    // the cursor".
    static constexpr std::size_t kNext = static_cast<std::size_t>(-1);

private:
    std::mutex mutex_;
    std::vector<PROCESSENTRY32W> entries_;
    std::size_t next_ = 0;
};

PROCESSENTRY32W EntryOf(DWORD processId, const platform::processes::ProcStat& stat)
{
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = processId;
    entry.th32ParentProcessID = stat.parentId;
    entry.cntThreads = stat.threadCount;
    std::u16string name = platform::FromUtf8(platform::processes::ExecutableName(processId, stat));
    // One unit is kept for the terminator: with MAX_PATH at 260, a name is cut after 259 units.
    std::size_t units = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.begin(), units, entry.szExeFile);
    entry.szExeFile[units] = u'\0';
    return entry;
}

// A process is on this machine when it works in this machine root. One whose environment cannot
// be read (another user's) is listed, as there is no telling.
bool RunsOnThisMachine(DWORD processId, const std::string& thisRoot)
{
    // The own process is answered without /proc, whose environment file shows the values at start
    // and would miss a root set since then.
    if (processId == GetCurrentProcessId())
        return true;
    std::optional<std::string> root = platform::processes::ProcessMachineRoot(processId);
    return !root || *root == thisRoot;
}

BOOL WalkSnapshot(HANDLE snapshot, PROCESSENTRY32W* entry, std::size_t index)
{
    auto object = platform::ReferenceHandleAs<ProcessSnapshot>(snapshot, 0);
    if (!object)
        return FALSE;
    // The caller must fill in dwSize before the call. A smaller value is refused because Entry
    // writes the full structure.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->Entry(index, *entry);
}

} // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    // Only process lists are offered. Other flags given along with this one are ignored, as is the
    // process id argument.
    if ((flags & TH32CS_SNAPPROCESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The roots are compared as text, so this one is normalized first: /srv/a/../b and /srv/b then
    // match. Symbolic links are not followed.
    const std::string thisRoot = platform::MachineRoot().lexically_normal().string();
    std::vector<PROCESSENTRY32W> entries;
    for (DWORD id : platform::processes::ListProcessIds()) {
        if (!RunsOnThisMachine(id, thisRoot))
            continue;
        // A process that ended since the listing is left out.
        if (std::optional<platform::processes::ProcStat> stat = platform::processes::ReadProcStat(id))
            entries.push_back(EntryOf(id, *stat));
    }
    HANDLE handle = platform::RegisterHandle(std::make_shared<ProcessSnapshot>(std::move(entries)), 0);
    // Callers of this function test for INVALID_HANDLE_VALUE, so a null handle from a failed
    // registration is translated.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return WalkSnapshot(snapshot, entry, 0); }

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry)
{
    // Without an earlier Process32FirstW this returns the first entry, since the cursor starts at
    // 0.
    return WalkSnapshot(snapshot, entry, ProcessSnapshot::kNext);
}
