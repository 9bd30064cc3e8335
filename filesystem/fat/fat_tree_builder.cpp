/*
 * Builds a browsable tree of the live and deleted folders and files on a FAT volume.
 * BuildDeletedTree_Fat runs the build on a worker, which accepts or rebuilds a boot sector, works
 * out the layout, lists the root folder and then takes subfolders from a queue until none is left.
 * Each listing turns 32-byte entries into nodes: folders join the queue, files get data runs from
 * the FAT. The steps share one FatTreeBuilder, whose directoryMap holds one folder node per first
 * cluster and whose visitedClusters stops a folder cluster being read twice. Cancelling sets
 * status to 2 and discards the tree, while running out of memory keeps what was already listed.
 */
#include "filesystem/fat/fat_tree_builder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat/fat_tree_glue.h"
#include "filesystem/taken_stretches.h"
#include "platform/name_text.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "storage/scan_settings.h"
#include "storage/unreadable_sectors.h"

namespace {

// The highest value a chain walk follows. A next cluster of 0, 1 or anything above this ends the
// chain.
const uint32_t kLastChainCluster = 0x0FFFFFF7;
// A gathered long name must stay below this, so the longest one kept has 519 UTF-16 units.
const size_t kLongNameUnits = 520;

// The process-wide counter of placeholder folder names; never reset.
int g_placeholderCounter = 0;

// The test starts at node itself, so a folder counts as its own ancestor. Running into the bound
// gives false, the same as reaching the root without a match.
bool IsAncestorOrSelf(CFileNode* candidate, CFileNode* node) {
  // Trees from damaged media can be deep, never cyclic: the walk is bounded anyway.
  for (size_t guard = 0; node && guard < (1u << 24); ++guard, node = FatGlue::Parent(node))
    if (node == candidate) return true;
  return false;
}

}  // namespace

// The start sector is 0 because the device passed along is the volume itself. That also permits
// the boot sector rebuild in FatQuickBuildMain, which is tried only for a start of 0. The scan
// settings decide which FAT copies the flags name.
FatPartitionRecord MakeFatQuickBuildRecord(FS_TYPE type) {
  FatPartitionRecord r;
  r.m_u64PartitionStartSector = 0;
  r.m_dwFatEvidenceFlags = type == FS_FAT32 ? 0x0C : 0x03;
  const SCAN_SETTINGS* s = GetScanSettings();
  if (s->bUseFirstFatCopy) r.m_dwFatEvidenceFlags |= 0xC0;
  if (s->bUseSecondFatCopy) r.m_dwFatEvidenceFlags |= 0x300;
  return r;
}

// ---------------------------------------------------------------- builder context

void FatTreeBuilder::Init(IDIRBuildCallback* cb, IStorageDevice* dev, int type, uint64_t partitionFirst,
                          uint32_t spc, uint64_t rootFirst, uint32_t rootSectors, uint32_t rootClus, BOOL known,
                          uint64_t dataFirst, uint64_t total, IFATTable* table) {
  callback = cb;
  device = dev;
  fatType = type;
  partitionFirstSector = partitionFirst;
  sectorsPerCluster = spc;
  rootDirFirstSector = rootFirst;
  rootDirSectors = rootSectors;
  rootCluster = rootClus;
  rootKnown = known;
  dataAreaFirstSector = dataFirst;
  totalSectors = total;
  fatTable = table;
  status = 0;
  directoryMap.clear();
  visitedClusters.clear();
  root = nullptr;
  // One bit per cluster of the data area (plus slack). A total smaller than
  // the data area's offset leaves just the slack instead of wrapping round;
  // no FAT has more than 0x0FFFFFF6 clusters.
  uint64_t end = partitionFirst + total;
  // Example: a data area of 1000 sectors with 8 sectors per cluster gives 3 + 125 = 128 bits. Bits
  // are indexed from the start of the data area, so cluster 2 is bit 0.
  uint64_t bits = 3;
  if (spc && end > dataFirst) bits += (end - dataFirst) / spc;
  if (bits > 0x10000000ull) bits = 0x10000000ull;
  usedClusters.assign(static_cast<size_t>(bits), false);
}

// The nodes are not deleted here, since they belong to the tree that was handed out. Swapping with
// an empty vector gives the bitmap's memory back, which clear() need not do.
void FatTreeBuilder::Release() {
  directoryMap.clear();
  visitedClusters.clear();
  std::vector<bool>().swap(usedClusters);
}

// Frees the tree breadth first, queueing the children of a node before the node goes. Folders met
// on the way are taken out of directoryMap, so the last loop deletes only mapped folders that hung
// nowhere in the tree and frees nothing twice.
void FatTreeBuilder::DeleteTree(FatTreeBuilder* b, CFileNode* root) {
  FatNodeQueue q;
  if (root) q.push_back(root);
  while (!q.empty()) {
    CFileNode* n = q.front();
    q.pop_front();
    for (CFileNode* c = FatGlue::FirstChild(n); c; c = FatGlue::NextSibling(c)) q.push_back(c);
    if (n != root) {
      CFATFileProperties* p = FatGlue::Props(n);
      if (p && FatGlue::IsDirectory(p)) {
        auto it = b->directoryMap.find(FatGlue::FirstCluster(p));
        // The map may hold another node for the same cluster; only the entry that points at this
        // very node is dropped.
        if (it != b->directoryMap.end() && it->second == n) b->directoryMap.erase(it);
      }
    }
    FatGlue::DeleteNodeAndProps(n);
  }
  for (auto& kv : b->directoryMap) FatGlue::DeleteNodeAndProps(kv.second);
  b->directoryMap.clear();
}

// ---------------------------------------------------------------- nodes

CFileSystemNode* NewFatRootNode(int index, int fatType, uint64_t dataAreaFirstSector, uint32_t sectorsPerCluster) {
  char name[50];
  const bool fat = fatType == FS_FAT12 || fatType == FS_FAT16 || fatType == FS_FAT32;
  const char* kind = fat ? FindFileSystemKind(fatType)->name : "UNKNOWN";
  std::snprintf(name, sizeof(name), "%d %s", index + 1, kind);
  CFATFileProperties* p = FatGlue::NewNamedProps(name);
  FatGlue::SetAttributes(p, 0x10);
  FatGlue::SetFirstCluster(p, 0);
  FatGlue::SetParentCluster(p, 0xFFFFFFFF);
  FatGlue::SetState(p, 0);
  CFileSystemNode* root = FatGlue::NewRoot(p);
  FatGlue::SetRootGeometry(root, dataAreaFirstSector, static_cast<int>(sectorsPerCluster), fatType);
  return root;
}

// State 9 sets bits 8 and 1: FatDuplicateDirLess ranks such a folder below one read from a real
// entry, and tests of bit 1 treat it as deleted. The counter runs on across builds, giving DIR0,
// DIR1 and so on.
CFileNode* NewFatPlaceholderFolder(uint32_t dotCluster, uint32_t dotDotCluster) {
  char name[32];
  std::snprintf(name, sizeof(name), "DIR%d", g_placeholderCounter++);
  CFATFileProperties* p = FatGlue::NewNamedProps(name);
  FatGlue::SetAttributes(p, 0x10);
  FatGlue::SetFirstCluster(p, dotCluster);
  FatGlue::SetParentCluster(p, dotDotCluster);
  FatGlue::SetState(p, 9);
  return FatGlue::NewNode(p);
}

// 0xFFFFFFFF lies above kLastChainCluster, so this node can never be taken for a folder with a
// cluster chain of its own.
CFileNode* NewLostFoldersNode() {
  CFATFileProperties* p = FatGlue::NewNamedProps("Lost Folders");
  FatGlue::SetAttributes(p, 0x10);
  FatGlue::SetFirstCluster(p, 0xFFFFFFFF);
  FatGlue::SetParentCluster(p, 0xFFFFFFFF);
  FatGlue::SetState(p, 9);
  return FatGlue::NewNode(p);
}

// Fills in only what the entry itself tells. The first cluster and parent cluster are left to the
// caller, which ParseFatDirectoryBuffer sets right afterwards.
CFATFileProperties* NewFatPropertiesFromEntry(const char* name, const uint8_t* entry) {
  CFATFileProperties* p = FatGlue::NewNamedProps(name);
  FatDirEntry e(entry);
  FatGlue::SetSize(p, e.GetSize());
  FatGlue::SetAttributes(p, e.GetAttributes());
  FatGlue::SetDosTimes(p, e.GetCreationDate(), e.GetCreationTime(), e.GetLastWriteDate(), e.GetLastWriteTime());
  FILETIME access = {0, 0};
  // FAT keeps only a date for the last access, hence the time of 0. A date that does not convert
  // leaves a zero time rather than a half-filled one.
  if (!DosDateTimeToFileTime(e.GetLastAccessDate(), 0, &access)) access.dwLowDateTime = access.dwHighDateTime = 0;
  FatGlue::SetLastAccessTime(p, access);
  FatGlue::SetState(p, e.IsDeleted() ? 1 : 0);
  FatGlue::ResetCheckAndMark(p);
  return p;
}

// Gathers long-name parts until the first entry that is not one, and builds the properties from
// that entry. The range must therefore end with the short entry; without one the result is null,
// and the caller skips the item.
CFATFileProperties* NewFatPropertiesFromEntries(const uint8_t* entries, uint32_t byteCount) {
  std::string name;
  size_t units = 0;  // of the gathered name, as UTF-16 counts them
  bool gathered = false, tooLong = false;
  for (uint32_t off = 0; off + kFatDirEntrySize <= byteCount; off += kFatDirEntrySize) {
    FatDirEntry e(entries + off);
    if (e.IsLongNameEntry()) {
      char part[100];
      if (e.GetLongNamePart(part)) {
        // A run of long-name entries past 520 characters (only on garbled
        // directories) gives up the long name and the 8.3 name is used.
        size_t partUnits = 0;
        // Counts UTF-16 units from UTF-8 bytes: continuation bytes add nothing, and a lead byte of
        // 0xF0 or more adds two. A two-byte letter thus counts as 1 and a four-byte character as
        // 2.
        for (const char* c = part; *c; ++c) {
          const unsigned char b = static_cast<unsigned char>(*c);
          partUnits += (b & 0xC0) != 0x80 ? 1 : 0;
          partUnits += b >= 0xF0 ? 1 : 0;  // a pair
        }
        if (units + partUnits >= kLongNameUnits) {
          tooLong = true;
        } else {
          // Long-name entries lie on disk with the last part first, so each part goes in front of
          // those already gathered.
          name.insert(0, part);
          units += partUnits;
        }
        gathered = true;
      }
      continue;
    }
    if (!gathered || tooLong || !IsValidLongName(name.c_str())) {
      char shortName[kFatShortNameText];
      e.GetShortNameText(shortName, FALSE);
      name = shortName;
    } else {
      // A surrogate pair split between two entries became two halves.
      name = NameFromWide(NameToWide(name));
    }
    return NewFatPropertiesFromEntry(name.c_str(), entries + off);
  }
  return nullptr;
}

// A negative result means the newcomer n should replace the existing e; zero or more keeps e. Live
// folders rank above deleted ones, and those above folders with state bit 8. Between two deleted
// ones the later write time wins.
int FatDuplicateDirLess(CFATFileProperties* n, CFATFileProperties* e) {
  uint8_t ns = FatGlue::State(n), es = FatGlue::State(e);
  // Bit 8 is tested before bit 1 because a placeholder has both set and would otherwise pass for
  // an ordinary deleted folder.
  if (es & 8) return (ns & 8) ? 0 : -1;
  if (es & 1) {
    if (ns & 8) return 1;
    if (!(ns & 1)) return -1;
    uint64_t nt = FatGlue::LastWrite64(n), et = FatGlue::LastWrite64(e);
    return nt > et ? -1 : (et > nt ? 1 : 0);
  }
  if ((ns & 1) || (ns & 8)) return 1;
  ReleaseTrace("Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first cluster number!");
  return 0;
}

// Needed before a queued folder is deleted, or the listing loop would later take a freed node from
// the queue. A node that is not queued is left alone.
void RemoveFromNodeQueue(FatNodeQueue* q, CFileNode* node) {
  for (auto it = q->begin(); it != q->end(); ++it) {
    if (*it == node) {
      q->erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------- runs

BOOL BuildDeletedFatRuns(uint32_t first, CFATDataRunList* list, uint64_t size, IFATTable* table,
                         uint32_t spc, uint64_t totalSectors) {
  // Clusters are numbered from 2, so a smaller first cluster names no data. An empty size gives
  // FALSE too, which makes the caller drop the file.
  if (size == 0 || spc == 0 || first < 2) return FALSE;
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * kSectorSize;
  uint64_t counted = 0;
  BOOL any = FALSE;
  // The cluster the chain of the clusters taken so far goes on at, 0 when the
  // FAT holds no chain for them.
  uint64_t chainNext = 0;
  // Example with 4096-byte clusters, first cluster 10 and 10000 bytes: if 10, 12 and 13 are free
  // and 11 is in use, then 10, 12 and 13 are taken, as 12288 bytes cover the size. They are stored
  // as 8, 10 and 11, counted from the data area's start.
  for (uint64_t c = first; c <= kLastChainCluster && (c - 2) * spc < totalSectors; ++c) {
    // The first cluster is where the data starts. A chain the FAT still holds
    // from it is the file's own (a live entry in a folder that is deleted or
    // lost), and is followed while it runs forward; otherwise only clusters
    // the FAT now marks free can still hold the data (the ones in use belong
    // to others).
    uint32_t entry = table ? table->GetNextCluster(static_cast<uint32_t>(c)) : 0;
    if (c != first) {
      // Example: if the FAT entry of cluster 10 says 15, chainNext is 15 and 11 to 14 are passed
      // over, even when free.
      if (chainNext != 0 ? c != chainNext : entry != 0) continue;
    }
    FatGlue::AddFatRun(list, c - 2, 1);
    any = TRUE;
    counted += clusterBytes;
    if (counted >= size) break;
    // A link pointing backwards, to the cluster itself or past the last valid number drops the
    // chain, since the walk only moves up. From then on free clusters are taken.
    chainNext = entry > c && entry <= kLastChainCluster ? entry : 0;
  }
  // TRUE as soon as one cluster was found. If the volume ends first, the runs cover less than
  // size.
  return any;
}

namespace {
CFATDataRunList* BuildFatClusterRunsInto(CFATDataRunList* list, uint32_t first, FatTreeBuilder* b, uint64_t size,
                                         BOOL deleted);
}  // namespace

// Returns a list the caller must free, or null when the file cannot be placed. The helper frees
// the list on its own null returns, so the handler here covers only exceptions and the two never
// overlap.
CFATDataRunList* BuildFatClusterRuns(uint32_t first, FatTreeBuilder* b, uint64_t size, BOOL deleted) {
  CFATDataRunList* list = FatGlue::NewFatRunList();
  try {
    return BuildFatClusterRunsInto(list, first, b, size, deleted);
  } catch (...) {
    FatGlue::DeleteRunList(list);
    throw;
  }
}

namespace {
CFATDataRunList* BuildFatClusterRunsInto(CFATDataRunList* list, uint32_t first, FatTreeBuilder* b, uint64_t size,
                                         BOOL deleted) {
  const uint32_t spc = b->sectorsPerCluster;
  if (!list || spc == 0) {
    FatGlue::DeleteRunList(list);
    return nullptr;
  }
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * kSectorSize;
  if (deleted && b->fatTable) {
    if (!BuildDeletedFatRuns(first, list, size, b->fatTable, spc, b->totalSectors)) {
      FatGlue::DeleteRunList(list);
      return nullptr;
    }
    // Returns before the marking below, so clusters guessed for a deleted file are not entered in
    // usedClusters.
    return list;
  }
  // The run being built is kept as an offset from the data area and a length, and stored when the
  // chain jumps. Example with 4096-byte clusters and 14000 bytes: the chain 5, 6, 7, 20 gives a
  // run of 3 at offset 3, then a run of 1 at offset 18. With first below 2 the offset wraps, so
  // every store is guarded by a test of first.
  uint64_t runStart = static_cast<uint64_t>(first) - 2, runLen = 1, done = 0;
  uint32_t cur = first;
  // A chain is at most as long as the clusters of the file system.
  const uint64_t maxSteps = b->totalSectors / spc + 2;
  TakenStretches taken;
  taken.Add(first);
  for (uint64_t step = 0;; ++step) {
    uint32_t next = 0;
    bool hasNext = !deleted && b->fatTable && step < maxSteps;
    if (hasNext) next = b->fatTable->GetNextCluster(cur);
    // Must come before taken.Add(next), or each new cluster would look like one already held.
    if (hasNext && next >= 2 && next <= kLastChainCluster && taken.Taken(next)) {
      // The chain comes back to a cluster it holds: the file ends there, in
      // part, and only this chain is given up.
      ReleaseTrace("Cluster chain loops back to cluster %u", static_cast<unsigned>(next));
      if (first < 2 || (runStart + runLen) * spc > b->totalSectors) {
        ReleaseTrace("File overflows partition!");
        FatGlue::DeleteRunList(list);
        return nullptr;
      }
      FatGlue::AddFatRun(list, runStart, runLen);
      break;
    }
    if (hasNext && next >= 2 && next <= kLastChainCluster) taken.Add(next);
    if (!hasNext || next < 2 || next > kLastChainCluster) {
      // The last run takes its length from the bytes still missing, not from the clusters counted.
      // With 10000 bytes left and 4096-byte clusters it is 3. Without a FAT the walk ends at once,
      // and the whole file becomes one contiguous run from its first cluster. A size of 0 gives an
      // empty list, which is not null, so the file is kept.
      runLen = size > done ? (size - done + clusterBytes - 1) / clusterBytes : 0;
      // One run past the volume's sector count rejects the whole file, including runs already
      // stored.
      if (first < 2 || (runStart + runLen) * spc > b->totalSectors) {
        ReleaseTrace("File overflows partition!");
        FatGlue::DeleteRunList(list);
        return nullptr;
      }
      if (runLen) FatGlue::AddFatRun(list, runStart, runLen);
      break;
    }
    if (next == cur + 1) {
      ++runLen;
    } else {
      if (first < 2 || (runStart + runLen) * spc > b->totalSectors) {
        ReleaseTrace("File overflows partition!");
        FatGlue::DeleteRunList(list);
        return nullptr;
      }
      FatGlue::AddFatRun(list, runStart, runLen);
      done += runLen * clusterBytes;
      // A chain longer than the file is cut here; its remaining clusters are neither stored nor
      // marked as used.
      if (done >= size) break;
      runStart = static_cast<uint64_t>(next) - 2;
      runLen = 1;
    }
    cur = next;
  }
  FatGlue::ForEachRun(list, [&](uint64_t start, uint64_t count) {
    for (uint64_t k = 0; k < count; ++k)
      if (start + k < b->usedClusters.size()) b->usedClusters[static_cast<size_t>(start + k)] = true;
  });
  return list;
}
}  // namespace

// ---------------------------------------------------------------- directories

namespace {

// The properties of the entry at off: from the long-name entries that lead
// up to it (pending, the first one's offset), else from its short name.
CFATFileProperties* NewEntryProperties(const uint8_t* buffer, uint32_t off, int64_t pending, const FatDirEntry& e) {
  // The byte count spans the name entries and the short entry itself. With pending at 64 and off
  // at 128 it is 128 - 64 + 32 = 96, which is three entries.
  if (pending >= 0)
    return NewFatPropertiesFromEntries(buffer + pending, off - static_cast<uint32_t>(pending) + kFatDirEntrySize);
  char name[kFatShortNameText];
  e.GetShortNameText(name, FALSE);
  return NewFatPropertiesFromEntry(name, buffer + off);
}

// A folder found in a listing joins the tree below parent and the queue of
// folders to list. When one was met with the same first cluster before, only
// the better of the two stays.
void AddFoundFolder(FatNodeQueue* queue, FatTreeBuilder* b, CFileNode* parent, uint32_t parentCluster, CFileNode* node,
                    CFATFileProperties* props, uint32_t c, BOOL lostMode) {
  DebugTrace("Find directory: %s at cluster :%x, parent :%x", FatGlue::Name(props), c, parentCluster);
  auto it = b->directoryMap.find(c);
  if (it == b->directoryMap.end()) {
    // In the tree first: memory running out below leaves it listed, unread.
    FatGlue::Prepend(parent, node);
    b->directoryMap[c] = node;
    queue->push_back(node);
    return;
  }
  CFileNode* existing = it->second;
  CFATFileProperties* ep = FatGlue::Props(existing);
  // The newcomer may replace the directory already met with this cluster,
  // unless it sits inside that directory: taking over its children would
  // make it a child of its own descendant.
  if (FatDuplicateDirLess(props, ep) < 0 && (lostMode || !IsAncestorOrSelf(existing, parent))) {
    DebugTrace("Discard a directory named %s, cur: %x, parent:%x", FatGlue::Name(ep), FatGlue::FirstCluster(ep),
               FatGlue::ParentCluster(ep));
    // In lost mode the existing node keeps its place, its children and its parent cluster, and
    // only the properties change hands. Nothing moves in the tree, so the ancestor test is not
    // needed. The new node must let go of the properties before it is deleted, because existing
    // owns them now.
    if (lostMode) {
      FatGlue::SetParentCluster(props, FatGlue::ParentCluster(ep));
      FatGlue::SetProps(existing, props);
      FatGlue::DeleteProps(ep);
      FatGlue::SetProps(node, nullptr);
      FatGlue::DeleteNodeOnly(node);
    } else {
      CFileNode* oldParent = FatGlue::Parent(existing);
      if (oldParent) FatGlue::Unlink(oldParent, existing);
      // Children already listed move to the new node. FatQuickListFolders skips a folder that has
      // children, so they are not read a second time.
      while (CFileNode* child = FatGlue::FirstChild(existing)) {
        FatGlue::Unlink(existing, child);
        FatGlue::Prepend(node, child);
      }
      // The map and the queue must both stop pointing at the old node before it is deleted.
      b->directoryMap[c] = node;
      RemoveFromNodeQueue(queue, existing);
      FatGlue::DeleteNodeAndProps(existing);
      FatGlue::Prepend(parent, node);
      queue->push_back(node);
    }
  } else {
    DebugTrace("Discard a directory named %s, cur:%x, parent:%x", FatGlue::Name(props), c, parentCluster);
    FatGlue::DeleteNodeAndProps(node);
  }
}

// A file found in a listing joins the tree with the runs of its cluster
// chain; one whose chain gives none is dropped.
void AddFoundFile(FatTreeBuilder* b, CFileNode* parent, CFileNode* node, CFATFileProperties* props, uint32_t c,
                  uint32_t size) {
  DebugTrace("Found a File %s!", FatGlue::Name(props));
  // State bit 1 selects the search through free clusters in place of the plain chain walk. It is
  // also set for a live entry inside a deleted folder.
  CFATDataRunList* runs = BuildFatClusterRuns(c, b, size, (FatGlue::State(props) & 1) != 0);
  if (runs) {
    try {
      FatGlue::SetRuns(props, runs);
    } catch (...) {
      FatGlue::DeleteRunList(runs);
      throw;
    }
    // The list remains this function's to free, after success as well as after an exception.
    FatGlue::DeleteRunList(runs);
    FatGlue::Prepend(parent, node);
  } else {
    DebugTrace("Failed build Datarun list!");
    FatGlue::DeleteNodeAndProps(node);
  }
}

}  // namespace

// Returns length when everything was used, or the offset of a trailing group of long-name entries
// whose short entry has not come yet. The result is -1 at a third entry starting with a dot.
// Example: a name group starting at 4032 of 4096 bytes returns 4032, and ParseFatDirectoryChain
// carries those 64 bytes over.
int ParseFatDirectoryBuffer(FatNodeQueue* queue, FatTreeBuilder* b, const uint8_t* buffer, uint32_t length,
                            CFileNode* parent, BOOL lostMode, BOOL includeLive) {
  CFATFileProperties* pp = FatGlue::Props(parent);
  const BOOL parentDeleted = (FatGlue::State(pp) & 1) != 0;
  const uint32_t parentCluster = FatGlue::FirstCluster(pp);
  int dotCount = 0;
  int64_t pending = -1;
  FatDirEntry e;
  uint32_t off = 0;
  for (; off + kFatDirEntrySize <= length; off += kFatDirEntrySize) {
    const uint8_t* p = buffer + off;
    e.Attach(p);
    if (!e.IsValid(FALSE)) {
      // An entry of another kind between the name parts and their short entry breaks the group, so
      // each early way out clears pending. Otherwise the next item would inherit a stranger's
      // name.
      pending = -1;
      // In lost mode one invalid entry ends the whole buffer, while in a normal listing only that
      // entry is passed over.
      if (lostMode) return static_cast<int>(length);
      continue;
    }
    if (e.IsLongNameEntry()) {
      // Only the first part's offset is kept, since the name is gathered from there up to the
      // short entry.
      if (pending < 0) pending = off;
      continue;
    }
    if (e.IsVolumeLabel()) {
      if (!lostMode && b->root) {
        char label[13];
        e.GetShortName(label, TRUE);
        FatGlue::SetLabel(b->root, AnsiToName(label).c_str());  // the tree keeps labels as names
      }
      pending = -1;
      continue;
    }
    if (p[0] == '.') {
      pending = -1;
      if (dotCount >= 2) return -1;
      ++dotCount;
      continue;
    }
    // Live files are left out unless asked for or their folder is deleted. Live folders always
    // pass, because deleted items may lie below them.
    if (!(includeLive || parentDeleted || e.IsDirectory() || e.IsDeleted())) {
      pending = -1;
      continue;
    }
    uint32_t c = e.GetFirstCluster();
    // A start beyond the volume marks a garbled entry. The product is made in 64 bits, since a
    // 32-bit one could wrap and pass the test.
    if (c > 2 && static_cast<uint64_t>(c - 2) * b->sectorsPerCluster > b->totalSectors) {
      pending = -1;
      if (lostMode) return static_cast<int>(length);
      continue;
    }
    // A folder that names itself as a child would loop. As the root is recorded with cluster 0,
    // entries in it without a first cluster are passed over here too.
    if (c == parentCluster) {
      pending = -1;
      continue;
    }
    CFATFileProperties* props = NewEntryProperties(buffer, off, pending, e);
    pending = -1;
    if (!props) continue;
    // Everything in a deleted folder counts as deleted, even when the entry's own mark says
    // otherwise. This has to precede AddFoundFolder and AddFoundFile, which both go by the state.
    if (parentDeleted) FatGlue::SetState(props, 1);
    FatGlue::SetParentCluster(props, parentCluster);
    FatGlue::SetFirstCluster(props, c);
    CFileNode* node = FatGlue::NewNode(props);
    if (!node) {
      FatGlue::DeleteProps(props);
      continue;
    }
    try {
      if (e.IsDirectory())
        AddFoundFolder(queue, b, parent, parentCluster, node, props, c, lostMode);
      else
        AddFoundFile(b, parent, node, props, c, e.GetSize());
    } catch (const std::bad_alloc&) {
      // A node that did not reach the tree goes with its properties.
      if (!FatGlue::Parent(node) && FatGlue::Props(node) == props) FatGlue::DeleteNodeAndProps(node);
      throw;
    }
  }
  if (pending < 0) return static_cast<int>(length);
  ReleaseTrace("Unporcessed long file name directory entry at %d", static_cast<int>(pending));
  return static_cast<int>(pending);
}

namespace {

// Whether the cluster after a deleted folder's last one goes on with it: free
// in the FAT, inside the data area, not read before, and holding folder
// entries only.
bool ContinuesDeletedFolder(FatTreeBuilder* b, uint32_t cluster, std::vector<uint8_t>* scratch) {
  const uint32_t spc = b->sectorsPerCluster;
  if (cluster < 2 || cluster > kLastChainCluster || !b->fatTable || b->visitedClusters.count(cluster)) return false;
  // Uses cluster - 1 to test where the cluster ends, not where it starts. With 8 sectors per
  // cluster, cluster 10 covers sectors 64 to 71 of the data area, so the limit checked is 72.
  if (static_cast<uint64_t>(cluster - 1) * spc > b->totalSectors) return false;
  // A nonzero entry means the cluster now belongs to something else, so it cannot be the freed
  // folder's continuation.
  if (b->fatTable->GetNextCluster(cluster) != 0) return false;
  scratch->resize(static_cast<size_t>(spc) * kSectorSize);
  const uint64_t sector = b->dataAreaFirstSector + static_cast<uint64_t>(cluster - 2) * spc;
  if (!b->device->ReadSectors(scratch->data(), sector, spc)) return false;
  return HoldsFolderEntriesOnly(scratch->data(), scratch->size());
}

}  // namespace

// Reads a folder stretch by stretch along its chain. FALSE means cancelled, a cluster already
// read, or a start that does not fit the kind of folder; callers tell cancelling apart by status
// being 2. Unreadable stretches and normal ends give TRUE.
BOOL ParseFatDirectoryChain(FatNodeQueue* queue, FatTreeBuilder* b, CFileNode* dir, uint32_t firstCluster,
                            BOOL isRoot, BOOL includeLive) {
  if (firstCluster == 0) return TRUE;
  const uint32_t spc = b->sectorsPerCluster;
  if (spc == 0 || spc > 128) return TRUE;
  // Holds the largest stretch of 128 sectors plus the carried bytes, which are at most 1023. The
  // limit on spc above keeps even a single cluster within it.
  std::vector<uint8_t> buffer(128 * kSectorSize + 1024);
  uint32_t carry = 0;
  bool firstStretch = true;
  uint32_t cur = firstCluster;
  // A deleted folder whose chain was freed goes on over the clusters after
  // it that hold folder entries, as a folder written at once lies.
  const bool deleted = !isRoot && (FatGlue::State(FatGlue::Props(dir)) & 1) != 0;
  std::vector<uint8_t> scratch;
  while (cur >= 2 && cur <= kLastChainCluster) {
    uint32_t n = 1;
    uint32_t next = b->fatTable ? b->fatTable->GetNextCluster(cur) : 0;
    // Joins neighbouring clusters into one read. With 8 sectors per cluster up to 16 of them go
    // together.
    while (next == cur + n && (n + 1) * spc <= 128) {
      ++n;
      next = b->fatTable->GetNextCluster(next);
    }
    if (CbCheckCancel(b->callback) == -1) {
      b->status = 2;
      return FALSE;
    }
    uint64_t sector = b->dataAreaFirstSector + static_cast<uint64_t>(cur - 2) * spc;
    // Sectors that do not read cost only the entries in them (zeros: no entry).
    CSectorRangeList bad;
    ReadSectorsKeepingGood(b->device, buffer.data() + carry, sector, static_cast<uint64_t>(n) * spc, &bad);
    // When nothing of the stretch could be read the folder ends here, with the items found so far
    // kept.
    if (bad.SectorCount() == static_cast<uint64_t>(n) * spc) {
      b->unreadableFolderSectors += bad.SectorCount();
      return TRUE;
    }
    b->unreadableFolderSectors += bad.SectorCount();
    // Stops chains that loop and folders whose chains run into one another.
    if (b->visitedClusters.count(cur)) return FALSE;
    for (uint32_t k = 0; k < n; ++k) b->visitedClusters.insert(cur + k);
    if (firstStretch) {
      firstStretch = false;
      FatDirEntry e0(buffer.data() + carry), e1(buffer.data() + carry + 32);
      bool dots = IsDotDirEntry(e0) && IsDotDotDirEntry(e1);
      // A subfolder must open with its "." and ".." entries, while a root folder must not have
      // them. This rejects a cluster that was reused for other data before anything in it is
      // listed.
      if (isRoot ? (IsDotDirEntry(e0) || IsDotDotDirEntry(e1)) : !dots) return FALSE;
    }
    uint32_t length = n * spc * kSectorSize + carry;
    int pos = ParseFatDirectoryBuffer(queue, b, buffer.data(), length, dir, FALSE, includeLive);
    if (pos == -1) return TRUE;
    uint32_t rest = length - static_cast<uint32_t>(pos);
    // An unfinished name group moves to the front of the buffer and the next stretch is read right
    // behind it, so a name that straddles two stretches comes out whole. Anything longer than 1023
    // bytes is let go.
    if (rest >= 1 && rest <= 1023) {
      ReleaseTrace("Found unproessed buffer, lengh:%d bytes", static_cast<int>(rest));
      std::memmove(buffer.data(), buffer.data() + pos, rest);
      carry = rest;
    } else {
      carry = 0;
    }
    // Tried only when the FAT gives 0 after the stretch. A chain with a proper end mark is taken
    // as complete.
    if (deleted && next == 0 && ContinuesDeletedFolder(b, cur + n, &scratch)) next = cur + n;
    cur = next;
    if (next == 0 || next == 1) return TRUE;
  }
  return TRUE;
}

// Zero means there is nothing to go on with, and FatQuickListFolders then reads no subfolders. A
// FAT32 root is an ordinary cluster chain; on FAT12 and FAT16 it is a fixed area before the data
// area, read in one go.
int ParseFatRootDirectory(FatTreeBuilder* b, CFileSystemNode* root, FatNodeQueue* queue, BOOL includeLive) {
  if (!b->rootKnown) return 0;
  CFileNode* rootNode = FatGlue::AsNode(root);
  if (b->fatType == FS_FAT32) return ParseFatDirectoryChain(queue, b, rootNode, b->rootCluster, TRUE, includeLive);
  if (b->rootDirSectors == 0) return 0;
  std::vector<uint8_t> buf(static_cast<size_t>(b->rootDirSectors) * kSectorSize);
  CSectorRangeList bad;
  ReadSectorsKeepingGood(b->device, buf.data(), b->rootDirFirstSector, b->rootDirSectors, &bad);
  b->unreadableFolderSectors += bad.SectorCount();
  if (bad.SectorCount() == b->rootDirSectors) return 0;
  return ParseFatDirectoryBuffer(queue, b, buf.data(), static_cast<uint32_t>(buf.size()), rootNode, FALSE,
                                 includeLive);
}

void FatQuickListFolders(FatTreeBuilder* b, CFileSystemNode* root, FatNodeQueue* queue, BOOL includeLive);

CFileSystemNode* FatQuickBuildDirectories(FatTreeBuilder* b, BOOL includeLive) {
  CFileSystemNode* root = nullptr;
  try {
    root = NewFatRootNode(0, b->fatType, b->dataAreaFirstSector, b->sectorsPerCluster);
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
    return nullptr;
  }
  // Set before the listing, because a volume label found in the root folder is stored through it.
  b->root = root;
  if (CbSetPos(b->callback, 1) == -1) b->status = 2;
  FatNodeQueue queue;
  try {
    FatQuickListFolders(b, root, &queue, includeLive);
  } catch (const std::bad_alloc&) {
    // Every node made is in the tree: the folders not yet read stay empty.
    b->outOfMemory = true;
  }
  if (b->status == 2) {
    // Cancelling throws the partial tree away, unlike running out of memory, where it is returned.
    // DeleteTree also empties the map that points into it.
    FatTreeBuilder::DeleteTree(b, FatGlue::AsNode(root));
    b->root = nullptr;
    return nullptr;
  }
  // The entry count is an upper bound, since slots in the unreadable sectors may have been empty.
  if (b->unreadableFolderSectors)
    LogInfo("%llu sector(s) of FAT folders could not be read: the up to %llu entries in them are not listed.",
            static_cast<unsigned long long>(b->unreadableFolderSectors),
            static_cast<unsigned long long>(b->unreadableFolderSectors * (kSectorSize / kFatDirEntrySize)));
  return root;
}

void FatQuickListFolders(FatTreeBuilder* b, CFileSystemNode* root, FatNodeQueue* queuePtr, BOOL includeLive) {
  FatNodeQueue& queue = *queuePtr;
  if (b->status != 2 && ParseFatRootDirectory(b, root, &queue, includeLive) != 0 && !queue.empty()) {
    int lastPos = 1;
    uint64_t k = 0;
    while (!queue.empty()) {
      ++k;
      uint64_t q = queue.size();
      // Estimates progress from folders taken against folders waiting. For the first folder with 8
      // in the queue this is 100 * 2 / 10 = 20. The figure falls when new folders are found, so
      // only a rise is reported, and it stays below 100.
      int position = static_cast<int>(100 * (k + 1) / (k + 1 + q));
      if (position > lastPos) {
        lastPos = position;
        if (CbSetPos(b->callback, position) == -1) {
          b->status = 2;
          break;
        }
      }
      CFileNode* dir = queue.front();
      queue.pop_front();
      // Such a folder took its children over from a duplicate that was already read.
      if (FatGlue::FirstChild(dir)) continue;
      // FALSE without a cancel gives up only this folder, and the queue goes on.
      if (!ParseFatDirectoryChain(&queue, b, dir, FatGlue::FirstCluster(FatGlue::Props(dir)), FALSE, includeLive) &&
          b->status == 2)
        break;
    }
  }
}

// ---------------------------------------------------------------- pruning and release

void PruneDeletedEmptyFolders(CFileNode* root) {
  FatNodeQueue q;
  if (root) q.push_back(root);
  while (!q.empty()) {
    CFileNode* n = q.front();
    q.pop_front();
    CFATFileProperties* p = FatGlue::Props(n);
    CFileNode* parent = FatGlue::Parent(n);
    if (p && (FatGlue::State(p) & 1) && !FatGlue::FirstChild(n) && parent) {
      // The parent must lose the link first, or it would keep a freed child. The parent's own walk
      // over its children has ended by then, since they are queued before they are judged.
      FatGlue::Unlink(parent, n);
      FatGlue::DeleteNodeAndProps(n);
      continue;
    }
    for (CFileNode* c = FatGlue::FirstChild(n); c; c = FatGlue::NextSibling(c)) {
      CFATFileProperties* cp = FatGlue::Props(c);
      if (cp && FatGlue::IsDirectory(cp)) q.push_back(c);
    }
  }
}

// Children are queued before their parent is freed, since their links are read through it. No
// builder map is touched, so any map still pointing into the tree may only be cleared afterwards.
void DeleteFatTree(CFileNode* root) {
  FatNodeQueue q;
  if (root) q.push_back(root);
  while (!q.empty()) {
    CFileNode* n = q.front();
    q.pop_front();
    for (CFileNode* c = FatGlue::FirstChild(n); c; c = FatGlue::NextSibling(c)) q.push_back(c);
    FatGlue::DeleteNodeAndProps(n);
  }
}

// ---------------------------------------------------------------- quick build

BOOL AcceptFatBootSector(IStorageDevice* device, const uint8_t* sector, uint64_t first) {
  FatBootSector boot;
  boot.Attach(sector);
  if (!boot.IsFat()) return FALSE;
  // The volume must be at least as large as its FATs. Both sides are widened so that the product
  // cannot wrap.
  if (static_cast<uint64_t>(boot.GetTotalSectors()) <
      static_cast<uint64_t>(boot.GetFatSize()) * boot.GetFatCount())
    return FALSE;
  uint8_t fat[512];
  uint64_t fatSector = first + boot.GetReservedSectors();
  // One FAT counted where a second copy follows the first: the count is damaged, not the layout.
  if (boot.GetFatCount() == 1 && device->ReadSectors(fat, fatSector + boot.GetFatSize(), 1) && IsFatTableStart(fat))
    return FALSE;
  if (device->ReadSectors(fat, fatSector, 1) && IsFatTableStart(fat)) return TRUE;
  // A damaged first copy is not fatal as long as the second one starts properly.
  if (boot.GetFatCount() >= 2 && device->ReadSectors(fat, fatSector + boot.GetFatSize(), 1) && IsFatTableStart(fat))
    return TRUE;
  return FALSE;
}

// FSInfo's free count is a hint the formatter and the last writer left: told
// beside the FAT's own count, which is the one believed.
void LogFatFreeCount(IStorageDevice* device, uint64_t first, const FatBootSector& boot) {
  const FatFreeCount f = CountFatFreeClusters(device, first, boot);
  // This value stands for no count at all, so there is nothing to compare or log.
  if (f.counted == 0xFFFFFFFF) return;
  if (!f.info.found)
    LogInfo("The FAT32 volume at sector %I64u has no valid FSInfo sector: %u free cluster(s) counted in the FAT.",
            static_cast<unsigned long long>(first), f.counted);
  else if (f.InfoHolds())
    LogInfo("The FAT32 volume at sector %I64u: %u free cluster(s), as its FSInfo%s says.",
            static_cast<unsigned long long>(first), f.counted, f.info.fromBackup ? " copy" : "");
  else
    LogInfo(
        "The FAT32 volume at sector %I64u: its FSInfo%s (sector %I64u) gives %u free cluster(s), the FAT %u: the "
        "FAT's count is used.",
        static_cast<unsigned long long>(first), f.info.fromBackup ? " copy" : "",
        static_cast<unsigned long long>(f.info.sector), f.info.freeCount, f.counted);
}

// Returns the tree, which the caller then owns, or null after a cancel or when no boot sector is
// accepted. An out-of-memory exception from the setup passes through to FatQuickBuildThread.
CFileSystemNode* FatQuickBuildMain(IDIRBuildCallback* cb, const FatPartitionRecord& record, IStorageDevice* device,
                                   BOOL includeLive) {
  DWORD start = GetTickCount();
  CbBegin(cb, "Reading partition parameters...", 100);
  const uint32_t flags = record.m_dwFatEvidenceFlags;
  const uint64_t first = record.m_u64PartitionStartSector;
  uint8_t sector[512];
  BOOL accepted = FALSE;
  if (flags & kFatEvidenceBootMask) {
    if (device->ReadSectors(sector, first, 1)) accepted = AcceptFatBootSector(device, sector, first);
    CbStep(cb, 30);
  }
  if (!accepted && (flags & kFatEvidenceBackupBoot)) {
    // FAT32 keeps its backup boot sector at sector 6. The check still gets first, because the
    // positions in the copy count from the partition's start.
    if (device->ReadSectors(sector, first + 6, 1)) accepted = AcceptFatBootSector(device, sector, first);
  }
  // FAT12 and FAT16 keep no copy: the geometry of the FATs and root folder.
  if (!accepted && !(flags & kFatEvidenceBackupBoot) && (flags & kFatEvidenceBootMask) && first == 0 &&
      RebuildFatBootSector(device, sector))
    accepted = AcceptFatBootSector(device, sector, first);
  CbStep(cb, 30);
  if (!accepted) {
    ReleaseTrace("Failed to read DBR information!");
    CbEnd(cb);
    return nullptr;
  }
  FatBootSector boot;
  boot.Attach(sector);
  const int type = boot.GetFatType();
  const uint32_t spc = boot.GetSectorsPerCluster();
  const uint32_t spf = boot.GetFatSize();
  const uint64_t fatStart = first + boot.GetReservedSectors();
  // A volume of one FAT (mkfs.fat -f 1) has no second copy: its root folder lies there.
  std::unique_ptr<CDoubleFATTable> held(
      CreateDoubleFatTable(device, fatStart, type, spf, (flags & kFatEvidenceUseFirstCopy) != 0,
                           (flags & kFatEvidenceUseSecondCopy) != 0 && boot.GetFatCount() >= 2));
  CDoubleFATTable* table = held.get();
  if (CbEnd(cb) == -1) {
    ReleaseTrace("User abort searching!");
    return nullptr;
  }
  if (table) {
    const IRealFATTable* used = table->GetFirstCopy() ? table->GetFirstCopy() : table->GetSecondCopy();
    if (used && used->UnreadableSectors().SectorCount())
      LogInfo("%llu sector(s) of the FAT could not be read in either copy: the chains through them end there.",
              static_cast<unsigned long long>(used->UnreadableSectors().SectorCount()));
  }
  if (type == FS_FAT32) LogFatFreeCount(device, first, boot);
  const uint64_t fats = boot.GetFatCount();
  // An entry takes 32 bytes, so 512 root entries fill 32 sectors.
  const uint32_t rootSectors = boot.GetRootEntryCount() * 32 / 512;
  uint64_t dataFirst, rootFirst;
  // On FAT32 the data area follows the FATs, and the root is a cluster inside it. Otherwise the
  // root area lies in between: with the FATs at sector 1, two copies of 250 sectors and 32 root
  // sectors, the root starts at 501 and the data at 533.
  if (type == FS_FAT32) {
    dataFirst = fatStart + fats * spf;
    rootFirst = dataFirst + (static_cast<uint64_t>(boot.GetRootCluster()) - 2) * spc;
  } else {
    rootFirst = fatStart + fats * spf;
    dataFirst = rootFirst + rootSectors;
  }
  // A holder without a usable copy answers 0 everywhere: the build then runs without chains.
  FatTreeBuilder builder;
  builder.Init(cb, device, type, first, spc, rootFirst, rootSectors, boot.GetRootCluster(), TRUE, dataFirst,
               boot.GetTotalSectors(), table);
  CbBegin(cb, "Building Directories...", 100);
  CFileSystemNode* root = FatQuickBuildDirectories(&builder, includeLive);
  // The FAT is needed only while folders are listed. The builder's pointer is cleared with it, so
  // that it does not outlive the table.
  held.reset();
  builder.fatTable = nullptr;
  if (root) {
    if (CbEnd(cb) == -1) {
      // The builder's map still points at the nodes freed here, which is harmless only because
      // Release clears it without following the pointers.
      DeleteFatTree(FatGlue::AsNode(root));
      root = nullptr;
    } else {
      try {
        PruneDeletedEmptyFolders(FatGlue::AsNode(root));
      } catch (const std::bad_alloc&) {
        builder.outOfMemory = true;  // the empty folders stay
      }
    }
  }
  // Reached with a tree that is usable but incomplete, or one whose empty deleted folders were not
  // all pruned.
  if (root && builder.outOfMemory) {
    ReportTreeOutOfMemory(root, "FAT");
  } else if (!root && builder.outOfMemory) {
    LogInfo("FAT: out of memory before the tree had a root; nothing is listed.");
  }
  ReleaseTrace("FAT Quick Build directory tree used %d millseconds!", static_cast<int>(GetTickCount() - start));
  builder.Release();
  return root;
}

// Runs on the worker. Catching the exception here lets done be set after a shortage of memory as
// well, with a null result.
void FatQuickBuildThread(FatQuickBuildParams* params) {
  try {
    params->result = FatQuickBuildMain(params->callback, *params->record, params->device, params->includeLiveFiles);
  } catch (const std::bad_alloc&) {
    // Before the tree had a root (the FAT's copies, the cluster map): nothing to list.
    params->result = nullptr;
    LogInfo("FAT: out of memory before the folders were read.");
  }
  params->done.Set();
}

CFileSystemNode* BuildFatFileTreeQuick(IDIRBuildCallback* callback, const FatPartitionRecord& record,
                                       IStorageDevice* device, FatQuickBuildParams* params, BOOL includeLive) {
  params->callback = callback;
  // Only the address is kept, so the record must live until the worker has ended. The temporary
  // made in BuildDeletedTree_Fat lasts until this call returns.
  params->record = &record;
  params->device = device;
  params->includeLiveFiles = includeLive;
  params->result = nullptr;
  params->done.Reset();
  try {
    // The result is read straight after this call, so the worker must have finished by the time it
    // returns.
    lmx::RunWorkerAndPump([params] { FatQuickBuildThread(params); }, lmx::PumpMode::Sleep10OneMessage);
  } catch (const std::system_error&) {
    return nullptr;  // the worker could not be started
  }
  return params->result;
}

// Null can mean a cancel, no acceptable boot sector, too little memory or a worker that did not
// start; the caller cannot tell them apart by the result. A tree that is returned is the caller's
// to free.
CFileSystemNode* BuildDeletedTree_Fat(FS_TYPE type, IStorageDevice* volume, IDIRBuildCallback* callback,
                                      BOOL keepLive) {
  FatQuickBuildParams params;
  return BuildFatFileTreeQuick(callback, MakeFatQuickBuildRecord(type), volume, &params, keepLive);
}
