/*
 * Builds the file tree of an NTFS volume on a worker thread while the calling thread pumps and
 * waits. The boot sector gives the geometry and the place of the MFT, whose runs are completed
 * from its extension records; the MFT is then read in batches and its usable records go into a
 * parent index. Linking the index yields nodes under a temporary holder, which are finally moved
 * to the root node. NtfsTreeBuildParams carries input, result and state between the steps, and its
 * index and group pointers are valid only during the build. Running out of memory while reading or
 * linking keeps a partial tree if a root can still be made.
 */
#include "filesystem/ntfs/ntfs_volume_builder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "platform/memory_use.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/ntfs/ntfs_tree_link.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

namespace {

const uint64_t kUnknown = ~0ULL;
// Sixteen sectors of 512 bytes, the same limit that ReadMftRecords sets on n.
const int kMaxRecordBytes = 8192;

bool ValidRecordGeometry(const CNTFSDBR& dbr) { return IsUsableNtfsFileRecordSize(dbr.GetFileRecordSize()); }

// After the reading ran out of memory: the last third of the records read
// go, so that linking the rest (a node each) has room.
void DropRecordsForLinking(NtfsParentIndex& index) { index.DropNewest(index.size() / 3); }

}  // namespace

// Record 0 is the MFT's own record, whose runs FollowMftAttributeList has already collected;
// following it again would add them twice.
void DropRecordZeroEntries(AttributeList* list) {
  list->remove_if([](const AttributeListEntry& e) { return e.RecordNumber() == 0; });
}

// An extension record lies in the MFT itself, so it can be found only once the runs covering it
// are known. Runs gained from one extension may make another reachable, hence the repeated passes.
void ResolveMftExtensions(IStorageDevice* device, AttributeList* list, uint8_t spc, uint64_t start,
                          NtfsRunList& runs, uint8_t spr) {
  // Each pass removes at least one entry or ends the loop.
  for (;;) {
    bool removed = false;
    for (auto it = list->begin(); it != list->end();) {
      uint64_t sector = MftRecordNumberToSector(it->RecordNumber(), spc, start, runs, spr);
      // Not covered by the runs known so far: the entry waits for the next pass, and is left
      // unresolved if a whole pass makes no progress.
      if (sector == kUnknown) {
        ++it;
        continue;
      }
      std::vector<uint8_t> buf(static_cast<size_t>(spr) * 512, 0);
      if (device->ReadSectors(buf.data(), sector, spr) && ValidateNtfsFileRecord(buf.data(), static_cast<int>(buf.size())))
        CollectNtfsDataRunsFromRecord(buf.data(), runs, false, nullptr, static_cast<int>(buf.size()));
      // Removed even when the read or the check failed, otherwise the same entry would be tried
      // forever.
      it = list->erase(it);
      removed = true;
    }
    if (!removed) break;
  }
}

// The backup is tried only for a volume that begins at sector 0 of the device. False means that no
// usable boot sector was found or that there is no device.
bool ReadNtfsBootSector(IStorageDevice* device, CNTFSDBR& dbr, uint64_t sector) {
  if (!device) return false;
  uint8_t buf[512];
  std::memset(buf, 0, sizeof(buf));
  // An unreadable sector reads as zeros.
  device->ReadSectors(buf, sector, 1);
  if (dbr.Assign(buf)) return true;
  // A device that is the volume keeps the backup in its last sector.
  if (sector != 0 || FindNtfsBackupBootSector(device, buf) == 0 || !dbr.Assign(buf)) return false;
  LogInfo("The NTFS volume is read with its backup boot sector: its boot sector is unreadable or not valid.");
  return true;
}

void FollowMftAttributeList(uint8_t* record, uint8_t n, NtfsRunList& runs, uint64_t start, uint8_t spc,
                            IStorageDevice* device) {
  int length = n * 512;
  // The base record's runs have to come first, as they are needed to locate the extension records.
  CollectNtfsDataRunsFromRecord(record, runs, false, nullptr, length);
  AttributeList* list = ReadAttributeListEntries(record, length, start, spc, device);
  if (list) {
    DropRecordZeroEntries(list);
    ResolveMftExtensions(device, list, spc, start, runs, n);
    FreeExtensionList(list);
  }
  // Extensions add their runs in the order they were resolved, while the MFT must be read in VCN
  // order for positions to equal record numbers.
  runs.SortByVcn();
}

bool TryMftAt(IStorageDevice* device, uint64_t sector, uint8_t n, MFTRecordInfo& info, uint64_t start,
              uint8_t spc) {
  // The record size comes from the boot sector: only sizes the buffer holds are read.
  if (n == 0 || n * 512 > kMaxRecordBytes || !device) return false;
  uint8_t buf[kMaxRecordBytes];
  std::memset(buf, 0, sizeof(buf));
  if (!device->ReadSectors(buf, sector, n)) return false;
  int length = n * 512;
  // A valid FILE record is not enough: it must also be the MFT's own, or a wrong address would
  // pass as the MFT.
  if (!ValidateNtfsFileRecord(buf, length) || !IsNtfsMftRecord(buf, length)) return false;
  info.bySectorsPerRecord = n;
  if (HasNtfsAttributeList(buf, length)) {
    LogInfo("MFT file record has 0x20 attribute, MFT start sector is %I64d\n", static_cast<long long>(sector));
    FollowMftAttributeList(buf, n, info.runs, start, spc, device);
    return true;
  }
  return ParseMFTRecordInfo(buf, sector, info, length);
}

bool LocateMft(const CNTFSDBR& dbr, MFTRecordInfo& info, const CSearchedPartitionInfo& partition,
               IStorageDevice* device) {
  if (!ValidRecordGeometry(dbr)) return false;
  uint8_t spc = dbr.GetSectorsPerCluster();
  uint8_t n = static_cast<uint8_t>(dbr.GetFileRecordSize() / 512);
  uint64_t start = partition.m_u64DataAreaStartSector;
  // Cluster numbers count from the volume start: with start 2048, cluster 1000 and 8 sectors per
  // cluster, the record is at sector 2048 + 8000 = 10048.
  if (TryMftAt(device, start + dbr.GetMftLcn() * spc, n, info, start, spc)) return true;
  // Runs left by the failed attempt must not mix with those found through the mirror.
  info.runs.Clear();
  return TryMftAt(device, start + dbr.GetMftMirrLcn() * spc, n, info, start, spc);
}

// Parses a batch of count sectors that begins at sector done of the MFT; table gives the device
// sector of each. Batches must start on a record boundary, since records are taken every n sectors
// from the front.
void ParseMftRecordBatch(NtfsTreeBuildParams& params, uint8_t* buffer, unsigned count, uint8_t n, uint64_t done,
                         uint8_t spc, uint64_t start, const NtfsRunList& runs, IStorageDevice* device,
                         const uint64_t* table) {
  if (n == 0 || !params.pIndex) return;
  for (unsigned m = 0; m < count; m += n) {
    uint8_t* rec = buffer + static_cast<size_t>(m) * 512;
    // The final batch may end inside a record, so the length is cut to the sectors present.
    unsigned sectors = count - m < n ? count - m : n;
    int length = static_cast<int>(sectors * 512);
    // The number follows from the position in the MFT: with n 2, sector 6 of the first batch
    // begins record 3. It later replaces any number read from the record header.
    uint64_t number = (done + m) / n;
    uint64_t sector = table[m];
    if (IsNtfsMetadataFileRecord(rec, length)) continue;
    // Extension records are not files of their own; their attributes are read through the base
    // record that lists them.
    if (!ValidateNtfsFileRecord(rec, length) || IsNtfsExtensionRecord(rec)) continue;
    FileRecordEntry entry;
    if (!FillFileRecordEntry(rec, entry, length)) continue;
    entry.u64RecordNumber = number;
    // A record goes straight into the parent index (a record without
    // properties is never listed); running out of memory frees what the
    // record's reading held.
    AttributeList* ext = nullptr;
    NtfsRecordSet set;
    try {
      ext = CollectExtensionRecordSectors(rec, length, sector, spc, start, device, runs, n);
      set.Open(rec, length, sector, device, ext);
      uint64_t parent = kUnknown;
      CNTFSFileProperties* props = NtfsPropertiesFromRecord(set, sector, &parent);
      if (props) {
        entry.pProperties = props;
        FixNtfsSizeFromRuns(props, spc);
        // The list is the properties' from here: freed by them, or by the call when it fails.
        AttributeList* list = ext;
        // Cleared before the call because SetExtensionList frees the list even when it fails; the
        // handler would otherwise free it a second time.
        ext = nullptr;
        props->SetExtensionList(list);
        // The base record had no usable parent, so the one found through the record set, which
        // includes the extensions, is used instead.
        if (entry.u64Parent == kUnknown && parent != kUnknown) entry.u64Parent = parent;
        params.pIndex->insert(entry.u64Parent, &entry);
      }
    } catch (const std::bad_alloc&) {
      // Null if insert had already taken the properties, so they are freed here only while the
      // entry still owns them.
      delete entry.pProperties;
      FreeExtensionList(ext);
      set.Close();
      // Passed on to BuildNtfsTreeMain, which stops reading and makes room for linking.
      throw;
    }
    // Still set only when the record gave no properties to take the list over.
    FreeExtensionList(ext);
    set.Close();
  }
}

void ReadMftRecords(IStorageDevice* device, const NtfsRunList& mftRuns, NtfsTreeBuildParams& params, int n,
                    uint8_t spc, uint64_t start, IDIRBuildCallback* callback) {
  if (n <= 0 || n > 16 || spc == 0) return;
  NtfsRunList runs;
  mftRuns.CopyTo(runs);
  // An MFT cannot be larger than the device it lies on: damaged run lengths
  // are cut there, so the reading always ends.
  uint64_t deviceSectors = device->GetTotalSectors();
  uint64_t budget = deviceSectors;
  uint64_t totalSectors = 0;
  for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End(); ++it) {
    // Comparing by division avoids overflow from a damaged length. With 1000 sectors left and 8
    // per cluster, 100 clusters take 800 and leave 200; a following run of 50 clusters is then cut
    // to 200 sectors.
    uint64_t s = it->length > budget / spc ? budget : it->length * spc;
    totalSectors += s;
    budget -= s;
  }
  if (callback) {
    uint64_t batches = totalSectors / kNtfsBatchSectors;
    callback->Begin("NTFS:Reading files", batches > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(batches));
  }
  std::vector<uint8_t> buffer(kNtfsBatchSectors * 512);
  uint64_t table[kNtfsBatchSectors];
  unsigned e = 0;
  uint64_t done = 0;
  uint64_t lostRecords = 0, lastLost = ~0ull;
  // The second pass starts from the total just computed, so it cuts the runs in the same places.
  budget = totalSectors;
  for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End() && budget > 0; ++it) {
    bool sparse = it->lcn == kUnknown;
    uint64_t first = sparse ? 0 : start + it->lcn * spc;
    uint64_t remaining = it->length > budget / spc ? budget : it->length * spc;
    budget -= remaining;
    uint64_t next = first;
    while (remaining > 0) {
      // The buffer goes on filling across runs, so a record split between two fragments of the MFT
      // is whole again when parsed.
      unsigned count = static_cast<unsigned>(remaining < kNtfsBatchSectors - e ? remaining : kNtfsBatchSectors - e);
      uint8_t* at = buffer.data() + static_cast<size_t>(e) * 512;
      // A sector that cannot be read is zero, so no record is parsed from
      // what an earlier batch left in the buffer; it costs only the records in it.
      CSectorRangeList bad;
      // Sparse runs occupy places in the MFT too; filling them with zeros keeps the numbers of
      // later records right.
      if (sparse) std::memset(at, 0, static_cast<size_t>(count) * 512);
      else ReadSectorsKeepingGood(device, at, next, count, &bad);
      for (const SectorRange& r : bad.Ranges())
        for (uint64_t k = r.first; k < r.first + r.count; ++k) {
          const uint64_t record = (done + e + k) / static_cast<unsigned>(n);
          // Bad sectors come in rising order, so comparing with the last one counts a record once:
          // with n 2, sectors 6 and 7 both belong to record 3.
          if (record != lastLost) ++lostRecords;
          lastLost = record;
        }
      for (unsigned i = 0; i < count; ++i) table[e + i] = sparse ? kUnknown : next + i;
      next += count;
      remaining -= count;
      e += count;
      if (e == kNtfsBatchSectors) {
        ParseMftRecordBatch(params, buffer.data(), kNtfsBatchSectors, static_cast<uint8_t>(n), done, spc, start,
                            runs, device, table);
        done += kNtfsBatchSectors;
        e = 0;
        if (callback) {
          callback->SetPos(static_cast<int>(done / kNtfsBatchSectors));
          // The records indexed so far are kept; the caller goes on and the linking makes its own
          // check for cancel.
          if (callback->CheckCancel() == -1) return;
        }
      }
    }
  }
  if (e > 0)
    ParseMftRecordBatch(params, buffer.data(), e, static_cast<uint8_t>(n), done, spc, start, runs, device, table);
  if (lostRecords)
    LogInfo("%llu MFT record(s) lie in unreadable sectors: they are not listed.",
            static_cast<unsigned long long>(lostRecords));
}

CFileSystemNode* BuildNtfsTreeMain(IStorageDevice* device, IDIRBuildCallback* callback, NtfsTreeBuildParams& params,
                                   const CSearchedPartitionInfo& partition) {
  // Restarts the numbering of the lost folders for this build.
  NtfsLostFilesCounter() = 0;
  uint64_t start = partition.m_u64DataAreaStartSector;
  CNTFSDBR dbr;
  if (!ReadNtfsBootSector(device, dbr, start)) return nullptr;
  if (!ValidRecordGeometry(dbr)) return nullptr;
  // Held on this stack and only pointed to by the group, so the group has to be deleted before
  // this function returns.
  MFTRecordInfo info;
  if (!LocateMft(dbr, info, partition, device)) return nullptr;
  MftRecordGroup* group = new MftRecordGroup(&info);
  params.pGroup = group;

  char label[160];  // the tree keeps the label as a name
  std::memset(label, 0, sizeof(label));
  bool haveLabel =
      ReadNtfsVolumeLabel(device, info.u64Sector, label, dbr.GetFileRecordSize() / 512, true) && label[0] != 0;

  uint8_t spc = dbr.GetSectorsPerCluster();
  params.outOfMemory = false;
  NtfsParentIndex index;
  params.pIndex = &index;
  try {
    ReadMftRecords(device, info.runs, params, dbr.GetFileRecordSize() / 512, spc, start, callback);
  } catch (const std::bad_alloc&) {
    params.outOfMemory = true;
    // Must happen before linking, whose first lookup sorts the index and loses the order of
    // reading.
    DropRecordsForLinking(index);
  }
  // The index is local, so its address is withdrawn as soon as reading ends.
  params.pIndex = nullptr;
  if (callback) callback->Begin("NTFS:Building directory tree", static_cast<int>(index.size()));

  CFileSystemNode* root = nullptr;
  try {
    LinkNtfsTree(index, callback, *group, partition);
  } catch (const std::bad_alloc&) {
    // What is attached so far is a whole tree; the index frees the rest.
    params.outOfMemory = true;
    index.clear();
  }
  try {
    root = NewNtfsRootNode(haveLabel ? label : nullptr, start, spc, 0);
  } catch (const std::bad_alloc&) {
    params.outOfMemory = true;
  }
  if (root) {
    MoveGroupChildren(*group, root);
  } else {
    // Without a root there is nowhere to move the nodes, and deleting the group frees the holder
    // but not its children, so they are freed one subtree at a time.
    for (CFileNode* h = group->pHolder; h && h->m_firstChild;) {
      CFileNode* c = h->m_firstChild;
      h->m_firstChild = c->m_nextSibling;
      c->m_parent = c->m_nextSibling = nullptr;
      FreeFileTreeAll(c);
    }
  }
  params.pGroup = nullptr;
  delete group;
  if (!root) {
    LogInfo("NTFS: out of memory before the tree had a root; nothing is listed.");
    return nullptr;
  }
  // A root with nothing under it counts as no result; its properties are freed separately from the
  // node.
  if (!root->m_firstChild) {
    delete root->m_properties;
    delete root;
    return nullptr;
  }
  if (params.outOfMemory) {
    ReportTreeOutOfMemory(root, "NTFS");
  }
  return root;
}

DWORD WINAPI NtfsTreeBuildThread(LPVOID p) {
  NtfsTreeBuildParams* params = static_cast<NtfsTreeBuildParams*>(p);
  CFileSystemNode* result = nullptr;
  lmx::MemoryUseScope use(lmx::MemoryUse::kListing);
  try {
    result = BuildNtfsTreeMain(params->pDevice, params->pCallback, *params, params->partition);
  } catch (const std::bad_alloc&) {
    // Before any record was read: nothing to list.
    params->outOfMemory = true;
    LogInfo("NTFS: out of memory before the records were read.");
  }
  // A cancelled build gives no tree, even if enough was linked to show one.
  if (params->pCallback && params->pCallback->CheckCancel() == -1) {
    FreeFileTree(result);
    result = nullptr;
  }
  // Stored before the event is set, because the waiting thread may go on as soon as it is
  // signalled.
  params->pResult = result;
  params->done.Set();  // the last write of this thread
  return 0;
}

CFileSystemNode* BuildNtfsFileTree(NtfsTreeBuildParams& params, IStorageDevice* device, IDIRBuildCallback* callback) {
  params.partition.m_u64DataAreaStartSector = 0;
  params.partition.m_bySectorsPerCluster = 1;
  params.pDevice = device;
  params.pCallback = callback;
  params.pResult = nullptr;
  params.done.Reset();
  CNTFSDBR dbr;
  if (!ReadNtfsBootSector(device, dbr, 0)) return nullptr;
  params.partition.m_bySectorsPerCluster = dbr.GetSectorsPerCluster();
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, NtfsTreeBuildThread, &params, 0, &id);
  if (!thread) return nullptr;
  lmx::PumpUntilDone(params.done, lmx::PumpMode::NoPause);
  // The event comes shortly before the thread ends; waiting for the thread itself ensures it is
  // finished with params, which may live on the caller's stack.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return params.pResult;
}

// Needs no separate scan: records not in use are read along with the others, and
// NtfsPropertiesFromRecord marks them as deleted.
CFileSystemNode* BuildDeletedTree_Ntfs(FS_TYPE, IStorageDevice* volume, IDIRBuildCallback* callback, BOOL) {
  NtfsTreeBuildParams params;
  return BuildNtfsFileTree(params, volume, callback);
}
