#include "scan/raw_signature_plan.h"

#include <typeinfo>

void CRawSignaturePlan::Update(const CRawFileAnalyserList* list) {
  if (list == m_list && list && list->GetRevision() == m_revision) return;
  m_list = list;
  m_revision = list ? list->GetRevision() : 0;
  m_entries.clear();
  m_tables.clear();
  m_all = 0;
  if (!list) return;

  std::vector<const RawSignatureKey*> keys;
  for (IRawFileAnalyser* a : *list) {
    const RawSignatureKey* key = GetRawSignatureKey(a);
    if (key && (key->offset >= 512 || key->count == 0 || key->count > 4)) key = nullptr;
    bool again = false;
    for (size_t k = 0; key && k < m_entries.size() && !again; ++k)
      again = keys[k] && typeid(*m_entries[k]) == typeid(*a);
    if (again) continue;
    m_entries.push_back(a);
    keys.push_back(key);
  }

  size_t masked = m_entries.size() < kMaskEntries ? m_entries.size() : kMaskEntries;
  m_all = masked == 64 ? ~0ULL : (1ULL << masked) - 1;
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
      for (uint64_t& m : table->masks) m = ~0ULL;
    }
    uint8_t probe[512] = {};
    for (uint32_t v = 0; v < 256; ++v) {
      probe[key->offset] = uint8_t(v);
      if (!key->Admits(probe)) table->masks[v] &= ~(1ULL << k);
    }
  }
}
