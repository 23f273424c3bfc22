// The boot configuration provider (wmi/bcd.h). A store is a registry hive:
// Objects\{id}\Description\Type (REG_DWORD) is an object's type and
// Objects\{id}\Elements\<type, 8 hex digits>\Element its elements.
#include "internal.hpp"

#include <wmi/bcd.h>

#include <w32/paths.h>

#include "support/ByteOrder.h"
#include "support/TextCodec.h"

#include <hivex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wmi {

namespace {

// Answers WMI calls on boot stores by opening the store's hive with hivex anew for each method
// call; the provider itself keeps nothing between calls. OpenStore only checks the hive and hands
// out an object whose relative path carries the file name, and later methods read file and object
// id back from the keys of such a path. execMethod matches the call against the method tables of
// the class objects, copies the signature's out parameters and lets a static handler fill them.
// Trouble with a store or element shows as ReturnValue FALSE under S_OK, while failed HRESULTs
// stand for bad paths, classes, methods or namespaces.
const char* const kNamespace = "root\\wmi";

Object klass(const std::string& name, std::vector<std::pair<std::string, CIMTYPE>> props)
{
    Object c = MakeClass(name, props);
    c.server = ".";
    c.nameSpace = kNamespace;
    c.relPath = name;
    return c;
}

// The relative path that klass sets is cleared again, so path() gives "" for a parameter object:
// it is passed by value and cannot be looked up.
std::shared_ptr<Object> parameters(std::vector<std::pair<std::string, CIMTYPE>> props)
{
    auto p = std::make_shared<Object>(klass("__PARAMETERS", std::move(props)));
    p->relPath.clear();
    return p;
}

Object storeClass()
{
    Object c = klass("BcdStore", {{"FilePath", CIM_STRING}});
    c.methods.push_back({"OpenStore", parameters({{"File", CIM_STRING}}),
                         parameters({{"Store", CIM_OBJECT}, {"ReturnValue", CIM_BOOLEAN}})});
    c.methods.push_back({"EnumerateObjects", parameters({{"Type", CIM_UINT32}}),
                         parameters({{"Objects", CIM_OBJECT}, {"ReturnValue", CIM_BOOLEAN}})});
    // The array mark sits in the value, as the property type carries no array flag. back() must
    // still be EnumerateObjects here, and find cannot give null because the line above declared
    // the property.
    c.methods.back().out->find("Objects")->value.array = true;
    return c;
}

// The method table doubles as the dispatch check of execMethod, so a method missing here is
// refused before any handler runs.
Object objectClass()
{
    Object c = klass("BcdObject", {{"Id", CIM_STRING}, {"StoreFilePath", CIM_STRING}, {"Type", CIM_UINT32}});
    c.methods.push_back({"GetElement", parameters({{"Type", CIM_UINT32}}),
                         parameters({{"Element", CIM_OBJECT}, {"ReturnValue", CIM_BOOLEAN}})});
    c.methods.push_back({"SetObjectElement", parameters({{"Type", CIM_UINT32}, {"Id", CIM_STRING}}),
                         parameters({{"ReturnValue", CIM_BOOLEAN}})});
    return c;
}

Object stringElementClass()
{
    return klass(
        "BcdStringElement",
        {{"ObjectId", CIM_STRING}, {"StoreFilePath", CIM_STRING}, {"Type", CIM_UINT32}, {"String", CIM_STRING}});
}

// Splits an object path into class and keys, undoing Quoted:
// \\.\root\wmi:BcdObject.Id="{x}",StoreFilePath="C:\\b" gives class BcdObject, id = {x} and
// storefilepath = C:\b. Key names are lowered for keyOf, while the class keeps its case and
// callers lower it. A path without a dot is a class name and succeeds with no keys; an unquoted or
// unterminated value fails.
bool parseRelPath(const std::string& path, std::string& cls, std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string p = path;
    size_t colon = p.find(':');
    // A colon ends the namespace prefix only when it comes before the first quote, as a quoted
    // file such as "C:\\b" has a colon of its own. The prefix must go before the search for the
    // dot, or the server "." would be taken for the end of the class name.
    if (colon != std::string::npos && p.find('"') > colon)
        p = p.substr(colon + 1);
    size_t dot = p.find('.');
    cls = p.substr(0, dot);
    if (dot == std::string::npos)
        return true;
    size_t i = dot + 1;
    while (i < p.size()) {
        size_t eq = p.find('=', i);
        if (eq == std::string::npos || eq + 1 >= p.size() || p[eq + 1] != '"')
            return false;
        std::string key = p.substr(i, eq - i), value;
        size_t j = eq + 2;
        for (; j < p.size() && p[j] != '"'; ++j) {
            // An escaping backslash is dropped and the character after it taken as it is, so an
            // escaped quote does not end the value.
            if (p[j] == '\\' && j + 1 < p.size())
                ++j;
            value += p[j];
        }
        if (j >= p.size())
            return false;
        keys.emplace_back(Lower(key), value);
        i = j + 1;
        if (i < p.size() && p[i] == ',')
            ++i;
    }
    return true;
}

// The first match wins. A missing key reads as "", which as a store file makes Hive stay closed,
// so the handler answers FALSE.
std::string keyOf(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& name)
{
    for (const auto& [k, v] : keys)
        if (k == Lower(name))
            return v;
    return "";
}

std::string linuxPath(const std::string& windowsPath)
{
    std::string buffer(4096, '\0');
    DWORD n = W32ResolvePathA(windowsPath.c_str(), buffer.data(), DWORD(buffer.size()));
    // A result of 0 or one that does not fit the buffer counts as unresolved and gives an empty
    // path.
    if (n == 0 || n >= buffer.size())
        return "";
    buffer.resize(n);
    return buffer;
}

// An open store, closed on scope exit.
class Hive {
public:
    // A store that cannot be opened leaves a null handle. objects() and object() pass the handle
    // to hivex untested, so callers check the bool operator first.
    Hive(const std::string& file, bool write)
        : h_(file.empty() ? nullptr : hivex_open(linuxPath(file).c_str(), write ? HIVEX_OPEN_WRITE : 0)),
          path_(linuxPath(file))
    { }
    ~Hive()
    {
        if (h_)
            hivex_close(h_);
    }
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;
    explicit operator bool() const { return h_ != nullptr; }
    hive_h* get() const { return h_; }

    // Node 0 means "not there" and is passed through, so lookups can be nested and the result
    // tested once, as getElement does.
    hive_node_h child(hive_node_h node, const std::string& name) const
    {
        return node ? hivex_node_get_child(h_, node, name.c_str()) : 0;
    }
    hive_node_h objects() const { return child(hivex_root(h_), "Objects"); }
    hive_node_h object(const std::string& id) const { return child(objects(), id); }

    // The store written to a new file beside it that then replaces it.
    bool commit()
    {
        // hivex changes live in memory until they are committed. Writing beside the store keeps
        // the rename within one file system, where it swaps the file in one step; until then the
        // old store is untouched, and a failure leaves no temporary file behind.
        std::string temporary = path_ + ".new";
        if (hivex_commit(h_, temporary.c_str(), 0) != 0) {
            std::remove(temporary.c_str());
            return false;
        }
        if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
            std::remove(temporary.c_str());
            return false;
        }
        return true;
    }

private:
    hive_h* h_;
    std::string path_;
};

std::string nodeName(hive_h* h, hive_node_h node)
{
    // hivex allocates the name, and the caller frees it; null on failure becomes "".
    char* name = hivex_node_name(h, node);
    std::string out = name ? name : "";
    std::free(name);
    return out;
}

// False when Description or Type is missing or Type is not a REG_DWORD; type is then left unset
// and must not be read.
bool objectType(const Hive& hive, hive_node_h object, uint32_t& type)
{
    hive_node_h description = hive.child(object, "Description");
    hive_value_h value = description ? hivex_node_get_value(hive.get(), description, "Type") : 0;
    hive_type t;
    size_t len;
    if (!value || hivex_value_type(hive.get(), value, &t, &len) != 0 || t != hive_t_REG_DWORD)
        return false;
    type = uint32_t(hivex_value_dword(hive.get(), value));
    return true;
}

// The key name is zero-padded lower-case hex, so the decimal 301989892 of a request becomes
// "12000004".
std::string elementKey(uint32_t type)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", type);
    return text;
}

// The format is bits 24 to 27 of the type: 0x12000004 >> 24 is 0x12, and its low digit gives 2.
// getElement reads format 2, setObjectElement writes 3 and 4.
uint32_t elementFormat(uint32_t type) { return (type >> 24) & 0xF; }

// Starts from the class object for its typed properties and turns it into an instance. The path
// must name both id and store file, because GetElement and SetObjectElement get nothing else to
// find the object by.
Object makeObject(const std::string& store, const std::string& id, uint32_t type)
{
    Object o = objectClass();
    o.isClass = false;
    o.methods.clear();
    o.relPath = "BcdObject.Id=" + Quoted(id) + ",StoreFilePath=" + Quoted(store);
    o.set("Id", CIM_STRING, Value::of(id));
    o.set("StoreFilePath", CIM_STRING, Value::of(store));
    o.set("Type", CIM_UINT32, Value::of(std::to_string(type)));
    return o;
}

// Little-endian UTF-16 with its terminator, as REG_SZ holds it.
std::string utf16(const std::string& utf8)
{
    const std::u16string units = support::utf8_to_utf16(utf8);
    // Two bytes per unit plus two zero bytes that serve as the terminator: "ab" gives 61 00 62 00
    // 00 00.
    std::string out(2 * units.size() + 2, '\0');
    for (size_t i = 0; i < units.size(); ++i)
        support::store_le16(reinterpret_cast<uint8_t*>(out.data()) + 2 * i, units[i]);
    return out;
}

// Accepts only the braced 38-character form, with dashes at 9, 14, 19 and 24 and hex digits
// between. The cast matters, since isxdigit is undefined for negative char values.
bool isGuidText(const std::string& id)
{
    if (id.size() != 38 || id.front() != '{' || id.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? id[i] != '-' : !std::isxdigit((unsigned char)id[i]))
            return false;
    }
    return true;
}

std::string inText(const Object* in, const char* name)
{
    const Property* p = in ? in->find(name) : nullptr;
    return p ? p->value.text() : "";
}

// A missing, null or non-numeric parameter reads as 0, and a number beyond 32 bits is cut:
// 4294967297 gives 1.
uint32_t inNumber(const Object* in, const char* name)
{
    return uint32_t(std::strtoull(inText(in, name).c_str(), nullptr, 10));
}

Value boolean(bool b) { return Value::of(b ? "TRUE" : "FALSE"); }

class BcdProvider : public Provider {
public:
    HRESULT connect(const Session& session, const std::string&) override
    {
        // The session's namespace is lowered before comparing, so kNamespace has to stay in lower
        // case.
        return Lower(session.nameSpace) == kNamespace ? S_OK : WBEM_E_INVALID_NAMESPACE;
    }
    HRESULT setBlanket(const Session&, const Blanket&) override { return S_OK; }
    HRESULT execQuery(const Session&, const std::string&, const std::string&, long, QueryResult&) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }

    // Gives class objects only. A path with keys is not found, because instances reach clients
    // solely as embedded objects in method results.
    HRESULT getObject(const Session&, const std::string& path, Object& object) override
    {
        std::string cls;
        std::vector<std::pair<std::string, std::string>> keys;
        if (!parseRelPath(path, cls, keys) || !keys.empty())
            return WBEM_E_NOT_FOUND;
        std::string c = Lower(cls);
        if (c == "bcdstore")
            object = storeClass();
        else if (c == "bcdobject")
            object = objectClass();
        else if (c == "bcdstringelement")
            object = stringElementClass();
        else
            return WBEM_E_NOT_FOUND;
        return S_OK;
    }

    HRESULT execMethod(const Session&, const std::string& path, const std::string& method, const Object* in,
                       Object& out, bool& hasOut) override
    {
        std::string cls;
        std::vector<std::pair<std::string, std::string>> keys;
        if (!parseRelPath(path, cls, keys))
            return WBEM_E_INVALID_OBJECT_PATH;
        std::string c = Lower(cls), m = Lower(method);
        Object klassObject = c == "bcdstore" ? storeClass() : c == "bcdobject" ? objectClass() : Object();
        const Method* signature = nullptr;
        // signature points into klassObject, which therefore has to stay alive until the out
        // object is copied below.
        for (const auto& x : klassObject.methods)
            if (Lower(x.name) == m)
                signature = &x;
        // An empty class name means that neither class with methods matched, which tells an
        // unknown class from an unknown method.
        if (!signature)
            return klassObject.className.empty() ? WBEM_E_INVALID_CLASS : WBEM_E_INVALID_METHOD;
        out = *signature->out;
        out.isClass = false;
        hasOut = true;
        // OpenStore comes before the key check because it is called on the class itself, when no
        // store is known yet.
        if (m == "openstore")
            return openStore(in, out);
        if (keys.empty())
            return WBEM_E_INVALID_METHOD_PARAMETERS; // an instance method called on the class
        if (m == "enumerateobjects")
            return enumerateObjects(keyOf(keys, "FilePath"), inNumber(in, "Type"), out);
        if (m == "getelement")
            return getElement(keyOf(keys, "StoreFilePath"), keyOf(keys, "Id"), inNumber(in, "Type"), out);
        // The table lookup leaves only SetObjectElement for this point. A method added to the
        // class tables needs its own branch above.
        return setObjectElement(keyOf(keys, "StoreFilePath"), keyOf(keys, "Id"), inNumber(in, "Type"), inText(in, "Id"),
                                out);
    }

private:
    static HRESULT openStore(const Object* in, Object& out)
    {
        std::string file = inText(in, "File");
        Hive hive(file, false);
        // A hive without an Objects key does not count as a boot store. It closes again on return;
        // only the file name lives on, in the path.
        bool ok = hive && hive.objects();
        if (ok) {
            Object store = storeClass();
            store.isClass = false;
            store.methods.clear();
            store.relPath = "BcdStore.FilePath=" + Quoted(file);
            store.set("FilePath", CIM_STRING, Value::of(file));
            out.set("Store", CIM_OBJECT, Value::of(EmbeddedText(store)));
        }
        out.set("ReturnValue", CIM_BOOLEAN, boolean(ok));
        return S_OK;
    }

    static HRESULT enumerateObjects(const std::string& file, uint32_t type, Object& out)
    {
        Hive hive(file, false);
        hive_node_h objects = hive ? hive.objects() : 0;
        if (!objects) {
            out.set("ReturnValue", CIM_BOOLEAN, boolean(false));
            return S_OK;
        }
        std::vector<std::string> items;
        hive_node_h* children = hivex_node_children(hive.get(), objects);
        // The child list ends with a 0 node and is the caller's to free. The type must match
        // exactly, and children whose type cannot be read are skipped.
        for (size_t i = 0; children && children[i]; ++i) {
            uint32_t t;
            if (objectType(hive, children[i], t) && t == type)
                items.push_back(EmbeddedText(makeObject(file, nodeName(hive.get(), children[i]), t)));
        }
        std::free(children);
        Value list = Value::list(std::move(items));
        out.set("Objects", CIM_OBJECT, std::move(list));
        out.set("ReturnValue", CIM_BOOLEAN, boolean(true));
        return S_OK;
    }

    static HRESULT getElement(const std::string& file, const std::string& id, uint32_t type, Object& out)
    {
        Hive hive(file, false);
        hive_node_h element = hive ? hive.child(hive.child(hive.object(id), "Elements"), elementKey(type)) : 0;
        hive_value_h value = element ? hivex_node_get_value(hive.get(), element, "Element") : 0;
        hive_type t;
        size_t len;
        bool ok = value && elementFormat(type) == 2 && hivex_value_type(hive.get(), value, &t, &len) == 0 &&
                  t == hive_t_REG_SZ;
        char* text = ok ? hivex_value_string(hive.get(), value) : nullptr;
        if (text) {
            Object e = stringElementClass();
            e.isClass = false;
            // The element gets no path, as no method or lookup here takes one.
            e.relPath.clear();
            e.set("ObjectId", CIM_STRING, Value::of(id));
            e.set("StoreFilePath", CIM_STRING, Value::of(file));
            e.set("Type", CIM_UINT32, Value::of(std::to_string(type)));
            e.set("String", CIM_STRING, Value::of(text));
            out.set("Element", CIM_OBJECT, Value::of(EmbeddedText(e)));
            std::free(text);
        }
        out.set("ReturnValue", CIM_BOOLEAN, boolean(text != nullptr));
        return S_OK;
    }

    static HRESULT setObjectElement(const std::string& file, const std::string& id, uint32_t type,
                                    const std::string& target, Object& out)
    {
        // FALSE is set first so that each early return below reports failure; only a finished
        // commit turns it into TRUE.
        out.set("ReturnValue", CIM_BOOLEAN, boolean(false));
        uint32_t format = elementFormat(type);
        if ((format != 3 && format != 4) || !isGuidText(target))
            return S_OK;
        Hive hive(file, true);
        hive_node_h object = hive ? hive.object(id) : 0;
        if (!object)
            return S_OK;
        hive_node_h elements = hive.child(object, "Elements");
        // Missing nodes are added in memory only, so a return before commit leaves the file as it
        // was.
        if (!elements)
            elements = hivex_node_add_child(hive.get(), object, "Elements");
        hive_node_h element = elements ? hive.child(elements, elementKey(type)) : 0;
        if (elements && !element)
            element = hivex_node_add_child(hive.get(), elements, elementKey(type).c_str());
        if (!element)
            return S_OK;
        // An object list holds its items one after another and ends with an
        // empty one.
        std::string data = utf16(target) + (format == 4 ? std::string(2, '\0') : std::string());
        std::string key = "Element";
        // hive_set_value holds plain pointers, so key and data must outlive the call. For a
        // 38-character id, data is 78 bytes as REG_SZ and 80 as REG_MULTI_SZ.
        hive_set_value value{key.data(), format == 4 ? hive_t_REG_MULTI_SZ : hive_t_REG_SZ, data.size(), data.data()};
        if (hivex_node_set_value(hive.get(), element, &value, 0) != 0 || !hive.commit())
            return S_OK;
        out.set("ReturnValue", CIM_BOOLEAN, boolean(true));
        return S_OK;
    }
};

} // namespace

std::shared_ptr<Provider> MakeBcdProvider() { return std::make_shared<BcdProvider>(); }

} // namespace wmi
