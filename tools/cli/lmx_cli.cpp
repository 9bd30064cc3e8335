// Command-line front end of the engine (host build): runs engine operations
// on an image file and prints what they find.
//
//   lmx-cli scan IMAGE   whole-disk scan for FAT, NTFS and EXT2 file systems
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "scan/ext2_search_controller.h"
#include "scan/fat_search_controller.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"
#include "storage/volume_device.h"

namespace {

// Progress goes to standard error, so standard output carries only the result lines. Statistics
// are held as a plain copy: GetStatistics gives back what SetStatistics stored last, or zeros
// before that.
class StderrProgress : public IIntelligentSearchCallback {
 public:
  void SetProgress(uint64_t position) override {
    // Prints each 256th block and the last one: with an end of 1000, positions 0, 256, 512, 768
    // and 999. The carriage return makes each report overwrite the one before, and the line is
    // ended only at the last block.
    if (position + 1 == m_end || position % 256 == 0)
      std::fprintf(stderr, "\rscan: block %" PRIu64 " of %" PRIu64, position + 1, m_end);
    if (position + 1 == m_end) std::fprintf(stderr, "\n");
  }
  void SetRange(uint64_t, uint64_t end) override { m_end = end; }
  int IsCancelled() override { return 0; }
  int PumpMessages() override { return 0; }
  void GetStatistics(SearchStats* stats) override { *stats = m_stats; }
  void SetStatistics(const SearchStats* stats) override { m_stats = *stats; }

 private:
  uint64_t m_end = 0;
  SearchStats m_stats{};
};

// The numbers are those GetKind answers; one outside 0 to 2 is printed as "BASE".
const char* KindName(int kind) {
  switch (kind) {
    case 0: return "NTFS";
    case 1: return "FAT";
    case 2: return "EXT2";
    default: return "BASE";
  }
}

const char* TypeName(int type) {
  static const char* kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "UNKNOWN"};
  // The range test keeps the index inside the eight names, so a new name needs the limit of 7
  // raised with it.
  return type >= 0 && type <= 7 ? kNames[type] : "UNKNOWN";
}

// The result becomes the exit code: 2 when the image cannot be opened, 3 when the search does not
// start, 0 after a scan, even one that found nothing.
int Scan(const char* path) {
  CImageFileDevice device(path);
  if (!device.Open() || !device.IsOpen()) {
    std::fprintf(stderr, "lmx-cli: cannot open image \"%s\"\n", path);
    return 2;
  }
  // The calling order of a complete-recovery scan: collectors, hit container,
  // driver, scan, found partitions, ranking.
  CFATSearchController fat;
  CNTFSSearchController ntfs;
  CEXT2SearchController ext2;
  SearchControllerList controllers = {&fat, &ntfs, &ext2};
  CRawFileInfoContainer hits;
  SetControllersResultTarget(controllers, &hits);
  StderrProgress progress;
  {
    // The block ends the driver's life before the partitions are collected; the controllers and
    // the hit container are declared outside it because they are needed longer.
    CIntelligentSearchController driver;
    driver.SetDevice(&device);
    for (IFileSystemSearchController* c : controllers) driver.AddController(c);
    if (!driver.Search(&progress)) {
      std::fprintf(stderr, "lmx-cli: the scan could not be started\n");
      return 3;
    }
    const SearchStats& s = driver.Stats();
    std::printf("PartitionTables %" PRId64 "\n", s.PartitionTables);
    std::printf("FATBootRecords %" PRId64 "\n", s.FATBootRecords);
    std::printf("FATFolders %" PRId64 "\n", s.FATFolders);
    std::printf("FATFolderParts %" PRId64 "\n", s.FATFolderParts);
    std::printf("NTFSBootRecords %" PRId64 "\n", s.NTFSBootRecords);
    std::printf("NTFSFileRecords %" PRId64 "\n", s.NTFSFileRecords);
    std::printf("FilesIdentified %" PRId64 "\n", s.FilesIdentified);
    std::printf("TotalFilesFound %" PRId64 "\n", s.TotalFilesFound);
  }
  SearchedPartitionList found;
  // All three controllers add to one list, so partitions of different kinds are ranked, sorted and
  // picked against each other.
  for (IFileSystemSearchController* c : controllers) c->CollectPartitions(found);
  RankSearchedPartitions(found);
  SortSearchedPartitionsByRank(found);
  PickSuggestedPartitions(found, device.GetTotalSectors());
  std::printf("kind type start sectors spc data_start weight folders_match files_match rank suggested\n");
  for (const CSearchedPartitionInfo* p : found) {
    std::printf("%s %s %" PRIu64 " %" PRIu32 " %u %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %.4f %d\n",
                KindName(p->GetKind()), TypeName(p->m_nFileSystemType), p->m_u64PartitionStartSector,
                p->m_dwPartitionSectors, static_cast<unsigned>(p->m_bySectorsPerCluster), p->m_u64DataAreaStartSector,
                p->m_u64Weight, p->m_u64FoldersMatch, p->m_u64FilesMatch, p->m_dRank, p->m_nSuggested);
  }
  // The list holds plain pointers, so the partitions are freed here, after the last print; the
  // early returns above leave before one is collected.
  for (CSearchedPartitionInfo* p : found) delete p;
  return 0;
}

void Usage() { std::fprintf(stderr, "usage: lmx-cli scan IMAGE\n"); }

}  // namespace

int main(int argc, char** argv) {
  // Exactly one command with one image is accepted; other command lines print the usage and exit
  // with 1.
  if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return Scan(argv[2]);
  Usage();
  return 1;
}
