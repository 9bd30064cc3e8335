// A folder of a million files in the real program: the NTFS volume that
// bench/make-million-files makes, linked as L: by road-acceptance when
// LMX_ROAD_MILLION names it, listed, its folder opened, scrolled, sorted by
// each column, ticked and unticked, and shown as thumbnails. Prints what each
// step took as the driver sees it (the program's answer to a sent message
// after the step); under the walk script each step is a picture. Skipped
// when no such volume is named.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/tests/road_acceptance.h"

#include <commctrl.h>

namespace roadtest {
namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Waits until the window has handled everything sent and posted before.
void Settle(HWND h) {
  DWORD_PTR r = 0;
  ::SendMessageTimeoutA(h, WM_NULL, 0, 0, SMTO_NORMAL, 120000, &r);
}

int ItemCount(HWND list) {
  DWORD_PTR n = 0;
  ::SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 120000, &n);
  return int(n);
}

}  // namespace

TEST_F(RoadAcceptance, FolderOfAMillionFiles) {
  const char* image = std::getenv("LMX_ROAD_MILLION");
  if (!image || !*image) GTEST_SKIP() << "LMX_ROAD_MILLION names no volume (bench/make-million-files makes one)";
  // L: follows E: to J: and, where the failing disk could be served, K:.
  const char* noFuse = std::getenv("LMX_ROAD_NO_FUSE");
  const int row = noFuse && *noFuse ? 6 : 7;
  ASSERT_TRUE(Start());
  // Page 0's deleted-files mode, then the row of L: on page 1, as OpenVolume
  // does, with the longer waits of a big volume.
  ASSERT_TRUE(WaitForPage(0));
  Click(::GetDlgItem(Page(0), 1000));
  ASSERT_TRUE(WaitForPage(1));
  HWND volumes = FindChild(::GetDlgItem(Page(1), 1200), [](HWND h) { return ClassOf(h) != "SysHeader32"; });
  ASSERT_NE(nullptr, volumes);
  ::Sleep(300);
  ::PostMessageA(volumes, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 10));
  ::PostMessageA(volumes, WM_LBUTTONUP, 0, MAKELPARAM(30, 10));
  for (int i = 0; i < row; ++i) Key(volumes, VK_DOWN);
  ::Sleep(300);
  Shot("m01-volume-page", "Tavrin Lumaret");
  auto t = Clock::now();
  Click(SheetButton(1004));
  ::Sleep(20000);
  Shot("m02-building", "Building directory");
  const std::string prompt = ClosePrompt(1200000, "m02-prompt");
  std::printf("million: the prompt after %.1f s: %s\n", Seconds(t), prompt.c_str());
  ASSERT_TRUE(WaitForPage(9, 600000));
  std::printf("million: volume listed (its tree built, the prompt closed) in %.1f s\n", Seconds(t));
  HWND tree = FileTree();
  ASSERT_NE(nullptr, tree);
  HWND report = FindChild(Page(9), [](HWND h) { return ClassOf(h) == "SysListView32" && ::IsWindowVisible(h); });
  ASSERT_NE(nullptr, report);
  HWND pane = ::GetParent(report);

  // The folder, by the tree's type-ahead.
  ::Sleep(1200);
  t = Clock::now();
  for (const char* c = "million"; *c; ++c) ::PostMessageA(tree, WM_CHAR, WPARAM(uint8_t(*c)), 1);
  ASSERT_TRUE(WaitFor([&] { return ItemCount(report) == 1000000; }, 120000)) << ItemCount(report);
  Settle(report);
  std::printf("million: folder of %d files opened in %.2f s\n", ItemCount(report), Seconds(t));
  Shot("m03-folder-open", "Tavrin Lumaret");

  // End to end and back.
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_END, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("million: End key %.2f s\n", Seconds(t));
  Shot("m04-end", "Tavrin Lumaret");
  t = Clock::now();
  ::SendMessageTimeoutA(report, WM_KEYDOWN, VK_HOME, 1, SMTO_NORMAL, 120000, nullptr);
  Settle(report);
  std::printf("million: Home key %.2f s\n", Seconds(t));

  // Each column by a click on its header (the columns' default widths).
  HWND header = FindChild(report, [](HWND h) { return ClassOf(h) == "SysHeader32"; });
  ASSERT_NE(nullptr, header);
  const struct {
    const char* name;
    int x;
  } columns[] = {{"name", 90}, {"size", 230}, {"type", 325}, {"modified", 440}, {"created", 580}, {"accessed", 720}};
  for (const auto& c : columns) {
    t = Clock::now();
    ::SendMessageTimeoutA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, 8), SMTO_NORMAL, 120000, nullptr);
    ::SendMessageTimeoutA(header, WM_LBUTTONUP, 0, MAKELPARAM(c.x, 8), SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("million: sorted by %s in %.2f s\n", c.name, Seconds(t));
    if (c.x == 230) Shot("m05-sorted-by-size", "Tavrin Lumaret");
  }

  // The select and deselect buttons, with the page's count and size.
  // Select and Deselect (1000 is View, whose menu would wait for a choice).
  for (int id : {1001, 1002}) {
    t = Clock::now();
    ::SendMessageTimeoutA(::GetDlgItem(pane, id), BM_CLICK, 0, 0, SMTO_NORMAL, 120000, nullptr);
    Settle(report);
    std::printf("million: %s all in %.2f s\n", id == 1001 ? "ticked" : "unticked", Seconds(t));
    if (id == 1001) Shot("m06-all-ticked", "Tavrin Lumaret");
  }

  // Thumbnails, then the list again.
  t = Clock::now();
  ::SendMessageTimeoutA(pane, WM_COMMAND, 1011, 0, SMTO_NORMAL, 120000, nullptr);
  Settle(pane);
  std::printf("million: thumbnail view shown in %.2f s\n", Seconds(t));
  Shot("m07-thumbnails", "Tavrin Lumaret");
  ::SendMessageTimeoutA(pane, WM_COMMAND, 1010, 0, SMTO_NORMAL, 120000, nullptr);
  std::fflush(stdout);
  Close();
}

}  // namespace roadtest
