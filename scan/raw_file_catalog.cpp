/*
 * Answers the RAW tree from the type tables and the process analyser list, holding no state of its
 * own: both sizing calls look up the hit's analyser afresh.
 */
#include "filesystem/raw_file_tree.h"
#include "scan/ext_carve.h"
#include "scan/raw_analyser.h"

namespace {

class ProcessRawFileCatalog : public IRawFileCatalog {
 public:
  const char* GetTypeName(uint32_t id) override { return GetRawFileTypeName(id); }
  const char* GetTypeDescription(uint32_t id) override { return GetRawFileTypeDescription(id); }
  bool ComputeHitSize(CRawFileInfo* hit, IStorageDevice* device) override {
    IRawFileAnalyser* analyser = FindMatchingAnalyser(*GetRawFileAnalyserList(), hit, device);
    if (!analyser) return false;
    // The walk's result is dropped: true says an analyser was found, not that a size was stored.
    analyser->ComputeFileSize(hit, device);
    return true;
  }
  void BeginSizing() override { RawSizingScope::BeginRawSizingScope(); }
  void EndSizing() override { RawSizingScope::EndRawSizingScope(); }
  bool SizeHitInExtVolume(const CRawFileInfo* hit, IStorageDevice* device, const RawExtVolume& volume, uint64_t* size,
                          uint32_t* type, RawFilePieces* pieces) override {
    // An analyser type id of -1 reads 0xFFFF in 16 bits; such hits are refused before any lookup.
    if (!hit || (hit->dwAnalyserType & 0xFFFF) == 0xFFFF) return false;
    IRawFileAnalyser* analyser = FindMatchingAnalyser(*GetRawFileAnalyserList(), hit, device);
    // Without the ::, the name would find this method.
    return analyser && ::SizeHitInExtVolume(analyser, hit, device, volume, size, type, pieces);
  }
};

static_assert(kRawTreeTypeSlots == kRawTypeSlots && kRawTreeFirstUserType == kFirstUserRawType,
              "the RAW tree has a slot for every raw type id");

}  // namespace

IRawFileCatalog* GetRawFileCatalog() {
  static ProcessRawFileCatalog catalog;
  return &catalog;
}
