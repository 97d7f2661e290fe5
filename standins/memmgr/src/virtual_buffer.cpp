// The virtual buffer: named mappings created under unique names or attached by name.
#include "virtual_buffer.h"

#include <atomic>

#include <sys/random.h>

#include "library_module.h"
#include "platform/errors.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"
#include "platform/text.h"

namespace memmgr {
namespace {

constexpr std::size_t kMaxRequestedName = 64;

bool IsUsableName(std::u16string_view name)
{
    // Separators are refused because the name becomes the tail of a "Global\" object name.
    return !name.empty() && name.size() <= kMaxRequestedName && name.find_first_of(u"\\/") == std::u16string_view::npos;
}

// 128 random bits as hex digits; empty when the system has no randomness to give.
std::u16string UnguessablePart()
{
    unsigned char bytes[16];
    // A short read counts as failure too, so the name never carries fewer random bits than
    // intended.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return {};
    std::u16string hex;
    // The high half of each byte comes first: 0x3A gives "3a", and 16 bytes give 32 digits.
    for (unsigned char byte : bytes) {
        hex += u"0123456789abcdef"[byte >> 4];
        hex += u"0123456789abcdef"[byte & 0xF];
    }
    return hex;
}

// "Global\ZNRVBuffer_<pid>_<n>_<random>_<name>": unique in the machine while this process
// lives, and not to be guessed, so no other user can take the name first. The name reaches
// the buffer's peer in a call.
std::u16string UniqueName(std::u16string_view requested)
{
    // Atomic, so buffers created on several threads at once still get different numbers.
    static std::atomic<std::uint32_t> counter{0};
    const std::u16string random = UnguessablePart();
    // Without randomness there is no name at all, rather than one that could be guessed; Create
    // then fails.
    if (random.empty())
        return {};
    return u"Global\\ZNRVBuffer_" + platform::FromUtf8(std::to_string(GetCurrentProcessId())) + u"_" +
           platform::FromUtf8(std::to_string(++counter)) + u"_" + random + u"_" + std::u16string(requested);
}

// Call it directly after the failing call, before anything else can change the last error. An
// error of 0 needs its own case, because HRESULT_FROM_WIN32(0) is S_OK and would report success.
HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

} // namespace

platform::ComModule& VirtualBuffer::Module() { return LibraryModule(); }

// Both members are still null when neither Create nor Attach succeeded. Pointers handed out by Map
// end here.
VirtualBuffer::~VirtualBuffer()
{
    if (view_)
        UnmapViewOfFile(view_);
    if (mapping_)
        CloseHandle(mapping_);
}

HRESULT VirtualBuffer::Create(LONG size, BSTR name)
{
    const std::u16string_view requested = platform::BstrView(name);
    if (!IsUsableName(requested) || size <= 0 || static_cast<std::uint64_t>(size) > platform::kMaxMappingSize)
        return E_INVALIDARG;
    // An object takes one mapping in its life. Map's pointers therefore stay valid until the
    // object is destroyed.
    if (mapping_)
        return E_UNEXPECTED;
    std::u16string unique = UniqueName(requested);
    if (unique.empty())
        return E_FAIL;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                        unique.c_str());
    if (!mapping)
        return LastErrorResult();
    // For an existing name CreateFileMappingW succeeds and returns a handle to the existing
    // mapping; only the last error tells the cases apart, so it must be read before any other
    // call.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Someone else made a buffer under this process's name: never share it.
        CloseHandle(mapping);
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    return TakeMapping(mapping, std::move(unique));
}

HRESULT VirtualBuffer::Attach(BSTR name)
{
    const std::u16string_view wanted = platform::BstrView(name);
    if (wanted.empty())
        return E_INVALIDARG;
    if (mapping_)
        return E_UNEXPECTED;
    // An owned, terminated string for the call, which then becomes the name that get_Name reports.
    std::u16string copy(wanted);
    HANDLE mapping = platform::OpenCallersFileMapping(FILE_MAP_READ | FILE_MAP_WRITE, copy.c_str());
    if (!mapping)
        return LastErrorResult();
    return TakeMapping(mapping, std::move(copy));
}

// Owns the handle from the moment of the call: it is either stored or closed. The members are set
// only once the view exists, so a failure leaves the object empty and ready for another attempt.
HRESULT VirtualBuffer::TakeMapping(HANDLE mapping, std::u16string name)
{
    const auto size = platform::MappingSize(mapping);
    // A length of 0 maps the whole object, and write access includes reading.
    void* view = size ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
        // Taken before CloseHandle, which could replace the error.
        const HRESULT hr = LastErrorResult();
        CloseHandle(mapping);
        return hr;
    }
    mapping_ = mapping;
    view_ = static_cast<BYTE*>(view);
    // The size comes from the mapping itself, so creator and attacher measure it the same way.
    size_ = *size;
    name_ = std::move(name);
    return S_OK;
}

HRESULT VirtualBuffer::get_Name(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (!mapping_)
        return E_UNEXPECTED;
    *name = platform::AllocBstr(name_);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT VirtualBuffer::Map(ULONGLONG offset, ULONGLONG size, BYTE** data)
{
    if (!data)
        return E_POINTER;
    *data = nullptr;
    if (!view_)
        return E_UNEXPECTED;
    // Subtracting avoids a wrap in offset + size. With 8192 bytes, offset 8000 allows a size of
    // 192 but not 193.
    if (offset > size_ || size > size_ - offset)
        return E_INVALIDARG;
    *data = view_ + offset;
    ++mapsOut_;
    return S_OK;
}

HRESULT VirtualBuffer::Unmap(BYTE* data)
{
    // The end address is valid because Map gives it for 0 bytes at offset size_.
    if (!view_ || !data || data < view_ || data > view_ + size_ || mapsOut_ == 0)
        return E_INVALIDARG;
    // Only the count changes; the view stays mapped until the destructor.
    --mapsOut_;
    return S_OK;
}

HRESULT VirtualBuffer::get_Size(ULONGLONG* size)
{
    if (!size)
        return E_POINTER;
    *size = size_;
    return view_ ? S_OK : E_UNEXPECTED;
}

} // namespace memmgr
