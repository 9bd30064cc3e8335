// CCmdTarget and CWnd: maps, creation hook, dispatch and reflection.
#include <stdio.h>

#include <set>
#include <string>

#include "afximpl.h"

// Ties Win32 windows to C++ objects and carries messages between them. Creation runs under a
// thread hook that attaches the waiting object and puts AfxWndProc on the window before its first
// message; AfxWndProc then finds the object in the thread's permanent map and passes the message
// to WindowProc, the message maps and, failing those, the earlier procedure. Notifications from a
// control are offered to its own object before the parent's map. The maps, the message being
// handled and the hook state live in one structure per thread, so an object is found only on the
// thread that attached it.
const char _afxWnd[] = "AfxWnd";
const char _afxWndFrameOrView[] = "AfxFrameOrView";

// ---------------------------------------------------------------------------
// Thread state and temporary objects.

namespace {
// Made by the first call of AfxGetThreadState on a thread and freed by StateOwner when the thread
// ends.
thread_local AFX_THREAD_STATE* t_state = nullptr;
// Set once the owner's destructor has run, so that a later call does not touch t_owner after its
// end.
thread_local bool t_stateGone = false;

struct StateOwner {
  ~StateOwner() {
    delete t_state;
    t_state = nullptr;
    t_stateGone = true;
  }
};
// Its destructor runs at thread end only if the thread has used the variable. That is why
// AfxGetThreadState takes its address when it creates a state.
thread_local StateOwner t_owner;
}  // namespace

AFX_THREAD_STATE* AfxGetThreadState() {
  if (!t_state) {
    t_state = new AFX_THREAD_STATE;
    // Objects destroyed after the thread's state went away get a fresh,
    // unowned one (it holds nothing of theirs).
    if (!t_stateGone) (void)&t_owner;
  }
  return t_state;
}

// Asks without creating, unlike AfxGetThreadState, so it suits code that must not bring a state to
// life.
bool AfxHasThreadState() { return t_state != nullptr; }

AFX_THREAD_STATE::~AFX_THREAD_STATE() {
  if (hHookCbt) ::UnhookWindowsHookEx(hHookCbt);
}

// Frees the wrappers that FromHandle made for handles nobody attached. Pointers obtained that way
// are dead after this call, so it belongs at idle time and not in the middle of a handler that
// still uses one.
void AFXAPI AfxDeleteTempMaps() {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  // The map is emptied before any object is deleted, so a destructor that looks into the thread's
  // state finds no half-deleted entries.
  auto wnds = std::move(s->wndTemp);
  s->wndTemp.clear();
  for (auto& kv : wnds) {
    // The wrapper does not own the window. Clearing the handle first makes the destructor leave
    // the window alone.
    kv.second->m_hWnd = nullptr;
    delete kv.second;
  }
  auto dcs = std::move(s->dcTemp);
  s->dcTemp.clear();
  for (auto& kv : dcs) {
    // Both handles are cleared, since a device context object carries one for output and one for
    // queries.
    kv.second->m_hDC = kv.second->m_hAttribDC = nullptr;
    delete kv.second;
  }
  auto gdis = std::move(s->gdiTemp);
  s->gdiTemp.clear();
  for (auto& kv : gdis) {
    kv.second->m_hObject = nullptr;
    delete kv.second;
  }
  auto menus = std::move(s->menuTemp);
  s->menuTemp.clear();
  for (auto& kv : menus) {
    kv.second->m_hMenu = nullptr;
    delete kv.second;
  }
  auto imls = std::move(s->imlTemp);
  s->imlTemp.clear();
  for (auto& kv : imls) {
    kv.second->m_hImageList = nullptr;
    delete kv.second;
  }
}

// ---------------------------------------------------------------------------
// CCmdTarget

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", sizeof(CCmdTarget), 0xFFFF, nullptr,
                                                   RUNTIME_CLASS(CObject)};
CRuntimeClass* CCmdTarget::GetRuntimeClass() const { return RUNTIME_CLASS(CCmdTarget); }

// The end of each chain of maps: no base map and a single entry without a function, which is the
// mark the search loops stop at.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the most derived class towards the base and returns the first match, so a derived
// entry hides a base entry for the same message, and an earlier entry hides a later one in the
// same map.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nCode, UINT nID) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
      // Codes are compared as 16 bits because callers pass just the low word: NM_CLICK is -2 and
      // arrives as 0xFFFE. A single identifier is a range of one; 503 matches an entry for 500 to
      // 510, and 511 does not.
      if (e->nMessage == nMessage && (WORD)e->nCode == (WORD)nCode && nID >= e->nID && nID <= e->nLastID)
        return e;
    }
  }
  return nullptr;
}

// Finds the handler for a command, control code, notification or state request and calls it. With
// pHandlerInfo set it only reports that one exists, which is how a caller can learn whether a
// command would be handled without running it.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The high word names the message, except for the command-state request.
  UINT nMsg = WM_COMMAND;
  UINT code = (UINT)nCode;
  if ((UINT)nCode != CN_UPDATE_COMMAND_UI) {
    // OnNotify packs the code in the low word and WM_NOTIFY in the high one, and they are taken
    // apart here. A plain command has a zero high word and is looked up as WM_COMMAND.
    nMsg = HIWORD(nCode) ? HIWORD(nCode) : WM_COMMAND;
    code = LOWORD(nCode);
  }
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(nMsg, code, nID);
  if (!e) return FALSE;
  if (pHandlerInfo) {
    pHandlerInfo->pTarget = this;
    return TRUE;
  }
  // Gives the handler somewhere to write its result even when the caller wants none.
  LRESULT dummy = 0;
  AFX_MSGCALL call = {nMsg, nID, 0, &dummy, nullptr};
  // A notification handler needs the header and result pointer out of the pair, so those are
  // unpacked; other kinds get pExtra as it is.
  if (nMsg == WM_NOTIFY || nMsg == WM_REFLECT_BASE + WM_NOTIFY) {
    AFX_NOTIFY* pNotify = static_cast<AFX_NOTIFY*>(pExtra);
    call.lParam = (LPARAM)pNotify->pNMHDR;
    if (pNotify->pResult) call.pResult = pNotify->pResult;
  } else {
    call.pExtra = pExtra;
  }
  // A handler may itself answer FALSE, and the caller then treats the message as not handled.
  return e->pfn(this, call);
}

// Acts on the menu item by position when there is a menu, otherwise on the control.
void CCmdUI::Enable(BOOL bOn) {
  if (m_pMenu) m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
  else if (m_pOther) m_pOther->EnableWindow(bOn);
  // Records that a handler has decided the state, even if neither a menu nor a control was there
  // to change.
  m_bEnableChanged = TRUE;
}
// A menu item knows just checked or not, so any non-zero value checks it; a button gets the number
// itself and can show its third state for 2.
void CCmdUI::SetCheck(int nCheck) {
  if (m_pMenu) m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
  else if (m_pOther) m_pOther->SendMessage(BM_SETCHECK, nCheck);
}
void CCmdUI::SetText(LPCSTR lpszText) {
  // ModifyMenu replaces the item's identifier along with its text, so the present one has to be
  // passed again.
  if (m_pMenu) m_pMenu->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING, m_nID, lpszText);
  else if (m_pOther) m_pOther->SetWindowText(lpszText);
}

// ---------------------------------------------------------------------------
// Creation hook

namespace {
// The window's procedure before ours, kept on the window too, so a window
// whose object let go of it (Detach) still reaches its own procedure.
const char kSuperProp[] = "AfxSuperProc";

// Puts the framework's procedure on the window and remembers the one it replaced, in the object
// for normal use and on the window for the time after a Detach.
void Subclass(CWnd* pWnd, HWND hWnd) {
  WNDPROC afxProc = AfxGetAfxWndProc();
  WNDPROC old = (WNDPROC)::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)afxProc);
  // The window may still carry our procedure from an earlier object. Recording that as the
  // previous one would make DefWindowProc call back into AfxWndProc without end.
  if (old != afxProc) {
    pWnd->m_pfnSuper = old;
    ::SetPropA(hWnd, kSuperProp, (HANDLE)(INT_PTR)old);
  }
}

// Puts the window's own procedure back (when ours is still in place).
void Unsubclass(HWND hWnd, WNDPROC super) {
  // If somebody else has replaced the procedure after us, writing the old one back would cut them
  // out of the chain, so the window is then left as it is.
  if (super && (WNDPROC)::GetWindowLongPtrA(hWnd, GWLP_WNDPROC) == AfxGetAfxWndProc())
    ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)super);
  ::RemovePropA(hWnd, kSuperProp);
}

// The system may make the thread's input-method window inside our
// CreateWindowEx call, before our own window: that one is not ours.
bool IsImeWindow(HWND hWnd) {
  if (::GetClassLongA(hWnd, GCL_STYLE) & CS_IME) return true;
  // A longer class name is cut to fit the buffer, which does no harm, because a cut name is longer
  // than "IME" and cannot equal it.
  char cls[16] = "";
  ::GetClassNameA(hWnd, cls, sizeof(cls));
  return lstrcmpiA(cls, "IME") == 0;
}

// Called by the system inside CreateWindowEx, before the new window gets its first message. This
// is the one moment at which an object can be attached early enough to see WM_NCCREATE.
LRESULT CALLBACK CbtFilterHook(int code, WPARAM wParam, LPARAM lParam) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (code == HCBT_CREATEWND && s->pWndInit != nullptr && !IsImeWindow((HWND)wParam)) {
    HWND hWnd = (HWND)wParam;
    CWnd* pWnd = s->pWndInit;
    // Cleared before anything else runs, so windows created from within this one's handlers are
    // not attached to the same object. The cleared pointer also tells AfxUnhookWindowCreate that
    // the window was seen.
    s->pWndInit = nullptr;
    // Attached first, so PreSubclassWindow can use the handle, and the procedure is replaced last,
    // when AfxWndProc will find the object in the map.
    pWnd->Attach(hWnd);
    pWnd->PreSubclassWindow();
    Subclass(pWnd, hWnd);
  }
  // A non-zero answer to this hook code would forbid the window, so the result is left to the rest
  // of the hook chain.
  return ::CallNextHookEx(s->hHookCbt, code, wParam, lParam);
}
}  // namespace

// Announces the object that the next window created on this thread belongs to. Must be paired with
// AfxUnhookWindowCreate straight after the creation call.
void AFXAPI AfxHookWindowCreate(CWnd* pWnd) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (s->hHookCbt == nullptr) s->hHookCbt = ::SetWindowsHookExA(WH_CBT, CbtFilterHook, nullptr, ::GetCurrentThreadId());
  // Creations nest: a window that creates a child in WM_CREATE takes the depth from 1 to 2 and
  // back to 1, and the hook has to survive until the outer call is done.
  ++s->nHookDepth;
  s->pWndInit = pWnd;
}

// Returns FALSE when the announced object is still waiting, meaning that the system refused the
// window before the hook saw it. No message will then ever reach the object, so the caller has to
// end its life.
BOOL AFXAPI AfxUnhookWindowCreate() {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (s->nHookDepth > 0 && --s->nHookDepth == 0 && s->hHookCbt) {
    ::UnhookWindowsHookEx(s->hHookCbt);
    s->hHookCbt = nullptr;
  }
  if (s->pWndInit != nullptr) {
    s->pWndInit = nullptr;
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Window procedure

WNDPROC AFXAPI AfxGetAfxWndProc() { return &AfxWndProc; }

LRESULT AFXAPI AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  // Handlers send further messages, each of which overwrites this record. Saving and restoring it
  // keeps Default and reflection working on the right message after such a nested call.
  MSG old = s->lastSentMsg;
  s->lastSentMsg.hwnd = hWnd;
  s->lastSentMsg.message = nMsg;
  s->lastSentMsg.wParam = wParam;
  s->lastSentMsg.lParam = lParam;
  // The object may delete itself in here, at WM_NCDESTROY. After the call pWnd is followed only if
  // the map still ties the window to it.
  LRESULT lResult = pWnd->WindowProc(nMsg, wParam, lParam);
  // A class whose map dropped WM_NCDESTROY still lets go of the window.
  if (nMsg == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == pWnd && pWnd->m_hWnd == hWnd) {
    // Read before Detach and before PostNcDestroy, after which the object may no longer exist.
    WNDPROC super = pWnd->m_pfnSuper;
    pWnd->Detach();
    Unsubclass(hWnd, super);
    pWnd->PostNcDestroy();
  }
  s->lastSentMsg = old;
  return lResult;
}

// The procedure of each window the framework has taken over. Messages for a window with an object
// go to that object, the others go to the procedure kept in the window's property.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (pWnd == nullptr || pWnd->m_hWnd != hWnd) {
    WNDPROC super = (WNDPROC)(INT_PTR)::GetPropA(hWnd, kSuperProp);
    // Last message of the window: the property has to be removed and the procedure put back here,
    // as no object is left to do it. The value was read beforehand, so the message itself still
    // reaches the earlier procedure.
    if (nMsg == WM_NCDESTROY) Unsubclass(hWnd, super);
    if (super) return ::CallWindowProcA(super, hWnd, nMsg, wParam, lParam);
    return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
  }
  return AfxCallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// CWnd: maps

const CRuntimeClass CWnd::classCWnd = {"CWnd", sizeof(CWnd), 0xFFFF, &CWnd::CreateObject, RUNTIME_CLASS(CCmdTarget)};
CRuntimeClass* CWnd::GetRuntimeClass() const { return RUNTIME_CLASS(CWnd); }
CObject* CWnd::CreateObject() { return new CWnd; }
static AFX_CLASSINIT _init_CWnd(RUNTIME_CLASS(CWnd));

CWnd::CWnd() = default;
// Wraps a handle without entering any map. The temporary mark keeps the destructor from destroying
// a window that belongs to someone else.
CWnd::CWnd(HWND hWnd) : m_hWnd(hWnd), m_bTemporary(true) {}

// These four hold Win32's special z-order values and not real windows; being temporary, their
// destructors pass nothing to DestroyWindow.
const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::~CWnd() {
  // Destroys the window only for an object that really holds it: not for a wrapper, and not when
  // the map names another object for this handle.
  if (m_hWnd != nullptr && !m_bTemporary && FromHandlePermanent(m_hWnd) == this) {
    // Destroying the object destroys its window; this class's PostNcDestroy
    // no longer runs (the object is already going away).
    ::DestroyWindow(m_hWnd);
    // Normally WM_NCDESTROY has cleared the handle by now. If the window could not be destroyed,
    // the map must still not keep a pointer to a dead object.
    if (m_hWnd) Detach();
  }
}

HWND CWnd::GetSafeHwnd() const {
  const CWnd* self = this;
  return self == nullptr ? nullptr : m_hWnd;
}

// Finds attached objects only and returns null otherwise; no wrapper is made. A window attached on
// another thread is not found either, since the map is per thread.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->wndPerm.find(hWnd);
  return it == s->wndPerm.end() ? nullptr : it->second;
}

// Gives an object for any non-null handle: the attached one if there is one, else the wrapper of
// this idle period, else a new wrapper. Callers must not keep the result, as AfxDeleteTempMaps may
// free it.
CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  auto it = s->wndPerm.find(hWnd);
  if (it != s->wndPerm.end()) return it->second;
  auto jt = s->wndTemp.find(hWnd);
  if (jt != s->wndTemp.end()) return jt->second;
  CWnd* p = new CWnd(hWnd);
  p->m_bTemporary = true;
  s->wndTemp[hWnd] = p;
  return p;
}

// Ties object and window one to one: it refuses a null handle, an object that already has a window
// and a window that already has an attached object. It changes the map alone; the window's
// procedure stays as it was.
BOOL CWnd::Attach(HWND hWndNew) {
  if (hWndNew == nullptr || m_hWnd != nullptr) return FALSE;
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (s->wndPerm.count(hWndNew)) return FALSE;
  s->wndPerm[hWndNew] = this;
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    AFX_THREAD_STATE* s = AfxGetThreadState();
    auto it = s->wndPerm.find(h);
    // A wrapper carries a handle too, and letting go of it must not remove the entry of the object
    // that is really attached.
    if (it != s->wndPerm.end() && it->second == this) s->wndPerm.erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

// Takes over a window that already exists. The steps keep the order used by the creation hook:
// attach, tell the object, then replace the procedure. PreSubclassWindow thus still sees the
// window with its original one.
BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (!::IsWindow(hWnd) || !Attach(hWnd)) return FALSE;
  PreSubclassWindow();
  Subclass(this, hWnd);
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  HWND h = ::GetDlgItem(pParent->GetSafeHwnd(), nID);
  // A missing control makes this return FALSE and leaves the object free to be used for another
  // one.
  return h != nullptr && SubclassWindow(h);
}

HWND CWnd::UnsubclassWindow() {
  if (m_hWnd) {
    if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
    ::RemovePropA(m_hWnd, kSuperProp);
  }
  // Cleared so that an object used again for another window does not call the procedure of this
  // one.
  m_pfnSuper = nullptr;
  return Detach();
}

// ---------------------------------------------------------------------------
// CWnd: creation

BOOL AFXAPI AfxRegisterClass(WNDCLASSA* lpWndClass) {
  WNDCLASSA existing;
  // The same class is asked for at each window creation, so finding it registered already counts
  // as success.
  if (::GetClassInfoA(lpWndClass->hInstance, lpWndClass->lpszClassName, &existing)) return TRUE;
  return ::RegisterClassA(lpWndClass) != 0;
}

namespace {
void RegisterFrameworkClass(LPCSTR name) {
  WNDCLASSA wc = {};
  // Windows start with the system's default procedure; ours is put on each window one by one by
  // the creation hook.
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpszClassName = name;
  // Compares addresses, not characters, so callers must pass the constant itself and not a copy of
  // its text.
  if (name == _afxWndFrameOrView) {
    // Win32 takes a system colour number plus one in place of a brush handle here.
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
  }
  AfxRegisterClass(&wc);
}
}  // namespace

LPCSTR AFXAPI AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
  // One name per combination, kept (and valid) for the life of the process.
  static std::set<std::string>* names = new std::set<std::string>;
  // Guards the set of names, which all threads share. Neither is ever freed, so returned names
  // stay usable until the process ends.
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;
    ::InitializeCriticalSection(cs);
    return cs;
  }();
  char buf[96];
  // The name is built from the attributes themselves, so two calls with equal arguments get the
  // same class and a different cursor gives another one.
  snprintf(buf, sizeof(buf), "Afx:%p:%x:%p:%p:%p", (void*)AfxGetInstanceHandle(), nClassStyle, (void*)hCursor,
           (void*)hbrBackground, (void*)hIcon);
  ::EnterCriticalSection(lock);
  // Nodes of a std::set do not move when others are added, so the characters stay in place after
  // the lock is released.
  LPCSTR name = names->insert(buf).first->c_str();
  ::LeaveCriticalSection(lock);
  WNDCLASSA wc = {};
  wc.style = nClassStyle;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hIcon = hIcon;
  wc.hCursor = hCursor;
  wc.hbrBackground = hbrBackground;
  wc.lpszClassName = name;
  AfxRegisterClass(&wc);
  return name;
}

// Supplies a class name when the caller gave none. An override can change cs before the window is
// made, or return FALSE to stop the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (cs.lpszClass == nullptr) {
    RegisterFrameworkClass(_afxWnd);
    cs.lpszClass = _afxWnd;
  }
  return TRUE;
}

void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType) {
  DWORD dwExStyle = GetExStyle();
  // Type 0 leaves the sunken client edge out of the calculation; any other value counts it in if
  // the window has one.
  if (nAdjustType == 0) dwExStyle &= ~WS_EX_CLIENTEDGE;
  ::AdjustWindowRectEx(lpClientRect, GetStyle(), FALSE, dwExStyle);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  // Gathered in a structure so that PreCreateWindow can change each argument; the call below reads
  // them from here and not from the parameters.
  CREATESTRUCT cs = {};
  cs.dwExStyle = dwExStyle;
  cs.lpszClass = lpszClassName;
  cs.lpszName = lpszWindowName;
  cs.style = dwStyle;
  cs.x = x;
  cs.y = y;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.hwndParent = hWndParent;
  cs.hMenu = nIDorHMenu;
  cs.hInstance = AfxGetInstanceHandle();
  cs.lpCreateParams = lpParam;
  if (!PreCreateWindow(cs)) {
    // No window will be made, so no WM_NCDESTROY will come. The end-of-life call is made here, and
    // a self-deleting object is gone when CreateEx returns FALSE.
    PostNcDestroy();
    return FALSE;
  }
  AfxHookWindowCreate(this);
  // WM_NCCREATE and WM_CREATE are handled inside this call. If WM_CREATE fails, a self-deleting
  // object is already gone when it returns, which is why the success path below uses nothing but
  // the local handle and the thread's state.
  HWND hWnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, cs.style, cs.x, cs.y, cs.cx, cs.cy,
                                cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // The window never came to be: the object gets its end-of-life call here.
  if (!AfxUnhookWindowCreate()) PostNcDestroy();
  return hWnd != nullptr;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
  // Turns corners into a size: a rectangle of (0, 30, 50, 50) becomes position 0, 30 and size 50
  // by 20. The identifier travels in the menu parameter, as Win32 expects for child windows.
  return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), (HMENU)(UINT_PTR)nID, lpParam);
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, CCreateContext* pContext) {
  // Adds WS_CHILD whatever the caller passed. The context goes along as the creation parameter,
  // where WM_CREATE can pick it up.
  return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, pParentWnd->GetSafeHwnd(), (HMENU)(UINT_PTR)nID, (LPVOID)pContext);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  // Found out beforehand, because an attached object may delete itself during the call. Afterwards
  // the members are touched only when it was not attached.
  bool permanent = FromHandlePermanent(m_hWnd) == this;
  HWND h = m_hWnd;
  BOOL r = ::DestroyWindow(h);
  // A window that was not ours is let go of here (ours was in WM_NCDESTROY).
  if (!permanent && r) m_hWnd = nullptr;
  return r;
}

// ---------------------------------------------------------------------------
// CWnd: dispatch

const MSG* CWnd::GetCurrentMessage() { return &AfxGetThreadState()->lastSentMsg; }

// Repeats the message being handled with its original parameters. Values a handler changed on the
// way are not seen here; to pass on others, call DefWindowProc directly.
LRESULT CWnd::Default() {
  const MSG* m = GetCurrentMessage();
  return DefWindowProc(m->message, m->wParam, m->lParam);
}

// Goes to the procedure the window had before ours, so a taken-over control keeps its behaviour;
// without one the system default applies.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT lResult = 0;
  if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProc(message, wParam, lParam);
  return lResult;
}

// Returns whether the message was handled, with the answer in pResult. Commands and notifications
// have routes of their own; the rest is one lookup in the maps.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT lResult = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    if (pResult) *pResult = 1;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    NMHDR* pNMHDR = (NMHDR*)lParam;
    // Without a sender there is no control to offer the notification to, so it is left to the
    // default.
    if (pNMHDR == nullptr || pNMHDR->hwndFrom == nullptr) return FALSE;
    if (!OnNotify(wParam, lParam, &lResult)) return FALSE;
    if (pResult) *pResult = lResult;
    return TRUE;
  }
  UINT lookup = message;
  AFX_CTLCOLOR ctl;
  // The system has one colour message per control type, while the maps know a single one. The type
  // becomes a number, for example WM_CTLCOLORBTN less WM_CTLCOLORMSGBOX is 3, which is
  // CTLCOLOR_BTN, and travels with the other two values in ctl.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    ctl.hDC = (HDC)wParam;
    ctl.hWnd = (HWND)lParam;
    ctl.nCtlType = message - WM_CTLCOLORMSGBOX;
    lookup = WM_CTLCOLOR;
    lParam = (LPARAM)&ctl;
  }
  const AFX_MSGMAP_ENTRY* e = FindMessageEntry(lookup, 0, 0);
  if (!e) return FALSE;
  AFX_MSGCALL call = {lookup, wParam, lParam, &lResult, nullptr};
  // An entry can decline by answering FALSE, and the message then gets its default handling as if
  // no entry existed.
  if (!e->pfn(this, call)) return FALSE;
  if (pResult) *pResult = lResult;
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT nID = LOWORD(wParam);
  HWND hWndCtrl = (HWND)lParam;
  int nCode = HIWORD(wParam);
  if (hWndCtrl == nullptr) {
    // Menu item or accelerator.
    if (nID == 0) return FALSE;
    // An accelerator arrives with 1 in the high word and a menu item with 0. Both become the same
    // code, so one map entry serves both.
    nCode = CN_COMMAND;
  } else {
    if (AfxGetThreadState()->hLockoutNotifyWindow == m_hWnd) return TRUE;  // during UpdateData
    if (ReflectLastMsg(hWndCtrl)) return TRUE;  // the control took it
    // Reflection comes before this test because it does not depend on the identifier; the parent's
    // map does, and 0 names no control.
    if (nID == 0) return FALSE;
  }
  return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  NMHDR* pNMHDR = (NMHDR*)lParam;
  if (AfxGetThreadState()->hLockoutNotifyWindow == m_hWnd) return TRUE;  // during UpdateData
  if (ReflectLastMsg(pNMHDR->hwndFrom, pResult)) return TRUE;  // the control took it
  AFX_NOTIFY notify = {pResult, pNMHDR};
  // The code goes into the low word and WM_NOTIFY into the high one, which is how OnCmdMsg tells a
  // notification from a command.
  return OnCmdMsg((UINT)pNMHDR->idFrom, MAKELONG(pNMHDR->code, WM_NOTIFY), &notify, nullptr);
}

// Offers the message now being handled to the control's own object and returns TRUE if it took it.
// It reads the message from the thread's record, so it is useful only while the parent is handling
// that message.
BOOL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult) {
  CWnd* pWnd = FromHandlePermanent(hWndChild);
  // A control without an attached object has no map of its own, so no wrapper is made for it.
  if (pWnd == nullptr) return FALSE;
  return pWnd->SendChildNotifyLastMsg(pResult);
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* pResult) {
  const MSG* m = GetCurrentMessage();
  return OnChildNotify(m->message, m->wParam, m->lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return ReflectChildNotify(message, wParam, lParam, pResult);
}

// Runs on the control's object and looks up the parent's message in the control's map, moved up by
// WM_REFLECT_BASE. The shift keeps a message the control gets itself apart from one its parent got
// about it.
BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_PARENTNOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
      return OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, pResult);
    case WM_COMMAND: {
      // Calls CWnd's version by name, so a class that routes commands onward does not send its own
      // reflected ones elsewhere. The identifier is 0 because the control is already known.
      if (CWnd::OnCmdMsg(0, MAKELONG(HIWORD(wParam), WM_REFLECT_BASE + WM_COMMAND), nullptr, nullptr)) {
        if (pResult) *pResult = 1;
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      LRESULT dummy = 0;
      AFX_NOTIFY notify = {pResult ? pResult : &dummy, (NMHDR*)lParam};
      return CWnd::OnCmdMsg(0, MAKELONG(((NMHDR*)lParam)->code, WM_REFLECT_BASE + WM_NOTIFY), &notify, nullptr);
    }
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        // Here wParam holds the device context and lParam the control, the opposite order of the
        // first two fields.
        AFX_CTLCOLOR ctl = {(HWND)lParam, (HDC)wParam, message - WM_CTLCOLORMSGBOX};
        LRESULT lResult = 0;
        const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
        if (!e) return FALSE;
        AFX_MSGCALL call = {WM_REFLECT_BASE + WM_CTLCOLOR, 0, (LPARAM)&ctl, &lResult, nullptr};
        if (!e->pfn(this, call)) return FALSE;
        if (pResult) *pResult = lResult;
        return TRUE;
      }
      return FALSE;
  }
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Offers a queued message to the target window first and then to each parent up to hWndStop,
// stopping at the first that takes it. Windows without an attached object are passed over.
BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
  for (HWND hWnd = pMsg->hwnd; hWnd != nullptr; hWnd = ::GetParent(hWnd)) {
    CWnd* pWnd = FromHandlePermanent(hWnd);
    if (pWnd != nullptr && pWnd->PreTranslateMessage(pMsg)) return TRUE;
    // Tested after the call, so the stop window itself still gets its turn.
    if (hWnd == hWndStop) break;
  }
  return FALSE;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

// Stores the result and asks the loop to end; it does not end it itself. RunModalLoop returns once
// the message being handled is finished.
void CWnd::EndModalLoop(int nResult) {
  m_nModalResult = nResult;
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    // The loop may be waiting for input, and an empty message wakes it so that it sees the cleared
    // flag.
    PostMessage(WM_NULL);
  }
}

// Runs a message loop of its own until EndModalLoop is called, and returns the result given there.
// It returns -1 when WM_QUIT arrives first.
int CWnd::RunModalLoop(DWORD dwFlags) {
  BOOL bIdle = TRUE;
  LONG lIdleCount = 0;
  // Showing is put off until the queue is empty, and applies only if the window is still hidden at
  // the start.
  BOOL bShowIdle = (dwFlags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
  HWND hWndParent = ::GetParent(m_hWnd);
  m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
  MSG peek;
  for (;;) {
    // Idle: show the window and tell the owner, while the queue is empty.
    while (bIdle && !::PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
      if (bShowIdle) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
        bShowIdle = FALSE;
      }
      // The parent is told once per idle period: the counter is 0 on the first round and is reset
      // when real input arrives.
      if (!(dwFlags & MLF_NOIDLEMSG) && hWndParent != nullptr && lIdleCount == 0)
        ::SendMessageA(hWndParent, WM_ENTERIDLE, MSGF_DIALOGBOX, (LPARAM)m_hWnd);
      // A non-zero answer to WM_KICKIDLE asks for another round, with the next count. Zero, or the
      // flag that turns these messages off, ends the idle phase, and the loop goes on to wait for
      // input.
      if ((dwFlags & MLF_NOKICKIDLE) || !SendMessage(WM_KICKIDLE, MSGF_DIALOGBOX, lIdleCount++)) bIdle = FALSE;
    }
    do {
      // WM_QUIT was taken out of the queue here but is meant for the loop outside as well, so it
      // is posted again before leaving.
      if (!AfxPumpMessage()) {
        ::PostQuitMessage(0);
        m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
        return -1;
      }
      const MSG& cur = AfxGetThreadState()->msgCur;
      if (bShowIdle && (cur.message == 0x118 || cur.message == WM_SYSKEYDOWN)) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
        bShowIdle = FALSE;
      }
      // Tested after each message, so a handler that ended the dialog is obeyed before another
      // message is taken.
      if (!ContinueModal()) {
        m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
        return m_nModalResult;
      }
      // Input that matters starts a new idle period with a count of 0.
      if (AfxIsIdleMessage(&AfxGetThreadState()->msgCur)) {
        bIdle = TRUE;
        lIdleCount = 0;
      }
    } while (::PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE));
  }
}

// Tells whether a message should start a new round of idle work. A first mouse move to (10, 10)
// does, and a second one reporting the same point does not.
BOOL AFXAPI AfxIsIdleMessage(MSG* pMsg) {
  // Mouse moves to the same place and the cursor blink do not end idle time.
  static thread_local POINT ptLast = {-1, -1};
  if (pMsg->message == WM_MOUSEMOVE || pMsg->message == WM_NCMOUSEMOVE) {
    if (pMsg->pt.x == ptLast.x && pMsg->pt.y == ptLast.y) return FALSE;
    ptLast = pMsg->pt;
    return TRUE;
  }
  return pMsg->message != WM_PAINT && pMsg->message != 0x0118;
}

// Takes one message, waiting for it if need be, and dispatches it unless pre-translation used it
// up. Returns FALSE for WM_QUIT.
BOOL AFXAPI AfxPumpMessage() {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  MSG msg;
  if (!::GetMessageA(&msg, nullptr, 0, 0)) {
    s->msgCur = msg;
    return FALSE;
  }
  // Kept for code that runs after the dispatch, such as RunModalLoop, which examines it once this
  // function has returned.
  s->msgCur = msg;
  if (!AfxPreTranslateMessage(&msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return TRUE;
}

void CWnd::WinHelp(DWORD_PTR dwData, UINT nCmd) { (void)dwData; (void)nCmd; }

// ---------------------------------------------------------------------------
// CWnd: helpers

BOOL CWnd::ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
  DWORD dwStyle = (DWORD)::GetWindowLongA(hWnd, GWL_STYLE);
  // Removal comes first, so a bit named in both masks ends up set.
  DWORD dwNew = (dwStyle & ~dwRemove) | dwAdd;
  if (dwStyle == dwNew) return FALSE;
  ::SetWindowLongA(hWnd, GWL_STYLE, (LONG)dwNew);
  // Windows caches the frame, so a changed border shows only after a SetWindowPos call. Its own
  // flags keep size, place, order and activation as they are.
  if (nFlags) ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
  return TRUE;
}
// Works like ModifyStyle on the extended style, and likewise returns FALSE when nothing would
// change.
BOOL CWnd::ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
  DWORD dwStyle = (DWORD)::GetWindowLongA(hWnd, GWL_EXSTYLE);
  DWORD dwNew = (dwStyle & ~dwRemove) | dwAdd;
  if (dwStyle == dwNew) return FALSE;
  ::SetWindowLongA(hWnd, GWL_EXSTYLE, (LONG)dwNew);
  if (nFlags) ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
  return TRUE;
}
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) { return ModifyStyle(m_hWnd, dwRemove, dwAdd, nFlags); }
BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) { return ModifyStyleEx(m_hWnd, dwRemove, dwAdd, nFlags); }

// Climbs while the window is a child. The style test matters because GetParent returns the owner
// for a popup, which would lead past the top of this window tree.
CWnd* CWnd::GetTopLevelParent() const {
  if (!m_hWnd) return nullptr;
  HWND h = m_hWnd, p;
  while ((::GetWindowLongA(h, GWL_STYLE) & WS_CHILD) && (p = ::GetParent(h)) != nullptr) h = p;
  return FromHandle(h);
}
// Follows owners instead of parents, so from an owned dialog it arrives at the window at the end
// of the owner chain.
CWnd* CWnd::GetTopLevelOwner() const {
  if (!m_hWnd) return nullptr;
  HWND h = m_hWnd, o;
  while ((o = ::GetWindow(h, GW_OWNER)) != nullptr) h = o;
  return FromHandle(h);
}

// Searches depth first: each child, then everything below it, then its next sibling. With
// bOnlyPerm a window that has the right identifier but no attached object is not a result, and the
// search goes on.
CWnd* CWnd::GetDescendantWindow(int nID, BOOL bOnlyPerm) const {
  for (HWND h = ::GetTopWindow(m_hWnd); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    if (::GetDlgCtrlID(h) == nID) {
      CWnd* p = bOnlyPerm ? FromHandlePermanent(h) : FromHandle(h);
      if (p) return p;
    }
    CWnd child(h);
    CWnd* found = child.GetDescendantWindow(nID, bOnlyPerm);
    // The object on the stack merely borrowed the handle, and is emptied before it goes.
    child.m_hWnd = nullptr;
    if (found) return found;
  }
  return nullptr;
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
  for (HWND h = ::GetTopWindow(m_hWnd); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
    if (bOnlyPerm) {
      CWnd* p = FromHandlePermanent(h);
      // Goes straight to the object, past the window's current procedure, while still recording
      // the message so that Default works in its handlers.
      if (p) AfxCallWndProc(p, h, message, wParam, lParam);
    } else {
      ::SendMessageA(h, message, wParam, lParam);
    }
    if (bDeep && ::GetTopWindow(h)) {
      CWnd child(h);
      child.SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
      child.m_hWnd = nullptr;
    }
  }
}

// A RECT has the layout of two POINTs, so the top left and bottom right corners are converted one
// after the other.
void CWnd::ClientToScreen(LPRECT lpRect) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}
void CWnd::ScreenToClient(LPRECT lpRect) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  CRect rcWnd;
  GetWindowRect(&rcWnd);
  HWND hCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
  DWORD style = GetStyle();
  // Without a given window, a child is centred on its parent and a top-level window on its owner.
  if (!hCenter) hCenter = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  CRect rcArea, rcCenter;
  if (style & WS_CHILD) {
    ::GetClientRect(::GetParent(m_hWnd), &rcArea);
    if (hCenter) {
      ::GetClientRect(hCenter, &rcCenter);
      ::MapWindowPoints(hCenter, ::GetParent(m_hWnd), (POINT*)&rcCenter, 2);
    } else {
      rcCenter = rcArea;
    }
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcArea, 0);
    if (hCenter && ::IsWindowVisible(hCenter) && !::IsIconic(hCenter))
      ::GetWindowRect(hCenter, &rcCenter);
    else
      rcCenter = rcArea;
  }
  // Half the window's width is taken from the middle: centred on 0 to 800, a window 200 wide goes
  // to 400 - 100 = 300.
  int x = (rcCenter.left + rcCenter.right) / 2 - rcWnd.Width() / 2;
  int y = (rcCenter.top + rcCenter.bottom) / 2 - rcWnd.Height() / 2;
  // The right edge is corrected before the left, so a window too large for the area keeps its left
  // side visible: 1000 wide in 0 to 800 goes from -100 to -200 and then to 0. Top and bottom
  // follow the same order.
  if (x + rcWnd.Width() > rcArea.right) x = rcArea.right - rcWnd.Width();
  if (x < rcArea.left) x = rcArea.left;
  if (y + rcWnd.Height() > rcArea.bottom) y = rcArea.bottom - rcWnd.Height();
  if (y < rcArea.top) y = rcArea.top;
  SetWindowPos(nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::GetWindowText(CString& rString) const {
  // The length leaves out the closing null, so the read below is allowed one character more.
  int n = ::GetWindowTextLengthA(m_hWnd);
  ::GetWindowTextA(m_hWnd, rString.GetBufferSetLength(n), n + 1);
  rString.ReleaseBuffer();
}
int CWnd::GetDlgItemText(int nID, CString& rString) const {
  HWND h = ::GetDlgItem(m_hWnd, nID);
  // Emptied first, so a missing control gives an empty string and 0 instead of the caller's old
  // text.
  rString.Empty();
  if (!h) return 0;
  int n = ::GetWindowTextLengthA(h);
  ::GetWindowTextA(h, rString.GetBufferSetLength(n), n + 1);
  rString.ReleaseBuffer();
  return rString.GetLength();
}
int CWnd::GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) const {
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (::IsDlgButtonChecked(m_hWnd, id)) return id;
  return 0;
}
// The furthest position the thumb can reach, which is less than the range by a page: a range of 0
// to 999 with a page of 150 ends at 999 - 149 = 850.
int CWnd::GetScrollLimit(int nBar) const {
  SCROLLINFO si = {sizeof(si), SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  if (!::GetScrollInfo(m_hWnd, nBar, &si)) return 0;
  int limit = si.nMax - (si.nPage > 0 ? (int)si.nPage - 1 : 0);
  // A page larger than the range would give a position below the minimum.
  return limit < si.nMin ? si.nMin : limit;
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw) { SendMessage(WM_SETFONT, (WPARAM)pFont->GetSafeHandle(), bRedraw); }
CFont* CWnd::GetFont() const { return CFont::FromHandle((HFONT)::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)); }
// The returned object is a temporary wrapper, and the device context behind it still has to be
// given back with ReleaseDC.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* pDC) { return ::ReleaseDC(m_hWnd, pDC->GetSafeHdc()); }
CDC* CWnd::BeginPaint(LPPAINTSTRUCT lpPaint) { return CDC::FromHandle(::BeginPaint(m_hWnd, lpPaint)); }
CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
BOOL CWnd::SetMenu(CMenu* pMenu) { return ::SetMenu(m_hWnd, pMenu->GetSafeHmenu()); }
CMenu* CWnd::GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  return AfxShowMessageBox(m_hWnd, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}

// Starts at the parent, so a frame does not find itself. Only attached objects count, because a
// wrapper is a plain CWnd and cannot be recognised as a frame.
CFrameWnd* CWnd::GetParentFrame() const {
  if (!m_hWnd) return nullptr;
  for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h)) {
    CWnd* p = FromHandlePermanent(h);
    if (p && p->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return static_cast<CFrameWnd*>(p);
  }
  return nullptr;
}
CFrameWnd* CWnd::GetTopLevelFrame() const {
  if (!m_hWnd) return nullptr;
  // Unlike GetParentFrame this counts the window itself, so an outermost frame returns itself.
  CFrameWnd* pFrame = (const_cast<CWnd*>(this))->IsKindOf(RUNTIME_CLASS(CFrameWnd))
                          ? static_cast<CFrameWnd*>(const_cast<CWnd*>(this))
                          : GetParentFrame();
  while (pFrame) {
    CFrameWnd* up = pFrame->GetParentFrame();
    if (!up) break;
    pFrame = up;
  }
  return pFrame;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  // Texts set by the exchange must not come back as EN_CHANGE and the like.
  AFX_THREAD_STATE* s = AfxGetThreadState();
  // Kept because an exchange can start another on a different window, and the outer lockout has to
  // be in force again afterwards.
  HWND hOldLockout = s->hLockoutNotifyWindow;
  s->hLockoutNotifyWindow = m_hWnd;
  BOOL bOK = FALSE;
  try {
    DoDataExchange(&dx);
    bOK = TRUE;
  } catch (CUserException* e) {
    // A CUserException is how a field ends the exchange early; it is used up here and becomes the
    // FALSE result.
    e->Delete();
  }
  s->hLockoutNotifyWindow = hOldLockout;
  return bOK;
}

// ---------------------------------------------------------------------------
// CWnd: default handlers and the base message map.

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_WM_COMPAREITEM()
  ON_WM_DELETEITEM()
  ON_WM_CTLCOLOR()
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
  ON_WM_PARENTNOTIFY()
  ON_WM_NCDESTROY()
END_MESSAGE_MAP()

int CWnd::OnCreate(LPCREATESTRUCT) { return (int)Default(); }
BOOL CWnd::OnNcCreate(LPCREATESTRUCT) { return (BOOL)Default(); }
void CWnd::OnDestroy() { Default(); }
// The window's last message. The handle, the earlier procedure and the object are needed in turn,
// so the order of the steps below must stay.
void CWnd::OnNcDestroy() {
  CWinThread* pThread = AfxGetThread();
  if (pThread && pThread->m_pMainWnd == this) {
    // The main window is gone: end the thread's message loop.
    ::PostQuitMessage(0);
    pThread->m_pMainWnd = nullptr;
  }
  // Detach clears the member, so the handle is kept for the calls that need it.
  HWND hWnd = m_hWnd;
  // Runs while object and window still belong together, since DefWindowProc uses both m_hWnd and
  // m_pfnSuper.
  Default();
  Unsubclass(hWnd, m_pfnSuper);
  Detach();
  // Must stay the last statement, because an override may delete the object here.
  PostNcDestroy();
}
// This handler and the one-line ones after it ignore their parameters and repeat the received
// message. Calling them with changed values therefore has no effect on what the window gets.
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnNcPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return (BOOL)Default(); }
// Offers the request to the control first and uses the default colours only if the control has no
// answer.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* pWnd, UINT) {
  LRESULT lResult = 0;
  if (pWnd && ReflectLastMsg(pWnd->m_hWnd, &lResult)) return (HBRUSH)lResult;
  return (HBRUSH)Default();
}
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return (BOOL)Default(); }
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) { return (int)Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return (BOOL)Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar* pScrollBar) {
  // The pointer is null when the window's own scroll bar moved, and then there is no control to
  // ask.
  if (pScrollBar && ReflectLastMsg(((CWnd*)pScrollBar)->m_hWnd)) return;
  Default();
}
void CWnd::OnVScroll(UINT, UINT, CScrollBar* pScrollBar) {
  if (pScrollBar && ReflectLastMsg(((CWnd*)pScrollBar)->m_hWnd)) return;
  Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysChar(UINT, UINT, UINT) { Default(); }

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT lpDIS) {
  if (lpDIS->CtlType == ODT_MENU) {
    // For a menu item this field holds a menu handle. A menu without an attached object falls
    // through to the default handling.
    CMenu* pMenu = CMenu::FromHandlePermanent((HMENU)lpDIS->hwndItem);
    if (pMenu) {
      pMenu->DrawItem(lpDIS);
      return;
    }
  } else if (ReflectLastMsg(lpDIS->hwndItem)) {
    return;
  }
  Default();
}

void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT lpMIS) {
  if (lpMIS->CtlType == ODT_MENU) {
    // The item's menu: the one being tracked, else this window's menu bar.
    AFX_THREAD_STATE* s = AfxGetThreadState();
    // The request names the item but not its menu, so the places where it can be are tried in turn
    // until one holds the item.
    CMenu* pMenu = nullptr;
    if (s->hTrackingMenu) pMenu = AfxFindPopupMenuFromID(s->hTrackingMenu, lpMIS->itemID);
    if (!pMenu && ::GetMenu(m_hWnd)) pMenu = AfxFindPopupMenuFromID(::GetMenu(m_hWnd), lpMIS->itemID);
    if (!pMenu) {
      // A popup tracked with ::TrackPopupMenu: any attached menu holding the item.
      for (auto& kv : s->menuPerm) {
        int n = ::GetMenuItemCount(kv.first);
        for (int i = 0; i < n && !pMenu; ++i)
          if (::GetMenuItemID(kv.first, i) == lpMIS->itemID) pMenu = kv.second;
        if (pMenu) break;
      }
    }
    if (pMenu) {
      pMenu->MeasureItem(lpMIS);
      return;
    }
  } else {
    // The structure gives no window handle for the control, just its identifier, so the window has
    // to be looked up.
    HWND hCtl = ::GetDlgItem(m_hWnd, lpMIS->CtlID);
    if (hCtl && ReflectLastMsg(hCtl)) return;
  }
  Default();
}
int CWnd::OnCompareItem(int, LPCOMPAREITEMSTRUCT lpCIS) {
  LRESULT lResult = 0;
  // The control's answer is the sort order of the two items, so unlike the drawing calls it has to
  // be returned.
  if (ReflectLastMsg(lpCIS->hwndItem, &lResult)) return (int)lResult;
  return (int)Default();
}
void CWnd::OnDeleteItem(int, LPDELETEITEMSTRUCT lpDIS) {
  if (ReflectLastMsg(lpDIS->hwndItem)) return;
  Default();
}
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return (BOOL)Default(); }
UINT CWnd::OnGetDlgCode() { return (UINT)Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnCancelMode() { Default(); }
void CWnd::OnParentNotify(UINT message, LPARAM lParam) {
  // The high word carries the child's identifier, hence LOWORD. For other events, such as mouse
  // clicks, lParam holds a position and not a window handle, so it must not be used to find a
  // child.
  if ((LOWORD(message) == WM_CREATE || LOWORD(message) == WM_DESTROY)) {
    if (ReflectLastMsg((HWND)lParam)) return;
  }
  Default();
}
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
void CWnd::OnSettingChange(UINT, LPCSTR) { Default(); }
void CWnd::OnSysColorChange() { Default(); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnDropFiles(HDROP) { Default(); }
BOOL CWnd::OnQueryEndSession() { return (BOOL)Default(); }
void CWnd::OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
void CWnd::OnNcMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnSizing(UINT, LPRECT) { Default(); }
void CWnd::OnActivateApp(BOOL, DWORD) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return (BOOL)Default(); }
void CWnd::OnMenuSelect(UINT, UINT, HMENU) { Default(); }

// This and the two calls below hand 1, -1 or 0 to the application object, and do nothing while
// there is none.
void CCmdTarget::BeginWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
}
void CCmdTarget::EndWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
}
void CCmdTarget::RestoreWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
}
