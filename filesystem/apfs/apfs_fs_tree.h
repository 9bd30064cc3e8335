// The file-system tree of an APFS volume: its inodes, directory records,
// file extents, extended attributes and sibling links, decoded record by
// record (each length checked), and the tree read whole through the
// volume's object map at one transaction.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/apfs_container.h"

// Record types: the high four bits of a key's first eight bytes.
enum ApfsRecordType {
  kApfsRecInode = 3,
  kApfsRecXattr = 4,
  kApfsRecSiblingLink = 5,
  kApfsRecFileExtent = 8,
  kApfsRecDirRecord = 9,
};

const uint64_t kApfsRootParentId = 1;
const uint64_t kApfsRootDirId = 2;
const uint64_t kApfsPrivateDirId = 3;
const uint16_t kApfsModeTypeMask = 0170000;
const uint16_t kApfsModeDir = 0040000;
const uint16_t kApfsModeFile = 0100000;
const uint32_t kApfsCompressedFlag = 0x20;  // UF_COMPRESSED

struct ApfsInode {
  uint64_t id = 0, parentId = 0, privateId = 0;
  uint64_t createTime = 0, modTime = 0, accessTime = 0;  // nanoseconds since 1970
  uint32_t bsdFlags = 0;
  uint16_t mode = 0;
  std::string name;  // its primary link's name, UTF-8 as stored
  bool hasStream = false;
  uint64_t size = 0;  // the data stream's
  bool IsDir() const { return (mode & kApfsModeTypeMask) == kApfsModeDir; }
  bool IsFile() const { return (mode & kApfsModeTypeMask) == kApfsModeFile; }
};

struct ApfsDirRecord {
  uint64_t parentId = 0, fileId = 0;
  std::string name;
};

struct ApfsFileExtent {
  uint64_t logical = 0, length = 0, block = 0;  // block 0: a hole
};

struct ApfsXattr {
  std::string name;
  uint16_t flags = 0;
  std::vector<uint8_t> data;  // embedded data
  uint64_t streamId = 0;      // data kept in a stream of extents
  uint64_t streamSize = 0;
  bool Embedded() const { return (flags & 2) != 0; }
};

// Decoders of one record each: false when the key or value is too short or
// its lengths disagree.
bool DecodeApfsInode(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength, ApfsInode* out);
// hashed: the key carries a name hash (case- or normalisation-insensitive
// volumes); the other form is tried when the lengths do not fit it.
bool DecodeApfsDirRecord(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength, bool hashed,
                         ApfsDirRecord* out);
bool DecodeApfsFileExtent(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength,
                          ApfsFileExtent* out);
bool DecodeApfsXattr(const uint8_t* key, size_t keyLength, const uint8_t* value, size_t valueLength, ApfsXattr* out);

// One volume's tree as one transaction saw it.
struct ApfsFsTree {
  std::unordered_map<uint64_t, ApfsInode> inodes;
  std::vector<ApfsDirRecord> records;
  std::unordered_map<uint64_t, std::vector<ApfsFileExtent>> extents;  // by stream id, in logical order
  std::unordered_map<uint64_t, std::vector<ApfsXattr>> xattrs;        // by inode id
  uint64_t links = 0;                                                 // sibling links met
};

// Reads the tree whose root is the virtual rootOid, through the object map's
// entries at most maxXid. False when its root does not resolve or read.
bool ReadApfsFsTree(const ApfsContainer& container, const std::vector<ApfsOmapEntry>& omap, uint64_t rootOid,
                    uint64_t maxXid, bool hashedNames, ApfsFsTree* out);

// APFS time (nanoseconds since 1970) as FILETIME ticks; 0 stays 0.
uint64_t ApfsTimeToFileTime(uint64_t ns);
