// Canon raw: no length in the heap header; the file is taken to end at the
// sector boundary after the camera's text record.
#include "scan/raw/crw_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint64_t kSearchEnd = 0x1400000;  // 20 MiB
const uint32_t kRecord = 144;

bool IsRecord(const uint8_t* p) {
  return RawSame(p, "High definition CCD image", 25) && RawSame(p + 32, "CRW:High definition CCD image", 29) &&
         RawSame(p + 122, "Canon", 5) && RawSame(p + 128, "Canon PowerShot", 15);
}

}  // namespace

// Byte 0 of every accepted sector: "II" byte order.
const RawSignatureKey FileCRWAnalyser::kSignatureKey = {0, 1, {0x49}};

BOOL FileCRWAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  static const uint8_t kHeader[16] = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x48, 0x45,
                                      0x41, 0x50, 0x43, 0x43, 0x44, 0x52, 0x02, 0x00};
  for (int i = 0; i < 16; ++i)
    if (sector[i] != kHeader[i]) return FALSE;
  hit->dwFileType = 16;
  return TRUE;
}

BOOL FileCRWAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  // What the buffer held belongs to another call, perhaps another device.
  m_dwHeldSectors = 0;
  m_llHeldSector = ~0ULL;
  const uint64_t total = device->GetTotalSectors();
  const uint64_t start = hit->llStartSector;
  const uint64_t end = kSearchEnd < RawMaxFileSize() ? kSearchEnd : RawMaxFileSize();
  for (uint64_t x = 16; x <= end; ++x) {
    if ((x & 511) == 0) RawWalkPump(x >> 9);
    const uint64_t sector = start + x / 512;
    const uint32_t within = uint32_t(x % 512);
    const uint32_t need = within + kRecord >= 512 ? 2 : 1;
    bool held = m_dwHeldSectors >= 1 && sector >= m_llHeldSector &&
                sector + need <= m_llHeldSector + m_dwHeldSectors;
    if (!held) {
      if (sector >= total || total - sector < need) return FALSE;
      // Two sectors where the device has them: the next positions need the
      // second one soon.
      uint32_t n = total - sector >= 2 ? 2 : 1;
      if (!device->ReadSectors(m_buffer, sector, n)) return FALSE;
      m_llHeldSector = sector;
      m_dwHeldSectors = n;
    }
    const uint8_t* p = m_buffer + (sector - m_llHeldSector) * 512 + within;
    if (IsRecord(p)) {
      uint64_t sectors = (x + 511) / 512;
      uint64_t left = start < total ? total - start : 0;
      if (sectors > left) sectors = left;
      hit->llFileSize = sectors * 512;
      return TRUE;
    }
  }
  hit->llFileSize = end;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kCRWFormats[] = {
    {16, "CRW", "Canon Raw graphics file", "(.crw)",
     kRawTreeGraphics, 10, &kRawCRWAnalyser, nullptr},
};
}  // namespace

extern const RawAnalyserClass kRawCRWAnalyser = RawAnalyserOf<FileCRWAnalyser>(kCRWFormats);
