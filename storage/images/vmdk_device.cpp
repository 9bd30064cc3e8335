// VMDK: a text descriptor listing extents (flat files, zero runs, sparse
// files), either a file of its own or embedded in a monolithic sparse file.
// A sparse extent maps grains through a grain directory of grain tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "storage/images/virtual_disk.h"

using imagebytes::Le32;
using imagebytes::Le64;

namespace {

// The most descriptor text held in memory: a descriptor file above 1 MiB is refused, while an
// embedded one is read up to that length.
const uint64_t kMaxDescriptor = 1024 * 1024;
// The first flag makes grain-table entry 1 mean a grain of zeros; the second marks compressed
// grains, which LoadSparse refuses.
const uint32_t kFlagZeroedGrains = 1u << 2, kFlagCompressed = 1u << 16;
// Grain-table entries kept in memory (16 MiB), and extents a descriptor may list.
const size_t kMaxCachedEntries = size_t(4) << 20;
const size_t kMaxExtents = 4096;

// The map of one sparse file. capacity and grainSize count sectors; directory holds the sector of
// each grain table, 0 for a table that does not exist. file is borrowed from the device, which
// must keep it open as long as this is used.
struct SparseExtent {
  IImageBytes* file = nullptr;
  uint64_t capacity = 0, grainSize = 0;
  uint32_t tableEntries = 0, flags = 0;
  std::vector<uint32_t> directory;
  std::map<uint32_t, std::vector<uint32_t>> tables;  // by the table's sector
};

// One piece of the virtual disk, with start and sectors counted on that disk. file, where set, is
// owned by m_extentFiles; sparse extents are read through sparse->file.
struct Extent {
  enum Kind { kFlat, kZero, kSparse, kNoAccess } kind = kZero;
  uint64_t start = 0, sectors = 0;
  IImageBytes* file = nullptr;
  uint64_t offset = 0;  // kFlat: first sector in the file
  std::unique_ptr<SparseExtent> sparse;
};

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == 0)) --b;
  return s.substr(a, b - a);
}

std::string Unquote(const std::string& s) {
  std::string t = Trim(s);
  // Quotes go only as a pair; a lone one stays part of the value.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
  return t;
}

// The header's mark checked, the directory read; the grain tables come on demand.
bool LoadSparse(IImageBytes* f, SparseExtent* x, std::string* problem, std::string* descriptor) {
  uint8_t h[512];
  if (!f->ReadAt(0, h, sizeof h) || std::memcmp(h, "KDMV", 4) != 0) {
    *problem = "a VMDK sparse extent has no sparse header";
    return false;
  }
  const uint32_t version = Le32(h + 4);
  x->file = f;
  x->flags = Le32(h + 8);
  x->capacity = Le64(h + 12);
  x->grainSize = Le64(h + 20);
  const uint64_t descriptorAt = Le64(h + 28), descriptorSectors = Le64(h + 36);
  x->tableEntries = Le32(h + 44);
  const uint64_t directoryAt = Le64(h + 56);
  if (version < 1 || version > 3) {
    *problem = "the VMDK sparse header gives version " + std::to_string(version);
    return false;
  }
  // A directory position of all ones is how such an image says that the directory is at the end.
  // It is tested before the bounds check below, which would otherwise refuse the image with a
  // misleading reason.
  if ((x->flags & kFlagCompressed) || directoryAt == ~0ull) {
    *problem = "it is a stream-optimized (compressed) VMDK image, which is not read";
    return false;
  }
  // These limits keep the arithmetic that follows from dividing by zero or wrapping: a table
  // covers at most 65536 * 65536 = 2^32 sectors, and the capacity is at most 2^40.
  if (!imagebytes::IsPowerOfTwo(x->grainSize) || x->grainSize < 8 || x->grainSize > 65536 || x->tableEntries == 0 ||
      x->tableEntries > 65536 || x->capacity > (uint64_t(1) << 40)) {
    *problem = "the VMDK sparse header gives a grain size, table size or capacity a VMDK cannot have";
    return false;
  }
  const uint64_t size = f->Size();
  const uint64_t perTable = x->grainSize * x->tableEntries;
  // Rounded up, so a partly used last table counts: 128-sector grains and 512 entries give 65536
  // sectors per table, and a capacity of 100000 needs 2 tables.
  const uint64_t tables = (x->capacity + perTable - 1) / perTable;
  // The first test keeps directoryAt * 512 from wrapping and the subtraction from going below
  // zero. The second also bounds the allocation below by the size of the file.
  if (directoryAt > size / 512 || tables * 4 > size - directoryAt * 512) {
    *problem = "the VMDK grain directory lies beyond the end of the file";
    return false;
  }
  std::vector<uint8_t> raw(size_t(tables * 4));
  // A capacity of 0 gives no tables, and then there is nothing to read.
  if (!raw.empty() && !f->ReadAt(directoryAt * 512, raw.data(), raw.size())) {
    *problem = "the VMDK grain directory cannot be read";
    return false;
  }
  x->directory.resize(size_t(tables));
  for (size_t i = 0; i < x->directory.size(); ++i) x->directory[i] = Le32(&raw[4 * i]);
  if (descriptor && descriptorAt && descriptorSectors) {
    const uint64_t n = descriptorSectors * 512 > kMaxDescriptor ? kMaxDescriptor : descriptorSectors * 512;
    std::vector<char> text(static_cast<size_t>(n));
    if (descriptorAt <= size / 512 && f->ReadAt(descriptorAt * 512, text.data(), text.size()))
      descriptor->assign(text.begin(), std::find(text.begin(), text.end(), '\0'));
  }
  return true;
}

class CVmdkDevice : public CVirtualDiskDevice {
 public:
  explicit CVmdkDevice(std::unique_ptr<IImageBytes> file) : CVirtualDiskDevice("VMDK", std::move(file)) {}
  bool Load(ImageOpenContext* ctx);

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override;

 private:
  bool ParseDescriptor(ImageOpenContext* ctx, const std::string& text, bool embedded);
  ImageSpan MapSparse(SparseExtent* x, uint64_t sector, uint64_t limit);
  std::vector<Extent> m_extents;
  std::vector<std::unique_ptr<IImageBytes>> m_extentFiles;
  bool m_differencing = false;
};

bool CVmdkDevice::Load(ImageOpenContext* ctx) {
  uint8_t mark[4];
  if (m_file->ReadAt(0, mark, 4) && std::memcmp(mark, "KDMV", 4) == 0) {
    Extent e;
    e.kind = Extent::kSparse;
    e.sparse.reset(new SparseExtent);
    std::string descriptor;
    if (!LoadSparse(m_file.get(), e.sparse.get(), &ctx->problem, &descriptor)) return false;
    // The extent and the total are set before the descriptor is parsed, because an embedded
    // descriptor adds no extents and is used only to find a parent.
    e.sectors = e.sparse->capacity;
    m_extents.push_back(std::move(e));
    m_total = m_extents.back().sectors;
    return ParseDescriptor(ctx, descriptor, true);
  }
  const uint64_t size = m_file->Size();
  if (size > kMaxDescriptor) {
    ctx->problem = "the VMDK descriptor is larger than a descriptor can be";
    return false;
  }
  std::vector<char> text(static_cast<size_t>(size));
  if (!text.empty() && !m_file->ReadAt(0, text.data(), text.size())) {
    ctx->problem = "the VMDK descriptor cannot be read";
    return false;
  }
  return ParseDescriptor(ctx, std::string(text.begin(), std::find(text.begin(), text.end(), '\0')), false);
}

// Keys of the header part and, outside an embedded descriptor, the extent lines.
bool CVmdkDevice::ParseDescriptor(ImageOpenContext* ctx, const std::string& text, bool embedded) {
  std::string parentCid, parentHint;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    if (first == "RW" || first == "RDONLY" || first == "NOACCESS") {
      // The sparse header has already supplied the one extent; counting its line as well would
      // double the disk's size.
      if (embedded) continue;
      // ACCESS SECTORS TYPE ["FILE" [OFFSET]]
      const size_t q1 = line.find('"'), q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
      // Only the part before the file name is scanned for the size and type; without a quote that
      // is the whole line.
      const std::string head = line.substr(0, q1);
      char type[32] = {0};
      unsigned long long sectors = 0;
      // With each extent held to 2^40 sectors and their number to 4096, m_total stays within 2^52
      // and cannot wrap before it is checked after the loop.
      if (std::sscanf(head.c_str(), "%*s %llu %31s", &sectors, type) != 2 || sectors > (uint64_t(1) << 40)) {
        ctx->problem = "a VMDK extent line cannot be read: " + line;
        return false;
      }
      if (m_extents.size() >= kMaxExtents) {
        ctx->problem = "the VMDK descriptor lists more extents than a disk has";
        return false;
      }
      Extent e;
      // Extents lie end to end in the order listed: after one of 100 sectors, the next starts at
      // 100.
      e.start = m_total;
      e.sectors = sectors;
      const std::string kind = type;
      // Tested before the type, so an inaccessible extent is accepted whatever its type and its
      // file is not opened.
      if (first == "NOACCESS") {
        e.kind = Extent::kNoAccess;
      } else if (kind == "ZERO") {
        e.kind = Extent::kZero;
      } else if (kind == "FLAT" || kind == "VMFS" || kind == "SPARSE") {
        if (q2 == std::string::npos || !ctx->opener) {
          ctx->problem = "a VMDK extent names no file: " + line;
          return false;
        }
        const std::string name = line.substr(q1 + 1, q2 - q1 - 1);
        const std::string path = imagebytes::FileBeside(ctx->path, name);
        std::unique_ptr<IImageBytes> f = path.empty() ? nullptr : ctx->opener->OpenFile(path);
        if (!f) {
          ctx->problem = "the VMDK extent file \"" + name + "\" is not beside the descriptor";
          return false;
        }
        // The plain pointer stays good after the move and when m_extentFiles grows, since only the
        // owning pointers are moved.
        e.file = f.get();
        m_extentFiles.push_back(std::move(f));
        if (kind == "SPARSE") {
          e.kind = Extent::kSparse;
          e.sparse.reset(new SparseExtent);
          // No descriptor is asked for: the parent comes from the descriptor being parsed, not
          // from one inside an extent.
          if (!LoadSparse(e.file, e.sparse.get(), &ctx->problem, nullptr)) return false;
        } else {
          e.kind = Extent::kFlat;
          unsigned long long offset = 0;
          // The offset follows the closing quote and counts sectors; when it is missing, the data
          // starts at 0. The limit below keeps the byte offset computed in Map from wrapping.
          if (std::sscanf(line.c_str() + q2 + 1, "%llu", &offset) == 1) e.offset = offset;
          if (e.offset > (uint64_t(1) << 40)) {
            ctx->problem = "a VMDK extent line cannot be read: " + line;
            return false;
          }
        }
      } else {
        ctx->problem = "the VMDK extent type " + kind + " is not read";
        return false;
      }
      m_total += e.sectors;
      m_extents.push_back(std::move(e));
      continue;
    }
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Unquote(line.substr(eq + 1));
    // If a key appears twice, the later value wins.
    if (key == "parentCID") parentCid = value;
    else if (key == "parentFileNameHint") parentHint = value;
  }
  if (!embedded && m_extents.empty()) {
    ctx->problem = "the VMDK descriptor lists no extent";
    return false;
  }
  if (m_total > (uint64_t(1) << 40)) {
    ctx->problem = "the VMDK extents add up to more than a disk can hold";
    return false;
  }
  // A parentCID of ffffffff is the format's way of saying that there is no parent.
  if (parentCid.empty() || parentCid == "ffffffff") return true;
  // From here on MapSparse sends absent grains to the parent instead of reading them as zeros. On
  // failure OpenParentDisk has already set the reason.
  m_differencing = true;
  m_parent = OpenParentDisk(ctx, {parentHint}, "VMDK");
  return m_parent != nullptr;
}

// sector counts from the start of the extent, and the span ends with its grain. With 128-sector
// grains, sector 300 is 44 sectors into grain 2, so at most 84 sectors are mapped; if that grain
// lies at sector 1000 of the file, the offset is (1000 + 44) * 512 = 534528.
ImageSpan CVmdkDevice::MapSparse(SparseExtent* x, uint64_t sector, uint64_t limit) {
  uint64_t run = x->grainSize - sector % x->grainSize;
  if (run > limit) run = limit;
  const ImageSpan::Kind absent = m_differencing ? ImageSpan::kParent : ImageSpan::kZero;
  // An extent line may give more sectors than the sparse file holds; the excess reads as zeros.
  // Past this test the directory index is within range.
  if (sector >= x->capacity) return ImageSpan{ImageSpan::kZero, run};
  const uint64_t grain = sector / x->grainSize;
  const uint32_t tableAt = x->directory[size_t(grain / x->tableEntries)];
  if (tableAt == 0) return ImageSpan{absent, run};
  auto found = x->tables.find(tableAt);
  if (found == x->tables.end()) {
    std::vector<uint8_t> raw(size_t(x->tableEntries) * 4);
    if (!x->file->ReadAt(uint64_t(tableAt) * 512, raw.data(), raw.size())) return ImageSpan{ImageSpan::kFail, run};
    // The cache is emptied whole rather than table by table: with 512 entries per table, 8192
    // tables fit and the next one clears them. found is set again by the insertion, so no iterator
    // from before the clearing is used.
    if ((x->tables.size() + 1) * x->tableEntries > kMaxCachedEntries) x->tables.clear();
    std::vector<uint32_t> table(x->tableEntries);
    for (size_t i = 0; i < table.size(); ++i) table[i] = Le32(&raw[4 * i]);
    found = x->tables.emplace(tableAt, std::move(table)).first;
  }
  const uint32_t grainAt = found->second[size_t(grain % x->tableEntries)];
  if (grainAt == 0) return ImageSpan{absent, run};
  // A zeroed grain hides what the parent holds there, unlike an absent one. Without the flag, 1 is
  // an ordinary sector number.
  if (grainAt == 1 && (x->flags & kFlagZeroedGrains)) return ImageSpan{ImageSpan::kZero, run};
  ImageSpan s{ImageSpan::kData, run};
  s.file = x->file;
  s.offset = (uint64_t(grainAt) + sector % x->grainSize) * 512;
  return s;
}

// Finds the extent by a walk through the list and cuts the span at its end, so a read across two
// extents comes back here for the second. An extent of no sectors matches nothing.
ImageSpan CVmdkDevice::Map(uint64_t sector, uint64_t limit) {
  for (Extent& e : m_extents) {
    if (sector < e.start || sector - e.start >= e.sectors) continue;
    const uint64_t in = sector - e.start;
    uint64_t run = e.sectors - in;
    if (run > limit) run = limit;
    switch (e.kind) {
      case Extent::kZero: return ImageSpan{ImageSpan::kZero, run};
      case Extent::kNoAccess: return ImageSpan{ImageSpan::kFail, run};
      case Extent::kSparse: return MapSparse(e.sparse.get(), in, run);
      case Extent::kFlat: {
        ImageSpan s{ImageSpan::kData, run};
        s.file = e.file;
        s.offset = (e.offset + in) * 512;
        return s;
      }
    }
  }
  // The extents cover 0 to m_total without gaps and ReadSectors checks that range, so only a
  // sector outside the disk gets here.
  return ImageSpan{ImageSpan::kFail, 1};
}

}  // namespace

// Serves both forms, since Load tells a sparse file from a plain descriptor by the mark.
std::unique_ptr<IStorageDevice> OpenVmdk(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  return LoadImageReader<CVmdkDevice>(std::move(bytes), ctx);
}
