// The device pages of both recoveries and the options dialog each page
// opens (see scan_road.h).
#include "app/tests/scan_road.h"

namespace scanroad {
namespace {

// Pages 2, 3 and 4: their buttons, ids, texts and the Full Scan box.
TEST_F(CompleteRoadTest, DevicePagesHaveTheirButtonsAndTexts) {
  struct Case {
    WIZARD_PAGE page;
    UINT option, refresh, image;
    const char* title;
    const char* subtitle;
    const char* column;
  } cases[] = {
      {WIZARD_PAGE_COMPLETE_DEVICE, 1009, 1010, 1011, "Complete Recovery",
       "Select a partition and click NEXT to recover files:", " Partition"},
      {WIZARD_PAGE_LOST_DISK, 1012, 1013, 1014, "Partition Recovery",
       "Select a disk you want to recover and click NEXT:", " Disk"},
      {WIZARD_PAGE_LOST_PARTITION, 1015, 0, 0, "Partition Recovery", "Select a partition and click NEXT to recover:",
       " Partition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.page));
    CDeviceRowsPage* page = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(c.page));
    ASSERT_NE(nullptr, page);
    ASSERT_TRUE(page->GetSafeHwnd());
    for (UINT id : {c.option, c.refresh, c.image}) {
      if (!id) continue;
      HWND button = ::GetDlgItem(page->GetSafeHwnd(), int(id));
      ASSERT_TRUE(button) << id;
      EXPECT_TRUE(::IsWindowEnabled(button)) << id;
      EXPECT_TRUE(::GetWindowLongPtrA(button, GWL_STYLE) & WS_VISIBLE) << id;
    }
    CRect option;
    ::GetWindowRect(::GetDlgItem(page->GetSafeHwnd(), int(c.option)), &option);
    EXPECT_EQ(c.refresh ? 116 : 120, option.Width());
    CString text;
    ASSERT_TRUE(text.LoadString(page->TitleStringId()));
    EXPECT_EQ(c.title, std::string(text));
    ASSERT_TRUE(text.LoadString(page->SubtitleStringId()));
    EXPECT_EQ(c.subtitle, std::string(text));
    char header[32] = {};
    HDITEMA item = {};
    item.mask = HDI_TEXT;
    item.pszText = header;
    item.cchTextMax = sizeof header;
    page->GetDeviceList().GetHeader().SendMessage(HDM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(c.column, std::string(header));
    EXPECT_EQ(c.page == WIZARD_PAGE_LOST_PARTITION, page->m_fullScanBox.GetSafeHwnd() != nullptr);
  }
  // The box alone toggles the controller's full scan.
  CDeviceRowsPage* page4 = dynamic_cast<CDeviceRowsPage*>(Sheet()->GetPage(WIZARD_PAGE_LOST_PARTITION));
  CLostRecoveryPartitionDeviceSelectController* page4c = CLostRecoveryPartitionDeviceSelectController::GetInstance();
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_TRUE(page4c->GetFullScan());
  page4->m_fullScanBox.SendMessage(BM_CLICK);
  EXPECT_FALSE(page4c->GetFullScan());
  EXPECT_EQ(BST_UNCHECKED, page4->m_fullScanBox.GetCheck());
}

// What the options dialog showed when a page's "Option" opened it; a click
// on "Check DATE field of file descriptors", then OK.
struct OptionRun {
  bool seen = false;
  bool rawOnlyEnabled = false;
  bool typeTreeEnabled = false;
  bool fatPageShown = false;
};
OptionRun g_optionRun;

struct ChildById {
  int id;
  HWND found;
};
BOOL CALLBACK MatchChildId(HWND h, LPARAM p) {
  ChildById* s = reinterpret_cast<ChildById*>(p);
  if (::GetDlgCtrlID(h) != s->id) return TRUE;
  s->found = h;
  return FALSE;
}
HWND Descendant(HWND parent, int id) {
  ChildById s = {id, nullptr};
  ::EnumChildWindows(parent, MatchChildId, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

void CALLBACK AnswerOption(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dlg = guitest::FindOwnWindow("Option");
  if (!dlg || !::IsWindowVisible(dlg)) return;
  ::KillTimer(nullptr, timer);
  g_optionRun.seen = true;
  HWND date = Descendant(dlg, IDC_OPT_FAT_DATE);
  g_optionRun.fatPageShown = date && ::IsWindowVisible(date);
  // 1025 stands on every page: the RAW page's is "Recover RAW files only".
  HWND rawPage = ::GetParent(Descendant(dlg, IDC_OPT_RAW_RECOVER));
  g_optionRun.rawOnlyEnabled = ::IsWindowEnabled(::GetDlgItem(rawPage, IDC_OPT_SHARED_CHECK)) != FALSE;
  g_optionRun.typeTreeEnabled = ::IsWindowEnabled(::GetDlgItem(rawPage, IDC_OPT_RAW_TREE)) != FALSE;
  if (date) ::SendMessageA(date, BM_CLICK, 0, 0);
  ::PostMessageA(dlg, WM_COMMAND, IDOK, 0);
}

// "Option" on each page that has one: the dialog opens over the program, a
// changed switch reaches the scan settings; the pages of the partitions a
// scan found keep "Recover RAW files only" and the type tree disabled.
TEST_F(CompleteRoadTest, OptionOnEveryPageChangesTheScanSettings) {
  struct Case {
    WIZARD_PAGE page;
    UINT option;
    bool scanPage;
  } cases[] = {
      {WIZARD_PAGE_DELETE_VOLUME, IDC_PAGE1_OPTION, false},
      {WIZARD_PAGE_COMPLETE_DEVICE, IDC_PAGE2_OPTION, false},
      {WIZARD_PAGE_LOST_DISK, IDC_PAGE3_OPTION, false},
      {WIZARD_PAGE_LOST_PARTITION, IDC_PAGE4_OPTION, false},
      {WIZARD_PAGE_COMPLETE_SCAN_PARTITION, IDC_OPTION_BUTTON, true},
      {WIZARD_PAGE_LOST_SCAN_PARTITION, IDC_OPTION_BUTTON, true},
  };
  SCAN_SETTINGS* settings = GetScanSettings();
  ASSERT_TRUE(settings->RawSettings.bRecoverRawFiles) << "raw recovery starts on";
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.page));
    CWizardPage* page = Sheet()->GetPage(c.page);
    ASSERT_NE(nullptr, page);
    HWND button = ::GetDlgItem(page->GetSafeHwnd(), int(c.option));
    ASSERT_TRUE(button);
    const BOOL before = settings->bCheckDateField;
    g_optionRun = OptionRun();
    ::SetTimer(nullptr, 0, 20, AnswerOption);
    ::SendMessageA(button, BM_CLICK, 0, 0);
    Pump();
    ASSERT_TRUE(g_optionRun.seen) << "no options dialog";
    EXPECT_TRUE(g_optionRun.fatPageShown);
    EXPECT_EQ(!before, !!settings->bCheckDateField) << "OK stores the changed switch";
    EXPECT_EQ(!c.scanPage, g_optionRun.rawOnlyEnabled) << "Recover RAW files only";
    EXPECT_EQ(!c.scanPage, g_optionRun.typeTreeEnabled) << "the raw type tree";
    EXPECT_TRUE(GetMainWindow()->IsWindowEnabled());
    EXPECT_EQ(nullptr, guitest::FindOwnWindow("Option"));
  }
  EXPECT_TRUE(settings->bCheckDateField) << "six clicks: back where it was";
}

}  // namespace
}  // namespace scanroad
