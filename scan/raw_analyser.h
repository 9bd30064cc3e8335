// What every raw (signature) analyser shares: the type ids with their names,
// the analyser interface, the process-wide analyser list and the window
// reader through which a size walk sees a file's bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "filesystem/raw_file_info.h"
#include "platform/win32.h"
#include "storage/storage_device.h"

// Raw type ids: 0 "Raw", then the built-in types, each appended after the
// last (BuiltinRawTypeCount() is the last), 1000..1999 user-defined. The
// built-in ids are those the formats' records register (scan/raw/raw_format.h).
const uint32_t kRawTypeSlots = 2000;
const uint32_t kRawType7Z = 69;
const uint32_t kRawTypeHEIC = 70;
const uint32_t kRawTypeCR3 = 71;
const uint32_t kRawTypeM4A = 72;
const uint32_t kRawTypeWEBP = 73;
const uint32_t kRawTypeMKV = 74;
const uint32_t kRawTypeWEBM = 75;
const uint32_t kRawTypeFLAC = 76;
const uint32_t kRawTypeOGG = 77;
const uint32_t kRawTypeSQLite = 78;
const uint32_t kRawTypeCR2 = 79;
const uint32_t kRawTypeNEF = 80;
const uint32_t kRawTypeARW = 81;
const uint32_t kRawTypeDNG = 82;
const uint32_t kRawTypeDOCX = 83;
const uint32_t kRawTypeXLSX = 84;
const uint32_t kRawTypePPTX = 85;
const uint32_t kRawTypeELF = 86;
const uint32_t kRawTypeBZ2 = 87;
const uint32_t kRawTypeAIFF = 88;
// Built-in ids of the first list that gained an analyser later.
const uint32_t kRawTypeDLL = 20;
const uint32_t kRawTypeEXE = 26;
const uint32_t kFirstUserRawType = 1000;
const uint32_t kRawTypeNameSize = 5;
const uint32_t kRawTypeDescriptionSize = 80;

// The two process-wide tables, indexed by type id.
typedef char RawFileTypeName[kRawTypeNameSize];
typedef char RawFileTypeDescription[kRawTypeDescriptionSize];
RawFileTypeName* RawFileTypeNames();
RawFileTypeDescription* RawFileTypeDescriptions();
// The name and description of a type; "" for any id outside the tables, so
// ids read back from a state file can be looked up as they are.
const char* GetRawFileTypeName(uint32_t id);
const char* GetRawFileTypeDescription(uint32_t id);
// Sets the name of a user-defined slot (at most 4 characters are kept).
void SetRawFileTypeName(uint32_t id, const char* name);
// The id of a user-defined type by its full extension name, compared without
// regard to case: the id it got when first met, else the next free one, whose
// slot keeps the name's first 4 characters. 0 when all 1000 ids are given.
uint32_t GetUserRawTypeId(const char* name);
// For tests: the tables as at start-up (user-defined names cleared).
void ResetRawFileTypeTablesForTests();

class IRawFileAnalyser {
 public:
  IRawFileAnalyser() : nAnalyserType(-1) {}
  virtual ~IRawFileAnalyser() {}
  // Walks the file that starts at hit->llStartSector of device and stores its
  // length in hit->llFileSize. TRUE when a size was stored.
  virtual BOOL ComputeFileSize(CRawFileInfo* hit, IStorageDevice* device) {
    (void)hit;
    (void)device;
    return TRUE;
  }
  // The size walk keeps nothing from one walk to the next and reads only the
  // device it is given: the scan may run it on another thread.
  virtual bool SizesOnAnyThread() const { return false; }
  // The walk gives the same size on any thread, though what it keeps per
  // thread makes it quicker where the walks of one file's neighbours ran:
  // the sizing after the scan may still spread it over threads.
  virtual bool MaySizeOnAnyThread() const { return SizesOnAnyThread(); }
  // Does a file of this family start in this 512-byte sector? May read only
  // those 512 bytes; sets dwFileType, and llFileSize when the header says.
  virtual BOOL MatchSignature(const uint8_t* sector, CRawFileInfo* hit) = 0;

  int32_t nAnalyserType;
};

// A byte that every sector a built-in analyser accepts has: the byte at
// offset is one of the first count values. Each analyser class of the
// registry states its own next to its MatchSignature, so that the search can
// pass over a sector without asking analysers that cannot accept it.
struct RawSignatureKey {
  uint16_t offset;  // below 512
  uint8_t count;    // 1 to 4
  uint8_t values[4];
  bool Admits(const uint8_t* sector) const {
    for (uint32_t i = 0; i < count; ++i)
      if (sector[offset] == values[i]) return true;
    return false;
  }
};

// The analysers in the order the search asks them; owns them.
class CRawFileAnalyserList {
 public:
  CRawFileAnalyserList() {}
  ~CRawFileAnalyserList() { Clear(); }
  CRawFileAnalyserList(const CRawFileAnalyserList&) = delete;
  CRawFileAnalyserList& operator=(const CRawFileAnalyserList&) = delete;
  void Add(IRawFileAnalyser* a) {
    if (a) m_items.push_back(a);
    ++m_revision;
  }
  void Clear() {
    for (IRawFileAnalyser* a : m_items) delete a;
    m_items.clear();
    ++m_revision;
  }
  // Changes with every Add and Clear: what was derived from the list before
  // is stale once it differs.
  uint64_t GetRevision() const { return m_revision; }
  bool IsEmpty() const { return m_items.empty(); }
  size_t GetCount() const { return m_items.size(); }
  // The first analyser whose analyser type id is type, or null.
  IRawFileAnalyser* FindByAnalyserType(int32_t type) const {
    for (IRawFileAnalyser* a : m_items)
      if (a->nAnalyserType == type) return a;
    return nullptr;
  }
  typedef std::list<IRawFileAnalyser*>::const_iterator const_iterator;
  const_iterator begin() const { return m_items.begin(); }
  const_iterator end() const { return m_items.end(); }

 private:
  std::list<IRawFileAnalyser*> m_items;
  uint64_t m_revision = 0;
};

// The process list; built with every analyser on first use.
CRawFileAnalyserList* GetRawFileAnalyserList();
void ClearRawFileAnalyserList(CRawFileAnalyserList* list);
void RebuildRawFileAnalyserList(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids);
// The analyser of the list that matched a hit, to size it after the search:
// of those with its analyser type id (two share the HTML id), the first whose
// signature accepts the hit's first sector; the first with the id when that
// sector cannot be read or none accepts it; null when none has the id.
IRawFileAnalyser* FindMatchingAnalyser(const CRawFileAnalyserList& list, const CRawFileInfo* hit,
                                       IStorageDevice* device);
// The analysers of each id, in order. An older type's analyser that leaves a
// newer type's files to that type's analyser keeps them, as its own type,
// when the ids (for one id alone: that id) add no analyser of the newer type.
void AddRawFileAnalysersForTypes(CRawFileAnalyserList* list, const std::vector<uint32_t>* ids);
void AddRawFileAnalyserForType(uint32_t id, CRawFileAnalyserList* list);
void AddAllRawFileAnalysers(CRawFileAnalyserList* list);
// How many analyser classes the full list holds (one object of each): a line
// of the list each.
const size_t kRawAnalyserClassCount = 0
#define RAW_ANALYSER(tag) +1
#include "scan/raw/raw_formats.def"
#undef RAW_ANALYSER
    ;
// The last built-in type id: built-in types are 1..BuiltinRawTypeCount().
uint32_t BuiltinRawTypeCount();
// For tests: the process list back to the full set.
void ResetRawFileAnalyserListForTests();
// The signature key of a built-in analyser class, or null for any other class
// (the user scripts' analyser, classes derived from a built-in one, stand-ins):
// those are asked of every sector. A built-in analyser's answer depends on the
// sector alone (and on the types it keeps, which the registry sets alike for
// a whole list), so two objects of one keyed class in a list answer alike.
const RawSignatureKey* GetRawSignatureKey(const IRawFileAnalyser* analyser);

// Reads a file through the one process-wide window buffer: windows of 1024
// sectors at 512 KiB steps, read one sector longer so that any record of up to
// 512 bytes that starts in a window lies whole in the buffer.
class RawFileWindowReader {
 public:
  static const uint32_t kWindowSectors = 1024;
  static const uint32_t kBufferSectors = 1025;
  static const uint64_t kWindowBytes = uint64_t(kWindowSectors) * 512;

  static const uint32_t kStepSectors = 64;  // what a window of a ring view is copied in

  RawFileWindowReader() : m_device(nullptr), m_llStartSector(0), m_llLoadedWindow(-1), m_dwLoadedBytes(0) {}
  void Attach(IStorageDevice* device, uint64_t startSector);
  // The same for a walk that looks only at the 512 bytes a pointer vouches
  // for and at the held count: a window that lies whole in a view of the
  // scan's ring is then copied only as far as it is asked for, in steps of
  // kStepSectors (held ending a sector before the copy's end). The bytes,
  // and what the view counts as refused, are those of a whole window.
  void AttachInSteps(IStorageDevice* device, uint64_t startSector);
  // The bytes at offset from the file's first byte, at least 512 of them
  // valid, or null when they cannot be read. Valid until the next call of any
  // reader on the same thread.
  const uint8_t* GetBytesAt(uint64_t offset);
  // The same, and in held how many bytes from offset on, up to the window's
  // end, came from the device: so many can be looked at without a fetch.
  const uint8_t* GetBytesAt(uint64_t offset, uint32_t* held);
  int64_t GetLoadedWindow() const { return m_llLoadedWindow; }

 private:
  IStorageDevice* m_device;
  uint64_t m_llStartSector;
  int64_t m_llLoadedWindow;
  uint32_t m_dwLoadedBytes;  // bytes of the loaded window that came from the device
  bool m_bInSteps = false;
  uint32_t m_dwCopiedSectors = 0;  // of the loaded window, in the buffer so far
  // Copies more of a window taken in steps, so that the sector after the one
  // at position is in the buffer.
  bool CopyThrough(uint32_t position);
};
// For tests: forget what the shared buffer holds (fills it with a pattern).
void ResetRawFileWindowBufferForTests();

// Little-endian fields of on-disk records.
inline uint16_t RawU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t RawU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t RawU64(const uint8_t* p) { return uint64_t(RawU32(p)) | (uint64_t(RawU32(p + 4)) << 32); }

// The type tables and the process analyser list as the RAW tree of the
// file-system library asks for them.
class IRawFileCatalog;
IRawFileCatalog* GetRawFileCatalog();

// While one is open on a thread, the size walks of that thread may reuse
// what earlier walks there learnt of the bytes of a device (besides the
// scan's ring, whose fillings are told apart anyway): open one around sizing
// the hits of one scan on one device, so that nothing learnt is taken for
// another device that comes to lie at the same address.
class RawSizingScope {
 public:
  RawSizingScope() { BeginRawSizingScope(); }
  ~RawSizingScope() { EndRawSizingScope(); }
  RawSizingScope(const RawSizingScope&) = delete;
  RawSizingScope& operator=(const RawSizingScope&) = delete;
  static void BeginRawSizingScope();
  static void EndRawSizingScope();
};
// The open scope's number on this thread (unique in the process), 0 when none.
uint64_t RawSizingEpoch();
// While one is alive, the size walks of this thread keep nothing of what they
// learn (the epoch reads 0): for walks over a device made for one walk alone.
class RawSizingWithoutMemo {
 public:
  RawSizingWithoutMemo();
  ~RawSizingWithoutMemo();
  RawSizingWithoutMemo(const RawSizingWithoutMemo&) = delete;
  RawSizingWithoutMemo& operator=(const RawSizingWithoutMemo&) = delete;

 private:
  uint64_t m_saved;
};

// The walks' stop mark: llMaxRawFileSize of the scan settings.
uint64_t RawMaxFileSize();
// The one-message pump step of the size walks, before records 0, 10, 20, ...
void RawWalkPump(uint64_t record);
