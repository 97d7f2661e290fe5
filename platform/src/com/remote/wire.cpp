// Wire form of call arguments: little-endian integers, BSTRs, VARIANTs, interface references.
#include <cstring>

#include "platform/com/remote_marshal.h"

namespace platform {
namespace {

// Largest BSTR or byte array one argument may carry.
constexpr std::uint32_t kMaxArgumentBytes = 64u << 20;

// With one byte per element, the contents need no byte order and the element count is also the
// size in bytes.
bool IsByteArray(VARTYPE vt) { return vt == (VT_ARRAY | VT_UI1) || vt == (VT_ARRAY | VT_I1); }

} // namespace

// Low byte first: 0x1234 becomes 34 12. The wider integers are built from this one, low half
// first, so the order holds for them whatever the host's own byte order is.
void WireWriter::PutU16(std::uint16_t value)
{
    PutU8(static_cast<std::uint8_t>(value));
    PutU8(static_cast<std::uint8_t>(value >> 8));
}

void WireWriter::PutU32(std::uint32_t value)
{
    PutU16(static_cast<std::uint16_t>(value));
    PutU16(static_cast<std::uint16_t>(value >> 16));
}

void WireWriter::PutU64(std::uint64_t value)
{
    PutU32(static_cast<std::uint32_t>(value));
    PutU32(static_cast<std::uint32_t>(value >> 32));
}

void WireWriter::PutBytes(const void* data, std::size_t size)
{
    if (size == 0)
        return; // an empty block may come with no data pointer at all
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
}

// The leading byte keeps a null BSTR apart from an empty one: null is a single 0, empty is 1
// followed by a zero length. The length counts bytes, not characters, so two UTF-16 characters are
// sent with length 4.
void WireWriter::PutBstr(BSTR text)
{
    PutU8(text ? 1 : 0);
    if (!text)
        return;
    const UINT length = SysStringByteLen(text);
    PutU32(length);
    PutBytes(text, length);
}

// The type goes first, since the reader chooses from it how to read what follows. Signed and
// unsigned types of one width share a case because only their bits are copied.
void WireWriter::PutVariant(const VARIANT& value)
{
    const VARTYPE vt = value.vt;
    PutU16(vt);
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return;
    case VT_I1:
    case VT_UI1:
        return PutU8(value.bVal);
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return PutU16(value.uiVal);
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return PutU32(value.ulVal);
    case VT_I8:
    case VT_UI8:
        return PutU64(value.ullVal);
    case VT_BSTR:
        return PutBstr(value.bstrVal);
    case VT_UNKNOWN:
        return PutInterface(value.punkVal, IID_IUnknown);
    case VT_DISPATCH:
        return PutInterface(reinterpret_cast<IUnknown*>(value.pdispVal), IID_IDispatch);
    default:
        break;
    }
    if (!IsByteArray(vt))
        return Fail(DISP_E_BADVARTYPE); // references and other types do not cross processes
    SAFEARRAY* array = value.parray;
    PutU8(array ? 1 : 0);
    if (!array)
        return;
    // One dimension of one-byte elements is what makes rgsabound[0] describe the whole array and
    // its cElements the byte count to copy.
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1)
        return Fail(DISP_E_BADVARTYPE);
    PutU32(static_cast<std::uint32_t>(array->rgsabound[0].lLbound));
    PutU32(array->rgsabound[0].cElements);
    PutBytes(array->pvData, array->rgsabound[0].cElements);
}

void WireWriter::PutInterface(IUnknown* object, REFIID iid)
{
    if (!object)
        return PutU32(0);
    const std::uint32_t id = link_ ? link_->Export(object, iid) : 0;
    // Id 0 stands for a null pointer on the wire, so an object that could not be exported has to
    // fail the writer; the reader would otherwise take it for null.
    if (id == 0)
        Fail(E_NOINTERFACE);
    PutU32(id);
}

bool WireReader::GetBytes(void* data, std::size_t size)
{
    // Compares with what is left instead of adding size to position_, since that sum could
    // overflow. A refused read moves nothing, and position_ never passes the end.
    if (bytes_.size() - position_ < size)
        return false;
    if (size > 0)
        std::memcpy(data, bytes_.data() + position_, size);
    position_ += size;
    return true;
}

bool WireReader::GetU8(std::uint8_t& value) { return GetBytes(&value, 1); }

bool WireReader::GetU16(std::uint16_t& value)
{
    std::uint8_t bytes[2];
    if (!GetBytes(bytes, 2))
        return false;
    value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

// Reads the halves in the order PutU32 wrote them. If the data ends after the first half, value is
// unchanged but two bytes are already consumed.
bool WireReader::GetU32(std::uint32_t& value)
{
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    if (!GetU16(low) || !GetU16(high))
        return false;
    value = low | static_cast<std::uint32_t>(high) << 16;
    return true;
}

bool WireReader::GetU64(std::uint64_t& value)
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!GetU32(low) || !GetU32(high))
        return false;
    // The cast has to come before the shift: shifting a 32-bit value by 32 is undefined.
    value = low | static_cast<std::uint64_t>(high) << 32;
    return true;
}

bool WireReader::GetBstr(BSTR* text)
{
    *text = nullptr;
    std::uint8_t present = 0;
    if (!GetU8(present) || present > 1)
        return false;
    if (!present)
        return true;
    std::uint32_t length = 0;
    // The length is checked against the limit and the remaining bytes before anything is
    // allocated, so a length that promises more than was received costs no memory.
    if (!GetU32(length) || length > kMaxArgumentBytes || bytes_.size() - position_ < length)
        return false;
    *text = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    // Null here means the allocation failed; a BSTR sent as null has already returned true above.
    return *text != nullptr;
}

bool WireReader::GetVariant(VARIANT* value)
{
    VariantInit(value);
    std::uint16_t vt = 0;
    if (!GetU16(vt))
        return false;
    bool ok = true;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I1:
    case VT_UI1:
        ok = GetU8(value->bVal);
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        ok = GetU16(value->uiVal);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        ok = GetU32(value->ulVal);
        break;
    case VT_I8:
    case VT_UI8:
        ok = GetU64(value->ullVal);
        break;
    case VT_BSTR:
        ok = GetBstr(&value->bstrVal);
        break;
    case VT_UNKNOWN:
        ok = GetInterface(IID_IUnknown, reinterpret_cast<void**>(&value->punkVal));
        break;
    case VT_DISPATCH:
        ok = GetInterface(IID_IDispatch, reinterpret_cast<void**>(&value->pdispVal));
        break;
    default: {
        if (!IsByteArray(vt))
            return false;
        value->parray = nullptr;
        std::uint8_t present = 0;
        std::uint32_t lowerBound = 0;
        std::uint32_t count = 0;
        if (!GetU8(present) || present > 1)
            return false;
        // A null array is a valid value: ok stays true, and the VARIANT gets its array type with a
        // null parray.
        if (!present)
            break;
        if (!GetU32(lowerBound) || !GetU32(count) || count > kMaxArgumentBytes || bytes_.size() - position_ < count)
            return false;
        // The mask strips VT_ARRAY and leaves the element type. The lower bound regains its sign
        // in the cast: -1 travels as 0xFFFFFFFF and comes back as -1.
        value->parray = SafeArrayCreateVector(vt & VT_TYPEMASK, static_cast<LONG>(lowerBound), count);
        if (!value->parray)
            return false;
        if (count > 0)
            std::memcpy(value->parray->pvData, bytes_.data() + position_, count);
        position_ += count;
    }
    }
    // The type is set last. Until then the VARIANT is still VT_EMPTY from VariantInit, so after a
    // failed read a VariantClear does not touch a half-filled member.
    if (ok)
        value->vt = vt;
    return ok;
}

bool WireReader::GetInterface(REFIID iid, void** object)
{
    *object = nullptr;
    std::uint32_t id = 0;
    if (!GetU32(id))
        return false;
    if (id == 0)
        return true;
    // A nonzero id has meaning only to the link that imports it, so without a link the read fails.
    return link_ && SUCCEEDED(link_->Import(id, iid, object));
}

} // namespace platform
