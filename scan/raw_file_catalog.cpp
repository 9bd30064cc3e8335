#include "filesystem/raw_file_tree.h"
#include "scan/ext_carve.h"
#include "scan/raw_analyser.h"

namespace {

class ProcessRawFileCatalog : public IRawFileCatalog {
 public:
  const char* GetTypeName(uint32_t id) override { return GetRawFileTypeName(id); }
  const char* GetTypeDescription(uint32_t id) override { return GetRawFileTypeDescription(id); }
  IRawFileAnalyser* FindAnalyser(uint32_t analyserType) override {
    for (IRawFileAnalyser* a : *GetRawFileAnalyserList())
      if ((static_cast<uint32_t>(a->nAnalyserType) & 0xFFFF) == analyserType) return a;
    return nullptr;
  }
  IRawFileAnalyser* FindAnalyserForHit(const CRawFileInfo* hit, IStorageDevice* device) override {
    return FindMatchingAnalyser(*GetRawFileAnalyserList(), hit, device);
  }
  void BeginSizing() override { RawSizingScope::BeginRawSizingScope(); }
  void EndSizing() override { RawSizingScope::EndRawSizingScope(); }
  bool SizeHitInExtVolume(const CRawFileInfo* hit, IStorageDevice* device, const RawExtVolume& volume, uint64_t* size,
                          uint32_t* type, RawFilePieces* pieces) override {
    if (!hit || (hit->dwAnalyserType & 0xFFFF) == 0xFFFF) return false;
    IRawFileAnalyser* analyser = FindMatchingAnalyser(*GetRawFileAnalyserList(), hit, device);
    return analyser && ::SizeHitInExtVolume(analyser, hit, device, volume, size, type, pieces);
  }
};

}  // namespace

IRawFileCatalog* GetRawFileCatalog() {
  static ProcessRawFileCatalog catalog;
  return &catalog;
}
