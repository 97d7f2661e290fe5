// One-dimensional SAFEARRAY of bytes: descriptor and data in one heap block each, with a lock count.
#include <cstdlib>
#include <cstring>

#include "platform/com/variant.h"

namespace {

bool IsByteType(VARTYPE vt) { return vt == VT_UI1 || vt == VT_I1; }

// A null array gives E_INVALIDARG and a bad dimension DISP_E_BADINDEX. Dimensions count from 1, so
// nDim 0 is refused too.
HRESULT CheckDimension(SAFEARRAY* array, UINT nDim)
{
    if (!array)
        return E_INVALIDARG;
    return nDim == 1 && array->cDims == 1 ? S_OK : DISP_E_BADINDEX;
}

// Both blocks come zeroed from calloc, so the lock count starts at 0. The caller owns the result
// and frees it through SafeArrayDestroy.
SAFEARRAY* NewVector(LONG lLbound, ULONG cElements, ULONG elementSize)
{
    auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!array)
        return nullptr;
    // An empty vector keeps pvData null: calloc for zero elements may itself return null, which
    // would read as out of memory here.
    if (cElements != 0) {
        array->pvData = std::calloc(cElements, elementSize);
        if (!array->pvData) {
            std::free(array);
            return nullptr;
        }
    }
    array->cDims = 1;
    array->fFeatures = FADF_FIXEDSIZE;
    array->cbElements = elementSize;
    array->rgsabound[0] = {cElements, lLbound};
    return array;
}

} // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    if (!IsByteType(vt))
        return nullptr;
    return NewVector(lLbound, cElements, 1);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    // A nonzero count means a pointer from SafeArrayAccessData may still be in use, so nothing is
    // freed and the caller keeps the array.
    if (array->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    // Counted only after both arguments pass, so a failed call needs no matching
    // SafeArrayUnaccessData.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    // Stepping below zero would leave a nonzero count, and SafeArrayDestroy would then refuse the
    // array.
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT nDim, LONG* lBound)
{
    if (!lBound)
        return E_INVALIDARG;
    const HRESULT hr = CheckDimension(array, nDim);
    if (SUCCEEDED(hr))
        *lBound = array->rgsabound[0].lLbound;
    return hr;
}

// Lower bound 5 with 3 elements gives 7; lower bound 0 with no elements gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT nDim, LONG* uBound)
{
    if (!uBound)
        return E_INVALIDARG;
    const HRESULT hr = CheckDimension(array, nDim);
    if (SUCCEEDED(hr)) {
        // Computed in 64 bits: an empty vector's upper bound is one below its lower bound.
        const long long upper = static_cast<long long>(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1;
        *uBound = static_cast<LONG>(upper);
    }
    return hr;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    // Copying a null array succeeds and leaves a null copy.
    if (!source)
        return S_OK;
    if (source->cDims != 1)
        return E_INVALIDARG;
    const SAFEARRAYBOUND bound = source->rgsabound[0];
    SAFEARRAY* result = NewVector(bound.lLbound, bound.cElements, source->cbElements);
    if (!result)
        return E_OUTOFMEMORY;
    // An empty vector has a null pvData, and memcpy must not get null pointers even for zero
    // bytes.
    if (bound.cElements != 0)
        std::memcpy(result->pvData, source->pvData, std::size_t{bound.cElements} * source->cbElements);
    *copy = result;
    return S_OK;
}
