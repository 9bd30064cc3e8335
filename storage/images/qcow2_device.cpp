// qcow2 (versions 2 and 3): a big-endian header, an L1 table of L2 tables
// that map each guest cluster to a host cluster, a compressed cluster or
// nothing (then the backing file, or zeros). Version 3 adds zero clusters and,
// with extended L2 entries, 32 subclusters per cluster each allocated, zero
// or absent. Internal snapshots are other L1 tables over the same clusters.
// Reference counts only matter to a writer and are not read.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "storage/images/decoded_blocks.h"
#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"

using imagebytes::Be32;
using imagebytes::Be64;

namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

const uint32_t kMark = 0x514649FBu;                  // "QFI\xfb"
const uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ull;  // bits 9-55 of L1 and standard L2 entries
// With this bit set the low bits of an L2 entry are a byte offset and a sector count, so
// kOffsetMask must not be applied to it.
const uint64_t kCompressed = 1ull << 62;
const uint64_t kIncompatibleDirty = 1, kIncompatibleCorrupt = 2, kIncompatibleDataFile = 4,
               kIncompatibleCompressionType = 8, kIncompatibleExtendedL2 = 16;
const uint64_t kIncompatibleKnown = 31;
const uint32_t kExtensionEnd = 0, kExtensionBackingFormat = 0xE2792ACAu, kExtensionFeatureNames = 0x6803F857u;
// What is loaded into memory at most: the L1 table (qemu's own limit), the
// snapshot table, and L2 tables kept at once.
const uint64_t kMaxL1Entries = uint64_t(32) << 17;  // 32 MiB of entries
const uint64_t kMaxSnapshots = 65536, kMaxSnapshotTable = uint64_t(64) << 20;
// 4 Mi values take 32 MiB: 512 tables at 64 KiB clusters, 16 at 2 MiB clusters.
const size_t kMaxCachedL2Values = size_t(4) << 20;
// Decompressed clusters kept, so that the metadata a reader comes back to
// (tables, folders) is inflated once; and how many a sequential reader has
// decoded ahead of it.
const uint64_t kDecodedCacheBytes = uint64_t(32) << 20;
const uint64_t kDecodeAhead = 12;
// Clusters of one read queued for the decoders at most.
const uint64_t kMaxDecodedAtOnce = 64;

// The defaults are what a version 2 header means: 72 bytes long, no incompatible features,
// compression type 0. ReadHeader overwrites them only for version 3.
struct Header {
  uint32_t version = 0, clusterBits = 0, cryptMethod = 0, l1Entries = 0, snapshots = 0, headerLength = 72;
  uint64_t backingAt = 0, backingLength = 0, size = 0, l1At = 0, snapshotsAt = 0, incompatible = 0;
  uint8_t compressionType = 0;
  std::string backingFormat;
  std::map<int, std::string> incompatibleNames;  // by bit, from the feature name table
};

// Bits 5 and 7, the first one named "x", give: bit 5 ("x"), bit 7.
std::string BitList(uint64_t bits, const std::map<int, std::string>& names) {
  std::string out;
  for (int b = 0; b < 64; ++b) {
    if (!((bits >> b) & 1)) continue;
    if (!out.empty()) out += ", ";
    out += "bit " + std::to_string(b);
    auto n = names.find(b);
    if (n != names.end() && !n->second.empty()) out += " (\"" + n->second + "\")";
  }
  return out;
}

// The header and its extensions, checked as far as reading needs.
bool ReadHeader(IImageBytes* f, Header* h, std::string* problem) {
  uint8_t b[112] = {0};
  const uint64_t fileSize = f->Size();
  // The first 72 bytes are common to versions 2 and 3; the version decides whether more is read.
  if (fileSize < 72 || !f->ReadAt(0, b, 72) || Be32(b) != kMark) {
    *problem = "the qcow2 header is cut short";
    return false;
  }
  h->version = Be32(b + 4);
  if (h->version == 1) {
    *problem = "it is a version 1 qcow image, which is not read (qemu-img convert -O qcow2 makes a version 3 one)";
    return false;
  }
  if (h->version != 2 && h->version != 3) {
    *problem = "the qcow2 header gives version " + std::to_string(h->version) + ", which this reader does not know";
    return false;
  }
  h->backingAt = Be64(b + 8);
  h->backingLength = Be32(b + 16);
  h->clusterBits = Be32(b + 20);
  h->size = Be64(b + 24);
  h->cryptMethod = Be32(b + 32);
  h->l1Entries = Be32(b + 36);
  h->l1At = Be64(b + 40);
  h->snapshots = Be32(b + 60);
  h->snapshotsAt = Be64(b + 64);
  if (h->clusterBits < 9 || h->clusterBits > 21) {
    *problem = "the qcow2 header gives a cluster size of 2^" + std::to_string(h->clusterBits) +
               " bytes, which a qcow2 image cannot have";
    return false;
  }
  const uint64_t clusterSize = uint64_t(1) << h->clusterBits;
  if (h->version == 3) {
    if (fileSize < 104 || !f->ReadAt(72, b + 72, 32)) {
      *problem = "the qcow2 version 3 header is cut short";
      return false;
    }
    h->incompatible = Be64(b + 72);
    h->headerLength = Be32(b + 100);
    if (h->headerLength < 104 || h->headerLength > clusterSize || h->headerLength % 8 != 0) {
      *problem = "the qcow2 header gives a header length of " + std::to_string(h->headerLength) + " bytes";
      return false;
    }
    // The compression type is the byte just past the 104-byte header, so it exists only when the
    // header says that it is longer. If it cannot be read it stays 0.
    if (h->headerLength > 104 && f->ReadAt(104, b + 104, 1)) h->compressionType = b[104];
  }
  // Extensions: type, length, data padded to 8 bytes, within the first cluster.
  uint64_t at = h->headerLength;
  // A damaged extension ends the walk without failing the image, because reading the disk does not
  // depend on extensions. They are read before the feature checks so that a refusal can give the
  // names of unknown bits.
  const uint64_t end = clusterSize < fileSize ? clusterSize : fileSize;
  for (int n = 0; n < 1024 && at + 8 <= end; ++n) {
    uint8_t e[8];
    if (!f->ReadAt(at, e, 8)) break;
    const uint32_t type = Be32(e), length = Be32(e + 4);
    if (type == kExtensionEnd) break;
    // The loop condition keeps at + 8 within end, so this subtraction cannot wrap, and a false
    // length is caught before memory is taken for it.
    if (length > end - at - 8) break;
    std::vector<uint8_t> data(length);
    if (length && !f->ReadAt(at + 8, data.data(), length)) break;
    if (type == kExtensionBackingFormat) {
      h->backingFormat.assign(data.begin(), data.end());
    } else if (type == kExtensionFeatureNames) {
      // Each record is 48 bytes: a kind, a bit number and a name of up to 46 bytes that need not
      // end in a NUL. Kind 0 is the incompatible features, the ones that can stop the reading.
      for (size_t k = 0; k + 48 <= data.size(); k += 48)
        if (data[k] == 0) {
          const char* name = reinterpret_cast<const char*>(&data[k + 2]);
          h->incompatibleNames[data[k + 1]] = std::string(name, strnlen(name, 46));
        }
    }
    // The length leaves out the padding: 5 bytes of data move on by 8 + 8, and 16 bytes by 8 + 16.
    at += 8 + (uint64_t(length) + 7) / 8 * 8;
  }
  // The dirty and corrupt bits are among the known ones and pass; Load turns the corrupt bit into
  // a note.
  const uint64_t unknown = h->incompatible & ~kIncompatibleKnown;
  if (unknown) {
    *problem = "the qcow2 image needs features this reader does not know: " + BitList(unknown, h->incompatibleNames);
    return false;
  }
  if (h->cryptMethod != 0) {
    *problem = h->cryptMethod == 1   ? "it is an encrypted qcow2 image (AES), which is not read"
               : h->cryptMethod == 2 ? "it is an encrypted qcow2 image (LUKS), which is not read"
                                     : "it is an encrypted qcow2 image (method " + std::to_string(h->cryptMethod) +
                                           "), which is not read";
    return false;
  }
  if (h->incompatible & kIncompatibleDataFile) {
    *problem = "the qcow2 image keeps its data in a separate data file, which is not read";
    return false;
  }
  if (h->incompatible & kIncompatibleCompressionType) {
    if (h->headerLength <= 104) {
      *problem = "the qcow2 header names a compression type but is too short to hold it";
      return false;
    }
    if (h->compressionType != 0) {
      *problem = h->compressionType == 1
                     ? "the qcow2 image's clusters are compressed with zstd, which is not read"
                     : "the qcow2 header gives an unknown compression type " + std::to_string(h->compressionType);
      return false;
    }
  }
  // Map counts in whole sectors, and a 32nd part of a 16 KiB cluster is just one 512-byte sector;
  // a smaller cluster would give subclusters of less than a sector.
  if ((h->incompatible & kIncompatibleExtendedL2) && h->clusterBits < 14) {
    *problem = "the qcow2 image has extended L2 entries with clusters under 16 KiB, which a qcow2 image cannot have";
    return false;
  }
  // This bound leaves room in 64 bits for rounding the size up to whole clusters and for turning
  // sectors back into bytes.
  if (h->size > (uint64_t(1) << 62)) {
    *problem = "the qcow2 header gives a disk size larger than any disk";
    return false;
  }
  return true;
}

// Reads a table of count big-endian 64-bit values at offset.
bool ReadTable(IImageBytes* f, uint64_t at, uint64_t count, std::vector<uint64_t>* out) {
  const uint64_t size = f->Size();
  // Dividing the room left, rather than multiplying count, avoids overflow and keeps the
  // allocation below within the file's own size.
  if (at > size || count > (size - at) / 8) return false;
  std::vector<uint8_t> raw(size_t(count * 8));
  if (!raw.empty() && !f->ReadAt(at, raw.data(), raw.size())) return false;
  out->resize(size_t(count));
  for (size_t i = 0; i < out->size(); ++i) (*out)[i] = Be64(&raw[8 * i]);
  return true;
}

// One snapshot as stored: what the user is shown, and where its own L1 table lies.
struct SnapshotEntry {
  Qcow2Snapshot shown;
  uint64_t l1At = 0;
  uint32_t l1Entries = 0;
};

// Entries have no fixed size, so each one is found only by walking those before it. An entry is 40
// fixed bytes, then extra data, id and name. No snapshots is success with an empty list.
bool ReadSnapshotTable(IImageBytes* f, const Header& h, std::vector<SnapshotEntry>* out, std::string* problem) {
  out->clear();
  if (h.snapshots == 0) return true;
  if (h.snapshots > kMaxSnapshots) {
    *problem = "the qcow2 header lists " + std::to_string(h.snapshots) + " snapshots, more than an image can hold";
    return false;
  }
  const uint64_t size = f->Size();
  uint64_t at = h.snapshotsAt;
  for (uint32_t i = 0; i < h.snapshots; ++i) {
    uint8_t e[40];
    // The walk is limited in bytes as well as in entries, since long names could make a permitted
    // count cover a very large table.
    if (at > size || at - h.snapshotsAt > kMaxSnapshotTable || !f->ReadAt(at, e, sizeof e)) {
      *problem = "the qcow2 snapshot table lies beyond the end of the file";
      return false;
    }
    SnapshotEntry s;
    s.l1At = Be64(e);
    s.l1Entries = Be32(e + 8);
    const uint32_t idLength = Be16(e + 12), nameLength = Be16(e + 14), extra = Be32(e + 36);
    s.shown.dateSeconds = Be32(e + 16);
    // The current disk size stands in unless the extra data below holds the size at the time of
    // the snapshot.
    s.shown.diskBytes = h.size;
    if (extra > 1024) {
      *problem = "a qcow2 snapshot entry gives " + std::to_string(extra) + " bytes of extra data";
      return false;
    }
    // The three lengths add up to at most 1024 + 65535 + 65535 bytes, so the allocation stays
    // small.
    std::vector<uint8_t> rest(size_t(extra) + idLength + nameLength);
    if (!rest.empty() && !f->ReadAt(at + 40, rest.data(), rest.size())) {
      *problem = "the qcow2 snapshot table lies beyond the end of the file";
      return false;
    }
    if (extra >= 16) s.shown.diskBytes = Be64(&rest[8]);
    s.shown.id.assign(rest.begin() + extra, rest.begin() + extra + idLength);
    s.shown.name.assign(rest.begin() + extra + idLength, rest.end());
    // Entries start at multiples of 8 from the first: 16 extra bytes, a 1-byte id and a 4-byte
    // name make 61 bytes, so the next entry is 64 further on.
    at += (40 + uint64_t(rest.size()) + 7) / 8 * 8;
    out->push_back(std::move(s));
  }
  return true;
}

// The bytes of the one decompressed cluster a span points into.
class CClusterBytes : public IImageBytes {
 public:
  // Replaces the block for spans already handed out too, as they all refer to this one object. A
  // compressed span must therefore be read before the next call of Map.
  void Point(CDecodedBlocks::Block data) { m_data = std::move(data); }
  bool ReadAt(uint64_t offset, void* buffer, size_t length) override {
    if (!m_data || offset > m_data->size() || length > m_data->size() - offset) return false;
    if (length) std::memcpy(buffer, m_data->data() + offset, length);
    return true;
  }
  uint64_t Size() override { return m_data ? m_data->size() : 0; }

 private:
  CDecodedBlocks::Block m_data;
};

class CQcow2Device : public CVirtualDiskDevice {
 public:
  // Decoded blocks are keyed by the L2 entry itself, which holds all that Decompress needs to find
  // the data, so a decoder never looks at the L2 tables.
  explicit CQcow2Device(std::unique_ptr<IImageBytes> file)
      : CVirtualDiskDevice("QCOW2", std::move(file)),
        m_blocks([this](uint64_t entry, std::vector<uint8_t>* out) { return Decompress(entry, out); },
                 kDecodedCacheBytes, CDecodedBlocks::ThreadsAhead()) {}
  bool Load(ImageOpenContext* ctx);

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;
  void WillRead(uint64_t first, uint64_t count) override;

 private:
  const std::vector<uint64_t>* L2Table(uint64_t at);
  bool Decompress(uint64_t entry, std::vector<uint8_t>* out);
  void DecodeAheadOf(uint64_t cluster, const std::vector<uint64_t>& table);
  ImageSpan Data(uint64_t at, uint64_t run);

  Header m_h;
  uint64_t m_clusterSize = 0, m_l2Entries = 0, m_fileSize = 0;
  bool m_extended = false;
  // The L1 table of the state being read, current or snapshot, with just the entries that the disk
  // size needs. Map and WillRead index it unchecked, relying on sectors below m_total.
  std::vector<uint64_t> m_l1;
  // L2 tables by their offset in the file, and below the number of values they hold together. No
  // lock guards these or the read-ahead state, so Map and WillRead must not run at the same time;
  // the decoders only use Decompress.
  std::map<uint64_t, std::vector<uint64_t>> m_l2;
  size_t m_l2Values = 0;
  uint64_t m_lastCompressed = ~0ull;  // the guest cluster decoded last
  unsigned m_inOrder = 0;             // compressed clusters read in order since
  CClusterBytes m_cluster;
  // Last, so that its decoders stop before what they read goes.
  CDecodedBlocks m_blocks;
};

// Leaves the header, sizes and L1 table ready for Map, and opens the backing file last. On failure
// ctx->problem says why and the device must not be read.
bool CQcow2Device::Load(ImageOpenContext* ctx) {
  if (!ReadHeader(m_file.get(), &m_h, &ctx->problem)) return false;
  m_fileSize = m_file->Size();
  m_clusterSize = uint64_t(1) << m_h.clusterBits;
  m_extended = (m_h.incompatible & kIncompatibleExtendedL2) != 0;
  // An extended entry is two values, the cluster and its subcluster bitmap, so a table of the same
  // size maps half as many clusters.
  m_l2Entries = m_clusterSize / (m_extended ? 16 : 8);
  uint64_t diskBytes = m_h.size, l1At = m_h.l1At, l1Entries = m_h.l1Entries;
  const std::string snapshot = ctx->choices ? ctx->choices->snapshot : std::string();
  // The choice is meant for the image the user opened; at a greater depth the current state is
  // read.
  if (!snapshot.empty() && ctx->depth == 0) {
    std::vector<SnapshotEntry> table;
    if (!ReadSnapshotTable(m_file.get(), m_h, &table, &ctx->problem)) return false;
    const SnapshotEntry* chosen = nullptr;
    // An id goes before a name: asked for "2", the snapshot with id 2 is taken even if another one
    // is named "2".
    for (const SnapshotEntry& s : table)
      if (s.shown.id == snapshot) chosen = &s;
    for (const SnapshotEntry& s : table)
      if (!chosen && s.shown.name == snapshot) chosen = &s;
    if (!chosen) {
      ctx->problem = "the qcow2 image has no internal snapshot \"" + snapshot + "\"";
      return false;
    }
    // chosen points into table, which ends with this block, so its values are copied out here.
    diskBytes = chosen->shown.diskBytes;
    l1At = chosen->l1At;
    l1Entries = chosen->l1Entries;
    if (diskBytes > (uint64_t(1) << 62)) {
      ctx->problem = "the qcow2 snapshot gives a disk size larger than any disk";
      return false;
    }
  }
  // The bytes one L1 entry covers: with 64 KiB clusters 65536 * 8192 = 512 MiB, so a 10 GiB disk
  // needs 20 entries. Extended entries halve that to 256 MiB.
  const uint64_t perL2 = m_clusterSize * m_l2Entries;
  const uint64_t needed = diskBytes / perL2 + (diskBytes % perL2 ? 1 : 0);
  if (needed > kMaxL1Entries) {
    ctx->problem = "the qcow2 disk size needs an L1 table larger than any this reader loads";
    return false;
  }
  if (l1Entries < needed) {
    ctx->problem = "the qcow2 L1 table is too small for the disk's size";
    return false;
  }
  // Only the needed entries are loaded, even when the header gives a longer table.
  if (l1At % m_clusterSize != 0 || !ReadTable(m_file.get(), l1At, needed, &m_l1)) {
    ctx->problem = "the qcow2 L1 table lies beyond the end of the file";
    return false;
  }
  // A last part of less than a sector is not offered.
  m_total = diskBytes / kSectorSize;
  if (m_h.incompatible & kIncompatibleCorrupt)
    ctx->note = "the qcow2 image is marked corrupt by the program that wrote it; its tables are read as they are";
  if (m_h.backingAt == 0 || m_h.backingLength == 0) return true;
  if (m_h.backingLength > 1023 || m_h.backingAt > m_fileSize || m_h.backingLength > m_fileSize - m_h.backingAt) {
    ctx->problem = "the qcow2 header names a backing file that lies beyond the end of the file";
    return false;
  }
  std::string name(size_t(m_h.backingLength), '\0');
  if (!m_file->ReadAt(m_h.backingAt, &name[0], name.size())) {
    ctx->problem = "the qcow2 backing file name cannot be read";
    return false;
  }
  // Opening the parent works on the same ctx and may leave its own note; this image's note is put
  // back over it.
  const std::string note = ctx->note;
  m_parent = OpenParentDisk(ctx, {name}, "QCOW2");
  if (!m_parent) return false;
  if (!note.empty()) ctx->note = note;
  return true;
}

// The table comes whole from the file once and then from memory. A returned pointer holds only
// until the next call, which may empty the cache. Null means that it could not be read; this is
// not remembered, so the next call tries again.
const std::vector<uint64_t>* CQcow2Device::L2Table(uint64_t at) {
  auto found = m_l2.find(at);
  if (found != m_l2.end()) return &found->second;
  std::vector<uint64_t> table;
  if (!ReadTable(m_file.get(), at, m_clusterSize / 8, &table)) return nullptr;
  // At the limit the whole cache is dropped rather than the oldest table, which needs no record of
  // use and costs only reading the tables again.
  if (m_l2Values + table.size() > kMaxCachedL2Values) {
    m_l2.clear();
    m_l2Values = 0;
  }
  m_l2Values += table.size();
  return &m_l2.emplace(at, std::move(table)).first->second;
}

// Raw deflate; the stream must fill the whole cluster. Reads only what Load
// left, so any thread may call it.
bool CQcow2Device::Decompress(uint64_t entry, std::vector<uint8_t>* out) {
  // The split between offset and sector count moves with the cluster size: at 64 KiB clusters x is
  // 54, so bits 0-53 are the offset and bits 54-61 the count of sectors after the first.
  const uint32_t x = 62 - (m_h.clusterBits - 8);
  const uint64_t at = entry & ((uint64_t(1) << x) - 1);
  const uint64_t sectors = ((entry & (kCompressed - 1)) >> x) + 1;
  if (at >= m_fileSize) return false;
  // The count is in sectors of the file but the data may start inside one: offset 1000 with a
  // field of 1 gives 2 * 512 - 488 = 536 bytes, up to byte 1536.
  uint64_t length = sectors * 512 - (at & 511);
  if (length > m_fileSize - at) length = m_fileSize - at;  // the last one may end with the file
  // Each decoder thread keeps its own buffer, so no lock is needed and clusters decoded later
  // reuse the memory.
  thread_local std::vector<uint8_t> compressed;
  compressed.resize(size_t(length));
  if (!m_file->ReadAt(at, compressed.data(), compressed.size())) return false;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Negative window bits tell zlib to expect no header or checksum; 15 allows the largest window.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out->resize(size_t(m_clusterSize));
  z.next_in = compressed.data();
  z.avail_in = uInt(compressed.size());
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  const int r = inflate(&z, Z_FINISH);
  // The input runs to a sector's end and the output may fill before zlib has seen the end of the
  // stream, so several results are good. What decides is that no output room is left; a stream
  // that ends early fails here.
  const bool ok = (r == Z_STREAM_END || r == Z_BUF_ERROR || r == Z_OK) && z.avail_out == 0;
  inflateEnd(&z);
  return ok;
}

// The compressed clusters after cluster in its L2 table, queued for the
// decoders when the reading goes on in order.
void CQcow2Device::DecodeAheadOf(uint64_t cluster, const std::vector<uint64_t>& table) {
  // Reads that straddle clusters come back to the last one: still in order.
  if (cluster == m_lastCompressed) return;
  // The further the reading goes on in order, the further ahead it decodes.
  const bool inOrder = cluster == m_lastCompressed + 1;
  // The starting value ~0 plus one wraps to 0, so a reading that begins at cluster 0 counts as in
  // order from the first. An uncompressed cluster in between breaks the order, since only
  // compressed ones are recorded.
  m_lastCompressed = cluster;
  if (!inOrder) {
    m_inOrder = 0;
    return;
  }
  if (m_inOrder < 8) ++m_inOrder;
  // After a jump to cluster 10 nothing is queued; 11 then queues up to 2 clusters ahead, 12 up to
  // 4, 13 up to 8, and from 14 on the limit of 12 holds.
  const uint64_t ahead = std::min<uint64_t>(kDecodeAhead, uint64_t(1) << m_inOrder);
  std::vector<uint64_t> next;
  const uint64_t step = m_extended ? 2 : 1;
  // Rounded up, so that a last cluster only partly inside the disk is decoded ahead too.
  const uint64_t clusters = (m_total * kSectorSize + m_clusterSize - 1) / m_clusterSize;
  for (uint64_t c = cluster + 1; c <= cluster + ahead && c < clusters; ++c) {
    // Only the table at hand is looked at; going on would need another L2 table, which could drop
    // this one from the cache.
    if (c / m_l2Entries != cluster / m_l2Entries) break;
    const uint64_t entry = table[size_t((c % m_l2Entries) * step)];
    if (entry & kCompressed) next.push_back(entry);
  }
  m_blocks.Ahead(next);
}

// The compressed clusters of one read after its first, decoded side by side
// while the first is.
void CQcow2Device::WillRead(uint64_t first, uint64_t count) {
  // The range must hold at least one sector and lie inside the disk. With 64 KiB clusters, 200
  // sectors from sector 100 touch clusters 0 to 2, so 1 and 2 are queued and 0 is left to Map.
  const uint64_t from = first * kSectorSize >> m_h.clusterBits;
  const uint64_t to = ((first + count) * kSectorSize - 1) >> m_h.clusterBits;
  if (to == from) return;
  std::vector<uint64_t> next;
  const uint64_t step = m_extended ? 2 : 1;
  for (uint64_t c = from + 1; c <= to && c <= from + kMaxDecodedAtOnce; ++c) {
    const uint64_t l2At = m_l1[size_t(c / m_l2Entries)] & kOffsetMask;
    // Bad or unreadable tables are passed over here; Map reports them as failed when the reading
    // gets there.
    if (l2At == 0 || l2At % m_clusterSize != 0) continue;
    const std::vector<uint64_t>* table = L2Table(l2At);
    if (!table) continue;
    const uint64_t entry = (*table)[size_t((c % m_l2Entries) * step)];
    if (entry & kCompressed) next.push_back(entry);
  }
  m_blocks.Ahead(next);
}

// Sectors of the image file at byte at; those past its end are unreadable.
ImageSpan CQcow2Device::Data(uint64_t at, uint64_t run) {
  if (at >= m_fileSize) return ImageSpan{ImageSpan::kFail, run};
  // Only whole sectors still in the file are given. The span is cut to them, so the next call of
  // Map starts at the missing part and fails only that.
  const uint64_t inside = (m_fileSize - at) / kSectorSize;
  if (inside == 0) return ImageSpan{ImageSpan::kFail, 1};
  ImageSpan s{ImageSpan::kData, run < inside ? run : inside};
  s.file = m_file.get();
  s.offset = at;
  return s;
}

// Answers for a run of sectors that share one source, starting at sector and no longer than limit;
// the run may be shorter, and the caller asks again for the rest. With 64 KiB clusters sector 200
// is byte 36864 of cluster 1, so at most 56 sectors follow.
ImageSpan CQcow2Device::Map(uint64_t sector, uint64_t limit) {
  const ImageSpan::Kind absent = m_parent ? ImageSpan::kParent : ImageSpan::kZero;
  const uint64_t byte = sector * kSectorSize;
  const uint64_t cluster = byte >> m_h.clusterBits;
  const uint64_t within = byte & (m_clusterSize - 1);
  uint64_t run = (m_clusterSize - within) / kSectorSize;
  if (run > limit) run = limit;
  const uint64_t l1 = m_l1[size_t(cluster / m_l2Entries)];
  const uint64_t l2At = l1 & kOffsetMask;
  // Without an L2 table the whole stretch is unallocated and comes from the backing file, or is
  // zeros when there is none.
  if (l2At == 0) return ImageSpan{absent, run};
  if (l2At % m_clusterSize != 0) return ImageSpan{ImageSpan::kFail, run};
  const std::vector<uint64_t>* table = L2Table(l2At);
  if (!table) return ImageSpan{ImageSpan::kFail, run};
  const size_t index = size_t(cluster % m_l2Entries) * (m_extended ? 2 : 1);
  const uint64_t entry = (*table)[index];
  // Tested before the flags and alignment below, because in a compressed entry the low bits belong
  // to the offset and may have any value.
  if (entry & kCompressed) {
    // Queued before Get, so that the decoders can work on the next clusters while this one is
    // waited for.
    DecodeAheadOf(cluster, *table);
    CDecodedBlocks::Block data = m_blocks.Get(entry);
    if (!data) return ImageSpan{ImageSpan::kFail, run};
    m_cluster.Point(std::move(data));
    ImageSpan s{ImageSpan::kData, run};
    s.file = &m_cluster;
    s.offset = within;
    return s;
  }
  const uint64_t host = entry & kOffsetMask;
  // A zero cluster reads as zeros whatever cluster it keeps allocated.
  if (!m_extended && m_h.version >= 3 && (entry & 1)) return ImageSpan{ImageSpan::kZero, run};
  // An offset inside a cluster is damage; reading there would return another cluster's bytes as if
  // they were right.
  if (host % m_clusterSize != 0) return ImageSpan{ImageSpan::kFail, run};
  if (!m_extended) {
    if (host == 0) return ImageSpan{absent, run};
    return Data(host + within, run);
  }
  // Subclusters: bit k allocated, bit 32 + k reads as zeros.
  const uint64_t bitmap = (*table)[index + 1];
  // With 64 KiB clusters a subcluster is 2 KiB, or 4 sectors.
  const uint64_t subSize = m_clusterSize / 32;
  const uint32_t first = uint32_t(within / subSize);
  // Joins the two bits of subcluster k into one number: 0 absent, 1 allocated, 2 zeros, 3 both at
  // once, which is an error.
  auto state = [bitmap](uint32_t k) { return int((bitmap >> k) & 1) | int(((bitmap >> (32 + k)) & 1) << 1); };
  const int kind = state(first);
  // Neighbours in the same state are joined into one span. At byte 5120 the first subcluster is 2;
  // if 3 and 4 match it, the span ends at 10240 and holds 10 sectors.
  uint32_t last = first;
  while (last + 1 < 32 && state(last + 1) == kind) ++last;
  const uint64_t same = ((uint64_t(last) + 1) * subSize - within) / kSectorSize;
  if (same < run) run = same;
  switch (kind) {
    // Subclusters keep their place inside the host cluster, so within serves as the offset here as
    // well.
    case 1: return host == 0 ? ImageSpan{ImageSpan::kFail, run} : Data(host + within, run);
    case 2: return ImageSpan{ImageSpan::kZero, run};
    case 0: return ImageSpan{absent, run};
    default: return ImageSpan{ImageSpan::kFail, run};  // both allocated and zero
  }
}

}  // namespace

// Looks at the mark alone, so versions that cannot be read are recognised too and get their own
// message from ReadHeader.
bool IsQcow2(IImageBytes* bytes) {
  uint8_t b[4];
  return bytes->ReadAt(0, b, 4) && Be32(b) == kMark;
}

bool ReadQcow2Snapshots(IImageBytes* bytes, std::vector<Qcow2Snapshot>* out, std::string* problem) {
  out->clear();
  Header h;
  // An image refused for a later reason, such as encryption, can still list its snapshots, since
  // the fields for them are filled in before those checks. Without the mark the version stays 0
  // and the call fails.
  if (!ReadHeader(bytes, &h, problem) && h.version != 2 && h.version != 3) return false;
  std::vector<SnapshotEntry> table;
  if (!ReadSnapshotTable(bytes, h, &table, problem)) return false;
  for (const SnapshotEntry& s : table) out->push_back(s.shown);
  // ReadHeader may have left a refusal here that does not matter to the list.
  problem->clear();
  return true;
}

std::unique_ptr<IStorageDevice> OpenQcow2(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CQcow2Device>(std::move(bytes), ctx);
}
