/*
 * Keeps log text in a byte region whose first four bytes count the text after them. Appending and
 * clearing rewrite that count, and the readers check it against the region's size before giving
 * out text. No lock is taken here, so callers sharing a region must serialise their calls.
 */
#include "platform/kelmtrace/shared_log.h"

#include <cstring>

namespace {
uint32_t GetCount(const uint8_t* r) {
  return static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
         static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
}
void PutCount(uint8_t* r, uint32_t v) {
  r[0] = static_cast<uint8_t>(v);
  r[1] = static_cast<uint8_t>(v >> 8);
  r[2] = static_cast<uint8_t>(v >> 16);
  r[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

bool SharedLogAppend(uint8_t* region, uint32_t regionSize, const char* text, uint32_t len) {
  if (region == nullptr || regionSize < 4) return false;
  uint32_t used = GetCount(region);
  uint32_t room = regionSize - 4;
  if (used > room) used = 0;
  // Subtracting avoids the wrap that used + len could have, and used is at most room here. With
  // regionSize 16 and used 10, room is 12, so a len of 3 is refused.
  if (len > room - used) return false;
  std::memcpy(region + 4 + used, text, len);
  PutCount(region, used + len);
  return true;
}

bool SharedLogText(const uint8_t* region, uint32_t regionSize, const char** text, uint32_t* length) {
  *text = nullptr;
  *length = 0;
  if (region == nullptr || regionSize < 4) return false;
  uint32_t used = GetCount(region);
  if (used > regionSize - 4) return false;
  *text = reinterpret_cast<const char*>(region + 4);
  *length = used;
  return true;
}

bool SharedLogPeek(const uint8_t* region, uint32_t regionSize, std::string& out) {
  out.clear();
  const char* text = nullptr;
  uint32_t used = 0;
  if (!SharedLogText(region, regionSize, &text, &used)) return false;
  out.assign(text, used);
  return true;
}

void SharedLogClear(uint8_t* region) {
  if (region) PutCount(region, 0);
}
