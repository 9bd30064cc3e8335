/*
 * Packs the optional parts of a file's properties end to end into a small byte room, or into one
 * pool block whose address the room then holds. Write lays the parts down in a fixed order and
 * Read walks the same order, with the flag byte telling which are there, so the two must change
 * together. Length gives the packed size both for allocating a block and for freeing it.
 */
#include "filesystem/held_bytes.h"

#include <cstring>
#include <vector>

#include "filesystem/mapping_pairs.h"
#include "filesystem/tree_block_pool.h"

namespace held {

namespace {

const size_t kPointer = sizeof(void*);

// Largest run of pairs a room can hold: pairs are made by our encoders or
// measured when loaded, so they end at a 0 byte well before this.
const size_t kMostPairBytes = 16u << 20;

// The address is copied out with memcpy because a room is plain bytes with no promise of pointer
// alignment.
const uint8_t* Bytes(const uint8_t* room, uint8_t flags) {
  if (!(flags & kOut)) return room;
  const uint8_t* block = nullptr;
  std::memcpy(&block, room, kPointer);
  return block;
}

}  // namespace

// A name of 9 bytes with 6 bytes of pairs takes 9 + 1 + 6 = 16.
size_t Length(const Parts& p) {
  size_t n = 0;
  if (p.a) n += kPointer;
  if (p.b) n += kPointer;
  if (p.hasU16) n += 2;
  if (p.name) n += static_cast<size_t>(p.nameLength) + 1;
  if (p.pairs) n += p.pairsLength;
  return n;
}

// Neither length is among the packed bytes: the name's comes from the caller, and the pairs' is
// measured again up to their 0 byte.
Parts Read(const uint8_t* room, uint8_t flags, uint16_t nameLength) {
  Parts p;
  const uint8_t* at = Bytes(room, flags);
  if (flags & kPtrA) std::memcpy(&p.a, at, kPointer), at += kPointer;
  if (flags & kPtrB) std::memcpy(&p.b, at, kPointer), at += kPointer;
  if (flags & kU16) p.u16 = static_cast<uint16_t>(at[0] | at[1] << 8), p.hasU16 = true, at += 2;
  if (flags & kName) {
    p.name = reinterpret_cast<const char*>(at);
    p.nameLength = nameLength;
    at += static_cast<size_t>(nameLength) + 1;
  }
  if (flags & kPairs) {
    p.pairs = at;
    p.pairsLength = static_cast<uint32_t>(MeasureMappingPairs(at, kMostPairBytes));
  }
  return p;
}

void Write(uint8_t* room, size_t roomBytes, uint8_t& flags, uint16_t& nameLength, const Parts& parts) {
  const size_t n = Length(parts);
  // Packed first into a scratch copy: the parts may point into the room.
  uint8_t local[64];
  std::vector<uint8_t> heap;
  uint8_t* out = local;
  if (n > sizeof(local)) {
    heap.resize(n);
    out = heap.data();
  }
  uint8_t f = 0;
  size_t at = 0;
  if (parts.a) std::memcpy(out + at, &parts.a, kPointer), at += kPointer, f |= kPtrA;
  if (parts.b) std::memcpy(out + at, &parts.b, kPointer), at += kPointer, f |= kPtrB;
  if (parts.hasU16) {
    out[at++] = static_cast<uint8_t>(parts.u16);
    out[at++] = static_cast<uint8_t>(parts.u16 >> 8);
    f |= kU16;
  }
  if (parts.name) {
    if (parts.nameLength) std::memcpy(out + at, parts.name, parts.nameLength);
    at += parts.nameLength;
    out[at++] = 0;
    f |= kName;
  }
  if (parts.pairs) {
    std::memcpy(out + at, parts.pairs, parts.pairsLength);
    at += parts.pairsLength;
    f |= kPairs;
  }
  uint8_t* block = nullptr;
  if (n > roomBytes) {
    block = static_cast<uint8_t*>(AllocTreeBlock(n));
    std::memcpy(block, out, n);
  }
  // Drop needs the old flags and name length to size the old block, so both are overwritten only
  // after it.
  Drop(room, flags, nameLength);
  if (block) {
    std::memcpy(room, &block, kPointer);
    f |= kOut;
  } else if (n) {
    std::memcpy(room, out, n);
  }
  flags = f;
  nameLength = parts.name ? parts.nameLength : 0;
}

void Drop(uint8_t* room, uint8_t& flags, uint16_t& nameLength) {
  if (flags & kOut) {
    const Parts p = Read(room, flags, nameLength);
    uint8_t* block = nullptr;
    std::memcpy(&block, room, kPointer);
    FreeTreeBlock(block, Length(p));
  }
  flags = 0;
  nameLength = 0;
}

// kRooms rises, so the first fit is the least: 13 gives 20, and 61 gives 0.
size_t RoomFor(size_t length) {
  for (size_t room : kRooms)
    if (length <= room) return room;
  return 0;
}

}  // namespace held
