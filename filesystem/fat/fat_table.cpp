#include "filesystem/fat/fat_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filesystem/fat/fat_dir.h"

namespace {

inline uint32_t EntryAt(const uint8_t* table, uint32_t i, BOOL fat32) {
  return fat32 ? FatLe32(table + static_cast<size_t>(i) * 4) : FatLe16(table + static_cast<size_t>(i) * 2);
}

}  // namespace

IRealFATTable::IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : m_device(device), m_firstSector(firstSector), m_sectorCount(sectorCount), m_entryCount(0), m_table(nullptr) {}

IRealFATTable::~IRealFATTable() { std::free(m_table); }

BOOL IRealFATTable::Allocate() {
  m_table = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_sectorCount) * kSectorSize));
  return m_table != nullptr;
}

BOOL IRealFATTable::Load(uint32_t sectorOffset) {
  if (!m_table || !m_device) return FALSE;
  m_bad.Clear();
  if (ReadSectorsKeepingGood(m_device, m_table, m_firstSector + sectorOffset, m_sectorCount, &m_bad)) return TRUE;
  if (m_bad.SectorCount() < m_sectorCount) return TRUE;  // a bad sector costs only its entries
  std::free(m_table);
  m_table = nullptr;
  return FALSE;
}

void IRealFATTable::FillUnreadableFrom(const IRealFATTable& other) {
  if (!m_table || !other.m_table || other.m_sectorCount != m_sectorCount) return;
  CSectorRangeList still;
  for (const SectorRange& r : m_bad.Ranges()) {
    for (uint64_t s = r.first; s < r.first + r.count; ++s) {
      bool otherBad = false;
      for (const SectorRange& o : other.m_bad.Ranges()) otherBad |= s >= o.first && s < o.first + o.count;
      if (otherBad) still.Add(s, 1);
      else std::memcpy(m_table + s * kSectorSize, other.m_table + s * kSectorSize, kSectorSize);
    }
  }
  m_bad = still;
}

CFAT12Table::CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount) {
  if (sectorCount >= 1 && sectorCount <= 12 && Allocate()) Load(0);
}

uint32_t CFAT12Table::GetNextCluster(uint32_t n) {
  if (!m_table) return 0;
  uint64_t off = static_cast<uint64_t>(n) * 3 / 2;
  if (off + 2 > static_cast<uint64_t>(m_sectorCount) * kSectorSize) return 0;
  uint32_t v = FatLe16(m_table + off);
  v = (n & 1) ? (v >> 4) : (v & 0xFFF);
  if (v == 0xFFF) return 0xFFFFFFFF;
  if (v >= 0xFF8) return kFatEndAnswer;
  return v;
}

BOOL CFAT12Table::IsValid() { return m_table && (FatLe32(m_table) & 0x00FFFFF0) == 0x00FFFFF0; }

CFAT16Table::CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount) {
  if (sectorCount >= 12 && sectorCount <= 256) {
    m_entryCount = sectorCount * 256;
    if (Allocate()) Load(0);
  }
}

uint32_t CFAT16Table::GetNextCluster(uint32_t n) {
  if (!m_table || n / 256 >= m_sectorCount) return 0;
  uint32_t v = FatLe16(m_table + static_cast<size_t>(n) * 2);
  if (v == 0xFFFF) return 0xFFFFFFFF;
  if (v >= 0xFFF8) return kFatEndAnswer;
  return v;
}

BOOL CFAT16Table::IsValid() {
  return m_table && FatLe32(m_table) == 0xFFFFFFF8 && FatRangeCheck(m_table, m_entryCount, FALSE);
}

BOOL CFAT16Table::IsSound() {
  return m_table && FatSelfLinkFree(m_table, m_entryCount, FALSE) && FatLoopCheck(m_table, m_entryCount, FALSE);
}

CFAT32Table::CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t sectorCount)
    : IRealFATTable(device, firstSector, sectorCount) {
  if (sectorCount >= 256 && sectorCount <= 128000) {
    m_entryCount = sectorCount * 128;
    if (Allocate()) Load(0);
  }
}

uint32_t CFAT32Table::GetNextCluster(uint32_t n) {
  if (!m_table || n / 128 >= m_sectorCount) return 0;
  return FatLe32(m_table + static_cast<size_t>(n) * 4);
}

BOOL CFAT32Table::IsValid() {
  if (!m_table) return FALSE;
  uint32_t e0 = FatLe32(m_table), e1 = FatLe32(m_table + 4);
  return (e0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (e1 & 0x0FFFFFF8) == 0x0FFFFFF8 &&
         FatRangeCheck(m_table, m_entryCount, TRUE);
}

BOOL CFAT32Table::IsSound() {
  return m_table && FatSelfLinkFree(m_table, m_entryCount, TRUE) && FatLoopCheck(m_table, m_entryCount, TRUE);
}

// Links beyond the table: a copy that holds them is not a FAT of this size.
// A loop (a cluster that follows itself, a cycle, a cross-link) is damage of
// the chains that hold it; the walkers end such a chain where it repeats.
BOOL FatRangeCheck(const uint8_t* table, uint32_t n, BOOL fat32) {
  const uint32_t limit = fat32 ? 0x0FFFFFF7u : 0xFFF7u;
  for (uint32_t i = 2; i < n; ++i) {
    uint32_t v = EntryAt(table, i, fat32);
    if ((v >= n && v < limit) || v == 1) return FALSE;
  }
  return TRUE;
}

BOOL FatSelfLinkFree(const uint8_t* table, uint32_t n, BOOL fat32) {
  for (uint32_t i = 2; i < n; ++i)
    if (EntryAt(table, i, fat32) == i) return FALSE;
  return TRUE;
}

// A chain walk from every cluster that nothing runs into fails on a cluster
// reached from two different clusters and on a cycle. After the range check
// every link is inside the table, so that verdict is: some cluster has two
// predecessors, or some cluster lies on a cycle. With at most one predecessor
// each, a cluster on a cycle is exactly one that no walk from a chain head
// reaches; both tests are linear.
BOOL FatLoopCheck(const uint8_t* table, uint32_t n, BOOL fat32) {
  if (n < 2) return TRUE;
  const uint32_t last = fat32 ? 0x0FFFFFF6u : 0xFFF6u;
  uint32_t* pred = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  uint8_t* reached = static_cast<uint8_t*>(std::calloc(n, 1));
  BOOL ok = pred && reached;
  for (uint32_t i = 2; ok && i < n; ++i) {
    uint32_t v = EntryAt(table, i, fat32);
    if (v < 2 || v > last) continue;
    if (v >= n) { ok = FALSE; break; }  // not after a passed range check
    if (pred[v] == 0) pred[v] = i;
    else if (pred[v] != i) ok = FALSE;
  }
  for (uint32_t i = 2; ok && i < n; ++i) {
    if (pred[i] != 0) continue;
    uint32_t cur = i;
    for (;;) {
      reached[cur] = 1;
      uint32_t v = EntryAt(table, cur, fat32);
      if (v < 2 || v > last || v >= n || reached[v]) break;
      cur = v;
    }
  }
  for (uint32_t i = 2; ok && i < n; ++i)
    if (!reached[i]) ok = FALSE;
  std::free(pred);
  std::free(reached);
  return ok;
}

CDoubleFATTable::~CDoubleFATTable() {
  delete m_first;
  delete m_second;
}

uint32_t CDoubleFATTable::GetNextCluster(uint32_t cluster) {
  if (m_first) return m_first->GetNextCluster(cluster);
  if (m_second) return m_second->GetNextCluster(cluster);
  return 0;
}

IRealFATTable* CreateFatTable(IStorageDevice* device, int fatType, uint64_t firstSector, uint32_t sectorCount) {
  IRealFATTable* t = nullptr;
  switch (fatType) {
    case FS_FAT12: t = new (std::nothrow) CFAT12Table(device, firstSector, sectorCount); break;
    case FS_FAT16: t = new (std::nothrow) CFAT16Table(device, firstSector, sectorCount); break;
    case FS_FAT32: t = new (std::nothrow) CFAT32Table(device, firstSector, sectorCount); break;
    default: return nullptr;
  }
  if (t && !t->IsValid()) {
    delete t;
    t = nullptr;
  }
  return t;
}

CDoubleFATTable* CreateDoubleFatTable(IStorageDevice* device, uint64_t firstFatSector, int fatType,
                                      uint32_t sectorsPerFat, BOOL useFirstCopy, BOOL useSecondCopy) {
  IRealFATTable* first = useFirstCopy ? CreateFatTable(device, fatType, firstFatSector, sectorsPerFat) : nullptr;
  IRealFATTable* second = nullptr;
  const bool firstHasHoles = first && first->UnreadableSectors().SectorCount() > 0;
  if (useSecondCopy && (!first || firstHasHoles || !first->IsSound())) {
    second = CreateFatTable(device, fatType, firstFatSector + sectorsPerFat, sectorsPerFat);
    // Sectors of the first copy that did not read come from the second.
    if (first && second && firstHasHoles) {
      first->FillUnreadableFrom(*second);
      if (second->UnreadableSectors().SectorCount() > 0 || !second->IsSound()) {
        delete second;
        second = nullptr;
      }
    }
    // A copy whose chains loop still serves; a sound one serves better.
    if (first && second) {
      if (second->IsSound()) {
        delete first;
        first = nullptr;
      } else {
        delete second;
        second = nullptr;
      }
    }
  }
  CDoubleFATTable* d = new (std::nothrow) CDoubleFATTable(first, second);
  if (!d) {
    delete first;
    delete second;
  }
  return d;
}
