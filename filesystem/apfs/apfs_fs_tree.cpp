/*
 * Turns the raw records of an APFS file-system tree into inodes, directory records, file extents,
 * extended attributes and a count of sibling links. ReadApfsFsTree finds the root through the
 * object map, walks the tree and passes each record to the decoder for its type. The decoders
 * check lengths before reading and return false for a record that does not fit, which is then left
 * out while the walk goes on. Results are added to what out already holds.
 */
#include "filesystem/apfs/apfs_fs_tree.h"

#include <algorithm>
#include <cstring>

#include "storage/le_bytes.h"

using lebytes::Le16;
using lebytes::Le32;
using lebytes::Le64;

namespace {
// The low 60 bits of a key's first word are the object id and the top four the record type:
// 0x3000000000000010 is type 3, id 0x10.
const uint64_t kIdMask = 0x0FFFFFFFFFFFFFFFull;
const uint8_t kXfieldName = 4;
const uint8_t kXfieldDstream = 8;
const size_t kInodeFixed = 92;

// A name of length bytes that should end in its NUL: the bytes before it.
std::string NameOf(const uint8_t* p, size_t length) {
  // All zeros at the end are dropped, not just one, and a name without a NUL is kept whole. A
  // length of 0 or nothing but zeros gives an empty string.
  size_t n = length;
  while (n && p[n - 1] == 0) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

// Converts nanoseconds since 1970 to units of 100 ns since 1601. One second becomes 10,000,000
// plus the offset, 116444736010000000; 0 stays 0 and so keeps meaning no time.
uint64_t ApfsTimeToFileTime(uint64_t ns) { return ns ? ns / 100 + 116444736000000000ull : 0; }

// Works on a local inode and copies it at the end, so a false return leaves out untouched.
bool DecodeApfsInode(const uint8_t* k, size_t kl, const uint8_t* v, size_t vl, ApfsInode* out) {
  if (kl < 8 || vl < kInodeFixed) return false;
  ApfsInode n;
  n.id = Le64(k) & kIdMask;
  n.parentId = Le64(v);
  n.privateId = Le64(v + 8);
  n.createTime = Le64(v + 16);
  n.modTime = Le64(v + 24);
  n.accessTime = Le64(v + 40);
  n.bsdFlags = Le32(v + 68);
  n.mode = Le16(v + 80);
  if (vl >= kInodeFixed + 4) {
    const uint8_t* x = v + kInodeFixed;
    const size_t count = Le16(x);
    // After the fixed part come a 4-byte header, count entries of 4 bytes and then the field data.
    // Two fields put the data at 92 + 4 + 8 = 104.
    size_t data = kInodeFixed + 4 + 4 * count;
    if (data > vl) return false;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t type = x[4 + 4 * i];
      const size_t size = Le16(x + 4 + 4 * i + 2);
      if (data + size > vl) return false;
      if (type == kXfieldName) n.name = NameOf(v + data, size);
      if (type == kXfieldDstream && size >= 16) {
        n.hasStream = true;
        n.size = Le64(v + data);
      }
      // Field data is padded to 8 bytes, so a 5-byte name takes 8. The step may pass the end after
      // the last field, which is accepted; another field there would fail the length check.
      data += (size + 7) & ~size_t(7);
    }
  }
  *out = n;
  return true;
}

bool DecodeApfsDirRecord(const uint8_t* k, size_t kl, const uint8_t* v, size_t vl, bool hashed, ApfsDirRecord* out) {
  if (kl < 10 || vl < 18) return false;
  size_t nameAt = 0, nameLength = 0;
  // The name length in the key must match the key's size exactly, which tells the two layouts
  // apart. A hashed key keeps it in the low 10 bits of a 4-byte word, a plain key in 2 bytes. A
  // name of 6 bytes with its NUL makes a key of 18 or 16 bytes.
  const bool fitsHashed = kl >= 12 && kl == 12 + (Le32(k + 8) & 0x3FF);
  const bool fitsPlain = kl == 10 + size_t(Le16(k + 8));
  if (fitsHashed && (hashed || !fitsPlain)) {
    nameAt = 12;
    nameLength = Le32(k + 8) & 0x3FF;
  } else if (fitsPlain) {
    nameAt = 10;
    nameLength = Le16(k + 8);
  } else {
    return false;
  }
  if (nameLength == 0) return false;
  out->parentId = Le64(k) & kIdMask;
  out->name = NameOf(k + nameAt, nameLength);
  out->fileId = Le64(v);
  return !out->name.empty();
}

bool DecodeApfsFileExtent(const uint8_t* k, size_t kl, const uint8_t* v, size_t vl, ApfsFileExtent* out) {
  if (kl < 16 || vl < 24) return false;
  out->logical = Le64(k + 8);
  // The top byte of this word holds flags, so only the low 56 bits are the length.
  out->length = Le64(v) & 0x00FFFFFFFFFFFFFFull;
  out->block = Le64(v + 8);
  return true;
}

bool DecodeApfsXattr(const uint8_t* k, size_t kl, const uint8_t* v, size_t vl, ApfsXattr* out) {
  if (kl < 10 || vl < 4) return false;
  const size_t nameLength = Le16(k + 8);
  if (10 + nameLength > kl) return false;
  out->name = NameOf(k + 10, nameLength);
  out->flags = Le16(v);
  const size_t dataLength = Le16(v + 2);
  if (4 + dataLength > vl) return false;
  out->data.clear();
  out->streamId = out->streamSize = 0;
  // Embedded is asked after flags has been set above, and the data and stream fields were reset so
  // that only one kind is filled.
  if (out->Embedded()) {
    out->data.assign(v + 4, v + 4 + dataLength);
  } else {
    // j_xattr_dstream: the stream's id, then its j_dstream (size first).
    if (dataLength < 16) return false;
    out->streamId = Le64(v + 4);
    out->streamSize = Le64(v + 12);
  }
  return true;
}

bool ReadApfsFsTree(const ApfsContainer& c, const std::vector<ApfsOmapEntry>& omap, uint64_t rootOid, uint64_t maxXid,
                    bool hashed, ApfsFsTree* out) {
  // An id that is not in the map gives 0, which the root check below treats as not found.
  auto resolve = [&omap, maxXid](uint64_t oid) -> uint64_t {
    const ApfsOmapEntry* e = ApfsOmapLookup(omap, oid, maxXid);
    return e ? e->paddr : 0;
  };
  const uint64_t root = resolve(rootOid);
  if (!root) return false;
  const bool ok = c.WalkTree(root, resolve, 0, 0, [&](const uint8_t* k, size_t kl, const uint8_t* v, size_t vl) {
    if (kl < 8) return true;
    const uint32_t type = static_cast<uint32_t>(Le64(k) >> 60);
    const uint64_t id = Le64(k) & kIdMask;
    switch (type) {
      case kApfsRecInode: {
        ApfsInode n;
        // A later inode with the same id replaces the earlier one, while the other records are
        // appended without a check for repeats.
        if (DecodeApfsInode(k, kl, v, vl, &n)) out->inodes[n.id] = n;
        break;
      }
      case kApfsRecDirRecord: {
        ApfsDirRecord r;
        if (DecodeApfsDirRecord(k, kl, v, vl, hashed, &r)) out->records.push_back(std::move(r));
        break;
      }
      case kApfsRecFileExtent: {
        ApfsFileExtent e;
        if (DecodeApfsFileExtent(k, kl, v, vl, &e)) out->extents[id].push_back(e);
        break;
      }
      case kApfsRecXattr: {
        ApfsXattr x;
        if (DecodeApfsXattr(k, kl, v, vl, &x)) out->xattrs[id].push_back(std::move(x));
        break;
      }
      case kApfsRecSiblingLink: ++out->links; break;
      default: break;
    }
    return true;
  });
  // Leaves come in key order, but a damaged tree may not: extents are put in order here.
  for (auto& e : out->extents)
    std::sort(e.second.begin(), e.second.end(),
              [](const ApfsFileExtent& a, const ApfsFileExtent& b) { return a.logical < b.logical; });
  // A failed walk also gets here, so out keeps the records read up to then, with their extents
  // sorted.
  return ok;
}
