// Little-endian field I/O through the recovery-state stream, one field at a
// time (never a struct image: member alignment differs between compilers).
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/irsdata.h"
#include "platform/win32.h"

namespace rsio {

inline void PutU8(IRSData* d, uint8_t v) { d->Write(&v, 1); }
inline void PutU16(IRSData* d, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  d->Write(b, 2);
}
inline void PutU32(IRSData* d, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  d->Write(b, 4);
}
inline void PutU64(IRSData* d, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  d->Write(b, 8);
}
inline void PutFileTime(IRSData* d, const FILETIME& ft) {
  PutU32(d, ft.dwLowDateTime);
  PutU32(d, ft.dwHighDateTime);
}
inline void PutBytes(IRSData* d, const void* p, uint32_t n) {
  if (n) d->Write(p, n);
}

inline uint8_t GetU8(IRSData* d) {
  uint8_t v;
  d->Read(&v, 1);
  return v;
}
inline uint16_t GetU16(IRSData* d) {
  uint8_t b[2];
  d->Read(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetU32(IRSData* d) {
  uint8_t b[4];
  d->Read(b, 4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[i]) << (8 * i);
  return v;
}
inline uint64_t GetU64(IRSData* d) {
  uint8_t b[8];
  d->Read(b, 8);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return v;
}
inline FILETIME GetFileTime(IRSData* d) {
  FILETIME ft;
  ft.dwLowDateTime = GetU32(d);
  ft.dwHighDateTime = GetU32(d);
  return ft;
}

// Reads n bytes in steps, so that a damaged length meets the end of the
// section before it can cause a large allocation. n must already be bounded.
inline void GetBytesChunked(IRSData* d, uint32_t n, std::vector<uint8_t>& out) {
  const uint32_t kStep = 64 * 1024;
  out.clear();
  uint32_t done = 0;
  while (done < n) {
    uint32_t step = n - done < kStep ? n - done : kStep;
    out.resize(done + step);
    d->Read(out.data() + done, step);
    done += step;
  }
}

// Bytes read by GetBytesInto: a name or a run list, the usual case, fits in
// room and costs no heap block (a state holds millions of them).
struct ReadBuffer {
  uint8_t room[257];
  std::vector<uint8_t> large;
};
// n bytes (n already bounded) followed by a 0, valid while b lives.
inline const uint8_t* GetBytesInto(IRSData* d, uint32_t n, ReadBuffer& b) {
  if (n < sizeof b.room) {
    if (n) d->Read(b.room, n);
    b.room[n] = 0;
    return b.room;
  }
  GetBytesChunked(d, n, b.large);
  b.large.push_back(0);
  return b.large.data();
}

// Throws the store's exception for a record that cannot be valid.
[[noreturn]] inline void FailDamaged() { throw CRSException(RS_ERR_SHORT_READ); }

}  // namespace rsio
