// Dialogs from .rc templates: the modal loop, EndDialog from OnInitDialog
// and from nested pumps, modeless dialogs, data exchange and its checks,
// message boxes through the hook.
#include <gtest/gtest.h>

#include "afx_test_ids.h"
#include "afx_test_support.h"

namespace {
// Messages private to these tests. WM_STEP is posted from OnInitDialog, and WM_STEP2 from OnStep
// just before it starts its own pump.
const UINT WM_STEP = WM_APP + 20;
const UINT WM_STEP2 = WM_APP + 21;

// One dialog with several ways to end, chosen by mode. Set mode before DoModal, because
// OnInitDialog reads it while the window is being created. The counters outlive the window, so a
// test can read them after DoModal returns.
class CModalDlg : public CDialog {
public:
  CModalDlg() : CDialog(IDD_EXCHANGE) {}
  enum Mode { kEndInInit, kEndByPostedMessage, kEndInNestedPump, kEscape } mode = kEndByPostedMessage;
  int preTranslated = 0, steps = 0, nestedReturned = 0;
  BOOL initRan = FALSE;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    initRan = TRUE;
    switch (mode) {
      case kEndInInit: EndDialog(11); break;
      // Posted rather than sent, so the message goes through the queue and the modal loop, where
      // dialog keys are handled, instead of straight to the window procedure.
      case kEscape: PostMessage(WM_KEYDOWN, VK_ESCAPE, 0); break;
      // kEndByPostedMessage and kEndInNestedPump both start here and part only in OnStep.
      default: PostMessage(WM_STEP); break;
    }
    return TRUE;
  }
  BOOL PreTranslateMessage(MSG* pMsg) override {
    // Counts only WM_STEP addressed to the dialog itself, and does so before the base class gets a
    // chance to consume the message.
    if (pMsg->hwnd == m_hWnd && pMsg->message == WM_STEP) ++preTranslated;
    return CDialog::PreTranslateMessage(pMsg);
  }

protected:
  afx_msg LRESULT OnStep(WPARAM, LPARAM) {
    ++steps;
    if (mode == kEndByPostedMessage) {
      EndDialog(42);
    } else if (mode == kEndInNestedPump) {
      // A long operation's pump: dispatch until our own flag says stop.
      PostMessage(WM_STEP2);
      MSG msg;
      // ContinueModal turns false once OnStep2 has called EndDialog. The pass limit, with its 1 ms
      // sleeps, keeps a lost WM_STEP2 from hanging the test run.
      for (int i = 0; i < 1000 && ContinueModal(); ++i) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
          PreTranslateMessage(&msg);
          ::DispatchMessageA(&msg);
        }
        ::Sleep(1);
      }
      // The window may already be on its way out here, but the object lives on the test's stack,
      // so its members can still be written.
      nestedReturned = 1;
    }
    return 0;
  }
  // Runs inside OnStep's pump, two loops deep. The 7 has to survive until OnStep returns and the
  // outer modal loop notices that it should stop.
  afx_msg LRESULT OnStep2(WPARAM, LPARAM) {
    EndDialog(7);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CModalDlg, CDialog)
  ON_MESSAGE(WM_STEP, OnStep)
  ON_MESSAGE(WM_STEP2, OnStep2)
END_MESSAGE_MAP()
}  // namespace

TEST(ModalDialog, EndedByAPostedMessageThroughTheFrameworkLoop) {
  CModalDlg dlg;
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_TRUE(dlg.initRan);
  EXPECT_EQ(dlg.steps, 1);
  EXPECT_EQ(dlg.preTranslated, 1);  // the loop pre-translates what it pumps
  // The object outlives its window, and the handle must be cleared by the time DoModal returns.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(ModalDialog, EndDialogInOnInitDialogNeverEntersTheLoop) {
  CModalDlg dlg;
  dlg.mode = CModalDlg::kEndInInit;
  // The result is set while the dialog is still being created, and DoModal must hand back that 11.
  EXPECT_EQ(dlg.DoModal(), 11);
  EXPECT_EQ(dlg.preTranslated, 0);
  // Drains what the short-lived dialog left in the thread's queue, so that it does not spill into
  // the next test.
  PumpPending();
}

TEST(ModalDialog, EndDialogFromANestedPump) {
  CModalDlg dlg;
  dlg.mode = CModalDlg::kEndInNestedPump;
  EXPECT_EQ(dlg.DoModal(), 7);
  EXPECT_EQ(dlg.nestedReturned, 1);
}

TEST(ModalDialog, EscapeCancelsThroughIsDialogMessage) {
  CModalDlg dlg;
  dlg.mode = CModalDlg::kEscape;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(ModalDialog, OwnerIsDisabledWhileRunning) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  // Samples the owner's state from inside DoModal, the only time it should be disabled.
  // CModalDlg's OnInitDialog is not called, so no WM_STEP is posted.
  struct CCheckDlg : CModalDlg {
    CWnd* pOwner = nullptr;
    // Starts as TRUE so that the check fails if OnInitDialog never runs.
    BOOL ownerEnabled = TRUE;
    BOOL OnInitDialog() override {
      ownerEnabled = pOwner->IsWindowEnabled();
      EndDialog(1);
      return TRUE;
    }
  } dlg;
  // CModalDlg's constructor takes no parent, so the owner is set directly, and this must happen
  // before DoModal uses it.
  dlg.m_pParentWnd = &owner;
  dlg.pOwner = &owner;
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_FALSE(dlg.ownerEnabled);
  EXPECT_TRUE(owner.IsWindowEnabled());
  owner.DestroyWindow();
}

// ---------------------------------------------------------------------------
// Data exchange

namespace {
// Counts the WM_SETTEXT messages that reach the control, which shows whether an exchange wrote the
// text or left it alone.
class CCountingEdit : public CEdit {
public:
  int sets = 0;

protected:
  afx_msg LRESULT OnSetText(WPARAM, LPARAM) {
    ++sets;
    // Passes the message on to the edit control. Without this the count would rise but the text
    // would not change.
    return Default();
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCountingEdit, CEdit)
  ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

class COwnerButton : public CButton {
public:
  int draws = 0;
  // Paints nothing. The parent receives WM_DRAWITEM, and the call arrives here only if the
  // framework routes it to the object bound to the control.
  void DrawItem(LPDRAWITEMSTRUCT) override { ++draws; }
};

// Each UpdateData call runs DoDataExchange once: FALSE copies members to controls, TRUE copies
// controls to members and checks them. The starting values pass their own checks.
class CExchangeDlg : public CDialog {
public:
  CExchangeDlg() : CDialog(IDD_EXCHANGE) {}
  int nameChanges = 0;
  CString m_name = "alpha";
  int m_count = 5;
  int m_flag = 1;
  ULONGLONG m_big = 12345678901234ULL;
  UINT m_unsigned = 7;
  CCountingEdit m_nameEdit;
  COwnerButton m_owner;
  int m_maxChars = 10;
  void DoDataExchange(CDataExchange* pDX) override {
    // Binding comes before the DDX_Text on the same control, so the WM_SETTEXT from that exchange
    // already passes through CCountingEdit.
    DDX_Control(pDX, IDC_NAME, m_nameEdit);
    DDX_Control(pDX, IDC_OWNERBTN, m_owner);
    DDX_Text(pDX, IDC_NAME, m_name);
    // A DDV call must directly follow the DDX call for its control, because a failed check puts
    // the focus back on the control exchanged last.
    DDV_MaxChars(pDX, m_name, m_maxChars);
    DDX_Text(pDX, IDC_COUNT, m_count);
    DDV_MinMaxInt(pDX, m_count, 1, 10);
    DDX_Check(pDX, IDC_FLAG, m_flag);
    DDX_Text(pDX, IDC_BIG, m_big);
    DDX_Text(pDX, IDC_UNSIGNED, m_unsigned);
  }

protected:
  afx_msg void OnNameChange() { ++nameChanges; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CExchangeDlg, CDialog)
  ON_EN_CHANGE(IDC_NAME, OnNameChange)
END_MESSAGE_MAP()

CString Text(CWnd& dlg, int id) {
  CString s;
  dlg.GetDlgItemText(id, s);
  return s;
}
}  // namespace

TEST(DataExchange, RoundTripAndChecks) {
  CExchangeDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_EXCHANGE));  // modeless: OnInitDialog exchanges to the controls
  EXPECT_EQ(dlg.m_nameEdit.m_hWnd, dlg.GetDlgItem(IDC_NAME)->m_hWnd);
  EXPECT_STREQ(Text(dlg, IDC_NAME), "alpha");
  EXPECT_STREQ(Text(dlg, IDC_COUNT), "5");
  EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_FLAG), 1u);
  // Too large for 32 bits, so this also shows that the ULONGLONG overload formats the full value.
  EXPECT_STREQ(Text(dlg, IDC_BIG), "12345678901234");
  EXPECT_STREQ(Text(dlg, IDC_UNSIGNED), "7");
  EXPECT_EQ(dlg.SendDlgItemMessage(IDC_NAME, EM_GETLIMITTEXT), 10);  // from DDV_MaxChars
  // Unchanged values are not written again.
  int sets = dlg.m_nameEdit.sets;
  EXPECT_TRUE(dlg.UpdateData(FALSE));
  EXPECT_EQ(dlg.m_nameEdit.sets, sets);
  dlg.m_name = "beta";
  // Taken after Create, which may already have caused changes, so the checks below compare
  // differences and not totals.
  int changes = dlg.nameChanges;
  EXPECT_TRUE(dlg.UpdateData(FALSE));
  EXPECT_EQ(dlg.m_nameEdit.sets, sets + 1);
  EXPECT_EQ(dlg.nameChanges, changes);  // the exchange's own change is not reported
  dlg.SetDlgItemText(IDC_NAME, "beta2");
  // A change made outside UpdateData is reported, so the suppression ends with the exchange.
  EXPECT_EQ(dlg.nameChanges, changes + 1);

  dlg.SetDlgItemText(IDC_NAME, "gamma");
  // Blanks around the number are accepted, and the member becomes 9.
  dlg.SetDlgItemText(IDC_COUNT, " 9 ");
  dlg.CheckDlgButton(IDC_FLAG, 0);
  // The largest ULONGLONG, 2^64 - 1. The 4000000000 below is above INT_MAX, so it has to be parsed
  // as unsigned.
  dlg.SetDlgItemText(IDC_BIG, "18446744073709551615");
  dlg.SetDlgItemText(IDC_UNSIGNED, "4000000000");
  {
    MessageBoxRecorder boxes;
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_TRUE(boxes.boxes.empty());
  }
  EXPECT_STREQ(dlg.m_name, "gamma");
  EXPECT_EQ(dlg.m_count, 9);
  EXPECT_EQ(dlg.m_flag, 0);
  EXPECT_EQ(dlg.m_big, 18446744073709551615ULL);
  EXPECT_EQ(dlg.m_unsigned, 4000000000u);

  // Each row spoils one control and names the message expected for it. Several sit just past a
  // limit: 0 and 11 around the range 1 to 10, 11 characters against 10, and 4294967296, which is
  // 2^32 and one more than a UINT holds.
  struct Bad {
    int id;
    const char* text;
    const char* message;
  } cases[] = {
      {IDC_COUNT, "12x", "Please enter an integer."},
      {IDC_COUNT, "", "Please enter an integer."},
      {IDC_COUNT, "11", "Please enter an integer between 1 and 10."},
      {IDC_COUNT, "0", "Please enter an integer between 1 and 10."},
      {IDC_NAME, "abcdefghijk", "Enter no more than 10 characters."},
      {IDC_BIG, "-1", "Please enter a positive integer."},
      {IDC_UNSIGNED, "4294967296", "Please enter a positive integer."},
  };
  for (const Bad& c : cases) {
    // Puts valid values everywhere first, so only this row's text is wrong. Otherwise a bad count
    // left by an earlier row would stop the exchange before IDC_BIG was reached.
    dlg.SetDlgItemText(IDC_NAME, "ok");
    dlg.SetDlgItemText(IDC_COUNT, "3");
    dlg.SetDlgItemText(IDC_BIG, "1");
    dlg.SetDlgItemText(IDC_UNSIGNED, "1");
    dlg.SendDlgItemMessage(IDC_NAME, EM_SETLIMITTEXT, 100);
    dlg.SetDlgItemText(c.id, c.text);
    MessageBoxRecorder boxes;
    EXPECT_FALSE(dlg.UpdateData(TRUE)) << c.text;
    // The first failure ends the exchange, so there is exactly one box. ASSERT stops the test here
    // because boxes[0] is read next.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes.boxes[0].text, c.message);
    EXPECT_EQ(boxes.boxes[0].caption, "AfxTests");
    EXPECT_TRUE(boxes.boxes[0].type & MB_ICONEXCLAMATION);
    EXPECT_EQ(::GetFocus(), dlg.GetDlgItem(c.id)->m_hWnd) << c.text;  // back on the offending field
  }
  // OnOK with a bad value keeps the dialog.
  dlg.SetDlgItemText(IDC_COUNT, "99");
  {
    MessageBoxRecorder boxes;
    // IDOK leads to OnOK, which runs UpdateData(TRUE). The 99 fails the range check, so the dialog
    // is not closed.
    dlg.SendMessage(WM_COMMAND, IDOK, 0);
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  EXPECT_TRUE(::IsWindow(dlg.m_hWnd));
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_EQ(dlg.m_nameEdit.m_hWnd, nullptr);  // the controls let go with the dialog
}

TEST(DataExchange, OwnerDrawnControlBoundByDdxIsDrawnByItsObject) {
  CExchangeDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_EXCHANGE));
  // A hidden window gets no painting. UpdateWindow then sends WM_PAINT directly, so the count is
  // ready without pumping messages.
  dlg.ShowWindow(SW_SHOWNOACTIVATE);
  dlg.m_owner.Invalidate();
  dlg.m_owner.UpdateWindow();
  // At least one, because showing the dialog may already have drawn the button once.
  EXPECT_GE(dlg.m_owner.draws, 1);
  dlg.DestroyWindow();
}

namespace {
// Kept outside the class because the object is gone by the time the test looks.
int g_modelessDeleted = 0;
// Owns itself: PostNcDestroy, the last call the window makes on its object, deletes it. Instances
// must therefore come from new.
class CModeless : public CDialog {
public:
  ~CModeless() override { ++g_modelessDeleted; }
  void PostNcDestroy() override { delete this; }
  // The default OnCancel calls EndDialog, which hides a modeless dialog but does not destroy it.
  void OnCancel() override { DestroyWindow(); }
};
}  // namespace

TEST(ModelessDialog, ChildPageAndSelfDeletion) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr));
  g_modelessDeleted = 0;
  CModeless* dlg = new CModeless;
  ASSERT_TRUE(dlg->Create(IDD_EXCHANGE, &host));
  // Saved now, because dlg dangles once the IDCANCEL below has been handled.
  HWND h = dlg->m_hWnd;
  EXPECT_EQ(::GetWindow(h, GW_OWNER), host.m_hWnd);
  dlg->SendMessage(WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(g_modelessDeleted, 1);
  EXPECT_FALSE(CDialog().Create(9999, &host));  // no such template
  host.DestroyWindow();
}

TEST(MessageBoxes, GoThroughTheHookWithTheAppTitle) {
  // Answers IDYES to each box, even those with only an OK button, so the checks show that the
  // hook's answer is returned unchanged.
  MessageBoxRecorder boxes(IDYES);
  EXPECT_EQ(AfxMessageBox("Quit?", MB_YESNO), IDYES);
  EXPECT_EQ(AfxMessageBox(IDS_GREETING, MB_OK | MB_ICONSTOP), IDYES);
  CWnd w;
  ASSERT_TRUE(w.CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(w.MessageBox("text", "Own caption", MB_OK), IDYES);
  EXPECT_EQ(w.MessageBox("text"), IDYES);
  w.DestroyWindow();
  ASSERT_EQ(boxes.boxes.size(), 4u);
  EXPECT_EQ(boxes.boxes[0].caption, "AfxTests");
  EXPECT_EQ(boxes.boxes[0].type, (UINT)(MB_YESNO | MB_ICONQUESTION));  // a question gets its icon
  // The string comes from the resource as it is: its format specifiers are not expanded.
  EXPECT_EQ(boxes.boxes[1].text, "Hello %s, %d times");
  EXPECT_EQ(boxes.boxes[1].type, (UINT)(MB_OK | MB_ICONSTOP));
  EXPECT_EQ(boxes.boxes[2].caption, "Own caption");
  // With no caption given, the application's name is used.
  EXPECT_EQ(boxes.boxes[3].caption, "AfxTests");
}

namespace {
class CTestPage : public CPropertyPage {
public:
  CTestPage() : CPropertyPage(IDD_PAGE) {}
  int m_value = 17;
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, IDC_PAGE_EDIT, m_value);
    DDV_MinMaxInt(pDX, m_value, 0, 100);
  }
};
}  // namespace

TEST(PropertyPage, APlainChildDialog) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr));
  CTestPage page;
  ASSERT_TRUE(page.Create(IDD_PAGE, &host));
  EXPECT_TRUE(page.GetStyle() & WS_CHILD);
  EXPECT_EQ(page.GetParent(), &host);
  EXPECT_STREQ(Text(page, IDC_PAGE_EDIT), "17");
  // Activation loads the controls from the members. OnKillActive goes the other way and returns
  // FALSE when a check fails, as 640 does against the limit of 100.
  EXPECT_TRUE(page.OnSetActive());
  page.SetDlgItemText(IDC_PAGE_EDIT, "64");
  EXPECT_TRUE(page.OnKillActive());
  EXPECT_EQ(page.m_value, 64);
  page.SetDlgItemText(IDC_PAGE_EDIT, "640");
  {
    MessageBoxRecorder boxes;
    EXPECT_FALSE(page.OnKillActive());
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  page.SendMessage(WM_COMMAND, IDCANCEL, 0);  // a page's Cancel does not end it
  EXPECT_TRUE(::IsWindow(page.m_hWnd));
  // Destroying the host destroys its child page too, and the page object on the stack must drop
  // its handle.
  host.DestroyWindow();
  EXPECT_EQ(page.m_hWnd, nullptr);
}
