// The framework's base: CObject with run-time class information, the
// exception classes, CString, and the debugging macros.
#ifndef MFC_AFX_H
#define MFC_AFX_H

#include "atlstr.h"
#include "mfc_win32_types.h"

#include <cassert>

#ifndef ASSERT
// Gives MFC-style code its common base: debugging macros, run-time class information and the
// exception family. Each class with the DECLARE macros holds a static record that points to its
// base's record, and IsKindOf asks the object's own record about that chain. A DECLARE macro in
// the class body needs its IMPLEMENT partner in exactly one source file. Exceptions use the same
// records and travel as pointers, so the TRY and CATCH macros are ordinary C++ handlers for
// pointer types.
#define ASSERT(f) assert(f)
#endif
// Evaluates its argument in every build but does not test the result. ASSERT may vanish under
// NDEBUG, so calls with side effects belong here.
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
// The arguments are dropped unevaluated, so side effects in them do not happen.
#define TRACE(...) ((void)0)
#define TRACE0(s) ((void)0)
#define afx_msg
#define AFXAPI
#define AFX_CDECL
#define DEBUG_NEW new
#define UNUSED_ALWAYS(x) ((void)(x))

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  CObject* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;
  // Yields null for classes declared with IMPLEMENT_DYNAMIC, which have no creation function.
  // Otherwise the caller owns the new object.
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// RUNTIME_CLASS(CObject) expands to &CObject::classCObject.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
// Leaves the access at public, so members after the macro are public unless the class says
// otherwise.
#define DECLARE_DYNAMIC(class_name)             \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  const CRuntimeClass* GetRuntimeClass() const override;
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();
#define DECLARE_SERIAL(class_name) DECLARE_DYNCREATE(class_name)
// Built only from constants and addresses, so the record is ready before any dynamic
// initialisation runs.
#define IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, pfnNew)                                              \
  const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), pfnNew, \
                                                       RUNTIME_CLASS(base_class_name)};                           \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, nullptr)
// The class needs a default constructor.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  IMPLEMENT_RUNTIMECLASS_(class_name, base_class_name, class_name::CreateObject)
// The schema is ignored: this is the same as IMPLEMENT_DYNCREATE and adds no serialisation.
#define IMPLEMENT_SERIAL(class_name, base_class_name, schema) IMPLEMENT_DYNCREATE(class_name, base_class_name)

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
  virtual void AssertValid() const {}

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// Framework exceptions are thrown as pointers (throw new CXxxException) and
// caught as pointers; Delete frees one. An exception of this family that
// leaves a message handler is reported to the user and the program goes on.
class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  CException() = default;
  explicit CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}
  // Handlers should call this instead of delete, as it leaves objects built with bAutoDelete FALSE
  // alone.
  void Delete() {
    if (m_bAutoDelete) delete this;
  }
  virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
  virtual int ReportError(UINT nType = MB_OK, UINT nMessageID = 0) const;

 protected:
  BOOL m_bAutoDelete = TRUE;
};

// Thrown by DDX/DDV after they told the user what is wrong.
class CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)
 public:
  int ReportError(UINT nType = MB_OK, UINT nMessageID = 0) const override;
};

class CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
};

class CNotSupportedException : public CException {
  DECLARE_DYNAMIC(CNotSupportedException)
};

class CInvalidArgException : public CException {
  DECLARE_DYNAMIC(CInvalidArgException)
};

// An exception that carries its message text (the database and file
// exceptions derive from it).
class CSimpleException : public CException {
  DECLARE_DYNAMIC(CSimpleException)
 public:
  CSimpleException() = default;
  explicit CSimpleException(const CString& text) : m_strError(text) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
  CString m_strError;
};

[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();

#define TRY try
// Also catches derived classes, so handlers for derived classes must come first.
#define CATCH(class_name, e) catch (class_name * e)
#define AND_CATCH(class_name, e) catch (class_name * e)
#define CATCH_ALL(e) catch (CException * e)
#define AND_CATCH_ALL(e) catch (CException * e)
#define END_CATCH
#define END_CATCH_ALL
#define THROW(e) throw e
// Rethrows the current exception and is valid only inside a handler; the exception must not have
// been deleted before.
#define THROW_LAST() throw

#include "afxfile_.h"

#endif
