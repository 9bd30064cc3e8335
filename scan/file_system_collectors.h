// The scan's columns of the kinds' list: the whole-disk collectors (which also
// build the trees of the partitions they found) and the lost-partition
// recognisers.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "scan/lost_partition_search.h"
#include "scan/search_controller.h"
#include "storage/file_system_kinds.h"

// One collector family: kCollector_<Collector>, defined beside its collector.
struct CollectorFamily {
  uint32_t kind;  // GetControllerKind(), as state files store it
  IFileSystemSearchController* (*create)();  // nullptr when out of memory
};
#define LMX_FS_DECLARE_COLLECTOR(code, Id, name, Boot, bootTry, Lost, Tree, Collector, ...) \
  extern const CollectorFamily kCollector_##Collector;
LMX_FILE_SYSTEM_KINDS(LMX_FS_DECLARE_COLLECTOR)
#undef LMX_FS_DECLARE_COLLECTOR

// One lost-partition recogniser family: NewLostRecognizer_<Lost>, defined beside
// its recogniser.
typedef IPartitionFileSystemSearchController* LostRecognizerFn();
#define LMX_FS_DECLARE_LOST_RECOGNIZER(code, Id, name, Boot, bootTry, Lost, ...) LostRecognizerFn NewLostRecognizer_##Lost;
LMX_FILE_SYSTEM_KINDS(LMX_FS_DECLARE_LOST_RECOGNIZER)
#undef LMX_FS_DECLARE_LOST_RECOGNIZER

// Each collector family once, in the list's order (today FAT, NTFS, EXT2,
// exFAT: the order the statistics and the found trees' numbers show).
const std::vector<const CollectorFamily*>& FileSystemCollectorFamilies();
// Appends one new collector of each family, in that order.
void AddFileSystemCollectors(std::vector<IFileSystemSearchController*>* list);
// The collector of stored kind `kind` whose row names the file-system kind
// fsType: it builds that kind's found trees.
bool CollectorBuildsKind(uint32_t kind, int fsType);

// One new recogniser of each family, in the list's order (today FAT, NTFS,
// EXT2, exFAT).
std::vector<std::unique_ptr<IPartitionFileSystemSearchController>> NewLostPartitionRecognizers();
