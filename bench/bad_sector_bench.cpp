// What failed reads cost where the source is read, and what is counted: the
// whole-disk scan of mbr.img, the quick lost-partition search of cyl.img and
// the FAT16 and NTFS tree builds of mbr.img's volumes, each on a device with
// no bad sector, with scattered ones (one in every 997), with bad sectors
// where the reader looks first (boot sectors, tables, the first records) and
// with a dead stretch of 20,000 sectors. Printed: device reads (tries),
// elapsed time, unreadable sectors noted and what the run counted itself.
//   bad_sector_bench        images from LMX_FIXTURE_DIR
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/lost_partition_search.h"
#include "scan/ntfs_search_controller.h"
#include "storage/partition_device.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/unreadable_sectors.h"
#include "storage/volume_device.h"

namespace {

// A named way of placing bad sectors; the function gets the region's first sector and length and
// returns absolute sector numbers.
struct Pattern {
  const char* name;
  std::function<std::set<uint64_t>(uint64_t first, uint64_t sectors)> bad;
};

// Starts 500 sectors into the region, then takes every 997th. For a region of 90,944 sectors from
// 0 that is 500, 1497 and so on up to 90230, 91 sectors in all.
std::set<uint64_t> Scattered(uint64_t first, uint64_t sectors) {
  std::set<uint64_t> s;
  for (uint64_t x = first + 500; x < first + sectors; x += 997) s.insert(x);
  return s;
}

// The stretch begins a third of the way in and is cut off at the region's end. For 32,768 sectors
// from 2048 it runs from 12970 to 32969; a region under about 30,000 sectors gets a shorter one.
std::set<uint64_t> Dead(uint64_t first, uint64_t sectors) {
  std::set<uint64_t> s;
  const uint64_t from = first + sectors / 3;
  for (uint64_t x = from; x < from + 20000 && x < first + sectors; ++x) s.insert(x);
  return s;
}

// Lets the search run to its end without cancelling, and keeps the partition device of each hit.
// It owns those devices and deletes them in its destructor, so the number of hits must be read
// before it goes out of scope.
class NoCallback : public IPartitionSearchCallback {
 public:
  ~NoCallback() override {
    for (IStorageDevice* d : devices) delete d;
  }
  int PumpMessages() override { return 0; }
  void StepIt() override {}
  BOOL IsCancelled() override { return FALSE; }
  void SetStep(int) override {}
  void DeltaPos() override {}
  void SetRange(uint64_t, uint64_t) override {}
  void SetPos(uint64_t) override {}
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override { devices.push_back(info->pDevice); }
  std::vector<IStorageDevice*> devices;
};

// Counts the node itself and everything below it, walking siblings in the loop and recursing only
// into children, so the recursion is as deep as the folders are nested. Null counts as 0.
size_t CountNodes(CFileNode* node) {
  if (!node) return 0;
  size_t n = 1;
  for (CFileNode* c = node->m_firstChild; c; c = c->m_nextSibling) n += CountNodes(c);
  return n;
}

struct Figures {
  uint64_t reads = 0, noted = 0;
  double ms = 0;
  std::string result;
};

// One run on the image with these bad sectors: tries, time, notes.
Figures Measure(const std::string& path, const std::set<uint64_t>& bad,
                const std::function<std::string(IStorageDevice*)>& run) {
  ScriptedDeviceIo io;
  // The scripted I/O is put in place and the bad sectors are set before the device is constructed,
  // so opening the image already goes through them. The device is declared last and therefore
  // destroyed first, while the I/O it uses still exists.
  ScopedDeviceIo scope(&io);
  ScriptedDevice& d = io.ImageFile(path);
  d.badSectors = bad;
  CImageFileDevice device(path.c_str());
  Figures f;
  // The count runs on across threads and earlier runs, so this run's share is the difference
  // between two readings. The read count needs no such start value, because io is new in each run.
  const uint64_t before = UnreadableNotes::AllThreadsCount();
  const auto t0 = std::chrono::steady_clock::now();
  f.result = run(&device);
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.reads = d.reads;
  f.noted = UnreadableNotes::AllThreadsCount() - before;
  return f;
}

}  // namespace

int main() {
  const char* dir = std::getenv("LMX_FIXTURE_DIR");
  if (!dir || !*dir) {
    std::fprintf(stderr, "bad_sector_bench: set LMX_FIXTURE_DIR\n");
    return 2;
  }
  const std::string mbr = std::string(dir) + "/mbr.img", cyl = std::string(dir) + "/cyl.img";

  // One reader to measure, with the image it runs on and the region the patterns fill. The run
  // returns a short text of what it found, so that results with and without bad sectors can be
  // compared.
  struct Road {
    const char* name;
    std::string image;
    uint64_t first, sectors;   // where the patterns put their bad sectors
    std::set<uint64_t> where;  // the sectors the reader looks at first
    std::function<std::string(IStorageDevice*)> run;
  };
  // The collectors are declared before the driver that gets their addresses, so they outlive it.
  // The finds are collected only after the search has returned, and are deleted here once counted.
  auto scan = [](IStorageDevice* device) {
    CFATSearchController fat;
    CNTFSSearchController ntfs;
    CEXT2SearchController ext2;
    CIntelligentSearchController driver;
    driver.SetDevice(device);
    driver.AddController(&fat);
    driver.AddController(&ntfs);
    driver.AddController(&ext2);
    driver.Search(nullptr);
    SearchedPartitionList found;
    for (IFileSystemSearchController* c : SearchControllerList{&fat, &ntfs, &ext2}) c->CollectPartitions(found);
    const std::string r = std::to_string(found.size()) + " found, counted " +
                          std::to_string(driver.Stats().BlockCounters[kUnreadableSectorsCounter]);
    for (CSearchedPartitionInfo* p : found) delete p;
    return r;
  };
  // The callback is declared before the search, so the hits' devices are deleted only after the
  // search object is gone.
  auto quick = [](IStorageDevice* device) {
    CPartitionFATSearchController fat;
    CPartitionNTFSSearchController ntfs;
    CPartitionEXT2SearchController ext2;
    NoCallback cb;
    CLostPartitionSearchController search;
    search.SetDevice(device);
    search.AddController(&fat);
    search.AddController(&ntfs);
    search.AddController(&ext2);
    search.AddSearchAlgorithms(255);
    search.Search(&cb);
    return std::to_string(cb.devices.size()) + " found";
  };
  auto fatTree = [](IStorageDevice* device) {
    // The start and length repeat those of this reader's row in roads; if they differed, the
    // patterns would put bad sectors outside the volume being read.
    CBasicPartitionDevice volume(device, 2048, 32768);
    FatPartitionRecord record = MakeFatQuickBuildRecord(FS_FAT16);
    FatQuickBuildParams params;
    CFileSystemNode* root = BuildFatFileTreeQuick(nullptr, record, &volume, &params, TRUE);
    const std::string r = root ? std::to_string(CountNodes(root)) + " nodes" : "no tree";
    if (root) FreeFileTree(root);
    return r;
  };
  auto ntfsTree = [](IStorageDevice* device) {
    CBasicPartitionDevice volume(device, 34816, 32768);
    NtfsTreeBuildParams params;
    CFileSystemNode* root = BuildNtfsFileTree(params, &volume, nullptr);
    const std::string r = root ? std::to_string(CountNodes(root)) + " nodes" : "no tree";
    if (root) FreeFileTree(root);
    return r;
  };
  // These sets hold sectors counted from the start of the image, not of the volume. 2049 is thus
  // sector 1 of the volume at 2048, whose boot sector stays readable in the FAT set.
  std::set<uint64_t> fatMeta, ntfsMeta, scanMeta, quickMeta;
  for (uint64_t s = 2049; s < 2049 + 8; ++s) fatMeta.insert(s);        // the first FAT's first sectors
  for (uint64_t s = 2116; s < 2116 + 4; ++s) fatMeta.insert(s);        // the root folder
  for (uint64_t s = 34816 + 32; s < 34816 + 40; ++s) ntfsMeta.insert(s);  // MFT records near its start
  for (uint64_t s : {2048u, 34816u, 69632u, 83968u}) scanMeta.insert(s);  // the boot sectors
  quickMeta = {0, 63, 16065, 16128};
  std::vector<Road> roads = {
      {"whole-disk scan (mbr.img)", mbr, 0, 90944, scanMeta, scan},
      {"lost-partition search (cyl.img)", cyl, 0, 0, quickMeta, quick},
      {"FAT16 tree build", mbr, 2048, 32768, fatMeta, fatTree},
      {"NTFS tree build", mbr, 34816, 32768, ntfsMeta, ntfsTree},
  };
  for (Road& road : roads) {
    // A length of 0 asks for the image's real size, read here without the scripted I/O. Left at 0,
    // the scattered and dead patterns would both come out empty.
    if (road.sectors == 0) {
      CImageFileDevice probe(road.image.c_str());
      road.sectors = probe.GetTotalSectors();
    }
    // The list is built anew for each road because the third pattern returns that road's own set.
    // The first pattern is the baseline to compare the others with.
    const std::vector<Pattern> patterns = {
        {"none", [](uint64_t, uint64_t) { return std::set<uint64_t>(); }},
        {"scattered 1/997", Scattered},
        {"where it looks first", [&](uint64_t, uint64_t) { return road.where; }},
        {"dead 20000", Dead},
    };
    std::printf("%s\n", road.name);
    for (const Pattern& p : patterns) {
      const std::set<uint64_t> bad = p.bad(road.first, road.sectors);
      const Figures f = Measure(road.image, bad, road.run);
      // The bad column counts the sectors planted, the noted column those recorded as unreadable
      // during the run. They can differ, since a reader need not touch every planted sector.
      std::printf("  %-22s bad %6zu  reads %7" PRIu64 "  %8.1f ms  noted %6" PRIu64 "  %s\n", p.name, bad.size(),
                  f.reads, f.ms, f.noted, f.result.c_str());
    }
  }
  return 0;
}
