// The process's own handle of each scanner's named semaphore and old-driver event, kept between
// its objects' holds: the service's button poll locks every half second, and without a handle
// kept each lock made the two objects afresh and each unlock removed them again. An object still
// opens and closes its handle around each hold (a duplicate of the kept one); a wait on either
// object that fails anywhere in the process gives every kept handle up (another holder has the
// scanner, and may hold both), so a holder that crashed in another process costs this process
// one failed wait, and the next hold finds fresh objects. Thread-safe.
#pragma once

#include <functional>
#include <string>

#include "platform/handles.h"

namespace kept_sync_objects {

// A new handle of the object `name`: a duplicate of the kept one, else the one `create` makes
// (null: its failure, the last error as it set it), of which a duplicate is kept.
HANDLE Open(const std::u16string& name, const std::function<HANDLE()>& create);

// A wait on one of the objects failed: the kept handles go, the next Open makes or joins anew.
void ForgetAll();

// Driver objects of the process that are open; the kept handles go with the last one, and with
// a failed open when none is open.
void NoteObjectOpened();
void NoteObjectClosed();
void ForgetAllUnlessObjectsOpen();

} // namespace kept_sync_objects
