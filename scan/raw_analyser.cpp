#include "scan/raw_analyser.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/worker.h"
#include "platform/thread_owned.h"
#include "scan/buffer_storage_device.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw/raw_format.h"
#include "storage/scan_settings.h"

// ---------------------------------------------------------------- type tables

namespace {

struct TypeTables {
  RawFileTypeName names[kRawTypeSlots];
  RawFileTypeDescription descriptions[kRawTypeSlots];
  // The full upper-case extension names of ids 1000 on, in id order: a slot
  // holds only 4 characters, so two names alike in those stay apart here.
  std::vector<std::string> userNames;
  TypeTables() { Fill(); }
  void Fill() {
    userNames.clear();
    std::memset(names, 0, sizeof(names));
    std::memset(descriptions, 0, sizeof(descriptions));
    for (const RawFormat* f : RawFormats()) {
      std::snprintf(names[f->id], kRawTypeNameSize, "%s", f->name);
      std::snprintf(descriptions[f->id], kRawTypeDescriptionSize, "%s", f->description);
    }
  }
};

TypeTables& Tables() {
  static TypeTables tables;
  return tables;
}

}  // namespace

RawFileTypeName* RawFileTypeNames() { return Tables().names; }
RawFileTypeDescription* RawFileTypeDescriptions() { return Tables().descriptions; }

const char* GetRawFileTypeName(uint32_t id) { return id < kRawTypeSlots ? Tables().names[id] : ""; }
const char* GetRawFileTypeDescription(uint32_t id) { return id < kRawTypeSlots ? Tables().descriptions[id] : ""; }

void SetRawFileTypeName(uint32_t id, const char* name) {
  if (id < kFirstUserRawType || id >= kRawTypeSlots || !name) return;
  std::snprintf(Tables().names[id], kRawTypeNameSize, "%s", name);
}

uint32_t GetUserRawTypeId(const char* name) {
  if (!name) return 0;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  std::vector<std::string>& names = Tables().userNames;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == upper) return kFirstUserRawType + uint32_t(i);
  if (names.size() >= kRawTypeSlots - kFirstUserRawType) return 0;
  names.push_back(upper);
  uint32_t id = kFirstUserRawType + uint32_t(names.size() - 1);
  SetRawFileTypeName(id, upper.c_str());
  return id;
}

void ResetRawFileTypeTablesForTests() { Tables().Fill(); }

// ---------------------------------------------------------------- registry

namespace {

// The analyser classes of the list, in the full list's order.
const RawAnalyserClass* const kAllAnalysers[] = {
#define RAW_ANALYSER(tag) &kRaw##tag##Analyser,
#include "scan/raw/raw_formats.def"
#undef RAW_ANALYSER
};

static_assert(sizeof kAllAnalysers / sizeof kAllAnalysers[0] == kRawAnalyserClassCount,
              "the class count the signature plan is sized for");

struct FormatIndex {
  std::vector<const RawFormat*> formats;
  const RawFormat* byId[kFirstUserRawType] = {};
  FormatIndex() {
    for (const RawAnalyserClass* c : kAllAnalysers)
      for (size_t i = 0; i < c->formatCount; ++i) {
        const RawFormat* f = &c->formats[i];
        // Ids are stored: a record outside the built-in range or taken twice
        // is a registration mistake, which the registry test reports.
        if (f->id >= kFirstUserRawType || byId[f->id]) continue;
        byId[f->id] = f;
        formats.push_back(f);
      }
  }
};

const FormatIndex& Formats() {
  static const FormatIndex index;
  return index;
}

// The analysers each id adds, in order; the user scripts' analyser for every
// id of no built-in type.
struct TypeAnalysers {
  const RawAnalyserClass* first;
  const RawAnalyserClass* second;
};

TypeAnalysers AnalysersOfType(uint32_t id) {
  const RawFormat* f = FindRawFormat(id);
  if (!f) return {&kRawCustomAnalyser, nullptr};
  return {f->first, f->second};
}

struct ProcessList {
  CRawFileAnalyserList list;
  ProcessList() { AddAllRawFileAnalysers(&list); }
};

ProcessList& TheList() {
  static ProcessList p;
  return p;
}

}  // namespace

const std::vector<const RawFormat*>& RawFormats() { return Formats().formats; }

const RawFormat* FindRawFormat(uint32_t id) { return id < kFirstUserRawType ? Formats().byId[id] : nullptr; }

uint32_t BuiltinRawTypeCount() {
  uint32_t last = 0;
  for (const RawFormat* f : RawFormats())
    if (f->id > last) last = f->id;
  return last;
}

namespace {
// A fresh settings record selects every built-in type: tell storage how many
// there are before anything asks for the record. The records are constants,
// so this reads them safely while statics are being made.
const bool kDefaultsSelectEveryFormat = (SetBuiltinRawTypeCountOfDefaults(BuiltinRawTypeCount()), true);
}  // namespace

CRawFileAnalyserList* GetRawFileAnalyserList() { return &TheList().list; }

void ClearRawFileAnalyserList(CRawFileAnalyserList* list) {
  if (list) list->Clear();
}

void RebuildRawFileAnalyserList(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids) {
  ClearRawFileAnalyserList(list);
  AddRawFileAnalysersForTypes(list, ids);
  if (!list) return;
  // The options list only built-in types, so the user's scripts join every
  // search that finds one it can load.
  if (list->FindByAnalyserType(-1)) return;
  CustomFileAnalyser* custom = new CustomFileAnalyser();
  if (custom->HasScripts()) list->Add(custom);
  else delete custom;
}

namespace {

// Does the selection hold an id that adds the analyser of type id?
bool SelectsAnalyserOf(uint32_t id, const std::vector<uint32_t>& selection) {
  const RawAnalyserClass* own = AnalysersOfType(id).first;
  for (uint32_t s : selection)
    if (AnalysersOfType(s).first == own) return true;
  return false;
}

// The newer types whose sectors an older type's analyser leaves to theirs;
// a selection without their analyser has the older one keep those files.
void KeepWhatTheSelectionLacks(const RawAnalyserClass& c, IRawFileAnalyser* a,
                               const std::vector<uint32_t>& selection) {
  if (!c.keptTypes) return;
  RawKeptTypes* kept = c.keptTypes(a);
  for (size_t i = 0; i < c.leaveCount; ++i)
    if (!SelectsAnalyserOf(c.leaves[i], selection)) kept->Add(c.leaves[i]);
}

void AddAnalysersOfType(uint32_t id, const std::vector<uint32_t>& selection, CRawFileAnalyserList* list) {
  TypeAnalysers t = AnalysersOfType(id);
  for (const RawAnalyserClass* c : {t.first, t.second}) {
    if (!c) continue;
    IRawFileAnalyser* a = c->make();
    KeepWhatTheSelectionLacks(*c, a, selection);
    list->Add(a);
  }
}

}  // namespace

void AddRawFileAnalysersForTypes(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids) {
  if (!list || !ids) return;
  for (uint32_t id : *ids) AddAnalysersOfType(id, *ids, list);
}

void AddRawFileAnalyserForType(uint32_t id, CRawFileAnalyserList* list) {
  if (!list) return;
  AddAnalysersOfType(id, std::vector<uint32_t>{id}, list);
}

void AddAllRawFileAnalysers(CRawFileAnalyserList* list) {
  if (!list) return;
  for (const RawAnalyserClass* c : kAllAnalysers) list->Add(c->make());
}

const RawSignatureKey* GetRawSignatureKey(const IRawFileAnalyser* analyser) {
  if (!analyser) return nullptr;
  const std::type_info& type = typeid(*analyser);
  for (const RawAnalyserClass* c : kAllAnalysers)
    if (*c->type == type) return c->key;
  return nullptr;
}

void ResetRawFileAnalyserListForTests() {
  CRawFileAnalyserList* list = GetRawFileAnalyserList();
  list->Clear();
  AddAllRawFileAnalysers(list);
}

// ---------------------------------------------------------------- window reader

namespace {

// One per thread: size walks run on several threads at once.
uint8_t* WindowBuffer() {
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(RawFileWindowReader::kBufferSectors) * 512]};
  };
  return ThreadOwned<Buffer>().bytes.get();
}

}  // namespace

void ResetRawFileWindowBufferForTests() {
  std::memset(WindowBuffer(), 0xA5, size_t(RawFileWindowReader::kBufferSectors) * 512);
}

void RawFileWindowReader::Attach(IStorageDevice* device, uint64_t startSector) {
  m_device = device;
  m_llStartSector = startSector;
  m_llLoadedWindow = -1;
  m_dwLoadedBytes = 0;
  m_bInSteps = false;
  m_dwCopiedSectors = 0;
}

void RawFileWindowReader::AttachInSteps(IStorageDevice* device, uint64_t startSector) {
  Attach(device, startSector);
  m_bInSteps = true;
}

const uint8_t* RawFileWindowReader::GetBytesAt(uint64_t offset, uint32_t* held) {
  const uint8_t* p = GetBytesAt(offset);
  const uint32_t position = uint32_t(offset & 0x7FFFF);
  uint32_t end = m_dwLoadedBytes < uint32_t(kWindowBytes) ? m_dwLoadedBytes : uint32_t(kWindowBytes);
  if (p && m_dwCopiedSectors < kBufferSectors && (m_dwCopiedSectors - 1) * 512 < end)
    end = (m_dwCopiedSectors - 1) * 512;
  *held = p && position < end ? end - position : 0;
  return p;
}

bool RawFileWindowReader::CopyThrough(uint32_t position) {
  uint32_t want = (position / 512 + 2 + kStepSectors - 1) / kStepSectors * kStepSectors;
  if (want > kBufferSectors) want = kBufferSectors;
  if (want <= m_dwCopiedSectors) return true;
  const uint64_t first = m_llStartSector + uint64_t(m_llLoadedWindow) * kWindowSectors;
  if (!m_device->ReadSectors(WindowBuffer() + size_t(m_dwCopiedSectors) * 512, first + m_dwCopiedSectors,
                             want - m_dwCopiedSectors))
    return false;
  m_dwCopiedSectors = want;
  return true;
}

const uint8_t* RawFileWindowReader::GetBytesAt(uint64_t offset) {
  if (!m_device) return nullptr;
  uint64_t window = offset >> 19;
  uint32_t position = uint32_t(offset & 0x7FFFF);
  uint8_t* buffer = WindowBuffer();
  if (m_llLoadedWindow >= 0 && window == uint64_t(m_llLoadedWindow)) {
    if (position >= m_dwLoadedBytes) return nullptr;
    return m_dwCopiedSectors >= kBufferSectors || CopyThrough(position) ? buffer + position : nullptr;
  }

  // Windows of a file that cannot lie on any device of 64-bit sector numbers.
  if (window > (~0ULL - m_llStartSector) / kWindowSectors) return nullptr;
  uint64_t first = m_llStartSector + window * kWindowSectors;
  uint64_t count = kBufferSectors;
  // A window that a view of the ring holds whole: a read of all of it would
  // succeed, and so does any read of a part.
  const CBufferRingView* view = m_bInSteps ? dynamic_cast<const CBufferRingView*>(m_device) : nullptr;
  if (view && view->Holds(first, kBufferSectors)) {
    m_llLoadedWindow = int64_t(window);
    m_dwLoadedBytes = uint32_t(kBufferSectors * 512);
    m_dwCopiedSectors = 0;
    return CopyThrough(position) ? buffer + position : nullptr;
  }
  if (!m_device->ReadSectors(buffer, first, count)) {
    // Near the end of the device: read only what is left of it.
    uint64_t total = m_device->GetTotalSectors();
    if (first >= total) return nullptr;
    count = total - first < kBufferSectors ? total - first : kBufferSectors;
    if (!m_device->ReadSectors(buffer, first, count)) return nullptr;
  } else {
    // A device that clips at its end sets out to read only up to its end;
    // what lies past it is not this file's.
    uint64_t total = m_device->GetTotalSectors();
    if (first >= total) count = 0;
    else if (total - first < count) count = total - first;
  }
  // Bytes past what was read belong to whatever the buffer held before.
  std::memset(buffer + count * 512, 0, size_t(kBufferSectors - count) * 512);
  m_llLoadedWindow = int64_t(window);
  m_dwLoadedBytes = uint32_t(count * 512);
  m_dwCopiedSectors = kBufferSectors;
  return position < m_dwLoadedBytes ? buffer + position : nullptr;
}

// ---------------------------------------------------------------- walk helpers

namespace {
thread_local uint32_t t_sizingDepth = 0;
thread_local uint64_t t_sizingEpoch = 0;
}  // namespace

void RawSizingScope::BeginRawSizingScope() {
  static std::atomic<uint64_t> epochs{0};
  if (t_sizingDepth++ == 0) t_sizingEpoch = ++epochs;
}

void RawSizingScope::EndRawSizingScope() {
  if (t_sizingDepth > 0 && --t_sizingDepth == 0) t_sizingEpoch = 0;
}

uint64_t RawSizingEpoch() { return t_sizingEpoch; }

RawSizingWithoutMemo::RawSizingWithoutMemo() : m_saved(t_sizingEpoch) { t_sizingEpoch = 0; }
RawSizingWithoutMemo::~RawSizingWithoutMemo() { t_sizingEpoch = m_saved; }

uint64_t RawMaxFileSize() { return GetScanSettings()->RawSettings.llMaxRawFileSize; }

void RawWalkPump(uint64_t record) {
  if (record % 10 == 0) lmx::PumpOneMessage();
}

IRawFileAnalyser* FindMatchingAnalyser(const CRawFileAnalyserList& list, const CRawFileInfo* hit,
                                       IStorageDevice* device) {
  if (!hit) return nullptr;
  const uint32_t id = hit->dwAnalyserType & 0xFFFF;
  std::vector<IRawFileAnalyser*> family;
  for (IRawFileAnalyser* a : list)
    if ((static_cast<uint32_t>(a->nAnalyserType) & 0xFFFF) == id) family.push_back(a);
  if (family.size() < 2 || !device) return family.empty() ? nullptr : family.front();
  std::vector<uint8_t> sector(512);
  if (!device->ReadSectors(sector.data(), hit->llStartSector, 1)) return family.front();
  for (IRawFileAnalyser* a : family) {
    CRawFileInfo probe = *hit;
    probe.llFileSize = 0;
    probe.dwFileType = 0;
    try {
      if (a->MatchSignature(sector.data(), &probe)) return a;
    } catch (...) {
    }
  }
  return family.front();
}
