/*
 * Finds the extension records of a FILE record and presents them with the base record as one set
 * of attributes. The attribute list is read from the record or from its clusters, reduced to one
 * entry per record number, and each number is turned into a sector through the runs of the MFT.
 * NtfsRecordSet takes the resulting list, reads an extension record only when a search gets that
 * far, and changes the caller's record in place until Close. The sector value ~0 stands for
 * "unknown" throughout.
 */
#include "filesystem/ntfs/ntfs_attrlist.h"

#include <cstring>
#include <vector>

#include "filesystem/ntfs/ntfs_bytes.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "storage/ntfs_boot_sector.h"
#include "storage/storage_device.h"

using ntfs::Rd16;
using ntfs::Rd32;

// Returns a new list that the caller owns, or null, never an empty list. The entries carry record
// numbers only; their sectors stay ~0 until ResolveExtensionSectors fills them in.
AttributeList* ReadAttributeListEntries(uint8_t* record, int length, uint64_t start, uint8_t spc,
                                        IStorageDevice* device) {
  if (!record || !ValidateNtfsFileRecord(record, length)) return nullptr;
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return nullptr;  // fix-ups undone by Release on every path
  const uint8_t* a = r.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, 0);
  if (!a) return nullptr;
  const uint8_t* data = nullptr;
  uint64_t dataLen = 0;
  std::vector<uint8_t> buffer;
  if (IsNtfsAttributeResident(a)) {
    uint32_t vlen = 0;
    data = GetNtfsResidentValue(a, &vlen);
    if (!data) return nullptr;
    dataLen = vlen;
  } else {
    int mpLen = 0;
    const uint8_t* mp = GetNtfsMappingPairs(a, &mpLen);
    uint64_t init = GetNtfsInitializedSize(a), alloc = GetNtfsAllocatedSize(a);
    if (!mp || mpLen <= 0 || init == 0 || alloc < init) return nullptr;
    if (alloc > kMaxAttributeListBytes) return nullptr;
    // Zero-filled because clusters that are sparse or do not get read leave their part untouched;
    // the walk below stops at a type of 0.
    buffer.assign(static_cast<size_t>(alloc), 0);
    ReadNonResidentAttributeValue(mp, mpLen, buffer.data(), static_cast<unsigned>(alloc), start, spc, device);
    data = buffer.data();
    dataLen = init;
  }
  AttributeList* list = new AttributeList;
  // An entry is read up to byte 21: type at 0, its own length at 4, the low 32 bits of the record
  // number at 16 and the high 16 bits at 20. Hence at least 22 bytes must be left.
  uint64_t pos = 0;
  // Bounded: every entry advances by its non-zero length.
  while (pos + 22 <= dataLen) {
    const uint8_t* e = data + pos;
    uint32_t type = Rd32(e);
    uint16_t len = Rd16(e + 4);
    if (type == 0 || len == 0) break;
    AttributeListEntry entry;
    entry.u64Sector = ~0ULL;
    entry.dwRecordLow = Rd32(e + 16);
    entry.wRecordHigh = Rd16(e + 20);
    // One extension record can hold several attributes, each with an entry of its own; the record
    // is wanted once.
    bool seen = false;
    for (const AttributeListEntry& x : *list) {
      if (x.RecordNumber() == entry.RecordNumber()) {
        seen = true;
        break;
      }
    }
    if (!seen) list->push_back(entry);
    pos += len;
  }
  // Only now, since a resident value was read straight out of the record.
  r.Release();
  if (list->empty()) {
    delete list;
    return nullptr;
  }
  return list;
}

// Reads whole runs in order until one does not fit in the buffer. Sparse runs are skipped but
// still take up their space, so the caller clears the buffer beforehand.
bool ReadNonResidentAttributeValue(const uint8_t* pairs, int pairsLength, uint8_t* buffer, unsigned bufferLength,
                                   uint64_t start, int spc, IStorageDevice* device) {
  NtfsRunList runs;
  DecodeNtfsMappingPairs(pairs, pairsLength, runs);
  if (!buffer || !device || spc <= 0) return true;
  uint64_t capacity = bufferLength / 512;  // whole sectors that fit
  uint64_t done = 0;
  for (NtfsRunList::const_iterator it = runs.Begin(); it != runs.End(); ++it) {
    // Checked before the multiplication, so that a huge run length cannot overflow it.
    if (it->length > capacity) break;
    uint64_t n = it->length * static_cast<uint64_t>(spc);
    if (n > capacity - done) break;
    if (it->lcn != ~0ULL) device->ReadSectors(buffer + done * 512, start + it->lcn * spc, n);
    done += n;
  }
  return true;
}

// Example with 2 sectors per record, 8 per cluster and a partition at 2048: record 5 begins at
// sector 10 of the MFT, which is cluster 1, sector 2. If that cluster lies at LCN 101, the result
// is 2048 + 808 + 2 = 2858. The 48-bit limit on the number keeps the product with the record size
// inside 64 bits.
uint64_t MftRecordNumberToSector(uint64_t rn, uint8_t spc, uint64_t start, const NtfsRunList& runs,
                                 uint8_t spr) {
  if (spc == 0 || spr == 0 || rn > 0x0000FFFFFFFFFFFFULL) return ~0ULL;
  uint64_t s = rn * spr;
  uint64_t lcn = runs.VcnToLcn(s / spc);
  if (lcn == ~0ULL) return ~0ULL;
  return start + lcn * spc + s % spc;
}

// The inverse of MftRecordNumberToSector: 2858 gives offset 810, LCN 101, VCN 1, MFT sector 10 and
// so record 5. Sector 2859 gives MFT sector 11, which starts no record, and the answer is ~0.
uint64_t MftSectorToRecordNumber(uint8_t spc, uint64_t sector, const MFTRecordInfo& info, uint64_t start) {
  if (spc == 0 || info.bySectorsPerRecord == 0 || sector < start) return ~0ULL;
  uint64_t d = sector - start;
  uint64_t vcn = info.runs.LcnToVcn(d / spc);
  if (vcn == ~0ULL) return ~0ULL;
  uint64_t s = vcn * spc + d % spc;
  if (s % info.bySectorsPerRecord != 0) return ~0ULL;
  return s / info.bySectorsPerRecord;
}

void ResolveExtensionSectors(AttributeList* list, uint8_t spc, uint64_t start, const NtfsRunList& runs,
                             uint8_t spr) {
  if (!list) return;
  for (AttributeListEntry& e : *list) e.u64Sector = MftRecordNumberToSector(e.RecordNumber(), spc, start, runs, spr);
}

// The list also names the base record for attributes it holds itself. Left in, it would be loaded
// as its own extension and its attributes would be counted twice.
void DropUnusableExtensions(AttributeList* list, uint64_t baseSector) {
  if (!list) return;
  list->remove_if([&](const AttributeListEntry& e) { return e.u64Sector == ~0ULL || e.u64Sector == baseSector; });
}

// The sectors must be resolved before the drop, which would otherwise remove every entry as
// unknown. The returned list can be empty; the caller owns it.
AttributeList* CollectExtensionRecordSectors(uint8_t* record, int length, uint64_t baseSector, uint8_t spc,
                                             uint64_t start, IStorageDevice* device, const NtfsRunList& runs,
                                             uint8_t spr) {
  AttributeList* list = ReadAttributeListEntries(record, length, start, spc, device);
  if (!list) return nullptr;
  ResolveExtensionSectors(list, spc, start, runs, spr);
  DropUnusableExtensions(list, baseSector);
  return list;
}

void FreeExtensionList(AttributeList* list) { delete list; }

uint8_t* NtfsExtensionRecord::Load() {
  if (m_loaded) return m_buffer;
  if (static_cast<int64_t>(m_sector) < 0) return nullptr;
  // Set before the read, so the device is tried once. Later calls return the same buffer even if
  // the record was bad, which is why callers also ask IsValid.
  m_loaded = true;
  m_buffer = new uint8_t[m_size];
  std::memset(m_buffer, 0, static_cast<size_t>(m_size));
  if (m_device) m_device->ReadSectors(m_buffer, m_sector, static_cast<uint64_t>(m_size / 512));
  NtfsFileRecord copy;
  if (copy.Open(m_buffer, m_size, true)) {
    m_valid = true;
    if (copy.FixupsApplied()) ApplyNtfsFixups(m_buffer, m_size);
  }
  copy.Release();
  return m_buffer;
}

// The record is not copied: it must outlive the set or be handed over with AdoptBuffer, because
// Close writes to it again. For an invalid record HasRecord stays false.
void NtfsRecordSet::Open(uint8_t* record, int length, uint64_t sector, IStorageDevice* device,
                         const AttributeList* extensions) {
  Close();
  m_length = length;
  m_sector = sector;
  m_device = device;
  if (!record || !ValidateNtfsFileRecord(record, length)) return;
  m_fixed = ApplyNtfsFixups(record, length);
  m_record = record;
  // Extension records are as large as the base record says records are
  // (1024 bytes unless the volume uses 512-, 2048- or 4096-byte records).
  int size = static_cast<int>(ntfs::Rd32(record + 28));
  if (!IsUsableNtfsFileRecordSize(size) || size > length) size = 1024;
  if (extensions) {
    // Nothing is read yet; FindAttribute loads these on demand.
    for (const AttributeListEntry& e : *extensions)
      m_extensions.push_back(new NtfsExtensionRecord(device, e.u64Sector, e.RecordNumber(), size));
  }
}

// Also ends the life of attribute pointers that FindAttribute returned from extension records.
void NtfsRecordSet::Close() {
  if (m_record && m_fixed) UndoNtfsFixups(m_record, m_length);
  m_record = nullptr;
  m_fixed = false;
  for (NtfsExtensionRecord* x : m_extensions) delete x;
  m_extensions.clear();
}

bool NtfsRecordSet::IsInUse() const { return m_record && IsNtfsRecordInUse(m_record); }

const uint8_t* NtfsRecordSet::FindAttribute(uint32_t type, int index, int* offset, uint64_t* sector) {
  if (!m_record || index < 0) return nullptr;
  const uint8_t* a = FindNtfsAttribute(m_record, type, index, m_length);
  if (a) {
    if (offset) *offset = static_cast<int>(a - m_record);
    if (sector) *sector = m_sector;
    return a;
  }
  // Indexes run on from record to record. With 2 attributes of the type in the base and 3 in the
  // first extension, index 4 is number 2 (from 0) of that extension. Unusable extensions add
  // nothing to the count.
  int count = CountNtfsAttributes(m_record, type, m_length);
  for (NtfsExtensionRecord* x : m_extensions) {
    uint8_t* buf = x->Load();
    if (!buf || !x->IsValid()) continue;
    int n = CountNtfsAttributes(buf, type, x->Size());
    if (index < count + n) {
      a = FindNtfsAttribute(buf, type, index - count, x->Size());
      if (a) {
        if (offset) *offset = static_cast<int>(a - buf);
        if (sector) *sector = x->Sector();
      }
      return a;
    }
    count += n;
  }
  return nullptr;
}

bool ReadNtfsVolumeLabel(IStorageDevice* device, uint64_t mftSector, char* label, int spr, bool asName) {
  if (!device || static_cast<int64_t>(mftSector) < 0) return false;
  // At most 8 sectors, which just fill the 4096-byte buffer.
  if (spr != 1 && spr != 2 && spr != 4 && spr != 8) return false;
  uint8_t buf[4096];
  std::memset(buf, 0, sizeof(buf));
  if (!device->ReadSectors(buf, mftSector + 3 * spr, spr < 2 ? 2 : spr)) return false;
  // True means that the record was read, not that a label was found; the caller clears label first
  // and looks at its first character.
  ReadNtfsVolumeLabelFromRecord(buf, label, spr * 512 > 1024 ? spr * 512 : 1024, asName);
  return true;
}
