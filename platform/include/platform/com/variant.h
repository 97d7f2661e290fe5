// VARIANT with Windows' layout (type at offset 0, value at offset 8, 24 bytes on 64-bit) and
// the one-dimensional SAFEARRAY of bytes.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_errors.h"

struct IUnknown;
struct IDispatch;

using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using SCODE = LONG;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// fFeatures bits.
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        char cVal;
        BYTE bVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        void* byref;
        // Sizes the value part to two pointers, as Windows' record member does.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
static_assert(sizeof(void*) != 8 || sizeof(VARIANT) == 24, "VARIANT must keep Windows' layout");

// Value types the runtime holds, frees and copies: VT_EMPTY, VT_NULL, VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_BOOL, VT_ERROR, VT_BSTR,
// VT_UNKNOWN, VT_DISPATCH, VT_ARRAY|VT_UI1, VT_ARRAY|VT_I1 and any VT_BYREF (never owned).
// Others answer DISP_E_BADVARTYPE.

// Sets vt to VT_EMPTY (the value is not touched).
void VariantInit(VARIANT* variant);
// Frees what the variant owns (BSTR, array, interface reference) and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* variant);
// Clears dest, then makes it a deep copy of source (BSTRs and arrays copied, interfaces
// AddRef'd). On failure dest is VT_EMPTY. dest may equal source (then nothing changes).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// Converts source to type vt into dest (which may be source). Supported: between
// VT_EMPTY, the integer types, VT_BOOL and VT_BSTR (text in the "C" locale; VT_BOOL gives
// "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL, and reads either), and the identity
// conversion of every held type. Results: S_OK; DISP_E_OVERFLOW when the value does not
// fit; DISP_E_TYPEMISMATCH for text that is not a number or an unsupported pair;
// DISP_E_BADVARTYPE for a type the runtime does not hold. On failure dest is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt);

// A vector of cElements elements of vt with lower bound lLbound, zeroed; vt must be
// VT_UI1 or VT_I1. Null for another type or no memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the array and its data; DISP_E_ARRAYISLOCKED while its data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Locks the array and gives the address of its data (null data for an empty array).
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
// Undoes one SafeArrayAccessData; E_UNEXPECTED when it was not locked.
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Bounds of dimension nDim (from 1); DISP_E_BADINDEX for another dimension.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT nDim, LONG* lBound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT nDim, LONG* uBound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// A new array with the same bounds and a copy of the data.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
