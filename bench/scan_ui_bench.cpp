// What the scan dialog costs: the whole-disk scan of one image with the real
// collectors through RunIntelligentSearch (dialog 129, its timer and its
// counters) and through the scan driver with a callback that does nothing.
// Windows builds only; run under wine.
//   scan_ui_bench IMAGE [runs]   default runs: 2
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/wizard/search_runs.h"
#include "platform/afx/afxwin.h"
#include "platform/afx/afxcmn.h"
#include "scan/intelligent_search_controller.h"
#include "scan/raw_file_info_container.h"
#include "storage/volume_device.h"

// Scans one device in two ways by turns, through RunIntelligentSearch with its dialog and through
// a bare driver with a silent callback, and compares the fastest time of each. The device is
// opened once and shared by all passes, while controllers, result container and partition list are
// made anew for every pass and released after its time is taken.
CWinApp theBenchApp(nullptr);

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

class QuietCallback : public IIntelligentSearchCallback {
 public:
  void SetProgress(uint64_t) override {}
  void SetRange(uint64_t, uint64_t) override {}
  // Zero lets the scan run to its end.
  int IsCancelled() override { return 0; }
  int PumpMessages() override { return 0; }
  void GetStatistics(SearchStats*) override {}
  void SetStatistics(const SearchStats*) override {}
};

// The container goes last because the controllers were given it as their result target and must
// not outlive it.
void Free(SearchControllerList* controllers, SearchedPartitionList* found, CRawFileInfoContainer* container) {
  for (CSearchedPartitionInfo* p : *found) delete p;
  found->clear();
  DeleteSearchControllers(controllers);
  delete container;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_ui_bench IMAGE [runs]\n");
    return 2;
  }
  theBenchApp.SetModuleInfo(::GetModuleHandleA(nullptr), const_cast<LPSTR>(""), SW_SHOW);
  INITCOMMONCONTROLSEX icc = {sizeof icc, 0xFF};
  InitCommonControlsEx(&icc);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
  CImageFileDevice device(argv[1]);
  if (!device.IsOpen()) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const double mb = double(device.GetTotalSectors()) * 512 / (1024 * 1024);
  double best[2] = {1e30, 1e30};
  for (int r = 0; r < runs; ++r) {
    for (int way = 0; way < 2; ++way) {
      SearchControllerList controllers;
      BuildSearchControllers(&controllers);
      CRawFileInfoContainer* container = new CRawFileInfoContainer;
      SetControllersResultTarget(controllers, container);
      SearchedPartitionList found;
      // Building the controllers stays outside the timed part.
      const Clock::time_point t0 = Clock::now();
      if (way == 0) {
        RunIntelligentSearch(&device, controllers, &found);
      } else {
        CIntelligentSearchController driver;
        driver.SetDevice(&device);
        for (IFileSystemSearchController* c : controllers) driver.AddController(c);
        QuietCallback quiet;
        driver.Search(&quiet);
        // RunIntelligentSearch fills the list within its own call, so the bare driver's time has
        // to include this collecting too.
        for (IFileSystemSearchController* c : controllers) c->CollectPartitions(found);
      }
      const double s = Seconds(t0);
      // Starting from 1e30, the first pass of each way always sets its best time.
      if (s < best[way]) best[way] = s;
      Free(&controllers, &found, container);
    }
  }
  // The cost compares times, not rates: 11 s with the dialog against 10 s without prints 10.0%.
  std::printf("scan of %.0f MB: with dialog 129 %.1f MB/s, do-nothing callback %.1f MB/s, dialog costs %.1f%%\n", mb,
              mb / best[0], mb / best[1], (best[0] / best[1] - 1) * 100);
  return 0;
}
