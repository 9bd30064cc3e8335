// EWF: segment files of 76-byte section headers chained by their offsets. The
// volume section gives the chunk and sector sizes; table sections (each with
// its copy, table2) list where every chunk lies, plain with an Adler-32 after
// it or zlib-compressed; error2 lists the sectors the acquisition could not
// read; hash and digest hold the MD5 of the media.
#include "storage/images/ewf_device.h"

#include <new>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "storage/images/decoded_blocks.h"
#include "storage/images/md5.h"
#include "storage/unreadable_sectors.h"

using imagebytes::Le32;
using imagebytes::Le64;

namespace {

const uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
const uint64_t kSectionHeader = 76;
const uint32_t kMaxSegments = 14971;  // .E01 to .ZZZ
const uint64_t kMaxSectionsPerSegment = 1u << 20;
const uint32_t kMaxTableEntries = 1u << 20;
const uint64_t kMaxChunkBytes = 16u << 20;
const uint64_t kMaxErrorEntries = 1u << 20;
// Decoded chunks kept, so that the metadata a reader comes back to is
// inflated once; and how many a reader in order has decoded ahead of it.
const uint64_t kDecodedCacheBytes = uint64_t(32) << 20;
const uint64_t kDecodeAhead = 16;
// A step back of at most this many chunks is a reader going backwards.
const uint64_t kBackwardStep = 16;
// Streams of zero chunks remembered (the last chunk may be shorter than
// the others, an image may mix levels), each a few dozen bytes.
const size_t kMaxZeroStreams = 4, kMaxZeroStreamBytes = 1024;
// Chunks of one read queued for the decoders at most.
const size_t kMaxDecodedAtOnce = 64;

uint32_t Adler(const uint8_t* data, size_t length) {
  return uint32_t(adler32(adler32(0L, Z_NULL, 0), data, uInt(length)));
}

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The first segment's name beside a later one (.E02 ... .E99, .EAA ... .ZZZ).
std::string FirstSegmentPath(const std::string& path) {
  const size_t n = path.size();
  if (n < 4 || path[n - 4] != '.') return std::string();
  const char a = path[n - 3], b = path[n - 2], c = path[n - 1];
  const bool lower = a >= 'e' && a <= 'z';
  if (!lower && !(a >= 'E' && a <= 'Z')) return std::string();
  const bool digits = b >= '0' && b <= '9' && c >= '0' && c <= '9';
  const char l = lower ? 'a' : 'A';
  const bool letters = b >= l && b < l + 26 && c >= l && c < l + 26;
  if (!(digits && (a == 'E' || a == 'e' || a == 'S' || a == 's')) && !letters) return std::string();
  const char first = (a == 'S' || a == 's') ? a : (lower ? 'e' : 'E');
  return path.substr(0, n - 3) + first + "01";
}

struct Table {
  uint32_t segment = 0;  // index into m_segments
  uint64_t firstChunk = 0;
  uint64_t base = 0;     // entries are offsets from here
  uint64_t end = 0;      // where the last chunk ends
  bool damaged = false;  // its checksum failed and so did its copy's
  std::vector<uint32_t> entries;
};

class CEwfDevice;

// The media's bytes chunk by chunk, decoded on demand (called under the device's lock).
class CChunkBytes : public IImageBytes {
 public:
  explicit CChunkBytes(CEwfDevice* owner) : m_owner(owner) {}
  bool ReadAt(uint64_t offset, void* buffer, size_t length) override;
  uint64_t Size() override;

 private:
  CEwfDevice* m_owner;
};

class CEwfDevice : public CVirtualDiskDevice {
 public:
  explicit CEwfDevice(std::unique_ptr<IImageBytes> file)
      : CVirtualDiskDevice("EWF", std::move(file)),
        m_chunkBytes(this),
        m_blocks(
            [this](uint64_t index, std::vector<uint8_t>* out) {
              thread_local std::vector<uint8_t> stored;
              return Decode(index, out, &stored);
            },
            kDecodedCacheBytes, CDecodedBlocks::ThreadsAhead()) {
    m_notesFailures = false;  // ReadSectors splits and notes its failures
  }
  bool Load(ImageOpenContext* ctx);
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // Chunks decode on the calling thread, so that readers ahead of a scan
  // decode side by side.
  bool ReadsBeside() override { return true; }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override;

  bool HasMd5() const { return m_hasMd5; }
  bool Verify(const std::function<bool(uint64_t, uint64_t)>& progress, ImageVerifyResult* out);
  uint64_t UnreadableMet() {
    std::lock_guard<std::mutex> hold(m_decodeLock);
    return m_met.SectorCount();
  }

  // One decoded chunk (its media length), or null when it cannot be read;
  // the chunks after it decode ahead when the reading goes on in order.
  CDecodedBlocks::Block Chunk(uint64_t index);
  uint64_t ChunkMediaBytes() const { return m_chunkMediaBytes; }
  uint64_t MediaBytes() const { return m_total * kSectorSize; }
  void NoteFailed(uint64_t first, uint64_t count) {
    std::lock_guard<std::mutex> hold(m_decodeLock);
    m_met.Add(first, count);
  }

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;
  // The chunks of one read after its first decode side by side while the first does.
  void WillRead(uint64_t first, uint64_t count) override {
    std::vector<uint64_t> next;
    const uint64_t last = (first + count - 1) / m_chunkSectors;
    for (uint64_t k = first / m_chunkSectors + 1; k <= last && k < m_listedChunks && next.size() < kMaxDecodedAtOnce;
         ++k)
      next.push_back(k);
    AheadOf(&next);
  }

 private:
  bool WalkSegment(ImageOpenContext* ctx, uint32_t index, bool* done, bool* damaged);
  bool ReadVolume(IImageBytes* f, uint64_t at, uint64_t size, ImageOpenContext* ctx);
  bool ReadTable(IImageBytes* f, uint32_t segment, uint64_t at, uint64_t size, uint64_t sectorsEnd, Table* t);
  void ReadErrors(IImageBytes* f, uint64_t at, uint64_t size);
  void ReadHash(IImageBytes* f, uint64_t at, uint64_t size, bool digest);
  void Commit(Table* t);
  bool Decode(uint64_t index, std::vector<uint8_t>* out, std::vector<uint8_t>* stored);
  // The sound table listing chunk index, with its entry there in *k.
  const Table* TableOf(uint64_t index, size_t* k) const;
  bool ErrorListTouches(uint64_t first, uint64_t count) const;

  std::vector<IImageBytes*> m_segments;  // [0] is m_file
  std::vector<std::unique_ptr<IImageBytes>> m_opened;
  std::vector<std::string> m_segmentNames;
  std::vector<Table> m_tables;
  uint64_t m_listedChunks = 0;
  uint64_t m_chunkCount = 0, m_chunkMediaBytes = 0, m_chunkSectors = 0, m_bytesPerSector = 0;
  bool m_haveVolume = false, m_hasMd5 = false;
  uint8_t m_md5[16] = {};
  CSectorRangeList m_errors;  // the acquisition's list, in 512-byte sectors
  CSectorRangeList m_met;     // what failed so far
  CChunkBytes m_chunkBytes;
  std::mutex m_decodeLock;                   // m_met
  std::atomic<uint64_t> m_lastChunk{~0ull};  // the chunk asked for last
  std::atomic<unsigned> m_inOrder{0};        // chunks asked for in order since
  std::atomic<unsigned> m_backwards{0};      // steps back a little at a time since
  // Chunks of zeros, most of a disk's metadata areas, compress to the same
  // few bytes: a chunk stored as the very bytes of one that inflated to
  // zeros (of its length) is zeros, and is not inflated again.
  struct ZeroStream {
    std::vector<uint8_t> stored;
    size_t media;
  };
  bool IsZeroStream(const std::vector<uint8_t>& stored, size_t media);
  // Whether a chunk is stored in as many bytes as a known stream of zeros:
  // it then decodes at once on the thread that wants it, and handing it to
  // a decoder ahead would cost more than it saves.
  bool StoredLikeZeros(uint64_t index);
  // Queues the keys for the decoders, but those stored like zeros.
  void AheadOf(std::vector<uint64_t>* keys);
  void LearnZeroStream(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& out);
  std::mutex m_zeroLock;
  std::vector<ZeroStream> m_zeroStreams;
  // Last, so that its decoders stop before what they read goes.
  CDecodedBlocks m_blocks;
};

bool CChunkBytes::ReadAt(uint64_t offset, void* buffer, size_t length) {
  const uint64_t chunkBytes = m_owner->ChunkMediaBytes();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  bool ok = true;
  while (length > 0) {
    const uint64_t index = offset / chunkBytes, in = offset % chunkBytes;
    const size_t step = size_t(std::min<uint64_t>(length, chunkBytes - in));
    const CDecodedBlocks::Block data = m_owner->Chunk(index);
    if (data && in + step <= data->size()) {
      std::memcpy(out, data->data() + in, step);
    } else {
      std::memset(out, 0, step);
      m_owner->NoteFailed(offset / kSectorSize, (step + kSectorSize - 1) / kSectorSize);
      ok = false;
    }
    out += step;
    offset += step;
    length -= step;
  }
  return ok;
}

uint64_t CChunkBytes::Size() { return m_owner->MediaBytes(); }

bool CEwfDevice::Load(ImageOpenContext* ctx) {
  uint8_t head[13];
  if (!m_file->ReadAt(0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0) {
    ctx->problem = "the EWF file header is cut short";
    return false;
  }
  const uint32_t number = head[9] | uint32_t(head[10]) << 8;
  if (number != 1) {
    const std::string first = FirstSegmentPath(ctx->path);
    ctx->problem = "it is segment " + std::to_string(number) + " of an EWF image: open its first segment" +
                   (first.empty() ? std::string() : " " + BaseName(first));
    return false;
  }
  m_segments.push_back(m_file.get());
  m_segmentNames.push_back(BaseName(ctx->path));
  std::string missing;
  bool done = false, damaged = false;
  for (uint32_t s = 0; !done && !damaged; ++s) {
    if (s > 0) {
      const std::string path = EwfSegmentPath(ctx->path, s + 1);
      std::unique_ptr<IImageBytes> f = path.empty() || !ctx->opener ? nullptr : ctx->opener->OpenFile(path);
      if (!f) {
        missing = path.empty() ? "segment " + std::to_string(s + 1) : BaseName(path);
        break;
      }
      m_segments.push_back(f.get());
      m_segmentNames.push_back(BaseName(path));
      m_opened.push_back(std::move(f));
    }
    if (!WalkSegment(ctx, s, &done, &damaged)) return false;
    if (s + 1 >= kMaxSegments && !done) {
      missing = "segment " + std::to_string(s + 2);
      break;
    }
  }
  if (!m_haveVolume) {
    ctx->problem = "the EWF image has no volume section";
    return false;
  }
  std::string note;
  auto add = [&note](const std::string& s) { note += (note.empty() ? "" : "; ") + s; };
  if (m_listedChunks < m_chunkCount) {
    const uint64_t from = m_listedChunks * m_chunkSectors;
    const std::string range =
        "sectors " + std::to_string(from) + " to " + std::to_string(m_total - 1) + " read as unreadable";
    if (!missing.empty())
      add("the EWF segment file " + missing + " is missing: " + range);
    else if (damaged)
      add("the EWF segment file " + m_segmentNames.back() + " is damaged after its last readable section: " + range);
    else
      add("the EWF tables list " + std::to_string(m_listedChunks) + " of its " + std::to_string(m_chunkCount) +
          " chunks: " + range);
  }
  uint64_t pastEnd = 0, damagedChunks = 0;
  for (const Table& t : m_tables) {
    const uint64_t size = m_segments[t.segment]->Size();
    if (t.damaged) damagedChunks += t.entries.size();
    for (size_t k = 0; k < t.entries.size(); ++k) {
      const uint64_t at = t.base + (t.entries[k] & 0x7FFFFFFFu);
      const uint64_t end = k + 1 < t.entries.size() ? t.base + (t.entries[k + 1] & 0x7FFFFFFFu) : t.end;
      if (at >= size || (k + 1 == t.entries.size() && end > size)) ++pastEnd;
    }
  }
  if (pastEnd)
    add(std::to_string(pastEnd) +
        " chunk(s) of the EWF image lie past the end of their segment file: "
        "their sectors read as unreadable");
  if (damagedChunks)
    add("a chunk table of the EWF image and its copy are damaged: its " + std::to_string(damagedChunks) +
        " chunk(s) read as unreadable");
  if (m_errors.SectorCount())
    add("the acquisition could not read " + std::to_string(m_errors.SectorCount()) +
        " sector(s) of the disk: they read as unreadable");
  if (!note.empty()) ctx->note = note;
  return true;
}

// The sections of segment index, from the file header on. False (ctx->problem
// set) only for what makes the image unreadable as a whole.
bool CEwfDevice::WalkSegment(ImageOpenContext* ctx, uint32_t index, bool* done, bool* damaged) {
  IImageBytes* f = m_segments[index];
  const std::string& name = m_segmentNames[index];
  uint8_t head[13];
  if (!f->ReadAt(0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0 ||
      uint32_t(head[9] | head[10] << 8) != index + 1) {
    if (index == 0) {
      ctx->problem = "the EWF file header is damaged";
      return false;
    }
    *damaged = true;
    return true;
  }
  const uint64_t size = f->Size();
  uint64_t at = 13, sectorsEnd = 0;
  Table pending;
  bool havePending = false, pendingGood = false;
  auto flush = [&]() {
    if (havePending) Commit(&pending);
    havePending = false;
  };
  for (uint64_t n = 0; n < kMaxSectionsPerSegment; ++n) {
    uint8_t h[kSectionHeader];
    if (at > size || size - at < kSectionHeader || !f->ReadAt(at, h, sizeof h) || Adler(h, 72) != Le32(h + 72)) {
      flush();
      *damaged = true;
      if (index == 0 && !m_haveVolume) {
        ctx->problem = "a section header at offset " + std::to_string(at) + " of " + name + " is damaged";
        return false;
      }
      return true;
    }
    char type[17] = {};
    std::memcpy(type, h, 16);
    const std::string t = type;
    const uint64_t next = Le64(h + 16), sectionSize = Le64(h + 24);
    const uint64_t dataAt = at + kSectionHeader;
    const uint64_t dataSize = sectionSize > kSectionHeader ? std::min(sectionSize, size - at) - kSectionHeader : 0;
    if (t != "table2") flush();
    if (t == "volume" || t == "disk") {
      if (!m_haveVolume && !ReadVolume(f, dataAt, dataSize, ctx)) return false;
    } else if (t == "sectors") {
      sectorsEnd = at + std::min(sectionSize, size - at);
    } else if (t == "table") {
      if (!m_haveVolume) {
        ctx->problem = "the EWF image lists chunks before its volume section";
        return false;
      }
      pending = Table();
      pendingGood = ReadTable(f, index, at, dataSize, sectorsEnd, &pending);
      havePending = true;
    } else if (t == "table2") {
      if (!(havePending && pendingGood) && m_haveVolume) {
        Table copy;
        if (ReadTable(f, index, at, dataSize, sectorsEnd, &copy) || !havePending) {
          pending = std::move(copy);
          havePending = true;
        }
      }
      flush();
    } else if (t == "error2") {
      ReadErrors(f, dataAt, dataSize);
    } else if (t == "hash") {
      ReadHash(f, dataAt, dataSize, false);
    } else if (t == "digest") {
      ReadHash(f, dataAt, dataSize, true);
    }
    if (t == "done") {
      *done = true;
      return true;
    }
    if (t == "next") return true;
    if (next <= at || next > size) {
      *damaged = true;
      return true;
    }
    at = next;
  }
  flush();
  *damaged = true;
  return true;
}

bool CEwfDevice::ReadVolume(IImageBytes* f, uint64_t at, uint64_t size, ImageOpenContext* ctx) {
  uint8_t v[1052];
  const bool large = size >= 1052;
  const size_t length = large ? 1052 : 94;
  if (size < 94 || !f->ReadAt(at, v, length)) {
    ctx->problem = "the EWF volume section is cut short";
    return false;
  }
  if (Adler(v, length - 4) != Le32(v + length - 4)) {
    ctx->problem = "the EWF volume section is damaged (its checksum fails)";
    return false;
  }
  m_chunkCount = Le32(v + 4);
  const uint64_t perChunk = Le32(v + 8), bps = Le32(v + 12);
  const uint64_t sectors = large ? Le64(v + 16) : Le32(v + 16);
  if (bps == 0 || bps % kSectorSize != 0 || bps > 32768 || perChunk == 0 || perChunk * bps > kMaxChunkBytes) {
    ctx->problem = "the EWF volume section gives " + std::to_string(bps) + "-byte sectors and " +
                   std::to_string(perChunk) + " sectors a chunk, which this reader does not read";
    return false;
  }
  m_bytesPerSector = bps;
  m_chunkMediaBytes = perChunk * bps;
  m_chunkSectors = m_chunkMediaBytes / kSectorSize;
  if (sectors > (uint64_t(1) << 40) / (bps / kSectorSize) || sectors * bps > m_chunkCount * m_chunkMediaBytes) {
    ctx->problem = "the EWF volume section gives " + std::to_string(sectors) + " sectors in " +
                   std::to_string(m_chunkCount) + " chunks, which cannot be";
    return false;
  }
  m_total = sectors * bps / kSectorSize;
  m_haveVolume = true;
  return true;
}

// A table or table2 section at `at`; true when its checksums hold.
bool CEwfDevice::ReadTable(IImageBytes* f, uint32_t segment, uint64_t at, uint64_t size, uint64_t sectorsEnd,
                           Table* t) {
  t->segment = segment;
  t->damaged = true;
  uint8_t h[24];
  if (size < 24 || !f->ReadAt(at + kSectionHeader, h, sizeof h)) return false;
  const uint32_t count = Le32(h);
  const bool headerGood = Adler(h, 20) == Le32(h + 20);
  if (count > kMaxTableEntries || uint64_t(count) * 4 > size - 24) return false;
  std::vector<uint8_t> raw(size_t(count) * 4 + 4);
  const bool footer = uint64_t(count) * 4 + 4 <= size - 24;
  if (!f->ReadAt(at + kSectionHeader + 24, raw.data(), footer ? raw.size() : raw.size() - 4)) return false;
  t->base = Le64(h + 8);
  t->entries.resize(count);
  for (uint32_t i = 0; i < count; ++i) t->entries[i] = Le32(&raw[4 * i]);
  // The oldest layout keeps the chunks right after the entries, with no
  // checksum between.
  const uint64_t entriesEnd = at + kSectionHeader + 24 + uint64_t(count) * 4;
  const bool bare = count && t->base + (t->entries[0] & 0x7FFFFFFFu) == entriesEnd;
  const bool entriesGood = bare || !footer || Adler(raw.data(), size_t(count) * 4) == Le32(&raw[size_t(count) * 4]);
  // The last chunk ends where the sectors section before the table ends, or,
  // in the oldest layout, where the table section itself ends.
  const uint64_t last = count ? t->base + (t->entries[count - 1] & 0x7FFFFFFFu) : 0;
  t->end = sectorsEnd > last ? sectorsEnd : (at > last ? at : at + kSectionHeader + size);
  t->damaged = !(headerGood && entriesGood);
  return !t->damaged;
}

void CEwfDevice::Commit(Table* t) {
  const uint64_t room = m_chunkCount > m_listedChunks ? m_chunkCount - m_listedChunks : 0;
  if (t->entries.size() > room) t->entries.resize(size_t(room));
  if (t->entries.empty()) return;
  t->firstChunk = m_listedChunks;
  m_listedChunks += t->entries.size();
  m_tables.push_back(std::move(*t));
}

void CEwfDevice::ReadErrors(IImageBytes* f, uint64_t at, uint64_t size) {
  uint8_t h[520];
  if (size < 520 || !f->ReadAt(at, h, sizeof h) || Adler(h, 516) != Le32(h + 516)) return;
  const uint64_t count = std::min<uint64_t>(Le32(h), std::min(kMaxErrorEntries, (size - 520) / 8));
  std::vector<uint8_t> raw(size_t(count) * 8);
  if (!raw.empty() && !f->ReadAt(at + 520, raw.data(), raw.size())) return;
  const uint64_t scale = m_bytesPerSector ? m_bytesPerSector / kSectorSize : 1;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t first = uint64_t(Le32(&raw[size_t(8 * i)])) * scale;
    const uint64_t n = uint64_t(Le32(&raw[size_t(8 * i + 4)])) * scale;
    if (n == 0 || first >= (uint64_t(1) << 40)) continue;
    m_errors.Add(first, std::min<uint64_t>(n, (uint64_t(1) << 40) - first));
  }
}

void CEwfDevice::ReadHash(IImageBytes* f, uint64_t at, uint64_t size, bool digest) {
  uint8_t h[80];
  const size_t length = digest ? 80 : 36;
  if (size < length || !f->ReadAt(at, h, length) || Adler(h, length - 4) != Le32(h + length - 4)) return;
  static const uint8_t zeros[16] = {};
  if (std::memcmp(h, zeros, 16) == 0) return;
  std::memcpy(m_md5, h, 16);
  m_hasMd5 = true;
}

// Chunk index decoded into out (sized to its media bytes), its stored bytes
// read into stored. Reads only what Load left, so any thread may call it.
const Table* CEwfDevice::TableOf(uint64_t index, size_t* k) const {
  if (index >= m_listedChunks) return nullptr;
  auto it = std::upper_bound(m_tables.begin(), m_tables.end(), index,
                             [](uint64_t i, const Table& t) { return i < t.firstChunk; });
  if (it == m_tables.begin()) return nullptr;
  const Table& t = *(it - 1);
  *k = size_t(index - t.firstChunk);
  if (t.damaged || *k >= t.entries.size()) return nullptr;
  return &t;
}

bool CEwfDevice::Decode(uint64_t index, std::vector<uint8_t>* out, std::vector<uint8_t>* stored) {
  size_t k = 0;
  const Table* found = TableOf(index, &k);
  if (!found) return false;
  const Table& t = *found;
  const uint64_t at = t.base + (t.entries[k] & 0x7FFFFFFFu);
  const uint64_t end = k + 1 < t.entries.size() ? t.base + (t.entries[k + 1] & 0x7FFFFFFFu) : t.end;
  const bool compressed = (t.entries[k] & 0x80000000u) != 0;
  const uint64_t media = std::min(m_chunkMediaBytes, MediaBytes() - index * m_chunkMediaBytes);
  out->resize(size_t(media));
  if (end <= at) return false;
  IImageBytes* f = m_segments[t.segment];
  if (!compressed) {
    if (end - at < media + 4) return false;
    uint8_t sum[4];
    if (!f->ReadAt(at, out->data(), out->size()) || !f->ReadAt(at + media, sum, 4)) return false;
    return Adler(out->data(), out->size()) == Le32(sum);
  }
  // A stream ends by itself: a next chunk placed too far off (a damaged
  // entry) does not make this one unreadable.
  const uint64_t size = f->Size();
  if (at >= size) return false;
  stored->resize(size_t(std::min(std::min(end, size) - at, 2 * m_chunkMediaBytes + 4096)));
  if (!f->ReadAt(at, stored->data(), stored->size())) return false;
  if (IsZeroStream(*stored, out->size())) {
    std::memset(out->data(), 0, out->size());
    return true;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = stored->data();
  z.avail_in = uInt(stored->size());
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  const int r = inflate(&z, Z_FINISH);
  const bool ok = r == Z_STREAM_END && z.total_out == out->size();
  inflateEnd(&z);
  if (ok) LearnZeroStream(*stored, *out);
  return ok;
}

bool CEwfDevice::StoredLikeZeros(uint64_t index) {
  size_t k = 0;
  const Table* found = TableOf(index, &k);
  if (!found) return false;
  const Table& t = *found;
  if (k + 1 >= t.entries.size() || (t.entries[k] & 0x80000000u) == 0) return false;
  const uint64_t at = t.entries[k] & 0x7FFFFFFFu, end = t.entries[k + 1] & 0x7FFFFFFFu;
  std::lock_guard<std::mutex> hold(m_zeroLock);
  for (const ZeroStream& z : m_zeroStreams)
    if (end > at && end - at == z.stored.size()) return true;
  return false;
}

void CEwfDevice::AheadOf(std::vector<uint64_t>* keys) {
  keys->erase(std::remove_if(keys->begin(), keys->end(), [this](uint64_t k) { return StoredLikeZeros(k); }),
              keys->end());
  m_blocks.Ahead(*keys);
}

bool CEwfDevice::IsZeroStream(const std::vector<uint8_t>& stored, size_t media) {
  std::lock_guard<std::mutex> hold(m_zeroLock);
  for (const ZeroStream& z : m_zeroStreams)
    if (z.media == media && z.stored == stored) return true;
  return false;
}

void CEwfDevice::LearnZeroStream(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& out) {
  if (stored.size() > kMaxZeroStreamBytes || out.empty() || out[0] != 0 ||
      std::memcmp(out.data(), out.data() + 1, out.size() - 1) != 0)
    return;
  std::lock_guard<std::mutex> hold(m_zeroLock);
  if (m_zeroStreams.size() >= kMaxZeroStreams) return;
  for (const ZeroStream& z : m_zeroStreams)
    if (z.media == out.size() && z.stored == stored) return;
  m_zeroStreams.push_back(ZeroStream{stored, out.size()});
}

CDecodedBlocks::Block CEwfDevice::Chunk(uint64_t index) {
  // Reads that straddle chunks come back to the last one: still in order.
  // The further the reading goes on in order, the further ahead it decodes.
  const uint64_t last = m_lastChunk.exchange(index);
  if (last + 1 == index) {
    const unsigned run = m_inOrder < 8 ? ++m_inOrder : m_inOrder.load();
    const uint64_t ahead = std::min<uint64_t>(kDecodeAhead, uint64_t(1) << run);
    std::vector<uint64_t> next;
    for (uint64_t k = index + 1; k <= index + ahead && k < m_listedChunks; ++k) next.push_back(k);
    AheadOf(&next);
  } else if (last != index) {
    m_inOrder = 0;
    // A reader that goes through the disk backwards a piece at a time (files
    // saved from the end of a folder) wants the chunks before this one next.
    if (index < last && last - index <= kBackwardStep) {
      const unsigned run = m_backwards < 8 ? ++m_backwards : m_backwards.load();
      const uint64_t ahead = std::min<uint64_t>(kDecodeAhead, uint64_t(1) << run);
      std::vector<uint64_t> before;
      for (uint64_t k = index; k > 0 && index - k < ahead;) before.push_back(--k);
      AheadOf(&before);
    } else {
      m_backwards = 0;
    }
  }
  return m_blocks.Get(index);
}

ImageSpan CEwfDevice::Map(uint64_t sector, uint64_t limit) {
  const std::vector<SectorRange>& errors = m_errors.Ranges();
  auto it = std::upper_bound(errors.begin(), errors.end(), sector,
                             [](uint64_t s, const SectorRange& r) { return s < r.first; });
  if (it != errors.begin() && sector - (it - 1)->first < (it - 1)->count) {
    const uint64_t run = std::min(limit, (it - 1)->count - (sector - (it - 1)->first));
    std::lock_guard<std::mutex> hold(m_decodeLock);
    m_met.Add(sector, run);
    return ImageSpan{ImageSpan::kFail, run};
  }
  uint64_t run = std::min(limit, m_chunkSectors - sector % m_chunkSectors);
  if (it != errors.end() && it->first - sector < run) run = it->first - sector;
  if (sector / m_chunkSectors >= m_listedChunks) {
    std::lock_guard<std::mutex> hold(m_decodeLock);
    m_met.Add(sector, run);
    return ImageSpan{ImageSpan::kFail, run};
  }
  ImageSpan s{ImageSpan::kData, run};
  s.file = &m_chunkBytes;
  s.offset = sector * kSectorSize;
  return s;
}

// The chunks' own failures are split down to single sectors, zero-filled and
// noted as unreadable, as a disk's bad sectors are.
BOOL CEwfDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first > m_total || count > m_total - first) return FALSE;
  if (count > 0xFFFFFFFFull / kSectorSize) return FALSE;
  return ReadKeepingGoodSectors(
      [this](uint8_t* b, uint64_t f, uint64_t n) { return CVirtualDiskDevice::ReadSectors(b, f, n) ? 1 : -1; },
      buffer, first, count, nullptr);
}

bool CEwfDevice::ErrorListTouches(uint64_t first, uint64_t count) const {
  const std::vector<SectorRange>& errors = m_errors.Ranges();
  auto it = std::upper_bound(errors.begin(), errors.end(), first,
                             [](uint64_t s, const SectorRange& r) { return s < r.first; });
  if (it != errors.begin() && first - (it - 1)->first < (it - 1)->count) return true;
  return it != errors.end() && it->first - first < count;
}

int CEwfDevice::TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first > m_total || count > m_total - first || count > 0xFFFFFFFFull / kSectorSize) return kTriedNot;
  if (ErrorListTouches(first, count)) return kTriedNot;
  while (count > 0) {
    const uint64_t index = first / m_chunkSectors, in = first % m_chunkSectors;
    const uint64_t n = std::min(count, m_chunkSectors - in);
    // Decoded here unless kept or being decoded; a failure is read again by
    // ReadSectors, which splits and notes it.
    const CDecodedBlocks::Block data = m_blocks.Get(index);
    if (!data || (in + n) * kSectorSize > data->size()) return kTriedNot;
    std::memcpy(buffer, data->data() + in * kSectorSize, size_t(n * kSectorSize));
    buffer += n * kSectorSize;
    first += n;
    count -= n;
  }
  return kTriedRead;
}

bool CEwfDevice::Verify(const std::function<bool(uint64_t, uint64_t)>& progress, ImageVerifyResult* out) {
  *out = ImageVerifyResult();
  if (!m_hasMd5) return false;
  try {
    out->storedMd5 = CMd5::Hex(m_md5);
    CMd5 md5;
    std::vector<uint8_t> zeros;
    const uint64_t chunks = (MediaBytes() + m_chunkMediaBytes - 1) / m_chunkMediaBytes;
    for (uint64_t i = 0; i < chunks; ++i) {
      out->readSectors = std::min(i * m_chunkSectors, m_total);
      if (progress && !progress(i * m_chunkSectors, m_total)) {
        out->cancelled = true;
        return true;
      }
      const CDecodedBlocks::Block data = Chunk(i);
      if (data) {
        md5.Update(data->data(), data->size());
        continue;
      }
      const uint64_t media = std::min(m_chunkMediaBytes, MediaBytes() - i * m_chunkMediaBytes);
      zeros.assign(size_t(media), 0);
      md5.Update(zeros.data(), zeros.size());
      out->unreadableSectors += media / kSectorSize;
      NoteFailed(i * m_chunkSectors, media / kSectorSize);
    }
    out->readSectors = m_total;
    if (progress) progress(m_total, m_total);
    uint8_t digest[16];
    md5.Final(digest);
    out->computedMd5 = CMd5::Hex(digest);
  } catch (const std::bad_alloc&) {
    out->outOfMemory = true;
    out->computedMd5.clear();
  }
  return true;
}

}  // namespace

std::unique_ptr<IStorageDevice> OpenEwf(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CEwfDevice>(std::move(bytes), ctx);
}

std::string EwfSegmentPath(const std::string& firstPath, uint32_t n) {
  const size_t size = firstPath.size();
  if (n == 0 || size < 4 || firstPath[size - 4] != '.' || firstPath.compare(size - 2, 2, "01") != 0)
    return std::string();
  const char e = firstPath[size - 3];
  if (e != 'E' && e != 'e' && e != 'S' && e != 's') return std::string();
  const bool lower = e == 'e' || e == 's';
  std::string ext(3, '0');
  if (n <= 99) {
    ext[0] = e;
    ext[1] = char('0' + n / 10);
    ext[2] = char('0' + n % 10);
  } else {
    const uint32_t k = n - 100;
    const char upper = char(e - (lower ? 'a' - 'A' : 0));
    if (k / 676 > uint32_t('Z' - upper)) return std::string();
    ext[0] = char(upper + k / 676);
    ext[1] = char('A' + k / 26 % 26);
    ext[2] = char('A' + k % 26);
    if (lower)
      for (char& c : ext) c = char(c - 'A' + 'a');
  }
  return firstPath.substr(0, size - 3) + ext;
}

bool ImageHasStoredMd5(IStorageDevice* device) {
  auto* e = dynamic_cast<CEwfDevice*>(device);
  return e && e->HasMd5();
}

bool VerifyImageMd5(IStorageDevice* device, const std::function<bool(uint64_t, uint64_t)>& progress,
                    ImageVerifyResult* out) {
  auto* e = dynamic_cast<CEwfDevice*>(device);
  if (!e) {
    *out = ImageVerifyResult();
    return false;
  }
  return e->Verify(progress, out);
}

std::string VerifyOutOfMemoryText(uint64_t readSectors, uint64_t total) {
  char text[200];
  const unsigned percent = total ? static_cast<unsigned>(readSectors * 100 / total) : 0;
  std::snprintf(
      text, sizeof text,
      "Not enough memory to read the whole image: the check stopped at %u%% (sector %llu), with no verdict.", percent,
      static_cast<unsigned long long>(readSectors));
  return text;
}

uint64_t ImageUnreadableSectorsMet(IStorageDevice* device) {
  auto* e = dynamic_cast<CEwfDevice*>(device);
  return e ? e->UnreadableMet() : 0;
}
