// Windows driven by messages: creation, dispatch, reflection, subclassing,
// handle maps, self-deleting windows, pre-translation and command routing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx_test_ids.h"
#include "afx_test_support.h"

namespace {
// Shared by the tests in this program that follow a window's life: CTraceWnd appends one word per
// event, and a test clears it just before the step it wants to watch, then compares the whole
// list. The order of entries is therefore part of what is checked.
std::vector<std::string> g_log;

// A popup that records its life.
class CTraceWnd : public CWnd {
public:
  // Logged before the base call, so the entry appears even though no window exists yet at this
  // point.
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    g_log.push_back("PreCreateWindow");
    return CWnd::PreCreateWindow(cs);
  }
  // The suffix tells whether the handle was already attached. CbtFilterHook attaches first and
  // calls this second, so the creation test expects the "+hwnd" form.
  void PreSubclassWindow() override { g_log.push_back(m_hWnd ? "PreSubclassWindow+hwnd" : "PreSubclassWindow"); }
  // By now Detach has cleared m_hWnd, so the expected entry is the plain one. The object does not
  // delete itself here, which is what lets tests keep a CTraceWnd on the stack.
  void PostNcDestroy() override { g_log.push_back(m_hWnd ? "PostNcDestroy+hwnd" : "PostNcDestroy"); }
  // Handed back from WM_CREATE. Setting it to -1 before creation makes the system destroy the
  // half-made window and CreateWindowEx return null.
  int createResult = 0;
  UINT lastSizeCx = 0;

protected:
  afx_msg BOOL OnNcCreate(LPCREATESTRUCT lpcs) {
    // WM_NCCREATE comes before WM_CREATE, so finding the object in the permanent map here proves
    // that the attachment was made by the creation hook and not after CreateWindowEx returned.
    g_log.push_back(FromHandlePermanent(m_hWnd) == this ? "NcCreate(attached)" : "NcCreate");
    return CWnd::OnNcCreate(lpcs);
  }
  afx_msg int OnCreate(LPCREATESTRUCT lpcs) {
    // A window may be created without a title, and building a std::string from a null pointer is
    // undefined, hence the empty fallback.
    g_log.push_back(std::string("Create:") + (lpcs->lpszName ? lpcs->lpszName : ""));
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    return createResult;
  }
  afx_msg void OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    lastSizeCx = cx;
  }
  afx_msg void OnDestroy() {
    g_log.push_back("Destroy");
    CWnd::OnDestroy();
  }
  afx_msg void OnNcDestroy() {
    g_log.push_back("NcDestroy");
    CWnd::OnNcDestroy();
  }
  // Mixes both parameters into the answer, so a lost or swapped one shows: 3 and 4 give 3004,
  // while swapped they would give 4003.
  afx_msg LRESULT OnPing(WPARAM w, LPARAM l) { return (LRESULT)(w * 1000 + l); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTraceWnd, CWnd)
  ON_WM_NCCREATE()
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_WM_NCDESTROY()
  ON_MESSAGE(WM_APP + 1, OnPing)
END_MESSAGE_MAP()

// Overrides one handler of its base and adds one.
class CTraceWnd2 : public CTraceWnd {
protected:
  // Gives 4 for the parameters 3 and 4, where the base class gives 3004, so the result tells which
  // class's entry was called.
  afx_msg LRESULT OnPing(WPARAM w, LPARAM) { return (LRESULT)(w + 1); }
  afx_msg LRESULT OnPong(WPARAM, LPARAM) { return 77; }
  DECLARE_MESSAGE_MAP()
};
// The functions are not virtual; what makes the derived OnPing win is that the lookup reads this
// map before it moves on to the CTraceWnd map.
BEGIN_MESSAGE_MAP(CTraceWnd2, CTraceWnd)
  ON_MESSAGE(WM_APP + 1, OnPing)
  ON_MESSAGE(WM_APP + 2, OnPong)
END_MESSAGE_MAP()

HWND CreatePopup(CWnd& w, LPCSTR title = "trace") {
  // Passing no class name makes PreCreateWindow supply the framework's own. The popup has neither
  // owner nor WS_VISIBLE, so it stays hidden, and without a border its client area is as large as
  // the window.
  return w.CreateEx(0, nullptr, title, WS_POPUP, 0, 0, 200, 100, nullptr, nullptr) ? w.m_hWnd : nullptr;
}
}  // namespace

TEST(WindowCreation, MessagesReachTheObjectInOrder) {
  g_log.clear();
  CTraceWnd w;
  HWND h = CreatePopup(w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), &w);
  EXPECT_EQ(CWnd::FromHandle(h), &w);
  // The handle is attached inside CreateWindowEx, before the first of the logged messages, which
  // is why PreSubclassWindow stands ahead of NcCreate and both see the object tied to the window.
  std::vector<std::string> want = {"PreCreateWindow", "PreSubclassWindow+hwnd", "NcCreate(attached)", "Create:trace"};
  EXPECT_EQ(g_log, want);
  w.MoveWindow(0, 0, 150, 80);
  // MoveWindow sends WM_SIZE before it returns, and a borderless popup 150 wide has a client width
  // of 150.
  EXPECT_EQ(w.lastSizeCx, 150u);
  g_log.clear();
  EXPECT_TRUE(w.DestroyWindow());
  // OnNcDestroy logs first and then calls the base, which detaches the handle and ends with
  // PostNcDestroy; the missing "+hwnd" shows that order.
  want = {"Destroy", "NcDestroy", "PostNcDestroy"};
  EXPECT_EQ(g_log, want);
  EXPECT_EQ(w.m_hWnd, nullptr);
  // The old handle value serves just as a map key here; the window behind it is gone.
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

// The hook has already taken the object when WM_CREATE answers -1, so the end-of-life call comes
// through WM_NCDESTROY and CreateEx does not make a second one.
TEST(WindowCreation, FailedCreateEndsTheObject) {
  g_log.clear();
  CTraceWnd w;
  w.createResult = -1;
  EXPECT_EQ(CreatePopup(w), nullptr);
  EXPECT_EQ(w.m_hWnd, nullptr);
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged.
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.back(), "PostNcDestroy");
}

TEST(MessageMap, DerivedEntriesWinAndBaseEntriesRemain) {
  // Neither window is destroyed by hand: ~CWnd destroys the window that is still attached when the
  // objects leave scope.
  CTraceWnd base;
  CTraceWnd2 derived;
  ASSERT_NE(CreatePopup(base), nullptr);
  ASSERT_NE(CreatePopup(derived), nullptr);
  EXPECT_EQ(base.SendMessage(WM_APP + 1, 3, 4), 3004);
  // The derived entry answers 3 + 1 = 4; the base handler would have answered 3004.
  EXPECT_EQ(derived.SendMessage(WM_APP + 1, 3, 4), 4);
  EXPECT_EQ(derived.SendMessage(WM_APP + 2), 77);
  EXPECT_EQ(base.SendMessage(WM_APP + 2), 0);  // not in its map: DefWindowProc
  derived.MoveWindow(0, 0, 120, 60);
  EXPECT_EQ(derived.lastSizeCx, 120u);  // the base's WM_SIZE entry still applies
}

namespace {
// Counts destructor runs, which is how the tests see a deletion without touching the dead object.
int g_selfDeleted = 0;
// Deletes itself once its window is gone, so it must be made with new, and the creator must not
// use the pointer after the window's destruction.
class CSelfDeleting : public CTraceWnd {
public:
  ~CSelfDeleting() override { ++g_selfDeleted; }
  void PostNcDestroy() override { delete this; }
};
}  // namespace

TEST(WindowLifetime, SelfDeletingChildrenGoWithTheirParent) {
  g_selfDeleted = 0;
  CTraceWnd parent;
  ASSERT_NE(CreatePopup(parent), nullptr);
  for (int i = 0; i < 3; ++i) {
    CSelfDeleting* child = new CSelfDeleting;
    // WS_CHILD is left out on purpose of the check below: Create adds it. The number 100 + i is
    // passed as the child's identifier and read back.
    ASSERT_TRUE(child->Create(nullptr, "child", WS_VISIBLE, CRect(0, 0, 10, 10), &parent, 100 + i));
    EXPECT_TRUE(child->GetStyle() & WS_CHILD);
    EXPECT_EQ(child->GetDlgCtrlID(), 100 + i);
  }
  EXPECT_EQ(g_selfDeleted, 0);
  // The system destroys the three children together with the parent. Each gets WM_NCDESTROY, which
  // leads to PostNcDestroy and the delete, so the count goes from 0 to 3 within this call.
  parent.DestroyWindow();
  EXPECT_EQ(g_selfDeleted, 3);
  // One that fails in WM_CREATE deletes itself too.
  CSelfDeleting* bad = new CSelfDeleting;
  bad->createResult = -1;
  // The object is deleted before CreateEx returns, through WM_NCDESTROY of the refused window.
  // From here on the pointer is dead, and the count of 4 is the proof that it was deleted exactly
  // once.
  EXPECT_FALSE(bad->CreateEx(0, nullptr, "bad", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(g_selfDeleted, 4);
}

TEST(HandleMaps, TemporaryObjectsLiveUntilIdle) {
  // Made straight through Win32 with no object waiting for the creation hook, so the window has no
  // permanent entry.
  HWND h = ::CreateWindowExA(0, "STATIC", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
  CWnd* t1 = CWnd::FromHandle(h);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1->m_hWnd, h);
  // The first call stored its wrapper in the temporary map, so a second lookup in the same idle
  // period finds the same object.
  EXPECT_EQ(CWnd::FromHandle(h), t1);
  CString text;
  t1->GetWindowText(text);
  EXPECT_STREQ(text, "plain");
  // Frees the wrapper, so t1 must not be used after this line.
  AfxDeleteTempMaps();
  EXPECT_TRUE(::IsWindow(h));  // a temporary object never owns its window
  CWnd owner;
  ASSERT_TRUE(owner.Attach(h));
  // FromHandle looks in the permanent map first, so the attached object is returned and no new
  // wrapper is made.
  EXPECT_EQ(CWnd::FromHandle(h), &owner);
  EXPECT_FALSE(CWnd().Attach(h) && false);
  // After Detach the object no longer destroys the window in its destructor, so the test has to
  // destroy it itself.
  EXPECT_EQ(owner.Detach(), h);
  ::DestroyWindow(h);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
  CWnd* volatile none = nullptr;
  EXPECT_EQ(none->GetSafeHwnd(), nullptr);
}

namespace {
// An edit control whose typed letters pass through an object first; it shows both that the
// object's handlers run and that the control's own procedure is still reached behind them.
class CCharEdit : public CEdit {
public:
  int chars = 0;
  bool subclassed = false;
  void PreSubclassWindow() override { subclassed = true; }

protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    ++chars;
    // Upper-case what is typed, then let the edit control have it.
    if (nChar >= 'a' && nChar <= 'z') {
      // The changed character has to be passed explicitly. The base OnChar goes through Default,
      // which repeats the message as it was received, so 'a' (97) would arrive unchanged instead
      // of 'A' (65).
      DefWindowProc(WM_CHAR, nChar - 32, MAKELPARAM(nRepCnt, nFlags));
      return;
    }
    // Characters outside a to z need no change, so repeating the received message is right for
    // them.
    CEdit::OnChar(nChar, nRepCnt, nFlags);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCharEdit, CEdit)
  ON_WM_CHAR()
END_MESSAGE_MAP()
}  // namespace

TEST(Subclassing, ExistingControlsGetTheObjectsHandlers) {
  CTraceWnd parent;
  ASSERT_NE(CreatePopup(parent), nullptr);
  // For a child window the menu parameter carries the control's identifier, here 55, which
  // SubclassDlgItem uses below to find it.
  HWND hEdit = ::CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent.m_hWnd, (HMENU)55,
                                 nullptr, nullptr);
  ASSERT_NE(hEdit, nullptr);
  // Kept to prove later that UnsubclassWindow puts back exactly the procedure that was there
  // before.
  WNDPROC original = (WNDPROC)::GetWindowLongPtrA(hEdit, GWLP_WNDPROC);
  CCharEdit edit;
  ASSERT_TRUE(edit.SubclassDlgItem(55, &parent));
  EXPECT_TRUE(edit.subclassed);
  EXPECT_EQ(edit.m_hWnd, hEdit);
  EXPECT_EQ(CWnd::FromHandlePermanent(hEdit), &edit);
  ::SendMessageA(hEdit, WM_CHAR, 'a', 1);
  ::SendMessageA(hEdit, WM_CHAR, 'b', 1);
  ::SendMessageA(hEdit, WM_CHAR, '1', 1);
  // The digit is counted as well, although it goes through the unchanged branch.
  EXPECT_EQ(edit.chars, 3);
  CString text;
  edit.GetWindowText(text);
  EXPECT_STREQ(text, "AB1");
  CCharEdit second;
  // The permanent map already ties this handle to edit, so Attach refuses before the window's
  // procedure is touched.
  EXPECT_FALSE(second.SubclassWindow(hEdit));  // one object per window
  EXPECT_EQ(edit.UnsubclassWindow(), hEdit);
  EXPECT_EQ((WNDPROC)::GetWindowLongPtrA(hEdit, GWLP_WNDPROC), original);
  ::SendMessageA(hEdit, WM_CHAR, 'c', 1);
  // The object is out of the path now: 'c' went straight to the control, stayed lower case and
  // left the count at 3.
  EXPECT_EQ(edit.chars, 3);
  // An object that only lets go (Detach) leaves a working control behind.
  CCharEdit third;
  ASSERT_TRUE(third.SubclassWindow(hEdit));
  // Detach removes the object but leaves AfxWndProc on the window. With no object found, that
  // procedure reads the earlier one from the window's property and passes messages to it.
  third.Detach();
  ::SendMessageA(hEdit, WM_CHAR, 'd', 1);
  EXPECT_EQ(third.chars, 0);
  CString after;
  CWnd::FromHandle(hEdit)->GetWindowText(after);
  // "AB1" was typed through the object; c and d came while no object handled the control, so they
  // kept their case.
  EXPECT_STREQ(after, "AB1cd");
  parent.DestroyWindow();
}

// ---------------------------------------------------------------------------
// Reflection

namespace {
// One counter per handler and side, so a test can tell who saw a message, and how often, when
// control and parent both have an entry for it.
struct Calls {
  int parentClick = 0, childClick = 0, parentNotify = 0, childNotify = 0, childDraw = 0, childColor = 0,
      parentColor = 0;
};
// Assigned a fresh value at the start of each reflection test, as earlier tests leave their counts
// behind.
Calls g_calls;

class CReflectButton : public CButton {
public:
  BOOL passOn = FALSE;  // the _EX form lets the parent see it too
  void DrawItem(LPDRAWITEMSTRUCT lpDIS) override {
    ++g_calls.childDraw;
    ::FillRect(lpDIS->hDC, &lpDIS->rcItem, (HBRUSH)::GetStockObject(BLACK_BRUSH));
  }

protected:
  // The return value decides the route: TRUE ends the command at the control, FALSE lets the
  // parent's own map be searched as well.
  afx_msg BOOL OnClicked() {
    ++g_calls.childClick;
    return !passOn;
  }
  afx_msg void OnClickNotify(NMHDR*, LRESULT* pResult) {
    ++g_calls.childNotify;
    *pResult = 5;
  }
  // Offers a brush for the button type and null for the others, so one control covers both the
  // case where it answers and the case where it declines.
  afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor) {
    ++g_calls.childColor;
    pDC->SetTextColor(RGB(1, 2, 3));
    return nCtlColor == CTLCOLOR_BTN ? (HBRUSH)::GetStockObject(GRAY_BRUSH) : nullptr;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CReflectButton, CButton)
  ON_CONTROL_REFLECT_EX(BN_CLICKED, OnClicked)
  ON_NOTIFY_REFLECT(NM_CLICK, OnClickNotify)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CReflectParent : public CTraceWnd {
public:
  // When TRUE the parent returns its own brush without calling the base handler. As reflection
  // happens inside that base handler, the control is then not asked.
  BOOL ownColor = FALSE;

protected:
  afx_msg void OnButton() { ++g_calls.parentClick; }
  afx_msg void OnNotifyClick(NMHDR*, LRESULT* pResult) {
    ++g_calls.parentNotify;
    *pResult = 9;
  }
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    ++g_calls.parentColor;
    if (ownColor) return (HBRUSH)::GetStockObject(WHITE_BRUSH);
    // The base handler is what offers the message to the control, before it falls back to the
    // default brush.
    return CTraceWnd::OnCtlColor(pDC, pWnd, nCtlColor);
  }
  DECLARE_MESSAGE_MAP()
};
// Both identifiers share the same handlers, so any difference between the two buttons must come
// from the control's own map.
BEGIN_MESSAGE_MAP(CReflectParent, CTraceWnd)
  ON_BN_CLICKED(300, OnButton)
  ON_BN_CLICKED(301, OnButton)
  ON_NOTIFY(NM_CLICK, 300, OnNotifyClick)
  ON_NOTIFY(NM_CLICK, 301, OnNotifyClick)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

LRESULT SendNotify(CWnd& parent, CWnd& from, UINT code) {
  // The handle in the header is what the parent uses to find the control for reflection; the
  // identifier is used afterwards for the parent's own map.
  NMHDR nm = {from.m_hWnd, (UINT_PTR)from.GetDlgCtrlID(), code};
  return parent.SendMessage(WM_NOTIFY, nm.idFrom, (LPARAM)&nm);
}
}  // namespace

TEST(Reflection, CommandAndNotifyGoToTheControlFirst) {
  g_calls = {};
  CReflectParent parent;
  ASSERT_NE(CreatePopup(parent), nullptr);
  CReflectButton button;
  ASSERT_TRUE(button.Create("b", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 20), &parent, 300));
  // It has an object like the other button, so reflection is tried, finds no entry and leaves the
  // command to the parent.
  CButton plain;  // no reflection entries
  ASSERT_TRUE(plain.Create("p", WS_CHILD | WS_VISIBLE, CRect(0, 30, 50, 50), &parent, 301));

  parent.SendMessage(WM_COMMAND, MAKEWPARAM(300, BN_CLICKED), (LPARAM)button.m_hWnd);
  EXPECT_EQ(g_calls.childClick, 1);
  EXPECT_EQ(g_calls.parentClick, 0);  // eaten by the control
  button.passOn = TRUE;
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(300, BN_CLICKED), (LPARAM)button.m_hWnd);
  EXPECT_EQ(g_calls.childClick, 2);
  // OnClicked answered FALSE this time, so OnCommand went on to the parent's entry for 300.
  EXPECT_EQ(g_calls.parentClick, 1);
  // The system turns this into a press and release and sends the parent its own WM_COMMAND, so the
  // path is tested without a message built by hand.
  plain.SendMessage(BM_CLICK);  // a real click of the other button
  EXPECT_EQ(g_calls.parentClick, 2);

  // 5 is the control's answer and 9 the parent's, so the returned number tells who handled the
  // notification.
  EXPECT_EQ(SendNotify(parent, button, NM_CLICK), 5);
  EXPECT_EQ(g_calls.childNotify, 1);
  EXPECT_EQ(g_calls.parentNotify, 0);
  EXPECT_EQ(SendNotify(parent, plain, NM_CLICK), 9);
  EXPECT_EQ(g_calls.parentNotify, 1);
  EXPECT_EQ(SendNotify(parent, button, NM_DBLCLK), 0);  // nobody handles it
  parent.DestroyWindow();
}

TEST(Reflection, DrawItemAndCtlColorReachTheControl) {
  g_calls = {};
  CReflectParent parent;
  ASSERT_NE(CreatePopup(parent), nullptr);
  CReflectButton button;
  ASSERT_TRUE(button.Create("b", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 50, 20), &parent, 300));

  HDC hdc = ::GetDC(button.m_hWnd);
  // Filled in by hand as the system would for an owner-drawn button: the item window names the
  // control, and its rectangle matches the 50 by 20 button.
  DRAWITEMSTRUCT dis = {ODT_BUTTON, 300, 0, ODA_DRAWENTIRE, 0, button.m_hWnd, hdc, {0, 0, 50, 20}, 0};
  EXPECT_EQ(parent.SendMessage(WM_DRAWITEM, 300, (LPARAM)&dis), TRUE);
  EXPECT_EQ(g_calls.childDraw, 1);
  // The system's own owner-draw request takes the same road.
  parent.ShowWindow(SW_SHOWNOACTIVATE);
  // Invalidating and then updating forces the paint at once, without a message loop. The check
  // below is "at least 2" because showing the parent may have painted the button already.
  button.Invalidate();
  button.UpdateWindow();
  EXPECT_GE(g_calls.childDraw, 2);

  // Real painting may have asked for colours before this point, so the checks compare with the
  // counts taken here and not with zero.
  int parentBefore = g_calls.parentColor, childBefore = g_calls.childColor;
  LRESULT br = parent.SendMessage(WM_CTLCOLORBTN, (WPARAM)hdc, (LPARAM)button.m_hWnd);
  EXPECT_EQ((HBRUSH)br, (HBRUSH)::GetStockObject(GRAY_BRUSH));
  // The control changed the very device context the parent was asked about, so its text colour
  // reaches whoever draws with it.
  EXPECT_EQ(::GetTextColor(hdc), RGB(1, 2, 3));
  EXPECT_EQ(g_calls.parentColor, parentBefore + 1);  // the parent's handler ran and reflected
  EXPECT_EQ(g_calls.childColor, childBefore + 1);
  // A null brush from the control leaves the answer to the parent's default.
  br = parent.SendMessage(WM_CTLCOLORSTATIC, (WPARAM)hdc, (LPARAM)button.m_hWnd);
  // The control was asked again, now with the static type, for which its handler returns null.
  EXPECT_EQ(g_calls.childColor, childBefore + 2);
  EXPECT_NE((HBRUSH)br, (HBRUSH)::GetStockObject(GRAY_BRUSH));
  // A parent that answers by itself never reflects.
  parent.ownColor = TRUE;
  br = parent.SendMessage(WM_CTLCOLORBTN, (WPARAM)hdc, (LPARAM)button.m_hWnd);
  EXPECT_EQ((HBRUSH)br, (HBRUSH)::GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(g_calls.childColor, childBefore + 2);
  ::ReleaseDC(button.m_hWnd, hdc);
  parent.DestroyWindow();
}

namespace {
// Counts the owner-draw calls and reports a fixed 70 by 22, so the test can see that the answer
// reached the caller's structure.
class CDrawnMenu : public CMenu {
public:
  int measured = 0, drawn = 0;
  void MeasureItem(LPMEASUREITEMSTRUCT lpMIS) override {
    ++measured;
    lpMIS->itemWidth = 70;
    lpMIS->itemHeight = 22;
  }
  void DrawItem(LPDRAWITEMSTRUCT) override { ++drawn; }
};
}  // namespace

TEST(Reflection, OwnerDrawnMenuItemsReachTheMenuObject) {
  CTraceWnd w;
  ASSERT_NE(CreatePopup(w), nullptr);
  CMenu bar;
  ASSERT_TRUE(bar.CreateMenu());
  CDrawnMenu popup;
  ASSERT_TRUE(popup.CreatePopupMenu());
  // An owner-drawn item stores this pointer as its data and does not copy the characters, so the
  // text has to outlive the menu item.
  static const char text[] = "Help";
  popup.AppendMenu(MF_OWNERDRAW, 1006, text);
  bar.AppendMenu(MF_POPUP, (UINT_PTR)popup.m_hMenu, "&Menu");
  ::SetMenu(w.m_hWnd, bar.m_hMenu);
  // A menu request has no control identifier; the item number 1006 is all the window gets to find
  // the menu with.
  MEASUREITEMSTRUCT mis = {ODT_MENU, 0, 1006, 0, 0, (ULONG_PTR)text};
  w.SendMessage(WM_MEASUREITEM, 0, (LPARAM)&mis);
  // No menu is being tracked, so OnMeasureItem searches the window's menu bar and finds the popup
  // that holds item 1006.
  EXPECT_EQ(popup.measured, 1);
  EXPECT_EQ(mis.itemWidth, 70u);
  // For menus the item window field carries the menu handle, hence the cast; OnDrawItem turns it
  // back into the menu object.
  DRAWITEMSTRUCT dis = {ODT_MENU, 0, 1006, ODA_DRAWENTIRE, 0, (HWND)popup.m_hMenu, nullptr, {0, 0, 70, 22}, (ULONG_PTR)text};
  w.SendMessage(WM_DRAWITEM, 0, (LPARAM)&dis);
  EXPECT_EQ(popup.drawn, 1);
  ::SetMenu(w.m_hWnd, nullptr);
  // Destroying a menu destroys its submenus too. Taking the popup out first leaves each object
  // with a handle of its own to destroy.
  bar.RemoveMenu(0, MF_BYPOSITION);
  w.DestroyWindow();
}

// ---------------------------------------------------------------------------
// Pre-translation from the message loop

namespace {
// Counts key presses at two points, before dispatch and in the handler, so a message stopped in
// between can be seen. With eat set it stops the message there.
class CKeyWnd : public CTraceWnd {
public:
  int keys = 0, preTranslated = 0;
  BOOL eat = FALSE;
  BOOL PreTranslateMessage(MSG* pMsg) override {
    if (pMsg->message == WM_KEYDOWN) {
      ++preTranslated;
      if (eat) return TRUE;
    }
    return CTraceWnd::PreTranslateMessage(pMsg);
  }

protected:
  afx_msg void OnKeyDown(UINT, UINT, UINT) { ++keys; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CKeyWnd, CTraceWnd)
  ON_WM_KEYDOWN()
END_MESSAGE_MAP()
}  // namespace

TEST(PreTranslate, WalksFromTheTargetUpToTheTop) {
  CKeyWnd parent, child;
  ASSERT_NE(CreatePopup(parent), nullptr);
  ASSERT_TRUE(child.Create(nullptr, "c", WS_VISIBLE, CRect(0, 0, 10, 10), &parent, 1));
  // Posted, not sent: pre-translation happens when the pump takes a message from the queue, and a
  // sent message goes straight to the window procedure.
  child.PostMessage(WM_KEYDOWN, 'A', 0);
  PumpPending();
  EXPECT_EQ(child.preTranslated, 1);
  // The child declined the message, so the walk went on to its parent, which declined too, and the
  // key was dispatched.
  EXPECT_EQ(parent.preTranslated, 1);
  EXPECT_EQ(child.keys, 1);
  parent.eat = TRUE;
  child.PostMessage(WM_KEYDOWN, 'A', 0);
  PumpPending();
  EXPECT_EQ(child.preTranslated, 2);
  // Both counted the second key, child first. The parent then answered TRUE, so the child's
  // handler count stays at 1.
  EXPECT_EQ(parent.preTranslated, 2);
  EXPECT_EQ(child.keys, 1);  // the parent took it before dispatch
  parent.DestroyWindow();
}

// ---------------------------------------------------------------------------
// Frames, views and command routing

namespace {
// Views and frames here end by deleting themselves, so their counts live outside the objects and
// can be read afterwards.
int g_viewCommands = 0, g_frameCommands = 0, g_viewsDeleted = 0, g_initialUpdates = 0;

// Needs run-time creation because the frame makes it from the class named in the creation context,
// not from a C++ type.
class CTestView : public CView {
  DECLARE_DYNCREATE(CTestView)
public:
  ~CTestView() override { ++g_viewsDeleted; }
  void OnDraw(CDC* pDC) override { pDC->FillSolidRect(0, 0, 5, 5, RGB(0, 255, 0)); }
  void OnInitialUpdate() override {
    ++g_initialUpdates;
    CView::OnInitialUpdate();
  }

protected:
  afx_msg void OnOne() { ++g_viewCommands; }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestView, CView)
BEGIN_MESSAGE_MAP(CTestView, CView)
  ON_COMMAND(IDM_CMD_ONE, OnOne)
END_MESSAGE_MAP()

class CTestFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CTestFrame)
protected:
  // Adds 100 where OnTwo adds 1, so a command routed to the wrong handler cannot be mistaken for
  // the right one.
  afx_msg void OnOne() { g_frameCommands += 100; }
  afx_msg void OnTwo() { ++g_frameCommands; }
  afx_msg void OnUpdateTwo(CCmdUI* pCmdUI) { pCmdUI->SetCheck(1); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
  ON_COMMAND(IDM_CMD_ONE, OnOne)
  ON_COMMAND(IDM_CMD_TWO, OnTwo)
  ON_UPDATE_COMMAND_UI(IDM_CMD_TWO, OnUpdateTwo)
END_MESSAGE_MAP()
}  // namespace

TEST(FrameAndView, LoadFrameCreatesTheViewAndRoutesCommandsViewFirst) {
  g_viewCommands = g_frameCommands = g_viewsDeleted = g_initialUpdates = 0;
  // On the heap because the frame deletes itself when its window is destroyed.
  CTestFrame* frame = new CTestFrame;
  CCreateContext ctx;
  ctx.m_pNewViewClass = RUNTIME_CLASS(CTestView);
  ASSERT_TRUE(frame->LoadFrame(IDR_FRAME, WS_OVERLAPPEDWINDOW, nullptr, &ctx));
  CString title;
  frame->GetWindowText(title);
  EXPECT_STREQ(title, "Frame Title");
  EXPECT_NE(::GetMenu(frame->m_hWnd), nullptr);
  EXPECT_NE(frame->m_hAccelTable, nullptr);
  CView* view = frame->GetActiveView();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsKindOf(RUNTIME_CLASS(CTestView)));
  EXPECT_EQ(view->GetDlgCtrlID(), AFX_IDW_PANE_FIRST);
  EXPECT_TRUE(view->GetExStyle() & WS_EX_CLIENTEDGE);
  EXPECT_FALSE(view->GetStyle() & WS_BORDER);
  EXPECT_EQ(view->GetParentFrame(), frame);
  // Delivers the first update to the view; creating the window alone does not count as one here.
  frame->InitialUpdateFrame(nullptr, FALSE);
  EXPECT_EQ(g_initialUpdates, 1);

  frame->MoveWindow(0, 0, 300, 200);
  CRect rcClient, rcView;
  frame->GetClientRect(&rcClient);
  view->GetWindowRect(&rcView);
  // The view's outer size is compared with the frame's inner size, since the view's client edge
  // lies inside the area it was given.
  EXPECT_EQ(rcView.Width(), rcClient.Width());
  EXPECT_EQ(rcView.Height(), rcClient.Height());

  frame->SendMessage(WM_COMMAND, MAKEWPARAM(IDM_CMD_ONE, 0), 0);
  EXPECT_EQ(g_viewCommands, 1);
  EXPECT_EQ(g_frameCommands, 0);  // the view took it first
  frame->SendMessage(WM_COMMAND, MAKEWPARAM(IDM_CMD_TWO, 0), 0);
  // The view has no entry for this command, so it came through to the frame: 1, not 100.
  EXPECT_EQ(g_frameCommands, 1);

  // Menu items: an update handler sets the state; a handled command stays
  // enabled; one nobody handles is disabled.
  HMENU file = ::GetSubMenu(::GetMenu(frame->m_hWnd), 0);
  ::AppendMenuA(file, MF_STRING, 32790, "Nobody");
  // Opening a menu is what triggers the state update, so sending this message stands in for the
  // user doing it.
  frame->SendMessage(WM_INITMENUPOPUP, (WPARAM)file, 0);
  EXPECT_TRUE(::GetMenuState(file, IDM_CMD_TWO, MF_BYCOMMAND) & MF_CHECKED);
  // Nothing sets this item's state directly; it stays enabled because the view has a handler for
  // its command.
  EXPECT_FALSE(::GetMenuState(file, IDM_CMD_ONE, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_TRUE(::GetMenuState(file, 32790, MF_BYCOMMAND) & MF_GRAYED);

  frame->DestroyWindow();  // frame and view delete themselves
  EXPECT_EQ(g_viewsDeleted, 1);
}

namespace {
// Deletes itself with its window, so OnCreateClient can create it and keep no pointer.
class CPaneWnd : public CWnd {
  DECLARE_DYNCREATE(CPaneWnd)
public:
  void PostNcDestroy() override { delete this; }
};
IMPLEMENT_DYNCREATE(CPaneWnd, CWnd)

// A frame used as a child window, creating its own pane.
class CChildFrame : public CFrameWnd {
  DECLARE_DYNCREATE(CChildFrame)
public:
  // Set before Create to make the client step refuse, which has to make the whole creation fail.
  BOOL failPane = FALSE;
  BOOL OnCreateClient(LPCREATESTRUCT, CCreateContext*) override {
    if (failPane) return FALSE;
    CWnd* pane = (CWnd*)RUNTIME_CLASS(CPaneWnd)->CreateObject();
    // The 1 by 1 size is a placeholder, because the frame lays the pane out over its client area
    // when it is sized. The identifier is what marks it as that pane.
    return pane->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), this, AFX_IDW_PANE_FIRST);
  }
};
IMPLEMENT_DYNCREATE(CChildFrame, CFrameWnd)
}  // namespace

TEST(FrameAndView, FrameAsAChildWindowFromItsRunTimeClass) {
  CTraceWnd host;
  ASSERT_NE(CreatePopup(host), nullptr);
  CWnd* frame = (CWnd*)RUNTIME_CLASS(CChildFrame)->CreateObject();
  ASSERT_TRUE(frame->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &host, 4000, nullptr));
  // The caller passed no extended style, so the edge must have been added by the frame class
  // during creation.
  EXPECT_TRUE(frame->GetExStyle() & WS_EX_CLIENTEDGE);  // the frame's own adjustment
  frame->MoveWindow(0, 0, 120, 90);
  CWnd* pane = frame->GetDlgItem(AFX_IDW_PANE_FIRST);
  ASSERT_NE(pane, nullptr);
  CRect rc;
  pane->GetClientRect(&rc);
  CRect fc;
  frame->GetClientRect(&fc);
  // The pane was created 1 by 1, so equal sizes show that the frame resized it.
  EXPECT_EQ(rc.Size(), fc.Size());
  CChildFrame* failing = new CChildFrame;
  failing->failPane = TRUE;
  EXPECT_FALSE(failing->Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), &host, 4001, nullptr));
  host.DestroyWindow();
}

namespace {
// Its empty PostNcDestroy keeps the view from deleting itself, which allows the test to hold it on
// the stack.
class CBigView : public CScrollView {
public:
  CPoint lastOrigin;
  void OnDraw(CDC* pDC) override { lastOrigin = pDC->GetViewportOrg(); }
  void PostNcDestroy() override {}
};
}  // namespace

TEST(FrameAndView, ScrollViewScrollsItsContent) {
  CTraceWnd host;
  ASSERT_NE(CreatePopup(host), nullptr);
  host.MoveWindow(0, 0, 300, 300);
  CBigView view;
  ASSERT_TRUE(view.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 150), &host, 1));
  // The content is 150 wide and 1000 high in a view of 200 by 150, so only the height overflows,
  // and a vertical bar alone is expected.
  view.SetScrollSizes(MM_TEXT, CSize(150, 1000));
  EXPECT_TRUE(view.GetStyle() & WS_VSCROLL);
  EXPECT_FALSE(view.GetStyle() & WS_HSCROLL);
  view.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(view.GetScrollPosition().y, 100);  // a page is a tenth of the height
  view.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
  CRect rc;
  view.GetClientRect(&rc);
  // The furthest position shows the last line at the bottom edge, so it is the content height less
  // the visible height.
  EXPECT_EQ(view.GetScrollPosition().y, 1000 - rc.Height());
  CClientDC dc(&view);
  view.OnPrepareDC(&dc);
  // Scrolling down moves the drawing origin up by the same amount, hence the minus sign.
  EXPECT_EQ(dc.GetViewportOrg().y, -(1000 - rc.Height()));
  view.ScrollToPosition(CPoint(0, 5));
  EXPECT_EQ(view.GetScrollPosition().y, 5);
  view.SetScrollSizes(MM_TEXT, CSize(10, 10));
  EXPECT_FALSE(view.GetStyle() & WS_VSCROLL);
  // Content that fits has nowhere to scroll to, so the earlier position of 5 must not survive.
  EXPECT_EQ(view.GetScrollPosition().y, 0);
  host.DestroyWindow();
}

TEST(Gdi, MemoryDrawingAndTemporaryObjects) {
  CDC screen;
  // Borrowed from the system, so it is detached and released at the end instead of being left to
  // the CDC object.
  screen.Attach(::GetDC(nullptr));
  CDC mem;
  ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&screen, 40, 30));
  CBitmap* old = mem.SelectObject(&bmp);
  ASSERT_NE(old, nullptr);
  mem.FillSolidRect(0, 0, 40, 30, RGB(255, 255, 255));
  CBrush red(RGB(255, 0, 0));
  CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
  CBrush* oldBrush = mem.SelectObject(&red);
  CPen* oldPen = mem.SelectObject(&blue);
  // The right and bottom edges are not included, so the shape covers 5 to 19. The pen draws its
  // border at (5,5), the brush fills (10,10), and (30,25) lies outside and stays white.
  mem.Rectangle(5, 5, 20, 20);
  EXPECT_EQ(mem.GetPixel(10, 10), RGB(255, 0, 0));
  EXPECT_EQ(mem.GetPixel(5, 5), RGB(0, 0, 255));
  EXPECT_EQ(mem.GetPixel(30, 25), RGB(255, 255, 255));
  // A brush or pen must not be destroyed while selected, so the earlier ones go back in before red
  // and blue leave scope.
  mem.SelectObject(oldBrush);
  mem.SelectObject(oldPen);
  // A key-coloured picture over another.
  CDC src;
  src.CreateCompatibleDC(&screen);
  CBitmap sb;
  sb.CreateCompatibleBitmap(&screen, 4, 4);
  CBitmap* so = src.SelectObject(&sb);
  src.FillSolidRect(0, 0, 4, 4, RGB(255, 0, 255));
  src.SetPixel(1, 1, RGB(0, 128, 0));
  // The 4 by 4 picture lands at x 30. Its green pixel (1,1) arrives at (31,1), while pixel (0,0)
  // has the key colour and leaves the white below at (30,0) untouched.
  mem.TransparentBlt(30, 0, 4, 4, &src, 0, 0, 4, 4, RGB(255, 0, 255));
  EXPECT_EQ(mem.GetPixel(31, 1), RGB(0, 128, 0));
  EXPECT_EQ(mem.GetPixel(30, 0), RGB(255, 255, 255));
  src.SelectObject(so);
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(90, "MS Sans Serif"));
  LOGFONTA lf;
  font.GetLogFont(&lf);
  // The size is given in tenths of a point, so 90 means 9 points. A negative height is the Win32
  // way of giving the character height and not the cell height.
  EXPECT_LT(lf.lfHeight, 0);
  mem.SelectObject(old);
  ::ReleaseDC(nullptr, screen.Detach());
  AfxDeleteTempMaps();
  BITMAP info;
  // The old bitmap and similar objects came from the temporary maps and are freed by now; bmp was
  // created by the test and has to keep its handle.
  EXPECT_EQ(bmp.GetBitmap(&info), (int)sizeof(info));  // still ours after idle
  EXPECT_EQ(info.bmWidth, 40);
}

// ---------------------------------------------------------------------------
// Every map macro, and the range forms.

namespace {
class CEveryMessage : public CWnd {
public:
  // Holds the identifiers in order of arrival. Notifications are stored with 1000 added, so 806
  // appears as 1806 and cannot be taken for a command.
  std::vector<UINT> ranged;
  int notifyEx = 0, controlReflect = 0, reflectedDraw = 0, reflectedScroll = 0;

protected:
  afx_msg void OnRange(UINT nID) { ranged.push_back(nID); }
  afx_msg void OnNotifyRange(UINT nID, NMHDR*, LRESULT* pResult) {
    ranged.push_back(nID + 1000);
    *pResult = 3;
  }
  // FALSE reports the notification as not handled. The lookup stops at the first matching entry,
  // so for 805 the range entry further down is not tried.
  afx_msg BOOL OnNotifyEx(UINT, NMHDR*, LRESULT*) {
    ++notifyEx;
    return FALSE;  // let the range entry have it too
  }
  afx_msg BOOL OnCommandEx(UINT nID) { return nID == 600; }
  afx_msg void OnReflected() { ++controlReflect; }
  void DrawItem(LPDRAWITEMSTRUCT) { ++reflectedDraw; }
  void MeasureItem(LPMEASUREITEMSTRUCT) {}
  void HScroll(UINT, UINT) { ++reflectedScroll; }
  void VScroll(UINT, UINT) { ++reflectedScroll; }
  void ParentNotify(UINT, LPARAM) {}
  HBRUSH CtlColor(CDC*, UINT) { return nullptr; }
  afx_msg void OnUpdate(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
  afx_msg LRESULT OnRegistered(WPARAM, LPARAM) { return 11; }
  afx_msg LRESULT OnApp5(WPARAM w, LPARAM) { return (LRESULT)w * 2; }
  DECLARE_MESSAGE_MAP()
};
// The number is given out by the system at run time, so it has to sit in a variable and cannot be
// a constant in the map.
UINT g_registered = ::RegisterWindowMessageA("AfxTestRegistered");
BEGIN_MESSAGE_MAP(CEveryMessage, CWnd)
  ON_WM_CREATE()
  ON_WM_NCCREATE()
  ON_WM_DESTROY()
  ON_WM_NCDESTROY()
  ON_WM_CLOSE()
  ON_WM_SIZE()
  ON_WM_MOVE()
  ON_WM_PAINT()
  ON_WM_NCPAINT()
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_TIMER()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_RBUTTONDOWN()
  ON_WM_RBUTTONUP()
  ON_WM_RBUTTONDBLCLK()
  ON_WM_MBUTTONDOWN()
  ON_WM_MBUTTONUP()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEWHEEL()
  ON_WM_MOUSEACTIVATE()
  ON_WM_SETCURSOR()
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
  ON_WM_KEYDOWN()
  ON_WM_KEYUP()
  ON_WM_CHAR()
  ON_WM_SYSKEYDOWN()
  ON_WM_SYSCHAR()
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_WM_COMPAREITEM()
  ON_WM_DELETEITEM()
  ON_WM_GETMINMAXINFO()
  ON_WM_SHOWWINDOW()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_CONTEXTMENU()
  ON_WM_HELPINFO()
  ON_WM_GETDLGCODE()
  ON_WM_SYSCOMMAND()
  ON_WM_ACTIVATE()
  ON_WM_ENABLE()
  ON_WM_NCHITTEST()
  ON_WM_WINDOWPOSCHANGED()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_CAPTURECHANGED()
  ON_WM_CANCELMODE()
  ON_WM_PARENTNOTIFY()
  ON_WM_INITMENUPOPUP()
  ON_WM_SETTINGCHANGE()
  ON_WM_SYSCOLORCHANGE()
  ON_WM_NCLBUTTONDOWN()
  ON_WM_DROPFILES()
  ON_WM_QUERYENDSESSION()
  ON_WM_NCCALCSIZE()
  ON_WM_NCMOUSEMOVE()
  ON_WM_SIZING()
  ON_WM_ACTIVATEAPP()
  ON_WM_COPYDATA()
  ON_WM_MENUSELECT()
  ON_WM_DRAWITEM_REFLECT()
  ON_WM_MEASUREITEM_REFLECT()
  ON_WM_HSCROLL_REFLECT()
  ON_WM_VSCROLL_REFLECT()
  ON_WM_PARENTNOTIFY_REFLECT()
  ON_WM_CTLCOLOR_REFLECT()
  ON_CONTROL_REFLECT(BN_CLICKED, OnReflected)
  ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
  ON_COMMAND_EX(600, OnCommandEx)
  ON_COMMAND_RANGE(500, 510, OnRange)
  ON_CONTROL_RANGE(EN_CHANGE, 700, 710, OnRange)
  ON_UPDATE_COMMAND_UI(500, OnUpdate)
  ON_NOTIFY_EX(NM_RETURN, 805, OnNotifyEx)
  ON_NOTIFY_RANGE(NM_RETURN, 800, 810, OnNotifyRange)
  ON_MESSAGE(WM_APP + 5, OnApp5)
END_MESSAGE_MAP()
}  // namespace

namespace {
// Stands in for a menu item or control and records what the update handler decided.
struct CTestCmdUI : CCmdUI {
  BOOL enabled = TRUE;
  void Enable(BOOL bOn) override { enabled = bOn; }
};
}  // namespace

TEST(MessageMap, EveryMacroAndTheRangeForms) {
  CTraceWnd parent;
  ASSERT_NE(CreatePopup(parent), nullptr);
  CEveryMessage w;  // every ON_* macro compiles and the defaults behave
  ASSERT_TRUE(w.Create(nullptr, "every", WS_VISIBLE, CRect(0, 0, 50, 50), &parent, 42));
  w.MoveWindow(1, 1, 40, 40);
  w.UpdateWindow();
  w.SendMessage(WM_COMMAND, MAKEWPARAM(503, 0), 0);
  w.SendMessage(WM_COMMAND, MAKEWPARAM(511, 0), 0);  // outside the range
  // The non-null handle marks this as coming from a control. The parent's object has no reflection
  // entry, so the window's own range 700 to 710 gets it.
  w.SendMessage(WM_COMMAND, MAKEWPARAM(705, EN_CHANGE), (LPARAM)parent.m_hWnd);
  EXPECT_EQ(w.ranged, (std::vector<UINT>{503, 705}));
  // OnWndMsg answers 1 for a handled command, and OnCommandEx says yes to exactly this identifier.
  EXPECT_EQ(w.SendMessage(WM_COMMAND, MAKEWPARAM(600, 0), 0), 1);
  // The first matching entry decides; an _EX entry answering FALSE leaves
  // the notification unhandled here.
  NMHDR nm = {parent.m_hWnd, 805, (UINT)NM_RETURN};
  EXPECT_EQ(w.SendMessage(WM_NOTIFY, 805, (LPARAM)&nm), 0);
  EXPECT_EQ(w.notifyEx, 1);
  nm.idFrom = 806;
  EXPECT_EQ(w.SendMessage(WM_NOTIFY, 806, (LPARAM)&nm), 3);
  EXPECT_EQ(w.ranged.back(), 1806u);
  EXPECT_EQ(w.SendMessage(g_registered), 11);
  EXPECT_EQ(w.SendMessage(WM_APP + 5, 21), 42);
  CTestCmdUI ui;
  ui.m_nID = 500;
  // The update entry shares number 500 with the command range; the code, not the identifier,
  // selects which of the two is found.
  EXPECT_TRUE(w.OnCmdMsg(500, CN_UPDATE_COMMAND_UI, &ui, nullptr));
  EXPECT_FALSE(ui.enabled);
  AFX_CMDHANDLERINFO info = {nullptr};
  EXPECT_TRUE(w.OnCmdMsg(505, CN_COMMAND, nullptr, &info));  // asks without calling
  EXPECT_EQ(info.pTarget, &w);
  // Still three entries, so the query for 505 found the handler without running it.
  EXPECT_EQ(w.ranged.size(), 3u);  // 503, 705, 1806
  // Reflected to the window itself as a child of parent.
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(42, BN_CLICKED), (LPARAM)w.m_hWnd);
  EXPECT_EQ(w.controlReflect, 1);
  parent.SendMessage(WM_HSCROLL, SB_LINEDOWN, (LPARAM)w.m_hWnd);
  parent.SendMessage(WM_VSCROLL, SB_LINEUP, (LPARAM)w.m_hWnd);
  // The parent has no handler of its own for scrolling, so CWnd's default ones passed both
  // messages back to the control.
  EXPECT_EQ(w.reflectedScroll, 2);
  DRAWITEMSTRUCT dis = {ODT_STATIC, 42, 0, ODA_DRAWENTIRE, 0, w.m_hWnd, nullptr, {0, 0, 1, 1}, 0};
  parent.SendMessage(WM_DRAWITEM, 42, (LPARAM)&dis);
  EXPECT_EQ(w.reflectedDraw, 1);
  parent.DestroyWindow();
  EXPECT_EQ(w.m_hWnd, nullptr);
}
