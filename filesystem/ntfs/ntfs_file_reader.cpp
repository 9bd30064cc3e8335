/*
 * Goes back to the device for the MFT record of a file node and copies attribute values out of it.
 * OpenFileMftRecord builds a record set that owns its buffer; the two readers at the end search
 * that set, copy the value to the caller's buffer and then delete the set. Attribute pointers are
 * good only until that deletion. The capacities are fixed constants, so callers must supply
 * buffers of the full size.
 */
#include "filesystem/ntfs/ntfs_file_reader.h"

#include <cstring>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "storage/storage_device.h"

namespace {
const int kRecordBuffer = 8192;
}

// The caller deletes the returned set. The type check has to come before the cast to the NTFS
// properties, which is unchecked.
NtfsRecordSet* OpenFileMftRecord(CFileNode* node, IStorageDevice* device) {
  if (!node || !device || node->IsFileSystemNode() || !node->m_properties) return nullptr;
  IFileProperties* p = node->m_properties;
  if (p->GetAttributes() & FILE_ATTR_DIRECTORY) return nullptr;
  if (p->GetPropertiesType() != FILE_PROPERTIES_NTFS) return nullptr;
  CNTFSFileProperties* np = static_cast<CNTFSFileProperties*>(p);
  uint8_t* buf = new uint8_t[kRecordBuffer];
  std::memset(buf, 0, kRecordBuffer);
  uint64_t sector = np->GetRecordSector();
  // A record at the very end of the device: its own two sectors are enough.
  if (!device->ReadSectors(buf, sector, kRecordBuffer / 512)) {
    // Clears whatever the failed read may have left. The second read's result is not tested here:
    // HasRecord decides below whether a valid record arrived.
    std::memset(buf, 0, kRecordBuffer);
    device->ReadSectors(buf, sector, 2);
  }
  NtfsRecordSet* set = new NtfsRecordSet;
  // From here on the set frees the buffer, so deleting the set is enough on each path.
  set->AdoptBuffer(buf);
  set->Open(buf, kRecordBuffer, sector, device, np->GetExtensionList());
  if (!set->HasRecord()) {
    delete set;
    return nullptr;
  }
  return set;
}

// Named $DATA attributes are alternate streams, not the file's content. The limit of 4096 bounds
// the search.
const uint8_t* FindFirstUnnamedData(NtfsRecordSet& set) {
  for (int i = 0; i < 4096; ++i) {
    const uint8_t* a = set.FindAttribute(NTFS_ATTR_DATA, i, nullptr, nullptr);
    if (!a) return nullptr;
    if (!IsNtfsAttributeNamed(a)) return a;
  }
  return nullptr;
}

// All or nothing: a value longer than capacity is refused, not cut. An empty value succeeds with
// length 0.
bool CopyResidentValue(const uint8_t* a, uint8_t* buffer, unsigned capacity, uint64_t* length) {
  uint32_t n = 0;
  const uint8_t* v = GetNtfsResidentValue(a, &n);
  if (!v || n > capacity) return false;
  if (n) std::memcpy(buffer, v, n);
  if (length) *length = n;
  return true;
}

bool ReadAttributeValue(const uint8_t* a, uint64_t* length, uint8_t* buffer, uint64_t start, int spc,
                        IStorageDevice* device) {
  if (!a || !buffer) return false;
  if (IsNtfsAttributeResident(a)) return CopyResidentValue(a, buffer, kNtfsEfsStreamBuffer, length);
  if (!device || spc <= 0) return false;
  uint64_t init = GetNtfsInitializedSize(a);
  if (init > kNtfsEfsStreamBuffer) return false;  // cannot be held: not read
  int mpLen = 0;
  const uint8_t* mp = GetNtfsMappingPairs(a, &mpLen);
  if (!mp) return false;
  CNoneResidentNTFSDataRunList runs;
  DecodeMappingPairs(&runs, mp, mpLen);
  // 0x10000 / 512 = 128 sectors. Whole clusters are written, so bytes after the value's end change
  // too.
  const uint64_t capacity = kNtfsEfsStreamBuffer / 512;
  uint64_t read = 0;
  for (DATA_RUN* r = runs.GetFirstRun(); r; r = runs.GetNextRun()) {
    // A run that does not fit ends the loop without failing; the size check after it decides. With
    // an initialized size of 1500, one 8-sector cluster (4096 bytes) is enough.
    if (r->count > capacity) break;
    uint64_t n = r->count * static_cast<uint64_t>(spc);
    if (n > capacity - read) break;
    uint8_t* at = buffer + read * 512;
    if (r->start == kSparseRunStart) {
      // Written out, since the caller's buffer need not be clear.
      std::memset(at, 0, static_cast<size_t>(n) * 512);
    } else if (!device->ReadSectors(at, start + r->start * spc, n)) {
      return false;
    }
    read += n;
  }
  if (read * 512 < init) return false;  // the runs end before the value does
  if (length) *length = init;
  return true;
}

// False for non-resident data, whose content lies in clusters and not in the record.
bool ReadNtfsResidentData(IStorageDevice* device, CFileNode* node, uint64_t* length, uint8_t* buffer) {
  NtfsRecordSet* set = OpenFileMftRecord(node, device);
  if (!set) return false;
  const uint8_t* a = FindFirstUnnamedData(*set);
  bool ok = a && IsNtfsAttributeResident(a) && CopyResidentValue(a, buffer, kNtfsResidentDataBuffer, length);
  delete set;
  return ok;
}

bool ReadNtfsEfsStream(uint8_t* buffer, CFileNode* node, IStorageDevice* device, uint64_t* length) {
  NtfsRecordSet* set = OpenFileMftRecord(node, device);
  if (!set) return false;
  bool ok = false;
  const uint8_t* a = set->FindAttribute(NTFS_ATTR_LOGGED_UTILITY_STREAM, 0, nullptr, nullptr);
  uint64_t start = 0;
  int spc = 0;
  if (a && node->GetFileSystemInfo(&start, &spc)) {
    uint64_t got = 0;
    if (ReadAttributeValue(a, &got, buffer, start, spc, device)) {
      if (IsNtfsAttributeResident(a)) {
        // The stream starts with its own length, which must match the attribute's: a resident
        // value of 0x2A0 bytes begins A0 02 and six zero bytes. The non-resident case compares all
        // 64 bits at once.
        ok = got >= 8 && ntfs::Rd32(buffer) == GetNtfsAttributeValueLength(a) && ntfs::Rd32(buffer + 4) == 0;
      } else {
        ok = got >= 8 && ntfs::Rd64(buffer) == GetNtfsDataSize(a);
      }
      // Set only on success, whereas the buffer may have been filled even when the result is
      // false.
      if (ok && length) *length = got;
    }
  }
  delete set;
  return ok;
}
