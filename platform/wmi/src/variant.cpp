// BSTR, VARIANT and SAFEARRAY: the automation types the WMI clients use.
#include <oleauto.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// A BSTR is preceded by its length in characters.
struct BstrHeader {
    // Counts characters, without the terminator. The BSTR pointer handed out points just behind
    // this header, so the functions here subtract sizeof(BstrHeader) to get back to the block.
    uint64_t length;
};

// Gate for SafeArrayCreateVector. A type added here also needs its size in elementSize and, if its
// elements own memory or references, a case in SafeArrayPutElement, SafeArrayGetElement and
// SafeArrayDestroy.
bool isSupportedElement(VARTYPE vt)
{
    return vt == VT_BSTR || vt == VT_I4 || vt == VT_I2 || vt == VT_UI1 || vt == VT_BOOL || vt == VT_UNKNOWN;
}

// The default of 1 serves VT_UI1; SafeArrayCreateVector has turned unsupported types away before
// it asks for a size.
ULONG elementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_I4: return 4;
    case VT_I2:
    case VT_BOOL: return 2;
    default: return 1;
    }
}

// The element type is kept in fFeatures (the platform keeps it beside the array).
VARTYPE elementType(const SAFEARRAY* psa) { return VARTYPE(psa->fFeatures); }

} // namespace

extern "C" {

// Copies exactly length characters, so zero characters inside the text survive. With a null text
// the string is filled with zeros for the caller to write into. One extra character is allocated
// for the terminator and is not counted: length 3 takes room for 4.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    void* block = std::malloc(sizeof(BstrHeader) + (size_t(length) + 1) * sizeof(OLECHAR));
    if (!block)
        return nullptr;
    static_cast<BstrHeader*>(block)->length = length;
    BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(BstrHeader));
    if (text)
        std::memcpy(s, text, size_t(length) * sizeof(OLECHAR));
    else
        std::memset(s, 0, size_t(length) * sizeof(OLECHAR));
    s[length] = 0;
    return s;
}

// Measures with wcslen, so the copy ends at the first zero character. Text with zeros inside needs
// SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, UINT(std::wcslen(text)));
}

void SysFreeString(BSTR s)
{
    // malloc returned the address of the header, so that address must go to free, not the
    // string's.
    if (s)
        std::free(reinterpret_cast<char*>(s) - sizeof(BstrHeader));
}

// A null BSTR counts as an empty string.
UINT SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    return UINT(reinterpret_cast<BstrHeader*>(reinterpret_cast<char*>(s) - sizeof(BstrHeader))->length);
}

void VariantInit(VARIANT* v)
{
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// Reads v->vt, so the variant must have been initialized before. It ends as VT_EMPTY, which makes
// a second call harmless.
HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    // Arrays are tested by flag and first: their vt is VT_ARRAY combined with the element type, so
    // it does not equal VT_BSTR or VT_UNKNOWN below.
    if (v->vt & VT_ARRAY)
        SafeArrayDestroy(v->parray);
    else if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if (v->vt == VT_UNKNOWN && v->punkVal)
        v->punkVal->Release();
    VariantInit(v);
    return S_OK;
}

// Deep copy for strings and arrays, one more reference for an interface. The new value is
// allocated before dest is cleared, so dest keeps its old value when E_OUTOFMEMORY is returned.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    // Enough by itself for plain numbers. For arrays and strings the borrowed pointer is replaced
    // below, so that the two variants do not free the same memory.
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY) {
        SAFEARRAY* a = src->parray;
        VARTYPE vt = elementType(a);
        copy.parray = SafeArrayCreateVector(vt, a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
        if (!copy.parray)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
            LONG index = a->rgsabound[0].lLbound + LONG(i);
            // Sized for a pointer, the largest element an array can hold here.
            char element[sizeof(void*)] = {};
            SafeArrayGetElement(a, &index, element);
            // SafeArrayPutElement expects a BSTR or interface pointer as the value itself, but the
            // address of the data for numbers and booleans.
            SafeArrayPutElement(copy.parray, &index,
                                vt == VT_BSTR      ? *reinterpret_cast<BSTR*>(element)
                                : vt == VT_UNKNOWN ? static_cast<void*>(*reinterpret_cast<IUnknown**>(element))
                                                   : static_cast<void*>(element));
            // SafeArrayGetElement handed out a string or reference of its own and
            // SafeArrayPutElement made another for the new array, so the one in between is given
            // up here.
            if (vt == VT_BSTR)
                SysFreeString(*reinterpret_cast<BSTR*>(element));
            if (vt == VT_UNKNOWN && *reinterpret_cast<IUnknown**>(element))
                (*reinterpret_cast<IUnknown**>(element))->Release();
        }
    } else if (src->vt == VT_BSTR) {
        copy.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
        if (src->bstrVal && !copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

// Converts in two steps: the source becomes a 64-bit number, which is then range-checked and
// stored as the target type. dest is replaced only at the end, so it may be the same variant as
// src and is unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // For arrays, interfaces and empty variants this is the only way to succeed, as the switch
    // below has no case for them.
    if (src->vt == vt)
        return VariantCopy(dest, src);
    long long number = 0;
    switch (src->vt) {
    case VT_I4: number = src->lVal; break;
    case VT_I2: number = src->iVal; break;
    case VT_UI1: number = src->bVal; break;
    // True counts as -1, the numeric value of VARIANT_TRUE. It therefore becomes -1 as VT_I4 and
    // "-1" as plain text, and overflows as VT_UI1.
    case VT_BOOL: number = src->boolVal ? -1 : 0; break;
    // Accepts a decimal integer with blanks or tabs around it: " 42 " gives 42, while "4.2", "+5"
    // and "True" are type mismatches.
    case VT_BSTR: {
        std::string text;
        for (UINT i = 0; i < SysStringLen(src->bstrVal); ++i) {
            wchar_t c = src->bstrVal[i];
            if (c > 0x7f)
                return DISP_E_TYPEMISMATCH;
            text += char(c);
        }
        // from_chars does not skip leading blanks, so the start is searched for first. Empty or
        // blank text has no start and is a mismatch.
        size_t b = text.find_first_not_of(" \t");
        if (b == std::string::npos)
            return DISP_E_TYPEMISMATCH;
        auto [end, ec] = std::from_chars(text.data() + b, text.data() + text.size(), number);
        if (ec == std::errc::result_out_of_range)
            return DISP_E_OVERFLOW;
        // Parsing stops at the first character that is not a digit. Only blanks and tabs may
        // follow, so "12 " passes and "12x" does not.
        if (ec != std::errc() || text.find_first_not_of(" \t", size_t(end - text.data())) != std::string::npos)
            return DISP_E_TYPEMISMATCH;
        break;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;
    switch (vt) {
    case VT_BSTR: {
        std::wstring text = src->vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)
                                ? std::wstring(number ? L"True" : L"False")
                                : std::to_wstring(number);
        out.bstrVal = SysAllocString(text.c_str());
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        break;
    }
    case VT_I4:
        // Checked before narrowing, since the cast would cut the value silently: 70000 fits here
        // but is DISP_E_OVERFLOW for VT_I2.
        if (number < INT32_MIN || number > INT32_MAX)
            return DISP_E_OVERFLOW;
        out.lVal = LONG(number);
        break;
    case VT_I2:
        if (number < INT16_MIN || number > INT16_MAX)
            return DISP_E_OVERFLOW;
        out.iVal = SHORT(number);
        break;
    case VT_UI1:
        if (number < 0 || number > 255)
            return DISP_E_OVERFLOW;
        out.bVal = BYTE(number);
        break;
    case VT_BOOL: out.boolVal = number ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

// Compares character codes without locale or case rules; the locale and flags are not used.
// Lengths come from the BSTR, so zeros inside count, and null equals empty.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG)
{
    std::wstring a(left ? left : L"", SysStringLen(left));
    std::wstring b(right ? right : L"", SysStringLen(right));
    int c = a.compare(b);
    return c < 0 ? VARCMP_LT : c > 0 ? VARCMP_GT : VARCMP_EQ;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count)
{
    if (!isSupportedElement(vt))
        return nullptr;
    auto* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!a)
        return nullptr;
    a->cDims = 1;
    // Keeps the element type where elementType reads it; the field does not hold feature flags
    // here.
    a->fFeatures = vt;
    a->cbElements = elementSize(vt);
    a->rgsabound[0].cElements = count;
    a->rgsabound[0].lLbound = lower;
    // At least one element is allocated, because calloc may return null for a size of zero and an
    // empty array would then look like a failure. The zero fill matters too: SafeArrayPutElement
    // and SafeArrayDestroy take null slots for empty ones.
    a->pvData = std::calloc(count ? count : 1, a->cbElements);
    if (!a->pvData) {
        std::free(a);
        return nullptr;
    }
    return a;
}

// Gives up the strings and references in the slots before the storage that holds them. Null is
// accepted because VariantClear passes parray on without a check.
HRESULT SafeArrayDestroy(SAFEARRAY* a)
{
    if (!a)
        return S_OK;
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
        if (elementType(a) == VT_BSTR)
            SysFreeString(static_cast<BSTR*>(a->pvData)[i]);
        if (elementType(a) == VT_UNKNOWN && static_cast<IUnknown**>(a->pvData)[i])
            static_cast<IUnknown**>(a->pvData)[i]->Release();
    }
    std::free(a->pvData);
    std::free(a);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* out)
{
    if (!a || !out)
        return E_INVALIDARG;
    // Dimensions count from 1, and these arrays have just one.
    if (dim != 1)
        return DISP_E_BADINDEX;
    *out = a->rgsabound[0].lLbound;
    return S_OK;
}

// The bound is inclusive: lower 0 with 3 elements gives 2. An empty array gives lower - 1, so a
// loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* out)
{
    if (!a || !out)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *out = a->rgsabound[0].lLbound + LONG(a->rgsabound[0].cElements) - 1;
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt)
{
    if (!a || !vt)
        return E_INVALIDARG;
    *vt = elementType(a);
    return S_OK;
}

// The array stores its own copy of a string and its own reference to an interface; the caller
// keeps and later frees what it passed.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value)
{
    if (!a || !indices)
        return E_INVALIDARG;
    // Indices count from the lower bound: with a lower bound of 5, index 7 is slot 2.
    LONG i = indices[0] - a->rgsabound[0].lLbound;
    if (i < 0 || ULONG(i) >= a->rgsabound[0].cElements)
        return DISP_E_BADINDEX;
    char* slot = static_cast<char*>(a->pvData) + size_t(i) * a->cbElements;
    switch (elementType(a)) {
    case VT_BSTR: {
        auto* s = static_cast<BSTR>(value);
        // Copied before the old string is freed. The value may be the very string in the slot, and
        // the slot stays as it was if memory runs out.
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy)
            return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(slot));
        *reinterpret_cast<BSTR*>(slot) = copy;
        break;
    }
    case VT_UNKNOWN: {
        auto* u = static_cast<IUnknown*>(value);
        // The new reference is taken before the old one is released; if both are the same object,
        // its count could otherwise reach zero in between.
        if (u)
            u->AddRef();
        if (*reinterpret_cast<IUnknown**>(slot))
            (*reinterpret_cast<IUnknown**>(slot))->Release();
        *reinterpret_cast<IUnknown**>(slot) = u;
        break;
    }
    default: std::memcpy(slot, value, a->cbElements);
    }
    return S_OK;
}

// A string or interface written to out belongs to the caller, who must free or release it. Nothing
// is written to out when an error is returned.
HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* out)
{
    if (!a || !indices || !out)
        return E_INVALIDARG;
    LONG i = indices[0] - a->rgsabound[0].lLbound;
    if (i < 0 || ULONG(i) >= a->rgsabound[0].cElements)
        return DISP_E_BADINDEX;
    char* slot = static_cast<char*>(a->pvData) + size_t(i) * a->cbElements;
    switch (elementType(a)) {
    case VT_BSTR: {
        BSTR s = *reinterpret_cast<BSTR*>(slot);
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(out) = copy;
        break;
    }
    case VT_UNKNOWN: {
        IUnknown* u = *reinterpret_cast<IUnknown**>(slot);
        if (u)
            u->AddRef();
        *static_cast<IUnknown**>(out) = u;
        break;
    }
    default: std::memcpy(out, slot, a->cbElements);
    }
    return S_OK;
}

} // extern "C"
