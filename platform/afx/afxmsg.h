// Message maps. A class declares DECLARE_MESSAGE_MAP() and lists its handlers
// between BEGIN_MESSAGE_MAP(class, base) and END_MESSAGE_MAP(). Each entry
// holds a small function that unpacks the message and calls the handler, so
// handler signatures are checked by the compiler. Lookups walk the class's map,
// then its base classes' maps; the first matching entry wins.
#pragma once
#include "afxdefs.h"

// Turns a message number, code and id into a typed member call by building one static table of
// entries per class, linked to its base class's table. BEGIN_MESSAGE_MAP opens the table, the ON_
// macros add rows, and END_MESSAGE_MAP closes it and joins it to the base. A row's function
// receives the target and an AFX_MSGCALL, casts the target to the class, and picks the arguments
// out of wParam, lParam or pExtra. Its BOOL says whether the message was handled; the message's
// own result travels separately, in *pResult.
class CCmdTarget;

// One message being dispatched to a map entry.
struct AFX_MSGCALL {
  UINT message;     // the map message (WM_REFLECT_BASE + msg for reflections)
  WPARAM wParam;    // for commands and notifications: the control id
  LPARAM lParam;    // for notifications: the NMHDR*
  LRESULT* pResult; // never null
  void* pExtra;     // CCmdUI* for command-state requests
};

// A plain function pointer, which a lambda converts to only while it captures nothing, so entry
// bodies reach everything through pTarget and call. The static_cast in an entry is unchecked:
// pTarget must be an object of the class whose map holds the entry, or of a class derived from it.
typedef BOOL (*AFX_PMSGTHUNK)(CCmdTarget* pTarget, AFX_MSGCALL& call);

// END_MESSAGE_MAP adds a last row of zeros with a null pfn. No count is stored, so that row is
// what ends a scan.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // window message, WM_COMMAND, WM_NOTIFY or a reflected message
  // Common control codes are negative numbers held unsigned: NM_CLICK, -2, is stored as
  // 0xFFFFFFFE, whose low 16 bits are 0xFFFE.
  UINT nCode;     // control notification code (compared on its low 16 bits)
  // The range includes both ends, since a single-id macro writes the same id here and in nLastID.
  // Reflected entries also hold 0, because they sit in the map of the control itself.
  UINT nID;       // control or command id range; 0 for window messages
  UINT nLastID;
  AFX_PMSGTHUNK pfn;  // answers TRUE when the message was handled
};

struct AFX_MSGMAP {
  // A function and not a map pointer: the base's map is a static local built on the first call, so
  // the link does not depend on which source file is initialised first.
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Extra data of command routing (OnCmdMsg).
struct AFX_NOTIFY {
  LRESULT* pResult;
  NMHDR* pNMHDR;
};
struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget;
};
// WM_CTLCOLOR* as the map sees it (the kind is CTLCOLOR_*).
struct AFX_CTLCOLOR {
  HWND hWnd;
  HDC hDC;
  UINT nCtlType;
};
// Win32 sends a different WM_CTLCOLOR message for each kind of control. The map uses this single
// number instead, and lParam then points to an AFX_CTLCOLOR that carries the kind.
#define WM_CTLCOLOR 0x0019

// Leaves the access level at protected, so public members declared after it need their own
// specifier. The virtual function finds the map of the object's real class; the static one lets a
// derived class's map link to this one without an object.
#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// Defines two member functions, so it belongs in one source file. The typedefs are what the
// entries and END_MESSAGE_MAP use to name the class and its base, and the array stays open, so
// only entries may follow until END_MESSAGE_MAP.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
    typedef theClass ThisClass;                                                         \
    typedef baseClass TheBaseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The link goes to whatever class was named as the base. Naming a grandparent still compiles but
// leaves the direct base's handlers out of the walk. A base without a map of its own passes on the
// GetThisMessageMap it inherits.
#define END_MESSAGE_MAP()                                                           \
  {0, 0, 0, 0, nullptr}};                                                           \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                               \
  }

// An entry whose body sees p_ (ThisClass*) and c_ (AFX_MSGCALL&).
#define AFX_MSG_ENTRY(msg, code, id, lastId, ...)                                       \
  {(UINT)(msg), (UINT)(code), (UINT)(id), (UINT)(lastId),                               \
   [](CCmdTarget* t_, AFX_MSGCALL& c_) -> BOOL {                                        \
     ThisClass* p_ = static_cast<ThisClass*>(t_);                                       \
     (void)p_;                                                                          \
     (void)c_;                                                                          \
     __VA_ARGS__                                                                        \
   }},

// Window messages are told apart by number alone, hence the zero code and ids. The body must end
// in a return, as it becomes the rest of a lambda that answers BOOL.
#define AFX_WM_(msg, ...) AFX_MSG_ENTRY(msg, 0, 0, 0, __VA_ARGS__)
// The short casts keep the sign, which matters on monitors left of or above the primary one: a low
// word of 0xFFF6 gives -10, not 65526.
#define AFX_PT_ CPoint((short)LOWORD(c_.lParam), (short)HIWORD(c_.lParam))
// Expands to two statements with their own semicolons, so it has to come last in an entry body. A
// zero result still counts as handled: OnEraseBkgnd answering FALSE stores 0, yet the entry
// answers TRUE.
#define AFX_RES_(expr) *c_.pResult = (LRESULT)(expr); return TRUE;
// Leaves *pResult as the caller set it and claims the message, so default processing is up to the
// handler.
#define AFX_VOID_(expr) expr; return TRUE;

// Generic messages.
#define ON_MESSAGE(message, memberFxn) AFX_WM_(message, AFX_RES_(p_->memberFxn(c_.wParam, c_.lParam)))
// The variable is read once, when the table is built on the first call of GetThisMessageMap. It
// must hold the number from RegisterWindowMessage by then; a later change is not seen.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
  AFX_WM_(nMessageVariable, AFX_RES_(p_->memberFxn(c_.wParam, c_.lParam)))

// Commands (menus, accelerators, and BN_CLICKED which shares code 0).
#define ON_COMMAND(id, memberFxn) AFX_MSG_ENTRY(WM_COMMAND, CN_COMMAND, id, id, AFX_VOID_(p_->memberFxn()))
// The handler's BOOL becomes the entry's answer, so FALSE reports the command as not handled.
#define ON_COMMAND_EX(id, memberFxn) AFX_MSG_ENTRY(WM_COMMAND, CN_COMMAND, id, id, return p_->memberFxn((UINT)c_.wParam);)
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  AFX_MSG_ENTRY(WM_COMMAND, CN_COMMAND, id, idLast, AFX_VOID_(p_->memberFxn((UINT)c_.wParam)))
// Shares message and id with ON_COMMAND; only the code separates a request for the command's state
// from the command itself.
#define ON_UPDATE_COMMAND_UI(id, memberFxn) \
  AFX_MSG_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, AFX_VOID_(p_->memberFxn((CCmdUI*)c_.pExtra)))
#define ON_CONTROL(wNotifyCode, id, memberFxn) AFX_MSG_ENTRY(WM_COMMAND, wNotifyCode, id, id, AFX_VOID_(p_->memberFxn()))
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
  AFX_MSG_ENTRY(WM_COMMAND, wNotifyCode, id, idLast, AFX_VOID_(p_->memberFxn((UINT)c_.wParam)))

// With the same id this has the same key as ON_COMMAND, so whichever entry stands first in the map
// takes both the button click and the menu command.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_EN_HSCROLL(id, memberFxn) ON_CONTROL(EN_HSCROLL, id, memberFxn)
#define ON_EN_VSCROLL(id, memberFxn) ON_CONTROL(EN_VSCROLL, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELENDCANCEL(id, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, id, memberFxn)
// Codes are unique only within one kind of control: LBN_SELCHANGE and CBN_SELCHANGE are both 1, so
// it is the id that keeps such entries apart.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// WM_NOTIFY from child controls: handler(NMHDR*, LRESULT*).
#define ON_NOTIFY(wNotifyCode, id, memberFxn) \
  AFX_MSG_ENTRY(WM_NOTIFY, wNotifyCode, id, id, AFX_VOID_(p_->memberFxn((NMHDR*)c_.lParam, c_.pResult)))
// The id comes first among the arguments so that one handler can tell the controls of the range
// apart.
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn) \
  AFX_MSG_ENTRY(WM_NOTIFY, wNotifyCode, id, idLast,        \
                AFX_VOID_(p_->memberFxn((UINT)c_.wParam, (NMHDR*)c_.lParam, c_.pResult)))
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn) \
  AFX_MSG_ENTRY(WM_NOTIFY, wNotifyCode, id, id, return p_->memberFxn((UINT)c_.wParam, (NMHDR*)c_.lParam, c_.pResult);)
#define ON_NOTIFY_EX_RANGE(wNotifyCode, id, idLast, memberFxn) \
  AFX_MSG_ENTRY(WM_NOTIFY, wNotifyCode, id, idLast,           \
                return p_->memberFxn((UINT)c_.wParam, (NMHDR*)c_.lParam, c_.pResult);)

// Notifications reflected back to the control that sent them.
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn) \
  AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, wNotifyCode, 0, 0, AFX_VOID_(p_->memberFxn((NMHDR*)c_.lParam, c_.pResult)))
// FALSE from the handler reports the notification as not handled, while ON_NOTIFY_REFLECT claims
// it whatever the handler did.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn) \
  AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, wNotifyCode, 0, 0, return p_->memberFxn((NMHDR*)c_.lParam, c_.pResult);)
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn) \
  AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, wNotifyCode, 0, 0, AFX_VOID_(p_->memberFxn()))
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn) \
  AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_COMMAND, wNotifyCode, 0, 0, return p_->memberFxn();)
// A null brush from the handler leaves the message to the parent.
#define ON_WM_CTLCOLOR_REFLECT()                                                               \
  AFX_WM_(WM_REFLECT_BASE + WM_CTLCOLOR, AFX_CTLCOLOR* k_ = (AFX_CTLCOLOR*)c_.lParam;          \
          HBRUSH b_ = p_->CtlColor(CDC::FromHandle(k_->hDC), k_->nCtlType); *c_.pResult = (LRESULT)b_; \
          return b_ != nullptr;)
// The added WM_REFLECT_BASE keeps this entry apart from ON_WM_DRAWITEM, so one class can draw
// itself and also its own children's items.
#define ON_WM_DRAWITEM_REFLECT() AFX_WM_(WM_REFLECT_BASE + WM_DRAWITEM, AFX_VOID_(p_->DrawItem((LPDRAWITEMSTRUCT)c_.lParam)))
#define ON_WM_MEASUREITEM_REFLECT() \
  AFX_WM_(WM_REFLECT_BASE + WM_MEASUREITEM, AFX_VOID_(p_->MeasureItem((LPMEASUREITEMSTRUCT)c_.lParam)))
#define ON_WM_HSCROLL_REFLECT() \
  AFX_WM_(WM_REFLECT_BASE + WM_HSCROLL, AFX_VOID_(p_->HScroll(LOWORD(c_.wParam), (short)HIWORD(c_.wParam))))
#define ON_WM_VSCROLL_REFLECT() \
  AFX_WM_(WM_REFLECT_BASE + WM_VSCROLL, AFX_VOID_(p_->VScroll(LOWORD(c_.wParam), (short)HIWORD(c_.wParam))))
#define ON_WM_PARENTNOTIFY_REFLECT() \
  AFX_WM_(WM_REFLECT_BASE + WM_PARENTNOTIFY, AFX_VOID_(p_->ParentNotify(LOWORD(c_.wParam), c_.lParam)))

// Window messages.
#define ON_WM_CREATE() AFX_WM_(WM_CREATE, AFX_RES_(p_->OnCreate((LPCREATESTRUCT)c_.lParam)))
// The results of the two creation messages differ: 0 from OnNcCreate stops the creation, while
// OnCreate stops it with -1 and goes on with 0.
#define ON_WM_NCCREATE() AFX_WM_(WM_NCCREATE, AFX_RES_(p_->OnNcCreate((LPCREATESTRUCT)c_.lParam)))
#define ON_WM_DESTROY() AFX_WM_(WM_DESTROY, AFX_VOID_(p_->OnDestroy()))
#define ON_WM_NCDESTROY() AFX_WM_(WM_NCDESTROY, AFX_VOID_(p_->OnNcDestroy()))
#define ON_WM_CLOSE() AFX_WM_(WM_CLOSE, AFX_VOID_(p_->OnClose()))
// Minimising the window sends a width and height of 0, so layout code must not divide by them
// unchecked.
#define ON_WM_SIZE() AFX_WM_(WM_SIZE, AFX_VOID_(p_->OnSize((UINT)c_.wParam, (short)LOWORD(c_.lParam), (short)HIWORD(c_.lParam))))
#define ON_WM_MOVE() AFX_WM_(WM_MOVE, AFX_VOID_(p_->OnMove((short)LOWORD(c_.lParam), (short)HIWORD(c_.lParam))))
// The entry claims WM_PAINT, so the handler has to validate the update region, as BeginPaint does;
// otherwise Windows keeps sending the message.
#define ON_WM_PAINT() AFX_WM_(WM_PAINT, AFX_VOID_(p_->OnPaint()))
#define ON_WM_NCPAINT() AFX_WM_(WM_NCPAINT, AFX_VOID_(p_->OnNcPaint()))
#define ON_WM_ERASEBKGND() AFX_WM_(WM_ERASEBKGND, AFX_RES_(p_->OnEraseBkgnd(CDC::FromHandle((HDC)c_.wParam))))
// Unlike the reflected form, this one claims the message even when the brush is null. The brush is
// used after the handler returns, so it must outlive the call.
#define ON_WM_CTLCOLOR()                                                                           \
  AFX_WM_(WM_CTLCOLOR, AFX_CTLCOLOR* k_ = (AFX_CTLCOLOR*)c_.lParam;                                \
          AFX_RES_(p_->OnCtlColor(CDC::FromHandle(k_->hDC), CWnd::FromHandle(k_->hWnd), k_->nCtlType)))
#define ON_WM_TIMER() AFX_WM_(WM_TIMER, AFX_VOID_(p_->OnTimer((UINT_PTR)c_.wParam)))
#define ON_WM_MOUSEMOVE() AFX_WM_(WM_MOUSEMOVE, AFX_VOID_(p_->OnMouseMove((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_LBUTTONDOWN() AFX_WM_(WM_LBUTTONDOWN, AFX_VOID_(p_->OnLButtonDown((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_LBUTTONUP() AFX_WM_(WM_LBUTTONUP, AFX_VOID_(p_->OnLButtonUp((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_LBUTTONDBLCLK() AFX_WM_(WM_LBUTTONDBLCLK, AFX_VOID_(p_->OnLButtonDblClk((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_RBUTTONDOWN() AFX_WM_(WM_RBUTTONDOWN, AFX_VOID_(p_->OnRButtonDown((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_RBUTTONUP() AFX_WM_(WM_RBUTTONUP, AFX_VOID_(p_->OnRButtonUp((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_RBUTTONDBLCLK() AFX_WM_(WM_RBUTTONDBLCLK, AFX_VOID_(p_->OnRButtonDblClk((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_MBUTTONDOWN() AFX_WM_(WM_MBUTTONDOWN, AFX_VOID_(p_->OnMButtonDown((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_MBUTTONUP() AFX_WM_(WM_MBUTTONUP, AFX_VOID_(p_->OnMButtonUp((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_MOUSEHOVER() AFX_WM_(WM_MOUSEHOVER, AFX_VOID_(p_->OnMouseHover((UINT)c_.wParam, AFX_PT_)))
// Comes once for each TrackMouseEvent request, so a handler that wants the next one has to ask
// again.
#define ON_WM_MOUSELEAVE() AFX_WM_(WM_MOUSELEAVE, AFX_VOID_(p_->OnMouseLeave()))
// The high word is signed: one notch towards the user arrives as 0xFF88, which the cast turns into
// -120. The point is in screen coordinates, unlike that of the button messages.
#define ON_WM_MOUSEWHEEL() \
  AFX_WM_(WM_MOUSEWHEEL, AFX_RES_(p_->OnMouseWheel(LOWORD(c_.wParam), (short)HIWORD(c_.wParam), AFX_PT_)))
#define ON_WM_MOUSEACTIVATE()                                                                               \
  AFX_WM_(WM_MOUSEACTIVATE, AFX_RES_(p_->OnMouseActivate(CWnd::FromHandle((HWND)c_.wParam), LOWORD(c_.lParam), \
                                                         HIWORD(c_.lParam))))
#define ON_WM_SETCURSOR() \
  AFX_WM_(WM_SETCURSOR, AFX_RES_(p_->OnSetCursor(CWnd::FromHandle((HWND)c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam))))
// The position travels in 16 bits and is read as signed, so it is exact only up to 32767.
// GetScrollInfo gives the full value.
#define ON_WM_HSCROLL()                                                                      \
  AFX_WM_(WM_HSCROLL, AFX_VOID_(p_->OnHScroll(LOWORD(c_.wParam), (short)HIWORD(c_.wParam), \
                                               (CScrollBar*)CWnd::FromHandle((HWND)c_.lParam))))
#define ON_WM_VSCROLL()                                                                      \
  AFX_WM_(WM_VSCROLL, AFX_VOID_(p_->OnVScroll(LOWORD(c_.wParam), (short)HIWORD(c_.wParam), \
                                               (CScrollBar*)CWnd::FromHandle((HWND)c_.lParam))))
// Splits lParam into the repeat count and the flags. For 0x401E0001 the handler gets count 1 and
// flags 0x401E: scan code 0x1E, with bit 14 saying the key was already down.
#define AFX_KEY_(msg, fn) \
  AFX_WM_(msg, AFX_VOID_(p_->fn((UINT)c_.wParam, LOWORD(c_.lParam), HIWORD(c_.lParam))))
#define ON_WM_KEYDOWN() AFX_KEY_(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY_(WM_CHAR, OnChar)
// Alt+F4 and other system keys work through default processing, so a handler that does not pass
// the message on switches them off.
#define ON_WM_SYSKEYDOWN() AFX_KEY_(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SYSCHAR() AFX_KEY_(WM_SYSCHAR, OnSysChar)
// Owner-draw messages answer TRUE once handled.
#define ON_WM_DRAWITEM() \
  AFX_WM_(WM_DRAWITEM, p_->OnDrawItem((int)c_.wParam, (LPDRAWITEMSTRUCT)c_.lParam); AFX_RES_(TRUE))
#define ON_WM_MEASUREITEM() \
  AFX_WM_(WM_MEASUREITEM, p_->OnMeasureItem((int)c_.wParam, (LPMEASUREITEMSTRUCT)c_.lParam); AFX_RES_(TRUE))
// Stores the handler's value and not TRUE, because the sign of the result gives the sort order.
#define ON_WM_COMPAREITEM() \
  AFX_WM_(WM_COMPAREITEM, AFX_RES_(p_->OnCompareItem((int)c_.wParam, (LPCOMPAREITEMSTRUCT)c_.lParam)))
#define ON_WM_DELETEITEM() \
  AFX_WM_(WM_DELETEITEM, p_->OnDeleteItem((int)c_.wParam, (LPDELETEITEMSTRUCT)c_.lParam); AFX_RES_(TRUE))
// Can arrive before WM_NCCREATE, so the handler cannot rely on anything set up in OnCreate.
#define ON_WM_GETMINMAXINFO() AFX_WM_(WM_GETMINMAXINFO, AFX_VOID_(p_->OnGetMinMaxInfo((MINMAXINFO*)c_.lParam)))
#define ON_WM_SHOWWINDOW() AFX_WM_(WM_SHOWWINDOW, AFX_VOID_(p_->OnShowWindow((BOOL)c_.wParam, (UINT)c_.lParam)))
#define ON_WM_SETFOCUS() AFX_WM_(WM_SETFOCUS, AFX_VOID_(p_->OnSetFocus(CWnd::FromHandle((HWND)c_.wParam))))
#define ON_WM_KILLFOCUS() AFX_WM_(WM_KILLFOCUS, AFX_VOID_(p_->OnKillFocus(CWnd::FromHandle((HWND)c_.wParam))))
// The point is in screen coordinates. A menu asked for from the keyboard has lParam -1, which
// becomes the point (-1, -1), so the handler must choose a place itself.
#define ON_WM_CONTEXTMENU() AFX_WM_(WM_CONTEXTMENU, AFX_VOID_(p_->OnContextMenu(CWnd::FromHandle((HWND)c_.wParam), AFX_PT_)))
#define ON_WM_HELPINFO() AFX_WM_(WM_HELP, AFX_RES_(p_->OnHelpInfo((HELPINFO*)c_.lParam)))
#define ON_WM_GETDLGCODE() AFX_WM_(WM_GETDLGCODE, AFX_RES_(p_->OnGetDlgCode()))
// Windows uses the low four bits of the command itself, and they are passed on here. Dragging by
// the title bar gives 0xF012, which equals SC_MOVE only after masking with 0xFFF0.
#define ON_WM_SYSCOMMAND() AFX_WM_(WM_SYSCOMMAND, AFX_VOID_(p_->OnSysCommand((UINT)c_.wParam, c_.lParam)))
#define ON_WM_ACTIVATE() \
  AFX_WM_(WM_ACTIVATE, AFX_VOID_(p_->OnActivate(LOWORD(c_.wParam), CWnd::FromHandle((HWND)c_.lParam), HIWORD(c_.wParam))))
#define ON_WM_ENABLE() AFX_WM_(WM_ENABLE, AFX_VOID_(p_->OnEnable((BOOL)c_.wParam)))
#define ON_WM_NCHITTEST() AFX_WM_(WM_NCHITTEST, AFX_RES_(p_->OnNcHitTest(AFX_PT_)))
// Default processing of this message is what sends WM_SIZE and WM_MOVE, so OnSize and OnMove stay
// silent unless the handler passes it on.
#define ON_WM_WINDOWPOSCHANGED() AFX_WM_(WM_WINDOWPOSCHANGED, AFX_VOID_(p_->OnWindowPosChanged((WINDOWPOS*)c_.lParam)))
#define ON_WM_WINDOWPOSCHANGING() AFX_WM_(WM_WINDOWPOSCHANGING, AFX_VOID_(p_->OnWindowPosChanging((WINDOWPOS*)c_.lParam)))
#define ON_WM_CAPTURECHANGED() AFX_WM_(WM_CAPTURECHANGED, AFX_VOID_(p_->OnCaptureChanged(CWnd::FromHandle((HWND)c_.lParam))))
#define ON_WM_CANCELMODE() AFX_WM_(WM_CANCELMODE, AFX_VOID_(p_->OnCancelMode()))
#define ON_WM_PARENTNOTIFY() AFX_WM_(WM_PARENTNOTIFY, AFX_VOID_(p_->OnParentNotify(LOWORD(c_.wParam), c_.lParam)))
#define ON_WM_INITMENUPOPUP() \
  AFX_WM_(WM_INITMENUPOPUP,   \
          AFX_VOID_(p_->OnInitMenuPopup(CMenu::FromHandle((HMENU)c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam))))
#define ON_WM_SETTINGCHANGE() AFX_WM_(WM_SETTINGCHANGE, AFX_VOID_(p_->OnSettingChange((UINT)c_.wParam, (LPCSTR)c_.lParam)))
#define ON_WM_SYSCOLORCHANGE() AFX_WM_(WM_SYSCOLORCHANGE, AFX_VOID_(p_->OnSysColorChange()))
#define ON_WM_NCLBUTTONDOWN() AFX_WM_(WM_NCLBUTTONDOWN, AFX_VOID_(p_->OnNcLButtonDown((UINT)c_.wParam, AFX_PT_)))
// The handler takes over the drop handle and frees it with DragFinish.
#define ON_WM_DROPFILES() AFX_WM_(WM_DROPFILES, AFX_VOID_(p_->OnDropFiles((HDROP)c_.wParam)))
#define ON_WM_QUERYENDSESSION() AFX_WM_(WM_QUERYENDSESSION, AFX_RES_(p_->OnQueryEndSession()))
// When wParam is FALSE, lParam points to a single RECT, so only rgrc[0] of the structure may be
// touched.
#define ON_WM_NCCALCSIZE() \
  AFX_WM_(WM_NCCALCSIZE, AFX_VOID_(p_->OnNcCalcSize((BOOL)c_.wParam, (NCCALCSIZE_PARAMS*)c_.lParam)))
#define ON_WM_NCMOUSEMOVE() AFX_WM_(WM_NCMOUSEMOVE, AFX_VOID_(p_->OnNcMouseMove((UINT)c_.wParam, AFX_PT_)))
#define ON_WM_SIZING() AFX_WM_(WM_SIZING, AFX_VOID_(p_->OnSizing((UINT)c_.wParam, (LPRECT)c_.lParam)))
#define ON_WM_ACTIVATEAPP() AFX_WM_(WM_ACTIVATEAPP, AFX_VOID_(p_->OnActivateApp((BOOL)c_.wParam, (DWORD)c_.lParam)))
// The data belongs to the sender and is valid only during the call; copy whatever must be kept.
#define ON_WM_COPYDATA() \
  AFX_WM_(WM_COPYDATA, AFX_RES_(p_->OnCopyData(CWnd::FromHandle((HWND)c_.wParam), (COPYDATASTRUCT*)c_.lParam)))
// Flags of 0xFFFF with a null menu mean that the menu was closed.
#define ON_WM_MENUSELECT() \
  AFX_WM_(WM_MENUSELECT, AFX_VOID_(p_->OnMenuSelect(LOWORD(c_.wParam), HIWORD(c_.wParam), (HMENU)c_.lParam)))
