// The disk-image wizards in the test process: the creation wizard over the
// fixture MBR disk and a large made-up device, and the open wizard over
// images it wrote, each run modally and driven by messages from a timer.
// Message boxes, file dialogs and the free-space query go through hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/controller/complete_device_controller.h"
#include "app/controller/delete_volume_controller.h"
#include "app/controller/disk_image_choice.h"
#include "app/controller/lost_disk_controller.h"
#include "app/controller/recovery_mode_controller.h"
#include "app/controller/save_controllers.h"
#include "app/image_snapshot_dlg.h"
#include "app/imagewizard/image_disk_master_dlg.h"
#include "app/imagewizard/open_disk_image_dlg.h"
#include "app/resource_text.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/text_fit.h"
#include "recovery/disk_image.h"
#include "recovery/rescue_imager.h"
#include "recovery/rescue_plan.h"
#include "recovery/state_sections.h"
#include "recovery/tests/silent_compress_callback.h"
#include "res/imagewizard_resource.h"
#include "res/resource.h"
#include "storage/file_handle.h"
#include "storage/images/virtual_disk.h"
#include "storage/read_queue.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

CWinApp theTestApp(nullptr);

namespace {

struct Box {
  std::string text;
  UINT type;
};
std::vector<Box> g_boxes;
// Answers by the text's first words; IDOK otherwise.
std::function<int(const std::string&)> g_answer;
// The file dialog's answer: a path, or empty for Cancel.
std::function<std::string(CFileDialog&)> g_file;
// Free bytes by folder; unset folders have plenty.
std::function<uint64_t(const std::string&)> g_free;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    theTestApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
    INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
    InitCommonControlsEx(&icc);
    AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT type) {
      g_boxes.push_back({text ? text : "", type});
      return g_answer ? g_answer(text ? text : "") : IDOK;
    });
    AfxSetFileDialogHook([](CFileDialog& dlg) -> INT_PTR {
      const std::string path = g_file ? g_file(dlg) : std::string();
      if (path.empty()) return IDCANCEL;
      dlg.SetResult(path.c_str());
      return IDOK;
    });
    SetImageFreeSpaceQuery([](LPCSTR folder, uint64_t* bytes) {
      *bytes = g_free ? g_free(folder ? folder : "") : (1ull << 40);
      return TRUE;
    });
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

void Pump() {
  MSG msg;
  for (int i = 0; i < 10000 && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (!AfxPreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
}

// Runs the dialog modally; the script runs once inside its loop. A script
// that returns with the dialog still open ends it.
std::function<void()> g_script;
CDialog* g_modal = nullptr;
void CALLBACK RunScript(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  std::function<void()> s = std::move(g_script);
  g_script = nullptr;
  if (s) s();
  if (g_modal->GetSafeHwnd()) g_modal->EndDialog(IDCANCEL);
}
void RunModal(CDialog& dlg, std::function<void()> script) {
  g_script = std::move(script);
  g_modal = &dlg;
  ::SetTimer(nullptr, 0, 1, RunScript);
  dlg.DoModal();
  g_modal = nullptr;
}

void Click(CWnd* parent, int id) {
  HWND b = ::GetDlgItem(parent->GetSafeHwnd(), id);
  ASSERT_NE(nullptr, b) << id;
  ::SendMessageA(parent->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
}
std::string Text(CWnd* parent, int id) {
  char buf[512] = {};
  ::GetDlgItemTextA(parent->GetSafeHwnd(), id, buf, sizeof buf);
  return buf;
}
void Type(CWnd* parent, int id, const std::string& text) { ::SetDlgItemTextA(parent->GetSafeHwnd(), id, text.c_str()); }
bool Enabled(CWnd* parent, int id) { return ::IsWindowEnabled(::GetDlgItem(parent->GetSafeHwnd(), id)) != 0; }

std::vector<uint8_t> DeviceBytes(IStorageDevice* d, uint64_t first, uint64_t count, BOOL* ok) {
  std::vector<uint8_t> out(count * 512);
  *ok = TRUE;
  for (uint64_t s = 0; s < count; s += 1000) {
    const uint64_t n = std::min<uint64_t>(1000, count - s);
    if (!d->ReadSectors(out.data() + s * 512, first + s, n)) *ok = FALSE;
  }
  return out;
}

void RemoveFolder(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolder(dir + name + "\\");
      else
        ::DeleteFileA((dir + name).c_str());
    } while (::FindNextFileA(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryA(dir.c_str());
}

std::vector<std::string> FolderFiles(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA((dir + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = fd.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(h, &fd));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A device of any size whose sectors hold their own number.
class LargeDevice : public IStorageDevice {
 public:
  explicit LargeDevice(uint64_t sectors) : m_sectors(sectors) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    for (uint64_t i = 0; i < count; ++i) {
      std::memset(buffer + i * 512, 0, 512);
      const uint64_t s = first + i;
      std::memcpy(buffer + i * 512, &s, sizeof s);
    }
    return first + count <= m_sectors;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  uint64_t m_sectors;
};

// Captures a window with its children into a BMP under LMX_SCREENSHOT_DIR.
void Screenshot(CWnd* wnd, const std::string& name) {
  const char* dir = std::getenv("LMX_SCREENSHOT_DIR");
  if (!dir || !*dir || !wnd->GetSafeHwnd()) return;
  wnd->ShowWindow(SW_SHOW);
  ::SetWindowPos(wnd->GetSafeHwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  wnd->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  ::Sleep(150);
  Pump();
  CRect rc;
  wnd->GetWindowRect(&rc);
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rc.Width();
  bi.bmiHeader.biHeight = rc.Height();
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, rc.Width(), rc.Height(), screen, rc.left, rc.top, SRCCOPY);
  ::SelectObject(mem, old);
  const int stride = ((rc.Width() * 3 + 3) / 4) * 4;
  const uint32_t imageBytes = static_cast<uint32_t>(stride * rc.Height());
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + imageBytes;
  std::vector<uint8_t> file(fh.bfSize);
  std::memcpy(file.data(), &fh, sizeof fh);
  std::memcpy(file.data() + sizeof fh, &bi.bmiHeader, sizeof bi.bmiHeader);
  std::memcpy(file.data() + fh.bfOffBits, bits, imageBytes);
  lmxtest::WriteFileBytes(std::string(dir) + "\\" + name + ".bmp", file.data(), file.size());
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
}

class ImageWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    g_answer = nullptr;
    g_file = nullptr;
    g_free = nullptr;
    dir_ = lmxtest::MakeTempDir("image-wizard");
  }
  void TearDown() override { RemoveFolder(dir_); }

  bool BoxShown(UINT id) {
    const std::string want = static_cast<LPCSTR>(LoadResourceText(id));
    for (const Box& b : g_boxes)
      if (b.text == want) return true;
    return false;
  }
  std::string dir_;
};

std::unique_ptr<CImageFileDevice> MbrDisk() {
  std::unique_ptr<CImageFileDevice> d(new CImageFileDevice(lmxtest::FixturePath("mbr.img").c_str()));
  d->Open();
  return d;
}

}  // namespace

// The simple road over the whole MBR disk: the image reads back byte for
// byte at the disk's exact size; an existing file at a typed path is refused
// by the check and left as it was.
TEST_F(ImageWizardTest, SimpleRoadImagesTheWholeDisk) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  const std::string existing = dir_ + "existing.kqi";
  const std::string keep = "an image of something else";
  lmxtest::WriteFileBytes(existing, keep.data(), keep.size());
  const std::string index = dir_ + "disk.kqi";

  CImageDiskMasterDlg wizard(disk.get(), "Test disk 0 (MBR)", 255);
  RunModal(wizard, [&] {
    EXPECT_EQ(0, wizard.GetCurrentStep());
    EXPECT_EQ("Disk Image Wizard", std::string(wizard.Banner().GetTitle()));
    EXPECT_EQ("Test disk 0 (MBR)", Text(wizard.GetPage(0), IDC_IMAGE_SOURCE_TITLE));
    EXPECT_FALSE(Enabled(&wizard, IDC_IMAGE_BACK));
    Screenshot(&wizard, "create-0-welcome");
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(2, wizard.GetCurrentStep());
    EXPECT_EQ("Disk Image Destination File", std::string(wizard.Banner().GetTitle()));

    // A typed name that exists had no overwrite prompt: refused, untouched.
    Type(wizard.GetPage(2), IDC_IMAGE_PATH, existing);
    Click(&wizard, IDC_IMAGE_NEXT);
    EXPECT_EQ(2, wizard.GetCurrentStep());
    EXPECT_TRUE(BoxShown(IDS_IMAGE_CHECK_PATH));
    std::vector<uint8_t> still = lmxtest::ReadFileBytes(existing);
    EXPECT_EQ(keep, std::string(still.begin(), still.end()));
    EXPECT_EQ((std::vector<std::string>{"existing.kqi"}), FolderFiles(dir_));  // no probe left behind

    // Chosen in the save dialog, whose overwrite prompt asked: the check
    // passes, and only a run would replace the file. A cancelled dialog
    // leaves the path as it was.
    g_file = [&](CFileDialog& dlg) {
      EXPECT_FALSE(dlg.m_bOpenFileDialog);
      EXPECT_NE(0u, dlg.m_ofn.Flags & OFN_OVERWRITEPROMPT);
      return existing;
    };
    Click(wizard.GetPage(2), IDC_IMAGE_BROWSE);
    EXPECT_EQ(existing, Text(wizard.GetPage(2), IDC_IMAGE_PATH));
    g_file = nullptr;
    Click(wizard.GetPage(2), IDC_IMAGE_BROWSE);
    EXPECT_EQ(existing, Text(wizard.GetPage(2), IDC_IMAGE_PATH));
    Click(&wizard, IDC_IMAGE_NEXT);
    EXPECT_EQ(1, wizard.GetCurrentStep());
    still = lmxtest::ReadFileBytes(existing);
    EXPECT_EQ(keep, std::string(still.begin(), still.end()));
    Click(&wizard, IDC_IMAGE_BACK);
    ASSERT_EQ(2, wizard.GetCurrentStep());

    // The path rule: ".kqi" is added to a name without it.
    Type(wizard.GetPage(2), IDC_IMAGE_PATH, dir_ + "disk");
    Screenshot(&wizard, "create-2-destination");
    g_boxes.clear();
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(index, Text(wizard.GetPage(2), IDC_IMAGE_PATH));
    EXPECT_EQ((std::vector<std::string>{"existing.kqi"}), FolderFiles(dir_));  // nothing written before the run
    CWnd* summary = wizard.GetPage(1);
    EXPECT_EQ("Test disk 0 (MBR)", Text(summary, IDC_SUMMARY_SOURCE));
    EXPECT_EQ(std::to_string(sectors / 2048) + "  MB", Text(summary, IDC_SUMMARY_SIZE));
    EXPECT_EQ("0---" + std::to_string(sectors - 1) + "   Sectors", Text(summary, IDC_SUMMARY_REGION));
    EXPECT_EQ("None", Text(summary, IDC_SUMMARY_LEVEL));  // the simple road still compresses
    EXPECT_EQ("Next >", Text(&wizard, IDC_IMAGE_NEXT));
    Screenshot(&wizard, "create-1-summary");
    // The free-space watch runs at the first block's pump: the page mid-run.
    bool shot = false;
    std::vector<char> cells;
    g_free = [&](const std::string&) -> uint64_t {
      if (wizard.GetCurrentStep() == 5 && !shot) {
        shot = true;
        cells = wizard.RunPage().GetMapBar().Cells();
        Screenshot(&wizard, "create-5-run");
      }
      return 1ull << 40;
    };
    wizard.RunPage().PostMessage(WM_TIMER, 2, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
    EXPECT_TRUE(shot);
    // The passes ended within a moment: the bar shows where they ended, not their first read.
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(std::vector<char>(cells.size(), kCellFinished), cells);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    EXPECT_EQ(index.size() > 40 ? index.substr(0, 40) + "........." : index, Text(wizard.GetPage(6), IDC_SUCCESS_PATH));
    EXPECT_TRUE(Enabled(&wizard, IDC_IMAGE_NEXT));
    EXPECT_EQ("Finish", Text(&wizard, IDC_IMAGE_NEXT)) << "the last page's button ends the wizard";
    EXPECT_EQ(wizard.RunPage().GetBlocksWritten(), (sectors + 255) / 256);
    Screenshot(&wizard, "create-6-success");
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  EXPECT_TRUE(wizard.bOpenInDeviceList);
  EXPECT_STREQ(index.c_str(), wizard.m_summary.szImagePath);
  EXPECT_EQ(0u, wizard.m_summary.u64FirstSector);
  EXPECT_EQ(sectors - 1, wizard.m_summary.u64LastSector);

  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_TRUE(image.CheckParts());
  ASSERT_EQ(sectors, image.GetTotalSectors());
  BOOL ok1, ok2;
  EXPECT_EQ(lmxtest::Sha256Hex(DeviceBytes(disk.get(), 0, sectors, &ok1)),
            lmxtest::Sha256Hex(DeviceBytes(&image, 0, sectors, &ok2)));
  EXPECT_TRUE(ok2);
  CImageFile files;
  ASSERT_TRUE(files.OpenIndex(index.c_str(), FILE_HANDLE_READ));
  EXPECT_EQ(COMPRESS_METHOD_ZLIB, files.GetCompressionMethod());
}

// A disk that fails some sectors, imaged on the simple road: the image holds
// every readable sector, the run and last pages say how many could not be
// read, and the list beside the image names exactly them.
TEST_F(ImageWizardTest, AFailingDiskKeepsEveryReadableSectorAndListsTheOthers) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("mbr.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  scripted.badSectors = {100, 5000, 5001, 40000};
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  ASSERT_GT(sectors, 40000u);
  const std::string index = dir_ + "failing.kqi";
  CImageDiskMasterDlg wizard(disk.get(), "Failing disk", 255);
  RunModal(wizard, [&] {
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(2, wizard.GetCurrentStep());
    Type(wizard.GetPage(2), IDC_IMAGE_PATH, index);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    EXPECT_EQ("4", Text(wizard.GetPage(5), IDC_IMAGE_UNREADABLE));  // the run page's count
    EXPECT_EQ("Disk Image created, but not every sector could be read", Text(wizard.GetPage(6), IDC_SUCCESS_TITLE));
    EXPECT_EQ("4 sectors could not be read and are stored as zeros. They are listed in failing.unreadable.txt.",
              Text(wizard.GetPage(6), IDC_SUCCESS_UNREADABLE));
    Screenshot(&wizard, "create-6-success-unreadable");
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  const std::vector<uint8_t> list = lmxtest::ReadFileBytes(dir_ + "failing.unreadable.txt");
  EXPECT_EQ("100\r\n5000-5001\r\n40000\r\n", std::string(list.begin(), list.end()));
  scripted.badSectors.clear();
  BOOL ok1, ok2;
  std::vector<uint8_t> expected = DeviceBytes(disk.get(), 0, sectors, &ok1);
  ASSERT_TRUE(ok1);
  for (uint64_t s : {100, 5000, 5001, 40000}) std::fill_n(expected.begin() + s * 512, 512, 0);
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors());
  EXPECT_TRUE(expected == DeviceBytes(&image, 0, sectors, &ok2));
  EXPECT_FALSE(ok2);  // the listed sectors read as failed from the image too
}

namespace {
void Choose(CWnd* page, int check, int list, int index) {
  ::SendMessageA(::GetDlgItem(page->GetSafeHwnd(), check), BM_CLICK, 0, 0);
  HWND combo = ::GetDlgItem(page->GetSafeHwnd(), list);
  ::SendMessageA(combo, CB_SETCURSEL, index, 0);
  ::SendMessageA(page->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(list, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void Mouse(CWnd* w, UINT msg, int x, int y) { ::SendMessageA(w->GetSafeHwnd(), msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y)); }

void Arrow(CWnd* page, int edit, UINT key) {
  HWND h = ::GetDlgItem(page->GetSafeHwnd(), edit);
  ::SendMessageA(h, WM_KEYDOWN, key, 0);
  ::SendMessageA(h, WM_KEYUP, key, 0xC0000001);
}
}  // namespace

// The advanced road: compression, slices and a region typed, spun and
// dragged; the run writes exactly that region.
// Every page of both wizards shows its labels and check boxes whole, inside
// the page, with the longest source title the welcome page is given.
TEST_F(ImageWizardTest, EveryPageReadsWhole) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  auto disk = MbrDisk();
  std::string faults;
  CImageDiskMasterDlg create(disk.get(), "Test disk 0 (MBR)", 255);
  RunModal(create, [&] {
    for (const std::string& f : lmxtest::TextLayoutFaults(create.Banner().GetSafeHwnd())) faults += "banner " + f + "\n";
    for (int step = 0; step <= 6; ++step)
      for (const std::string& f : lmxtest::TextLayoutFaults(create.GetPage(step)->GetSafeHwnd()))
        faults += "create step " + std::to_string(step) + " " + f + "\n";
  });
  COpenDiskImageMasterDlg open;
  RunModal(open, [&] {
    for (int step = 0; step <= 3; ++step)
      for (const std::string& f : lmxtest::TextLayoutFaults(open.GetPage(step)->GetSafeHwnd()))
        faults += "open step " + std::to_string(step) + " " + f + "\n";
  });
  EXPECT_EQ("", faults);
}

TEST_F(ImageWizardTest, AdvancedRoadImagesATypedSpunAndDraggedRegion) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  const std::string index = dir_ + "region.kqi";
  CImageDiskMasterDlg wizard(disk.get(), "Disk 1", 16);
  RunModal(wizard, [&] {
    ::SendMessageA(::GetDlgItem(wizard.GetPage(0)->GetSafeHwnd(), IDC_IMAGE_ADVANCED), BM_CLICK, 0, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(3, wizard.GetCurrentStep());
    CWnd* ad = wizard.GetPage(3);
    EXPECT_FALSE(Enabled(ad, IDC_IMAGE_LEVEL));
    EXPECT_FALSE(Enabled(ad, IDC_IMAGE_SLICE));
    Choose(ad, IDC_IMAGE_COMPRESS, IDC_IMAGE_LEVEL, 2);  // Maximum
    Choose(ad, IDC_IMAGE_SPLIT, IDC_IMAGE_SLICE, 3);     // 640MB
    EXPECT_TRUE(Enabled(ad, IDC_IMAGE_LEVEL));
    Type(ad, IDC_IMAGE_AD_PATH, index);
    Screenshot(&wizard, "create-3-advanced");
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(4, wizard.GetCurrentStep());
    CImageDiskSetRegionDlg& region = wizard.RegionPage();
    CSectorSelectCtrl& sel = region.Selector();
    // A fresh page: the whole device, the band over the whole track.
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_START));
    EXPECT_EQ(std::to_string(sectors - 1), Text(&region, IDC_IMAGE_END));
    EXPECT_EQ(sel.GetTrackRect().left, sel.GetBandRect().left);
    EXPECT_EQ(sel.GetTrackRect().right, sel.GetBandRect().right);
    Screenshot(&wizard, "create-4-region");

    // Typed: the texts are kept in step as the Part's table says.
    struct Case {
      const char *start, *end, *wantStart, *wantEnd;
    } cases[] = {
        {"100", "1099", "100", "1099"},
        {"5000", nullptr, "0", "1099"},   // a start above the end becomes 0
        {"-5", nullptr, "0", "1099"},     // no number: 0
        {nullptr, "99999999999", "0", nullptr},  // an end past the device: the whole device
        {"100", "1099", "100", "1099"},
    };
    for (const Case& c : cases) {
      if (c.start) Type(&region, IDC_IMAGE_START, c.start);
      if (c.end) Type(&region, IDC_IMAGE_END, c.end);
      EXPECT_EQ(c.wantStart, Text(&region, IDC_IMAGE_START)) << (c.start ? c.start : c.end);
      EXPECT_EQ(c.wantEnd ? std::string(c.wantEnd) : std::to_string(sectors - 1), Text(&region, IDC_IMAGE_END));
    }
    // Spun with the arrow keys of the edits: one sector a step.
    Arrow(&region, IDC_IMAGE_END, VK_UP);
    EXPECT_EQ("1100", Text(&region, IDC_IMAGE_END));
    Arrow(&region, IDC_IMAGE_END, VK_DOWN);
    Arrow(&region, IDC_IMAGE_START, VK_DOWN);
    EXPECT_EQ("1099", Text(&region, IDC_IMAGE_END));
    EXPECT_EQ("99", Text(&region, IDC_IMAGE_START));
    Arrow(&region, IDC_IMAGE_START, VK_UP);
    EXPECT_EQ("100", Text(&region, IDC_IMAGE_START));

    // Dragged: the band keeps its length in sectors and stops at the track's ends.
    Type(&region, IDC_IMAGE_END, "40000");
    Type(&region, IDC_IMAGE_START, "20000");
    const CRect band = sel.GetBandRect();
    const int y = band.top + band.Height() / 2;
    Mouse(&sel, WM_LBUTTONDOWN, band.left + 2, y);
    Mouse(&sel, WM_MOUSEMOVE, band.left + 12, y);
    Mouse(&sel, WM_LBUTTONUP, band.left + 12, y);
    uint64_t first = std::stoull(Text(&region, IDC_IMAGE_START)), last = std::stoull(Text(&region, IDC_IMAGE_END));
    EXPECT_GT(first, 20000u);
    EXPECT_EQ(20000u, last - first);
    Mouse(&sel, WM_LBUTTONDOWN, sel.GetBandRect().left + 2, y);
    Mouse(&sel, WM_MOUSEMOVE, sel.GetBandRect().left + 2 + 5000, y);  // far past the right end
    Mouse(&sel, WM_LBUTTONUP, 0, y);
    EXPECT_EQ(sel.GetTrackRect().right, sel.GetBandRect().right);
    last = std::stoull(Text(&region, IDC_IMAGE_END));
    EXPECT_LE(last, sectors - 1);
    // The right handle dragged left, past the band's left end: it stops there.
    const CRect right = sel.GetRightHandleRect();
    Mouse(&sel, WM_LBUTTONDOWN, right.left + 3, right.top + 1);
    Mouse(&sel, WM_MOUSEMOVE, right.left + 3 - 5000, right.top + 1);
    Mouse(&sel, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(sel.GetBandRect().left, sel.GetBandRect().right);
    EXPECT_EQ(Text(&region, IDC_IMAGE_START), Text(&region, IDC_IMAGE_END));

    Type(&region, IDC_IMAGE_START, "100");
    Type(&region, IDC_IMAGE_END, "1099");
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("100---1099   Sectors", Text(wizard.GetPage(1), IDC_SUMMARY_REGION));
    // Both ends belong to the region: 2048 sectors are 1 MB.
    Click(&wizard, IDC_IMAGE_BACK);
    Type(&region, IDC_IMAGE_END, "2147");
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("1  MB", Text(wizard.GetPage(1), IDC_SUMMARY_REGION_SIZE));
    Click(&wizard, IDC_IMAGE_BACK);
    Type(&region, IDC_IMAGE_END, "1099");
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("Maximum", Text(wizard.GetPage(1), IDC_SUMMARY_LEVEL));
    EXPECT_EQ(0x140000u, wizard.GetPartSectors());
    // Back returns to the region page, Next to the summary again.
    Click(&wizard, IDC_IMAGE_BACK);
    EXPECT_EQ(4, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    ::SendMessageA(::GetDlgItem(wizard.GetPage(6)->GetSafeHwnd(), IDC_SUCCESS_OPEN), BM_CLICK, 0, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  EXPECT_FALSE(wizard.bOpenInDeviceList);  // the box was cleared
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_TRUE(image.CheckParts());
  ASSERT_EQ(1000u, image.GetTotalSectors());
  BOOL ok1, ok2;
  EXPECT_EQ(lmxtest::Sha256Hex(DeviceBytes(disk.get(), 100, 1000, &ok1)),
            lmxtest::Sha256Hex(DeviceBytes(&image, 0, 1000, &ok2)));
  EXPECT_TRUE(ok2);
}

// A device of 3,000,000,000 sectors: its last sector shows whole, spins and
// drags in 64 bits, and a stored image of it in 640 MB slices, which would
// need more than 59 parts, is refused before anything is written.
TEST_F(ImageWizardTest, LargeDeviceRegionIsSixtyFourBit) {
  LargeDevice device(3000000000ull);
  const std::string index = dir_ + "large.kqi";
  CImageDiskMasterDlg wizard(&device, "A very large disk with a long name", 255);
  RunModal(wizard, [&] {
    EXPECT_EQ("A very large disk with a ...", Text(wizard.GetPage(0), IDC_IMAGE_SOURCE_TITLE));
    ::SendMessageA(::GetDlgItem(wizard.GetPage(0)->GetSafeHwnd(), IDC_IMAGE_ADVANCED), BM_CLICK, 0, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
    Choose(wizard.GetPage(3), IDC_IMAGE_SPLIT, IDC_IMAGE_SLICE, 3);  // 640MB, stored
    Type(wizard.GetPage(3), IDC_IMAGE_AD_PATH, index);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(4, wizard.GetCurrentStep());
    CImageDiskSetRegionDlg& region = wizard.RegionPage();
    CSectorSelectCtrl& sel = region.Selector();
    EXPECT_EQ("2999999999", Text(&region, IDC_IMAGE_END));
    EXPECT_DOUBLE_EQ(2999999999.0 / sel.GetTrackRect().Width(), sel.GetSectorsPerPixel());
    Arrow(&region, IDC_IMAGE_END, VK_UP);  // the last sector is as far as it goes
    EXPECT_EQ("2999999999", Text(&region, IDC_IMAGE_END));
    Arrow(&region, IDC_IMAGE_END, VK_DOWN);
    EXPECT_EQ("2999999998", Text(&region, IDC_IMAGE_END));
    Type(&region, IDC_IMAGE_START, "2147483648");
    EXPECT_EQ("2147483648", Text(&region, IDC_IMAGE_START));
    Type(&region, IDC_IMAGE_END, "3000000000");  // one past the end: the whole device
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_START));
    EXPECT_EQ("2999999999", Text(&region, IDC_IMAGE_END));
    // The left handle dragged 10 pixels right.
    const CRect left = sel.GetLeftHandleRect();
    Mouse(&sel, WM_LBUTTONDOWN, left.left + 4, left.top + 1);
    Mouse(&sel, WM_MOUSEMOVE, left.left + 14, left.top + 1);
    Mouse(&sel, WM_LBUTTONUP, 0, 0);
    const uint64_t first = std::stoull(Text(&region, IDC_IMAGE_START));
    EXPECT_EQ(static_cast<uint64_t>(10 * sel.GetSectorsPerPixel()), first);
    EXPECT_EQ("2999999999", Text(&region, IDC_IMAGE_END));

    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("1430  GB", Text(wizard.GetPage(1), IDC_SUMMARY_SIZE));
    EXPECT_EQ(std::to_string(first) + "---2999999999   Sectors", Text(wizard.GetPage(1), IDC_SUMMARY_REGION));
    EXPECT_EQ("None", Text(wizard.GetPage(1), IDC_SUMMARY_LEVEL));
    g_boxes.clear();
    Click(&wizard, IDC_IMAGE_NEXT);
    EXPECT_EQ(1, wizard.GetCurrentStep());
    EXPECT_TRUE(BoxShown(IDS_IMAGE_TOO_MANY_PARTS));
    EXPECT_FALSE(Exists(index));
    // Cancel asks; answered Cancel the wizard stays, OK ends it.
    g_answer = [](const std::string&) { return IDCANCEL; };
    Click(&wizard, IDC_IMAGE_CANCEL);
    EXPECT_TRUE(BoxShown(IDS_IMAGE_CANCEL));
    EXPECT_TRUE(wizard.ContinueModal());
    g_answer = nullptr;
    Click(&wizard, IDC_IMAGE_CANCEL);
    EXPECT_FALSE(wizard.ContinueModal());
  });
  EXPECT_FALSE(wizard.bOpenInDeviceList);
  EXPECT_TRUE(FolderFiles(dir_).empty());
}

namespace {
// The simple road up to the summary for a path, the run left to the caller.
void ToSummary(CImageDiskMasterDlg& wizard, const std::string& index) {
  Click(&wizard, IDC_IMAGE_NEXT);
  Type(wizard.GetPage(2), IDC_IMAGE_PATH, index);
  Click(&wizard, IDC_IMAGE_NEXT);
  ASSERT_EQ(1, wizard.GetCurrentStep());
}
}  // namespace

// During the run: Cancel answered both ways; the destination running full
// with Yes (a new location takes the further parts) and No (the run ends);
// too little space before the first block.
TEST_F(ImageWizardTest, RunCancelAndFreeSpace) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  BOOL ok;
  const std::vector<uint8_t> source = DeviceBytes(disk.get(), 0, sectors, &ok);
  const std::string second = dir_ + "second\\";
  ::CreateDirectoryA(second.c_str(), nullptr);

  struct Case {
    const char* what;
    bool cancel;          // Cancel pressed at the first block
    int cancelAnswer;     // to 61215
    uint64_t startFreeMB;  // at the check
    bool runsFull;        // the destination has 5 MB left at the first block
    int fullAnswer;       // to 61204
    bool finished;        // the success page is reached
    bool imageFiles;      // an index was written
  } cases[] = {
      {"cancel, then go on", true, IDCANCEL, 1000, false, 0, true, true},
      // Stopped in its passes: no image yet; the rescued copy and its map stay for the next run.
      {"cancel confirmed", true, IDOK, 1000, false, 0, false, false},
      {"full, another location", false, 0, 1000, true, IDYES, true, true},
      {"full, give up", false, 0, 1000, true, IDNO, false, true},
      {"too little space at the start", false, 0, 10, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    const std::string index = dir_ + "run.kqi";
    bool running = false;
    g_free = [&](const std::string& folder) -> uint64_t {
      if (folder == second) return 500ull << 20;
      if (running && c.runsFull) return 5ull << 20;
      return c.startFreeMB << 20;
    };
    g_answer = [&](const std::string& text) {
      if (text == static_cast<LPCSTR>(LoadResourceText(IDS_IMAGE_CANCEL))) return c.cancelAnswer;
      if (text == static_cast<LPCSTR>(LoadResourceText(IDS_IMAGE_NO_SPACE_ASK))) return c.fullAnswer;
      return IDOK;
    };
    g_file = [&](CFileDialog& dlg) {
      EXPECT_FALSE(dlg.m_bOpenFileDialog);
      return second + "more.kqf";
    };
    BOOL opened = FALSE;
    {
    CImageDiskMasterDlg wizard(disk.get(), "Disk", 255);
    RunModal(wizard, [&] {
      ToSummary(wizard, index);
      // Served by the writer's pump after its first block.
      if (c.cancel) wizard.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_IMAGE_CANCEL, BN_CLICKED),
                                       (LPARAM)::GetDlgItem(wizard.GetSafeHwnd(), IDC_IMAGE_CANCEL));
      if (c.runsFull) wizard.RunPage().PostMessage(WM_TIMER, 2, 0);
      running = true;
      Click(&wizard, IDC_IMAGE_NEXT);
      running = false;
      EXPECT_EQ(c.finished, wizard.GetCurrentStep() == 6);
      if (c.finished) Click(&wizard, IDC_IMAGE_NEXT);
    });
    opened = wizard.bOpenInDeviceList;
    }
    EXPECT_EQ(c.finished, opened != 0);
    EXPECT_EQ(c.cancel, BoxShown(IDS_IMAGE_CANCEL));
    EXPECT_EQ(c.runsFull, BoxShown(IDS_IMAGE_NO_SPACE_ASK));
    EXPECT_EQ(c.startFreeMB < 20, BoxShown(IDS_IMAGE_NO_SPACE_END));
    EXPECT_FALSE(BoxShown(IDS_IMAGE_FAIL));
    EXPECT_EQ(c.imageFiles, Exists(index));
    EXPECT_EQ(!c.finished && c.startFreeMB >= 20, Exists(dir_ + "run.rescue.img.map"));
    if (c.imageFiles) {
      // Finished or not, what was written is a valid image of a prefix of the disk.
      CImageFileDeviceWithDecompress image(index.c_str());
      ASSERT_TRUE(image.CheckParts());
      const uint64_t n = image.GetTotalSectors();
      EXPECT_EQ(c.finished, n == sectors);
      EXPECT_GT(n, 0u);
      const std::vector<uint8_t> got = DeviceBytes(&image, 0, n, &ok);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin()));
      if (c.runsFull && c.fullAnswer == IDYES) {
        // Part 0 stays where it is, the further part is named from the new location.
        EXPECT_EQ(2u, image.GetPartCount());
        EXPECT_TRUE(Exists(dir_ + "run.part0.kqf"));
        EXPECT_TRUE(Exists(second + "more.part1.kqf"));
      }
    }
    for (const std::string& f : FolderFiles(dir_))
      if (f != "second") ::DeleteFileA((dir_ + f).c_str());
    for (const std::string& f : FolderFiles(second)) ::DeleteFileA((second + f).c_str());
  }
}

// A failing disk imaged in passes: stopped in its first run, the second run
// with the same image path goes on from the map and ends with every readable
// sector; the run page draws the map (bad cells among finished ones) and
// its figures; the map is kept beside the image in ddrescue's form.
TEST_F(ImageWizardTest, AStoppedRunResumesFromItsMapAndDrawsIt) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("mbr.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  for (uint64_t s = 30000; s < 30300; ++s) scripted.badSectors.insert(s);
  scripted.badSectors.insert(9000);
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  ASSERT_GT(sectors, 40000u);
  const std::string index = dir_ + "resume.kqi";
  // The hook below looks at the window from inside a read, and counts the
  // reads of one sector: every read stays on the wizard's thread, none ahead.
  struct OneAtATime {
    OneAtATime() { ReadQueueDepthSetting() = 1; }
    ~OneAtATime() { ReadQueueDepthSetting() = 0; }
  } oneAtATime;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    g_answer = [](const std::string&) { return IDOK; };
    bool shot = false;
    std::vector<char> cells;
    CString figures;
    int barPos = 0;
    CImageDiskMasterDlg wizard(disk.get(), "Failing disk", 255);
    // The slow sector lies in a stretch the first pass skipped: read in
    // pass 2, then alone while scraping, when the page is looked at.
    int slowReads = 0;
    scripted.slowSectors = {30150};
    scripted.onSlowRead = [&](uint64_t) {
      if (run == 1 && ++slowReads == 2 && !shot) {
        shot = true;
        Screenshot(&wizard, "create-5-run-rescue-map");
        cells = wizard.RunPage().GetMapBar().Cells();
        figures = wizard.RunPage().GetRescueFiguresText();
        barPos = wizard.RunPage().GetProgressPos();
      }
    };
    RunModal(wizard, [&] {
      ToSummary(wizard, index);
      if (run == 0)
        wizard.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_IMAGE_CANCEL, BN_CLICKED),
                           (LPARAM)::GetDlgItem(wizard.GetSafeHwnd(), IDC_IMAGE_CANCEL));
      Click(&wizard, IDC_IMAGE_NEXT);
      if (run == 1) {
        ASSERT_EQ(6, wizard.GetCurrentStep());
        Click(&wizard, IDC_IMAGE_NEXT);
      }
    });
    if (run == 0) {
      EXPECT_FALSE(Exists(index));
      EXPECT_TRUE(Exists(dir_ + "resume.rescue.img"));
      CRescueMap map;
      std::string why;
      ASSERT_TRUE(map.Load(dir_ + "resume.rescue.img.map", &why)) << why;
      EXPECT_GT(map.Summary().rescued, 0u);
      continue;
    }
    EXPECT_TRUE(wizard.RunPage().WasResumed());
    EXPECT_TRUE(shot);
    EXPECT_NE(std::find(cells.begin(), cells.end(), kCellBad), cells.end());
    EXPECT_NE(std::find(cells.begin(), cells.end(), kCellFinished), cells.end());
    EXPECT_EQ(0, std::string(figures).find("Pass 3: ")) << static_cast<LPCSTR>(figures);
    // Past the first pass, the bar stands near its end: nearly all was tried once.
    EXPECT_GT(barPos, 900);
  }
  EXPECT_FALSE(Exists(dir_ + "resume.rescue.img"));
  CRescueMap map;
  std::string why;
  ASSERT_TRUE(map.Load(dir_ + "resume.kqi.map", &why)) << why;
  EXPECT_EQ(map.Summary().bad, 301u * 512);
  const std::vector<uint8_t> list = lmxtest::ReadFileBytes(dir_ + "resume.unreadable.txt");
  EXPECT_EQ("9000\r\n30000-30299\r\n", std::string(list.begin(), list.end()));
  scripted.badSectors.clear();
  BOOL ok1, ok2;
  std::vector<uint8_t> expected = DeviceBytes(disk.get(), 0, sectors, &ok1);
  std::fill_n(expected.begin() + 9000 * 512, 512, 0);
  std::fill_n(expected.begin() + 30000 * 512, 300 * 512, 0);
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors());
  EXPECT_TRUE(expected == DeviceBytes(&image, 0, sectors, &ok2));
}

// The used areas first, chosen on the advanced page: the run still ends
// with every readable sector, the bad ones inside a volume's data listed.
TEST_F(ImageWizardTest, UsedFirstIsChosenOnTheAdvancedPage) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("mbr.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  auto disk = MbrDisk();
  const uint64_t sectors = disk->GetTotalSectors();
  const RescueUsedAreas used = FindRescueUsedAreas(disk.get());
  ASSERT_FALSE(used.data.empty());
  const uint64_t bad = used.data[0].first;
  scripted.badSectors.insert(bad);
  const std::string index = dir_ + "used.kqi";
  g_answer = [](const std::string&) { return IDOK; };
  CImageDiskMasterDlg wizard(disk.get(), "Disk 1", 255);
  RunModal(wizard, [&] {
    ::SendMessageA(::GetDlgItem(wizard.GetPage(0)->GetSafeHwnd(), IDC_IMAGE_ADVANCED), BM_CLICK, 0, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(3, wizard.GetCurrentStep());
    CWnd* ad = wizard.GetPage(3);
    ::SendMessageA(::GetDlgItem(ad->GetSafeHwnd(), IDC_IMAGE_USED_FIRST), BM_CLICK, 0, 0);
    Type(ad, IDC_IMAGE_AD_PATH, index);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(4, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  EXPECT_TRUE(wizard.GetUsedFirst());
  const std::vector<uint8_t> list = lmxtest::ReadFileBytes(dir_ + "used.unreadable.txt");
  EXPECT_EQ(std::to_string(bad) + "\r\n", std::string(list.begin(), list.end()));
  scripted.badSectors.clear();
  BOOL ok1, ok2;
  std::vector<uint8_t> expected = DeviceBytes(disk.get(), 0, sectors, &ok1);
  std::fill_n(expected.begin() + bad * 512, 512, 0);
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors());
  EXPECT_TRUE(expected == DeviceBytes(&image, 0, sectors, &ok2));
}

namespace {
// An image of 3,000 sectors in parts of two stored blocks: 6 parts.
std::vector<uint8_t> WriteSplitImage(const std::string& index) {
  LargeDevice device(3000);
  CCompressController writer;
  writer.SetSource(&device, "Split", 0, 3000, 255);
  writer.SetPartSize(600);
  writer.SetIndexPath(index.c_str());
  SilentCompressCallback callback;
  EXPECT_EQ(1, writer.WriteImage(&callback));
  BOOL ok;
  return DeviceBytes(&device, 0, 3000, &ok);
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> b = lmxtest::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

void ClickRow(COpenDiskImageErrorManageDlg& page, int row) {
  CRect rc;
  ListView_GetItemRect(page.List().GetSafeHwnd(), row, &rc, LVIR_BOUNDS);
  NMITEMACTIVATE nm = {};
  nm.hdr.hwndFrom = page.List().GetSafeHwnd();
  nm.hdr.idFrom = IDC_SLICE_LIST;
  nm.hdr.code = NM_CLICK;
  nm.iItem = row;
  nm.ptAction = CPoint(rc.left + 5, rc.top + rc.Height() / 2);
  page.SendMessage(WM_NOTIFY, IDC_SLICE_LIST, reinterpret_cast<LPARAM>(&nm));
}
}  // namespace

// All parts present: straight to the success page; Next ends with the done flag.
TEST_F(ImageWizardTest, OpenWizardWithAllPartsGoesStraightToSuccess) {
  const std::string index = dir_ + "whole.kqi";
  WriteSplitImage(index);
  COpenDiskImageMasterDlg wizard;
  RunModal(wizard, [&] {
    EXPECT_EQ("Open Disk Image Wizard", std::string(wizard.GetBannerTitle()));
    Screenshot(&wizard, "open-0-welcome");
    Click(&wizard, IDC_OPEN_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("Open Disk Image File(.kqi)", std::string(wizard.GetBannerTitle()));
    // The browse button's dialog fills the path.
    g_file = [&](CFileDialog& dlg) {
      EXPECT_TRUE(dlg.m_bOpenFileDialog);
      return index;
    };
    Click(wizard.GetPage(1), IDC_OPEN_BROWSE);
    EXPECT_EQ(index, Text(wizard.GetPage(1), IDC_OPEN_PATH));
    Screenshot(&wizard, "open-1-path");
    EXPECT_EQ("Next >", Text(&wizard, IDC_OPEN_NEXT));
    Click(&wizard, IDC_OPEN_NEXT);
    ASSERT_EQ(3, wizard.GetCurrentStep());
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(Enabled(&wizard, IDC_OPEN_BACK));
    EXPECT_EQ("Finish", Text(&wizard, IDC_OPEN_NEXT)) << "the success page ends the wizard";
    Screenshot(&wizard, "open-3-success");
    Click(&wizard, IDC_OPEN_NEXT);
  });
  EXPECT_TRUE(wizard.IsDone());
  EXPECT_EQ(index, std::string(wizard.GetImagePath()));
  // The check left no handle on the index: it can be removed at once.
  EXPECT_TRUE(::DeleteFileA(index.c_str()));
}

// Another tool's image that stores an MD5 (EWF, made by ewfacquire): the
// success page offers "Verify image", which reads it back on a thread of its
// own (its button stops it meanwhile), fills the bar and says the stored MD5
// (the one ewfinfo shows) matches; a raw image has no such button.
TEST_F(ImageWizardTest, OpenWizardVerifiesAnImageThatStoresItsMd5) {
  if (!lmxtest::FixtureExists("ewf/disk-fast.E01")) GTEST_SKIP() << "no EWF fixture images";
  const std::vector<uint8_t> info = lmxtest::ReadFileBytes(lmxtest::FixturePath("ewf/disk-fast.ewfinfo"));
  const std::string infoText(info.begin(), info.end());
  const size_t at = infoText.find("MD5:\t\t\t");
  ASSERT_NE(std::string::npos, at);
  const std::string md5 = infoText.substr(at + 7, 32);
  for (const char* name : {"ewf/disk-fast.E01", "ewf/disk.raw"}) {
    SCOPED_TRACE(name);
    const bool stores = std::string(name).find(".E01") != std::string::npos;
    g_boxes.clear();
    COpenDiskImageMasterDlg wizard;
    RunModal(wizard, [&] {
      Click(&wizard, IDC_OPEN_NEXT);
      Type(wizard.GetPage(1), IDC_OPEN_PATH, lmxtest::FixturePath(name));
      Click(&wizard, IDC_OPEN_NEXT);
      ASSERT_EQ(3, wizard.GetCurrentStep());
      CWnd* verify = wizard.GetPage(3)->GetDlgItem(IDC_OPEN_VERIFY);
      ASSERT_TRUE(verify);
      // Its own style: the wizard itself is not on screen here.
      EXPECT_EQ(stores, (::GetWindowLongPtrA(verify->GetSafeHwnd(), GWL_STYLE) & WS_VISIBLE) != 0);
      if (stores) {
        auto* page = static_cast<COpenDiskImageSuccessDlg*>(wizard.GetPage(3));
        HWND bar = page->GetDlgItem(IDC_OPEN_VERIFY_PROGRESS)->GetSafeHwnd();
        // Stopped at once: the button is back, the bar empty, no verdict.
        Click(page, IDC_OPEN_VERIFY);
        EXPECT_TRUE(page->IsVerifying());
        EXPECT_EQ("Stop", Text(page, IDC_OPEN_VERIFY));
        Click(page, IDC_OPEN_VERIFY);
        for (int i = 0; i < 2000 && page->IsVerifying(); ++i) {
          Pump();
          ::Sleep(5);
        }
        EXPECT_FALSE(page->IsVerifying());
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_EQ("Verify image", Text(page, IDC_OPEN_VERIFY));
        EXPECT_EQ(0, ::SendMessageA(bar, PBM_GETPOS, 0, 0));
        // Read to the end on its own thread: the window answers meanwhile.
        Click(page, IDC_OPEN_VERIFY);
        EXPECT_TRUE(page->IsVerifying());
        for (int i = 0; i < 2000 && page->IsVerifying(); ++i) {
          Pump();
          ::Sleep(5);
        }
        EXPECT_FALSE(page->IsVerifying());
        ASSERT_EQ(1u, g_boxes.size());
        EXPECT_EQ("Image verified: the MD5 it stores matches its sectors.\n" + md5, g_boxes[0].text);
        EXPECT_EQ(100, ::SendMessageA(wizard.GetPage(3)->GetDlgItem(IDC_OPEN_VERIFY_PROGRESS)->GetSafeHwnd(),
                                      PBM_GETPOS, 0, 0));
        Screenshot(&wizard, "open-3-verified");
      }
      Click(&wizard, IDC_OPEN_NEXT);
    });
    EXPECT_TRUE(wizard.IsDone());
  }
}

// The whole image equals the raw disk qemu-img converts it to.
void ExpectImageEqualsRaw(const std::string& image, const std::string& raw) {
  std::string problem;
  std::unique_ptr<IStorageDevice> d(OpenDiskImageFile(image.c_str(), &problem));
  ASSERT_TRUE(d) << image << ": " << problem;
  const std::vector<uint8_t> want = lmxtest::ReadFileBytes(raw);
  ASSERT_EQ(want.size() / 512, d->GetTotalSectors()) << image;
  BOOL ok = FALSE;
  EXPECT_TRUE(DeviceBytes(d.get(), 0, d->GetTotalSectors(), &ok) == want) << image;
  EXPECT_TRUE(ok) << image;
}

// A qcow2 child whose backing file has moved: the open wizard and the file
// dialog of Ctrl+O ask for it, naming the stored name, and the image then
// reads as qemu-img reads it with its backing file in place.
TEST_F(ImageWizardTest, AMovedBackingFileIsAskedForByItsStoredName) {
  if (!lmxtest::FixtureExists("qcow2/images")) GTEST_SKIP() << "no qcow2 fixture images";
  const std::string child = dir_ + "qdisk-child.qcow2";
  ASSERT_TRUE(::CopyFileA(lmxtest::FixturePath("qcow2/qdisk-child.qcow2").c_str(), child.c_str(), FALSE));
  const std::string backing = lmxtest::FixturePath("qcow2/qdisk.qcow2");
  std::vector<std::string> titles;
  for (bool wizardRoad : {true, false}) {
    SCOPED_TRACE(wizardRoad ? "open wizard" : "Ctrl+O");
    ForgetAllImageChoices();
    titles.clear();
    g_file = [&](CFileDialog& dlg) {
      titles.push_back(dlg.m_ofn.lpstrTitle ? dlg.m_ofn.lpstrTitle : "");
      return titles.back().empty() ? child : backing;
    };
    if (wizardRoad) {
      COpenDiskImageMasterDlg wizard;
      RunModal(wizard, [&] {
        Click(&wizard, IDC_OPEN_NEXT);
        Type(wizard.GetPage(1), IDC_OPEN_PATH, child);
        Click(&wizard, IDC_OPEN_NEXT);
        EXPECT_EQ(3, wizard.GetCurrentStep());
        Click(&wizard, IDC_OPEN_NEXT);
      });
      EXPECT_TRUE(wizard.IsDone());
    } else {
      CString chosen;
      ASSERT_TRUE(ChooseDiskImageFile(nullptr, &chosen));
      EXPECT_EQ(child, std::string(chosen.GetString()));
    }
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ("Where is the backing file \"qdisk.qcow2\" of this image? It is not beside the image.", titles.back());
    EXPECT_EQ(backing, RememberedImageChoices(child).parent);
    ExpectImageEqualsRaw(child, lmxtest::FixturePath("qcow2/qdisk-child.raw"));
  }
  // Cancelled: nothing is opened and nothing is remembered.
  ForgetAllImageChoices();
  g_file = [&](CFileDialog& dlg) { return dlg.m_ofn.lpstrTitle ? std::string() : child; };
  CString chosen;
  EXPECT_FALSE(ChooseDiskImageFile(nullptr, &chosen));
  EXPECT_TRUE(RememberedImageChoices(child).parent.empty());
  ForgetAllImageChoices();
}

// An image with internal snapshots: the chooser lists the current state and
// each snapshot by name, id, date and size; the one chosen is the disk read.
TEST_F(ImageWizardTest, ASnapshotOfAQcow2ImageIsChosenAndRead) {
  if (!lmxtest::FixtureExists("qcow2/images")) GTEST_SKIP() << "no qcow2 fixture images";
  const std::string snap = lmxtest::FixturePath("qcow2/qdisk-snap.qcow2");
  struct Case {
    const char* what;
    int row;  // the list's row chosen: 0 the current state
    const char* raw;
  } cases[] = {{"current state", 0, "qcow2/qdisk-snap.raw"},
               {"before", 1, "qcow2/qdisk.raw"},
               {"after", 2, "qcow2/qdisk-snap-after.raw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetAllImageChoices();
    std::vector<std::vector<std::string>> rows;
    SetImageSnapshotChooser([&](CWnd*, const std::string& path, const std::vector<Qcow2Snapshot>& snapshots) {
      EXPECT_EQ(snap, path);
      // The real dialog over the same snapshots, its rows read and one chosen.
      CImageSnapshotDlg dlg(snapshots);
      RunModal(dlg, [&] {
        HWND list = ::GetDlgItem(dlg.GetSafeHwnd(), IDC_SNAPSHOT_LIST);
        const int n = int(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int r = 0; r < n; ++r) {
          rows.emplace_back();
          for (int col = 0; col < 4; ++col) {
            char text[128] = {};
            LVITEMA item = {};
            item.iSubItem = col;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            ::SendMessageA(list, LVM_GETITEMTEXTA, r, reinterpret_cast<LPARAM>(&item));
            rows.back().push_back(text);
          }
        }
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
        ListView_SetItemState(list, c.row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if (c.row == 2) Screenshot(&dlg, "snapshot-chooser");
        Click(&dlg, IDOK);
      });
      return dlg.m_nChosen;
    });
    COpenDiskImageMasterDlg wizard;
    RunModal(wizard, [&] {
      Click(&wizard, IDC_OPEN_NEXT);
      Type(wizard.GetPage(1), IDC_OPEN_PATH, snap);
      Click(&wizard, IDC_OPEN_NEXT);
      EXPECT_EQ(3, wizard.GetCurrentStep());
      Click(&wizard, IDC_OPEN_NEXT);
    });
    SetImageSnapshotChooser(nullptr);
    EXPECT_TRUE(wizard.IsDone());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("(current state)", rows[0][0]);
    EXPECT_EQ((std::vector<std::string>{"before", "1"}),
              std::vector<std::string>(rows[1].begin(), rows[1].begin() + 2));
    EXPECT_EQ((std::vector<std::string>{"after", "2"}),
              std::vector<std::string>(rows[2].begin(), rows[2].begin() + 2));
    for (size_t r = 1; r < rows.size(); ++r) {
      EXPECT_EQ(23u, rows[r][2].size()) << rows[r][2];  // "YYYY-MM-DD hh:mm:ss UTC"
      EXPECT_EQ("66.0 MB", rows[r][3]);
    }
    ExpectImageEqualsRaw(snap, lmxtest::FixturePath(c.raw));
    // The device rows name the snapshot read.
    const std::string title =
        c.row == 0 ? "qdisk-snap.qcow2" : std::string("qdisk-snap.qcow2 (snapshot ") + c.what + ")";
    EXPECT_EQ(title, DiskImageTitle(snap.c_str()));
    PARTITION_DEVICE_INFO* row = NewRawImageRecord(snap.c_str(), nullptr);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(title, std::string(VolumeImageTitle(row)));
    delete row;
  }
  // Cancelled in the chooser: the wizard stays at its path.
  SetImageSnapshotChooser([](CWnd*, const std::string&, const std::vector<Qcow2Snapshot>&) { return -2; });
  COpenDiskImageMasterDlg wizard;
  RunModal(wizard, [&] {
    Click(&wizard, IDC_OPEN_NEXT);
    Type(wizard.GetPage(1), IDC_OPEN_PATH, snap);
    Click(&wizard, IDC_OPEN_NEXT);
    EXPECT_EQ(1, wizard.GetCurrentStep());
    g_answer = [](const std::string&) { return IDOK; };
    Click(&wizard, IDCANCEL);
  });
  SetImageSnapshotChooser(nullptr);
  ForgetAllImageChoices();
}

TEST(ImageSnapshotText, DatesAndSizes) {
  EXPECT_EQ("-", SnapshotDateText(0));
  EXPECT_EQ("1970-01-01 00:00:01 UTC", SnapshotDateText(1));
  EXPECT_EQ("2000-02-29 12:34:56 UTC", SnapshotDateText(951827696));
  EXPECT_EQ("2106-02-07 06:28:15 UTC", SnapshotDateText(0xFFFFFFFFu));
  EXPECT_EQ("512 bytes", SnapshotSizeText(512));
  EXPECT_EQ("1.5 KB", SnapshotSizeText(1536));
  EXPECT_EQ("48.0 MB", SnapshotSizeText(48ull << 20));
  EXPECT_EQ("2.0 TB", SnapshotSizeText(2ull << 40));
}

// Refused at the path step: capitals in the extension, no part list, a list
// that names no part.
TEST_F(ImageWizardTest, OpenWizardRefusesWhatIsNoImage) {
  const std::string index = dir_ + "img.kqi";
  WriteSplitImage(index);
  const std::string upper = dir_ + "IMG2.KQI";
  lmxtest::WriteFileBytes(upper, "x", 1);
  const std::string lonely = dir_ + "lonely.kqi";
  lmxtest::WriteFileBytes(lonely, "x", 1);
  struct Case {
    const char* what;
    std::string path;
    std::string list;  // replaces img.kqp when set
    UINT message;
  } cases[] = {
      {"capital extension", upper, "", IDS_OPEN_NOT_AN_IMAGE},
      {"missing file", dir_ + "none.kqi", "", IDS_OPEN_NOT_AN_IMAGE},
      {"no part list", lonely, "", IDS_OPEN_NO_PART_LIST},
      {"empty line", index, "\r\n\r\n", IDS_OPEN_FILE_ERROR},
      {"300-character line", index, "C:\\" + std::string(300, 'p') + "\r\n", IDS_OPEN_FILE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    if (!c.list.empty()) lmxtest::WriteFileBytes(dir_ + "img.kqp", c.list.data(), c.list.size());
    COpenDiskImageMasterDlg wizard;
    RunModal(wizard, [&] {
      Click(&wizard, IDC_OPEN_NEXT);
      Type(wizard.GetPage(1), IDC_OPEN_PATH, c.path);
      Click(&wizard, IDC_OPEN_NEXT);
      EXPECT_EQ(1, wizard.GetCurrentStep());
      ASSERT_EQ(1u, g_boxes.size());
      EXPECT_TRUE(BoxShown(c.message));
      g_answer = [](const std::string&) { return IDOK; };
      Click(&wizard, IDCANCEL);  // "Cancel Wizard ?" answered OK
    });
    EXPECT_FALSE(wizard.IsDone());
  }
}

// A moved image: the whole folder renamed, its list naming the old folder
// (or another machine's paths): the parts are read beside the index and the
// wizard goes straight to its success page.
TEST_F(ImageWizardTest, OpenWizardOpensAnImageMovedWithItsParts) {
  const std::string index = dir_ + "travel.kqi";
  const std::vector<uint8_t> source = WriteSplitImage(index);
  const std::string moved = dir_ + "elsewhere\\";
  ::CreateDirectoryA(moved.c_str(), nullptr);
  std::vector<std::string> names;
  for (const std::string& name : FolderFiles(dir_))
    if (name.compare(0, 7, "travel.") == 0) names.push_back(name);
  for (const std::string& name : names)
    ASSERT_TRUE(::MoveFileA((dir_ + name).c_str(), (moved + name).c_str())) << name;
  for (const char* list : {"", "/home/someone/travel.part0.kqf\r\n"}) {
    SCOPED_TRACE(*list ? "a list of another machine's paths" : "the list as written");
    if (*list) {
      // Only the first part is listed by a path of another machine; the rest keep theirs.
      std::string text = FileText(moved + "travel.kqp");
      text = list + text.substr(text.find('\n') + 1);
      lmxtest::WriteFileBytes(moved + "travel.kqp", text.data(), text.size());
    }
    g_boxes.clear();
    COpenDiskImageMasterDlg wizard;
    RunModal(wizard, [&] {
      Click(&wizard, IDC_OPEN_NEXT);
      Type(wizard.GetPage(1), IDC_OPEN_PATH, moved + "travel.kqi");
      Click(&wizard, IDC_OPEN_NEXT);
      EXPECT_TRUE(g_boxes.empty()) << g_boxes[0].text;
      ASSERT_EQ(3, wizard.GetCurrentStep());
      Click(&wizard, IDC_OPEN_NEXT);
    });
    EXPECT_TRUE(wizard.IsDone());
    CImageFileDeviceWithDecompress image((moved + "travel.kqi").c_str());
    ASSERT_TRUE(image.CheckParts()) << image.GetProblem();
    BOOL ok;
    EXPECT_TRUE(DeviceBytes(&image, 0, image.GetTotalSectors(), &ok) == source);
    EXPECT_TRUE(ok);
  }
}

// A moved part: the repair page shows it INVALID, Locate makes it VALID,
// Next rewrites the list and the image reads whole again. A rewrite that
// cannot be made keeps the old list.
TEST_F(ImageWizardTest, OpenWizardRepairsAMovedPart) {
  const std::string index = dir_ + "split.kqi";
  const std::vector<uint8_t> source = WriteSplitImage(index);
  const std::string list = dir_ + "split.kqp";
  const std::string moved = dir_ + "moved\\";
  ::CreateDirectoryA(moved.c_str(), nullptr);
  ASSERT_TRUE(::MoveFileA((dir_ + "split.part2.kqf").c_str(), (moved + "split.part2.kqf").c_str()));
  const std::string oldList = FileText(list);
  {
    CImageFileDeviceWithDecompress image(index.c_str());
    EXPECT_FALSE(image.CheckParts());
  }
  for (bool rewriteFails : {true, false}) {
    SCOPED_TRACE(rewriteFails ? "rewrite fails" : "rewrite");
    // A folder in the new list's place makes its creation fail.
    if (rewriteFails) ::CreateDirectoryA((list + ".new").c_str(), nullptr);
    g_boxes.clear();
    COpenDiskImageMasterDlg wizard;
    RunModal(wizard, [&] {
      Click(&wizard, IDC_OPEN_NEXT);
      Type(wizard.GetPage(1), IDC_OPEN_PATH, index);
      Click(&wizard, IDC_OPEN_NEXT);
      ASSERT_EQ(2, wizard.GetCurrentStep());
      ASSERT_EQ(1u, g_boxes.size());
      EXPECT_EQ("The part 'split.part2.kqf' of this image was not found beside 'split.kqi'.", g_boxes[0].text);
      EXPECT_EQ("Correct error in Disk Image Configuration", std::string(wizard.GetBannerTitle()));
      COpenDiskImageErrorManageDlg& repair = wizard.RepairPage();
      CListCtrl& rows = repair.List();
      ASSERT_EQ(6, rows.GetItemCount());
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::to_string(i), std::string(rows.GetItemText(i, 0)));
        EXPECT_EQ(i == 2 ? "INVALID" : "VALID", std::string(rows.GetItemText(i, 1))) << i;
      }
      EXPECT_FALSE(Enabled(&wizard, IDC_OPEN_NEXT));
      EXPECT_FALSE(Enabled(&repair, IDC_SLICE_LOCATE));
      Screenshot(&wizard, "open-2-repair");
      ClickRow(repair, 2);
      EXPECT_EQ(2, repair.GetSelectedRow());
      EXPECT_TRUE(Enabled(&repair, IDC_SLICE_LOCATE));
      // A file of another part changes nothing; the moved one is taken.
      g_file = [&](CFileDialog&) { return dir_ + "split.part3.kqf"; };
      Click(&repair, IDC_SLICE_LOCATE);
      EXPECT_EQ("INVALID", std::string(rows.GetItemText(2, 1)));
      g_file = [&](CFileDialog&) { return moved + "split.part2.kqf"; };
      Click(&repair, IDC_SLICE_LOCATE);
      EXPECT_EQ("VALID", std::string(rows.GetItemText(2, 1)));
      EXPECT_EQ(moved + "split.part2.kqf", std::string(rows.GetItemText(2, 2)));
      EXPECT_TRUE(repair.IsAllValid());
      // Removing the last row leaves fewer rows than lines; adding it back restores.
      ClickRow(repair, 5);
      Click(&repair, IDC_SLICE_REMOVE);
      EXPECT_EQ(5, rows.GetItemCount());
      EXPECT_FALSE(repair.IsAllValid());
      wizard.SendMessage(WM_TIMER, 1);
      EXPECT_FALSE(Enabled(&wizard, IDC_OPEN_NEXT));
      g_file = [&](CFileDialog&) { return dir_ + "split.part5.kqf"; };
      Click(&repair, IDC_SLICE_ADD);
      EXPECT_EQ(6, rows.GetItemCount());
      EXPECT_TRUE(repair.IsAllValid());
      wizard.SendMessage(WM_TIMER, 1);
      ASSERT_TRUE(Enabled(&wizard, IDC_OPEN_NEXT));
      Click(&wizard, IDC_OPEN_NEXT);
      if (rewriteFails) {
        EXPECT_EQ(2, wizard.GetCurrentStep());
        EXPECT_TRUE(BoxShown(IDS_OPEN_FILE_ERROR));
        g_answer = [](const std::string&) { return IDOK; };
        Click(&wizard, IDCANCEL);
        return;
      }
      ASSERT_EQ(3, wizard.GetCurrentStep());
      Click(&wizard, IDC_OPEN_NEXT);
    });
    if (rewriteFails) {
      EXPECT_FALSE(wizard.IsDone());
      EXPECT_EQ(oldList, FileText(list));
      ::RemoveDirectoryA((list + ".new").c_str());
      continue;
    }
    EXPECT_TRUE(wizard.IsDone());
  }
  const std::string newList = FileText(list);
  EXPECT_NE(std::string::npos, newList.find(moved + "split.part2.kqf\r\n"));
  EXPECT_FALSE(Exists(list + ".new"));
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_TRUE(image.CheckParts());
  ASSERT_EQ(3000u, image.GetTotalSectors());
  BOOL ok;
  EXPECT_TRUE(DeviceBytes(&image, 0, 3000, &ok) == source);
  EXPECT_TRUE(ok);
}

// The run page's clock: "Calculating..." for the first 16 timer events, a
// computed time from the 17th, standing still while a question is open;
// the first estimate of a huge region in 64 bits.
TEST_F(ImageWizardTest, RunPageRemainingTime) {
  LargeDevice device(3000000000ull);
  CImageDiskMasterDlg wizard(&device, "Disk", 255);
  RunModal(wizard, [&] {
    CImageDiskRunDlg& run = wizard.RunPage();
    const std::string calculating = static_cast<LPCSTR>(LoadResourceText(IDS_IMAGE_CALCULATING));
    run.OnStart(0, 100);
    for (int i = 0; i < 10; ++i) run.OnBlockDone(i);
    for (int i = 1; i <= 16; ++i) {
      run.SendMessage(WM_TIMER, 1);
      EXPECT_EQ(calculating, Text(&run, IDC_IMAGE_REMAINING)) << i;
    }
    run.SendMessage(WM_TIMER, 1);
    // 90 blocks left at 5.1 s for 10: 45.9 s, shown as 46.
    EXPECT_EQ("00:00:46", Text(&run, IDC_IMAGE_REMAINING));
    run.bPromptShowing = TRUE;
    for (int i = 0; i < 20; ++i) run.SendMessage(WM_TIMER, 1);
    EXPECT_EQ("00:00:46", Text(&run, IDC_IMAGE_REMAINING));
    run.bPromptShowing = FALSE;

    // 3,000,000,000 sectors in blocks: 11,718,750 blocks, the first after about
    // 500 ms gives more than 2^32 ms.
    run.OnStart(0, 11718750);
    ::Sleep(500);
    run.OnBlockDone(0);
    const std::string first = Text(&run, IDC_IMAGE_REMAINING);
    const unsigned hours = static_cast<unsigned>(std::stoul(first.substr(0, first.find(':'))));
    EXPECT_GE(hours, 1194u) << first;  // 2^32 ms are 1,193 hours: 32 bits would have wrapped
  });
}

// A device of one sector and a track of no width have no scale: the band
// stays on the track and the region is sector 0.
TEST_F(ImageWizardTest, SelectorWithoutAScale) {
  LargeDevice device(1);
  const std::string index = dir_ + "one.kqi";
  CImageDiskMasterDlg wizard(&device, "One", 255);
  RunModal(wizard, [&] {
    ::SendMessageA(::GetDlgItem(wizard.GetPage(0)->GetSafeHwnd(), IDC_IMAGE_ADVANCED), BM_CLICK, 0, 0);
    Click(&wizard, IDC_IMAGE_NEXT);
    Type(wizard.GetPage(3), IDC_IMAGE_AD_PATH, index);
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(4, wizard.GetCurrentStep());
    CImageDiskSetRegionDlg& region = wizard.RegionPage();
    CSectorSelectCtrl& sel = region.Selector();
    EXPECT_EQ(0.0, sel.GetSectorsPerPixel());
    EXPECT_EQ(sel.GetTrackRect(), sel.GetBandRect());
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_END));
    const CRect band = sel.GetBandRect();
    Mouse(&sel, WM_LBUTTONDOWN, band.left + 3, band.top + 2);
    Mouse(&sel, WM_MOUSEMOVE, band.left + 40, band.top + 2);
    Mouse(&sel, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_START));
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_END));
    // Narrowed to a track of no width, then back.
    sel.SetWindowPos(nullptr, 0, 0, 24, 60, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(0, sel.GetTrackRect().Width());
    Mouse(&sel, WM_LBUTTONDOWN, 12, 30);
    Mouse(&sel, WM_MOUSEMOVE, 20, 30);
    Mouse(&sel, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ("0", Text(&region, IDC_IMAGE_END));
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(1, wizard.GetCurrentStep());
    EXPECT_EQ("0---0   Sectors", Text(wizard.GetPage(1), IDC_SUMMARY_REGION));
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_TRUE(image.CheckParts());
  EXPECT_EQ(1u, image.GetTotalSectors());
}

// A file selection's sectors as the areas: the wizard images the metadata
// and those sectors in passes and nothing else; a bad sector outside them
// is never tried, and the map beside the image says what was.
TEST_F(ImageWizardTest, AFileSelectionImagesOnlyItsSectorsAndTheMetadata) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("ntfs.img");
  ScriptedDeviceIo io;
  ScopedDeviceIo scope(&io);
  ScriptedDevice& scripted = io.ImageFile(path);
  CImageFileDevice volume(path.c_str());
  ASSERT_TRUE(volume.Open());
  const uint64_t sectors = volume.GetTotalSectors();
  const RescueUsedAreas used = FindRescueUsedAreas(&volume);
  ASSERT_GE(used.data.size(), 2u);
  // Two stretches of data stand for the files; a bad sector in other data.
  const std::vector<RescueSpan> files = {used.data[0], used.data.back()};
  const uint64_t bad = used.data[1].first;
  scripted.badSectors.insert(bad);
  // And one in a file: tried, and unreadable; the rest never tried is only "not read".
  ASSERT_GE(files[0].count, 2u);
  const uint64_t badInFile = files[0].first + files[0].count / 2;
  scripted.badSectors.insert(badInFile);
  const uint64_t readsBefore = scripted.reads;
  const std::string index = dir_ + "files.kqi";
  g_answer = [](const std::string&) { return IDOK; };
  CImageDiskMasterDlg wizard(&volume, "Selected files", 255);
  wizard.SetFileAreas(files);
  std::string successText;
  RunModal(wizard, [&] {
    ToSummary(wizard, index);
    // The summary tells the selection, not the whole disk, and the destination's name whole.
    CWnd* summary = wizard.GetPage(1);
    EXPECT_EQ("The selected files' sectors (2 areas)", Text(summary, IDC_SUMMARY_REGION));
    const uint64_t chosen = files[0].count + files[1].count;
    EXPECT_EQ(chosen < 2048 ? std::to_string((chosen + 1) / 2) + "  KB" : std::to_string(chosen / 2048) + "  MB",
              Text(summary, IDC_SUMMARY_REGION_SIZE));
    const std::string shown = Text(summary, IDC_SUMMARY_PATH);
    EXPECT_EQ("\\files.kqi", shown.substr(shown.size() - 10)) << shown;
    EXPECT_EQ(std::vector<std::string>(), lmxtest::TextLayoutFaults(summary->GetSafeHwnd()));
    Click(&wizard, IDC_IMAGE_NEXT);
    ASSERT_EQ(6, wizard.GetCurrentStep());
    EXPECT_EQ("Disk Image created of the selected files' sectors", Text(wizard.GetPage(6), IDC_SUCCESS_TITLE));
    successText = Text(wizard.GetPage(6), IDC_SUCCESS_UNREADABLE);
    EXPECT_EQ("1", Text(wizard.GetPage(5), IDC_IMAGE_UNREADABLE));
    Click(&wizard, IDC_IMAGE_NEXT);
  });
  EXPECT_GT(scripted.reads, readsBefore);
  CRescueMap map;
  std::string why;
  ASSERT_TRUE(map.Load(dir_ + "files.kqi.map", &why)) << why;
  auto covers = [](const std::vector<RescueSpan>& spans, uint64_t s) {
    for (const RescueSpan& x : spans)
      if (s >= x.first && s < x.first + x.count) return true;
    return false;
  };
  // Beside them only what the used-area search read anyway (kept, not read again).
  uint64_t finished = 0, kept = 0, neverTried = 0;
  for (uint64_t s = 0; s < sectors; ++s) {
    const bool wanted = covers(used.metadata, s) || covers(files, s);
    const char status = map.StatusAt(s * 512);
    neverTried += status == kRescueNonTried;
    if (wanted) {
      ASSERT_EQ(s == badInFile ? kRescueBad : kRescueFinished, status) << s;
    } else {
      ASSERT_TRUE(status == kRescueNonTried || status == kRescueFinished) << s;
      kept += status == kRescueFinished;
    }
    finished += status == kRescueFinished;
  }
  EXPECT_LT(kept, 256u);
  EXPECT_EQ(map.StatusAt(bad * 512), kRescueNonTried);
  EXPECT_LT(finished, sectors);
  EXPECT_EQ(0u, successText.find("1 sectors could not be read. The other " + std::to_string(neverTried) +
                                 " sectors were not read and are stored as zeros. They are listed in "))
      << successText;
  // The image holds those sectors as they are on the volume.
  scripted.badSectors.clear();
  CImageFileDeviceWithDecompress image(index.c_str());
  ASSERT_EQ(sectors, image.GetTotalSectors());
  for (const RescueSpan& f : files) {
    if (f.first == files[0].first) continue;  // the one with the bad sector
    BOOL ok1, ok2;
    EXPECT_TRUE(DeviceBytes(&volume, f.first, f.count, &ok1) == DeviceBytes(&image, f.first, f.count, &ok2));
    EXPECT_TRUE(ok2);
  }
}

// The image of a file selection with "Open this Disk Image in device list"
// left ticked becomes a row of the device list of each recovery mode.
TEST_F(ImageWizardTest, AFileSelectionImageOpensInTheDeviceListOfTheMode) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture images";
  const std::string path = lmxtest::FixturePath("ntfs.img");
  CImageFileDevice volume(path.c_str());
  ASSERT_TRUE(volume.Open());
  const RescueUsedAreas used = FindRescueUsedAreas(&volume);
  ASSERT_FALSE(used.data.empty());
  g_answer = [](const std::string&) { return IDOK; };
  CRecoveryModeSelectController* modes = CRecoveryModeSelectController::GetInstance();
  const RECOVERY_MODE before = modes->GetSelectedMode();
  const struct {
    RECOVERY_MODE mode;
    const char* name;
  } cases[] = {{RECOVERY_MODE_COMPLETE, "complete.kqi"},
               {RECOVERY_MODE_PARTITION, "partition.kqi"},
               {RECOVERY_MODE_DELETED, "deleted.kqi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = dir_ + c.name;
    CImageDiskMasterDlg wizard(&volume, "Selected files", 255);
    wizard.SetFileAreas({used.data[0]});
    RunModal(wizard, [&] {
      ToSummary(wizard, index);
      Click(&wizard, IDC_IMAGE_NEXT);
      ASSERT_EQ(6, wizard.GetCurrentStep());
      Click(&wizard, IDC_IMAGE_NEXT);
    });
    ASSERT_TRUE(wizard.bOpenInDeviceList);
    modes->SetRecoveryMode(c.mode);
    OpenWrittenImageInDeviceList(wizard, "Selected files");
    bool listed = false;
    auto same = [&](const char* field) { return std::strncmp(field, index.c_str(), kRowTextSize) == 0; };
    if (c.mode == RECOVERY_MODE_COMPLETE) {
      for (PARTITION_DEVICE_INFO* r :
           *CCompleteRecoveryPartitionDeviceSelectController::GetInstance()->GetImageRecords())
        listed = listed || same(VolumeImagePath(r));
    } else if (c.mode == RECOVERY_MODE_PARTITION) {
      for (DISK_DEVICE_INFO* r : *CLostRecoveryDiskDeviceSelectController::GetInstance()->GetImageRecords())
        listed = listed || same(r->image.szImagePath);
    } else {
      for (PARTITION_DEVICE_INFO* r :
           CDeleteRecoveryPartitionDeviceSelectController::GetInstance()->GetImageVolumes())
        listed = listed || same(r->szParentDisk);
    }
    EXPECT_TRUE(listed);
  }
  modes->SetRecoveryMode(before);
  CCompleteRecoveryPartitionDeviceSelectController::GetInstance()->FreeImageRecords();
  CLostRecoveryDiskDeviceSelectController::GetInstance()->FreeImageRecords();
}
