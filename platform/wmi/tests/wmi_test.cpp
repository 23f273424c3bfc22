// The WMI stand-in with a small provider: connection and accounts, queries
// and their enumerators, class objects and VARIANTs, object texts, the
// provider host process path, COM failure hooks and the message tables.
#include <wbemidl.h>
#include <wmi/hooks.h>
#include <wmi/messages.h>
#include <wmi/provider.h>

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <strings.h>

namespace {

// Holds the class "Sample_Thing" with a method "Touch(Name) -> ReturnValue"
// and two instances; one read of Broken fails.
class SampleProvider : public wmi::Provider {
public:
    // Guards the two lists below, which the overrides append to. The tests read them unlocked,
    // after the calls they made have returned.
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<wmi::Blanket> blankets;

    // Starts from the class so that an instance has the same properties, then fills in values that
    // differ by size. Size 2 gives Size 2000000000000, Count 2 and Enabled TRUE; sizes 0 and 1
    // give Enabled FALSE.
    wmi::Object thing(const std::string& name, int size) const
    {
        wmi::Object o = klass();
        o.isClass = false;
        o.methods.clear();
        o.relPath = "Sample_Thing.Name=\"" + name + "\"";
        o.set("Name", CIM_STRING, wmi::Value::of(name));
        // The appended zeros push any size from 1 up beyond 32 bits, so a narrowing on the way
        // would show in the result.
        o.set("Size", CIM_UINT64, wmi::Value::of(std::to_string(size) + "000000000000"));
        o.set("Count", CIM_UINT16, wmi::Value::of(std::to_string(size)));
        o.set("Enabled", CIM_BOOLEAN, wmi::Value::of(size > 1 ? "TRUE" : "FALSE"));
        // Markup characters, so that a missing escape in the XML text would break the value.
        o.set("Tags", CIM_STRING, wmi::Value::list({"a&b", "<c>"}));
        // The failure belongs to this one property; the object itself and its other properties can
        // still be read. find is used unchecked, so klass() must go on declaring Broken.
        o.find("Broken")->getFails = WBEM_E_PROVIDER_FAILURE;
        return o;
    }
    wmi::Object klass() const
    {
        wmi::Object c;
        c.className = "Sample_Thing";
        c.isClass = true;
        c.server = "SAMPLE";
        c.nameSpace = "root\\sample";
        c.set("Name", CIM_STRING, {}).set("Size", CIM_UINT64, {}).set("Count", CIM_UINT16, {});
        c.set("Enabled", CIM_BOOLEAN, {}).set("Broken", CIM_UINT32, {});
        // The array and null flags are both set: an array property without a value.
        c.set("Tags", CIM_STRING, wmi::Value{true, true, {}});
        // Parameters are described by class objects: the tests spawn an instance of the input one
        // to fill in, and execMethod turns the output one into its result.
        auto in = std::make_shared<wmi::Object>();
        in->className = "__PARAMETERS";
        in->isClass = true;
        in->set("Name", CIM_STRING, {});
        auto out = std::make_shared<wmi::Object>();
        out->className = "__PARAMETERS";
        out->isClass = true;
        out->set("ReturnValue", CIM_UINT32, {});
        c.methods.push_back({"Touch", in, out});
        return c;
    }

    HRESULT connect(const wmi::Session& s, const std::string& password) override
    {
        std::lock_guard<std::mutex> l(lock);
        // Recorded before the checks, so refused connections appear in the list as well.
        calls.push_back("connect " + s.nameSpace + " " + s.user);
        // The namespace is compared without regard to case and arrives without the server part.
        if (strcasecmp(s.nameSpace.c_str(), "root\\sample") != 0)
            return WBEM_E_INVALID_NAMESPACE;
        // The password matters only when a user is given; a connection without a user is accepted.
        if (!s.user.empty() && password != "secret")
            return E_ACCESSDENIED;
        return S_OK;
    }
    HRESULT setBlanket(const wmi::Session&, const wmi::Blanket& b) override
    {
        std::lock_guard<std::mutex> l(lock);
        blankets.push_back(b);
        return S_OK;
    }
    // Answers three fixed query texts, compared exactly; anything else is an invalid class.
    // Language and query are recorded as they arrive.
    HRESULT execQuery(const wmi::Session&, const std::string& language, const std::string& query, long,
                      wmi::QueryResult& r) override
    {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back(language + " " + query);
        if (query == "SELECT * FROM Sample_Thing") {
            r.objects = {thing("one", 1), thing("two", 2)};
            return S_OK;
        }
        if (query == "SELECT * FROM Sample_Failing") {
            r.objects = {thing("one", 1)};
            // One object comes through and the next step reports failCode, so a test can watch an
            // enumeration break off midway.
            r.failAt = 1;
            r.failCode = WBEM_E_CRITICAL_ERROR;
            return S_OK;
        }
        if (query == "SELECT * FROM Sample_Many") {
            for (int i = 0; i < 400; ++i)
                r.objects.push_back(thing("many" + std::to_string(i), i));
            return S_OK;
        }
        return WBEM_E_INVALID_CLASS;
    }
    // Knows only the class itself. No lock is taken, since nothing is recorded.
    HRESULT getObject(const wmi::Session&, const std::string& path, wmi::Object& o) override
    {
        if (path == "Sample_Thing") {
            o = klass();
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    // Records path, method and the Name argument, with "-" when there are no input parameters.
    // Input that is passed must have a Name property, because the result of find is used
    // unchecked.
    HRESULT execMethod(const wmi::Session&, const std::string& path, const std::string& method, const wmi::Object* in,
                       wmi::Object& out, bool& hasOut) override
    {
        std::lock_guard<std::mutex> l(lock);
        calls.push_back("method " + path + " " + method + " " + (in ? in->find("Name")->value.text() : "-"));
        // The declared output class becomes an instance by clearing isClass; after that it can
        // carry a return value.
        out = *klass().methods[0].out;
        out.isClass = false;
        out.set("ReturnValue", CIM_UINT32, wmi::Value::of("4096"));
        hasOut = true;
        return S_OK;
    }
};

// For strings that a VARIANT takes over: VariantClear frees them, so they must not be held by a
// Bstr as well.
BSTR B(const wchar_t* s) { return SysAllocString(s); }

// Frees its string at the end of the scope. Null text gives a null BSTR, which is how connect
// passes on a missing user or password.
struct Bstr {
    BSTR s;
    Bstr(const wchar_t* t) : s(SysAllocString(t)) { }
    ~Bstr() { SysFreeString(s); }
    operator BSTR() const { return s; }
};

class Wmi : public ::testing::Test {
protected:
    // The provider is registered as "Sample" before the locator exists; the tests reach it through
    // the server part of paths such as \\sample\root\sample.
    void SetUp() override
    {
        w32::testing::processLocations("wmi_test");
        provider = std::make_shared<SampleProvider>();
        wmi::RegisterProvider("Sample", provider);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                   reinterpret_cast<void**>(&locator)),
                  S_OK);
    }
    void TearDown() override
    {
        // locator is still null if an assertion in SetUp failed early, as TearDown runs in that
        // case too.
        if (locator)
            locator->Release();
        wmi::RegisterProvider("Sample", nullptr);
        // Hooks left over from one test would otherwise make COM calls of the next one fail.
        wmi::hooks::ClearFailures();
    }
    // Checks the result against expected and returns the service, which the caller must release.
    // The tests of refused connections also check that null comes back.
    IWbemServices* connect(const wchar_t* resource, const wchar_t* user = nullptr, const wchar_t* pass = nullptr,
                           HRESULT expected = S_OK)
    {
        IWbemServices* svc = nullptr;
        Bstr r(resource), u(user), p(pass);
        EXPECT_EQ(locator->ConnectServer(r, u, p, nullptr, 0, nullptr, nullptr, &svc), expected);
        return svc;
    }
    // Fetches objects one at a time until Next stops delivering. last then holds the reason:
    // WBEM_S_FALSE for a normal end, or an error code. The caller releases the objects.
    std::vector<IWbemClassObject*> query(IWbemServices* svc, const wchar_t* text, HRESULT& last)
    {
        IEnumWbemClassObject* e = nullptr;
        Bstr wql(L"WQL"), q(text);
        EXPECT_EQ(svc->ExecQuery(wql, q, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &e), S_OK);
        std::vector<IWbemClassObject*> out;
        // EXPECT_EQ lets the function go on after a failed query, so the missing enumerator must
        // be caught here.
        if (!e)
            return out;
        for (;;) {
            IWbemClassObject* o = nullptr;
            ULONG n = 0;
            last = e->Next(WBEM_INFINITE, 1, &o, &n);
            if (last != WBEM_S_NO_ERROR || n != 1)
                break;
            out.push_back(o);
        }
        e->Release();
        return out;
    }

    // Shared with the registration, so a test can look at the calls and blankets of the provider
    // it is talking to.
    std::shared_ptr<SampleProvider> provider;
    IWbemLocator* locator = nullptr;
};

// The server is written as SAMPLE and as sample although it was registered as Sample, so the name
// must match in any case.
TEST_F(Wmi, ConnectChecksNamespaceAndAccount)
{
    IWbemServices* svc = connect(L"\\\\SAMPLE\\root\\sample", L"DOM\\me", L"secret");
    ASSERT_NE(svc, nullptr);
    svc->Release();
    EXPECT_EQ(connect(L"\\\\sample\\root\\sample", L"DOM\\me", L"wrong", E_ACCESSDENIED), nullptr);
    EXPECT_EQ(connect(L"\\\\sample\\root\\other", nullptr, nullptr, WBEM_E_INVALID_NAMESPACE), nullptr);
    // No provider has this name, so the result is an unreachable server and not a bad namespace.
    EXPECT_EQ(connect(L"\\\\nohost\\root\\sample", nullptr, nullptr, HRESULT_RPC_SERVER_UNAVAILABLE), nullptr);
    // The three connections to the sample server must have reached the provider, the two refused
    // ones included.
    ASSERT_GE(provider->calls.size(), 3u);
    EXPECT_EQ(provider->calls[0], "connect root\\sample DOM\\me");
}

TEST_F(Wmi, QueryStepsThroughObjectsAndTheirValues)
{
    IWbemServices* svc = connect(L"\\\\sample\\root\\sample");
    ASSERT_NE(svc, nullptr);
    HRESULT last = 0;
    auto objects = query(svc, L"SELECT * FROM Sample_Thing", last);
    EXPECT_EQ(last, WBEM_S_FALSE);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(provider->calls.back(), "WQL SELECT * FROM Sample_Thing");
    // The second object, thing("two", 2); the values expected below follow from size 2.
    IWbemClassObject* o = objects[1];
    VARIANT v;
    CIMTYPE t = 0;
    ASSERT_EQ(o->Get(L"__PATH", 0, &v, &t, nullptr), S_OK);
    // The full path is put together from server, namespace and relative path.
    EXPECT_STREQ(v.bstrVal, L"\\\\SAMPLE\\root\\sample:Sample_Thing.Name=\"two\"");
    VariantClear(&v);
    ASSERT_EQ(o->Get(L"Size", 0, &v, &t, nullptr), S_OK); // 64-bit numbers come as text
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(t, CIM_UINT64);
    EXPECT_STREQ(v.bstrVal, L"2000000000000");
    VariantClear(&v);
    // The lower-case name must find Count. A uint16 comes as VT_I4 because the signed VT_I2 cannot
    // hold values above 32767.
    ASSERT_EQ(o->Get(L"count", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.iVal, 2);
    // v is reused without VariantClear, since the number in it owns nothing.
    ASSERT_EQ(o->Get(L"Enabled", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(o->Get(L"Tags", 0, &v, &t, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(t, CIM_STRING | CIM_FLAG_ARRAY);
    // Index 1 is the second tag, which must come back with its angle brackets unescaped.
    LONG i = 1;
    BSTR item = nullptr;
    ASSERT_EQ(SafeArrayGetElement(v.parray, &i, &item), S_OK);
    EXPECT_STREQ(item, L"<c>");
    SysFreeString(item);
    VariantClear(&v);
    // Two different errors: the property exists but its value cannot be read, against a name the
    // object does not have.
    EXPECT_EQ(o->Get(L"Broken", 0, &v, nullptr, nullptr), WBEM_E_PROVIDER_FAILURE);
    EXPECT_EQ(o->Get(L"Nothing", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
    for (auto* x : objects)
        x->Release();

    objects = query(svc, L"SELECT * FROM Sample_Failing", last);
    // The object delivered before the failure is kept, and the error shows only in the last step.
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(last, WBEM_E_CRITICAL_ERROR);
    for (auto* x : objects)
        x->Release();
    svc->Release();
}

// Follows the way a client calls a method: get the class, get the input definition, spawn an
// instance, fill it, execute. The same parameters then go to text and back.
TEST_F(Wmi, ClassObjectsSpawnPutCloneAndCallMethods)
{
    IWbemServices* svc = connect(L"\\\\sample\\root\\sample");
    ASSERT_NE(svc, nullptr);
    IWbemClassObject* cls = nullptr;
    Bstr name(L"Sample_Thing");
    ASSERT_EQ(svc->GetObject(name, 0, nullptr, &cls, nullptr), S_OK);
    IWbemClassObject* inDef = nullptr;
    ASSERT_EQ(cls->GetMethod(L"Touch", 0, &inDef, nullptr), S_OK);
    IWbemClassObject* in = nullptr;
    ASSERT_EQ(inDef->SpawnInstance(0, &in), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The ampersand is passed through the method call plainly and must be escaped in the XML
    // further down.
    v.bstrVal = B(L"x&y");
    EXPECT_EQ(in->Put(L"Name", 0, &v, 0), S_OK);
    VariantClear(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    // A boolean is not turned into text for a string property, and the value put before stays, as
    // the recorded call below shows.
    EXPECT_EQ(in->Put(L"Name", 0, &v, 0), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(in->Put(L"Other", 0, &v, 0), WBEM_E_NOT_FOUND);
    // The clone goes into the call in place of the original, so the Name recorded by the provider
    // proves that values are cloned too.
    IWbemClassObject* copy = nullptr;
    ASSERT_EQ(in->Clone(&copy), S_OK);
    IWbemClassObject* out = nullptr;
    Bstr path(L"Sample_Thing.Name=\"one\""), method(L"Touch");
    ASSERT_EQ(svc->ExecMethod(path, method, 0, nullptr, copy, &out, nullptr), S_OK);
    EXPECT_EQ(provider->calls.back(), "method Sample_Thing.Name=\"one\" Touch x&y");
    ASSERT_NE(out, nullptr);
    // v still holds the boolean here, which needs no clearing.
    ASSERT_EQ(out->Get(L"ReturnValue", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.lVal, 4096);

    IWbemObjectTextSrc* src = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemObjectTextSrc, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemObjectTextSrc,
                               reinterpret_cast<void**>(&src)),
              S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(src->GetText(0, copy, WMI_OBJ_TEXT_CIM_DTD_2_0, nullptr, &text), S_OK);
    EXPECT_STREQ(text, L"<INSTANCE CLASSNAME=\"__PARAMETERS\"><PROPERTY NAME=\"Name\" TYPE=\"string\">"
                       L"<VALUE>x&amp;y</VALUE></PROPERTY></INSTANCE>");
    // Round trip: the object made from the text must give the unescaped value again.
    IWbemClassObject* back = nullptr;
    ASSERT_EQ(src->CreateFromText(0, text, WMI_OBJ_TEXT_CIM_DTD_2_0, nullptr, &back), S_OK);
    ASSERT_EQ(back->Get(L"Name", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_STREQ(v.bstrVal, L"x&y");
    VariantClear(&v);
    SysFreeString(text);
    // text was freed just before, so the variable can take the second string without a leak.
    ASSERT_EQ(copy->GetObjectText(0, &text), S_OK);
    EXPECT_STREQ(text, L"\ninstance of __PARAMETERS\n{\n\tName = \"x&y\";\n};\n");
    SysFreeString(text);
    // These different interfaces share IUnknown as a base, so one loop can release them.
    for (IUnknown* x : std::initializer_list<IUnknown*>{cls, inDef, in, copy, out, src, back})
        x->Release();
    svc->Release();
}

// Key values of relative paths and MOF strings: in quotes, a backslash before
// each backslash and quote.
TEST(WmiObjects, QuotedTexts)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "\"\""},
        {"Msvm_ComputerSystem", "\"Msvm_ComputerSystem\""},
        {"Microsoft:1\\Boot\\0", "\"Microsoft:1\\\\Boot\\\\0\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    // The input is printed on a failure to tell which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(wmi::Quoted(c.in), c.out) << c.in;

    wmi::Object o;
    o.className = "Sample";
    o.set("Path", CIM_STRING, wmi::Value::of("C:\\a \"b\""));
    o.set("Count", CIM_UINT32, wmi::Value::of("3"));
    // The string is quoted and escaped, whereas the uint32 stands bare. The escaping is the one
    // that Quoted does.
    EXPECT_EQ(wmi::Mof(o), "\ninstance of Sample\n{\n\tPath = \"C:\\\\a \\\"b\\\"\";\n\tCount = 3;\n};\n");
}

// Embedded objects keep their path, travel as VT_UNKNOWN (arrays too, and
// through VariantCopy), and the properties enumerate in order.
TEST(WmiObjects, EmbeddedObjectsAndPropertyEnumeration)
{
    wmi::Object inner;
    inner.className = "Sample_Inner";
    inner.server = "SAMPLE";
    inner.nameSpace = "root\\sample";
    inner.relPath = "Sample_Inner.Id=\"a\"";
    inner.set("Id", CIM_STRING, wmi::Value::of("a"));
    wmi::Object outer;
    outer.className = "__PARAMETERS";
    // An embedded object is stored as its XML text in the value and becomes an object again when
    // the property is read.
    outer.set("One", CIM_OBJECT, wmi::Value::of(wmi::EmbeddedText(inner)));
    outer.set("Many", CIM_OBJECT, wmi::Value::list({wmi::EmbeddedText(inner), wmi::EmbeddedText(inner)}));
    outer.set("ReturnValue", CIM_BOOLEAN, wmi::Value::of("TRUE"));
    // The test owns the returned reference and releases it at the end.
    IWbemClassObject* o = wmi::MakeObject(outer);

    VARIANT v, copy;
    VariantInit(&v);
    VariantInit(&copy);
    ASSERT_EQ(o->Get(L"One", 0, &v, nullptr, nullptr), S_OK);
    ASSERT_EQ(v.vt, VT_UNKNOWN);
    IWbemClassObject* got = nullptr;
    // QueryInterface adds a reference of its own, so got is released separately from the variant.
    ASSERT_EQ(v.punkVal->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&got)), S_OK);
    VARIANT path;
    VariantInit(&path);
    ASSERT_EQ(got->Get(L"__RELPATH", 0, &path, nullptr, nullptr), S_OK);
    // INSTANCE has no place for the path; it comes from the RELPATH attribute that EmbeddedText
    // writes.
    EXPECT_STREQ(path.bstrVal, L"Sample_Inner.Id=\"a\"");
    VariantClear(&path);
    EXPECT_EQ(o->Put(L"One", 0, &v, 0), S_OK); // an object of this layer goes back in
    got->Release();
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = B(L"text");
    // Plain text is refused for an object property, although the value is kept as text inside.
    EXPECT_EQ(o->Put(L"One", 0, &v, 0), WBEM_E_TYPE_MISMATCH);
    VariantClear(&v);

    ASSERT_EQ(o->Get(L"Many", 0, &v, nullptr, nullptr), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UNKNOWN);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // The original goes first, so what is read next proves that the copy holds its own array and
    // references.
    VariantClear(&v);
    ASSERT_EQ(copy.parray->rgsabound[0].cElements, 2u);
    LONG index = 1;
    // SafeArrayGetElement returns a counted reference, so it is released apart from the array.
    IUnknown* second = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &second), S_OK);
    ASSERT_NE(second, nullptr);
    second->Release();
    VariantClear(&copy);

    // Leaves out system properties such as __PATH, so just the three that were set are expected.
    ASSERT_EQ(o->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY), S_OK);
    std::vector<std::wstring> names;
    for (;;) {
        BSTR name = nullptr;
        // The name and value of each step belong to the caller and are freed before the next
        // round.
        HRESULT hr = o->Next(0, &name, &v, nullptr, nullptr);
        if (hr != S_OK) {
            EXPECT_EQ(hr, WBEM_S_NO_MORE_DATA);
            break;
        }
        names.push_back(name);
        SysFreeString(name);
        VariantClear(&v);
    }
    // The order is that of the set calls above, not alphabetical.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"One", L"Many", L"ReturnValue"}));
    EXPECT_EQ(o->EndEnumeration(), S_OK);
    o->Release();
}

// Repeats the connection, query and blanket calls against a host started under its own name, with
// the same provider object behind it so that its records can be checked.
TEST_F(Wmi, ProviderHostServesOtherProcessesTheSameCalls)
{
    wmi::ProviderHost host;
    ASSERT_TRUE(host.start("RemoteOne", provider));
    wmi::ProviderHost second;
    // The name is already in use, as case makes no difference. The next one is refused for its
    // form, with characters that belong to a file path.
    EXPECT_FALSE(second.start("remoteone", provider));
    EXPECT_FALSE(second.start("../bad", provider));
    IWbemServices* svc = connect(L"\\\\remoteone\\root\\sample", L"me@dom", L"secret");
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(connect(L"\\\\remoteone\\root\\sample", L"me@dom", L"bad", E_ACCESSDENIED), nullptr);
    HRESULT last = 0;
    auto objects = query(svc, L"SELECT * FROM Sample_Many", last); // a reply larger than one buffer
    EXPECT_EQ(objects.size(), 400u);
    EXPECT_EQ(last, WBEM_S_FALSE);
    VARIANT v;
    // The failure of a single property must survive the trip through the host, even for the last
    // of the 400 objects.
    ASSERT_EQ(objects[399]->Get(L"Broken", 0, &v, nullptr, nullptr), WBEM_E_PROVIDER_FAILURE);
    for (auto* x : objects)
        x->Release();
    // The lengths count characters without the terminator, and the structure only points to the
    // three strings, so they must outlive the call.
    COAUTHIDENTITY id{};
    std::wstring user = L"me", domain = L"dom", pass = L"secret";
    id.User = user.data();
    id.UserLength = ULONG(user.size());
    id.Domain = domain.data();
    id.DomainLength = ULONG(domain.size());
    id.Password = pass.data();
    id.PasswordLength = ULONG(pass.size());
    id.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    EXPECT_EQ(CoSetProxyBlanket(svc, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, COLE_DEFAULT_PRINCIPAL,
                                RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, &id, EOAC_NONE),
              S_OK);
    // The one CoSetProxyBlanket call must reach the provider exactly once.
    ASSERT_EQ(provider->blankets.size(), 1u);
    const wmi::Blanket& b = provider->blankets[0];
    EXPECT_EQ(b.target, "services");
    EXPECT_EQ(b.authnService, DWORD(RPC_C_AUTHN_DEFAULT));
    EXPECT_TRUE(b.defaultPrincipal);
    EXPECT_EQ(b.user, "me");
    EXPECT_EQ(b.domain, "dom");
    // True is expected because id repeats the password that the connection was opened with.
    EXPECT_TRUE(b.passwordMatches);
    svc->Release();
    // After the stop, the name must act like a server that does not exist.
    host.stop();
    EXPECT_EQ(connect(L"\\\\remoteone\\root\\sample", nullptr, nullptr, HRESULT_RPC_SERVER_UNAVAILABLE), nullptr);
}

TEST_F(Wmi, HooksFailComCalls)
{
    // The last argument limits the failure to one call: the first returns the given code, and the
    // second succeeds again.
    wmi::hooks::FailCall("CoInitializeSecurity", RPC_E_TOO_LATE, false, 1);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), RPC_E_TOO_LATE);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 0, nullptr, 0, nullptr), S_OK);
    // Here the call reports S_OK but delivers no object, a case that a caller testing just the
    // result would miss.
    wmi::hooks::FailCall("CoCreateInstance:WbemObjectTextSrc", S_OK, true);
    // Starts as non-null so that the check below proves the call wrote a null pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemObjectTextSrc, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemObjectTextSrc, &p),
              S_OK);
    EXPECT_EQ(p, nullptr);
}

TEST(Messages, SystemTableAndTheWmiUtilityLibrary)
{
    wchar_t buf[1024];
    // 0x80070005 is Win32 error 5 in HRESULT form, so the system table has a text for it.
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x80070005,
                             LANG_USER_DEFAULT, buf, 1024, nullptr),
              0u);
    EXPECT_STREQ(buf, L"Access is denied.\r\n");
    // The system table has no text for WMI codes, which is why the utility library has to be
    // loaded.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80041002, LANG_USER_DEFAULT, buf, 1024, nullptr),
              0u);
    HMODULE lib = LoadLibraryA(WMIUTILS_FILE);
    ASSERT_NE(lib, nullptr);
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, lib, 0x80041002,
                             LANG_USER_DEFAULT, buf, 1024, nullptr),
              0u);
    // The blank before the line end comes from the table's text; the line end is added during
    // formatting.
    EXPECT_STREQ(buf, L"Not found \r\n");
    // A general COM error is not in the WMI table, so nothing is written, and the last error says
    // that the message was not found.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, lib, 0x80004005, LANG_USER_DEFAULT, buf, 1024, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
    FreeLibrary(lib);
}

} // namespace
