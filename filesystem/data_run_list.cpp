/*
 * Builds run lists and converts them to and from NTFS mapping pairs. A list owns its
 * heap-allocated runs and one cursor, which the encoder also uses. Packing copies the runs out,
 * encodes them into a temporary new[] buffer and moves the bytes into a PACKED_RUN_LIST; unpacking
 * decodes them into a new list whose kind follows from the resident offset. State files hold
 * either a plain list record or a packed one, and loading checks the sizes before it allocates for
 * them.
 */
#include "filesystem/data_run_list.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filesystem/rsdata_io.h"

// ---- IDataRunList ---------------------------------------------------------

IDataRunList::IDataRunList() : m_cursor(0) {}

IDataRunList::~IDataRunList() {
  for (DATA_RUN* run : m_runs) delete run;
  m_runs.clear();
}

int IDataRunList::IsResident() { return 0; }
uint32_t IDataRunList::GetResidentOffset() { return 0; }

DATA_RUN* IDataRunList::GetFirstRun() {
  if (m_runs.empty()) return nullptr;
  m_cursor = 0;
  return m_runs[0];
}

// Needs GetFirstRun before it: on a fresh list the cursor is 0 and this would give the second run.
// Past the end the cursor stays at the size, so further calls keep giving null.
DATA_RUN* IDataRunList::GetNextRun() {
  if (m_cursor >= m_runs.size()) return nullptr;
  ++m_cursor;
  return m_cursor < m_runs.size() ? m_runs[m_cursor] : nullptr;
}

void IDataRunList::AddRun(DATA_RUN* run) {
  if (run) m_runs.push_back(run);
}

void IDataRunList::AppendCopy(const DATA_RUN& run) {
  // The copy keeps its owner until push_back has succeeded; if that throws, the run is freed and
  // the list is unchanged.
  std::unique_ptr<DATA_RUN> copy(new DATA_RUN(run));
  m_runs.push_back(copy.get());
  copy.release();
}

void IDataRunList::Save(IRSData* data) {
  rsio::PutU32(data, static_cast<uint32_t>(m_runs.size()));
  for (const DATA_RUN* run : m_runs) {
    rsio::PutU64(data, run->start);
    rsio::PutU64(data, run->count);
  }
}

void IDataRunList::Load(IRSData* data) {
  const uint32_t n = rsio::GetU32(data);
  // Bounds the loop before a damaged count can make it allocate without end.
  if (n > kMaxRunListRuns) rsio::FailDamaged();
  for (uint32_t i = 0; i < n; ++i) {
    DATA_RUN run;
    run.start = rsio::GetU64(data);
    run.count = rsio::GetU64(data);
    AppendCopy(run);
  }
}

// ---- kinds ----------------------------------------------------------------

void CFATDataRunList::AddRun(const DATA_RUN* run) {
  if (!run) return;
  DATA_RUN* last = LastRun();
  // {100, 4} followed by {104, 2} becomes {100, 6}. A sparse run's start is a marker and not a
  // position, so adding its count to it would say nothing about the next cluster.
  if (last && last->start != kSparseRunStart && last->start + last->count == run->start) {
    last->count += run->count;
    return;
  }
  AppendCopy(*run);
}

void CResidentNTFSDataRunList::SetRun(uint64_t start, uint64_t count, uint32_t residentOffset) {
  DATA_RUN run = {start, count};
  AppendCopy(run);
  m_residentOffset = residentOffset;
}

void CResidentNTFSDataRunList::Save(IRSData* data) {
  // The offset follows the base record, and Load has to read the two in the same order.
  IDataRunList::Save(data);
  rsio::PutU32(data, m_residentOffset);
}

void CResidentNTFSDataRunList::Load(IRSData* data) {
  IDataRunList::Load(data);
  m_residentOffset = rsio::GetU32(data);
}

void CRAWDataRunList::AddRun(uint64_t start, uint64_t count) {
  DATA_RUN run = {start, count};
  AppendCopy(run);
}

void CExt2DataRunList::AddRun(const DATA_RUN* run) {
  if (run) AppendCopy(*run);
}

void CExt2DataRunList::AddRunMerging(const DATA_RUN* run) {
  if (!run) return;
  DATA_RUN* last = LastRun();
  if (last && (last->start + last->count == run->start || (last->start == 0 && run->start == 0))) {
    last->count += run->count;
    return;
  }
  AppendCopy(*run);
}

// ---- encoding ---------------------------------------------------------------

int GetSignedByteWidth(int64_t v) {
  // One byte holds -128..127, so 127 gives 1 and 128 gives 2. The loop ends at 7 because a limit
  // for width 8 would need 2^63, which int64_t cannot hold.
  for (int w = 1; w < 8; ++w) {
    const int64_t limit = static_cast<int64_t>(1) << (8 * w - 1);
    if (v >= -limit && v < limit) return w;
  }
  return 8;
}

namespace {

// One pair at out (at most 17 bytes); its length.
size_t PutMappingPair(uint8_t* out, const DATA_RUN& run, uint64_t* previous) {
  // Unsigned subtraction wraps, and the cast turns a step back into a negative number: from 100 to
  // 40 is -60, one byte 0xC4.
  const int64_t delta = static_cast<int64_t>(run.start - *previous);
  int offsetWidth = GetSignedByteWidth(delta);
  // Counts are unsigned when read back: one of 2^63 or more needs all 8 bytes.
  const int countWidth =
      static_cast<int64_t>(run.count) < 0 ? 8 : GetSignedByteWidth(static_cast<int64_t>(run.count));
  // A sparse run has no offset bytes and leaves previous alone, so the next real run is measured
  // from the last real one.
  if (run.start == kSparseRunStart)
    offsetWidth = 0;
  else
    *previous = run.start;
  size_t n = 0;
  // High nibble: offset width; low nibble: count width. With previous 0, start 0x1234 and count 8
  // give 21 08 34 12. A count of 200 takes two bytes, C8 00, which keeps its top bit clear.
  out[n++] = static_cast<uint8_t>((offsetWidth << 4) | (countWidth & 0x0F));
  for (int i = 0; i < countWidth; ++i) out[n++] = static_cast<uint8_t>(run.count >> (8 * i));
  const uint64_t d = static_cast<uint64_t>(delta);
  for (int i = 0; i < offsetWidth; ++i) out[n++] = static_cast<uint8_t>(d >> (8 * i));
  return n;
}

const size_t kMaxPairBytes = 17;

}  // namespace

uint8_t* EncodeRuns(const DATA_RUN* runs, size_t count, uint32_t* length) {
  if (length) *length = 0;
  if (!runs || count == 0) return nullptr;
  // Most files have a few runs: their pairs are put together on the stack.
  uint8_t local[8 * kMaxPairBytes + 1];
  std::vector<uint8_t> heap;
  uint8_t* out = local;
  if (count > 8) {
    // Like the stack buffer, sized for the longest pairs plus the final 0, because PutMappingPair
    // checks no bounds.
    heap.resize(count * kMaxPairBytes + 1);
    out = heap.data();
  }
  size_t n = 0;
  uint64_t previous = 0;
  for (size_t i = 0; i < count; ++i) n += PutMappingPair(out + n, runs[i], &previous);
  out[n++] = 0;
  // An allocation of the exact size, which the caller frees with delete[].
  uint8_t* bytes = new uint8_t[n];
  std::memcpy(bytes, out, n);
  if (length) *length = static_cast<uint32_t>(n);
  return bytes;
}

// out must have room for kOneRunPairsBytes. The offset is taken from 0, so the pair holds the
// run's absolute start.
size_t PutOneRunPairs(uint8_t* out, const DATA_RUN& run) {
  static_assert(kOneRunPairsBytes == kMaxPairBytes + 1, "one pair and its 0");
  uint64_t previous = 0;
  size_t n = PutMappingPair(out, run, &previous);
  out[n++] = 0;
  return n;
}

uint8_t* EncodeMappingPairs(IDataRunList* list, uint32_t* length) {
  if (length) *length = 0;
  if (!list) return nullptr;
  std::vector<DATA_RUN> runs;
  // Moves the list's own cursor, so a caller must not do this in the middle of its own iteration.
  for (DATA_RUN* run = list->GetFirstRun(); run; run = list->GetNextRun()) runs.push_back(*run);
  return EncodeRuns(runs.data(), runs.size(), length);
}

// ---- decoding ---------------------------------------------------------------

int DecodeMappingPairs(IDataRunList* list, const uint8_t* bytes, int length) {
  if (!list || !bytes || length <= 0) return 1;
  MappingPairsDecoder decoder(bytes, static_cast<size_t>(length));
  // Through the base pointer AddRun is the one that takes ownership and never merges, whatever
  // kind the list is.
  MappingPairRun r;
  while (decoder.Next(&r) == MP_MORE) list->AddRun(new DATA_RUN{r.lcn, r.length});
  return 1;
}

uint32_t GetPackedRunListLength(const PACKED_RUN_LIST* packed) {
  if (!packed || !packed->Pairs()) return 0;
  // Every packed list in memory was encoded here or measured when loaded, so
  // its pairs end at a 0 byte within kMaxPackedRunListBytes.
  return static_cast<uint32_t>(MeasureMappingPairs(packed->Pairs(), kMaxPackedRunListBytes));
}

void PACKED_RUN_LIST::DropPairs() {
  // With inlineBytes set, the union holds pair bytes and no pointer, so there is nothing to free.
  if (!inlineBytes) {
    if (m_held.out.pooledBytes)
      FreeTreeBlock(m_held.out.pairs, m_held.out.pooledBytes);
    else
      delete[] m_held.out.pairs;
  }
  // Back to the empty state, in which a second call does no more than delete[] a null pointer.
  inlineBytes = 0;
  m_held.out.pooledBytes = 0;
  m_held.out.pairs = nullptr;
}

void PACKED_RUN_LIST::SetPairs(const uint8_t* bytes, uint32_t length) {
  // The old pairs go first, so bytes must not point into this object's own pairs.
  DropPairs();
  if (!length) return;
  if (length <= kInlinePairBytes) {
    std::memcpy(m_held.bytes, bytes, length);
    inlineBytes = static_cast<uint8_t>(length);
    return;
  }
  uint8_t* copy = static_cast<uint8_t*>(AllocTreeBlock(length));
  std::memcpy(copy, bytes, length);
  m_held.out.pairs = copy;
  // The size is kept because FreeTreeBlock needs it, and non-zero tells DropPairs that the block
  // came from the pool.
  m_held.out.pooledBytes = length;
}

void PACKED_RUN_LIST::AdoptPairs(uint8_t* bytes) {
  DropPairs();
  // pooledBytes is 0 after DropPairs, which sends this block to delete[] later. Even short pairs
  // stay outside the object here.
  m_held.out.pairs = bytes;
}

namespace {

// The encoder's new[] pairs moved into the tree's pool, or null for none.
PACKED_RUN_LIST* PackEncoded(uint8_t* encoded, uint32_t length, uint16_t residentOffset) {
  if (!encoded) return nullptr;
  PACKED_RUN_LIST* packed = nullptr;
  // Takes over encoded on every path: it is freed whether packing succeeds or throws.
  try {
    packed = new PACKED_RUN_LIST;
    packed->SetPairs(encoded, length);
  } catch (...) {
    delete packed;
    delete[] encoded;
    throw;
  }
  delete[] encoded;
  packed->residentOffset = residentOffset;
  return packed;
}

}  // namespace

PACKED_RUN_LIST* PackRunList(IDataRunList* list) {
  if (!list) return nullptr;
  const uint16_t offset = list->GetType() == DATA_RUN_LIST_NTFS_RESIDENT
                              ? static_cast<uint16_t>(list->GetResidentOffset())
                              : 0;
  uint32_t length = 0;
  uint8_t* encoded = EncodeMappingPairs(list, &length);
  return PackEncoded(encoded, length, offset);
}

PACKED_RUN_LIST* PackRuns(const DATA_RUN* runs, size_t count) {
  uint32_t length = 0;
  uint8_t* encoded = EncodeRuns(runs, count, &length);
  return PackEncoded(encoded, length, 0);
}

IDataRunList* UnpackPairs(const uint8_t* pairs, uint32_t length, uint16_t residentOffset) {
  if (!pairs || !length) return nullptr;
  // Offset 0 stands for non-resident, which works because a resident value lies behind its
  // record's header and never at 0.
  if (residentOffset == 0) {
    std::unique_ptr<CNoneResidentNTFSDataRunList> list(new CNoneResidentNTFSDataRunList);
    DecodeMappingPairs(list.get(), pairs, static_cast<int>(length));
    return list.release();
  }
  MappingPairsDecoder decoder(pairs, length);
  MappingPairRun r;
  // A resident list has one run, so just the first pair is read; without a good one no list is
  // made.
  if (decoder.Next(&r) != MP_MORE) return nullptr;
  CResidentNTFSDataRunList* list = new CResidentNTFSDataRunList;
  list->SetRun(r.lcn, r.length, residentOffset);
  return list;
}

IDataRunList* UnpackRunList(const PACKED_RUN_LIST* packed) {
  if (!packed || !packed->Pairs()) return nullptr;
  return UnpackPairs(packed->Pairs(), GetPackedRunListLength(packed), packed->residentOffset);
}

// ---- packed-list record -------------------------------------------------------

void SavePackedRunList(IRSData* data, const PACKED_RUN_LIST* packed) {
  // A null list is written with length 0, which LoadPackedRunList refuses as damaged, so it must
  // not be saved where a packed record will be read back.
  const uint32_t length = GetPackedRunListLength(packed);
  rsio::PutU32(data, length);
  rsio::PutBytes(data, packed ? packed->Pairs() : nullptr, length);
  rsio::PutU16(data, packed ? packed->residentOffset : 0);
}

PACKED_RUN_LIST* LoadPackedRunList(IRSData* data) {
  if (!data) return nullptr;
  uint32_t length = 0;
  uint16_t offset = 0;
  // Noted here and thrown after the try block, whose catch-all would otherwise turn damage into a
  // mere null.
  bool badLength = false;
  rsio::ReadBuffer buffer;
  const uint8_t* bytes = nullptr;
  try {
    length = rsio::GetU32(data);
    // Checked before anything is allocated.
    badLength = length == 0 || length > kMaxPackedRunListBytes;
    if (!badLength) {
      bytes = rsio::GetBytesInto(data, length, buffer);
      offset = rsio::GetU16(data);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory must not pass for a failed read, which the next handler answers with
    // null.
    throw;
  } catch (...) {
    // A failed read leaves the file without runs.
    return nullptr;
  }
  // A record that cannot be valid means the stream is damaged, which the
  // state-file loop must see: the pairs must end exactly at their 0 byte.
  if (badLength || MeasureMappingPairs(bytes, length) != length) rsio::FailDamaged();
  PACKED_RUN_LIST* packed = nullptr;
  try {
    packed = new PACKED_RUN_LIST;
    packed->SetPairs(bytes, length);
  } catch (...) {
    // Out of memory: the caller stops, rather than keep a file without its runs.
    delete packed;
    throw;
  }
  packed->residentOffset = offset;
  return packed;
}
