// Runs the deleted-files engine on a disk or volume image without the window:
// lists the partitions, builds each one's tree, prints the nodes and saves
// files through the saver. A harness for tests and benchmarks.
//
//   lmximage IMAGE                      the partitions (start, sectors, type, label;
//                                       the copy of the boot sector or
//                                       superblock read when not the primary;
//                                       a volume the image ends inside, with
//                                       the sectors it lacks)
//   lmximage IMAGE --list               and every node: state, size, path
//   lmximage IMAGE --save DEST [--deleted|--all]
//                                       save the deleted files (default) or all
//                                       files below DEST, one folder per partition
//   lmximage IMAGE --scan               whole-disk scan for FAT, NTFS, EXT2 and exFAT
//                                       file systems: the scan's counters, then
//                                       the found partitions in rank order
//   lmximage IMAGE --scan|--found [...] --open OTHER [--open OTHER]... [--sha256]
//                                       the same on IMAGE; when it (or a partition
//                                       on it) is an md member or an LVM physical
//                                       volume, "offer:" lines name it, each volume
//                                       it assembles into with the OTHER images
//                                       (what is missing and how to add it) and
//                                       the bytes read of each image to find them;
//                                       then each volume that reads is scanned
//                                       ("offer N:", saved below DEST/offerN)
//   lmximage IMAGE --quick [--heads N] [--table FILE]
//                                       the quick lost-partition search at
//                                       cylinder starts (255 heads, and 240 when
//                                       N is 240), the GPT copies and every 1 MiB
//                                       boundary: one line per hit with its
//                                       source and the number of candidates
//                                       tried; with --table the found table in
//                                       sfdisk's text form (the disk is not written)
//   lmximage IMAGE --quick --open OTHER [--open OTHER]... [--sha256]
//                                       the same on IMAGE alone; md members and
//                                       LVM physical volumes on it are hits too,
//                                       and so is each volume they assemble into
//                                       with the OTHER images (its sha256 too)
//   lmximage IMAGE --write-image INDEX.kqi [--method 0-3] [--level N] [--part-sectors N]
//                [--retries N] [--slow-ms N] [--map-flush-ms N] [--one-pass] [--used-first|--used-only]
//                                       the whole image as the program's own disk
//                                       image (blocks, parts and the run's result),
//                                       read in passes into INDEX's ".rescue.img"
//                                       and its map first (resumed when they are
//                                       there; --one-pass: front to back, no map)
//   lmximage IMAGE --write-image OUT [--map MAP] [--retries N] [--slow-ms N]
//                                       OUT not ".kqi": a raw image rescued in
//                                       passes, its map (GNU ddrescue's form) in
//                                       MAP or OUT.map; run again it resumes;
//                                       the map's summary as ddrescuelog -t prints it
//   --used-first                        image first what the file systems use: their
//                                       metadata, then their data, then the rest
//   --used-only                         only what they use (the rest stays not tried)
//   --files-only [--all]                only the deleted files (every file with --all),
//                                       their folders and the metadata that lists them
//   --failed-reads-map MAP              (not imaging) the sectors the source failed to
//                                       read, as a rescue map for a later --write-image --map
//   --map MAP (reading a raw IMAGE)     read it through that rescue map (one
//                                       named IMAGE.map or beside it is found alone)
//   lmximage IMAGE --found [N] [--list] [--save DEST [--deleted|--all]]
//                                       the whole-disk scan (with carving), then
//                                       the tree of each suggested found
//                                       partition (or of the N-th in rank order)
//                                       built by the collector that found it:
//                                       with --list every node (state, kind,
//                                       size, sha256 of the bytes its runs hold
//                                       or "-", path), with --save its ticked
//                                       files saved below DEST/foundN; then the
//                                       number of carved files outside every
//                                       found partition and, without N, their
//                                       "Raw Files" tree (listed, saved below
//                                       DEST/outside)
//   lmximage IMAGE --carve [--save DEST]
//                                       carve files by signature: one line per
//                                       hit (start, type, size, sized where), and
//                                       each carved file saved as DEST/TYPE/START.type
//   lmximage IMAGE --snapshots          the internal snapshots of a qcow2 image:
//                                       id, name, disk size, date (UTC)
//   lmximage MEMBER1 MEMBER2 ... [--sha256] [mode]
//                                       the software-RAID arrays and LVM2 logical
//                                       volumes the members hold (level, size,
//                                       members missing or stale, with --sha256
//                                       the hash of its sectors), then the mode
//                                       on each (saving below DEST/volumeN)
//   lmximage MEMBER1 MEMBER2 ... --find-array [linear|0|1|4|5|6|10] [mode]
//                                       the same, and an array without metadata
//                                       over the members: its level, member
//                                       order, chunk, layout and data offset
//                                       found by what it shows (the candidates
//                                       listed best first, the bytes read of
//                                       each member; the best is read, unless
//                                       --search-only)
// IMAGE may itself be such an image (its ".kqi" index): it is read as a device.
// With any mode, --snapshot ID|NAME reads that internal snapshot of a qcow2
// image instead of its current disk, and --backing FILE takes FILE as the
// parent (backing) disk of a differencing image instead of the one it names.
// --recovery-password P, --bek FILE, --password P (P "-" reads standard input)
// open BitLocker volumes: the image itself or its partitions read decrypted;
// a wrong or missing key is told on stderr (exit status 2 for the image).
// --log FILE (with any mode) appends the engine's log there: what damage cost
// (entries in unreadable sectors, skips over dead stretches) is told there.
// Exit status: 0, 1 for bad arguments (an image to write onto the source image
// or one of its files among them), 2 when the image cannot be opened, 4 when
// --save could not save a ticked file (each is listed as "failed NAME: REASON"),
// or --write-image could not read every sector of the source; 5 when every
// ticked file was saved but some only in part (each listed as "partial NAME:
// REASON") or blocks of the program's own image could not be decoded.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/file_node.h"
#include "recovery/disk_image.h"
#include "recovery/file_recover_callback.h"
#include "recovery/file_saver.h"
#include "scan/file_system_collectors.h"
#include "scan/found_tree_builds.h"
#include "scan/intelligent_search_controller.h"
#include "scan/outside_partitions.h"
#include "scan/partition_ranking.h"
#include "scan/raw_analyser.h"
#include "scan/raw_file_info_container.h"
#include "scan/raw_search_controller.h"
#include "recovery/rescue_plan.h"
#include "tools/lmximage/rescue_mode.h"
#include "storage/scan_settings.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "platform/testsupport/testsupport.h"
#include "filesystem/ntfs/ntfs_file_reader.h"
#include "scan/lost_partition_search.h"
#include "scan/lost_stacked_rows.h"
#include "scan/partition_table_dump.h"
#include "storage/fat_boot_sector.h"
#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"
#include "storage/partition_table.h"
#include "storage/rescue_map.h"
#include "storage/read_queue.h"
#include "storage/volume_device.h"
#include "tools/lmximage/bitlocker_option.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/md_superblock.h"
#include "storage/volumes/stacked_volume_collection.h"
#include "tools/lmximage/carve_mode.h"
#include "tools/lmximage/verify_mode.h"
#include "storage/images/ewf_device.h"

namespace {

// The kinds' names that a recogniser can report; "unknown" for the others.
const char* TypeName(FS_TYPE t) {
  const FileSystemKindRow* row = FindFileSystemKind(t);
  return row && row->bootRecognizer ? row->name : "unknown";
}

CFileSystemNode* BuildTree(FS_TYPE type, IStorageDevice* device) {
  CFileSystemNode* root = BuildDeletedTree(type, device, nullptr, TRUE);
  if (root && root->m_outOfMemory)
    std::fprintf(stderr, "lmximage: %s\n", OutOfMemoryText(root->m_listedFiles).c_str());
  return root;
}

// The file-system collectors of the kinds' list, owned.
struct Collectors {
  Collectors() { AddFileSystemCollectors(&list); }
  ~Collectors() {
    for (IFileSystemSearchController* c : list) delete c;
  }
  SearchControllerList list;
};

bool IsFolder(CFileNode* n) { return n->m_properties && (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY); }
bool IsDeleted(CFileNode* n) { return n->m_properties && (n->m_properties->GetState() & FILE_STATE_DELETED); }

// Every node below root with its path, in pre-order.
void ListTree(CFileNode* root) {
  // Depth first with one path buffer: a node's parent path is the buffer's
  // first len bytes when the node comes off the stack.
  struct Item {
    CFileNode* node;
    size_t len;
  };
  std::vector<Item> stack;
  std::vector<CFileNode*> children;
  std::string path, out;
  auto pushChildren = [&](CFileNode* parent, size_t len) {
    children.clear();
    for (CFileNode* c = parent->m_firstChild; c; c = c->m_nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, len});
  };
  // The lines gather in one buffer written a large piece at a time.
  const size_t kOutBytes = 1u << 20;
  out.reserve(kOutBytes + 4096);
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  pushChildren(root, 0);
  char number[24];
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    IFileProperties* p = item.node->m_properties;
    if (!p) continue;
    path.resize(item.len);
    path += '/';
    AppendNameForDisplay(&path, p->GetName());
    out += IsDeleted(item.node) ? "deleted " : "live ";
    out += IsFolder(item.node) ? "dir " : "file ";
    out.append(number, std::to_chars(number, number + sizeof number, static_cast<uint64_t>(p->GetSize())).ptr);
    out += ' ';
    out += path;
    out += '\n';
    if (out.size() >= kOutBytes) flush();
    pushChildren(item.node, path.size());
  }
  flush();
}

// The bytes a file's runs hold (sparse runs and EXT2 holes as zeros), or its
// resident NTFS value; false when they cannot be read or are not the file's
// plain bytes (compressed, encrypted).
bool ReadThroughRuns(IStorageDevice* device, CFileNode* node, std::vector<uint8_t>* out) {
  IFileProperties* p = node->m_properties;
  out->clear();
  if (p->GetAttributes() & (FILE_ATTR_COMPRESSED | FILE_ATTR_ENCRYPTED)) return false;
  const uint64_t size = p->GetSize();
  if (p->GetPropertiesType() == FILE_PROPERTIES_EXT2) {
    const CExt2FileProperties* ext2 = static_cast<CExt2FileProperties*>(p);
    if (const uint8_t* held = ext2->GetHeldBytes()) {
      out->assign(held, held + static_cast<size_t>(std::min<uint64_t>(ext2->GetHeldLength(), size)));
      return out->size() == size;
    }
  }
  IDataRunList* runs = p->GetDataRunList();
  if (!runs) return size == 0;
  bool ok = true;
  if (runs->IsResident()) {
    std::vector<uint8_t> buf(kNtfsResidentDataBuffer);
    uint64_t len = 0;
    ok = ReadNtfsResidentData(device, node, &len, buf.data());
    if (ok) out->assign(buf.begin(), buf.begin() + static_cast<size_t>(len));
  } else {
    uint64_t start = 0;
    int spc = 0;
    ok = node->GetFileSystemInfo(&start, &spc) && spc > 0;
    const bool holes = (p->GetAttributes() & FILE_ATTR_EXT2_ZERO_HOLES) != 0;
    std::vector<uint8_t> unit(static_cast<size_t>(spc > 0 ? spc : 1) * 512);
    for (DATA_RUN* r = ok ? runs->GetFirstRun() : nullptr; r && ok && out->size() < size; r = runs->GetNextRun()) {
      for (uint64_t k = 0; k < r->count && ok && out->size() < size; ++k) {
        if (r->start == kSparseRunStart || (holes && r->start == 0))
          std::fill(unit.begin(), unit.end(), 0);
        else
          ok = device->ReadSectors(unit.data(), start + (r->start + k) * spc, spc) != FALSE;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(unit.size(), size - out->size()));
        out->insert(out->end(), unit.begin(), unit.begin() + take);
      }
    }
    ok = ok && out->size() == size;
  }
  delete runs;
  return ok;
}

// Every node below root in pre-order: "node STATE KIND SIZE SHA256 PATH"
// (SHA256 "-" for folders and for what cannot be read as it is).
void ListTreeWithContent(CFileNode* root, IStorageDevice* device) {
  std::vector<std::pair<CFileNode*, std::string>> stack;
  std::vector<std::pair<CFileNode*, std::string>> children;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) children.push_back({c, ""});
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  std::vector<uint8_t> bytes;
  while (!stack.empty()) {
    std::pair<CFileNode*, std::string> item = stack.back();
    stack.pop_back();
    IFileProperties* p = item.first->m_properties;
    if (!p) continue;
    const std::string path = item.second + "/" + NameForDisplay(p->GetName());
    std::string hash = "-";
    if (!IsFolder(item.first) && ReadThroughRuns(device, item.first, &bytes))
      hash = lmxtest::Sha256Hex(bytes.data(), bytes.size());
    std::printf("node %s %s %" PRIu64 " %s %s\n", IsDeleted(item.first) ? "deleted" : "live",
                IsFolder(item.first) ? "dir" : "file", static_cast<uint64_t>(p->GetSize()), hash.c_str(),
                path.c_str());
    children.clear();
    for (CFileNode* c = item.first->m_firstChild; c; c = c->m_nextSibling) children.push_back({c, path});
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

unsigned g_saveWriters = 0;  // --writers; 0: the saver's own choice

// Ticks the files to save (deleted ones, or all), then gives the folders
// their states; returns the number of files ticked.
int TickFiles(CFileNode* root, bool all) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  int ticked = 0;
  for (CFileNode* n : nodes) {
    if (!n->m_properties || n == root) continue;
    const bool take = !IsFolder(n) && (all || IsDeleted(n));
    n->m_properties->SetCheckState(take ? CHECK_STATE_CHECKED : CHECK_STATE_UNCHECKED);
    ticked += take;
  }
  UpdateFolderCheckStates(root);
  if (root->m_properties) root->m_properties->SetCheckState(ticked ? CHECK_STATE_PARTIAL : CHECK_STATE_UNCHECKED);
  return ticked;
}

// Prints each file as the saver reports it: saved, or failed with the reason
// the saver gives (a file whose name came without either failed too).
class PrintingCallback : public IFileRecoverCallback, public IFileSaveFailures {
 public:
  int Begin(int, uint64_t) override { return 0; }
  int FileDone(int count) override {
    if (!m_pending.empty()) std::printf("saved %s\n", m_pending.c_str());
    m_pending.clear();
    m_saved += count;
    return 0;
  }
  int AddBytes(uint64_t) override { return 0; }
  int DeductBytes(uint32_t) override { return 0; }
  int SetFileName(const char* name) override {
    Flush();
    m_pending = NameForDisplay(name);
    return 0;
  }
  int CheckCancel() override { return 0; }
  void FileFailed(const char* name, const char* reason) override {
    std::printf("failed %s: %s\n", m_pending.empty() ? NameForDisplay(name).c_str() : m_pending.c_str(), reason);
    m_pending.clear();
    ++m_failed;
  }
  void FileSavedInPart(const char* name, const char* reason) override {
    std::printf("partial %s: %s\n", m_pending.empty() ? NameForDisplay(name).c_str() : m_pending.c_str(), reason);
  }
  void Flush() {
    if (!m_pending.empty()) {
      std::printf("failed %s: no result\n", m_pending.c_str());
      ++m_failed;
    }
    m_pending.clear();
  }
  int saved() const { return m_saved; }
  int failed() const { return m_failed; }

 private:
  std::string m_pending;
  int m_saved = 0;
  int m_failed = 0;
};

struct SaveTotals {
  int saved = 0;
  int failed = 0;
  uint32_t partial = 0;
};

// The exit status of a save: a failed file outweighs one saved in part.
int SaveStatus(const SaveTotals& totals) { return totals.failed ? 4 : totals.partial ? 5 : 0; }

// Ticks and saves the tree's files below DEST/folderName, reading through device.
void SaveTree(CFileSystemNode* root, IStorageDevice* device, const char* dest, const char* folderName, bool all,
              const char* label, SaveTotals* totals) {
  const int ticked = TickFiles(root, all);
  std::printf("%s: %d file(s) to save\n", label, ticked);
  if (!ticked) return;
#ifdef _WIN32
  // The command line comes in the ANSI code page; the saver takes UTF-8.
  std::string destination = AnsiToName(dest) + "/" + folderName;
#else
  std::string destination = std::string(dest) + "/" + folderName;
#endif
  PrintingCallback callback;
  char outFolder[kSaveFolderBufferSize] = {};
  RecoverFolderParams params = {};
  params.callback = &callback;
  params.failures = &callback;
  params.device = device;
  params.folder = root;
  params.destination = &destination[0];
  params.outputFolder = outFolder;
  params.outputFolderSize = sizeof outFolder;
  params.writers = g_saveWriters;
  if (!RecoverFolderTree(&params)) std::printf("%s: the destination could not be made\n", label);
  callback.Flush();
  // Every ticked file that was neither saved nor reported failed counts as failed.
  const int unaccounted = ticked - callback.saved() - callback.failed();
  if (unaccounted > 0) std::printf("%s: %d file(s) not saved\n", label, unaccounted);
  totals->saved += callback.saved();
  totals->failed += callback.failed() + (unaccounted > 0 ? unaccounted : 0);
  totals->partial += params.partialFiles;
}

// Scan progress to stderr.
class StderrProgress : public IIntelligentSearchCallback {
 public:
  void SetProgress(uint64_t position) override {
    // A run of hole blocks moves the position on by many at once.
    if (position + 1 == m_end || position / 256 != m_shown / 256 || position == 0)
      std::fprintf(stderr, "\rscan: block %" PRIu64 " of %" PRIu64, position + 1, m_end);
    m_shown = position;
    if (position + 1 == m_end) std::fprintf(stderr, "\n");
  }
  void SetRange(uint64_t, uint64_t end) override { m_end = end; }
  int IsCancelled() override { return 0; }
  int PumpMessages() override { return 0; }
  void GetStatistics(SearchStats* stats) override { *stats = m_stats; }
  void SetStatistics(const SearchStats* stats) override { m_stats = *stats; }

 private:
  uint64_t m_end = 0;
  uint64_t m_shown = 0;
  SearchStats m_stats{};
};

const char* RecordKindName(int kind) {
  switch (kind) {
    case 0: return "NTFS";
    case 1: return "FAT";
    case 2: return "EXT2";
    default: return "BASE";
  }
}

// The calling order of a complete-recovery scan: the collectors (FAT, NTFS,
// EXT2, exFAT), the hit container, the driver, the scan, the found partitions, the
// ranking and the suggestion.
// Scans with the controllers into hits; the found partitions ranked, sorted
// and suggested in found. False when the scan could not be started.
bool ScanDisk(IStorageDevice* disk, const SearchControllerList& controllers, CRawFileInfoContainer* hits,
              SearchedPartitionList* found) {
  SetControllersResultTarget(controllers, hits);
  StderrProgress progress;
  {
    CIntelligentSearchController driver;
    driver.SetDevice(disk);
    for (IFileSystemSearchController* c : controllers) driver.AddController(c);
    if (!driver.Search(&progress)) {
      std::fprintf(stderr, "lmximage: the scan could not be started\n");
      return false;
    }
    if (driver.RanOutOfMemory())
      std::fprintf(stderr, "lmximage: %s\n",
                   ScanOutOfMemoryText(driver.StoppedAtSector(), disk->GetTotalSectors()).c_str());
    const SearchStats& s = driver.Stats();
    std::printf("PartitionTables %" PRId64 "\n", s.PartitionTables);
    std::printf("FATBootRecords %" PRId64 "\n", s.FATBootRecords);
    std::printf("FATFolders %" PRId64 "\n", s.FATFolders);
    std::printf("FATFolderParts %" PRId64 "\n", s.FATFolderParts);
    std::printf("NTFSBootRecords %" PRId64 "\n", s.NTFSBootRecords);
    std::printf("NTFSFileRecords %" PRId64 "\n", s.NTFSFileRecords);
    std::printf("FilesIdentified %" PRId64 "\n", s.FilesIdentified);
    std::printf("TotalFilesFound %" PRId64 "\n", s.TotalFilesFound);
    std::printf("UnreadableSectors %" PRId64 "\n", s.BlockCounters[kUnreadableSectorsCounter]);
    SearchKindCounts kinds;
    for (IFileSystemSearchController* c : controllers) c->AddKindCounts(&kinds);
    std::printf("EXTSuperblocks %" PRId64 "\n", kinds.EXTSuperblocks);
    std::printf("EXTGroupTables %" PRId64 "\n", kinds.EXTGroupTables);
    std::printf("EXFATBootRegions %" PRId64 "\n", kinds.EXFATBootRegions);
    std::printf("EXFATEntrySets %" PRId64 "\n", kinds.EXFATEntrySets);
  }
  if (!CollectScanFinds(controllers, found, disk)) std::fprintf(stderr, "lmximage: %s\n", kCollectOutOfMemoryText);
  std::printf("found kind type start sectors spc data_start weight folders_match files_match rank suggested\n");
  for (const CSearchedPartitionInfo* p : *found) {
    std::printf("found %s %s %" PRIu64 " %" PRIu64 " %u %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %.4f %d\n",
                RecordKindName(p->GetKind()), TypeName(static_cast<FS_TYPE>(p->m_nFileSystemType)),
                p->m_u64PartitionStartSector, p->m_dwPartitionSectors,
                static_cast<unsigned>(p->m_bySectorsPerCluster), p->m_u64DataAreaStartSector, p->m_u64Weight,
                p->m_u64FoldersMatch, p->m_u64FilesMatch, p->m_dRank, p->m_nSuggested);
  }
  return true;
}

int Found(IStorageDevice* disk, int which, bool list, const char* dest, bool all);

// The md array or volume group the scanned disk is a member of, assembled with
// the images --open names, as the wizard's whole-disk scan offers it: the
// member and volume lines, the bytes each member gave to find them, then each
// volume that reads scanned like any disk (--found: its trees, saved below
// DEST/offerN).
std::vector<const char*> g_openPaths;  // --open: the images open beside the one searched or scanned
bool g_volumeSha256 = false;           // --sha256
std::string DeviceSha256(IStorageDevice* device);
int ScanOffer(IStorageDevice* disk, bool found, int which, bool list, const char* dest, bool all);
bool g_offerScan = false;  // the scanned image is looked at as a member

int Scan(IStorageDevice* disk) {
  Collectors collectors;
  CRawFileInfoContainer hits;
  SearchedPartitionList found;
  const bool ok = ScanDisk(disk, collectors.list, &hits, &found);
  for (CSearchedPartitionInfo* p : found) delete p;
  return ok ? 0 : 3;
}

// The scan as the wizard runs it (the carving collector last, when carving is
// on), then the trees of the chosen found partitions, each built by the first
// collector that takes its type; the index passed is the number of trees
// built before it.
int Found(IStorageDevice* disk, int which, bool list, const char* dest, bool all) {
  Collectors collectors;
  CRAWSearchController raw;
  SearchControllerList controllers = collectors.list;
  if (GetScanSettings()->RawSettings.bRecoverRawFiles) controllers.push_back(&raw);
  CRawFileInfoContainer hits;
  SearchedPartitionList found;
  if (!ScanDisk(disk, controllers, &hits, &found)) return 3;
  // The chosen partitions' trees are built side by side and taken in rank order.
  std::vector<CSearchedPartitionInfo*> chosen;
  std::vector<int> ranks;
  int rank = 0;
  for (CSearchedPartitionInfo* p : found) {
    ++rank;
    if (which ? rank != which : !p->m_nSuggested) continue;
    chosen.push_back(p);
    ranks.push_back(rank);
  }
  SaveTotals totals;
  BuildFileSystemsSideBySide(controllers, chosen, disk, 0, [&](size_t k, CFileSystemNode* root) {
    CSearchedPartitionInfo* p = chosen[k];
    const int index = ranks[k];
    if (!root) {
      std::printf("found %d: no tree\n", index);
      return;
    }
    if (root->m_outOfMemory) std::fprintf(stderr, "lmximage: %s\n", OutOfMemoryText(root->m_listedFiles).c_str());
    std::printf("tree %d: \"%s\" type %s start %" PRIu64 " data_start %" PRIu64 "\n", index,
                root->m_properties ? root->m_properties->GetName() : "",
                TypeName(static_cast<FS_TYPE>(p->m_nFileSystemType)), p->m_u64PartitionStartSector,
                p->m_u64DataAreaStartSector);
    if (list) ListTreeWithContent(root, disk);
    if (dest) {
      char folderName[32], label[32];
      std::snprintf(folderName, sizeof folderName, "found%d", index);
      std::snprintf(label, sizeof label, "found %d", index);
      SaveTree(root, disk, dest, folderName, all, label, &totals);
    }
    FreeFileTree(root);
  });
  // The carved files no found partition holds, as the wizard's "Raw Files
  // outside partitions" row offers them beside the suggested partitions.
  const uint64_t outside = CountHitsOutsidePartitions(&hits, found);
  std::printf("outside partitions: %" PRIu64 " carved file(s)\n", outside);
  if (!which && outside > 0) {
    CFoundPartitionsCover cover(found);
    RawTreeBuilder builder(GetRawFileCatalog());
    CFileSystemNode* root = BuildRawTreeMain(&builder, disk, hits.GetIterator(), &cover, nullptr);
    if (root) {
      std::printf("raw tree: \"%s\"\n", root->m_properties ? root->m_properties->GetName() : "");
      if (list) ListTreeWithContent(root, disk);
      if (dest) SaveTree(root, disk, dest, "outside", all, "outside", &totals);
      FreeFileTree(root);
    }
  }
  if (dest)
    std::printf("%d saved (%u of them only in part), %d failed\n", totals.saved, totals.partial, totals.failed);
  for (CSearchedPartitionInfo* p : found) delete p;
  return SaveStatus(totals);
}

// Counts what a look at a member reads.
class CCountedReads : public IStorageDevice {
 public:
  explicit CCountedReads(std::shared_ptr<IStorageDevice> inner) : m_inner(std::move(inner)) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    m_bytes += count * kSectorSize;
    return m_inner->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t Bytes() const { return m_bytes; }

 private:
  std::shared_ptr<IStorageDevice> m_inner;
  uint64_t m_bytes = 0;
};

int ScanOffer(IStorageDevice* disk, bool found, int which, bool list, const char* dest, bool all) {
  std::vector<std::shared_ptr<CCountedReads>> counted;
  std::vector<std::string> names;
  std::vector<StackedMember> others;
  counted.push_back(std::make_shared<CCountedReads>(std::shared_ptr<IStorageDevice>(disk, [](IStorageDevice*) {})));
  names.push_back("the image");
  for (const char* path : g_openPaths) {
    std::string problem;
    std::shared_ptr<IStorageDevice> device(OpenImageFileDevice(path, &problem));
    if (!device) {
      std::fprintf(stderr, "lmximage: cannot open %s%s%s\n", path, problem.empty() ? "" : ": ", problem.c_str());
      return 2;
    }
    counted.push_back(std::make_shared<CCountedReads>(device));
    names.push_back(path);
    AddImageCandidates(counted.back(), path, &others);
  }
  LostStackedRows stacked = FindLostStackedRows(counted[0], "the image", others);
  std::vector<std::string> lines = StackedOfferLines(stacked);
  if (lines.empty()) {
    // No metadata: a start that looks like an array's first member, searched
    // over the images of its size.
    const ArraySearchOffer search = FindArraySearchOffer(counted[0], "the image", others);
    lines = ArraySearchOfferLines(search);
    if (search.members.size() > 1) AssembleSearchedArray(search.members, kMdSearchAnyLevel, &stacked.volumes);
  }
  for (const std::string& line : lines) std::printf("offer: %s\n", line.c_str());
  if (!lines.empty())
    for (size_t k = 0; k < counted.size(); ++k)
      std::printf("offer: read %" PRIu64 " bytes of %s\n", counted[k]->Bytes(), names[k].c_str());
  int status = 0;
  for (size_t k = 0; k < stacked.volumes.size(); ++k) {
    const StackedVolume& v = stacked.volumes[k];
    std::printf("offer %zu: %s %s\n", k + 1, StackedVolumeTitle(v).c_str(), v.description.c_str());
    if (g_volumeSha256) std::printf("offer %zu: sha256 %s\n", k + 1, DeviceSha256(v.device.get()).c_str());
    int s = 0;
    if (found) {
      std::string folder;
      if (dest) {
        folder = std::string(dest) + "/offer" + std::to_string(k + 1);
        mkdir(dest, 0755);
        mkdir(folder.c_str(), 0755);
      }
      s = Found(v.device.get(), which, list, dest ? folder.c_str() : nullptr, all);
    } else {
      s = Scan(v.device.get());
    }
    if (s > status) status = s;
  }
  FreeLostStackedRows(&stacked);
  return status;
}

// --table FILE of --quick: where the found table is written for sfdisk.
const char* g_tableFile = nullptr;
const char* g_mapPath = nullptr;  // --map
const char* g_failedMap = nullptr;  // --failed-reads-map
bool g_onePass = false;
RescueArguments g_rescue;
std::string DeviceSha256(IStorageDevice* device);

// Prints each partition the quick search finds and keeps its window.
class QuickSearchCallback : public IPartitionSearchCallback {
 public:
  ~QuickSearchCallback() override {
    for (LOST_PARTITION_INFO* h : m_hits) {
      delete h->pDevice;
      delete h;
    }
  }
  int PumpMessages() override { return 0; }
  void StepIt() override { ++m_candidates; }
  BOOL IsCancelled() override { return FALSE; }
  void SetStep(int) override {}
  void DeltaPos() override {}
  void SetRange(uint64_t, uint64_t) override {}
  void SetPos(uint64_t) override {}
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override {
    LOST_PARTITION_INFO* hit = new LOST_PARTITION_INFO;
    std::memcpy(hit, info, sizeof *hit);
    m_hits.push_back(hit);
  }
  std::list<LOST_PARTITION_INFO*>& hits() { return m_hits; }

 private:
  std::list<LOST_PARTITION_INFO*> m_hits;
  uint64_t m_candidates = 0;
};

int QuickSearch(IStorageDevice* disk, uint32_t heads, const char* tableFile) {
  const auto recognizers = NewLostPartitionRecognizers();
  QuickSearchCallback callback;
  CLostPartitionSearchController search;
  search.SetDevice(disk);
  for (const auto& r : recognizers) search.AddController(r.get());
  search.AddSearchAlgorithms(heads);
  search.AddTodaysAlignments();
  search.Search(&callback);
  // Overlapping hits ranked, the best evidence first; each with its source.
  RankLostPartitions(&callback.hits());
  for (const LOST_PARTITION_INFO* hit : callback.hits()) {
    char label[kLostPartitionLabelSize + 1] = {};
    std::memcpy(label, hit->szLabel, kLostPartitionLabelSize);
    std::printf("hit: start %" PRIu64 " sectors %" PRIu64 " type %s label \"%s\" from %s\n", uint64_t(hit->llStartSector),
                uint64_t(hit->llSectorCount), TypeName(static_cast<FS_TYPE>(hit->fsType)), label,
                LostPartitionSourceName(hit->nSource));
  }
  // Members of arrays and volume groups, then what they assemble into with the images open beside.
  std::vector<StackedMember> others;
  for (const char* path : g_openPaths) {
    std::string problem;
    std::shared_ptr<IStorageDevice> device(OpenImageFileDevice(path, &problem));
    if (device) AddImageCandidates(device, path, &others);
  }
  const std::shared_ptr<IStorageDevice> self(disk, [](IStorageDevice*) {});
  LostStackedRows stacked = FindLostStackedRows(self, "the image", others);
  if (stacked.rows.empty()) {
    // No metadata: an array's first member, perhaps, searched over the images of its size.
    const ArraySearchOffer search = FindArraySearchOffer(self, "the image", others);
    for (const std::string& line : ArraySearchOfferLines(search)) std::printf("offer: %s\n", line.c_str());
    if (search.members.size() > 1) {
      std::vector<StackedVolume> volumes;
      AssembleSearchedArray(search.members, kMdSearchAnyLevel, &volumes);
      AddAssembledRows(volumes, &stacked);
    }
  }
  for (const LOST_PARTITION_INFO* hit : stacked.rows) {
    char label[kLostPartitionLabelSize + 1] = {};
    std::memcpy(label, hit->szLabel, kLostPartitionLabelSize);
    std::printf("hit: start %" PRIu64 " sectors %" PRIu64 " type %s label \"%s\" from %s\n",
                uint64_t(hit->llStartSector), uint64_t(hit->llSectorCount),
                TypeName(static_cast<FS_TYPE>(hit->fsType)), label, LostPartitionSourceName(hit->nSource));
    if (hit->pDevice && g_volumeSha256) std::printf("hit: sha256 %s\n", DeviceSha256(hit->pDevice).c_str());
  }
  FreeLostStackedRows(&stacked);
  // The cylinder starts are the candidates as counted before the 1 MiB walk.
  std::printf("%" PRIu64 " candidate(s), %zu hit(s)\n", search.GetCylinderCandidates(), callback.hits().size());
  std::printf("%" PRIu64 " aligned candidate(s), %" PRIu64 " GPT entr(ies)\n", search.GetAlignedCandidates(),
              search.GetGptCandidates());
  if (!tableFile) return 0;
  // The found table goes to a file for sfdisk; nothing is written to the disk.
  const int written = WriteFoundTableFile(tableFile, disk, callback.hits());
  if (written < 0) {
    std::fprintf(stderr, "lmximage: cannot write %s\n", tableFile);
    return 1;
  }
  std::printf("table: %d partition(s) written to %s\n", written, tableFile);
  return 0;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: lmximage IMAGE [--list] [--save DEST [--deleted|--all]] [--log FILE]\n"
      "       lmximage IMAGE --scan [--open OTHER]... [--sha256]\n"
      "       lmximage IMAGE --found [N] [--list] [--save DEST [--deleted|--all]] [--open OTHER]... [--sha256]\n"
      "       lmximage IMAGE --quick [--heads N] [--table FILE] [--open OTHER]... [--sha256]\n"
      "       lmximage IMAGE --write-image INDEX.kqi [--method 0-3] [--level N] [--part-sectors N]\n"
      "                [--retries N] [--slow-ms N] [--map-flush-ms N] [--one-pass] [--used-first|--used-only]\n"
      "                [--files-only [--all]]\n"
      "       lmximage IMAGE --write-image OUT [--map MAP] [--retries N] [--slow-ms N]\n"
      "       lmximage IMAGE --carve [--save DEST]\n"
      "       lmximage IMAGE --snapshots\n"
      "       (with any mode: [--snapshot ID|NAME] [--backing FILE] [--queue-depth 1-32] [--writers 1-16]\n"
      "        [--read-holes]; not "
      "imaging: "
      "[--failed-reads-map MAP])\n"
      "       any of them with [--recovery-password P|--bek FILE|--password P|-]\n"
      "       lmximage MEMBER1 MEMBER2 ... [--sha256] [--find-array [linear|0|1|4|5|6|10] [--search-only]]\n"
      "                [any mode above but --write-image]\n"
      "       lmximage IMAGE --verify\n");
  return 1;
}

// A path as an absolute one, from the working folder; nothing resolved.
std::string AbsolutePath(const char* path) {
  if (!path || path[0] == '/') return path ? path : "";
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

int WriteDiskImage(IStorageDevice* source, const char* name, const char* indexArgument, int method, int level,
                   uint32_t partSectors) {
  // The part list holds the parts' full paths, made from the index's.
  const std::string full = AbsolutePath(indexArgument);
  return WriteOwnImage(source, name, full.c_str(), method, level, partSectors);
}

// A file's full path for comparing two names of it: links and ".." resolved
// (only its folder when the file does not exist yet).
std::string FullPath(const std::string& path) {
#ifdef _WIN32
  char out[MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof out, out, nullptr);
  std::string full = n && n < sizeof out ? std::string(out, n) : path;
  for (char& c : full)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);  // Windows names ignore case
  return full;
#else
  char out[PATH_MAX];
  if (realpath(path.c_str(), out)) return out;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(folder.c_str(), out)) return std::string(out) + "/" + name;
  return path;
#endif
}

// The files an image read from path consists of: the file itself, and for
// the program's own image its part list and every part it names.
std::vector<std::string> SourceFiles(const char* path, bool ownImage) {
  std::vector<std::string> files{path};
  if (!ownImage) return files;
  const std::string listName = MakePartListName(path);
  files.push_back(listName);
  std::ifstream in(listName, std::ios::binary);
  const std::vector<uint8_t> list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  if (SplitPartList(list, &parts)) files.insert(files.end(), parts.begin(), parts.end());
  return files;
}

// The source file that writing an image at index would overwrite, or empty:
// the writer makes the index, its part list and parts named after it.
std::string OverwrittenSource(const char* image, bool ownImage, const char* index) {
  std::vector<std::string> outputs{index, MakePartListName(index), RescueDataPathFor(index),
                                   RescueMapPathFor(index, g_mapPath), RescueMapNameFor(index)};
  for (uint32_t n = 0; n < kImageMaxParts; ++n) outputs.push_back(MakePartFileName(index, n));
  std::vector<std::string> written;
  for (const std::string& o : outputs)
    if (!o.empty()) written.push_back(FullPath(o));
  for (const std::string& source : SourceFiles(image, ownImage)) {
    const std::string full = FullPath(source);
    for (const std::string& w : written)
      if (w == full) return source;
  }
  return std::string();
}

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  return n >= t && std::strcmp(s + n - t, tail) == 0;
}

}  // namespace

namespace {
// Which copy of its boot sector or superblock a volume was recognised from,
// and a volume longer than what the image holds of it (an interrupted copy):
// its sectors past the image's end read as unreadable.
// A FAT32 FSInfo whose free count the FAT does not bear out, or that is gone.
void PrintFatFreeCount(const BASIC_PARTITION_RECORD& r, int index) {
  if (!r.pDevice) return;
  uint8_t sector[512] = {};
  FatBootSector boot;
  if (!r.pDevice->ReadSectors(sector, 0, 1) || !boot.Attach(sector).IsFat32()) {
    if (!r.pDevice->ReadSectors(sector, 6, 1) || !boot.Attach(sector).IsFat32()) return;
  }
  const FatFreeCount f = CountFatFreeClusters(r.pDevice, 0, boot);
  if (f.counted == 0xFFFFFFFF || f.InfoHolds()) return;
  if (!f.info.found)
    std::printf("partition %d: no valid FSInfo sector; %u free cluster(s) in the FAT\n", index, f.counted);
  else
    std::printf("partition %d: FSInfo gives %u free cluster(s), the FAT %u; the FAT's count is used\n", index,
                f.info.freeCount, f.counted);
}

void PrintVolumeNotes(IStorageDevice& disk, const BASIC_PARTITION_RECORD& r, int index) {
  if (r.fsType == FS_UNKNOWN) return;
  RecognizedVolume v = RecognizeVolume(&disk, r.llStartSector);
  if (v.type != r.fsType && r.pDevice) v = RecognizeVolume(r.pDevice, 0);  // a copy at the partition's end
  if (v.type != r.fsType) return;
  if (v.copy[0]) std::printf("partition %d: read from its %s\n", index, v.copy);
  if (v.type == FS_FAT32) PrintFatFreeCount(r, index);
  if (r.llStartSector + r.llSectorCount != disk.GetTotalSectors() || v.totalSectors <= r.llSectorCount) return;
  std::printf("partition %d: the volume spans %" PRIu64 " sectors but the image ends after %" PRIu64 ": its %" PRIu64
              " sectors past the end are unreadable\n",
              index, v.totalSectors, r.llSectorCount, v.totalSectors - r.llSectorCount);
}

int RunMode(IStorageDevice& disk, const char* image, const char* writeIndex, int method, int level,
            uint32_t partSectors, bool quick, uint32_t heads, bool scan, bool foundMode, int which, bool list,
            const char* dest, bool all, bool carve);

// The snapshot table of a qcow2 image, read without its backing file.
int ListSnapshots(const char* image) {
  CImageFileBytes bytes(image);
  if (!bytes.IsOpen()) {
    std::fprintf(stderr, "lmximage: cannot open %s\n", image);
    return 2;
  }
  std::vector<Qcow2Snapshot> snapshots;
  std::string problem;
  if (!IsQcow2(&bytes))
    problem = "only qcow2 images hold internal snapshots";
  else
    ReadQcow2Snapshots(&bytes, &snapshots, &problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "lmximage: %s: %s\n", image, problem.c_str());
    return 2;
  }
  std::printf("%zu snapshot(s)\n", snapshots.size());
  for (const Qcow2Snapshot& s : snapshots) {
    const time_t t = time_t(s.dateSeconds);
    char when[32] = "-";
    struct tm parts;
    if (gmtime_r(&t, &parts)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
    std::printf("snapshot %s: name \"%s\" size %" PRIu64 " date %s\n", s.id.c_str(), s.name.c_str(), s.diskBytes,
                when);
  }
  return 0;
}

// The members given and the partitions on each, as candidates of the volume
// layers; null when an image does not open.
bool OpenMembers(const std::vector<const char*>& paths, std::vector<StackedMember>* out) {
  for (const char* path : paths) {
    std::string problem;
    std::shared_ptr<IStorageDevice> device(OpenImageFileDevice(path, &problem));
    if (!device || device->GetTotalSectors() == 0) {
      std::fprintf(stderr, "lmximage: cannot open %s%s%s\n", path, problem.empty() ? "" : ": ", problem.c_str());
      return false;
    }
    AddImageCandidates(device, path, out);
  }
  return true;
}

bool g_findArray = false;  // --find-array
bool g_searchOnly = false;  // --search-only: stop after the array search

int32_t g_findLevel = kMdSearchAnyLevel;

// The hash of every sector of an assembled volume ("unreadable" when one
// does not read).
std::string DeviceSha256(IStorageDevice* device) {
  const uint64_t total = device->GetTotalSectors();
  std::vector<uint8_t> bytes(static_cast<size_t>(total) * kSectorSize);
  const uint64_t step = 2048;
  for (uint64_t s = 0; s < total; s += step)
    if (!device->ReadSectors(bytes.data() + s * kSectorSize, s, std::min(step, total - s))) return "unreadable";
  return lmxtest::Sha256Hex(bytes);
}

bool HoldsStackedVolumes(const char* path) {
  std::vector<StackedMember> members;
  if (!OpenMembers({path}, &members)) return false;
  std::vector<StackedVolume> volumes;
  AssembleStackedVolumes(members, &volumes);
  return !volumes.empty();
}

// Each array and logical volume the members hold, then the mode on each one
// that reads (saving below DEST/volumeN).
int RunStacked(const std::vector<const char*>& paths, bool quick, uint32_t heads, bool scan, bool foundMode,
               int which, bool list, const char* dest, bool all, bool carve) {
  std::vector<StackedMember> members;
  if (!OpenMembers(paths, &members)) return 2;
  std::vector<StackedVolume> volumes;
  AssembleStackedVolumes(members, &volumes);
  if (g_findArray) {
    std::vector<StackedMember> whole;
    for (const char* path : paths) {
      std::string problem;
      std::shared_ptr<IStorageDevice> device(OpenImageFileDevice(path, &problem));
      if (device) whole.push_back({std::make_shared<CCountedReads>(device), path});
    }
    std::vector<MdSearchCandidate> ranked;
    AssembleSearchedArray(whole, g_findLevel, &volumes, &ranked);
    std::printf("array search: %zu candidate(s)\n", ranked.size());
    for (size_t k = 0; k < ranked.size(); ++k)
      std::printf("candidate %zu: %s\n", k + 1, DescribeMdCandidate(ranked[k]).c_str());
    for (const StackedMember& m : whole)
      std::printf("array search: read %" PRIu64 " bytes of %s\n",
                  static_cast<CCountedReads*>(m.device.get())->Bytes(), m.name.c_str());
    if (g_searchOnly) return ranked.empty() ? 2 : 0;
  }
  std::printf("%zu volume(s)\n", volumes.size());
  int status = 0, index = 0;
  for (const StackedVolume& v : volumes) {
    ++index;
    std::printf("volume %d: %s %s\n", index, v.name.c_str(), v.description.c_str());
    if (v.device && g_volumeSha256)
      std::printf("volume %d: sha256 %s\n", index, DeviceSha256(v.device.get()).c_str());
    if (!v.state.empty()) std::printf("volume %d: %s\n", index, v.state.c_str());
    for (const std::string& line : v.memberLines) std::printf("volume %d: member %s\n", index, line.c_str());
  }
  index = 0;
  for (const StackedVolume& v : volumes) {
    ++index;
    if (!v.device) continue;
    std::printf("volume %d: %s\n", index, v.name.c_str());
    std::string folder;
    if (dest) {
      folder = std::string(dest) + "/volume" + std::to_string(index);
      mkdir(dest, 0755);
      mkdir(folder.c_str(), 0755);
    }
    const int s = RunMode(*v.device, v.name.c_str(), nullptr, 0, 0, 0, quick, heads, scan, foundMode, which, list,
                          dest ? folder.c_str() : nullptr, all, carve);
    if (s > status) status = s;
  }
  return volumes.empty() ? 2 : status;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* image = argv[1];
  // Several images before the options are the members of arrays or volume groups.
  int firstOption = 2;
  std::vector<const char*> members{image};
  while (firstOption < argc && std::strncmp(argv[firstOption], "--", 2) != 0) members.push_back(argv[firstOption++]);
  bool list = false, all = false, quick = false, scan = false, carve = false, foundMode = false, verify = false;
  int which = 0;
  uint32_t heads = 255;
  const char* dest = nullptr;
  const char* writeIndex = nullptr;
  int method = COMPRESS_METHOD_ZLIB, level = 5;
  uint32_t partSectors = 0;
  ImageChoices choices;
  bool snapshots = false;
  for (int i = firstOption; i < argc; ++i) {
    bool badKey = false;
    if (TakeBitLockerOption(argc, argv, &i, &badKey)) {
      if (badKey) return Usage();
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "--snapshots") == 0) {
      snapshots = true;
    } else if (std::strcmp(argv[i], "--snapshot") == 0 && i + 1 < argc) {
      choices.snapshot = argv[++i];
    } else if (std::strcmp(argv[i], "--backing") == 0 && i + 1 < argc) {
      choices.parent = argv[++i];
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      InitLog(argv[++i], LOGLEVEL_INFO, LOGTYPE_FILE);
    } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      dest = argv[++i];
    } else if (std::strcmp(argv[i], "--deleted") == 0) {
      all = false;
    } else if (std::strcmp(argv[i], "--scan") == 0) {
      scan = true;
    } else if (std::strcmp(argv[i], "--found") == 0) {
      foundMode = true;
      if (i + 1 < argc && argv[i + 1][0] >= '1' && argv[i + 1][0] <= '9') which = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--search-only") == 0) {
      g_searchOnly = true;
    } else if (std::strcmp(argv[i], "--find-array") == 0) {
      g_findArray = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        const std::string l = argv[++i];
        if (l == "linear")
          g_findLevel = kMdLinear;
        else if (l == "0" || l == "1" || l == "4" || l == "5" || l == "6" || l == "10")
          g_findLevel = std::atoi(l.c_str());
        else
          return Usage();
      }
    } else if (std::strcmp(argv[i], "--sha256") == 0) {
      g_volumeSha256 = true;
    } else if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--carve") == 0) {
      carve = true;
    } else if (std::strcmp(argv[i], "--verify") == 0 && argc == 3) {
      verify = true;
    } else if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
      g_tableFile = argv[++i];
    } else if (std::strcmp(argv[i], "--open") == 0 && i + 1 < argc) {
      g_openPaths.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--write-image") == 0 && i + 1 < argc) {
      writeIndex = argv[++i];
    } else if (std::strcmp(argv[i], "--map") == 0 && i + 1 < argc) {
      g_mapPath = argv[++i];
    } else if (std::strcmp(argv[i], "--failed-reads-map") == 0 && i + 1 < argc) {
      g_failedMap = argv[++i];
    } else if (std::strcmp(argv[i], "--one-pass") == 0) {
      g_onePass = true;
    } else if (std::strcmp(argv[i], "--files-only") == 0) {
      g_rescue.filesOnly = true;
    } else if (std::strcmp(argv[i], "--used-first") == 0 || std::strcmp(argv[i], "--used-only") == 0) {
      g_rescue.usedFirst = true;
      g_rescue.options.onlyFirstAreas = argv[i][7] == 'o';
    } else if ((std::strcmp(argv[i], "--retries") == 0 || std::strcmp(argv[i], "--slow-ms") == 0 ||
                std::strcmp(argv[i], "--map-flush-ms") == 0) &&
               i + 1 < argc) {
      const char* name = argv[i];
      char* end = nullptr;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (!end || *end || n > 1000000000ull) return Usage();
      if (name[2] == 'r')
        g_rescue.options.retryPasses = static_cast<int>(n);
      else if (name[2] == 's')
        g_rescue.options.slowMsPer64K = n;
      else
        g_rescue.options.flushMs = n;
    } else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc) {
      method = std::atoi(argv[++i]);
      if (method < 0 || method > 3) return Usage();
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--part-sectors") == 0 && i + 1 < argc) {
      partSectors = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--writers") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || n == 0 || n > kMostSaveWriters) return Usage();
      g_saveWriters = static_cast<unsigned>(n);
    } else if (std::strcmp(argv[i], "--queue-depth") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || n == 0 || n > kMostReadQueueDepth) return Usage();
      ReadQueueDepthSetting() = static_cast<unsigned>(n);
    } else if (std::strcmp(argv[i], "--read-holes") == 0) {
      // Every hole of an image file goes to the collectors block by block,
      // as data (the same results, for checking that).
      SetScanPassesHolesWhole(false);
    } else if (std::strcmp(argv[i], "--heads") == 0 && i + 1 < argc) {
      char* end = nullptr;
      unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (!end || *end || n == 0 || n > 255) return Usage();
      heads = static_cast<uint32_t>(n);
    } else {
      return Usage();
    }
  }
  if (quick && (list || dest)) return Usage();
  if (g_tableFile && !quick) return Usage();
  if (scan && (list || dest || quick || carve || foundMode)) return Usage();
  if (foundMode && (quick || carve || writeIndex)) return Usage();
  if (snapshots) return argc == 3 ? ListSnapshots(image) : Usage();

  if (!g_openPaths.empty() && (!(quick || scan || foundMode) || members.size() > 1)) return Usage();
  // One image scanned is scanned itself, and what it is a member of offered.
  g_offerScan = members.size() == 1 && !g_findArray && (scan || foundMode);
  if (!g_offerScan && g_openPaths.empty() && (members.size() > 1 || g_findArray || HoldsStackedVolumes(image))) {
    if (writeIndex) return Usage();
    return RunStacked(members, quick, heads, scan, foundMode, which, list, dest, all, carve);
  }
  // A raw image file or another tool's disk image, told apart by its own marks.
  std::unique_ptr<IStorageDevice> file;
  CImageFileDeviceWithDecompress diskImage(EndsWith(image, ".kqi") ? image : nullptr);
  IStorageDevice* device = nullptr;
  if (EndsWith(image, ".kqi")) {
    if (!diskImage.CheckParts()) {
      std::fprintf(stderr, "lmximage: %s is not a readable disk image: %s\n", image, diskImage.GetProblem().c_str());
      return 2;
    }
    device = &diskImage;
  } else {
    std::string problem, note;
    // A raw image being written by this run is never read through its own map.
    if (g_mapPath && !writeIndex) choices.map = g_mapPath;
    file.reset(OpenImageFileDevice(image, choices, &problem, &note));
    if (!file && !problem.empty()) {
      std::fprintf(stderr, "lmximage: %s is not a readable disk image: %s\n", image, problem.c_str());
      return 2;
    }
    if (!note.empty()) std::fprintf(stderr, "lmximage: %s: %s\n", image, note.c_str());
    device = file.get();
  }
  if (!device || device->GetTotalSectors() == 0) {
    std::fprintf(stderr, "lmximage: cannot open %s\n", image);
    return 2;
  }
  if (verify) return RunVerifyMode(device, image, stdout, stderr);
  // An encrypted volume is read through its decrypted view, except by an
  // own image of it, which keeps its ciphertext.
  bool locked = false;
  std::unique_ptr<IStorageDevice> decrypted;
  if (!writeIndex) decrypted = OpenBitLockerView(device, "volume", stdout, &locked);
  if (locked) return 2;
  if (!writeIndex && !decrypted) decrypted = OpenBitLockerPartitions(device, stdout);
  IStorageDevice& disk = decrypted ? *decrypted : *device;
  if (writeIndex) {
    const std::string hit = OverwrittenSource(image, EndsWith(image, ".kqi"), writeIndex);
    if (!hit.empty()) {
      std::fprintf(stderr, "lmximage: refusing to write the image %s: it would overwrite the source file %s\n",
                   writeIndex, hit.c_str());
      return 1;
    }
  }
  const int status = RunMode(disk, image, writeIndex, method, level, partSectors, quick, heads, scan, foundMode,
                             which, list, dest, all, carve);
  ForgetBitLockerKeys();
  // The reads the source failed, as a rescue map a later imaging run starts from.
  CSectorRangeList failedReads;
  if (g_failedMap && !writeIndex && device->GetFailedReads(&failedReads, nullptr)) {
    const CRescueMap map = RescueMapOfFailedReads(device->GetTotalSectors(), failedReads);
    if (!map.Save(g_failedMap, {std::string("Source: ") + image, "Failed reads of a run that imaged nothing"})) {
      std::fprintf(stderr, "lmximage: cannot write %s\n", g_failedMap);
      return 3;
    }
    std::printf("failed reads map: %s, %" PRIu64 " bad sector(s)\n", g_failedMap, failedReads.SectorCount());
  }
  // Blocks of the program's own image that did not decode were read as
  // zeros: the run said less than the image holds.
  // Another tool's image counts the sectors its tables or blocks failed.
  auto* virtualDisk = dynamic_cast<CVirtualDiskDevice*>(device);
  const uint64_t unreadable = device == &diskImage
                                  ? diskImage.GetUndecodedSectors()
                                  : std::max<uint64_t>(virtualDisk ? virtualDisk->UnreadableSectorCount() : 0,
                                                       ImageUnreadableSectorsMet(device));
  if (unreadable == 0) return status;
  std::printf("unreadable %" PRIu64 " sector(s) of the image\n", unreadable);
  std::fprintf(stderr, "lmximage: %" PRIu64 " sector(s) of %s could not be read or decoded; they were read as zeros\n",
               unreadable, image);
  return status == 0 ? 5 : status;
}

namespace {

// The sectors of the files --save would tick (deleted ones, or all), in
// sectors of the disk: each volume listed, its ticked files' runs and folders.
std::vector<RescueSpan> TickedFileAreas(IStorageDevice* disk, bool all) {
  std::vector<RescueSpan> spans;
  BasicPartitionList partitions;
  EnumerateDiskPartitions(disk, &partitions);
  for (BASIC_PARTITION_RECORD* r : partitions) {
    CFileSystemNode* root = BuildTree(r->fsType, r->pDevice);
    if (!root) continue;
    TickFiles(root, all);
    for (const RescueSpan& s : FindRescueFileAreas(root, r->pDevice))
      if (s.first < r->llSectorCount)
        spans.push_back(RescueSpan{r->llStartSector + s.first, std::min(s.count, r->llSectorCount - s.first)});
    FreeFileTree(root);
  }
  FreeBasicPartitionList(&partitions, true);
  return MergeRescueSpans(spans);
}

int RunMode(IStorageDevice& disk, const char* image, const char* writeIndex, int method, int level,
            uint32_t partSectors, bool quick, uint32_t heads, bool scan, bool foundMode, int which, bool list,
            const char* dest, bool all, bool carve) {
  if (writeIndex && (g_onePass || EndsWith(image, ".kqi")) && EndsWith(writeIndex, ".kqi"))
    return WriteDiskImage(&disk, image, writeIndex, method, level, partSectors);
  if (writeIndex) {
    g_rescue.method = method;
    g_rescue.level = level;
    g_rescue.partSectors = partSectors;
    g_rescue.mapPath = g_mapPath;
    if (g_rescue.filesOnly) g_rescue.fileAreas = TickedFileAreas(&disk, all);
    return RescueToImage(&disk, image, AbsolutePath(writeIndex).c_str(), g_rescue);
  }
  if (quick) return QuickSearch(&disk, heads, g_tableFile);
  if (scan || foundMode) {
    const int status = scan ? Scan(&disk) : Found(&disk, which, list, dest, all);
    if (!g_offerScan) return status;
    g_offerScan = false;  // what it assembles is scanned without another offer
    return std::max(status, ScanOffer(&disk, foundMode, which, list, dest, all));
  }
  if (carve) return RunCarveMode(&disk, dest, stdout);
  BasicPartitionList partitions;
  EnumerateDiskPartitions(&disk, &partitions);
  std::printf("%zu partition(s)\n", partitions.size());
  int index = 0;
  SaveTotals totals;
  for (BASIC_PARTITION_RECORD* r : partitions) {
    ++index;
    // A GPT entry says which copy of the table listed it, and its name.
    std::string from;
    if (r->gptCopy != kGptCopyNone) from = std::string(" from ") + GptCopyName(r->gptCopy) + " name \"" + GptEntryNameText(*r) + "\"";
    std::printf("partition %d: start %" PRIu64 " sectors %" PRIu64 " type %s label \"%s\"%s\n", index,
                r->llStartSector, r->llSectorCount, TypeName(r->fsType), r->szLabel, from.c_str());
    PrintVolumeNotes(disk, *r, index);
    if (!list && !dest) continue;
    CFileSystemNode* root = BuildTree(r->fsType, r->pDevice);
    if (!root) {
      std::printf("partition %d: no tree\n", index);
      continue;
    }
    if (list) ListTree(root);
    if (dest) {
      // One folder per partition, named after its number.
      char folderName[32], label[32];
      std::snprintf(folderName, sizeof folderName, "partition%d", index);
      std::snprintf(label, sizeof label, "partition %d", index);
      SaveTree(root, r->pDevice, dest, folderName, all, label, &totals);
    }
    FreeFileTree(root);
  }
  if (dest)
    std::printf("%d saved (%u of them only in part), %d failed\n", totals.saved, totals.partial, totals.failed);
  FreeBasicPartitionList(&partitions, true);
  return SaveStatus(totals);
}

}  // namespace
