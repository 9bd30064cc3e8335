/*
 * Marks the clusters that recovered files occupy, then turns the carved hits that start outside
 * them into a tree of folders by type. CreateClusterUseBitMap walks the recovered tree and sets
 * bits in the caller's vector. BuildRawTreeMain asks the bitmap about a hit's first sector, sizes
 * the hit, drops it when it belongs to a file already given out, and otherwise adds a numbered
 * node. RawTreeBuilder carries the root, the counts and the current type folders through these
 * steps. FinishRawTree must follow the last file, because range folders are named before they
 * fill.
 */
#include "filesystem/raw_file_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include "filesystem/data_run_list.h"
#include "filesystem/file_properties.h"
#include "storage/scan_settings.h"

namespace {

const uint64_t kUnknown = ~0ULL;

// Sizes and run lengths can be arbitrarily large, so sums and products stop at the top value; a
// wrapped result would look like a small, valid one.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kUnknown - b ? kUnknown : a + b; }
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > kUnknown / b ? kUnknown : a * b; }

bool IsSelectedType(uint32_t type) {
  // User-signature types are given out while a search runs and are never in
  // the list of selected built-in types.
  if (type >= kRawTreeFirstUserType && type < kRawTreeTypeSlots) return true;
  const std::vector<uint32_t>& ids = GetScanSettings()->RawSettings.vecRawTypeIds;
  return std::find(ids.begin(), ids.end(), type) != ids.end();
}

CRAWFileProperties* NewFolderProperties(const char* name) {
  CRAWFileProperties* p = NewRawFileProperties();
  p->SetDataExtent(kUnknown, 0);
  p->m_attributes = FILE_ATTR_DIRECTORY;
  p->m_state = FILE_STATE_RAW_FOLDER;
  p->SetName(name);
  return p;
}

void RenameFolder(CFileNode* folder, int first, int last) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d-%d", first, last);
  static_cast<CRAWFileProperties*>(folder->m_properties)->SetName(text);
}

// The new folder also takes over the type's slot in m_pTypeFolders, so a caller that still needs
// the previous folder must fetch it first.
CFileNode* CreateRawTypeFolder(RawTreeBuilder* b, uint32_t type) {
  const char* description = b->m_pCatalog ? b->m_pCatalog->GetTypeDescription(type) : "";
  const char* name = b->m_pCatalog ? b->m_pCatalog->GetTypeName(type) : "";
  CFileNode* folder = NewRawFolderNode(description && description[0] ? description : (name ? name : ""));
  b->m_pRoot->AddChild(folder);
  b->m_pTypeFolders[type] = folder;
  return folder;
}

// Runs when a type reaches 300 files: the folder that held them becomes "1-300" under a new folder
// that bears the type's name. The old one is unlinked from the root before it gets its new parent,
// as its sibling link can serve one list at a time.
void MoveRawFilesIntoSubfolder(RawTreeBuilder* b, uint32_t type) {
  CFileNode* old = b->m_pTypeFolders[type];
  UnlinkChildNode(b->m_pRoot, old);
  int count = b->m_pTypeCounts[type];
  RenameFolder(old, count - (kRawFilesPerFolder - 1), count);
  CFileNode* folder = CreateRawTypeFolder(b, type);
  folder->AddChild(old);
}

// The hit's size: its own, or what its analyser finds (capped, and clipped
// at the device's end); 0 when none can be had. type receives the type the
// sizing settled on (a compound document is told apart only then).
uint64_t SizeOfHit(RawTreeBuilder* b, CRawFileInfo* hit, IStorageDevice* device, uint32_t* type,
                   std::unique_ptr<RawFilePieces>* pieces) {
  *type = hit->dwFileType;
  pieces->reset();
  // A size the search already knew is returned as it is, without the cap or the clipping below.
  if (hit->llFileSize != 0) return hit->llFileSize;
  if ((hit->dwAnalyserType & 0xFFFF) == 0xFFFF || !b->m_pCatalog) return 0;
  const uint32_t before = hit->dwFileType;
  uint64_t size = 0;
  try {
    if (!b->m_pCatalog->ComputeHitSize(hit, device)) return 0;
    size = hit->llFileSize;
    *type = hit->dwFileType;
    *pieces = TakeRawFilePieces(hit);
  } catch (...) {
    size = 0;
    FreeRawFilePieces(hit);
  }
  // The hit stays as the search left it, for the next build.
  hit->llFileSize = 0;
  hit->dwFileType = before;
  if (size == 0) {
    pieces->reset();
    return 0;
  }
  const uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
  if (size > max) size = max;
  const uint64_t total = device ? device->GetTotalSectors() : 0;
  // With 1000 sectors on the device and a hit at 990, room is 10 * 512 = 5120 bytes. A hit past
  // the end, or no device, leaves no room, and the size becomes 0.
  const uint64_t room = hit->llStartSector < total ? SaturatingMul(total - hit->llStartSector, 512) : 0;
  if (size > room) size = room;
  return size;
}

}  // namespace

// ---------------------------------------------------------------- bitmap

BOOL CClusterUseBitMap::IsClusterUsed(uint64_t sector) {
  const ClusterMarkContext& c = m_context;
  if (sector < c.u64StartSector || c.bySectorsPerCluster == 0 || !c.pBits) return TRUE;
  // With the start at sector 63 and 8 sectors per cluster, sector 80 gives 17 / 8, cluster 2.
  uint64_t cluster = (sector - c.u64StartSector) / c.bySectorsPerCluster;
  if (cluster >= c.u64ClusterCount || cluster >= c.pBits->size()) return TRUE;
  return (*c.pBits)[static_cast<size_t>(cluster)] ? TRUE : FALSE;
}

void SetClusterBit(ClusterBitVector* bits, uint64_t index) {
  if (bits && index < bits->size()) (*bits)[static_cast<size_t>(index)] = true;
}

void MarkSectorCluster(ClusterBitVector* bits, uint64_t sector, uint64_t start, uint8_t spc) {
  if (spc == 0) return;
  // The signed difference shows a sector before the partition's start as negative; unsigned, it
  // would become a huge cluster number.
  int64_t d = static_cast<int64_t>(sector - start);
  if (d < 0) return;
  uint64_t cluster = static_cast<uint64_t>(d) / spc;
  SetClusterBit(bits, cluster);
  // A record of two sectors spans two one-sector clusters.
  if (spc == 1) SetClusterBit(bits, cluster + 1);
}

void MarkRunListClusters(IDataRunList* list, uint64_t fileSize, uint64_t start, uint8_t spc, ClusterBitVector* bits) {
  if (!list || spc == 0 || !bits) return;
  // For resident data the first run's start is passed on as a sector number, while in the loop
  // below run starts are cluster indexes into bits.
  if (list->GetResidentOffset() != 0) {
    DATA_RUN* run = list->GetFirstRun();
    if (run) MarkSectorCluster(bits, run->start, start, spc);
    return;
  }
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * 512;
  const uint64_t length = bits->size();
  uint64_t counted = 0;
  for (DATA_RUN* run = list->GetFirstRun(); run && counted < fileSize; run = list->GetNextRun()) {
    if (run->count == 0) continue;
    // The clusters of this run that still hold part of the file.
    const uint64_t left = fileSize - counted;
    // Rounded up, as a partly filled cluster is in use too. With 4096-byte clusters, a 10000-byte
    // file and runs of 2 and 5 clusters, the first run marks 2 and leaves 1808 bytes, so the
    // second marks 1.
    const uint64_t needed = left / clusterBytes + (left % clusterBytes ? 1 : 0);
    const uint64_t n = std::min(run->count, needed);
    // A sparse run, or one that starts beyond the bitmap, marks nothing but still uses up its
    // share of the file size below, so later runs keep their place in the file.
    if (run->start != kSparseRunStart && run->start < length) {
      // Clamping the length before adding it keeps the end within the vector and the sum from
      // overflowing.
      const uint64_t end = run->start + std::min(n, length - run->start);
      for (uint64_t c = run->start; c < end; ++c) (*bits)[static_cast<size_t>(c)] = true;
    }
    counted = SaturatingAdd(counted, SaturatingMul(n, clusterBytes));
  }
}

// The run list belongs to this function once fetched, hence the delete. An NTFS file also occupies
// the cluster of its own record, which is marked even when there is no run list.
void MarkFileClusters(CFileNode* node, const ClusterMarkContext& c) {
  IFileProperties* p = node ? node->m_properties : nullptr;
  if (!p) return;
  IDataRunList* list = p->GetDataRunList();
  if (list) {
    MarkRunListClusters(list, p->GetSize(), c.u64StartSector, c.bySectorsPerCluster, c.pBits);
    delete list;
  }
  if (CNTFSFileProperties* ntfs = dynamic_cast<CNTFSFileProperties*>(p))
    MarkSectorCluster(c.pBits, ntfs->GetRecordSector(), c.u64StartSector, c.bySectorsPerCluster);
}

// Goes level by level with a queue instead of recursion, so a very deep folder tree can't exhaust
// the stack.
void MarkTreeClusters(CFileNode* root, const ClusterMarkContext& c) {
  std::deque<CFileNode*> queue;
  if (root) queue.push_back(root);
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    MarkFileClusters(n, c);
    for (CFileNode* k = n->m_firstChild; k; k = k->m_nextSibling) queue.push_back(k);
  }
}

CClusterUseBitMap* CreateClusterUseBitMap(CFileSystemNode* root, ClusterBitVector* bits, uint64_t clusterCount) {
  if (!root || !bits) return nullptr;
  uint64_t start = 0;
  int spc = 0;
  if (!root->GetFileSystemInfo(&start, &spc)) return nullptr;
  // Geometry from a damaged record: no cluster size to divide by.
  if (spc <= 0 || spc > 255) return nullptr;
  ClusterMarkContext c;
  c.pBits = bits;
  c.u64StartSector = start;
  c.bySectorsPerCluster = static_cast<uint8_t>(spc);
  c.u64ClusterCount = clusterCount;
  // The map keeps a pointer to the caller's bits, not a copy: it sees the marks made after this
  // line, and the bits must outlive it.
  CClusterUseBitMap* map = new CClusterUseBitMap(c);
  MarkTreeClusters(root, c);
  return map;
}

// ---------------------------------------------------------------- carved files

namespace {

uint64_t SectorsOf(uint64_t bytes) { return bytes / 512 + (bytes % 512 ? 1 : 0); }

// The sector spans of a file: one run from start, or as many sectors of its
// pieces as its bytes fill.
template <class Fn>
void ForEachSpan(uint64_t start, uint64_t size, const RawFilePieces* pieces, Fn fn) {
  // An empty file covers no sectors, so fn isn't called at all.
  if (size == 0) return;
  if (!pieces || pieces->size() <= 1) {
    fn(start, SaturatingAdd(start, SectorsOf(size)));
    return;
  }
  uint64_t left = size;
  for (const RawFilePiece& piece : *pieces) {
    if (left == 0) break;
    // A 2000-byte file needs 4 sectors: from pieces of 3 and 5 sectors it takes 3, which leaves
    // 464 bytes, then 1. The min two lines down keeps that last, partly filled sector from taking
    // left below zero.
    const uint64_t sectors = std::min(piece.llSectors, SectorsOf(left));
    fn(piece.llStartSector, SaturatingAdd(piece.llStartSector, sectors));
    left -= std::min(left, SaturatingMul(sectors, 512));
  }
}

}  // namespace

// Dropping spans that no later hit can start in keeps the linear searches short, provided the hits
// come in ascending order.
void RawCarvedFiles::Prune(uint64_t sector) {
  if (sector < m_lastStart) return;  // out of order: keep everything
  m_lastStart = sector;
  m_spans.erase(std::remove_if(m_spans.begin(), m_spans.end(), [&](const Span& s) { return s.end <= sector; }),
                m_spans.end());
}

// Needs no size, so the build can ask it with the search's type before the costly sizing.
bool RawCarvedFiles::IsInsideFileOfItsType(uint64_t start, uint32_t type) {
  Prune(start);
  for (const Span& s : m_spans)
    if (s.type == type && s.first <= start && start < s.end) return true;
  return false;
}

bool RawCarvedFiles::IsPartOfFile(uint64_t start, uint64_t size, uint32_t type, const RawFilePieces* pieces) {
  Prune(start);
  // The furthest end over all the hit's spans, whatever the order of its pieces.
  uint64_t end = start;
  ForEachSpan(start, size, pieces, [&](uint64_t, uint64_t e) { end = std::max(end, e); });
  for (const Span& s : m_spans) {
    if (start < s.first || start >= s.end) continue;
    // Given a file on sectors 100 to 200, a hit of another type at 150 is part of it with 20
    // sectors (end 170), but a file of its own with 80 (end 230).
    if (s.type == type || end <= s.end) return true;
  }
  return false;
}

void RawCarvedFiles::AddFile(uint64_t start, uint64_t size, uint32_t type, const RawFilePieces* pieces) {
  ForEachSpan(start, size, pieces, [&](uint64_t first, uint64_t end) { m_spans.push_back(Span{first, end, type}); });
}

bool RawCarvedFiles::IsFoundEnd(uint64_t start, uint64_t size, uint64_t maxSize, uint64_t deviceSectors) {
  if (size == 0 || size >= maxSize || start >= deviceSectors) return false;
  // Strictly less, since SizeOfHit clips an overlong size to exactly this room. The start check
  // above keeps the subtraction from wrapping.
  return size < SaturatingMul(deviceSectors - start, 512);
}

// ---------------------------------------------------------------- RAW tree

RawTreeBuilder::RawTreeBuilder(IRawFileCatalog* catalog)
    : m_pTypeCounts(new int[kRawTreeTypeSlots]()),
      m_pTypeFolders(new CFileNode*[kRawTreeTypeSlots]()),
      m_pCatalog(catalog) {}

RawTreeBuilder::~RawTreeBuilder() {
  delete[] m_pTypeCounts;
  delete[] m_pTypeFolders;
}

// Type folders are made along with their first file, so a root without children means no files.
// The root may be freed here; go on with the returned pointer.
CFileSystemNode* KeepRawTreeWithFiles(CFileSystemNode* root) {
  if (root && !root->m_firstChild) {
    FreeFileTree(root);
    return nullptr;
  }
  return root;
}

CFileSystemNode* CreateRawRoot() {
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = NewFolderProperties("Raw Files");
  // Starts at sector 0 with one sector per cluster, so cluster numbers equal sector numbers, the
  // unit of the runs made from pieces.
  root->SetFileSystemInfo(0, 1);
  root->SetFileSystemType(FS_RAW);
  return root;
}

CFileNode* NewRawFolderNode(const char* name) {
  CFileNode* n = NewFileNode();
  n->m_properties = NewFolderProperties(name);
  return n;
}

namespace {

// A file of the type's folder: in runs when there are any, else in one
// extent from startSector.
void AddRawFileRuns(RawTreeBuilder* b, uint64_t startSector, uint64_t size, uint32_t type, const DATA_RUN* runs,
                    size_t runCount) {
  // The type indexes both tables. IsSelectedType can let through an id of 2000 or more if the
  // settings list it, so the bound is checked here.
  if (!b || !b->m_pRoot || type >= kRawTreeTypeSlots) return;
  if (b->m_pTypeCounts[type] == 0x7FFFFFFF) return;
  if (!b->m_pTypeFolders[type]) CreateRawTypeFolder(b, type);
  int count = ++b->m_pTypeCounts[type];
  CRAWFileProperties* p = NewRawFileProperties();
  if (runCount > 0) p->SetDataRuns(runs, runCount, size);
  else p->SetDataExtent(startSector, size);
  p->m_attributes = FILE_ATTR_ARCHIVE;
  char name[64];
  const char* ext = b->m_pCatalog ? b->m_pCatalog->GetTypeName(type) : "";
  // Three digits are the minimum width: file 7 is FILE007, file 1000 is FILE1000. Numbers run on
  // across a type's range folders.
  std::snprintf(name, sizeof(name), "FILE%03d.%s", count, ext ? ext : "");
  p->SetName(name);
  CFileNode* node = NewFileNode();
  node->m_properties = p;
  CFileNode* folder = b->m_pTypeFolders[type];
  // Past 300 files the type's folder holds range folders, and its first child is taken as the one
  // being filled. This relies on AddChild putting a new node in front.
  CFileNode* parent = count <= kRawFilesPerFolder ? folder : folder->m_firstChild;
  parent->AddChild(node);
  // The 300th file moves the first 300 down and opens "301-600"; the 600th opens "601-900".
  if (count % kRawFilesPerFolder == 0) {
    if (count == kRawFilesPerFolder) MoveRawFilesIntoSubfolder(b, type);
    CFileNode* next = NewRawFolderNode("");
    RenameFolder(next, count + 1, count + kRawFilesPerFolder);
    // Reads the slot again, because the move above has replaced the type's folder and the local
    // pointer now means "1-300".
    b->m_pTypeFolders[type]->AddChild(next);
  }
}

}  // namespace

std::vector<DATA_RUN> RawFilePieceRuns(const RawFilePieces& pieces) {
  std::vector<DATA_RUN> runs;
  runs.reserve(pieces.size());
  for (const RawFilePiece& piece : pieces) runs.push_back(DATA_RUN{piece.llStartSector, piece.llSectors});
  return runs;
}

void AddRawFile(RawTreeBuilder* b, uint64_t startSector, uint64_t size, uint32_t type,
                const RawFilePieces* pieces) {
  std::vector<DATA_RUN> runs;
  // A single piece counts as none here, and the file becomes one extent from startSector.
  if (pieces && pieces->size() > 1) runs = RawFilePieceRuns(*pieces);
  AddRawFileRuns(b, startSector, size, type, runs.data(), runs.size());
}

void AddRawFilePieces(RawTreeBuilder* b, const RawFilePieces& pieces, uint64_t size, uint32_t type) {
  if (!b || pieces.empty()) return;
  const std::vector<DATA_RUN> runs = RawFilePieceRuns(pieces);
  AddRawFileRuns(b, pieces.front().llStartSector, size, type, runs.data(), runs.size());
}

namespace {

// The hit sized inside the builder's ext volume and added; false when that
// volume changes nothing for it (its size is the hit's own then).
bool AddExtCarvedFile(RawTreeBuilder* b, CRawFileInfo* hit, IStorageDevice* device, bool* added,
                      RawCarvedFiles* carved, uint64_t max, uint64_t total) {
  *added = false;
  uint64_t size = 0;
  uint32_t type = 0;
  RawFilePieces pieces;
  if (!b->m_pExtVolume || !b->m_pCatalog ||
      !b->m_pCatalog->SizeHitInExtVolume(hit, device, *b->m_pExtVolume, &size, &type, &pieces))
    return false;
  // True without a file added: the volume has settled this hit, and the caller must not size it
  // again the general way.
  if (size == 0 || pieces.empty() || !IsSelectedType(type)) return true;
  if (carved->IsPartOfFile(hit->llStartSector, size, type, &pieces)) return true;
  AddRawFilePieces(b, pieces, size, type);
  if (RawCarvedFiles::IsFoundEnd(hit->llStartSector, size, max, total))
    carved->AddFile(hit->llStartSector, size, type, &pieces);
  *added = true;
  return true;
}

}  // namespace

void FinishRawTree(RawTreeBuilder* b) {
  if (!b || !b->m_pRoot) return;
  for (uint32_t t = 0; t < kRawTreeTypeSlots; ++t) {
    int count = b->m_pTypeCounts[t];
    CFileNode* folder = b->m_pTypeFolders[t];
    // Below 300 files a type has no range folders, and its first child is a file.
    if (count < kRawFilesPerFolder || !folder || !folder->m_firstChild) continue;
    CFileNode* newest = folder->m_firstChild;
    if (count % kRawFilesPerFolder == 0) {
      // Made when the last file filled the one before it: it holds nothing.
      UnlinkChildNode(folder, newest);
      FreeFileTreeAll(newest);
      continue;
    }
    // The last range folder bears a full range: with 650 files, "601-900" becomes "601-650".
    RenameFolder(newest, (count / kRawFilesPerFolder) * kRawFilesPerFolder + 1, count);
  }
}

// Leaves the iterator at its end, so the build starts again with First. As a progress total it is
// an upper limit, since hits dropped later make no step.
uint64_t CountUnusedRawHits(IIterator<CRawFileInfo*>* hits, IIsClusterUsed* bitmap) {
  if (!hits) return 0;
  uint64_t n = 0;
  for (hits->First(); !hits->IsDone(); hits->Next()) {
    CRawFileInfo* hit = hits->CurrentItem();
    if (hit && (!bitmap || !bitmap->IsClusterUsed(hit->llStartSector))) ++n;
  }
  return n;
}

CFileSystemNode* BuildRawTreeMain(RawTreeBuilder* b, IStorageDevice* device, IIterator<CRawFileInfo*>* hits,
                                  IIsClusterUsed* bitmap, IDIRBuildCallback* callback) {
  if (!b || !GetScanSettings()->RawSettings.bRecoverRawFiles) return nullptr;
  // Sizing sets a hit's fields for a while and some analysers keep state of
  // their own: the trees of two partitions, built at the same time, size one
  // at a time.
  static std::mutex sizing;
  std::lock_guard<std::mutex> hold(sizing);
  // Counts and folder slots aren't cleared here, so a builder serves one build.
  b->m_pRoot = CreateRawRoot();
  if (callback) {
    uint64_t total = CountUnusedRawHits(hits, bitmap);
    callback->Begin("Building RAW file tree.", total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total));
  }
  if (hits) {
    // The destructor pairs EndSizing with BeginSizing on every way out of this block, including
    // the breaks and an exception.
    struct Sizing {
      IRawFileCatalog* catalog;
      explicit Sizing(IRawFileCatalog* c) : catalog(c) {
        if (catalog) catalog->BeginSizing();
      }
      ~Sizing() {
        if (catalog) catalog->EndSizing();
      }
    } sizing(b->m_pCatalog);
    const uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
    const uint64_t total = device ? device->GetTotalSectors() : 0;
    RawCarvedFiles carved;
    for (hits->First(); !hits->IsDone(); hits->Next()) {
      CRawFileInfo* hit = hits->CurrentItem();
      if (!hit) continue;
      if (callback) callback->CheckCancel();
      if (bitmap && bitmap->IsClusterUsed(hit->llStartSector)) continue;
      // Part of a file of its type given out: not even sized.
      if (carved.IsInsideFileOfItsType(hit->llStartSector, hit->dwFileType)) continue;
      bool added = false;
      if (AddExtCarvedFile(b, hit, device, &added, &carved, max, total)) {
        if (added && callback && callback->Step(1) == -1) break;
        continue;
      }
      uint32_t type = 0;
      std::unique_ptr<RawFilePieces> pieces;
      uint64_t size = SizeOfHit(b, hit, device, &type, &pieces);
      // The type is checked after sizing because the analyser may have changed it.
      if (size == 0 || !IsSelectedType(type)) continue;
      // Pieces found while sizing go before those the search left in the hit.
      const RawFilePieces* runs = pieces ? pieces.get() : hit->pPieces;
      if (carved.IsPartOfFile(hit->llStartSector, size, type, runs)) continue;
      AddRawFile(b, hit->llStartSector, size, type, runs);
      // A guessed end isn't remembered, or it could swallow later hits that are files of their
      // own.
      if (RawCarvedFiles::IsFoundEnd(hit->llStartSector, size, max, total))
        carved.AddFile(hit->llStartSector, size, type, runs);
      if (callback && callback->Step(1) == -1) break;
    }
  }
  // Also runs after a cancelled loop, so the files added so far come back as a complete tree.
  FinishRawTree(b);
  if (callback) callback->End();
  return b->m_pRoot;
}

CFileSystemNode* BuildRawFileTree(IDIRBuildCallback* callback, IIsClusterUsed* bitmap, IIterator<CRawFileInfo*>* hits,
                                  RawTreeBuilder* b, IStorageDevice* device, BOOL threaded) {
  if (!b) return nullptr;
  if (!threaded) return BuildRawTreeMain(b, device, hits, bitmap, callback);
  // The worker's lambda captures the builder alone and finds its parameters there. The tree comes
  // back through m_pRoot, as the worker drops the return value.
  b->m_pDevice = device;
  b->m_pHits = hits;
  b->m_pBitmap = bitmap;
  b->m_pCallback = callback;
  b->m_done.Reset();
  try {
    lmx::RunWorkerAndPump(
        [b] {
          BuildRawTreeMain(b, b->m_pDevice, b->m_pHits, b->m_pBitmap, b->m_pCallback);
          b->m_done.Set();
        },
        lmx::PumpMode::NoPause);
  } catch (const std::system_error&) {
    // No worker: the root is still null.
  }
  return b->m_pRoot;
}
