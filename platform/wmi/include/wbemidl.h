/* The WMI client subset: the locator, services (queries, objects, methods),
   forward-only enumerators, class objects and the object-text source
   (CIM-XML of DTD 2.0), with the WBEM flags and result codes they use.
   Namespaces are reached through the providers of wmi/provider.h: one
   registered in this process, or a provider host process (docs/wmi.md). */
#ifndef WMI_WBEMIDL_H
#define WMI_WBEMIDL_H

#include <objbase.h>
#include <oleauto.h>

typedef long CIMTYPE;
enum CIMTYPE_ENUMERATION {
    CIM_ILLEGAL = 0xfff,
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    CIM_FLAG_ARRAY = 0x2000,
};

enum WBEM_GENERIC_FLAG_TYPE {
    WBEM_FLAG_RETURN_IMMEDIATELY = 0x10,
    WBEM_FLAG_RETURN_WBEM_COMPLETE = 0,
    WBEM_FLAG_FORWARD_ONLY = 0x20,
    WBEM_FLAG_NONSYSTEM_ONLY = 0x40,
    WBEM_FLAG_BIDIRECTIONAL = 0,
};
enum WBEM_TIMEOUT_TYPE { WBEM_NO_WAIT = 0, WBEM_INFINITE = (long)0xFFFFFFFF };
enum WBEM_TEXT_FORMAT { WMI_OBJ_TEXT_CIM_DTD_2_0 = 1, WMI_OBJ_TEXT_WMI_DTD_2_0 = 2 };

/* Result codes (the WMI facility 4, interface codes 0x80041xxx). */
#define WBEM_S_NO_ERROR ((HRESULT)0)
#define WBEM_S_FALSE ((HRESULT)1)
#define WBEM_S_NO_MORE_DATA ((HRESULT)0x40005L)
#define WBEM_S_TIMEDOUT ((HRESULT)0x40004L)
#define WBEM_E_FAILED ((HRESULT)0x80041001L)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_ACCESS_DENIED ((HRESULT)0x80041003L)
#define WBEM_E_PROVIDER_FAILURE ((HRESULT)0x80041004L)
#define WBEM_E_TYPE_MISMATCH ((HRESULT)0x80041005L)
#define WBEM_E_OUT_OF_MEMORY ((HRESULT)0x80041006L)
#define WBEM_E_INVALID_CONTEXT ((HRESULT)0x80041007L)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008L)
#define WBEM_E_NOT_AVAILABLE ((HRESULT)0x80041009L)
#define WBEM_E_CRITICAL_ERROR ((HRESULT)0x8004100AL)
#define WBEM_E_NOT_SUPPORTED ((HRESULT)0x8004100CL)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_OBJECT ((HRESULT)0x8004100FL)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010L)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)
#define WBEM_E_INVALID_QUERY_TYPE ((HRESULT)0x80041018L)
#define WBEM_E_INVALID_METHOD ((HRESULT)0x8004102EL)
#define WBEM_E_INVALID_METHOD_PARAMETERS ((HRESULT)0x8004102FL)
#define WBEM_E_INVALID_OBJECT_PATH ((HRESULT)0x8004103AL)
#define WBEM_E_INVALID_SYNTAX ((HRESULT)0x80041021L)
#define WBEM_E_TIMED_OUT ((HRESULT)0x80043001L)
#define WBEM_E_CALL_CANCELLED ((HRESULT)0x80041032L)

#ifdef __cplusplus
extern "C" {
extern const CLSID CLSID_WbemLocator;
extern const CLSID CLSID_WbemObjectTextSrc;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IWbemClassObject;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemObjectTextSrc;
}

struct IWbemContext;
struct IWbemCallResult;
struct IWbemServices;

struct IWbemClassObject : IUnknown {
    /* A property (or a system property: __PATH, __RELPATH, __CLASS, __SERVER,
     __NAMESPACE) as a VARIANT: strings, 64-bit numbers, dates and references
     as VT_BSTR, booleans VT_BOOL, 8-bit VT_UI1, 16-bit signed VT_I2, other
     integers VT_I4, arrays VT_ARRAY of those, a null value VT_NULL.
     WBEM_E_NOT_FOUND for a name the object lacks. */
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, long lFlags, VARIANT* pVal, CIMTYPE* pType,
                                          long* plFlavor) = 0;
    /* Sets a property of the object's class (on a class object a new one may
     be added with Type); the value is converted to the property's type. */
    virtual HRESULT STDMETHODCALLTYPE Put(LPCWSTR wszName, long lFlags, VARIANT* pVal, CIMTYPE Type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpawnInstance(long lFlags, IWbemClassObject** ppNewInstance) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** ppCopy) = 0;
    /* The in- and out-parameter definitions of a method of a class object
     (either may be asked for; null when the method has none). */
    virtual HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR wszName, long lFlags, IWbemClassObject** ppInSignature,
                                                IWbemClassObject** ppOutSignature) = 0;
    /* The object as MOF text. */
    virtual HRESULT STDMETHODCALLTYPE GetObjectText(long lFlags, BSTR* pstrObjectText) = 0;
    /* Enumeration of the properties in their order (WBEM_FLAG_NONSYSTEM_ONLY:
     the system properties are never listed here); Next gives a name (a new
     BSTR, may be null), the value and type as Get does, and WBEM_S_NO_MORE_DATA
     after the last. */
    virtual HRESULT STDMETHODCALLTYPE BeginEnumeration(long lEnumFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(long lFlags, BSTR* strName, VARIANT* pVal, CIMTYPE* pType,
                                           long* plFlavor) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndEnumeration() = 0;
};

struct IEnumWbemClassObject : IUnknown {
    /* Up to uCount objects: WBEM_S_NO_ERROR when all came, WBEM_S_FALSE when
     fewer (the end), or the failure of the step. */
    virtual HRESULT STDMETHODCALLTYPE Next(long lTimeout, ULONG uCount, IWbemClassObject** apObjects,
                                           ULONG* puReturned) = 0;
};

struct IWbemServices : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, long lFlags,
                                                IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) = 0;
    /* A class by name or an instance by object path. */
    virtual HRESULT STDMETHODCALLTYPE GetObject(const BSTR strObjectPath, long lFlags, IWbemContext* pCtx,
                                                IWbemClassObject** ppObject, IWbemCallResult** ppCallResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR strObjectPath, const BSTR strMethodName, long lFlags,
                                                 IWbemContext* pCtx, IWbemClassObject* pInParams,
                                                 IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) = 0;
};

struct IWbemLocator : IUnknown {
    /* strNetworkResource: "\\HOST\namespace" (or "namespace" for this
     machine, "."). A user of null connects as the caller. */
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser,
                                                    const BSTR strPassword, const BSTR strLocale, long lSecurityFlags,
                                                    const BSTR strAuthority, IWbemContext* pCtx,
                                                    IWbemServices** ppNamespace) = 0;
};

struct IWbemObjectTextSrc : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetText(long lFlags, IWbemClassObject* pObj, ULONG uObjTextFormat,
                                              IWbemContext* pCtx, BSTR* strText) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromText(long lFlags, BSTR strText, ULONG uObjTextFormat,
                                                     IWbemContext* pCtx, IWbemClassObject** pNewObj) = 0;
};
#endif

#endif /* WMI_WBEMIDL_H */
