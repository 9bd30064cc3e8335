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
  CRawSignaturePlan() : m_all{}, m_words(0), m_list(nullptr), m_revision(0) {}

  // Builds the plan again when the list is another one or changed since.
  void Update(const CRawFileAnalyserList* list);
  // The analysers a sector is ever offered to, in list order.
  const std::vector<IRawFileAnalyser*>& Entries() const { return m_entries; }

  // Calls ask(analyser) for this sector's candidates in list order until it
  // returns true; true when one did.
  template <class Ask>
  bool Offer(const uint8_t* sector, Ask&& ask) const {
    uint64_t mask[kMaskWords];
    for (size_t w = 0; w < kMaskWords; ++w) mask[w] = m_all[w];
    for (const Table& t : m_tables) {
      const uint64_t* m = t.masks[sector[t.offset]];
      for (size_t w = 0; w < m_words; ++w) mask[w] &= m[w];
    }
    for (size_t w = 0; w < m_words; ++w)
      while (mask[w] != 0) {
        unsigned k = unsigned(__builtin_ctzll(mask[w]));
        mask[w] &= mask[w] - 1;
        if (ask(m_entries[64 * w + k])) return true;
      }
    // Past those that the masks hold: asked of every sector.
    for (size_t k = kMaskEntries; k < m_entries.size(); ++k)
      if (ask(m_entries[k])) return true;
    return false;
  }

  // Starts loading the cache lines of sector that Offer reads.
  void Prefetch(const uint8_t* sector) const {
    for (uint16_t line : m_lines) __builtin_prefetch(sector + line);
  }

  static const size_t kMaskWords = 2;
  static const size_t kMaskEntries = 64 * kMaskWords;

 private:
  // For one sector offset: for each byte value there, the entries that may
  // accept such a sector (bit k of word k / 64 for entry k).
  struct Table {
    uint16_t offset;
    uint64_t masks[256][kMaskWords];
  };

  std::vector<IRawFileAnalyser*> m_entries;
  std::vector<Table> m_tables;
  std::vector<uint16_t> m_lines;  // the first offset of each 64-byte line the tables read
  uint64_t m_all[kMaskWords];  // a bit for each entry the masks hold
  size_t m_words;              // the words that hold any
  const CRawFileAnalyserList* m_list;
  uint64_t m_revision;
};
