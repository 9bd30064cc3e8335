// The carved-file hits of one whole-disk scan: the list in the order found and
// an index by start sector. Owns the hits.
#pragma once
#include <cstdint>
#include <list>
#include <set>

#include "filesystem/raw_file_info.h"

class CRawFileInfoContainer {
 public:
  CRawFileInfoContainer();
  ~CRawFileInfoContainer();
  CRawFileInfoContainer(const CRawFileInfoContainer&) = delete;
  CRawFileInfoContainer& operator=(const CRawFileInfoContainer&) = delete;

  // Appends the hit and indexes it (a start sector already indexed keeps its
  // first hit in the index); the container owns the hit from then on.
  void AddHit(CRawFileInfo* hit);
  // The indexed hit that starts exactly at sector, or null.
  CRawFileInfo* FindBySector(uint64_t sector) const;
  size_t GetCount() const { return m_hits.size(); }
  IIterator<CRawFileInfo*>* GetIterator() { return &m_iterator; }
  const std::list<CRawFileInfo*>& Hits() const { return m_hits; }

 private:
  struct ByStart {
    bool operator()(const CRawFileInfo* a, const CRawFileInfo* b) const { return a->llStartSector < b->llStartSector; }
  };
  std::set<CRawFileInfo*, ByStart> m_index;
  std::list<CRawFileInfo*> m_hits;
  ListIterator<CRawFileInfo*> m_iterator;
};
