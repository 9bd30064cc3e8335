/*
 * Frees hits through the list, since the index, which serves lookups, skips repeated start
 * sectors.
 */
#include "scan/raw_file_info_container.h"

#include <cstdlib>

CRawFileInfoContainer::CRawFileInfoContainer() : m_iterator(&m_hits) {}

CRawFileInfoContainer::~CRawFileInfoContainer() {
  for (CRawFileInfo* h : m_hits) FreeRawFileInfo(h);
}

void CRawFileInfoContainer::AddHit(CRawFileInfo* hit) {
  if (!hit) return;
  m_hits.push_back(hit);
  m_index.insert(hit);
}

CRawFileInfo* CRawFileInfoContainer::FindBySector(uint64_t sector) const {
  // The index compares llStartSector alone, so the key's other fields stay zero.
  CRawFileInfo key{};
  key.llStartSector = sector;
  auto it = m_index.find(&key);
  return it == m_index.end() ? nullptr : *it;
}
