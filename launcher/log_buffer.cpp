/*
 * Keeps text in a region that starts with a 32-bit byte count, and moves that text to a file.
 * Attach must succeed before text can be added. FlushLogBuffer checks the count, writes the text,
 * then drops just the part that was written. There is no locking here; CFileMappingLog holds its
 * mutex around appends and flushes.
 */
#include "launcher/log_buffer.h"

#include <cstdint>
#include <cstring>

#include "platform/kelmtrace/shared_log.h"

void CLogBuffer::Clear() {
  base_ = nullptr;
  capacity_ = 0;
}

BOOL CLogBuffer::Attach(DWORD* base, DWORD capacity) {
  if (base == nullptr || capacity < 4) return FALSE;
  base_ = base;
  capacity_ = capacity;
  Reset();
  return TRUE;
}

bool CLogBuffer::HasValidCount() const {
  const char* text;
  uint32_t length;
  return SharedLogText(reinterpret_cast<const uint8_t*>(base_), capacity_, &text, &length);
}

void CLogBuffer::Reset() {
  if (base_) SharedLogClear(reinterpret_cast<uint8_t*>(base_));
}

BOOL CLogBuffer::Append(const char* data, DWORD length) {
  if (base_ == nullptr || data == nullptr || length == 0) return FALSE;
  // 64-bit sum: a damaged count near 4 GiB must not wrap round.
  if (uint64_t(*base_) + length + 4 > capacity_) return FALSE;
  return SharedLogAppend(reinterpret_cast<uint8_t*>(base_), capacity_, data, length) ? TRUE : FALSE;
}

BOOL CLogBuffer::WriteTo(HANDLE file) {
  DWORD written = 0;
  return WriteTo(file, &written);
}

BOOL CLogBuffer::WriteTo(HANDLE file, DWORD* written) {
  *written = 0;
  const char* text = nullptr;
  uint32_t length = 0;
  if (!SharedLogText(reinterpret_cast<const uint8_t*>(base_), capacity_, &text, &length)) return FALSE;
  if (length == 0) return TRUE;
  DWORD n = 0;
  BOOL ok = WriteFile(file, text, length, &n, nullptr);
  // Keeps the reported number within the text, whatever the write call returned.
  if (n > length) n = length;
  *written = n;
  // A short write counts as failure, though the caller still learns how much went out.
  return ok && n == length ? TRUE : FALSE;
}

void CLogBuffer::Discard(DWORD n) {
  if (!HasValidCount()) return;
  DWORD count = *base_;
  // Also keeps the subtraction below from wrapping.
  if (n >= count) {
    Reset();
    return;
  }
  char* text = reinterpret_cast<char*>(base_ + 1);
  // The ranges may overlap, hence memmove: with 10 bytes stored and 4 dropped, the last 6 move to
  // the front and the count becomes 6.
  std::memmove(text, text + n, count - n);
  *base_ = count - n;
}

BOOL FlushLogBuffer(CLogBuffer& buffer, HANDLE file) {
  if (buffer.Base() == nullptr) return FALSE;
  if (!buffer.HasValidCount()) {
    buffer.Reset();
    return FALSE;
  }
  DWORD written = 0;
  BOOL ok = buffer.WriteTo(file, &written);
  if (ok)
    buffer.Reset();
  else
    buffer.Discard(written);
  return ok;
}
