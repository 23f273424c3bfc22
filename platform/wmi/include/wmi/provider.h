// The providers behind the WMI stand-in. A namespace of a host is answered
// by a provider: one registered in this process for that host, or a
// provider host process that serves the host over the Unix socket
// devices/wmi.<host> of the runtime folder (docs/wmi.md). Objects cross as
// the values below: texts in UTF-8, every scalar value as its CIM-XML text
// (decimal numbers, "TRUE"/"FALSE").
#pragma once

#include <wbemidl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wmi {

struct Value {
    bool null = true;
    bool array = false;
    std::vector<std::string> items; // one for a scalar

    static Value none() { return {}; }
    static Value of(std::string text) { return {false, false, {std::move(text)}}; }
    static Value list(std::vector<std::string> items) { return {false, true, std::move(items)}; }
    const std::string& text() const; // the scalar's text ("" when null or an array)
};

struct Property {
    std::string name;
    CIMTYPE type = CIM_STRING; // without CIM_FLAG_ARRAY; Value::array says
    Value value;
    // What Get of this property answers instead of its value (0: the value);
    // a provider's way of making one read fail.
    HRESULT getFails = 0;
};

struct Object;
struct Method {
    std::string name;
    std::shared_ptr<Object> in; // class __PARAMETERS, or null
    std::shared_ptr<Object> out;
};

struct Object {
    std::string className;
    bool isClass = false;
    std::string server; // __SERVER
    std::string nameSpace; // __NAMESPACE, such as "root\virtualization\v2"
    std::string relPath; // __RELPATH; empty for a class's new instance
    std::vector<Property> properties;
    std::vector<Method> methods; // of a class object

    // __PATH: "\\SERVER\namespace:relpath" ("" without relpath).
    std::string path() const;
    Property* find(const std::string& name); // case-insensitive
    const Property* find(const std::string& name) const;
    // Sets (adding when missing) a property.
    Object& set(const std::string& name, CIMTYPE type, Value value);
};

// A class object of the properties (their types, no values); its server,
// namespace and relative path are the caller's to set.
Object MakeClass(const std::string& name, const std::vector<std::pair<std::string, CIMTYPE>>& properties);

// One connection's identity as the provider sees it.
struct Session {
    std::string nameSpace; // as asked, such as "root\virtualization\v2"
    std::string user; // as given to ConnectServer; empty: the caller's own
};

// CoSetProxyBlanket as it reached the provider.
struct Blanket {
    std::string target; // "services" or "enumerator"
    DWORD authnService = 0, authzService = 0, authnLevel = 0, impLevel = 0, capabilities = 0;
    bool defaultPrincipal = false; // COLE_DEFAULT_PRINCIPAL (else none)
    bool identity = false;
    std::string user, domain; // of the identity record
    std::size_t passwordLength = 0;
    bool passwordMatches = false; // the record's password is the connection's
};

// The objects of one query, and the step that fails (failAt: the index of
// the Next that answers failCode; past the end: none).
struct QueryResult {
    std::vector<Object> objects;
    std::size_t failAt = static_cast<std::size_t>(-1);
    HRESULT failCode = 0;
};

class Provider {
public:
    virtual ~Provider() = default;
    // A new connection to session.nameSpace; the password is only checked.
    virtual HRESULT connect(const Session& session, const std::string& password) = 0;
    virtual HRESULT setBlanket(const Session& session, const Blanket& blanket) = 0;
    virtual HRESULT execQuery(const Session& session, const std::string& language, const std::string& query, long flags,
                              QueryResult& result) = 0;
    // A class by name, or an instance by (full or relative) object path.
    virtual HRESULT getObject(const Session& session, const std::string& path, Object& object) = 0;
    // in is null when no parameters were given; out stays empty for none.
    virtual HRESULT execMethod(const Session& session, const std::string& path, const std::string& method,
                               const Object* in, Object& out, bool& hasOut) = 0;
};

// Registers the in-process provider of host (matched case-insensitively),
// replacing an earlier one; null removes it.
void RegisterProvider(const std::string& host, std::shared_ptr<Provider> provider);

// Serves provider as host to other processes, until stopped or destroyed.
class ProviderHost {
public:
    ProviderHost();
    ~ProviderHost();
    ProviderHost(const ProviderHost&) = delete;
    ProviderHost& operator=(const ProviderHost&) = delete;
    // False when the name is taken by a live host or is not a host name
    // (letters, digits, "-", "_", "."), with GetLastError set.
    bool start(const std::string& host, std::shared_ptr<Provider> provider);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Object texts.
// A text in double quotes with "\" before each "\" and quote: a key value of
// a relative path (Class.Key="value",Key2="value") and a MOF string.
std::string Quoted(const std::string& text);
std::string CimXml(const Object& object); // DTD 2.0 INSTANCE or CLASS element
std::string Mof(const Object& object); // "instance of C\n{\n\tName = value;\n};\n"
// The INSTANCE element of CIM-XML text; false for text that is not one.
bool ParseCimXml(const std::string& text, Object& object);

// The text of an embedded object (a value of a CIM_OBJECT property, which
// reaches the client as a VT_UNKNOWN IWbemClassObject): its CIM-XML INSTANCE
// inside a VALUE.OBJECT element that keeps its server, namespace and
// relative path, so that methods can be called on it.
std::string EmbeddedText(const Object& object);
bool ParseEmbedded(const std::string& text, Object& object);

// UTF-8 and wide texts.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide); // null gives ""

// The object data behind an IWbemClassObject of this stand-in (null for
// another implementation).
const Object* ObjectOf(IWbemClassObject* object);
// A new IWbemClassObject holding a copy of object.
IWbemClassObject* MakeObject(const Object& object);

} // namespace wmi
