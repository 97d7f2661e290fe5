// The virtual buffer (CLSID_ZNRVBuffer): one named shared-memory mapping, viewed whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/object.h"
#include "platform/handles.h"
#include "znr/znr_memmgr.h"

namespace memmgr {

// Create makes a new mapping under a name of its own, "Global\ZNRVBuffer_<pid>_<n>_" followed
// by the requested name, so that buffers of different clients never meet even when they ask
// for the same name; get_Name answers that name and Attach takes it. Either call maps the whole
// buffer once; Map hands out pointers into that view, bounds-checked.
// Threading: one thread at a time.
class VirtualBuffer : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRVBuffer> {
public:
    using Interfaces = platform::InterfaceMap<IZNRVBuffer, platform::Through<IDispatch, IZNRVBuffer>>;
    static platform::ComModule& Module();

    VirtualBuffer() = default;
    ~VirtualBuffer() override;

    // E_INVALIDARG for an empty name, one with '\' or '/', or one longer than 64 characters,
    // and for a size outside 1 to 1 GiB; E_UNEXPECTED when the object already has a buffer;
    // the mapping's error as an HRESULT otherwise.
    HRESULT Create(LONG size, BSTR name) override;
    // The mapping's error as an HRESULT (0x80070002 for a name nothing is known by). Within a
    // call from another process only a mapping of the caller's user is attached (0x80070005
    // for another's), without waiting on its file.
    HRESULT Attach(BSTR name) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT NotUsed10() override { return E_NOTIMPL; }
    // E_INVALIDARG for a range outside the buffer; E_UNEXPECTED without a buffer.
    HRESULT Map(ULONGLONG offset, ULONGLONG size, BYTE** data) override;
    // E_INVALIDARG for a pointer Map did not hand out.
    HRESULT Unmap(BYTE* data) override;
    HRESULT get_Size(ULONGLONG* size) override;

private:
    HRESULT TakeMapping(HANDLE mapping, std::u16string name);

    HANDLE mapping_ = nullptr;
    BYTE* view_ = nullptr;
    std::uint64_t size_ = 0;
    std::u16string name_;
    std::uint64_t mapsOut_ = 0;
};

} // namespace memmgr
