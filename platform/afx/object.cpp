// CObject run-time classes and the basic exceptions.
#include "afxobj.h"

#include <map>
#include <string>

#include "afxwin.h"

// Lets objects report their class at run time, be created from a class name and be thrown as
// exceptions. A CRuntimeClass describes a class and links to its base; IsKindOf climbs those
// links, while AFX_CLASSINIT fills the registry that FromName searches.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

// A class without a factory, such as CObject above, gives null, so callers have to test the
// result.
CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

// Compares descriptor addresses, not names, and a class counts as derived from itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* p = this; p != nullptr; p = p->m_pBaseClass)
    if (p == pBaseClass) return TRUE;
  return FALSE;
}

namespace {
std::map<std::string, CRuntimeClass*>& ClassRegistry() {
  // Built on first use, because AFX_CLASSINIT constructors in other source files may run before a
  // plain global here would be initialized.
  static std::map<std::string, CRuntimeClass*> registry;
  return registry;
}
}  // namespace

AFX_CLASSINIT::AFX_CLASSINIT(CRuntimeClass* pNewClass) { ClassRegistry()[pNewClass->m_lpszClassName] = pNewClass; }

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
  auto it = ClassRegistry().find(lpszClassName ? lpszClassName : "");
  return it == ClassRegistry().end() ? nullptr : it->second;
}

CObject* AFXAPI AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject) {
  return pObject != nullptr && pObject->IsKindOf(pClass) ? pObject : nullptr;
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CResourceException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)

BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (lpszError && nMaxError) lpszError[0] = 0;
  return FALSE;
}

int CException::ReportError(UINT nType, UINT nMessageID) {
  char buf[512];
  // The base GetErrorMessage returns FALSE, so an exception without its own text falls back to the
  // caller's message id and then to the fixed sentence.
  if (GetErrorMessage(buf, sizeof(buf))) return AfxMessageBox(buf, nType);
  if (nMessageID) return AfxMessageBox(nMessageID, nType);
  return AfxMessageBox("An unsupported operation was attempted.", nType);
}

BOOL CMemoryException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || !nMaxError) return FALSE;
  lstrcpynA(lpszError, "Out of memory.", (int)nMaxError);
  return TRUE;
}

// These functions throw heap pointers, so a handler has to catch a pointer and see to its
// deletion.
void AFXAPI AfxThrowMemoryException() { throw new CMemoryException; }
void AFXAPI AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AFXAPI AfxThrowResourceException() { throw new CResourceException; }
void AFXAPI AfxThrowUserException() { throw new CUserException; }
