// Small owners of COM values used by the Hyper-V session's sources.
#pragma once

#include <wbemidl.h>

#include <string>

namespace hyperv {

// Holds one COM reference and gives it back with a single Release. Moving empties the source and
// copying is deleted, since two owners would release the same reference twice.
template <class T> class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.release()) { }
    T** put()
    {
        // Releasing first lets one Ref serve as the out parameter of repeated calls without
        // leaking the earlier object.
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

class Var {
public:
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    // Lets a Var go straight into a VARIANT* parameter. Unlike Ref::put, this clears nothing
    // first.
    VARIANT* operator&() { return &v; }
    VARIANT v;
    // The text of a VT_BSTR, "" for anything else.
    std::wstring text() const
    {
        // The length comes from the BSTR itself, so embedded null characters survive.
        return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
    }
    bool isNull() const { return v.vt == VT_NULL || v.vt == VT_EMPTY; }
};

class Bstr {
public:
    explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), UINT(s.size())))
    {
        if (!b_)
            throw std::bad_alloc();
    }
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

} // namespace hyperv
