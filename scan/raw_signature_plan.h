// Which analysers of the list the RAW search offers a sector to, in list
// order. A keyed class (a built-in one) is asked once per sector however often
// the list holds it: its later objects could only repeat the first one's
// answer, and the first one is asked before them. Of those, a sector goes only
// to the analysers whose signature key it has; analysers without a key are
// asked of every sector.
#pragma once
#include <cstdint>
#include <vector>

#include "scan/raw_analyser.h"

class CRawSignaturePlan {
 public:
  CRawSignaturePlan() : m_all(0), m_list(nullptr), m_revision(0) {}

  // Builds the plan again when the list is another one or changed since.
  void Update(const CRawFileAnalyserList* list);
  // The analysers a sector is ever offered to, in list order.
  const std::vector<IRawFileAnalyser*>& Entries() const { return m_entries; }

  // Calls ask(analyser) for this sector's candidates in list order until it
  // returns true; true when one did.
  template <class Ask>
  bool Offer(const uint8_t* sector, Ask&& ask) const {
    uint64_t mask = m_all;
    for (const Table& t : m_tables) mask &= t.masks[sector[t.offset]];
    while (mask != 0) {
      unsigned k = unsigned(__builtin_ctzll(mask));
      mask &= mask - 1;
      if (ask(m_entries[k])) return true;
    }
    // Past the 64 that the masks hold: asked of every sector.
    for (size_t k = kMaskEntries; k < m_entries.size(); ++k)
      if (ask(m_entries[k])) return true;
    return false;
  }

 private:
  static const size_t kMaskEntries = 64;
  // For one sector offset: for each byte value there, the entries that may
  // accept such a sector (bit k for entry k).
  struct Table {
    uint16_t offset;
    uint64_t masks[256];
  };

  std::vector<IRawFileAnalyser*> m_entries;
  std::vector<Table> m_tables;
  uint64_t m_all;  // a bit for each entry the masks hold
  const CRawFileAnalyserList* m_list;
  uint64_t m_revision;
};
