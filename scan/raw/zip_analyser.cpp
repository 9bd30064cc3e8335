// ZIP: the archive is walked record by record from its first local header.
#include <cstring>
#include <vector>

#include "platform/thread_owned.h"
#include "scan/buffer_storage_device.h"
#include "scan/raw/ooxml_analyser.h"
#include "scan/raw/raw_format.h"
#include "scan/raw/zip_analyser.h"
#include "scan/raw/raw_byte_scan.h"

namespace {

const uint32_t kLocalHeader = 0x04034B50;
const uint32_t kCentralHeader = 0x02014B50;
const uint32_t kEndRecord = 0x06054B50;

// A member whose sizes follow its data in a descriptor: its header says 0.
bool SizesInDescriptor(const uint8_t* record) {
  return RawU32(record) == kLocalHeader && (RawU16(record + 6) & 0x8) != 0 && RawU32(record + 18) == 0;
}

// What the lately made end-record searches learnt, in byte offsets of the
// device: every end-record signature that starts in [from, to), with the
// file start for which it closes the archive (its central directory ends
// where it starts). The local headers inside one archive are hits of their
// own, each searching the same bytes: they search each byte once. Kept for
// the ring of a scan (its filling names its bytes) and for a device sized
// inside a sizing scope.
struct EndCandidate {
  uint64_t at, start;
  uint16_t comment;
};

struct EndSearch {
  const IStorageDevice* device = nullptr;
  bool ring = false;
  uint64_t name = 0;  // the ring's filling or the scope's epoch
  uint64_t from = 0, to = 0;
  std::vector<EndCandidate> candidates;
};

class EndSearchMemo {
 public:
  static const size_t kMostCandidates = 4096;
  EndSearch* Find(const IStorageDevice* device, bool ring, uint64_t name, uint64_t at) {
    for (EndSearch& e : m_items)
      if (e.device == device && e.ring == ring && e.name == name && e.from <= at && at <= e.to) return &e;
    return nullptr;
  }
  EndSearch* New(const IStorageDevice* device, bool ring, uint64_t name, uint64_t at) {
    EndSearch& e = m_items[m_next];
    m_next = (m_next + 1) % kItems;
    e.device = device;
    e.ring = ring;
    e.name = name;
    e.from = e.to = at;
    e.candidates.clear();
    return &e;
  }

 private:
  static const uint32_t kItems = 4;
  EndSearch m_items[kItems];
  uint32_t m_next = 0;
};

EndSearchMemo& Memo() { return ThreadOwned<EndSearchMemo>(); }

// The memo entry that covers offset at of device, or a new one there; null
// when nothing may be kept for this device now.
EndSearch* MemoFor(IStorageDevice* device, uint64_t at) {
  const CBufferStorageDevice* ring = dynamic_cast<const CBufferStorageDevice*>(device);
  const uint64_t name = ring ? ring->GetGeneration() : RawSizingEpoch();
  if (!device || name == 0) return nullptr;
  EndSearch* e = Memo().Find(device, ring != nullptr, name, at);
  return e ? e : Memo().New(device, ring != nullptr, name, at);
}

bool IsEndSignature(const uint8_t* p) { return p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6; }

// The end of the archive, for a walk stopped at a member with a data
// descriptor at offset from: the first end record from there on whose
// central directory (offset + size) ends right where the record starts. 0
// when there is none with its sector within the maximum, or the bytes before
// it cannot be read. start: the file's first byte on the device.
uint64_t FindEndRecord(RawFileWindowReader& reader, IStorageDevice* device, uint64_t start, uint64_t from,
                       uint64_t max) {
  const uint64_t lastSector = max & ~uint64_t(511);
  const uint64_t limit = lastSector > ~0ULL - 512 ? ~0ULL : lastSector + 512;
  const bool absolute = start <= (~0ULL >> 2) && limit <= (~0ULL >> 2);
  EndSearch* e = absolute ? MemoFor(device, start + from) : nullptr;
  uint64_t scanFrom = from;
  if (e) {
    for (const EndCandidate& c : e->candidates) {
      if (c.at < start + from || c.start != start) continue;
      if (((c.at - start) & ~uint64_t(511)) > lastSector) return 0;
      RawWalkPumpPassed(from & ~uint64_t(511), c.at - start + 1);
      return c.at - start + 22 + c.comment;
    }
    scanFrom = e->to - start;
    RawWalkPumpPassed(from & ~uint64_t(511), scanFrom & ~uint64_t(511));
  }
  // A stop keeps only what lies a sector before it: a record in the last
  // sector may have been judged on bytes past what was held.
  const uint64_t knownTo = e ? e->to : 0;
  auto stop = [&](uint64_t at) {
    if (e) {
      const uint64_t to = at >= 512 ? start + at - 512 : 0;
      e->to = to > knownTo ? to : knownTo;
      while (!e->candidates.empty() && e->candidates.back().at >= e->to) e->candidates.pop_back();
    }
    return uint64_t(0);
  };
  uint64_t sector = scanFrom & ~uint64_t(511);
  while (sector <= lastSector) {
    uint32_t held = 0;
    const uint8_t* p = reader.GetBytesAt(sector, &held);
    if (!p) return stop(sector);
    uint64_t end = sector + held;
    if (end > limit) end = limit;
    RawWalkPumpPassed(sector, end);
    // The buffer holds a sector more than any window, so a record that starts
    // before end can be read whole.
    for (uint64_t at = sector > scanFrom ? sector : scanFrom; at < end; ++at) {
      const void* q = std::memchr(p + (at - sector), 'P', size_t(end - at));
      if (!q) break;
      at = sector + uint64_t(static_cast<const uint8_t*>(q) - p);
      const uint8_t* record = p + (at - sector);
      if (!IsEndSignature(record)) continue;
      const uint64_t directoryEnd = uint64_t(RawU32(record + 16)) + RawU32(record + 12);
      if (e && directoryEnd <= start + at) {
        if (e->candidates.size() >= EndSearchMemo::kMostCandidates) {
          e->to = start + at;  // hostile bytes: search on without keeping them
          e = nullptr;
        } else {
          e->candidates.push_back({start + at, start + at - directoryEnd, RawU16(record + 20)});
        }
      }
      if (directoryEnd == at) {
        if (e) e->to = start + at + 1;
        return at + 22 + RawU16(record + 20);
      }
    }
    sector = end;
  }
  return stop(sector);
}

}  // namespace

BOOL GetZipRecordLength(const uint8_t* record, uint64_t* length) {
  switch (RawU32(record)) {
    case kLocalHeader:
      *length = 30ULL + RawU16(record + 26) + RawU16(record + 28) + RawU32(record + 18);
      return TRUE;
    case kCentralHeader:
      *length = 46ULL + RawU16(record + 28) + RawU16(record + 30) + RawU16(record + 32);
      return TRUE;
    case kEndRecord:
      *length = 22ULL + RawU16(record + 20);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL IsValidZipRecord(const uint8_t* record) {
  switch (RawU32(record)) {
    case kCentralHeader:
    case kEndRecord:
      return TRUE;
    case kLocalHeader:
      return RawU16(record + 8) <= 10 && RawU16(record + 26) <= 1040;
    default:
      return FALSE;
  }
}

// Byte 0 of every accepted sector: "PK".
const RawSignatureKey FileZIPAnalyser::kSignatureKey = {0, 1, {0x50}};

BOOL FileZIPAnalyser::MatchSignature(const uint8_t* sector, CRawFileInfo* hit) {
  if (RawU32(sector) != kLocalHeader) return FALSE;
  // An analyser of its own names those, unless the selection lacks it.
  if (!keptTypes.Has(kRawTypeDOCX) && IsOfficeOpenXmlStart(sector)) return FALSE;
  hit->dwFileType = 68;
  return TRUE;
}

BOOL FileZIPAnalyser::ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
  RawFileWindowReader reader;
  reader.Attach(device, hit->llStartSector);
  const uint64_t max = RawMaxFileSize();
  const uint8_t* record = reader.GetBytesAt(0);
  uint64_t length = 0;
  if (!record || !IsValidZipRecord(record) || !GetZipRecordLength(record, &length)) return FALSE;
  uint64_t position = 0;
  for (;;) {
    if (SizesInDescriptor(record)) {
      uint64_t end = FindEndRecord(reader, device, hit->llStartSector * 512, position + 30, max);
      if (end == 0) return FALSE;
      hit->llFileSize = end;
      return TRUE;
    }
    position += length;
    if (position > max) break;
    record = reader.GetBytesAt(position);
    if (!record || !IsValidZipRecord(record) || !GetZipRecordLength(record, &length)) break;
  }
  hit->llFileSize = position;
  return TRUE;
}

// ---------------------------------------------------------------- registration

namespace {
const RawFormat kZIPFormats[] = {
    {68, "ZIP", "Zip compression file", "(.zip)", kRawTreeArchives, 10, &kRawZIPAnalyser, nullptr},
};
const uint32_t kZIPLeaves[] = {kRawTypeDOCX};
}  // namespace

extern const RawAnalyserClass kRawZIPAnalyser =
    RawAnalyserOf<FileZIPAnalyser>(kZIPFormats, kZIPLeaves);
