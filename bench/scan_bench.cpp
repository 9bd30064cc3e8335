// Whole-disk scan throughput and evidence memory.
//
// Throughput: a 4 GiB sparse image (the fixture disks, the large benchmark
// volumes when given, 1 GiB of generated text, holes) read through the
// read-window cache in 1000-sector windows (the raw rate), then scanned by the
// driver with the FAT, NTFS and EXT2 collectors together and with each alone.
// Memory: a counting operator new; the heap a collector holds at the end of
// its scan, divided by the records it analysed.
//
//   scan_bench [VOLUME-FOLDER [BENCH-IMAGE-FOLDER]]
// VOLUME-FOLDER: bench/make-scan-bench-volumes (10,000 *.jpg files as NTFS and
// FAT32); BENCH-IMAGE-FOLDER: bench/make-bench-images (50,000 files). Both
// optional.
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "storage/partition_device.h"
#include "storage/volume_device.h"

// ---------------------------------------------------------------- counting heap

namespace {
// Measures how fast the collectors scan a composed 4 GiB image compared with plainly reading it,
// and then how much heap each holds after scanning single volumes. The replaced operator new and
// delete keep the requested bytes now live in g_live, which the Measured collectors sample at both
// ends of a search. Rates are returned per second of processor time, while the wall-clock figures
// travel through globals that the next measurement overwrites. Found partitions belong to the
// caller and are deleted after each scan.
std::atomic<int64_t> g_live{0};
// Room for the stored size. It is 16 rather than sizeof(size_t) so that the pointer handed out
// keeps the 16-byte alignment malloc gives on 64-bit systems.
const size_t kHeader = 16;
}  // namespace

// Puts the requested size in front of the block, so that delete can subtract the same amount. A
// request for 100 bytes takes 116 from malloc, adds 100 to g_live and returns the address 16 bytes
// in. The header and malloc's own overhead are not counted.
void* operator new(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  g_live += static_cast<int64_t>(n);
  return static_cast<char*>(p) + kHeader;
}
// The array form goes through the scalar one, so both kinds of block carry the same header.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // Deleting null is legal and must stop here, before the step back to a header that does not
  // exist.
  if (!p) return;
  char* b = static_cast<char*>(p) - kHeader;
  g_live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(b));
  std::free(b);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The sized forms ignore the size they are given; the one in the header is what was added to
// g_live.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

const uint64_t kMiB = 1024 * 1024;
const uint64_t kGiB = 1024 * kMiB;

// An empty LMX_CACHE counts as unset. The folder is not created here, and without it MakeImage
// cannot open its file and returns an empty path.
std::string CacheDir() {
  const char* c = std::getenv("LMX_CACHE");
  if (c && *c) return c;
  const char* h = std::getenv("HOME");
  return std::string(h ? h : "/tmp") + "/.cache/lmx";
}

// Copies a whole file to byte offset at of the open output. A missing input returns false and
// writes nothing, which MakeImage lets pass, so that region stays a hole.
bool CopyInto(FILE* out, const std::string& path, uint64_t at) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  std::vector<char> buf(8 * kMiB);
  // The position is set once; from here each piece moves it on by its own length, whether written
  // or skipped.
  fseeko(out, static_cast<off_t>(at), SEEK_SET);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    // Keep the holes of sparse inputs as holes.
    for (size_t off = 0; off < n; off += 4096) {
      // The last piece may be short: n = 10,000 gives pieces of 4096, 4096 and 1808 bytes.
      size_t len = n - off < 4096 ? n - off : 4096;
      bool zero = true;
      for (size_t k = 0; k < len && zero; ++k) zero = buf[off + k] == 0;
      // Skipping leaves zeros only where nothing has been written yet, so inputs must not be laid
      // over earlier data.
      if (zero)
        fseeko(out, static_cast<off_t>(len), SEEK_CUR);
      else
        std::fwrite(buf.data() + off, 1, len, out);
    }
  }
  std::fclose(in);
  return true;
}

// The 4 GiB image; made once per set of inputs.
std::string MakeImage(const std::string& fixtures, const std::string& benchImages) {
  // The name records only whether benchmark images were given, not which ones. After a change of
  // inputs the old image has to be deleted by hand to be made anew.
  std::string path = CacheDir() + "/scan-bench-4g" + (benchImages.empty() ? "" : "-large") + ".img";
  struct stat st;
  // The exact size is the only test for a finished image.
  if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == 4 * kGiB) return path;
  std::printf("making %s\n", path.c_str());
  // Written under another name and renamed at the end, so an interrupted run does not leave a
  // partial image under the final one.
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return "";
  // The offsets leave each input a fixed gap. The NTFS image at 1 GiB must end before the text at
  // 2 GiB, and the EXT2 image at 3.25 GiB has 768 MiB up to the end; a longer one would push the
  // file past 4 GiB and fail the size test on the next run.
  CopyInto(f, fixtures + "/mbr.img", 1 * kMiB);
  CopyInto(f, fixtures + "/gpt.img", 512 * kMiB);
  if (!benchImages.empty()) {
    CopyInto(f, benchImages + "/ntfs.img", 1 * kGiB);
    CopyInto(f, benchImages + "/ext2.img", 3 * kGiB + 256 * kMiB);
  }
  // 1 GiB of generated text from 2 GiB on.
  fseeko(f, static_cast<off_t>(2 * kGiB), SEEK_SET);
  std::vector<char> text(kMiB);
  // A fixed seed gives the same text each time the image is made.
  uint32_t x = 12345;
  static const char* kWords[] = {"disk ", "sector ", "cluster ", "volume ", "file ", "record\n", "the ", "of "};
  for (uint64_t mb = 0; mb < 1024; ++mb) {
    for (size_t i = 0; i < text.size();) {
      // Bits 16 to 18 choose the word, because the low bits of such a generator repeat after a few
      // steps. From 12345 the first x is 3554416254; shifted right by 16 it is 54236, and its low
      // three bits are 4, so the text starts with "file ".
      x = x * 1103515245u + 12345u;
      const char* w = kWords[(x >> 16) & 7];
      // A word that reaches the end of the buffer is cut there, which keeps each write at exactly
      // 1 MiB.
      for (; *w && i < text.size(); ++w) text[i++] = *w;
    }
    std::fwrite(text.data(), 1, text.size(), f);
  }
  // Seeking alone does not lengthen a file, so the last byte is written to bring the size to
  // exactly 4 GiB.
  fseeko(f, static_cast<off_t>(4 * kGiB - 1), SEEK_SET);
  std::fputc(0, f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
  return path;
}

// The process's processor time (user and system, all threads): on a shared
// machine it measures the work where the wall clock measures the neighbours.
double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Side results of the latest measurement: elapsed seconds from Seconds, and the wall-clock MiB/s
// that RawRate or ScanRate derives from them.
double g_lastWall = 0;
double g_wallRate = 0;

// Returns processor seconds and leaves the elapsed time in g_lastWall. The two can differ either
// way: two threads busy for one second give 2 against 1, while waiting for the disk adds only to
// the elapsed time.
double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = CpuNow();
  fn();
  g_lastWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return CpuNow() - c0;
}

// The best of three runs: the machine is shared.
double g_bestWallRate = 0;

// The callback must end up in RawRate or ScanRate, since g_wallRate is read right after it. The
// two maxima are kept apart and may come from different runs: processor and wall rates of 900/700,
// 950/650 and 920/720 return 950 and leave 720 in g_bestWallRate.
double Best(const std::function<double()>& fn) {
  double best = 0, wall = 0;
  for (int i = 0; i < 3; ++i) {
    double r = fn();
    if (r > best) best = r;
    if (g_wallRate > wall) wall = g_wallRate;
  }
  g_bestWallRate = wall;
  return best;
}

double RawRate(IStorageDevice* dev) {
  uint64_t total = dev->GetTotalSectors();
  double s = Seconds([&] {
    CStorageDeviceWithCache cache(dev);
    cache.SetBlockSize(1000);
    // The last window may be short: 4 GiB is 8,388,608 sectors, so window 8388 covers the final
    // 608.
    for (uint64_t w = 0; w * 1000 < total; ++w) cache.LoadBlock(static_cast<uint32_t>(w));
  });
  g_wallRate = total * 512.0 / kMiB / g_lastWall;
  return total * 512.0 / kMiB / s;
}

// The driver lives only inside the timed call, while the collectors belong to the caller and
// outlive it, so their found partitions can still be collected.
double ScanRate(IStorageDevice* dev, const SearchControllerList& cs) {
  uint64_t total = dev->GetTotalSectors();
  double s = Seconds([&] {
    CIntelligentSearchController driver;
    driver.SetDevice(dev);
    for (IFileSystemSearchController* c : cs) driver.AddController(c);
    driver.Search(nullptr);
  });
  g_wallRate = total * 512.0 / kMiB / g_lastWall;
  return total * 512.0 / kMiB / s;
}

// CollectPartitions hands over plain pointers, so they have to be deleted here or they would pile
// up from run to run.
void FreeFound(IFileSystemSearchController* c) {
  SearchedPartitionList found;
  c->CollectPartitions(found);
  for (CSearchedPartitionInfo* p : found) delete p;
}

// The collectors with a look at the heap just before their evidence turns
// into found partitions.
struct MeasuredNtfs : CNTFSSearchController {
  int64_t base = 0, held = 0;
  size_t indx = 0, folders = 0, found = 0, runs = 0, mfts = 0, candidates = 0;
  void BeginSearch() override {
    CNTFSSearchController::BeginSearch();
    base = g_live;  // the block buffer and helpers are per scan, not per record
  }
  void EndSearch() override {
    // Heap and counts are sampled before the inherited EndSearch, so that what it builds is not
    // charged to the evidence.
    held = g_live - base;
    indx = IndexRecordCount();
    folders = FolderRecordCount();
    found = FoundFileCount();
    runs = FileRecordRuns().size();
    mfts = MftRecords().size();
    candidates = Candidates().Size();
    CNTFSSearchController::EndSearch();
  }
};
// Samples only the heap; FatMemory asks the collector for its counts after the search.
struct MeasuredFat : CFATSearchController {
  int64_t base = 0, held = 0;
  void BeginSearch() override { base = g_live; }
  void EndSearch() override { held = g_live - base; }
};
struct MeasuredExt2 : CEXT2SearchController {
  int64_t base = 0, held = 0;
  size_t records = 0;
  void BeginSearch() override {
    CEXT2SearchController::BeginSearch();
    base = g_live;
  }
  void EndSearch() override {
    held = g_live - base;
    // The pending record is not in Records() yet, so 3 stored and one pending count as 4.
    records = Records().size() + (Pending() ? 1 : 0);
    CEXT2SearchController::EndSearch();
  }
};

// Scans one volume with the NTFS collector alone. A volume that cannot be opened is passed over
// without output, as in the two functions below.
void NtfsMemory(const char* label, const std::string& path) {
  CImageFileDevice dev(path.c_str());
  if (!dev.Open()) return;
  MeasuredNtfs n;
  SearchStats stats{};
  {
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    driver.AddController(&n);
    driver.Search(nullptr);
    // Copied out because the driver is gone after this block.
    stats = driver.Stats();
  }
  double gib = dev.GetTotalSectors() * 512.0 / kGiB;
  int64_t files = stats.NTFSFileRecords;
  std::printf("ntfs memory, %s (%.2f GiB): %" PRId64 " FILE records analysed, heap held %" PRId64 " B = %.1f B per FILE record\n",
              label, gib, files, n.held, files ? double(n.held) / files : 0.0);
  std::printf("  kept: %zu found-file entries (%zu B each), %zu record runs (%zu B each), %zu INDX records, %zu folder records, %zu $MFT records, %zu candidates\n",
              n.found, sizeof(FoundFileEntry), n.runs, sizeof(NtfsFileRecordRun), n.indx, n.folders, n.mfts,
              n.candidates);
  std::printf("  per GiB scanned: %.0f found-file entries, %.0f record runs, %.0f INDX records, %.0f folder records, %.0f candidates\n",
              n.found / gib, n.runs / gib, n.indx / gib, n.folders / gib, n.candidates / gib);
  FreeFound(&n);
}

void FatMemory(const char* label, const std::string& path) {
  CImageFileDevice dev(path.c_str());
  if (!dev.Open()) return;
  MeasuredFat f;
  {
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    driver.AddController(&f);
    driver.Search(nullptr);
  }
  size_t dirs = f.DirSectorMap().size(), files = f.FoundFileCount(), cands = f.CandidateCount();
  double gib = dev.GetTotalSectors() * 512.0 / kGiB;
  // The heap is spread over two divisors: 50,000 B held for 100 directory sectors and 900 file
  // entries prints 500.0 and 50.0. A zero divisor prints 0.0.
  std::printf("fat memory, %s (%.2f GiB): %zu directory sectors, %zu mapped file entries, %zu candidates, heap held %" PRId64 " B = %.1f B per directory sector, %.1f B per directory sector + file entry\n",
              label, gib, dirs, files, cands, f.held, dirs ? double(f.held) / dirs : 0.0,
              dirs + files ? double(f.held) / (dirs + files) : 0.0);
  std::printf("  per GiB scanned: %.0f directory sectors, %.0f file entries, %.0f candidates\n", dirs / gib, files / gib,
              cands / gib);
  FreeFound(&f);
}

void Ext2Memory(const char* label, const std::string& path) {
  CImageFileDevice dev(path.c_str());
  if (!dev.Open()) return;
  MeasuredExt2 e;
  {
    CIntelligentSearchController driver;
    driver.SetDevice(&dev);
    driver.AddController(&e);
    driver.Search(nullptr);
  }
  uint32_t g = 0;
  // G ends up as the descriptor count of the last record, or 0 when there is none.
  for (const CExt2SearchedPartitionInfo* r : e.Records()) g = r->GetDescriptorCount();
  std::printf("ext2 memory, %s: %zu records (G = %u), heap held %" PRId64 " B = %.1f B per record\n", label, e.records, g,
              e.held, e.records ? double(e.held) / e.records : 0.0);
  FreeFound(&e);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
  // GCC defines __OPTIMIZE__ from -O1 on, and __SANITIZE_ADDRESS__ under the address sanitizer.
  std::printf("build: sanitizers or -O0 (figures far below the product's; scripts/bench builds them optimised)\n");
#else
  std::printf("build: optimised, no sanitizers\n");
#endif
  const char* fx = std::getenv("LMX_FIXTURE_DIR");
  if (!fx) {
    std::fprintf(stderr, "scan_bench: LMX_FIXTURE_DIR is not set\n");
    return 1;
  }
  // An empty folder name means the argument was left out, and the parts that need that folder are
  // skipped.
  std::string fixtures = fx, volumes = argc > 1 ? argv[1] : "", bench = argc > 2 ? argv[2] : "";
  std::string image = MakeImage(fixtures, bench);
  CImageFileDevice dev(image.c_str());
  if (!dev.Open()) {
    std::fprintf(stderr, "scan_bench: cannot open %s\n", image.c_str());
    return 1;
  }
  std::printf("image: %s, %.2f GiB; rates per second of processor time (wall clock in brackets), best of 3 runs\n", image.c_str(), dev.GetTotalSectors() * 512.0 / kGiB);
  // For profiling one collector: LMX_SCAN_BENCH_ONLY=fat|ntfs|ext2 scans with it alone, once.
  if (const char* only = std::getenv("LMX_SCAN_BENCH_ONLY")) {
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CEXT2SearchController ext2;
    // Any value other than fat or ntfs selects EXT2. The casts give the conditional one common
    // pointer type. This path skips the warming read, so its rate can include disk time.
    IFileSystemSearchController* c = std::strcmp(only, "fat") == 0 ? static_cast<IFileSystemSearchController*>(&fat)
                                     : std::strcmp(only, "ntfs") == 0 ? static_cast<IFileSystemSearchController*>(&ntfs)
                                                                      : &ext2;
    std::printf("%s alone: %.0f MiB/s\n", only, ScanRate(&dev, {c}));
    FreeFound(c);
    return 0;
  }
  RawRate(&dev);  // warm the page cache
  double raw = Best([&] { return RawRate(&dev); });
  // Saved now, because the next call of Best overwrites the global.
  double rawWall = g_bestWallRate;
  std::printf("raw sequential read through the cache, 1000-sector windows: %.0f MiB/s (%.0f)\n", raw, rawWall);
  double all = Best([&] {
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CEXT2SearchController ext2;
    // Each run gets new collectors, so no evidence carries over, and the rate is fixed before the
    // partitions are freed.
    double r = ScanRate(&dev, {&fat, &ntfs, &ext2});
    FreeFound(&fat);
    FreeFound(&ntfs);
    FreeFound(&ext2);
    return r;
  });
  // With raw at 2000 and the driver at 1500 MiB/s this prints 0.75 x raw; the brackets hold the
  // same comparison by wall clock.
  std::printf("driver with FAT, NTFS and EXT2: %.0f MiB/s, %.2f x raw (%.0f, %.2f x)\n", all, all / raw, g_bestWallRate, g_bestWallRate / rawWall);
  double fat = Best([&] {
    CFATSearchController c;
    double r = ScanRate(&dev, {&c});
    FreeFound(&c);
    return r;
  });
  std::printf("FAT alone: %.0f MiB/s, %.2f x raw (%.0f, %.2f x)\n", fat, fat / raw, g_bestWallRate, g_bestWallRate / rawWall);
  double ntfs = Best([&] {
    CNTFSSearchController c;
    double r = ScanRate(&dev, {&c});
    FreeFound(&c);
    return r;
  });
  std::printf("NTFS alone: %.0f MiB/s, %.2f x raw (%.0f, %.2f x)\n", ntfs, ntfs / raw, g_bestWallRate, g_bestWallRate / rawWall);
  double ext2 = Best([&] {
    CEXT2SearchController c;
    double r = ScanRate(&dev, {&c});
    FreeFound(&c);
    return r;
  });
  std::printf("EXT2 alone: %.0f MiB/s, %.2f x raw (%.0f, %.2f x)\n", ext2, ext2 / raw, g_bestWallRate, g_bestWallRate / rawWall);

  // Heap figures come from single volumes scanned by one collector each, not from the 4 GiB image,
  // so the bytes held belong to one kind of record.
  NtfsMemory("fixture ntfs.img", fixtures + "/ntfs.img");
  if (!volumes.empty()) NtfsMemory("10,000 *.jpg files in 100 folders", volumes + "/ntfs.img");
  if (!bench.empty()) NtfsMemory("50,000 *.dat files in 200 folders", bench + "/ntfs.img");
  FatMemory("fixture fat32.img", fixtures + "/fat32.img");
  if (!volumes.empty()) FatMemory("10,000 *.jpg files in 100 folders", volumes + "/fat32.img");
  Ext2Memory("fixture ext2-128.img", fixtures + "/ext2-128.img");
  if (!bench.empty()) Ext2Memory("600 MB, 50,000 files", bench + "/ext2.img");
  return 0;
}
