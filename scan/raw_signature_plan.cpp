/*
 * Turns the analyser list into bit masks, so that a few table reads per sector replace a call to
 * each keyed analyser. Update first picks the entries, leaving out repeats of a keyed class, then
 * builds one table per distinct key offset, where a cleared bit rules an entry out. Offer ANDs the
 * rows it finds there, so Update has to run first whenever the list may have changed.
 */
#include "scan/raw_signature_plan.h"

#include <typeinfo>

void CRawSignaturePlan::Update(const CRawFileAnalyserList* list) {
  if (list == m_list && list && list->GetRevision() == m_revision) return;
  m_list = list;
  m_revision = list ? list->GetRevision() : 0;
  m_entries.clear();
  m_tables.clear();
  m_lines.assign(1, 0);  // the search reads the first bytes of every sector
  for (uint64_t& w : m_all) w = 0;
  m_words = 0;
  if (!list) return;

  std::vector<const RawSignatureKey*> keys;
  for (IRawFileAnalyser* a : *list) {
    const RawSignatureKey* key = GetRawSignatureKey(a);
    // A key that reaches outside these limits counts as none: its analyser stays a candidate for
    // every sector and is not dropped as a repeat.
    if (key && (key->offset >= 512 || key->count == 0 || key->count > 4)) key = nullptr;
    bool again = false;
    for (size_t k = 0; key && k < m_entries.size() && !again; ++k)
      again = keys[k] && typeid(*m_entries[k]) == typeid(*a);
    if (again) continue;
    m_entries.push_back(a);
    keys.push_back(key);
  }

  // Every class of the registry fits in the masks, so the full list never
  // falls back to asking every analyser of every sector.
  static_assert(kRawAnalyserClassCount <= kMaskEntries, "more analyser classes than the masks hold");
  size_t masked = m_entries.size() < kMaskEntries ? m_entries.size() : kMaskEntries;
  m_words = (masked + 63) / 64;
  for (size_t k = 0; k < masked; ++k) m_all[k / 64] |= 1ULL << (k % 64);
  for (size_t k = 0; k < masked; ++k) {
    const RawSignatureKey* key = keys[k];
    if (!key) continue;
    Table* table = nullptr;
    for (Table& t : m_tables)
      if (t.offset == key->offset) table = &t;
    if (!table) {
      m_tables.emplace_back();
      table = &m_tables.back();
      table->offset = key->offset;
      // Offset 70, for example, lies in the line that starts at 64.
      const uint16_t line = uint16_t(key->offset & ~63u);
      bool known = false;
      for (uint16_t l : m_lines) known = known || l == line;
      if (!known) m_lines.push_back(line);
      for (auto& m : table->masks)
        for (uint64_t& w : m) w = ~0ULL;
    }
    uint8_t probe[512] = {};
    for (uint32_t v = 0; v < 256; ++v) {
      probe[key->offset] = uint8_t(v);
      // Entry 70 is bit 6 of word 1. Entries keyed at other offsets keep their ones here, so this
      // table does not exclude them.
      if (!key->Admits(probe)) table->masks[v][k / 64] &= ~(1ULL << (k % 64));
    }
  }
}
