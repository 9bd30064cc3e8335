/*
 * Builds the whole folder tree of a FAT partition from directory sectors found by an earlier scan,
 * so folders the root no longer leads to are listed too. The work runs on a worker thread while
 * the caller pumps messages. Found folders are first read into a map keyed by cluster, then hung
 * under the parent their ".." names, then directory clusters without a "." are added, and last
 * placeholders are matched with deleted entries. Carved files and pruning follow once that tree
 * stands. The passes share one builder, whose status 2 means cancelled and whose outOfMemory flag
 * means a partial tree is kept.
 */
#include "filesystem/fat/fat_complete_build.h"

#include <deque>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/fat/fat_tree_glue.h"
#include "filesystem/found_raw_pass.h"
#include "filesystem/tree_block_pool.h"
#include "platform/kelmtrace/kelmtrace.h"

namespace {

// Progress totals are passed as int: 3,000,000,000 becomes 2,147,483,647 here instead of turning
// negative.
int ClampCount(uint64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

// True when node is target or one of target's ancestors: attaching node under
// target would then cut the pair loose from the root.
bool IsAtOrAbove(CFileNode* node, CFileNode* target) {
  // The step limit ends the walk even if the parent links form a loop; the answer is then false.
  for (size_t guard = 0; target && guard < (1u << 24); ++guard, target = FatGlue::Parent(target))
    if (target == node) return true;
  return false;
}

// The directory-sector entries from the data area's first sector up to the
// partition's end (exclusive: the next sector is another partition's).
struct WorkingRange {
  // The iterators point into the caller's map, which must stay alive and unchanged while the range
  // is in use.
  FatDirSectorMap::const_iterator begin, end;
  uint64_t count = 0;
};

WorkingRange RangeOf(const FatDirSectorMap& m, const FatTreeBuilder* b) {
  WorkingRange r;
  uint64_t end = b->partitionFirstSector + b->totalSectors;
  r.begin = m.lower_bound(b->dataAreaFirstSector);
  // With the data area at 1000 and the end at 5000, keys 1000 to 4999 are covered. An end at or
  // before the data area gives an empty range rather than one whose end precedes its begin.
  r.end = end > b->dataAreaFirstSector ? m.lower_bound(end) : r.begin;
  for (auto it = r.begin; it != r.end; ++it) ++r.count;
  return r;
}

// Everything the build made, attached or not: the root's tree and every
// directory node still without a parent.
void DeleteCompleteBuildTree(FatTreeBuilder* b, CFileNode* root) {
  // The parentless nodes are collected before anything is deleted, because the parent check reads
  // nodes that DeleteFatTree would already have freed. The map is emptied first so that it keeps
  // no pointers to dead nodes.
  std::vector<CFileNode*> tops;
  for (auto& kv : b->directoryMap)
    if (kv.second != root && !FatGlue::Parent(kv.second)) tops.push_back(kv.second);
  b->directoryMap.clear();
  DeleteFatTree(root);
  for (CFileNode* n : tops) DeleteFatTree(n);
}

CFileNode* LostFolders(CFileNode* root, CFileNode** lost) {
  // Created on first use and then reused through *lost. If the allocation throws, *lost stays null
  // and a later call tries again.
  if (!*lost) {
    *lost = NewLostFoldersNode();
    FatGlue::Prepend(root, *lost);
  }
  return *lost;
}

}  // namespace

void FatTreeBuildParams::Clear() {
  // The pointers are only dropped, not freed: the structure borrows them from the caller.
  callback = nullptr;
  record = nullptr;
  device = nullptr;
  result = nullptr;
  done.Reset();
  dirSectors = nullptr;
  raw = FoundRawHits();
  partitionIndex = 0;
}

BOOL IsUsableFatGeometry(const CFATSearchedPartitionInfo& r) {
  // FatCompleteBuildMain relies on these checks: it divides by the cluster size and subtracts the
  // data area start from the partition end. With start 2048 and 1000 sectors the end is 3048, so a
  // data area at 3047 passes and one at 3048 fails. A partition of zero sectors fails as well.
  if (r.m_bySectorsPerCluster == 0) return FALSE;
  const uint64_t first = r.m_u64PartitionStartSector;
  const uint64_t end = first + r.m_dwPartitionSectors;
  if (end < first) return FALSE;  // wraps round
  return r.m_u64DataAreaStartSector >= first && r.m_u64DataAreaStartSector < end;
}

// ---------------------------------------------------------------- directories

void FixFatPlaceholderFolders(CFileNode* dir) {
  // Looks only at the direct children of dir. A placeholder has contents but no real name, a
  // deleted empty directory has a name but no contents; where their clusters agree, the two are
  // joined by exchanging properties.
  std::vector<CFileNode*> placeholders, deletedEmpty;
  for (CFileNode* c = FatGlue::FirstChild(dir); c; c = FatGlue::NextSibling(c)) {
    CFATFileProperties* p = FatGlue::Props(c);
    if (!p || !FatGlue::IsDirectory(p)) continue;
    // A directory with both state bits set counts as a placeholder, whether or not it has
    // children.
    if (FatGlue::State(p) & 8) placeholders.push_back(c);
    else if ((FatGlue::State(p) & 1) && !FatGlue::FirstChild(c)) deletedEmpty.push_back(c);
  }
  for (CFileNode* d : deletedEmpty) {
    CFATFileProperties* dp = FatGlue::Props(d);
    for (auto it = placeholders.begin(); it != placeholders.end(); ++it) {
      CFileNode* t = *it;
      CFATFileProperties* tp = FatGlue::Props(t);
      // Only the low 16 bits of the placeholder's cluster are compared, so 0x00031234 matches a
      // deleted entry that holds 0x1234. An entry whose own number exceeds 0xFFFF finds no match.
      if ((FatGlue::FirstCluster(tp) & 0xFFFF) != FatGlue::FirstCluster(dp)) continue;
      ReleaseTrace("Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!",
                   FatGlue::Name(tp), FatGlue::FirstCluster(tp), FatGlue::Name(dp), FatGlue::FirstCluster(dp));
      // The deleted entry takes over the full cluster number before the exchange. Node t then
      // keeps its children and place but carries the entry's name, while d stays childless with
      // the placeholder's properties.
      FatGlue::SetFirstCluster(dp, FatGlue::FirstCluster(tp));
      FatGlue::SetProps(t, dp);
      FatGlue::SetProps(d, tp);
      // Each placeholder is used once and the first match wins. The loop must stop here, since
      // erase invalidates the iterator.
      placeholders.erase(it);
      break;
    }
  }
}

// Gives each directory cluster without a "." entry its own folder under lost. It must run after
// the found folders are read, because it skips whatever b->visitedClusters already holds.
void BuildFatLostFiles(const FatDirSectorMap& m, FatTreeBuilder* b, CFileNode* lost, uint64_t count) {
  WorkingRange r = RangeOf(m, b);
  if (r.begin == r.end) return;
  const uint32_t spc = b->sectorsPerCluster;
  std::vector<uint8_t> cluster(static_cast<size_t>(spc) * kSectorSize);
  CbBegin(b->callback, "Building lost files...", ClampCount(count));
  for (auto it = r.begin; it != r.end; ++it) {
    CbStep(b->callback, 1);
    if (it->second.dwDotCluster != 0xFFFFFFFF) continue;
    const uint64_t offset = it->first - b->dataAreaFirstSector;
    // Only sectors that start a cluster count. With 8 sectors per cluster, offset 24 is cluster 24
    // / 8 + 2 = 5, since FAT numbers data clusters from 2, while offset 20 is skipped.
    if (offset % spc) continue;
    const uint64_t c = offset / spc + 2;
    // The range test comes first: a number above 32 bits would be cut by the cast and be looked up
    // as a different cluster.
    if (c > 0xFFFFFFFFull || b->visitedClusters.count(static_cast<uint32_t>(c))) continue;
    if (CbCheckCancel(b->callback) == -1) {
      // Only marks the cancel. FatCompleteBuildDirectories sees the status after this pass and
      // deletes the tree.
      b->status = 2;
      break;
    }
    // An unreadable cluster is skipped before its folder is made, so the previous cluster's data
    // left in the buffer is not parsed again.
    if (!b->device->ReadSectors(cluster.data(), it->first, spc)) continue;
    ReleaseTrace("Build Lost Cluster %d Sector %I64d", static_cast<int>(c), static_cast<long long>(it->first));
    CFileNode* folder = NewFatPlaceholderFolder(0xFFFFFFFF, 0xFFFFFFFF);
    // Attached before parsing, so if the parser throws, the folder already belongs to the tree and
    // is not leaked.
    FatGlue::Prepend(lost, folder);
    // A fresh queue for each cluster, dropped afterwards: subfolders the parser may queue are not
    // followed from here.
    FatNodeQueue queue;
    ParseFatDirectoryBuffer(&queue, b, cluster.data(), static_cast<uint32_t>(cluster.size()), folder, TRUE, TRUE);
  }
  CbEnd(b->callback);
}

namespace {
bool ReadFoundFolders(FatTreeBuilder* b, const WorkingRange& r, CFileNode* rootNode, FatNodeQueue* queue);
void FixFoundFolders(FatTreeBuilder* b, CFileNode* rootNode);
}  // namespace

// Returns null when the root cannot be allocated or when a cancel is noticed here. If memory runs
// out later, it returns the partial tree with b->outOfMemory set.
CFileSystemNode* FatCompleteBuildDirectories(int index, FatTreeBuilder* b, const FatDirSectorMap& m) {
  CFileSystemNode* root = nullptr;
  try {
    root = NewFatRootNode(index, b->fatType, b->dataAreaFirstSector, b->sectorsPerCluster);
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
    return nullptr;
  }
  b->root = root;
  CFileNode* rootNode = FatGlue::AsNode(root);
  FatNodeQueue queue;
  WorkingRange r = RangeOf(m, b);
  try {
    if (b->rootKnown) ParseFatRootDirectory(b, root, &queue, TRUE);
    // Queued subfolders are not followed; folders are reached through their own entries in the
    // sector map instead.
    queue.clear();
    // A ".." entry of 0 means the root directory on FAT, so this key lets first-level folders find
    // their parent by the ordinary lookup. It is removed again once the layout is done.
    b->directoryMap[0] = rootNode;
    if (r.begin == r.end) {
      b->directoryMap.erase(0);
      return root;
    }
    // On false the tree has already been deleted, so there is nothing left to free here.
    if (!ReadFoundFolders(b, r, rootNode, &queue)) return nullptr;
  } catch (const std::bad_alloc&) {
    // The folders read so far are placed below; the rest is not read.
    b->outOfMemory = true;
  }

  CFileNode* lost = nullptr;
  CbBegin(b->callback, "Building layout...", ClampCount(b->directoryMap.size()));
  for (auto& kv : b->directoryMap) {
    CbStep(b->callback, 1);
    CFileNode* node = kv.second;
    // Nodes that parsing has already attached keep their place; only loose ones are placed by
    // their ".." cluster.
    if (node == rootNode || FatGlue::Parent(node)) continue;
    const uint32_t parentCluster = FatGlue::ParentCluster(FatGlue::Props(node));
    CFileNode* target = nullptr;
    if (parentCluster != 0xFFFFFFFF) {
      auto p = b->directoryMap.find(parentCluster);
      if (p != b->directoryMap.end()) target = p->second;
    }
    // Damaged ".." entries can name the directory itself or one below it;
    // such a directory (and one without any parent) goes to "Lost Folders".
    if (!target || IsAtOrAbove(node, target)) {
      try {
        target = LostFolders(rootNode, &lost);
      } catch (const std::bad_alloc&) {
        b->outOfMemory = true;
        // Hanging the node directly under the root needs no new folder, so it still gets an owner
        // when memory is short.
        target = rootNode;
      }
    }
    FatGlue::Prepend(target, node);
  }
  CbEnd(b->callback);
  b->directoryMap.erase(0);
  if (b->outOfMemory) return root;
  try {
    // The folder is made even if no directory was orphaned, because the next pass needs a parent
    // for its clusters.
    LostFolders(rootNode, &lost);
    BuildFatLostFiles(m, b, lost, r.count);
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
    return root;
  }
  try {
    FixFoundFolders(b, rootNode);
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
    return root;
  }
  // Catches a cancel set while the lost clusters were read; the repair pass above skips its work
  // in that case.
  if (b->status == 2) {
    DeleteCompleteBuildTree(b, rootNode);
    b->root = nullptr;
    return nullptr;
  }
  return root;
}

namespace {
bool ReadFoundFolders(FatTreeBuilder* b, const WorkingRange& r, CFileNode* rootNode, FatNodeQueue* queuePtr) {
  FatNodeQueue& queue = *queuePtr;
  const uint32_t spc = b->sectorsPerCluster;
  CbBegin(b->callback, "Building normal files...", ClampCount(r.count));
  for (auto it = r.begin; it != r.end; ++it) {
    CbStep(b->callback, 1);
    const FatDirSectorEntry& e = it->second;
    if (e.dwDotCluster == 0xFFFFFFFF) continue;
    const uint64_t offset = it->first - b->dataAreaFirstSector;
    const uint64_t c = offset / spc + 2;
    // A "." entry must name the cluster it lies in. With 8 sectors per cluster, offset 24 is
    // cluster 5, so an entry there saying 7 is ignored, as is one that does not start a cluster.
    if (c != e.dwDotCluster || offset % spc) continue;
    ReleaseTrace("Build Cluster %d Sector %I64d", static_cast<int>(c), static_cast<long long>(it->first));
    const uint32_t cluster = static_cast<uint32_t>(c);
    CFileNode* node;
    auto found = b->directoryMap.find(cluster);
    if (found != b->directoryMap.end()) {
      // A folder already met through its parent keeps its node, and with it its name; only unknown
      // ones get a placeholder, which remembers the ".." cluster for the layout pass.
      node = found->second;
    } else {
      node = NewFatPlaceholderFolder(e.dwDotCluster, e.dwDotDotCluster);
      try {
        // Until the map holds the node nothing else owns it, so a failed insertion must free it
        // before passing the exception on.
        b->directoryMap[cluster] = node;
      } catch (...) {
        FatGlue::DeleteNodeAndProps(node);
        throw;
      }
    }
    // A failed parse alone is not fatal: unless the status says cancelled, the loop goes on with
    // the next folder.
    if (!ParseFatDirectoryChain(&queue, b, node, cluster, FALSE, TRUE) && b->status == 2) {
      DeleteCompleteBuildTree(b, rootNode);
      b->root = nullptr;
      return false;
    }
    queue.clear();
  }
  CbEnd(b->callback);
  return true;
}

// Walks the tree breadth first from the root and repairs each folder's children.
void FixFoundFolders(FatTreeBuilder* b, CFileNode* rootNode) {
  if (b->status != 2) {
    std::deque<CFileNode*> q;
    q.push_back(rootNode);
    CbBegin(b->callback, "Fixing directories...", 100);
    uint64_t rounds = 0;
    int lastPos = 0;
    while (!q.empty()) {
      if (rounds > 5) {
        // The total is unknown, so progress is estimated from folders done and folders waiting: 20
        // done and 60 queued give 25. The estimate can fall when many subfolders are queued, hence
        // only increases are shown.
        int position = static_cast<int>(100 * rounds / (q.size() + rounds));
        if (position > lastPos) {
          lastPos = position;
          CbSetPos(b->callback, position);
        }
      }
      CFileNode* n = q.front();
      q.pop_front();
      if (FatGlue::FirstChild(n)) FixFatPlaceholderFolders(n);
      for (CFileNode* c = FatGlue::FirstChild(n); c; c = FatGlue::NextSibling(c)) {
        CFATFileProperties* cp = FatGlue::Props(c);
        if (cp && FatGlue::IsDirectory(cp)) q.push_back(c);
      }
      ++rounds;
    }
    CbEnd(b->callback);
  }
}
}  // namespace

// ---------------------------------------------------------------- the build

CFileSystemNode* FatCompleteBuildMain(const CFATSearchedPartitionInfo& rec, IDIRBuildCallback* cb,
                                      const FatDirSectorMap& m, const FoundRawHits& rawHits,
                                      IStorageDevice* device, int index) {
  if (!device || !IsUsableFatGeometry(rec)) return nullptr;
  const DWORD start = GetTickCount();
  CbBegin(cb, "Reading partition parameters...", 100);
  const int type = rec.m_nFileSystemType;
  const uint64_t first = rec.m_u64PartitionStartSector;
  const uint32_t spc = rec.m_bySectorsPerCluster;
  const uint32_t flags = rec.m_dwFatEvidenceFlags;
  // The table is owned here and only lent to the builder, so it has to outlive the directory pass.
  std::unique_ptr<CDoubleFATTable> held(
      CreateDoubleFatTable(device, first + rec.m_wReservedSectors, type, rec.m_dwSectorsPerFat,
                           (flags & kFatEvidenceUseFirstCopy) != 0, (flags & kFatEvidenceUseSecondCopy) != 0));
  CDoubleFATTable* table = held.get();
  CbStep(cb, 50);
  BOOL known = FALSE;
  uint32_t rootCluster = 0, rootSectors = 0;
  uint64_t rootFirst = 0;
  // Without one of these flags the root stays unknown: its directory is not parsed, and the tree
  // comes from the found sectors alone.
  if ((flags & 0x0F) || (flags & FAT_EVIDENCE_ROOT_FROM_FATS)) {
    known = TRUE;
    if (type == FS_FAT32) {
      rootCluster = rec.m_dwRootLocation;
    } else {
      // On FAT12 and FAT16 the root directory follows both FAT copies: start 63, 1 reserved sector
      // and 250 sectors per FAT give 564. Here m_dwRootLocation is the root's length in sectors,
      // whereas on FAT32 it is a cluster number.
      rootFirst = first + rec.m_wReservedSectors + 2ull * rec.m_dwSectorsPerFat;
      rootSectors = rec.m_dwRootLocation;
    }
  }
  CbEnd(cb);
  FatTreeBuilder builder;
  builder.Init(cb, device, type, first, spc, rootFirst, rootSectors, rootCluster, known, rec.m_u64DataAreaStartSector,
               rec.m_dwPartitionSectors, table);
  // No bit for clusters the disk does not hold (a partition cut off by the
  // end of the disk, or a record that claims more).
  const uint64_t diskSectors = device->GetTotalSectors();
  const uint64_t dataFirst = rec.m_u64DataAreaStartSector;
  // Cannot wrap, because IsUsableFatGeometry has placed the data area before the partition's end.
  uint64_t clusters = (first + rec.m_dwPartitionSectors - dataFirst) / spc;
  const uint64_t onDisk = diskSectors > dataFirst ? (diskSectors - dataFirst) / spc : 0;
  if (clusters > onDisk) clusters = onDisk;
  // Cluster numbers start at 2, so 1000 clusters run up to 1001 and 1003 entries cover them. The
  // list is only ever shortened here; if it is already shorter, the next line lowers the cluster
  // count instead.
  if (builder.usedClusters.size() > clusters + 3) builder.usedClusters.resize(static_cast<size_t>(clusters + 3));
  if (clusters > builder.usedClusters.size()) clusters = builder.usedClusters.size();

  CFileSystemNode* root = FatCompleteBuildDirectories(index, &builder, m);
  if (root) {
    // No carved files beside a listing that ran out of memory.
    CFileSystemNode* raw = builder.outOfMemory ? nullptr
                                               : BuildUnusedClustersRawTree(device, rawHits, &builder.usedClusters,
                                                                            dataFirst, spc, clusters, cb);
    try {
      if (CbCheckCancel(cb) != -1) PruneDeletedEmptyFolders(FatGlue::AsNode(root));
    } catch (const std::bad_alloc&) {
      builder.outOfMemory = true;  // the empty folders stay
    }
    // After the pruning, which knows only FAT nodes.
    if (raw) FatGlue::Prepend(FatGlue::AsNode(root), raw);
  }
  // A cancel during the carving or pruning discards the finished tree too, so the caller gets
  // either an uncancelled result or null.
  if (CbCheckCancel(cb) == -1) {
    DeleteFatTree(FatGlue::AsNode(root));
    root = nullptr;
  }
  if (root && builder.outOfMemory) {
    ReportTreeOutOfMemory(root, "FAT");
  }
  // The table is freed first and the builder's pointer cleared, so Release() does not meet a
  // pointer to freed memory.
  held.reset();
  builder.fatTable = nullptr;
  ReleaseTrace("FAT Complete Build directory tree used %d millseconds!", static_cast<int>(GetTickCount() - start));
  builder.Release();
  return root;
}

void FatCompleteBuildThread(FatTreeBuildParams* p) {
  try {
    CTreeBlockStash stash;
    p->result = FatCompleteBuildMain(*p->record, p->callback, *p->dirSectors, p->raw, p->device, p->partitionIndex);
  } catch (const std::bad_alloc&) {
    p->result = nullptr;
    LogInfo("FAT: out of memory before the tree had a root; nothing is listed.");
  }
  // Reached after success and after running out of memory alike, so a waiter on done is released
  // in both cases.
  p->done.Set();
}

// Null stands for several outcomes: unusable geometry, no device, a cancel, no memory for the
// root, or a worker that did not start.
CFileSystemNode* BuildFatFileTreeComplete(IDIRBuildCallback* callback, const FatDirSectorMap& dirSectors,
                                          const CFATSearchedPartitionInfo& record, const FoundRawHits& raw,
                                          IStorageDevice* device, int partitionIndex) {
  FatTreeBuildParams params;
  params.Clear();
  params.callback = callback;
  params.record = &record;
  params.device = device;
  params.dirSectors = &dirSectors;
  params.raw = raw;
  params.partitionIndex = partitionIndex;
  try {
    // The worker uses params by reference and its result is read right afterwards, so this call
    // must not return before the worker has finished.
    lmx::RunWorkerAndPump([&params] { FatCompleteBuildThread(&params); }, lmx::PumpMode::NoPause);
  } catch (const std::system_error&) {
    return nullptr;  // the worker could not be started
  }
  return params.result;
}
