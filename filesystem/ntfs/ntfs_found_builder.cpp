#include "filesystem/ntfs/ntfs_found_builder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_index.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/tree_block_pool.h"
#include "platform/memory_use.h"
#include "platform/kelmtrace/kelmtrace.h"

namespace {

const uint64_t kUnknown = ~0ULL;
// The largest record tried at a sector.
const uint32_t kMaxFoundRecordSectors = 16;

bool Cancelled(IDIRBuildCallback* cb) { return cb && cb->CheckCancel() == -1; }

// After the reading ran out of memory: the last third of the records read
// go, so that linking the rest (a node and an index entry each) has room.
void DropLastThird(NtfsEntryList& entries) {
  size_t drop = entries.size() / 3;
  while (drop-- > 0 && !entries.empty()) {
    FreeFileRecordEntry(entries.back());
    entries.pop_back();
  }
}

int ClampToInt(uint64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v); }

// The first record of the run at or after sector; the run's count when none.
uint64_t Stride(const NtfsFileRecordRun& run) { return run.bySectorsPerRecord ? run.bySectorsPerRecord : 2; }

// The sector of the run's record k (k within the run's count).
uint64_t RecordSector(const NtfsFileRecordRun& run, uint64_t k) { return run.u64FirstSector + Stride(run) * k; }

uint64_t FirstIndexAtOrAfter(const NtfsFileRecordRun& run, uint64_t sector) {
  if (run.u64FirstSector >= sector) return 0;
  uint64_t d = sector - run.u64FirstSector;
  const uint64_t stride = Stride(run);
  uint64_t k = d / stride + (d % stride != 0);
  return k < run.u64RecordCount ? k : run.u64RecordCount;
}

}  // namespace

NtfsFoundTreeBuilder::NtfsFoundTreeBuilder() {}

NtfsFoundTreeBuilder::~NtfsFoundTreeBuilder() {
  FreeFoundGroups();
  FreeGroupEntries(m_loose);
}

CFileSystemNode* NtfsFoundTreeBuilder::Run(const NtfsScanEvidence& evidence, CSearchedPartitionInfo* partition,
                                           IIterator<CRawFileInfo*>* hits, IRawFileCatalog* catalog,
                                           IStorageDevice* disk, int partitionIndex, IDIRBuildCallback* callback) {
  m_evidence = evidence;
  m_pPartition = partition;
  m_pHits = hits;
  m_pCatalog = catalog;
  m_pDisk = disk;
  m_nPartitionIndex = partitionIndex;
  m_pCallback = callback;
  m_pResult = nullptr;
  m_done.Reset();
  try {
    lmx::RunWorkerAndPump([this] { NtfsFoundTreeBuildThread(this); }, lmx::PumpMode::NoPause);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return m_pResult;
}

void NtfsFoundTreeBuildThread(NtfsFoundTreeBuilder* builder) {
  try {
    CTreeBlockStash stash;
    builder->Build();
  } catch (const std::bad_alloc&) {
    LogInfo("NTFS: out of memory before the records were read; nothing is listed.");
  }
  builder->m_done.Set();  // the last write of this thread
}

bool NtfsFoundTreeBuilder::SetGeometry() {
  CSearchedNTFSPartitionInfo* ntfs = dynamic_cast<CSearchedNTFSPartitionInfo*>(m_pPartition);
  if (!ntfs || !m_pDisk) return false;
  m_u64PartitionStart = ntfs->m_u64DataAreaStartSector;
  m_bySectorsPerCluster = ntfs->m_bySectorsPerCluster;
  m_u64DiskSectors = m_pDisk->GetTotalSectors();
  // Records come back from state files too: a geometry that cannot be right
  // builds nothing, and no partition reaches past the disk.
  if (m_bySectorsPerCluster == 0 || m_u64PartitionStart >= m_u64DiskSectors) return false;
  if (ntfs->m_u64TotalClusters == kUnknown) return false;
  uint64_t held = (m_u64DiskSectors - m_u64PartitionStart) / m_bySectorsPerCluster;
  m_u64TotalClusters = std::min(ntfs->m_u64TotalClusters, held);
  if (m_u64TotalClusters == 0) return false;
  m_u64PartitionSectors = m_u64TotalClusters * m_bySectorsPerCluster;
  m_bUseMft = ntfs->m_bUseMft != 0;
  m_bMftOnly = ntfs->m_bMftOnly != 0;
  return true;
}

void NtfsFoundTreeBuilder::Build() {
  NtfsLostFilesCounter() = 0;
  m_pResult = nullptr;
  if (!SetGeometry()) return;
  CSearchedNTFSPartitionInfo* ntfs = static_cast<CSearchedNTFSPartitionInfo*>(m_pPartition);

  bool outOfMemory = false;
  try {
    SelectMftRecordGroups();
    ReadFoundRecords();
  } catch (const std::bad_alloc&) {
    // The last third of what was read goes, so that linking the rest has room.
    outOfMemory = true;
    for (MftRecordGroup* g : m_groups) DropLastThird(g->entries);
    DropLastThird(m_loose);
  }
  if (m_pCallback) m_pCallback->Begin("NTFS:Building directory tree", ClampToInt(CountBuiltEntries()));
  try {
    LinkFoundGroups();
  } catch (const std::bad_alloc&) {
    // What each group attached so far is a whole tree; the index freed the rest.
    outOfMemory = true;
  }

  char label[160];  // the tree keeps the label as a name
  std::memset(label, 0, sizeof(label));
  bool haveLabel =
      ntfs->m_u64MftSector != kUnknown &&
      ReadNtfsVolumeLabel(m_pDisk, ntfs->m_u64MftSector, label, SectorsPerMftRecord(ntfs->m_u64MftSector), true) &&
      label[0] != 0;
  CFileSystemNode* root = nullptr;
  try {
    root =
        NewNtfsRootNode(haveLabel ? label : nullptr, m_u64PartitionStart, m_bySectorsPerCluster, m_nPartitionIndex);
  } catch (const std::bad_alloc&) {
    LogInfo("NTFS: out of memory before the tree had a root; nothing is listed.");
    for (MftRecordGroup* g : m_groups)
      while (CFileNode* c = g->pHolder->m_firstChild) {
        g->pHolder->m_firstChild = c->m_nextSibling;
        c->m_parent = c->m_nextSibling = nullptr;
        FreeFileTreeAll(c);
      }
    FreeFoundGroups();
    FreeGroupEntries(m_loose);
    return;
  }
  MoveFoundGroupsUnderRoot(root);

  // The records outside every group get no breadth-first pass: all of them
  // are orphans, adopted only by their own folders.
  if (!outOfMemory) {
    try {
      NtfsParentIndex index;
      for (FileRecordEntry* e : m_loose) index.insert(e->u64Parent, e);
      CFileNode* lost = BuildLostFilesFolder(index, m_pCallback);
      if (lost) root->AddChild(lost);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;  // the index freed what no node took
    }
  }

  // No carved files beside a listing that ran out of memory.
  CFileSystemNode* raw = outOfMemory ? nullptr : BuildFoundRawTree(root);
  if (raw) root->AddChild(raw);

  FreeFoundGroups();
  FreeGroupEntries(m_loose);
  if (!root->m_firstChild) {
    delete root->m_properties;
    delete root;
    return;
  }
  if (outOfMemory) {
    ReportTreeOutOfMemory(root, "NTFS");
  }
  m_pResult = root;
}

// ---------------------------------------------------------------- groups

int NtfsFoundTreeBuilder::SectorsPerMftRecord(uint64_t mftSector) const {
  if (m_evidence.pMftRecords)
    for (const MFTRecordInfo* info : *m_evidence.pMftRecords)
      if (info && info->u64Sector == mftSector && info->bySectorsPerRecord) return info->bySectorsPerRecord;
  return 2;
}

bool NtfsFoundTreeBuilder::MftRunsEndInPartition(const NtfsRunList& mftRuns) const {
  NtfsRunList runs;
  mftRuns.CopyTo(runs);
  if (runs.IsEmpty()) return false;
  for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End(); ++it) {
    if (it->length == 0) continue;
    if (it->lcn == kUnknown || it->length - 1 > kUnknown - it->lcn) return false;
    // (lcn + length - 1) x spc < clusters x spc, without the products.
    if (it->lcn + (it->length - 1) >= m_u64TotalClusters) return false;
  }
  return true;
}

bool NtfsFoundTreeBuilder::IsUsableMftRecordInfo(const MFTRecordInfo& info) const {
  uint64_t lcn0 = info.runs.VcnToLcn(0);
  if (lcn0 == kUnknown) return false;
  if (!IsClusterStartSector(info.u64Sector, lcn0, m_u64PartitionStart, m_bySectorsPerCluster)) return false;
  return MftRunsEndInPartition(info.runs);
}

void NtfsFoundTreeBuilder::SelectMftRecordGroups() {
  if (!m_evidence.pMftRecords) return;
  for (MFTRecordInfo* info : *m_evidence.pMftRecords)
    if (info && IsUsableMftRecordInfo(*info)) {
      std::unique_ptr<MftRecordGroup> g(new MftRecordGroup(info));
      m_groups.push_back(g.get());
      g.release();
    }
}

MftRecordGroup* NtfsFoundTreeBuilder::FindGroupOfSector(uint64_t sector) const {
  if (sector < m_u64PartitionStart || m_bySectorsPerCluster == 0) return nullptr;
  uint64_t cluster = (sector - m_u64PartitionStart) / m_bySectorsPerCluster;
  for (MftRecordGroup* g : m_groups)
    if (g->pInfo && g->pInfo->runs.ContainsLcn(cluster)) return g;
  return nullptr;
}

uint64_t NtfsFoundTreeBuilder::CountBuiltEntries() const {
  uint64_t n = m_loose.size();
  for (MftRecordGroup* g : m_groups) n += g->entries.size();
  return n;
}

void NtfsFoundTreeBuilder::LinkFoundGroups() {
  NtfsParentIndex index;
  for (MftRecordGroup* g : m_groups) LinkNtfsTree(index, m_pCallback, *g, *m_pPartition);
}

void NtfsFoundTreeBuilder::MoveFoundGroupsUnderRoot(CFileNode* root) {
  for (MftRecordGroup* g : m_groups) MoveGroupChildren(*g, root);
}

void NtfsFoundTreeBuilder::FreeFoundGroups() {
  for (MftRecordGroup* g : m_groups) delete g;
  m_groups.clear();
}

// ---------------------------------------------------------------- reading

bool NtfsFoundTreeBuilder::FindFirstRecordRunPosition(FoundRecordPosition* position) const {
  if (!m_evidence.pRecordRuns) return false;
  const std::vector<NtfsFileRecordRun>& runs = *m_evidence.pRecordRuns;
  const uint64_t end = m_u64PartitionStart + m_u64PartitionSectors;
  for (size_t r = 0; r < runs.size(); ++r) {
    // Computed, not stepped to: a run from a damaged state file may claim 2^63 records.
    uint64_t k = FirstIndexAtOrAfter(runs[r], m_u64PartitionStart);
    if (k >= runs[r].u64RecordCount) continue;
    uint64_t sector = RecordSector(runs[r], k);
    if (sector >= end) continue;
    position->run = r;
    position->index = k;
    return true;
  }
  return false;
}

void NtfsFoundTreeBuilder::NextFoundChunk(FoundRecordPosition* position, uint64_t* windowStart,
                                          uint32_t* windowSectors) const {
  const std::vector<NtfsFileRecordRun>& runs = *m_evidence.pRecordRuns;
  const uint64_t end = m_u64PartitionStart + m_u64PartitionSectors;
  const NtfsFileRecordRun& run = runs[position->run];
  const uint64_t w = RecordSector(run, position->index);
  uint64_t c = 0;
  if (w < end) c = std::min<uint64_t>(kFoundWindowSectors, end - w);
  // Only what the disk holds is read.
  c = w < m_u64DiskSectors ? std::min(c, m_u64DiskSectors - w) : 0;
  *windowStart = w;
  *windowSectors = static_cast<uint32_t>(c);
  // Past every record that lies whole in the window (and at least the first):
  // a record cut by the window's end starts the next window.
  const uint64_t stride = Stride(run);
  const uint64_t limit = w + (c >= stride ? c - stride + 1 : 1);
  size_t r = position->run;
  uint64_t k = FirstIndexAtOrAfter(run, limit);
  while (k >= runs[r].u64RecordCount) {
    if (++r == runs.size()) {
      position->run = r;
      position->index = 0;
      return;
    }
    k = FirstIndexAtOrAfter(runs[r], std::max(limit, m_u64PartitionStart));
  }
  position->run = r;
  position->index = k;
}

uint64_t NtfsFoundTreeBuilder::CountFoundChunks() const {
  FoundRecordPosition p;
  if (!FindFirstRecordRunPosition(&p)) return 0;
  const std::vector<NtfsFileRecordRun>& runs = *m_evidence.pRecordRuns;
  const uint64_t end = m_u64PartitionStart + m_u64PartitionSectors;
  uint64_t n = 0;
  while (p.run < runs.size() && RecordSector(runs[p.run], p.index) < end) {
    uint64_t w = 0;
    uint32_t c = 0;
    NextFoundChunk(&p, &w, &c);
    if (c >= 1 && c <= kFoundWindowSectors && w < end && w < m_u64DiskSectors) ++n;
  }
  return n;
}

bool NtfsFoundTreeBuilder::ReadFoundRecords() {
  if (m_pCallback) m_pCallback->Begin("NTFS:Reading files", ClampToInt(CountFoundChunks()));
  FoundRecordPosition p;
  if (!FindFirstRecordRunPosition(&p)) return true;
  const std::vector<NtfsFileRecordRun>& runs = *m_evidence.pRecordRuns;
  const uint64_t end = m_u64PartitionStart + m_u64PartitionSectors;
  std::vector<FoundWindow> windows;
  while (p.run < runs.size() && RecordSector(runs[p.run], p.index) < end) {
    uint64_t w = 0;
    uint32_t c = 0;
    NextFoundChunk(&p, &w, &c);
    if (c >= 1 && c <= kFoundWindowSectors && w < end && w < m_u64DiskSectors) windows.push_back({w, c});
  }
  return ParseFoundWindows(windows);
}

namespace {

// The threads that parse the windows of one build besides the builder's own.
unsigned ParsingHelpers(size_t windows) {
  const int chosen = NtfsFoundParseHelpers();
  if (chosen >= 0) return static_cast<unsigned>(std::min<size_t>(static_cast<size_t>(chosen), windows));
  const unsigned cores = std::thread::hardware_concurrency();
  const size_t kWindowsPerThread = 32;
  size_t n = std::min<size_t>(cores > 1 ? cores - 1 : 0, 3);
  return static_cast<unsigned>(std::min(n, windows / kWindowsPerThread));
}

}  // namespace

int& NtfsFoundParseHelpers() {
  static int helpers = -1;
  return helpers;
}

bool NtfsFoundTreeBuilder::ParseFoundWindows(const std::vector<FoundWindow>& windows) {
  std::vector<uint8_t> buffer(kFoundWindowSectors * 512);
  const unsigned helpers = ParsingHelpers(windows.size());
  if (helpers == 0) {
    for (const FoundWindow& w : windows) {
      ParseFoundChunk(w.first, w.sectors, buffer.data(), nullptr);
      if (m_pCallback && m_pCallback->Step(1) == -1) return false;
    }
    return true;
  }
  // The windows are parsed on several threads, each into entries of its own;
  // this thread takes them in window order and reports every window, so the
  // groups, the progress and a cancel are those of the walk one by one.
  const size_t n = windows.size();
  std::vector<std::vector<ParsedEntry>> parsed(n);
  std::vector<char> ready(n, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  std::exception_ptr error;
  auto parseOne = [&](size_t i, uint8_t* into) {
    try {
      ParseFoundChunk(windows[i].first, windows[i].sectors, into, &parsed[i]);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = std::current_exception();
      stop = true;
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ready[i] = 1;
    }
    changed.notify_all();
  };
  std::vector<std::thread> threads;
  const lmx::MemoryUse use = lmx::CurrentMemoryUse();
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back([&, use] {
        lmx::MemoryUseScope scope(use);
        CTreeBlockStash stash;
        std::vector<uint8_t> own;
        try {
          own.resize(kFoundWindowSectors * 512);
        } catch (const std::bad_alloc&) {
          return;  // the others parse its share
        }
        for (size_t i; !stop && (i = next++) < n;) parseOne(i, own.data());
      });
    } catch (const std::system_error&) {
      break;  // fewer helpers
    }
  }
  bool go = true;
  for (size_t taken = 0; taken < n && go; ++taken) {
    // While the window in order is not parsed, parse the next one free.
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (ready[taken] || error) break;
      }
      const size_t i = stop ? n : next++;
      if (i >= n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return ready[taken] || error; });
        break;
      }
      parseOne(i, buffer.data());
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      if (error) break;
    }
    for (const ParsedEntry& e : parsed[taken]) {
      if (e.group) e.group->entries.push_back(e.entry);
      else m_loose.push_back(e.entry);
    }
    parsed[taken].clear();
    if (m_pCallback && m_pCallback->Step(1) == -1) go = false;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  // What was parsed past a cancel is dropped: the walk one by one never read it.
  for (std::vector<ParsedEntry>& v : parsed)
    for (const ParsedEntry& e : v) FreeFileRecordEntry(e.entry);
  if (error) std::rethrow_exception(error);
  return go;
}

void NtfsFoundTreeBuilder::ParseFoundChunk(uint64_t w, uint32_t c, uint8_t* buffer, std::vector<ParsedEntry>* out) {
  if (c == 0 || c > kFoundWindowSectors) return;
  if (!m_pDisk->ReadSectors(buffer, w, c)) {
    // Sector by sector: what cannot be read is zeros, never what the buffer
    // held from the window before.
    for (uint32_t i = 0; i < c; ++i)
      if (!m_pDisk->ReadSectors(buffer + static_cast<size_t>(i) * 512, w + i, 1))
        std::memset(buffer + static_cast<size_t>(i) * 512, 0, 512);
  }
  for (uint32_t i = 0; i < c; ++i) {
    uint8_t* record = buffer + static_cast<size_t>(i) * 512;
    int length = static_cast<int>(std::min(kMaxFoundRecordSectors, c - i) * 512);
    if (!ValidateNtfsFileRecord(record, length) || IsNtfsExtensionRecord(record)) continue;
    const uint64_t s = w + i;
    MftRecordGroup* group = FindGroupOfSector(s);
    if (m_bMftOnly && !group) continue;
    if (!m_bUseMft) group = nullptr;
    FileRecordEntry* entry = BuildFoundRecordEntry(record, length, s, group);
    if (!entry) continue;
    try {
      if (out)
        out->push_back({group, entry});
      else if (group)
        group->entries.push_back(entry);
      else
        m_loose.push_back(entry);
    } catch (...) {
      FreeFileRecordEntry(entry);
      throw;
    }
  }
}

FileRecordEntry* NtfsFoundTreeBuilder::BuildFoundRecordEntry(uint8_t* record, int length, uint64_t s,
                                                             MftRecordGroup* group) {
  FileRecordEntry* entry = new FileRecordEntry;
  bool filled = false;
  try {
    filled = FillFileRecordEntry(record, *entry, length);
  } catch (...) {
    delete entry;
    throw;
  }
  if (!filled) {
    delete entry;
    return nullptr;
  }
  uint64_t number = kUnknown;
  if (group && group->pInfo)
    number = MftSectorToRecordNumber(m_bySectorsPerCluster, s, *group->pInfo, m_u64PartitionStart);
  if (IsNtfsMetadataFileRecord(record, length)) {
    delete entry;
    return nullptr;
  }
  if (number != kUnknown) entry->u64RecordNumber = number;
  AttributeList* ext = nullptr;
  NtfsRecordSet set;
  CNTFSFileProperties* props = nullptr;
  uint64_t parent = kUnknown;
  // Running out of memory here frees what the record's reading held.
  try {
    if (group && group->pInfo)
      ext = CollectExtensionRecordSectors(record, length, s, m_bySectorsPerCluster, m_u64PartitionStart, m_pDisk,
                                          group->pInfo->runs,
                                          group->pInfo->bySectorsPerRecord ? group->pInfo->bySectorsPerRecord : 2);
    set.Open(record, length, s, m_pDisk, ext);
    props = NtfsPropertiesFromRecord(set, s, &parent);
  } catch (const std::bad_alloc&) {
    set.Close();
    FreeExtensionList(ext);
    delete entry;
    throw;
  }
  if (!props) {
    set.Close();
    FreeExtensionList(ext);
    delete entry;
    return nullptr;
  }
  FixNtfsSizeFromRuns(props, m_bySectorsPerCluster);
  try {
    props->SetExtensionList(ext);  // freed by it when it cannot be kept
  } catch (const std::bad_alloc&) {
    set.Close();
    delete props;
    delete entry;
    throw;
  }
  entry->pProperties = props;
  if (entry->u64Parent == kUnknown && parent != kUnknown) entry->u64Parent = parent;
  set.Close();
  return entry;
}

// ---------------------------------------------------------------- RAW pass

CFileSystemNode* NtfsFoundTreeBuilder::BuildFoundRawTree(CFileSystemNode* root) {
  if (!m_pHits || Cancelled(m_pCallback)) return nullptr;
  // No room for a bit per cluster: the partition gets no RAW tree.
  if (m_u64TotalClusters > ClusterBitVector().max_size()) return nullptr;
  try {
    ClusterBitVector bits(static_cast<size_t>(m_u64TotalClusters), false);
    std::unique_ptr<CClusterUseBitMap> map(CreateClusterUseBitMap(root, &bits, m_u64TotalClusters));
    if (!map) return nullptr;
    RawTreeBuilder builder(m_pCatalog);
    return KeepRawTreeWithFiles(BuildRawTreeMain(&builder, m_pDisk, m_pHits, map.get(), m_pCallback));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
