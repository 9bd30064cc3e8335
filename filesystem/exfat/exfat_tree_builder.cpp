/*
 * Turns an exFAT volume into a tree of file nodes, breadth first from the root folder. The root's
 * bytes are read first and the allocation bitmap is loaded from them, because the guesses for
 * deleted files depend on it. ParseFolder then hands each decoded set to AddSet, which links a
 * node and queues folders, and WalkQueue reads those and calls ParseFolder again. The set
 * walkedFolders ties these steps together and stops loops. Once a root exists, running out of
 * memory gives a partial tree, while cancelling gives none.
 */
#include "filesystem/exfat/exfat_tree_builder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "filesystem/data_run_list.h"
#include "filesystem/deleted_tree_builders.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/worker.h"
#include "storage/fat_boot_sector.h"

namespace {

CFATFileProperties* Props(CFileNode* n) { return static_cast<CFATFileProperties*>(n->m_properties); }

// Contiguous runs merge, as a cluster chain's do.
PACKED_RUN_LIST* PackFatRuns(const std::vector<DATA_RUN>& runs) {
  CFATDataRunList list;
  for (const DATA_RUN& r : runs) {
    DATA_RUN copy = r;
    list.AddRun(&copy);
  }
  return PackRunList(&list);
}

}  // namespace

CFileSystemNode* NewExfatRootNode(int index, uint64_t heapFirstSector, uint32_t sectorsPerCluster) {
  char name[32];
  std::snprintf(name, sizeof name, "%d EXFAT", index + 1);
  CFATFileProperties* p = NewFatFileProperties();
  CFileSystemNode* root = nullptr;
  // The root does not own p until m_properties is set, so a throw before that has to free it here.
  try {
    p->SetName(name);
    root = NewFileSystemNode();
  } catch (...) {
    delete p;
    throw;
  }
  p->m_attributes = FILE_ATTR_DIRECTORY;
  // BuildExfatTree later replaces this with the real root cluster, which the children then copy as
  // their parent cluster.
  p->m_firstCluster = 0;
  p->m_parentCluster = 0xFFFFFFFF;
  p->m_state = 0;
  root->m_properties = p;
  root->SetFileSystemInfo(heapFirstSector, static_cast<int>(sectorsPerCluster));
  root->SetFileSystemType(FS_EXFAT);
  return root;
}

CFATFileProperties* NewExfatProperties(const ExfatEntrySet& set, bool parentDeleted, size_t pairsLength) {
  std::string name = ExfatNameText(set.name);
  // Gives the node a visible name even when the conversion yields no text.
  if (name.empty()) name = "_";
  // The extra byte is for the name's terminator.
  CFATFileProperties* p = NewFatFileProperties(name.size() + 1 + pairsLength);
  try {
    p->SetName(name.c_str());
  } catch (...) {
    delete p;
    throw;
  }
  p->m_size = set.IsDirectory() ? 0 : set.dataLength;
  // Other attribute bits on the volume are dropped; AddSet adds its own mark for guessed content
  // afterwards.
  p->m_attributes = static_cast<uint16_t>(set.attributes & (FILE_ATTR_READONLY | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM |
                                                            FILE_ATTR_DIRECTORY | FILE_ATTR_ARCHIVE));
  if (!ExfatTimeToFileTime(set.createTime, set.create10ms, set.createUtc, &p->m_creationTime))
    p->m_creationTime = FILETIME{0, 0};
  if (!ExfatTimeToFileTime(set.modifyTime, set.modify10ms, set.modifyUtc, &p->m_lastWriteTime))
    p->m_lastWriteTime = FILETIME{0, 0};
  if (!ExfatTimeToFileTime(set.accessTime, 0, set.accessUtc, &p->m_lastAccessTime))
    p->m_lastAccessTime = FILETIME{0, 0};
  // A live set inside a deleted folder counts as deleted, and through this state so does
  // everything below it.
  p->m_state = (set.deleted || parentDeleted) ? FILE_STATE_DELETED : 0;
  p->SetCheckState(0);
  p->SetMark(0);
  p->m_firstCluster = set.firstCluster;
  return p;
}

CFileNode* ExfatTreeWalker::AddSet(CFileNode* parent, const ExfatEntrySet& set) {
  CFATFileProperties* pp = Props(parent);
  const bool parentDeleted = pp && (pp->m_state & FILE_STATE_DELETED);
  const bool deleted = set.deleted || parentDeleted;
  // Live folders pass even when live files are unwanted, since deleted files may lie below them;
  // folders left empty are dealt with by the pruning at the end of the build.
  if (!set.IsDirectory() && !deleted && !includeLive) return nullptr;
  const ExfatGeometry& g = volume->Geometry();
  // A folder or a file with content must start inside the heap.
  if (set.dataLength && !g.IsHeapCluster(set.firstCluster)) return nullptr;
  // The runs first: the object is made with room for them beside the name.
  std::unique_ptr<PACKED_RUN_LIST> packed;
  bool guessed = false;
  // Folders get no packed runs here; WalkQueue works out their clusters when it reads them. Empty
  // files have none to find.
  if (!set.IsDirectory() && set.dataLength) {
    std::vector<DATA_RUN> runs;
    ExfatRunSource src = volume->BuildRuns(set.firstCluster, set.dataLength, set.validDataLength, set.NoFatChain(),
                                           deleted, &runs);
    if (src == kExfatRunsNone) return nullptr;
    guessed = src == kExfatRunsGuess;
    packed.reset(PackFatRuns(runs));
  }
  CFATFileProperties* p = NewExfatProperties(set, parentDeleted, GetPackedRunListLength(packed.get()));
  p->m_parentCluster = pp ? pp->m_firstCluster : 0;
  // Tells users of the node that the clusters past the first were chosen from free space and not
  // taken from a chain.
  if (guessed) p->m_attributes |= FILE_ATTR_CONTENT_GUESSED;
  CFileNode* node = nullptr;
  try {
    // The properties take over the runs here, so the catch block frees only p.
    if (packed) p->SetPackedRuns(packed.release());
    node = NewFileNode();
  } catch (...) {
    delete p;
    throw;
  }
  node->m_properties = p;
  // In the tree before it is queued: memory running out there leaves it listed, unread.
  parent->AddChild(node);
  // Skips folders already read. One that is queued twice before it is read is caught by the insert
  // in WalkQueue.
  if (set.IsDirectory() && set.dataLength && !walkedFolders.count(set.firstCluster))
    queue.push_back({node, set.firstCluster, set.dataLength, set.NoFatChain()});
  return node;
}

void ExfatTreeWalker::ParseFolder(CFileNode* parent, const uint8_t* bytes, size_t length, CFileSystemNode* root) {
  ExfatEntrySet set;
  for (size_t off = 0; off + kExfatEntrySize <= length; off += kExfatEntrySize) {
    const uint8_t* e = bytes + off;
    if (root && e[0] == kExfatTypeLabel) {
      // Eleven units take 22 bytes after the two leading ones, so a damaged count cannot lead past
      // the 32-byte entry.
      const int n = e[1] > 11 ? 11 : e[1];
      std::vector<uint16_t> units;
      for (int i = 0; i < n; ++i) units.push_back(FatLe16(e + 2 + 2 * i));
      root->SetLabel(ExfatNameText(units).c_str());
      continue;
    }
    if ((e[0] & 0x7F) != (kExfatTypeFile & 0x7F)) continue;
    // A failed decode moves on by one entry only, so a good set that begins inside a damaged one
    // is still found.
    if (DecodeExfatEntrySet(e, length - off, &set) != kExfatSet) continue;
    AddSet(parent, set);
    // Leaves the last step to the loop: a set of 3 entries at offset 64 moves to 128 here, then to
    // 160.
    off += (set.entryCount - 1) * kExfatEntrySize;
  }
}

void ExfatTreeWalker::WalkQueue() {
  std::vector<uint8_t> bytes;
  std::vector<DATA_RUN> runs;
  uint64_t done = 0;
  while (!queue.empty() && !cancelled) {
    // A copy, because pop_front destroys the element and parsing adds to the queue.
    const ExfatPendingFolder ref = queue.front();
    queue.pop_front();
    CFileNode* dir = ref.node;
    CFATFileProperties* p = Props(dir);
    // A folder that holds itself (or one met before) is read once.
    if (!p || !walkedFolders.insert(ref.firstCluster).second) continue;
    if (CbCheckCancel(callback) == -1) {
      cancelled = true;
      break;
    }
    ++done;
    // The queue grows as folders are met, so the figure may fall; 3 done with 6 waiting shows 30.
    // The extra 1 keeps it below 100 until the end.
    CbSetPos(callback, static_cast<int>(100 * done / (done + queue.size() + 1)));
    const bool deleted = (p->m_state & FILE_STATE_DELETED) != 0;
    // The folder stays listed but nothing is read below it.
    if (ref.length > kExfatMaxFolderBytes) continue;
    // A deleted folder whose chain was freed is read over the clusters its
    // length takes from its first on, as a folder is laid out when written
    // at once: its entries then keep their folder.
    bool contiguous = ref.noFatChain;
    const uint64_t cb = volume->Geometry().ClusterBytes();
    // With 4096-byte clusters and a length of 12288, a chain of one cluster covers 4096 bytes, so
    // the folder is taken as contiguous.
    if (deleted && !contiguous && cb &&
        volume->FollowChain(ref.firstCluster, (ref.length + cb - 1) / cb).size() * cb < ref.length)
      contiguous = true;
    bool gathered = false;
    if (contiguous && !ref.noFatChain && ref.length > cb) {
      // Grown while its files were written, its clusters lie between theirs.
      std::set<uint32_t> others(walkedFolders.begin(), walkedFolders.end());
      for (const ExfatPendingFolder& q : queue) others.insert(q.firstCluster);
      others.erase(ref.firstCluster);
      // Success fills runs with clusters whose contents look like folder entries; on failure the
      // plain contiguous run is built below. The set is a local copy, so starts added to it do not
      // mark folders as walked.
      gathered = volume->GatherDeletedFolder(ref.firstCluster, ref.length, &others, &runs);
    }
    // The length is passed as the valid length too, so a folder gets no sparse runs, which
    // ExtendDeletedFolder would refuse.
    if (!gathered &&
        volume->BuildRuns(ref.firstCluster, ref.length, ref.length, contiguous, deleted, &runs) == kExfatRunsNone)
      continue;
    if (!volume->ReadRuns(runs, kExfatMaxFolderBytes, &bytes)) continue;
    if (deleted) {
      // Where another folder begins this one does not go on: its subfolders,
      // and every folder met or queued.
      std::set<uint32_t> starts(walkedFolders.begin(), walkedFolders.end());
      for (const ExfatPendingFolder& q : queue) starts.insert(q.firstCluster);
      AddExfatFolderStarts(bytes.data(), bytes.size(), &starts);
      // Counts clusters and not runs, because an added cluster that adjoins the last run only
      // lengthens it.
      auto clusters = [&runs] {
        uint64_t n = 0;
        for (const DATA_RUN& r : runs) n += r.count;
        return n;
      };
      const uint64_t before = clusters();
      volume->ExtendDeletedFolder(&runs, kExfatMaxFolderBytes, &starts);
      // The bytes are read again from the start only if clusters were added, so that sets crossing
      // the old end decode whole.
      if (clusters() != before && !volume->ReadRuns(runs, kExfatMaxFolderBytes, &bytes)) continue;
    }
    ParseFolder(dir, bytes.data(), bytes.size(), nullptr);
  }
}

namespace {

// The root folder's chain (no length is recorded for it).
bool ReadRootFolder(ExfatVolume* v, std::vector<uint8_t>* out) {
  const ExfatGeometry& g = v->Geometry();
  // The division rounds down, so one more cluster covers any remainder; ReadRuns cuts the result
  // to the byte limit.
  const uint64_t maxClusters = kExfatMaxFolderBytes / g.ClusterBytes() + 1;
  std::vector<uint32_t> chain = v->FollowChain(g.rootCluster, maxClusters);
  std::vector<DATA_RUN> runs;
  for (uint32_t c : chain) {
    // Runs count from cluster 2 as 0, so the chain 5, 6, 9 becomes the runs {3, 2} and {7, 1}.
    if (!runs.empty() && runs.back().start + runs.back().count == c - 2ull) ++runs.back().count;
    else runs.push_back({c - 2ull, 1});
  }
  return !runs.empty() && v->ReadRuns(runs, kExfatMaxFolderBytes, out) && !out->empty();
}

}  // namespace

CFileSystemNode* BuildExfatFileTreeOn(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  if (!device) return nullptr;
  CbBegin(cb, "Reading partition parameters...", 100);
  ExfatRecognition rec = RecognizeExfat(device, 0);
  if (CbEnd(cb) == -1 || !rec.found) {
    ReleaseTrace("Failed to read DBR information!");
    return nullptr;
  }
  return BuildExfatFileTreeWith(device, rec.geometry, cb, includeLive);
}

namespace {
CFileSystemNode* BuildExfatTree(IStorageDevice* device, const ExfatGeometry& geometry, IDIRBuildCallback* cb,
                                BOOL includeLive);
}  // namespace

CFileSystemNode* BuildExfatFileTreeWith(IStorageDevice* device, const ExfatGeometry& geometry,
                                        IDIRBuildCallback* cb, BOOL includeLive) {
  // Covers allocations made before the root exists or outside the inner handlers; later ones keep
  // the partial tree.
  try {
    return BuildExfatTree(device, geometry, cb, includeLive);
  } catch (const std::bad_alloc&) {
    LogInfo("exFAT: out of memory before the tree had a root; nothing is listed.");
    return nullptr;
  }
}

namespace {
CFileSystemNode* BuildExfatTree(IStorageDevice* device, const ExfatGeometry& geometry, IDIRBuildCallback* cb,
                                BOOL includeLive) {
  DWORD start = GetTickCount();
  // Must come before ReadRootFolder, which divides by the cluster size.
  if (!device || !geometry.IsHeapCluster(geometry.rootCluster) || !geometry.sectorsPerCluster) return nullptr;
  ExfatRecognition rec;
  rec.geometry = geometry;
  ExfatVolume volume(device, 0, rec.geometry);
  std::vector<uint8_t> rootBytes;
  if (!ReadRootFolder(&volume, &rootBytes)) return nullptr;
  // Has to precede the walk: without the bitmap IsClusterInUse answers false for every cluster,
  // and guessed runs would take in clusters of live files.
  volume.LoadRootMetadata(rootBytes.data(), rootBytes.size());
  CbBegin(cb, "Building Directories...", 100);
  CFileSystemNode* root = NewExfatRootNode(0, rec.geometry.heapFirstSector, rec.geometry.sectorsPerCluster);
  Props(root)->m_firstCluster = rec.geometry.rootCluster;
  ExfatTreeWalker walker;
  walker.volume = &volume;
  walker.callback = cb;
  walker.includeLive = includeLive;
  bool outOfMemory = false;
  try {
    // A damaged entry that points back at the root is then not read as a subfolder.
    walker.walkedFolders.insert(rec.geometry.rootCluster);
    walker.ParseFolder(root, rootBytes.data(), rootBytes.size(), root);
    walker.WalkQueue();
  } catch (const std::bad_alloc&) {
    // Every node made is in the tree: the folders not yet read stay empty.
    outOfMemory = true;
  }
  // CbEnd is not called after a cancel seen during the walk; either way the whole tree is freed.
  if (walker.cancelled || CbEnd(cb) == -1) {
    DeleteFatTree(root);
    return nullptr;
  }
  // A sector holds 16 entries, so 3 lost sectors are reported as up to 48 entries.
  if (const uint64_t n = volume.UnreadableFolderSectors())
    LogInfo("%llu sector(s) of exFAT folders could not be read: the up to %llu entries in them are not listed.",
            static_cast<unsigned long long>(n), static_cast<unsigned long long>(n * (kSectorSize / kExfatEntrySize)));
  if (const uint64_t n = volume.UnreadableFatSectors().SectorCount())
    LogInfo("%llu sector(s) of the exFAT FAT could not be read: the chains through their %llu entries end there.",
            static_cast<unsigned long long>(n), static_cast<unsigned long long>(n * (kSectorSize / 4)));
  // Runs after the walk, because only then is it known which folders stayed empty.
  try {
    PruneDeletedEmptyFolders(root);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;  // the empty folders stay
  }
  if (outOfMemory) {
    ReportTreeOutOfMemory(root, "exFAT");
  }
  ReleaseTrace("exFAT build directory tree used %d millseconds!", static_cast<int>(GetTickCount() - start));
  return root;
}
}  // namespace

CFileSystemNode* BuildExfatFileTree(IStorageDevice* device, IDIRBuildCallback* cb, BOOL includeLive) {
  CFileSystemNode* result = nullptr;
  lmx::DoneFlag done;
  try {
    lmx::RunWorkerAndPump(
        [&] {
          // Caught on the worker itself, since an exception does not pass to the calling thread on
          // its own; result then stays null.
          try {
            result = BuildExfatFileTreeOn(device, cb, includeLive);
          } catch (const std::bad_alloc&) {
            LogInfo("exFAT: out of memory before the volume was read; nothing is listed.");
          }
          done.Set();
        },
        lmx::PumpMode::Sleep10OneMessage);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return result;
}

CFileSystemNode* BuildDeletedTree_Exfat(FS_TYPE, IStorageDevice* volume, IDIRBuildCallback* callback,
                                        BOOL keepLive) {
  // The file system type is ignored, as this builder handles exFAT alone.
  return BuildExfatFileTree(volume, callback, keepLive);
}
