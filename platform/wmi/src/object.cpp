// Class objects (IWbemClassObject) over the stand-in's object data, and the
// conversions between VARIANTs and the values' CIM texts.
#include "internal.hpp"

#include "support/TextCodec.h"

#include <charconv>
#include <cstring>

namespace wmi {

namespace {

// Implements IWbemClassObject over a plain Object, in which every property value is kept as CIM
// text. Get turns that text into a VARIANT through setElement, and Put turns a VARIANT back
// through elementText; both choose by the property's CIM type. Embedded objects pass through the
// same two functions, as text inside and as a ClassObject outside. The rest gives the Object and
// Value helpers and the string conversions used across the library. MakeObject copies data into a
// new COM object, and ObjectOf reaches the data inside one.
const std::string kEmpty;

// Folds ASCII letters only; other characters must match exactly.
bool equalsNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Throws when the allocation fails, so callers here can use the result without a null test.
BSTR allocBstr(const std::string& utf8)
{
    std::wstring w = Widen(utf8);
    BSTR s = SysAllocStringLen(w.data(), UINT(w.size()));
    if (!s)
        throw std::bad_alloc();
    return s;
}

bool isIntegerType(CIMTYPE t)
{
    return t == CIM_SINT8 || t == CIM_UINT8 || t == CIM_SINT16 || t == CIM_UINT16 || t == CIM_SINT32 ||
           t == CIM_UINT32 || t == CIM_SINT64 || t == CIM_UINT64;
}

// The VARIANT kind of one element of a property of type t.
VARTYPE elementKind(CIMTYPE t)
{
    switch (t) {
    case CIM_BOOLEAN: return VT_BOOL;
    case CIM_UINT8: return VT_UI1;
    case CIM_SINT16: return VT_I2;
    case CIM_SINT8:
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32: return VT_I4;
    case CIM_OBJECT: return VT_UNKNOWN;
    default: return VT_BSTR; // strings, 64-bit numbers, dates, references
    }
}

// Text without a minus sign is read as unsigned, so values above the signed 64-bit range keep
// their bit pattern. Text that doesn't parse, the empty string included, gives 0.
long long parseNumber(const std::string& text)
{
    long long n = 0;
    if (!text.empty() && text[0] != '-') {
        unsigned long long u = 0;
        std::from_chars(text.data(), text.data() + text.size(), u);
        return (long long)u;
    }
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// Declared ahead because setElement needs it, while its body needs the complete ClassObject.
IUnknown* embeddedObject(const std::string& text);

// One element's VARIANT payload into v (v->vt already set).
void setElement(VARIANT* v, CIMTYPE t, const std::string& text)
{
    switch (elementKind(t)) {
    case VT_BOOL: v->boolVal = (text == "TRUE" || text == "true" || text == "1") ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_UI1: v->bVal = BYTE(parseNumber(text)); break;
    case VT_I2: v->iVal = SHORT(parseNumber(text)); break;
    // An unsigned 32-bit value above the LONG range keeps its bits: "4294967295" is delivered as
    // -1, and elementText turns that back on Put.
    case VT_I4: v->lVal = LONG(parseNumber(text)); break;
    case VT_UNKNOWN: v->punkVal = embeddedObject(text); break;
    default: v->bstrVal = allocBstr(text);
    }
}

// The CIM text of one VARIANT element for a property of type t; false when
// the kind does not fit the type.
bool elementText(VARTYPE vt, const void* payload, CIMTYPE t, std::string& out)
{
    // payload points at the element itself, either the VARIANT's union or a slot of a SAFEARRAY,
    // so each case must read exactly the width of its kind.
    switch (vt) {
    case VT_UNKNOWN: {
        // An embedded object: only an object of this stand-in, for an object property.
        auto* unknown = *static_cast<IUnknown* const*>(payload);
        // The dynamic_cast and ObjectOf both give null for a foreign object, which the next test
        // turns into a mismatch.
        const Object* o = t == CIM_OBJECT && unknown ? ObjectOf(dynamic_cast<IWbemClassObject*>(unknown)) : nullptr;
        if (!o)
            return false;
        out = EmbeddedText(*o);
        return true;
    }
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(payload);
        if (t == CIM_OBJECT)
            return false;
        out = Narrow(std::wstring(s ? s : L"", SysStringLen(s)));
        if (isIntegerType(t)) {
            long long n;
            // The whole text must be a number: "12x" and "" are refused. The second attempt, as
            // unsigned, admits values such as "18446744073709551615" that don't fit the signed
            // type. The text is stored as given.
            auto [p, ec] = std::from_chars(out.data(), out.data() + out.size(), n);
            unsigned long long u;
            if (ec != std::errc() || p != out.data() + out.size()) {
                auto [q, ec2] = std::from_chars(out.data(), out.data() + out.size(), u);
                if (ec2 != std::errc() || q != out.data() + out.size())
                    return false;
            }
        } else if (t == CIM_BOOLEAN) {
            return false;
        }
        return true;
    }
    case VT_BOOL:
        if (t != CIM_BOOLEAN)
            return false;
        // Any non-zero VARIANT_BOOL counts as true; VARIANT_TRUE itself is -1.
        out = *static_cast<const VARIANT_BOOL*>(payload) ? "TRUE" : "FALSE";
        return true;
    case VT_I4:
    case VT_I2:
    case VT_UI1: {
        long long n = vt == VT_I4   ? *static_cast<const LONG*>(payload)
                      : vt == VT_I2 ? *static_cast<const SHORT*>(payload)
                                    : *static_cast<const BYTE*>(payload);
        if (t == CIM_BOOLEAN) {
            out = n ? "TRUE" : "FALSE";
            return true;
        }
        if (!isIntegerType(t))
            return false;
        // -1 as VT_I4 for a CIM_UINT32 property becomes "4294967295". The same -1 as VT_I2, or for
        // another unsigned type, is refused.
        if ((t == CIM_UINT8 || t == CIM_UINT16 || t == CIM_UINT32 || t == CIM_UINT64) && n < 0) {
            // A negative VT_I4 for an unsigned 32-bit property is its bit pattern.
            if (t == CIM_UINT32 && vt == VT_I4)
                n = (long long)(uint32_t)n;
            else
                return false;
        }
        out = std::to_string(n);
        return true;
    }
    default: return false;
    }
}

class ClassObject : public ComObject<IWbemClassObject> {
public:
    explicit ClassObject(Object data) : data_(std::move(data)) { }
    Object& data() { return data_; }

    // Looks the property up without regard to case and builds a fresh VARIANT that the caller must
    // clear. value, type and flavor may each be null, so a caller can ask for the type alone.
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, long, VARIANT* value, CIMTYPE* type, long* flavor) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        std::string n = Narrow(name);
        if (flavor)
            *flavor = 0;
        // Names starting with two underscores are system properties, computed from the Object's
        // fields and not found in its property list.
        if (n.size() > 2 && n[0] == '_' && n[1] == '_')
            return getSystem(n, value, type);
        const Property* p = data_.find(n);
        if (!p)
            return WBEM_E_NOT_FOUND;
        // A non-zero getFails makes reading this property fail with that code, before type or
        // value is written.
        if (p->getFails)
            return p->getFails;
        // The array flag is reported from the value, so it is right even when the value is null.
        if (type)
            *type = p->type | (p->value.array ? CIM_FLAG_ARRAY : 0);
        if (!value)
            return S_OK;
        VariantInit(value);
        if (p->value.null) {
            value->vt = VT_NULL;
            return S_OK;
        }
        VARTYPE kind = elementKind(p->type);
        if (!p->value.array) {
            value->vt = kind;
            setElement(value, p->type, p->value.items.empty() ? kEmpty : p->value.items[0]);
            return S_OK;
        }
        SAFEARRAY* a = SafeArrayCreateVector(kind, 0, ULONG(p->value.items.size()));
        if (!a)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < p->value.items.size(); ++i) {
            VARIANT e;
            VariantInit(&e);
            e.vt = kind;
            setElement(&e, p->type, p->value.items[i]);
            LONG index = LONG(i);
            // SafeArrayPutElement takes a BSTR or interface pointer itself but the address of any
            // other element. The members of the VARIANT's union share one address, so &e.lVal
            // serves the smaller kinds too.
            SafeArrayPutElement(a, &index,
                                kind == VT_BSTR      ? static_cast<void*>(e.bstrVal)
                                : kind == VT_UNKNOWN ? static_cast<void*>(e.punkVal)
                                                     : static_cast<void*>(&e.lVal));
            // The array holds its own copy or reference by now, so the temporary must be cleared
            // or it would leak.
            VariantClear(&e);
        }
        value->vt = VT_ARRAY | kind;
        value->parray = a;
        return S_OK;
    }

    // Converts the value to text in a local Value and assigns it only after every check has
    // passed, so a type mismatch leaves an existing value unchanged. For an existing property the
    // type argument is ignored and the stored type decides.
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, long, VARIANT* value, CIMTYPE type) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        std::string n = Narrow(name);
        if (n.size() > 2 && n[0] == '_' && n[1] == '_')
            return WBEM_E_READ_ONLY_OR_NOT_FOUND();
        Property* p = data_.find(n);
        if (!p) {
            // Only a class gains properties (of the type given).
            if (!data_.isClass || type == 0)
                return WBEM_E_NOT_FOUND;
            // The array flag is split off: Property::type holds the bare element type, and
            // Value::array says whether it is an array.
            data_.properties.push_back({n, type & ~CIM_FLAG_ARRAY, Value::none(), 0});
            p = &data_.properties.back();
            p->value.array = (type & CIM_FLAG_ARRAY) != 0;
        }
        Value v;
        if (!value || value->vt == VT_NULL || value->vt == VT_EMPTY) {
            // Null keeps the property's array setting, so a later Put is still checked against it.
            v.null = true;
            v.array = p->value.array;
        } else if (value->vt & VT_ARRAY) {
            VARTYPE kind = VARTYPE(value->vt & ~VT_ARRAY);
            SAFEARRAY* a = value->parray;
            if (!a)
                return WBEM_E_TYPE_MISMATCH;
            v.null = false;
            v.array = true;
            for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
                std::string text;
                // Elements lie cbElements apart in pvData, so slot i starts at i times that size.
                const void* slot = static_cast<const char*>(a->pvData) + size_t(i) * a->cbElements;
                if (!elementText(kind, slot, p->type, text))
                    return WBEM_E_TYPE_MISMATCH;
                v.items.push_back(std::move(text));
            }
        } else {
            std::string text;
            if (!elementText(value->vt, &value->lVal, p->type, text))
                return WBEM_E_TYPE_MISMATCH;
            v = Value::of(std::move(text));
        }
        // An array can't go into a scalar property or a scalar into an array one, whatever the
        // element type.
        if (!v.null && v.array != p->value.array)
            return WBEM_E_TYPE_MISMATCH;
        p->value = std::move(v);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SpawnInstance(long, IWbemClassObject** out) override
    {
        if (!out)
            return WBEM_E_INVALID_PARAMETER;
        if (!data_.isClass)
            return WBEM_E_INVALID_OPERATION();
        // The instance starts with the class's property values as defaults. Clearing relPath
        // leaves it without a path, so __PATH and __RELPATH read as null, and only classes keep
        // their methods.
        Object instance = data_;
        instance.isClass = false;
        instance.relPath.clear();
        instance.methods.clear();
        *out = new ClassObject(std::move(instance));
        return S_OK;
    }

    // Copies the data but not the enumeration state; the clone needs its own BeginEnumeration.
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** out) override
    {
        if (!out)
            return WBEM_E_INVALID_PARAMETER;
        *out = new ClassObject(data_);
        return S_OK;
    }

    // Returns copies of the parameter objects, so filling in the input leaves the class unchanged.
    // A method without input or output gives S_OK with that pointer null.
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, long, IWbemClassObject** in, IWbemClassObject** out) override
    {
        if (!name)
            return WBEM_E_INVALID_PARAMETER;
        if (in)
            *in = nullptr;
        if (out)
            *out = nullptr;
        std::string n = Narrow(name);
        for (const auto& m : data_.methods) {
            if (!equalsNoCase(m.name, n))
                continue;
            if (in && m.in)
                *in = new ClassObject(*m.in);
            if (out && m.out)
                *out = new ClassObject(*m.out);
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE GetObjectText(long, BSTR* text) override
    {
        if (!text)
            return WBEM_E_INVALID_PARAMETER;
        *text = allocBstr(Mof(data_));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginEnumeration(long) override
    {
        next_ = 0;
        enumerating_ = true;
        return S_OK;
    }

    // Needs BeginEnumeration first and walks the stored properties in order, without the system
    // ones. The end is WBEM_S_NO_MORE_DATA, a success code, so a loop that tests only FAILED would
    // not stop.
    HRESULT STDMETHODCALLTYPE Next(long, BSTR* name, VARIANT* value, CIMTYPE* type, long* flavor) override
    {
        if (!enumerating_)
            return WBEM_E_INVALID_PARAMETER;
        if (next_ >= data_.properties.size())
            return WBEM_S_NO_MORE_DATA;
        // Advances before the value is read, so a property whose Get fails is reported once and
        // the next call goes on with the one after it.
        const Property& p = data_.properties[next_++];
        std::wstring n = Widen(p.name);
        HRESULT hr = Get(n.c_str(), 0, value, type, flavor);
        if (FAILED(hr))
            return hr;
        if (name)
            *name = allocBstr(p.name);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EndEnumeration() override
    {
        enumerating_ = false;
        return S_OK;
    }

protected:
    const IID& interfaceId() const override { return IID_IWbemClassObject; }

private:
    static HRESULT WBEM_E_READ_ONLY_OR_NOT_FOUND() { return WBEM_E_NOT_FOUND; }
    static HRESULT WBEM_E_INVALID_OPERATION() { return (HRESULT)0x80041016L; }

    // Compares names in lower case and fills type and value where given. A known name whose text
    // is empty, such as __PATH on a new instance, succeeds with VT_NULL; __CLASS is the exception
    // and comes back as a string even when empty.
    HRESULT getSystem(const std::string& name, VARIANT* value, CIMTYPE* type)
    {
        std::string u = Lower(name);
        std::string text;
        bool present = true;
        if (u == "__path")
            text = data_.path(), present = !text.empty();
        else if (u == "__relpath")
            text = data_.relPath, present = !text.empty();
        else if (u == "__class")
            text = data_.className;
        else if (u == "__server")
            text = data_.server, present = !text.empty();
        else if (u == "__namespace")
            text = data_.nameSpace, present = !text.empty();
        else if (u == "__genus") {
            if (type)
                *type = CIM_SINT32;
            if (value) {
                VariantInit(value);
                value->vt = VT_I4;
                // 1 marks a class and 2 an instance.
                value->lVal = data_.isClass ? 1 : 2;
            }
            return S_OK;
        } else
            return WBEM_E_NOT_FOUND;
        if (type)
            *type = CIM_STRING;
        if (value) {
            VariantInit(value);
            if (present) {
                value->vt = VT_BSTR;
                value->bstrVal = allocBstr(text);
            } else {
                value->vt = VT_NULL;
            }
        }
        return S_OK;
    }

    Object data_;
    size_t next_ = 0;
    bool enumerating_ = false;
};

// Null when the text can't be parsed. Otherwise the one reference passes to the VARIANT, whose
// VariantClear releases it.
IUnknown* embeddedObject(const std::string& text)
{
    Object o;
    if (!ParseEmbedded(text, o))
        return nullptr;
    return new ClassObject(std::move(o));
}

} // namespace

// Gives the single value, or the empty string for a null, an array or no items. It returns a
// reference, so the result must not outlive the Value.
const std::string& Value::text() const { return (!null && !array && !items.empty()) ? items[0] : kEmpty; }

// Server SRV, namespace root\cimv2 and relPath Item.Id=1 give \\SRV\root\cimv2:Item.Id=1. Without
// a server the text starts at the namespace, and without a relPath the path is empty.
std::string Object::path() const
{
    if (relPath.empty())
        return "";
    std::string p;
    if (!server.empty())
        p = "\\\\" + server + "\\";
    return p + nameSpace + ":" + relPath;
}

// The pointer goes into the properties vector, so adding a property may invalidate it.
Property* Object::find(const std::string& name)
{
    for (auto& p : properties)
        if (equalsNoCase(p.name, name))
            return &p;
    return nullptr;
}

// The cast is harmless because the other overload changes nothing, and the result is const again.
const Property* Object::find(const std::string& name) const { return const_cast<Object*>(this)->find(name); }

// Adds the property or overwrites its type and value. An existing one keeps its place, the
// spelling of its name and its getFails code. Returns the object so that calls can be chained.
Object& Object::set(const std::string& name, CIMTYPE type, Value value)
{
    Property* p = find(name);
    if (!p) {
        properties.push_back({name, type, {}, 0});
        p = &properties.back();
    }
    p->type = type;
    p->value = std::move(value);
    return *this;
}

// Every property starts null. Names that differ only in case end up as one property, with the last
// type given.
Object MakeClass(const std::string& name, const std::vector<std::pair<std::string, CIMTYPE>>& properties)
{
    Object c;
    c.className = name;
    c.isClass = true;
    for (const auto& [property, type] : properties)
        c.set(property, type, Value::none());
    return c;
}

std::string Lower(std::string text)
{
    // Bytes outside A to Z stay as they are, so multi-byte UTF-8 characters pass through intact.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

std::wstring Widen(const std::string& utf8) { return support::utf8_to_wide(utf8); }

std::string Narrow(const std::wstring& wide) { return support::wide_to_utf8(wide); }

std::string Narrow(const wchar_t* wide) { return wide ? Narrow(std::wstring(wide)) : std::string(); }

// Points at the live data, not a copy, and stays valid only while the COM object does. Null for a
// null pointer or another implementation of the interface.
const Object* ObjectOf(IWbemClassObject* object)
{
    auto* o = dynamic_cast<ClassObject*>(object);
    return o ? &o->data() : nullptr;
}

// The copy is independent of its source, and the caller owns its one reference.
IWbemClassObject* MakeObject(const Object& object) { return new ClassObject(object); }

} // namespace wmi
