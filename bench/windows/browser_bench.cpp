// Figures of the recovered-file browser under wine: a folder of 1,000,000 files
// (or the first argument's count) opened, scrolled end to end, sorted by each
// column, ticked and located in both views, the folder tree
// of 20,000 folders, and thumbnails made from 200 JPEGs of 1 to 4 MB (made
// here with GDI+'s encoder, kept in a raw image file the files are read from).
//   wine build/win32/bench/browser_bench.exe   (or wine64 with the win64 build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "res/resource.h"
#include "storage/volume_device.h"
#include "uicontrol/fileselectcontrol/file_select_ctrl_container.h"
#include "uicontrol/public/gdiplus_use.h"

// Times the file browser's controls by feeding them node trees built in memory and printing a
// figure in milliseconds for each action. main runs once from top to bottom on a single container:
// the large folder first, then the folder tree, then the thumbnails, with the controls emptied
// before the next tree goes in. Where painting belongs to a figure, UpdateWindow is called before
// the second clock reading. Messages are pumped only while thumbnails are awaited. Nodes stay
// allocated as long as a control may show them and are freed after it has let go.
CWinApp theBenchApp(nullptr);

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// A comma goes in front of a digit when the digits left are a multiple of three. For 1000000
// (seven digits) that is at i = 1 and i = 4, giving 1,000,000; the test on i keeps 100000 from
// starting with a comma.
std::string Thousands(int n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Empties this thread's message queue and returns at once when nothing is left, so the thumbnail
// wait can call it between polls without blocking.
void Pump() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

// Builds the properties of one node. A name too long for the record is cut by snprintf, and the
// length is measured afterwards so that it matches what was stored. All three times get the same
// value, so the modified, created and accessed sorts work on equal keys.
IFileProperties* Props(const char* name, uint16_t attr, uint64_t size, uint64_t time) {
  MY_FILE_PROPERTIES r = {};
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.nameLength = static_cast<uint32_t>(std::strlen(r.name));
  r.attributes = attr;
  r.size = size;
  // FILETIME takes the low 32 bits first, then the high 32 bits.
  FILETIME ft = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  r.creationTime = r.lastWriteTime = r.lastAccessTime = ft;
  r.validFields = 0xFF;
  return CPlainFileProperties::Create(&r);
}

CFileSystemNode* NewFolder(const char* name) {
  CFileSystemNode* n = NewFileSystemNode();
  n->m_properties = Props(name, FILE_ATTR_DIRECTORY, 0, 0);
  return n;
}

// JPEG encoder of GDI+.
bool JpegEncoder(CLSID* out) {
  UINT n = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&n, &size);
  // The buffer is sized in bytes as GDI+ asks, not as n structures, because the strings that the
  // entries point to lie in the same block. With no encoders the loop does not run and the result
  // is false.
  std::vector<uint8_t> buf(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
  Gdiplus::GetImageEncoders(n, size, codecs);
  for (UINT i = 0; i < n; ++i)
    if (std::wstring(codecs[i].MimeType) == L"image/jpeg") {
      *out = codecs[i].Clsid;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A console main is not handed an instance handle as WinMain is, so the handle of the running
  // module is used.
  theBenchApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
  INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFFFF};
  InitCommonControlsEx(&icc);
  ::CoInitialize(nullptr);
  // GDI+ must be started before the encoder lookup and the bitmaps below; the token is kept for
  // the matching shutdown at the end.
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);

  CWnd page;
  // The window has to be visible, or the controls would have nothing to paint and the paint
  // figures would mean nothing.
  page.CreateEx(0, AfxRegisterWndClass(0), "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 900,
                600, nullptr, nullptr);
  auto* container = new CFileSelectCtrlContainer;
  container->Create(nullptr, "", 0x56000000, CRect(0, 0, 880, 560), &page);
  CFileTreeCtrl* tree = container->GetFileTreeCtrl();
  CFileListCtrl* list = container->GetFileListCtrl();
  tree->GetTree().SetImageLists(IDB_LIST_CHECKS, IDB_FOLDER_PICTURES);
  list->m_reportList.CreateStateImageList(IDB_LIST_CHECKS);

  // A folder of many files (1,000,000 unless the first argument says).
  const int files = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1000000;
  const std::string count = Thousands(files);
  CFileSystemNode* root = NewFolder("Root");
  CFileSystemNode* fs = NewFolder("vol");
  root->AddChild(fs);
  CFileNode* big = NewFileNode();
  big->m_properties = Props("big", FILE_ATTR_DIRECTORY, 0, 0);
  fs->AddChild(big);
  // The fixed seed gives one build the same names, sizes and times on each run with the same
  // count, so figures can be compared.
  std::mt19937 rng(5);
  const char* ext[] = {"txt", "jpg", "doc", "png", "bin"};
  for (int i = 0; i < files; ++i) {
    CFileNode* f = NewFileNode();
    // The number is drawn and not counted up, so the files arrive unsorted and names may repeat.
    std::string name = "file " + std::to_string(rng() % 1000000) + "." + ext[rng() % 5];
    // Sizes stay below 10,000,000 bytes. The time adds less than 2^32 units of 100 ns, so all
    // files fall within about 430 seconds of each other.
    f->m_properties = Props(name.c_str(), static_cast<uint16_t>(rng() % 2 ? 0x20 : 0x820), rng() % 10000000,
                            130000000000000000ULL + rng());
    big->AddChild(f);
  }
  // This and SetRoot run before t0, so neither is part of the opening figure.
  fs->UpdateSelectionSummary();
  tree->SetRoot(root);
  auto t0 = Clock::now();
  list->ShowFolderOfItem(fs, nullptr, big);
  auto t1 = Clock::now();
  // UpdateWindow sends WM_PAINT straight to the window and returns once it is handled. Without it
  // the paint would wait for a message loop, which does not run here.
  list->m_reportList.UpdateWindow();
  auto t2 = Clock::now();
  std::printf("open a folder of %s files: %.1f ms (rows %.1f ms, first paint %.1f ms)\n", count.c_str(), Ms(t0, t2),
              Ms(t0, t1), Ms(t1, t2));
  // End to end: the End key, then 100 evenly spaced screens, each painted.
  CListCtrlPlus& report = list->m_reportList;
  auto e0 = Clock::now();
  // Sent and not posted, so the key has been handled by the time UpdateWindow is called.
  report.SendMessage(WM_KEYDOWN, VK_END, 0);
  report.UpdateWindow();
  auto eEnd = Clock::now();
  report.SendMessage(WM_KEYDOWN, VK_HOME, 0);
  report.UpdateWindow();
  auto e1 = Clock::now();
  std::printf("End key %.1f ms, Home key %.1f ms\n", Ms(e0, eEnd), Ms(eEnd, e1));
  for (int step = 1; step <= 100; ++step) {
    // With 1,000,000 files step 1 shows row 9,999 and step 100 the last row, 999,999. The product
    // is taken in 64 bits because it would overflow an int above 21,474,837 files.
    report.EnsureVisible(static_cast<int>(int64_t(files - 1) * step / 100), FALSE);
    report.UpdateWindow();
  }
  auto e2 = Clock::now();
  std::printf("scroll %s rows: End and Home keys %.1f ms; 100 screens from top to bottom %.1f ms\n", count.c_str(),
              Ms(e0, e1), Ms(e1, e2));
  static const char* kColumns[] = {"name", "size", "type", "modified", "created", "accessed"};
  // The index passed to SortByColumn also picks the label, so kColumns must keep the order of the
  // list's columns. The rows are not put back between sorts, so each one follows on from the
  // column before.
  for (int c = 0; c < 6; ++c) {
    auto s0 = Clock::now();
    report.SortByColumn(c);
    report.UpdateWindow();
    auto s1 = Clock::now();
    std::printf("sort %s rows by %s and paint: %.1f ms\n", count.c_str(), kColumns[c], Ms(s0, s1));
  }
  // Ticks: the select and deselect buttons, then one file's box, each with the
  // count and size the page shows.
  for (int check : {1, 0}) {
    auto k0 = Clock::now();
    list->SetAllChecks(check);
    FILE_SELECTION_SUMMARY sum;
    fs->GetSelectionSummary(&sum);
    report.UpdateWindow();
    auto k1 = Clock::now();
    std::printf("%s all %s rows: %.1f ms, %u files of %.1f MB ticked\n", check ? "tick" : "untick", count.c_str(),
                Ms(k0, k1), sum.checkedFiles, sum.checkedBytes / 1048576.0);
  }
  {
    auto k0 = Clock::now();
    // The row is the middle one in the order left by the last sort.
    list->ToggleNodeCheck(list->GetNodeAt(files / 2));
    FILE_SELECTION_SUMMARY sum;
    fs->GetSelectionSummary(&sum);
    auto k1 = Clock::now();
    std::printf("tick one file of the folder: %.1f ms, %u ticked\n", Ms(k0, k1), sum.checkedFiles);
    // Toggled back outside the timed span, so the folder step below also starts with nothing
    // ticked.
    list->ToggleNodeCheck(list->GetNodeAt(files / 2));
  }
  {
    auto k0 = Clock::now();
    HTREEITEM item = nullptr;
    tree->GetTree().SelectNode(big, &item);
    fs->ToggleCheck(big, FALSE);
    FILE_SELECTION_SUMMARY sum;
    fs->GetSelectionSummary(&sum);
    // item stays null if SelectNode does not set it, and then there is no tree row to refresh.
    if (item) tree->RefreshItemAndRelatives(item);
    // The tick was made through fs and not through the list, so the repaint is asked for here;
    // UpdateWindow does nothing when no area is invalid.
    report.Invalidate();
    report.UpdateWindow();
    auto k1 = Clock::now();
    std::printf("tick the folder of %s files in the tree: %.1f ms, %u files of %.1f MB ticked\n", count.c_str(),
                Ms(k0, k1), sum.checkedFiles, sum.checkedBytes / 1048576.0);
    fs->ToggleCheck(big, FALSE);
  }
  {
    // Locating the last row, as a search result's "locate" does.
    CFileNode* last = list->GetNodeAt(files - 1);
    // The node was looked up before the clock starts, so only the locating and the paint are
    // counted.
    auto l0 = Clock::now();
    list->LocateNode(last);
    report.UpdateWindow();
    auto l1 = Clock::now();
    std::printf("locate the last of %s rows: %.1f ms\n", count.c_str(), Ms(l0, l1));
  }
  {
    auto h0 = Clock::now();
    list->ShowThumbnailView();
    // No source device has been set yet and these nodes have no picture data behind them, so
    // extraction is off and the figures cover the view alone.
    list->EnableThumbnailExtraction(FALSE);
    auto h1 = Clock::now();
    list->m_thumbView.UpdateWindow();
    auto h2 = Clock::now();
    list->m_thumbView.SendMessage(WM_KEYDOWN, VK_END, 0);
    list->m_thumbView.UpdateWindow();
    auto h3 = Clock::now();
    for (int step = 1; step <= 20; ++step) {
      list->m_thumbView.EnsureVisible(static_cast<int>(int64_t(files - 1) * step / 20), FALSE);
      list->m_thumbView.UpdateWindow();
    }
    auto h4 = Clock::now();
    std::printf(
        "thumbnail view of %s files: switch %.1f ms, first paint %.1f ms, End key %.1f ms, 20 screens from "
        "top to bottom %.1f ms\n",
        count.c_str(), Ms(h0, h1), Ms(h1, h2), Ms(h2, h3), Ms(h3, h4));
  }
  list->ShowListView();
  // The list and the tree let go of the large folder here, while its nodes are still allocated;
  // root is freed at the end of main.
  list->DeleteAllItems();
  tree->SetRoot(nullptr);

  // 20,000 folders: 200 folders of 100 each.
  CFileSystemNode* fs2 = NewFolder("folders");
  // Each of the 200 folders counts itself and its 99 subfolders, so 200 * 100 = 20,000.
  for (int i = 0; i < 200; ++i) {
    CFileNode* d = NewFileNode();
    d->m_properties = Props(("dir " + std::to_string(i)).c_str(), FILE_ATTR_DIRECTORY, 0, 0);
    fs2->AddChild(d);
    for (int k = 0; k < 99; ++k) {
      CFileNode* s = NewFileNode();
      s->m_properties = Props(("sub " + std::to_string(rng() % 100000)).c_str(), FILE_ATTR_DIRECTORY, 0, 0);
      d->AddChild(s);
    }
  }
  CFileSystemNode* treeRoot = NewFolder("Root2");
  treeRoot->AddChild(fs2);
  auto r0 = Clock::now();
  tree->SetRoot(treeRoot);
  auto r1 = Clock::now();
  std::printf("SetRoot of 20,000 folders: %.1f ms\n", Ms(r0, r1));
  tree->SetRoot(nullptr);

  // 200 JPEGs of 1 to 4 MB: ten made with GDI+, each used by twenty files.
  CLSID jpeg;
  char tempDir[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, tempDir);
  // GetTempPathA ends its result with a backslash, so the file name can follow directly.
  std::string rawPath = std::string(tempDir) + "lmx-thumb-bench.raw";
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // start sector, size
  if (JpegEncoder(&jpeg)) {
    HANDLE out = ::CreateFileA(rawPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    uint64_t at = 0;
    for (int i = 0; i < 10 && out != INVALID_HANDLE_VALUE; ++i) {
      // Sides run from 1450 to 2440 pixels and the quality below from 75 to 93, which spreads the
      // file sizes.
      const int side = 1450 + 110 * i;
      Gdiplus::Bitmap bmp(side, side, PixelFormat24bppRGB);
      Gdiplus::BitmapData data;
      Gdiplus::Rect all(0, 0, side, side);
      bmp.LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &data);
      for (int y = 0; y < side; ++y) {
        // Rows are found by Stride, which can be longer than the pixels: 1450 pixels take 4350
        // bytes, but rows are aligned to four bytes, giving 4352.
        uint8_t* row = static_cast<uint8_t*>(data.Scan0) + y * data.Stride;
        // Random noise compresses badly, which is what makes JPEGs of this pixel size reach
        // megabytes.
        for (int x = 0; x < side * 3; ++x) row[x] = static_cast<uint8_t>(rng());
      }
      // The pixels must be handed back to the bitmap before it can be saved.
      bmp.UnlockBits(&data);
      IStream* stream = nullptr;
      ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
      Gdiplus::EncoderParameters params;
      ULONG quality = 75 + 2 * i;
      params.Count = 1;
      params.Parameter[0].Guid = Gdiplus::EncoderQuality;
      params.Parameter[0].Type = Gdiplus::EncoderParameterValueTypeLong;
      params.Parameter[0].NumberOfValues = 1;
      // Only the address is stored, so quality has to stay in scope until Save returns.
      params.Parameter[0].Value = &quality;
      bmp.Save(stream, &jpeg, &params);
      HGLOBAL mem = nullptr;
      ::GetHGlobalFromStream(stream, &mem);
      const SIZE_T size = ::GlobalSize(mem);
      const void* bytes = ::GlobalLock(mem);
      DWORD written = 0;
      ::WriteFile(out, bytes, static_cast<DWORD>(size), &written, nullptr);
      ::GlobalUnlock(mem);
      // The stream owns its memory block and frees it on release, so this comes after the bytes
      // are written and unlocked.
      stream->Release();
      // The division is exact because at is rounded up to a whole sector after each picture. A
      // first picture of 1,000,000 bytes is followed by 448 zeros, so the second starts at
      // 1,000,448, sector 1954. The size kept is the one without padding.
      extents.push_back({at / 512, size});
      at += size;
      const uint64_t padded = (at + 511) / 512 * 512;
      static const char zeros[512] = {};
      ::WriteFile(out, zeros, static_cast<DWORD>(padded - at), &written, nullptr);
      at = padded;
    }
    // The file was opened without sharing, so it must be closed before the device below can read
    // it.
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  }
  // Ten extents are needed because the files below pick theirs with i % 10.
  if (extents.size() == 10) {
    CImageFileDevice device(rawPath.c_str());
    CFileSystemNode* raw = NewFolder("raw");
    raw->SetFileSystemInfo(0, 1);
    // Within this block the name hides the file count of the outer scope.
    std::vector<CFileNode*> files;
    uint64_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
      CRAWFileProperties* p = new CRAWFileProperties;
      p->SetName(("picture " + std::to_string(i) + ".jpg").c_str());
      // Files 3, 13, 23 and so on share extent 3. bytes adds the size again for each use, so it is
      // twenty times the sum of the ten pictures.
      p->SetDataExtent(extents[i % 10].first, extents[i % 10].second);
      p->m_attributes = 0x20;
      bytes += extents[i % 10].second;
      CFileNode* f = NewFileNode();
      f->m_properties = p;
      raw->AddChild(f);
      files.push_back(f);
    }
    list->SetSourceDevice(&device);
    list->EnableThumbnailExtraction(TRUE);
    list->SetNodes(raw, files);
    list->ShowThumbnailView();
    const int perPage = list->m_thumbView.GetCountPerPage();
    auto loaded = [&](int upTo) {
      // The lock is held for the whole scan and released on either return. An entry counts as soon
      // as its index is in m_cache, whatever it holds.
      CSingleLock hold(&list->GetLock(), TRUE);
      for (int i = 0; i < upTo; ++i)
        if (list->m_cache.find(i) == list->m_cache.end()) return false;
      return true;
    };
    // Waits, pumping, until the first upTo items have entries; false after two minutes.
    auto wait = [&](int upTo) {
      const auto start = Clock::now();
      while (!loaded(upTo)) {
        if (Ms(start, Clock::now()) > 120000) return false;
        // The list's lock is free between polls, so the cache can be filled meanwhile. The short
        // sleep avoids a busy loop but makes the figures coarse by about 5 ms.
        Pump();
        ::Sleep(5);
      }
      return true;
    };
    // A page of 12 gives 12, an unknown page (0 or less) gives 20, and a page of 60 is held to 40,
    // the batch size used below.
    const int screen = std::max(1, std::min(perPage > 0 ? perPage : 20, 40));
    auto p0 = Clock::now();
    list->SendMessage(WM_THUMBNAIL_RANGE, 0, screen - 1);  // what the view's cache hint asks for
    const bool firstDone = wait(screen);
    auto p1 = Clock::now();
    bool allDone = firstDone;
    // With a first screen of 20 the batches are 20 to 59, 60 to 99 and so on, the last one cut to
    // 180 to 199. A batch is asked for only when the one before is complete. wait looks from item
    // 0 each time, so earlier entries must still be in the cache.
    for (int first = screen; first < 200 && allDone; first += 40) {
      list->SendMessage(WM_THUMBNAIL_RANGE, first, std::min(first + 39, 199));
      allDone = wait(std::min(first + 40, 200));
    }
    auto p2 = Clock::now();
    if (!allDone) std::printf("thumbnails: not all made within two minutes\n");
    uint64_t smallest = UINT64_MAX, largest = 0;
    for (const auto& e : extents) {
      smallest = std::min(smallest, e.second);
      largest = std::max(largest, e.second);
    }
    // The total runs from p0 and so includes the first screen; 200 pictures in 4000 ms would print
    // as 50.0 per second.
    std::printf("thumbnails: first screen of %d complete after %.0f ms; 200 JPEGs (%.2f to %.2f MB, %.1f MB in all) "
                "in %.0f ms, %.1f per second\n",
                screen, Ms(p0, p1), smallest / 1048576.0, largest / 1048576.0, bytes / 1048576.0, Ms(p0, p2),
                200 * 1000.0 / Ms(p0, p2));
    // The list drops its items before their nodes are freed on the next line.
    list->DeleteAllItems();
    FreeFileTreeAll(raw);
  } else {
    std::printf("thumbnails: no JPEG encoder\n");
  }
  ::DeleteFileA(rawPath.c_str());
  // The window goes before the two trees, so no control can still paint a node that has been
  // freed.
  page.DestroyWindow();
  FreeFileTreeAll(treeRoot);
  FreeFileTreeAll(root);
  Gdiplus::GdiplusShutdown(token);
  return 0;
}
