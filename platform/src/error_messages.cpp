// The system's one-line messages for the Win32 error numbers and HRESULTs this system meets.
#include "platform/error_messages.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform {
namespace {

// Turns Win32 error numbers and HRESULTs into one-line English texts by searching two constant
// tables. HResultMessage tries its own table first and hands an unlisted code that wraps a Win32
// error to ErrorMessage, so the Win32 texts serve both. A code found in neither comes back as a
// text with its number. Nothing is changed after start, so the lookups need no lock.
struct Message {
    // Unsigned, so that HRESULTs with the top bit set can be written and compared as 0x8...
    // values.
    std::uint32_t code;
    // Must not be null in a table, as Find returns null for a code that is not listed.
    const char* text;
};

// Keyed by the plain error number. The search does not rely on the order, but if a number stood
// here twice, only the first text would be found.
constexpr Message kWin32Messages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {183, "Cannot create a file when that file already exists."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {997, "Overlapped I/O operation is in progress."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices "
           "associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1067, "The process terminated unexpectedly."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1460, "This operation returned because the timeout period expired."},
};

// Keyed by the full 32-bit code. A code of the form 0x8007xxxx needs a line here only if the Win32
// table has no text for its low half or a different one is wanted, as for 0x800706BA, whose 1722
// is not listed above.
constexpr Message kHResultMessages[] = {
    {0x80004001u, "Not implemented."},
    {0x80004002u, "No such interface supported."},
    {0x80004003u, "Invalid pointer."},
    {0x80004004u, "Operation aborted."},
    {0x80004005u, "Unspecified error."},
    {0x8000FFFFu, "Catastrophic failure."},
    {0x80010105u, "The server threw an exception."},
    {0x80010106u, "Cannot change thread mode after it is set."},
    {0x80010108u, "The object invoked has disconnected from its clients."},
    // What a server answers when the caller's user has spent its share of what the server may
    // hold for it (a server of another user's keeps one account per user).
    {0x8001010Au, "The server cannot take more of this user's requests now: this user's share of what the "
                  "server holds for it (connections, calls in flight, objects, kept mappings, views or bytes "
                  "waiting for a reply) is held by the user's own other programs. Try again once some of them "
                  "have ended or let go."},
    {0x800401F0u, "CoInitialize has not been called."},
    {0x800401F9u, "Error in the DLL."},
    {0x800401FBu, "Object is already registered."},
    {0x800401FDu, "Object is not connected to server."},
    {0x80040110u, "Class does not support aggregation (or class object is remote)."},
    {0x80040111u, "ClassFactory cannot supply requested class."},
    {0x80040154u, "Class not registered."},
    {0x80080005u, "Server execution failed."},
    {0x800706BAu, "The RPC server is unavailable."},
    {0x800706BEu, "The remote procedure call failed."},
};

// Takes the table as an array reference, so its length comes from its type and a new line needs no
// count to be updated.
template <std::size_t N>
const char* Find(const Message (&table)[N], std::uint32_t code)
{
    const auto found = std::find_if(std::begin(table), std::end(table), [&](const Message& m) { return m.code == code; });
    return found == std::end(table) ? nullptr : found->text;
}

} // namespace

std::string ErrorMessage(DWORD error)
{
    const char* text = Find(kWin32Messages, error);
    // The number is given in decimal here: 1722, which has no line, becomes "Unknown error 1722."
    return text ? text : "Unknown error " + std::to_string(error) + ".";
}

std::string HResultMessage(HRESULT hr)
{
    // HRESULT is signed and failures are negative; the cast keeps the bits, so they match the
    // table's unsigned codes.
    const auto code = static_cast<std::uint32_t>(hr);
    // Must come before the Win32 step: there 0x800706BA would be cut down to 1722 and lose its
    // text.
    if (const char* text = Find(kHResultMessages, code))
        return text;
    // The upper half 0x8007 marks a failure that carries a Win32 error in its low 16 bits:
    // 0x80070057 leaves 0x57, which is 87, "The parameter is incorrect."
    if ((code & 0xFFFF0000u) == 0x80070000u)
        return ErrorMessage(code & 0xFFFFu);
    // Room for 0x, eight digits and the terminator, 11 characters in all. The code is printed in
    // full, with leading zeros.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    return std::string("Unknown error ") + hex + ".";
}

} // namespace platform
