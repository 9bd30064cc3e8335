// Runs the deleted-files engine on a disk or volume image without the window:
// lists the partitions, builds each one's tree, prints the nodes and saves
// files through the saver. A harness for tests and benchmarks.
//
//   lmximage IMAGE                      the partitions (start, sectors, type, label)
//   lmximage IMAGE --list               and every node: state, size, path
//   lmximage IMAGE --save DEST [--deleted|--all]
//                                       save the deleted files (default) or all
//                                       files below DEST, one folder per partition
//   lmximage IMAGE --quick [--heads N]  the quick lost-partition search at
//                                       cylinder starts (255 heads, and 240 when
//                                       N is 240): one line per hit and the
//                                       number of candidates tried
//   lmximage IMAGE --write-image INDEX.kqi [--method 0-3] [--level N] [--part-sectors N]
//                                       the whole image as the program's own disk
//                                       image (blocks, parts and the run's result)
//   lmximage IMAGE --carve [--save DEST]
//                                       carve files by signature: one line per
//                                       hit (start, type, size, sized where), and
//                                       each carved file saved as DEST/TYPE/START.type
// IMAGE may itself be such an image (its ".kqi" index): it is read as a device.
// Exit status: 0, 1 for bad arguments, 2 when the image cannot be opened.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "recovery/disk_image.h"
#include "recovery/file_recover_callback.h"
#include "recovery/file_saver.h"
#include "scan/lost_partition_search.h"
#include "storage/partition_table.h"
#include "storage/volume_device.h"
#include "tools/lmximage/carve_mode.h"

namespace {

const char* TypeName(FS_TYPE t) {
  switch (t) {
    case FS_FAT12: return "FAT12";
    case FS_FAT16: return "FAT16";
    case FS_FAT32: return "FAT32";
    case FS_NTFS: return "NTFS";
    case FS_EXT2: return "EXT2";
    case FS_EXT3: return "EXT3";
    default: return "unknown";
  }
}

CFileSystemNode* BuildTree(FS_TYPE type, IStorageDevice* device) {
  switch (type) {
    case FS_NTFS: {
      NtfsTreeBuildParams params;
      return BuildNtfsFileTree(params, device, nullptr);
    }
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32: {
      FatQuickBuildParams params;
      return BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(type), device, &params, TRUE);
    }
    case FS_EXT2:
    case FS_EXT3: {
      Ext2TreeBuilder builder;
      return BuildExt2FileTree(device, nullptr, &builder);
    }
    default:
      return nullptr;
  }
}

bool IsFolder(CFileNode* n) { return n->m_properties && (n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY); }
bool IsDeleted(CFileNode* n) { return n->m_properties && (n->m_properties->GetState() & FILE_STATE_DELETED); }

// Every node below root with its path, in pre-order.
void ListTree(CFileNode* root) {
  struct Item {
    CFileNode* node;
    std::string path;
  };
  std::vector<Item> stack;
  std::vector<Item> children;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) children.push_back({c, ""});
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    IFileProperties* p = item.node->m_properties;
    if (!p) continue;
    const std::string path = item.path + "/" + p->GetName();
    std::printf("%s %s %" PRIu64 " %s\n", IsDeleted(item.node) ? "deleted" : "live", IsFolder(item.node) ? "dir" : "file",
                static_cast<uint64_t>(p->GetSize()), path.c_str());
    children.clear();
    for (CFileNode* c = item.node->m_firstChild; c; c = c->m_nextSibling) children.push_back({c, path});
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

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

// Prints each file as the saver reports it: a file whose name came without
// its done call failed.
class PrintingCallback : public IFileRecoverCallback {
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
    m_pending = name ? name : "";
    return 0;
  }
  int CheckCancel() override { return 0; }
  void Flush() {
    if (!m_pending.empty()) {
      std::printf("failed %s\n", m_pending.c_str());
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

// Prints each partition the quick search finds and keeps its window.
class QuickSearchCallback : public IPartitionSearchCallback {
 public:
  ~QuickSearchCallback() override {
    for (IStorageDevice* d : m_windows) delete d;
  }
  int PumpMessages() override { return 0; }
  void StepIt() override { ++m_candidates; }
  BOOL IsCancelled() override { return FALSE; }
  void SetStep(int) override {}
  void DeltaPos() override {}
  void SetRange(uint64_t, uint64_t) override {}
  void SetPos(uint64_t) override {}
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override {
    LOST_PARTITION_INFO hit;
    std::memcpy(&hit, info, sizeof hit);
    m_windows.push_back(hit.pDevice);
    char label[kLostPartitionLabelSize + 1] = {};
    std::memcpy(label, hit.szLabel, kLostPartitionLabelSize);
    std::printf("hit: start %" PRIu64 " sectors %" PRIu64 " type %s label \"%s\"\n", uint64_t(hit.llStartSector),
                uint64_t(hit.llSectorCount), TypeName(static_cast<FS_TYPE>(hit.fsType)), label);
  }
  uint64_t candidates() const { return m_candidates; }
  size_t hits() const { return m_windows.size(); }

 private:
  std::vector<IStorageDevice*> m_windows;
  uint64_t m_candidates = 0;
};

int QuickSearch(IStorageDevice* disk, uint32_t heads) {
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  QuickSearchCallback callback;
  CLostPartitionSearchController search;
  search.SetDevice(disk);
  search.AddController(&fat);
  search.AddController(&ntfs);
  search.AddController(&ext2);
  search.AddSearchAlgorithms(heads);
  search.Search(&callback);
  std::printf("%" PRIu64 " candidate(s), %zu hit(s)\n", callback.candidates(), callback.hits());
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: lmximage IMAGE [--list] [--save DEST [--deleted|--all]]\n"
                       "       lmximage IMAGE --quick [--heads N]\n"
                       "       lmximage IMAGE --write-image INDEX.kqi [--method 0-3] [--level N] [--part-sectors N]\n"
                       "       lmximage IMAGE --carve [--save DEST]\n");
  return 1;
}

class QuietCompressCallback : public ICompressCallBack {
 public:
  void PumpMessages() override {}
  void Reserved1() override {}
  int IsCancelled() override { return 0; }
  void Reserved2(uint32_t, uint32_t) override {}
  void OnBlockDone(uint64_t) override { ++blocks; }
  void OnStart(uint64_t, uint64_t) override {}
  void Reserved3(uint32_t, uint32_t) override {}
  void ClearNewPartRequest(uint32_t) override {}
  int IsNewPartRequested() override { return 0; }
  uint64_t blocks = 0;
};

int WriteDiskImage(IStorageDevice* source, const char* name, const char* index, int method, int level,
                   uint32_t partSectors) {
  CCompressController writer;
  writer.SetSource(source, name, 0, source->GetTotalSectors(), 255);
  writer.SetMethod(method);
  writer.SetLevel(level);
  writer.SetPartSize(partSectors);
  writer.SetCompressor(CreateCompressor(method));
  writer.SetIndexPath(index);
  QuietCompressCallback callback;
  const int result = writer.WriteImage(&callback);
  CImageFileDeviceWithDecompress image(index);
  std::printf("%" PRIu64 " block(s) in %u part(s): %s\n", callback.blocks, image.GetPartCount(),
              result ? "written" : "failed");
  return result ? 0 : 3;
}

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  return n >= t && std::strcmp(s + n - t, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* image = argv[1];
  bool list = false, all = false, quick = false, carve = false;
  uint32_t heads = 255;
  const char* dest = nullptr;
  const char* writeIndex = nullptr;
  int method = COMPRESS_METHOD_ZLIB, level = 5;
  uint32_t partSectors = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      dest = argv[++i];
    } else if (std::strcmp(argv[i], "--deleted") == 0) {
      all = false;
    } else if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--carve") == 0) {
      carve = true;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--write-image") == 0 && i + 1 < argc) {
      writeIndex = argv[++i];
    } else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc) {
      method = std::atoi(argv[++i]);
      if (method < 0 || method > 3) return Usage();
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--part-sectors") == 0 && i + 1 < argc) {
      partSectors = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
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

  CImageFileDevice file(EndsWith(image, ".kqi") ? nullptr : image);
  CImageFileDeviceWithDecompress diskImage(EndsWith(image, ".kqi") ? image : nullptr);
  IStorageDevice* device = &file;
  if (EndsWith(image, ".kqi")) {
    if (!diskImage.CheckParts()) {
      std::fprintf(stderr, "lmximage: %s is not a readable disk image\n", image);
      return 2;
    }
    device = &diskImage;
  } else if (!file.IsOpen()) {
    device = nullptr;
  }
  if (!device || device->GetTotalSectors() == 0) {
    std::fprintf(stderr, "lmximage: cannot open %s\n", image);
    return 2;
  }
  IStorageDevice& disk = *device;
  if (writeIndex) return WriteDiskImage(&disk, image, writeIndex, method, level, partSectors);
  if (quick) return QuickSearch(&disk, heads);
  if (carve) return RunCarveMode(&disk, dest, stdout);
  BasicPartitionList partitions;
  EnumerateDiskPartitions(&disk, &partitions);
  std::printf("%zu partition(s)\n", partitions.size());
  int index = 0, totalSaved = 0, totalFailed = 0;
  uint32_t totalPartial = 0;
  for (BASIC_PARTITION_RECORD* r : partitions) {
    ++index;
    std::printf("partition %d: start %" PRIu64 " sectors %" PRIu64 " type %s label \"%s\"\n", index,
                r->llStartSector, r->llSectorCount, TypeName(r->fsType), r->szLabel);
    if (!list && !dest) continue;
    CFileSystemNode* root = BuildTree(r->fsType, r->pDevice);
    if (!root) {
      std::printf("partition %d: no tree\n", index);
      continue;
    }
    if (list) ListTree(root);
    if (dest) {
      const int ticked = TickFiles(root, all);
      std::printf("partition %d: %d file(s) to save\n", index, ticked);
      if (ticked) {
        // One folder per partition, named after its number.
        char folderName[32];
        std::snprintf(folderName, sizeof folderName, "partition%d", index);
        std::string destination = std::string(dest) + "/" + folderName;
        PrintingCallback callback;
        char outFolder[kSaveFolderBufferSize] = {};
        RecoverFolderParams params = {};
        params.callback = &callback;
        params.device = r->pDevice;
        params.folder = root;
        params.destination = &destination[0];
        params.outputFolder = outFolder;
        params.outputFolderSize = sizeof outFolder;
        if (!RecoverFolderTree(&params)) {
          std::printf("partition %d: the destination could not be made\n", index);
          ++totalFailed;
        }
        callback.Flush();
        totalSaved += callback.saved();
        totalFailed += callback.failed();
        totalPartial += params.partialFiles;
      }
    }
    FreeFileTree(root);
  }
  if (dest)
    std::printf("%d saved (%u of them only in part), %d failed\n", totalSaved, totalPartial, totalFailed);
  FreeBasicPartitionList(&partitions, true);
  return 0;
}
