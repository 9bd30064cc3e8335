// Tests that decide whether one recovered file passes, looking only at its
// properties.
#pragma once
#include <cstdint>

#include "filesystem/file_properties.h"

class IFileFilter {
 public:
  virtual ~IFileFilter() {}
  virtual bool Match(IFileProperties* properties) = 0;
};

// Passes files whose state word shares a bit of 0x1, 0x2, 0x4 with the mask;
// -1 passes every file with a valid state.
class CFileStateFilter : public IFileFilter {
 public:
  CFileStateFilter() : m_mask(7) {}
  bool Match(IFileProperties* properties) override;
  int32_t m_mask;
};
