// The launcher's view of the shared log region: a 32-bit count of used bytes,
// then that many bytes of text (layout in platform/kelmtrace/shared_log.h).
#pragma once
#include "platform/win32.h"

class CLogBuffer {
 public:
  CLogBuffer() { Clear(); }

  // Forgets the region.
  void Clear();
  // Takes the region and empties it. FALSE for a null base or a capacity
  // below the count word.
  BOOL Attach(DWORD* base, DWORD capacity);
  // Appends the whole piece or nothing.
  BOOL Append(const char* data, DWORD length);
  // Writes the text at the file's current position; TRUE when all of it was
  // written. A count that does not fit the region writes nothing.
  BOOL WriteTo(HANDLE file);
  BOOL WriteTo(HANDLE file, DWORD* written);

  // True when the stored count leaves room for itself inside the region.
  bool HasValidCount() const;
  // Drops the first n bytes of text, keeping the rest in order.
  void Discard(DWORD n);
  // Empties the region.
  void Reset();

  DWORD* Base() const { return base_; }
  DWORD Capacity() const { return capacity_; }

 private:
  DWORD* base_;
  DWORD capacity_;
};

// Moves the buffer's text into the file: the region is emptied only of what
// reached the file, so a failed write keeps the text for the next flush. An
// unreadable count (outside the region) empties it, as nothing can be saved.
// TRUE when all text was written.
BOOL FlushLogBuffer(CLogBuffer& buffer, HANDLE file);
