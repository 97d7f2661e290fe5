// Counted interface pointers (CComPtr) and the COM error exception used inside one module.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/com/unknown.h"

// Owns one reference to an interface. Not thread-safe as an object; the interface it holds
// follows its own threading contract.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    // Takes a new reference (AddRef) to p.
    CComPtr(T* p) : p_(p) { AddRefHeld(); }
    CComPtr(const CComPtr& other) : p_(other.p_) { AddRefHeld(); }
    CComPtr(CComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(const CComPtr& other)
    {
        if (p_ != other.p_)
            CComPtr(other).Swap(*this);
        return *this;
    }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        CComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    CComPtr& operator=(T* p)
    {
        if (p_ != p)
            CComPtr(p).Swap(*this);
        return *this;
    }

    T* operator->() const { return p_; }
    operator T*() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Address for an out-parameter: the reference held so far is released first, so a
    // reused pointer never leaks.
    T** operator&()
    {
        Release();
        return &p_;
    }

    // Drops the held reference.
    void Release()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Takes over a reference the caller owns, without AddRef.
    void Attach(T* p)
    {
        Release();
        p_ = p;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }
    // Gives the caller its own reference; E_POINTER for a null target.
    HRESULT CopyTo(T** target) const
    {
        if (!target)
            return E_POINTER;
        *target = p_;
        AddRefHeld();
        return S_OK;
    }
    // Asks the held object for interface Q.
    template <class Q>
    HRESULT QueryInterface(Q** target) const
    {
        if (!target)
            return E_POINTER;
        *target = nullptr;
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(target));
    }
    void Swap(CComPtr& other) noexcept { std::swap(p_, other.p_); }

private:
    void AddRefHeld() const
    {
        if (p_)
            p_->AddRef();
    }

    T* p_ = nullptr;
};

namespace platform {

// The exception a failed HRESULT raises inside a module (the _com_error of this layer).
// Never let it cross a module boundary, a COM method or a C export: catch it at the barrier.
class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT hr);
    HRESULT Error() const { return hr_; }

private:
    HRESULT hr_;
};

// Throws ComError for a failed hr; returns hr otherwise.
inline HRESULT ThrowIfFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw ComError(hr);
    return hr;
}

} // namespace platform
