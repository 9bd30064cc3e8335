#include "scan/ntfs_search_controller.h"

#include <cstring>
#include <memory>
#include <new>

#include "filesystem/irsdata.h"
#include "storage/ntfs_boot_sector.h"
#include "filesystem/ntfs/ntfs_found_builder.h"
#include "filesystem/ntfs/ntfs_index.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "scan/intelligent_search_controller.h"
#include "scan/ntfs_mft_tracker.h"
#include "scan/ntfs_system_file_evidence.h"
#include "scan/file_system_collectors.h"
#include "scan/raw_analyser.h"
#include "scan/raw_file_info_container.h"
#include "scan/sector_prefetch.h"
#include "storage/le_bytes.h"
#include "storage/partition_device.h"
#include "storage/scan_settings.h"

namespace {

const uint32_t kIndxBytes = 4096;
// FILE records are 1024 bytes, or 2048/4096 on volumes of larger sectors.
const uint32_t kFileBytes = kNtfsLargestRecordSize;

struct IndxCarry {
  uint8_t data[kIndxBytes];
  bool held = false;
  uint64_t sector = ~0ULL;
  uint32_t count = 0;
};

struct FileCarry {
  uint8_t data[kFileBytes];  // the held first sectors, then room for the rest
  bool held = false;
  uint64_t sector = ~0ULL;
  uint32_t have = 0;   // bytes held
  uint32_t bytes = 0;  // the record's size
};

IndxCarry& TheIndxCarry() {
  static IndxCarry c;
  return c;
}

FileCarry& TheFileCarry() {
  static FileCarry c;
  return c;
}

using lebytes::Le32;
const uint32_t kFileMagic = 0x454C4946;  // "FILE"
const uint32_t kIndxMagic = 0x58444E49;  // "INDX"
const uint32_t kRstrMagic = 0x52545352;  // "RSTR"

void PutLe64(uint8_t* b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

void CNTFSSearchController::ResetCarries() {
  TheIndxCarry().held = false;
  TheIndxCarry().sector = ~0ULL;
  TheIndxCarry().count = 0;
  TheFileCarry().held = false;
  TheFileCarry().sector = ~0ULL;
  NtfsLogFileAnalyser::ResetCarry();
}

CNTFSSearchController::CNTFSSearchController()
    : m_dwBlockSectors(0), m_pDevice(nullptr), m_pContainer(nullptr), m_u64DeviceSectors(0) {}

CNTFSSearchController::~CNTFSSearchController() {
  FreeScanState();
  for (MFTRecordInfo* m : m_mftRecords) delete m;
}

void CNTFSSearchController::SetDevice(IStorageDevice* device) {
  m_pDevice = device;
  m_pCache = dynamic_cast<CStorageDeviceWithCache*>(device);
  m_u64DeviceSectors = device ? device->GetTotalSectors() : 0;
}

void CNTFSSearchController::BeginSearch() {
  // Carries of an earlier scan belong to another device or another pass.
  ResetCarries();
  m_attrDef.reset(new NtfsSystemFileMatcher(NtfsSystemFileMatcher::AttrDef));
  m_upcase.reset(new NtfsSystemFileMatcher(NtfsSystemFileMatcher::UpCase));
  m_logFile.reset(new NtfsLogFileAnalyser(&m_candidates, m_u64DeviceSectors));
  m_tracker.reset(new NtfsMftTracker(&m_mftRecords, &m_candidates, m_u64DeviceSectors));
  m_readBuffer.assign(static_cast<size_t>(m_dwBlockSectors ? m_dwBlockSectors : 1000) * 512, 0);
}

void CNTFSSearchController::FreeScanState() {
  m_tracker.reset();
  m_attrDef.reset();
  m_upcase.reset();
  m_logFile.reset();
  std::vector<uint8_t>().swap(m_readBuffer);
  m_indexRecords.clear();
  for (auto& kv : m_folderRecords)
    for (FolderRecordInfo* f : kv.second) delete f;
  m_folderRecords.clear();
  FoundFileEntryList().swap(m_foundFiles);
}

size_t CNTFSSearchController::IndexRecordCount() const {
  size_t n = 0;
  for (const auto& kv : m_indexRecords) n += kv.second.size();
  return n;
}

size_t CNTFSSearchController::FolderRecordCount() const {
  size_t n = 0;
  for (const auto& kv : m_folderRecords) n += kv.second.size();
  return n;
}

void CNTFSSearchController::ReadBlock(uint64_t first, uint64_t count) {
  uint8_t* buf = m_readBuffer.data();
  if (m_pDevice && m_pDevice->ReadSectors(buf, first, count)) return;
  // Unreadable sectors count as zeros, never as what the buffer held before.
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* p = buf + 512 * i;
    if (!m_pDevice || !m_pDevice->ReadSectors(p, first + i, 1)) std::memset(p, 0, 512);
  }
}

BOOL CNTFSSearchController::AnalyzeBlock(uint64_t first, uint64_t count, SearchStats* stats) {
  if (!m_tracker) BeginSearch();
  // The driver's cache holds the block already: look at it in place.
  const uint8_t* buf = m_pCache ? m_pCache->PeekLoadedSectors(first, count) : nullptr;
  if (!buf) {
    if (count * 512 > m_readBuffer.size()) m_readBuffer.resize(static_cast<size_t>(count) * 512);
    ReadBlock(first, count);
    buf = m_readBuffer.data();
  }
  const SCAN_SETTINGS* settings = GetScanSettings();
  const IndxCarry& indxCarry = TheIndxCarry();
  const FileCarry& fileCarry = TheFileCarry();
  int64_t boots = 0, files = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t s = first + i;
    const uint8_t* p = buf + 512 * i;
    PrefetchSectorAhead(buf, i, count, kFirstAndLastLines);
    // Most sectors begin no record, are no boot sector (whose bytes 14 to 16
    // are zero; tested before its last line is read) and continue nothing
    // held: of the tests below only the system-file images can take them.
    const uint32_t magic = Le32(p);
    const bool mayBeBoot = p[0x0E] == 0 && p[0x0F] == 0 && p[0x10] == 0 && p[510] == 0x55 && p[511] == 0xAA;
    if (magic != kFileMagic && magic != kIndxMagic && magic != kRstrMagic && !mayBeBoot && !indxCarry.held &&
        !fileCarry.held && !m_tracker->IsGroupOpen()) {
      OfferSystemFileSector(s, p);
      continue;
    }
    uint64_t left = (count - i) * 512;
    uint32_t span = static_cast<uint32_t>(left < 8192 ? left : 8192);
    // Every boot sector ends in 55 AA: test that before the full check.
    if (p[510] == 0x55 && p[511] == 0xAA && IsValidNtfsBootSector(p)) {
      if (settings->bUseBootRecords) {
        CNTFSDBR boot;
        boot.Assign(p);
        SectorElapsedTrace trace("AnalyzeNTFSDBRSector", static_cast<int64_t>(s));
        AnalyzeNTFSDBRSector(s, boot);
        ++boots;
      }
    } else if (span >= 4096 && p[0] == 'R' && NtfsLogFileAnalyser::IsRestartPage(p)) {
      SectorElapsedTrace trace("AnalyzeRSTRRecord", static_cast<int64_t>(s));
      m_logFile->AnalyzeRSTRRecord(s);
    } else {
      AnalyzeIndexRecordSector(s, p, span);
    }
    if (AnalyzeNTFSFileRecordSector(s, p, span) == 0) ++files;
    OfferSystemFileSector(s, p);
  }
  m_logFile->ScanBlock(buf, first, count);
  if (stats) {
    stats->NTFSBootRecords += boots;
    stats->BlockCounters[4] += boots;
    stats->NTFSFileRecords += files;
    stats->TotalFilesFound += files;
    stats->BlockCounters[7] += files;
    stats->BlockCounters[5] = files;
  }
  return TRUE;
}

void CNTFSSearchController::AnalyzeZeroBlocks(uint64_t first, uint64_t blocks, uint32_t blockSectors,
                                              SearchStats* stats) {
  if (!m_tracker) BeginSearch();
  // With no record, index page, log page or record group carried over, a
  // zero sector takes the first test's road: it begins nothing and is no
  // system file's sector (when no image sector is all zeros), and a block of
  // them counts no record.
  static const bool zerosMatchNoImage = [] {
    const uint8_t zeros[512] = {};
    return NtfsSystemFileMatcher::MatchingKinds(zeros) == 0;
  }();
  const uint64_t fed = FeedZeroBlocksWhile(this, first, blocks, blockSectors, stats, [&](uint64_t) {
    return !zerosMatchNoImage || TheIndxCarry().held || TheFileCarry().held || m_tracker->IsGroupOpen() ||
           NtfsLogFileAnalyser::HoldsCarry();
  });
  if (fed < blocks && stats) stats->BlockCounters[5] = 0;
}

void CNTFSSearchController::OfferSystemFileSector(uint64_t s, const uint8_t* p) {
  // Both images are tested in one go: almost every sector is of neither.
  const unsigned kinds = NtfsSystemFileMatcher::MatchingKinds(p);
  if (!kinds) return;
  for (NtfsSystemFileMatcher* m : {m_attrDef.get(), m_upcase.get()})
    if (kinds & (1u << m->GetKind())) m->AddMatchingSector(s);
}

// ---------------------------------------------------------------- boot sectors

void CNTFSSearchController::AnalyzeNTFSDBRSector(uint64_t s, const CNTFSDBR& boot) {
  int64_t t = static_cast<uint32_t>(boot.GetTotalSectors());
  int64_t si = static_cast<int64_t>(s);
  std::unique_ptr<CSearchedNTFSPartitionInfo> b(
      BuildPartitionInfoAccordingtoDBR(boot, si - t, NTFS_EVIDENCE_LAST_DBR, m_u64DeviceSectors));
  if (b) {
    bool backup;
    {
      SectorElapsedTrace trace("IsBackupDBR(__int64 i64CurSector, CNTFSDBR *pDBR)", si);
      backup = IsBackupDBR(b.get());
    }
    if (backup) {
      // s is the backup of a volume already known: withdraw the backup reading
      // its first boot sector proposed one volume length earlier (none below 0).
      if (b->m_u64DataAreaStartSector >= static_cast<uint64_t>(t)) {
        b->m_u64DataAreaStartSector -= static_cast<uint64_t>(t);
        m_candidates.EditCandidateFlags(b.get(), 0, NTFS_EVIDENCE_LAST_DBR);
      }
      return;
    }
    {
      SectorElapsedTrace trace("AdjustPartitionSizeAccordingtoDBR", si);
      AdjustPartitionSizeAccordingtoDBR(b.get());
    }
    // The copy at a volume's last sector, its first one lost: it speaks for
    // the volume that ends there (which has its bit and length now), never
    // for one starting at s.
    if (EndsEarlierVolume(s, boot, b.get())) {
      auto range = m_candidates.SameKey(b.get());
      for (auto it = range.first; it != range.second; ++it)
        if (it->second->m_u64VolumeSerialNumber == 0)
          it->second->m_u64VolumeSerialNumber = b->m_u64VolumeSerialNumber;
      return;
    }
    m_candidates.Insert(b.release());
  }
  if (CSearchedNTFSPartitionInfo* a = BuildPartitionInfoAccordingtoDBR(boot, si, NTFS_EVIDENCE_FIRST_DBR, m_u64DeviceSectors))
    m_candidates.Insert(a);
}

bool CNTFSSearchController::IsBackupDBR(const CSearchedNTFSPartitionInfo* b) {
  bool answer = false;
  auto range = m_candidates.SameKey(b);
  for (auto it = range.first; it != range.second; ++it) {
    CSearchedNTFSPartitionInfo* c = it->second;
    if ((c->m_dwPartitionSectors == b->m_dwPartitionSectors && c->m_u64VolumeSerialNumber == b->m_u64VolumeSerialNumber) ||
        (c->m_dwEvidenceFlags & NTFS_EVIDENCE_FIRST_DBR))
      answer = true;
    c->m_dwEvidenceFlags |= NTFS_EVIDENCE_LAST_DBR;
  }
  return answer;
}

bool CNTFSSearchController::EndsEarlierVolume(uint64_t s, const CNTFSDBR& boot, const CSearchedNTFSPartitionInfo* b) {
  // A volume at s - total must already be evidenced by more than boot
  // sectors ($MFT, $MFTMirr, folders, $LogFile pages).
  bool earlier = false;
  auto range = m_candidates.SameKey(b);
  for (auto it = range.first; it != range.second; ++it) {
    const CSearchedNTFSPartitionInfo* c = it->second;
    if (!(c->m_dwEvidenceFlags & ~(NTFS_EVIDENCE_FIRST_DBR | NTFS_EVIDENCE_LAST_DBR))) continue;
    earlier = true;
    if (c->m_u64VolumeSerialNumber != 0 && c->m_u64VolumeSerialNumber == boot.GetVolumeSerialNumber()) return true;
  }
  if (!earlier) return false;
  // A volume of its own at s has its $MFT (or at least its mirror) where its
  // boot sector puts them: such a volume is always kept.
  const uint64_t spc = boot.GetSectorsPerCluster();
  return !HoldsFileRecord(s, boot.GetMftLcn(), spc) && !HoldsFileRecord(s, boot.GetMftMirrLcn(), spc);
}

bool CNTFSSearchController::HoldsFileRecord(uint64_t first, uint64_t lcn, uint64_t spc) {
  if (spc == 0 || lcn > (~0ULL - first) / spc) return false;
  const uint64_t at = first + lcn * spc;
  if (at >= m_u64DeviceSectors) return false;
  // Unknown when nothing can be read: the volume is kept.
  if (!m_pDevice) return true;
  uint8_t sector[512];
  if (!m_pDevice->ReadSectors(sector, at, 1)) return true;
  return Le32(sector) == kFileMagic;
}

void CNTFSSearchController::AdjustPartitionSizeAccordingtoDBR(const CSearchedNTFSPartitionInfo* b) {
  // The boot sector's length rules over one reckoned from the device's end
  // or from $Bitmap (whole clusters, rounded up to 64 of them); a candidate
  // with a first boot sector of its own never gets here.
  auto range = m_candidates.SameKey(b);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->m_dwPartitionSectors == 0 || !(it->second->m_dwEvidenceFlags & NTFS_EVIDENCE_FIRST_DBR)) {
      it->second->m_dwPartitionSectors = b->m_dwPartitionSectors;
      it->second->m_u64TotalClusters = b->m_u64TotalClusters;
    }
  }
}

// ---------------------------------------------------------------- INDX

void CNTFSSearchController::AnalyzeIndexRecordSector(uint64_t s, const uint8_t* data, uint32_t span) {
  IndxCarry& carry = TheIndxCarry();
  if (carry.held) {
    uint64_t next = carry.sector + carry.count;
    if (s < next) return;
    carry.held = false;
    uint32_t missing = 8 - carry.count;
    if (s == next && span >= missing * 512) {
      std::memcpy(carry.data + 512 * carry.count, data, 512 * static_cast<size_t>(missing));
      AnalyzeIndexRecord(carry.data, carry.sector, kIndxBytes);
      return;
    }
  } else if (span < kIndxBytes && data[0] == 'I' && std::memcmp(data, "INDX", 4) == 0) {
    carry.held = true;
    carry.sector = s;
    carry.count = span / 512;
    std::memcpy(carry.data, data, span);
    return;
  }
  if (data[0] != 'I' || std::memcmp(data, "INDX", 4) != 0) return;
  // Validate over the bytes held, never past them.
  uint8_t record[kIndxBytes];
  uint32_t length = span < kIndxBytes ? span : kIndxBytes;
  std::memcpy(record, data, length);
  AnalyzeIndexRecord(record, s, static_cast<int>(length));
}

void CNTFSSearchController::AnalyzeIndexRecord(uint8_t* record, uint64_t s, int length) {
  IndexRecordInfo info;
  if (!ParseIndexRecordInfo(record, s, info, length)) return;
  auto folders = m_folderRecords.find(info.u64ParentFolder);
  if (folders != m_folderRecords.end())
    for (const FolderRecordInfo* f : folders->second) ProposeFromFolder(f, info.u64Sector, info.u64Vcn);
  m_indexRecords[info.u64ParentFolder].push_back(IndexEntry{info.u64Sector, info.u64Vcn, info.u64Lsn});
}

void CNTFSSearchController::ProposeFromFolder(const FolderRecordInfo* folder, uint64_t indexSector, uint64_t vcn) {
  uint64_t n = folder->VcnToLcn(vcn);
  if (n == ~0ULL) return;
  CSearchedNTFSPartitionInfo* p = BuildPartitionInfoAccordingtoFileRecord(
      indexSector, n, folder->dwSectorsPerCluster, NTFS_EVIDENCE_FOLDERS, m_u64DeviceSectors);
  if (!p) return;
  if (m_candidates.AddFolderMatch(p))
    delete p;
  else
    m_candidates.Insert(p);
}

// ---------------------------------------------------------------- FILE

int CNTFSSearchController::AnalyzeNTFSFileRecordSector(uint64_t s, const uint8_t* data, uint32_t span) {
  FileCarry& carry = TheFileCarry();
  uint8_t record[kFileBytes];
  if (carry.held) {
    const uint64_t next = carry.sector + carry.have / 512;
    // The held record's own sectors, still in the block that began it.
    if (s < next && s > carry.sector) return 2;
    carry.held = false;
    const uint32_t missing = carry.bytes - carry.have;
    if (s == next && span >= missing) {
      std::memcpy(carry.data + carry.have, data, missing);
      std::memcpy(record, carry.data, carry.bytes);
      return AnalyzeWholeFileRecord(record, carry.sector, carry.bytes, true);
    }
  }
  const bool file = data[0] == 'F' && std::memcmp(data, "FILE", 4) == 0;
  // The header check reads only the first 48 bytes; it judges the counts
  // against a whole record of the size its update sequence gives.
  const uint32_t bytes = file ? static_cast<uint32_t>(NtfsFileRecordBytes(data)) : kNtfsDefaultRecordSize;
  if (file && span < bytes && CheckNtfsFileRecordHeader(data, static_cast<int>(bytes))) {
    carry.held = true;
    carry.sector = s;
    carry.have = span;
    carry.bytes = bytes;
    std::memcpy(carry.data, data, span);
    return 1;
  }
  // The tracker must see invalid sectors only while a group is open.
  if (!file && !m_tracker->IsGroupOpen()) return 2;
  const bool complete = span >= bytes;
  std::memcpy(record, data, complete ? bytes : span);
  if (!complete) std::memset(record + span, 0, bytes - span);
  return AnalyzeWholeFileRecord(record, s, bytes, complete);
}

namespace {

enum SystemFileOfInterest { kOtherFile, kLogFile, kAttrDefFile, kUpCaseFile };

// From one opening of a valid record: its system-file number
// (GetNtfsSystemFileNumber) and whether it is $LogFile, $AttrDef or $UpCase,
// as IsNtfsSystemFileRecord tells.
struct RecordFacts {
  int systemFileNumber = -1;
  SystemFileOfInterest which = kOtherFile;
};

RecordFacts FactsOfRecord(uint8_t* record, int length) {
  RecordFacts facts;
  NtfsFileRecord r;
  if (!r.Open(record, length, false)) return facts;
  facts.systemFileNumber = GetNtfsSystemFileNumber(r);
  const uint8_t* si = r.FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, 0);
  if (si && (GetNtfsStdInfoAttributes(si) & 0x06) == 0x06) {
    if (const uint8_t* fn = r.FindAttribute(NTFS_ATTR_FILE_NAME, 0)) {
      if (NtfsFileNameEquals(fn, u"$LogFile")) facts.which = kLogFile;
      else if (NtfsFileNameEquals(fn, u"$AttrDef")) facts.which = kAttrDefFile;
      else if (NtfsFileNameEquals(fn, u"$UpCase")) facts.which = kUpCaseFile;
    }
  }
  r.Release();
  return facts;
}

}  // namespace

int CNTFSSearchController::AnalyzeWholeFileRecord(uint8_t* record, uint64_t at, uint32_t bytes, bool complete) {
  const int length = static_cast<int>(bytes);
  bool valid = complete && ValidateNtfsFileRecord(record, length);
  // The record is opened once for what the tracker and the analysis ask of it.
  const RecordFacts facts = valid ? FactsOfRecord(record, length) : RecordFacts();
  m_tracker->OnRecordOfNumber(record, at, valid, bytes / 512, facts.systemFileNumber);
  if (!valid) return 2;
  SectorElapsedTrace trace("AnalyzeNTFSFileRecordSector begin", static_cast<int64_t>(at));
  AnalyzeFileRecord(record, at, length, facts.which);
  return 0;
}

void CNTFSSearchController::AnalyzeFileRecord(uint8_t* record, uint64_t s, int length, int which) {
  if (IsNtfsFolderWithIndexAllocation(record, length)) {
    SectorElapsedTrace trace("AnalyzeFolderFileRecordHavingIndexAllocation", static_cast<int64_t>(s));
    AnalyzeFolderFileRecordHavingIndexAllocation(record, s, length);
    return;
  }
  if (which == kLogFile) {
    m_logFile->OfferLogFileRecord(record, s, length);
  } else if (which == kAttrDefFile) {
    m_attrDef->OfferRecord(record, s, length);
  } else if (which == kUpCaseFile) {
    m_upcase->OfferRecord(record, s, length);
  } else {
    SectorElapsedTrace trace("AnalyzeNTFSDBRSector", static_cast<int64_t>(s));
    AnalyzeOrdinaryFileRecord(record, s, length);
  }
}

void CNTFSSearchController::AnalyzeFolderFileRecordHavingIndexAllocation(uint8_t* record, uint64_t s, int length) {
  std::unique_ptr<FolderRecordInfo> held(new FolderRecordInfo());
  if (!ParseFolderRecordInfo(record, s, *held, length)) return;
  m_folderRecords[held->u64FolderNumber].push_back(held.get());
  FolderRecordInfo* f = held.release();
  {
    SectorElapsedTrace trace("BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation",
                             static_cast<int64_t>(s));
    BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(f);
  }
  m_fileRecordRuns.push_back(NtfsFileRecordRun{s, 1, static_cast<uint8_t>(length / 512)});
}

void CNTFSSearchController::BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(
    const FolderRecordInfo* folder) {
  auto it = m_indexRecords.find(folder->u64FolderNumber);
  if (it == m_indexRecords.end()) return;
  for (const IndexEntry& e : it->second) {
    DWORD start = GetTickCount();
    ProposeFromFolder(folder, e.u64Sector, e.u64Vcn);
    DWORD elapsed = GetTickCount() - start;
    if (elapsed > 30)
      ElapsedTrace("BuildPartitionInfoAccordingtoFileRecord(pIndexRecordInfo->u64Sector, s64ClusterNO)", elapsed);
  }
}

void CNTFSSearchController::AnalyzeOrdinaryFileRecord(uint8_t* record, uint64_t s, int length) {
  if (IsNtfsExtensionRecord(record)) return;
  if (m_tracker->IsMftListFull()) return;
  if (m_logFile->LogFileRecordCount() >= kNtfsEvidenceListCap) return;
  const uint8_t spr = static_cast<uint8_t>(length / 512);
  if (m_fileRecordRuns.empty() || !m_fileRecordRuns.back().Extend(s, spr))
    m_fileRecordRuns.push_back(NtfsFileRecordRun{s, 1, spr});
  FoundFileEntry e;
  if (MakeFoundFileEntryFromFileRecord(record, s, e, length)) m_foundFiles.push_back(e);
}

// ---------------------------------------------------------------- end of scan

void CNTFSSearchController::EndSearch() {
  SectorElapsedTrace trace("EndSearch", 0);
  const SCAN_SETTINGS* settings = GetScanSettings();
  NtfsCandidateSet::Map& map = m_candidates.Items();
  size_t n = map.size();
  size_t i = 0;
  for (auto it = map.begin(); it != map.end(); ++i) {
    CSearchedNTFSPartitionInfo* c = it->second;
    if (m_attrDef) m_attrDef->Evaluate(c);
    if (m_upcase) m_upcase->Evaluate(c);
    if (m_logFile) m_logFile->Evaluate(c);
    if (c->m_u64MftSector != ~0ULL) {
      c->m_bUseMft = settings->bUseMftFile;
      c->m_bMftOnly = settings->bShowMftOnlyFiles;
    }
    auto term = [](uint64_t count, int64_t full) -> uint64_t {
      int64_t t = static_cast<int64_t>(count) / full * 10;
      return t >= 10 ? 10 : 0;
    };
    const int64_t fullLog = m_logFile ? static_cast<int64_t>(m_logFile->FullLogPageCount(c)) : 10000;
    uint64_t w = NtfsEvidenceWeight(c->m_dwEvidenceFlags) + term(c->m_u64UpcaseMatch, 256) +
                 term(c->m_u64LogFileMatch, fullLog) + term(c->m_u64AttrDefMatch, 5);
    c->m_u64Weight = w;
    if (n > 1000 && i >= 1000 && w <= 10) {
      delete c;
      it = map.erase(it);
      continue;
    }
    c->m_u64PartitionStartSector = c->m_u64DataAreaStartSector;
    CountFilesMatch(m_foundFiles, m_pContainer, c);
    ++it;
  }
  if (map.size() >= 50) {
    for (auto it = map.begin(); it != map.end();) {
      CSearchedNTFSPartitionInfo* c = it->second;
      if (c->m_dwEvidenceFlags == NTFS_EVIDENCE_FOLDERS && c->m_u64FoldersMatch == 0 && c->m_u64FilesMatch == 0) {
        delete c;
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
  FreeScanState();
}

void CNTFSSearchController::CollectPartitions(SearchedPartitionList& list) {
  // The records go to the caller: the set forgets them as it hands them out
  // (room first, so that none is held by both).
  list.reserve(list.size() + m_candidates.Items().size());
  for (auto& kv : m_candidates.Items()) list.push_back(kv.second);
  m_candidates.Items().clear();
}

void CNTFSSearchController::SaveState(IRSData* rs) {
  uint8_t b[8];
  PutLe64(b, m_mftRecords.size());
  rs->Write(b, 8);
  for (const MFTRecordInfo* m : m_mftRecords) m->Save(rs);
  PutLe64(b, m_fileRecordRuns.size());
  rs->Write(b, 8);
  for (const NtfsFileRecordRun& r : m_fileRecordRuns) r.Save(rs);
}

void CNTFSSearchController::LoadState(IRSData* rs) {
  uint8_t b[8];
  rs->Read(b, 8);
  int64_t n = static_cast<int64_t>(GetLe64(b));
  for (int64_t i = 0; i < n; ++i) {
    std::unique_ptr<MFTRecordInfo> m(new MFTRecordInfo());
    m->Load(rs);
    m_mftRecords.push_back(m.release());
  }
  rs->Read(b, 8);
  n = static_cast<int64_t>(GetLe64(b));
  for (int64_t i = 0; i < n; ++i) {
    NtfsFileRecordRun r;
    r.Load(rs);
    m_fileRecordRuns.push_back(r);
  }
}

CFileSystemNode* CNTFSSearchController::BuildFileSystem(CSearchedPartitionInfo* partition, IStorageDevice* disk,
                                                        int partitionIndex, IDIRBuildCallback* callback) {
  NtfsScanEvidence evidence;
  evidence.pMftRecords = &m_mftRecords;
  evidence.pRecordRuns = &m_fileRecordRuns;
  NtfsFoundTreeBuilder builder;
  // An iterator of this build's own: trees of other partitions may be built at the same time.
  ListIterator<CRawFileInfo*> hits(m_pContainer ? &m_pContainer->Hits() : nullptr);
  return builder.Run(evidence, partition, m_pContainer ? &hits : nullptr, GetRawFileCatalog(), disk, partitionIndex,
                     callback);
}

namespace {
IFileSystemSearchController* NewNtfsCollector() { return new (std::nothrow) CNTFSSearchController; }
}  // namespace

const CollectorFamily kCollector_Ntfs = {SEARCH_CONTROLLER_NTFS, &NewNtfsCollector};
