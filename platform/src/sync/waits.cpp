// WaitForSingleObject / WaitForMultipleObjects: test the objects, else sleep on all their words.
#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"
#include "wait_core.h"

namespace platform::sync {
namespace {

using Objects = std::vector<std::shared_ptr<WaitableObject>>;

bool Resolve(DWORD count, const HANDLE* handles, Objects& objects)
{
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = ReferenceHandleAs<WaitableObject>(handles[i], SYNCHRONIZE);
        if (!object)
            return false;
        objects.push_back(std::move(object));
    }
    return true;
}

bool HasDuplicates(const Objects& objects)
{
    std::vector<const WaitableObject*> sorted;
    for (const auto& object : objects)
        sorted.push_back(object.get());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Lowest index whose signal could be taken, or -1.
int TakeAny(const Objects& objects)
{
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->TryAcquire())
            return static_cast<int>(i);
    }
    return -1;
}

// Takes every object or none. A signal taken before a later object turned out to be gone (a
// race with another waiter) is given back.
bool TakeAll(const Objects& objects)
{
    for (const auto& object : objects) {
        if (!object->IsSignalled())
            return false;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]->TryAcquire()) {
            while (i-- > 0)
                objects[i]->ReturnAcquired();
            return false;
        }
    }
    return true;
}

// The words to sleep on: every object's for a wait-any; for a wait-all only the unsignalled
// ones' (a signalled word would end each sleep at once).
std::vector<WaitWord> WordsToSleepOn(const Objects& objects, bool waitAll, InputSource* input)
{
    std::vector<WaitWord> words;
    words.reserve(objects.size() + 1);
    for (const auto& object : objects) {
        if (!waitAll || !object->IsSignalled())
            words.push_back(object->SleepWord());
    }
    if (input)
        words.push_back(input->SleepWord());
    return words;
}

} // namespace

DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, InputSource* input)
{
    if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !input) || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects objects;
    if (!Resolve(count, handles, objects))
        return WAIT_FAILED;
    if (waitAll && HasDuplicates(objects)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Deadline deadline = Deadline::AfterMilliseconds(milliseconds);
    for (;;) {
        if (waitAll && !objects.empty()) {
            if (TakeAll(objects))
                return WAIT_OBJECT_0;
        } else if (int index = TakeAny(objects); index >= 0) {
            return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        }
        if (input && input->HasNewInput())
            return WAIT_OBJECT_0 + count;
        if (milliseconds == 0 || deadline.Passed())
            return WAIT_TIMEOUT;
        std::vector<WaitWord> words = WordsToSleepOn(objects, waitAll, input);
        SleepOnWords(words, deadline);
    }
}

} // namespace platform::sync

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return platform::sync::WaitForObjects(1, &handle, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return platform::sync::WaitForObjects(count, handles, waitAll != FALSE, milliseconds, nullptr);
}
