/*
 * Turns the columns of the file-system kinds' list into the scan's collectors and lost-partition
 * recognisers. Macros expand each row to a family's descriptor or factory, or to nullptr where the
 * row has none, and families are gathered in row order. One switch serves both the collector list
 * and CollectorBuildsKind, so the two cannot disagree.
 */
#include "scan/file_system_collectors.h"

namespace {
const CollectorFamily* CollectorOfRow(int fsType) {
#define LMX_FS_COLLECTOR(code, Id, name, Boot, bootTry, Lost, Tree, Collector, ...) \
  case code:                                                                        \
    return LMX_FS_WHEN(Collector, &kCollector_##Collector, nullptr);
  switch (fsType) {
    LMX_FILE_SYSTEM_KINDS(LMX_FS_COLLECTOR)
    default:
      return nullptr;
  }
#undef LMX_FS_COLLECTOR
}

std::vector<const CollectorFamily*> CollectorFamiliesInListOrder() {
  std::vector<const CollectorFamily*> families;
  int count = 0;
  const FileSystemKindRow* rows = FileSystemKindRows(&count);
  for (int i = 0; i < count; ++i) AddFamilyOnce(&families, CollectorOfRow(rows[i].code));
  return families;
}
}  // namespace

const std::vector<const CollectorFamily*>& FileSystemCollectorFamilies() {
  // Built on the first call and shared afterwards, so the references handed out stay valid and the
  // order stays fixed.
  static const std::vector<const CollectorFamily*> families = CollectorFamiliesInListOrder();
  return families;
}

void AddFileSystemCollectors(std::vector<IFileSystemSearchController*>* list) {
  if (!list) return;
  // A create() that returns nullptr leaves out its own family only; the later ones are still
  // added.
  for (const CollectorFamily* f : FileSystemCollectorFamilies())
    if (IFileSystemSearchController* c = f->create()) list->push_back(c);
}

bool CollectorBuildsKind(uint32_t kind, int fsType) {
  const CollectorFamily* f = CollectorOfRow(fsType);
  // An fsType without a row or without a collector gives nullptr, hence false for every kind.
  return f && f->kind == kind;
}

std::vector<std::unique_ptr<IPartitionFileSystemSearchController>> NewLostPartitionRecognizers() {
#define LMX_FS_LOST_RECOGNIZER(code, Id, name, Boot, bootTry, Lost, ...) \
  LMX_FS_WHEN(Lost, &NewLostRecognizer_##Lost, nullptr),
  LostRecognizerFn* const rows[] = {LMX_FILE_SYSTEM_KINDS(LMX_FS_LOST_RECOGNIZER)};
#undef LMX_FS_LOST_RECOGNIZER
  std::vector<LostRecognizerFn*> families;
  for (LostRecognizerFn* f : rows) AddFamilyOnce(&families, f);
  std::vector<std::unique_ptr<IPartitionFileSystemSearchController>> recognizers;
  for (LostRecognizerFn* f : families) recognizers.emplace_back(f());
  return recognizers;
}
