// Shows the controls for review screenshots: the browser on the NTFS fixture
// in its list view, the browser on the pictures fixture in its thumbnail
// view, and a device list; each in a window of its own, named for the
// screenshot script. Ends by itself after the seconds given (default 30).
#include <cstdlib>
#include <memory>

#include "res/resource.h"
#include "uicontrol/deviceselectctrl/device_select_ctrl.h"
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"
#include "uicontrol/public/gdiplus_use.h"
#include "uicontrol/tests/browser_fixture.h"

namespace {

// The loaded images and root folders are members because the browser windows go on using them
// after InitInstance has returned.
class CReviewApp : public CWinApp {
 public:
  CReviewApp() : CWinApp("Browser review") {}
  BOOL InitInstance() override;
  int ExitInstance() override;

 private:
  CWnd* Frame(const char* title, int x, int y, int w, int h);
  void ShowBrowser(const char* title, guitest::ImageTree& tree, const char* folder, bool thumbnails, int x, int y);

  // Zero means GDI+ was not started, and ExitInstance then skips the shutdown.
  ULONG_PTR m_gdiplus = 0;
  guitest::ImageTree m_ntfs, m_pictures;
  // One root folder for each browser, with m_rootsUsed as the next free slot. ShowBrowser does not
  // check the bound, so it may be called at most twice.
  std::unique_ptr<guitest::RootFolder> m_roots[2];
  CDeviceSelectCtrl m_devices;
  int m_rootsUsed = 0;
};

CReviewApp theApp;

void CALLBACK EndReview(HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(0); }

CWnd* CReviewApp::Frame(const char* title, int x, int y, int w, int h) {
  CWnd* wnd = new CWnd;
  // The window class takes a system colour index plus one in place of a brush handle.
  wnd->CreateEx(0, AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW), (HBRUSH)(COLOR_WINDOW + 1)), title,
                WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE | WS_CLIPCHILDREN, x, y, w, h, nullptr, nullptr);
  return wnd;
}

void CReviewApp::ShowBrowser(const char* title, guitest::ImageTree& tree, const char* folder, bool thumbnails, int x,
                             int y) {
  CWnd* frame = Frame(title, x, y, 780, 520);
  CRect rc;
  frame->GetClientRect(&rc);
  auto* container = new CFileSelectCtrlContainer;
  container->Create(nullptr, "", 0x56000000, rc, frame);
  CFileTreeCtrl* t = container->GetFileTreeCtrl();
  CFileListCtrl* l = container->GetFileListCtrl();
  // The pictures, buttons and source device are set up first, and SetRoot below then fills a
  // browser that is ready to show its nodes.
  t->GetTree().SetImageLists(IDB_LIST_CHECKS, IDB_FOLDER_PICTURES);
  l->m_reportList.CreateStateImageList(IDB_LIST_CHECKS);
  l->CreateViewButton();
  l->CreateSelectButton();
  l->CreateDeselectButton();
  l->CreateStateButton();
  l->SetSourceDevice(tree.device.get());
  m_roots[m_rootsUsed].reset(new guitest::RootFolder);
  m_roots[m_rootsUsed]->Add(tree.fs);
  t->SetRoot(m_roots[m_rootsUsed]->root);
  ++m_rootsUsed;
  // If the image has no such folder, the browser still opens, with nothing selected or checked.
  if (CFileNode* f = guitest::ChildNamed(tree.fs, folder)) {
    HTREEITEM item = t->GetTree().FindNodeItem(f);
    t->GetTree().SelectItem(item);
    t->ToggleFolderCheck(item);
  }
  if (thumbnails) l->ShowThumbnailView();
}

BOOL CReviewApp::InitInstance() {
  INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
  InitCommonControlsEx(&icc);
  ::CoInitialize(nullptr);
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_gdiplus, &input, nullptr);
  // A fixture that does not load only costs its own window; the other browser and the device list
  // still appear.
  if (m_ntfs.Load("ntfs.img")) ShowBrowser("Browser list view", m_ntfs, "Documents", false, 0, 0);
  if (m_pictures.Load("pictures.img")) ShowBrowser("Browser thumbnail view", m_pictures, "Pictures", true, 800, 0);

  CWnd* frame = Frame("Device list", 0, 540, 680, 300);
  CRect rc;
  frame->GetClientRect(&rc);
  m_devices.Create(nullptr, nullptr, 0, rc, frame, 1200);
  // The size message is sent by hand with the frame's client size, so the control lays itself out
  // for it.
  m_devices.SendMessage(WM_SIZE, 0, MAKELPARAM(rc.Width(), rc.Height()));
  DEVICE_BITMAP bitmaps = {{IDB_DEVICE_FLOPPY, IDB_DEVICE_DISK, IDB_DEVICE_VOLUME, IDB_DEVICE_PARTITION,
                            IDB_DEVICE_IMAGE, IDB_DEVICE_PREVIOUS, IDB_DEVICE_REMOVABLE}};
  m_devices.SetDeviceBitmap(bitmaps);
  // The sizes are sector counts: 5860533168 x 512 bytes is about 3 TB, as the row's text says.
  // That count does not fit in 32 bits, hence UINT64_C.
  const DEVICE_INFO rows[] = {
      {DEVICE_ICON_VOLUME, "C:", 83886080, "NTFS  LMXNTFS", nullptr},
      {DEVICE_ICON_DISK, "Disk 0", UINT64_C(5860533168), "3 TB disk\nMBR, 2 partitions", nullptr},
      {DEVICE_ICON_REMOVABLE, "E:", 3911680, "FAT32  USB", nullptr},
      {DEVICE_ICON_PREVIOUS_RESULT, "Previous Recovery...", 0, "", nullptr},
  };
  for (const DEVICE_INFO& d : rows) m_devices.AddDevice(&d);
  // A made-up click at x = 10, y = 70 in the view's own coordinates.
  m_devices.GetView()->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 70));
  m_pMainWnd = frame;

  const char* s = std::getenv("LMX_REVIEW_SECONDS");
  // A value of 5 gives a 5000 ms timer. Text that is not a number gives 0, so the program ends
  // almost at once.
  const UINT seconds = s ? static_cast<UINT>(std::atoi(s)) : 30;
  ::SetTimer(nullptr, 0, seconds * 1000, EndReview);
  // TRUE lets the message loop start; it runs until EndReview posts the quit message.
  return TRUE;
}

int CReviewApp::ExitInstance() {
  if (m_gdiplus) Gdiplus::GdiplusShutdown(m_gdiplus);
  return CWinApp::ExitInstance();
}

}  // namespace
