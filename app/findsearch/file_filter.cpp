#include "app/findsearch/file_filter.h"

bool CFileStateFilter::Match(IFileProperties* properties) {
  if (!properties || !(properties->GetValidFields() & VALID_STATE)) return false;
  if (m_mask == -1) return true;
  const uint32_t state = properties->GetState() & 0xFFFFu;
  return (state & static_cast<uint32_t>(m_mask) & 0x7u) != 0;
}
