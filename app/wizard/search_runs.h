// The scan and build runs the device controllers share: the search
// controllers of a whole-disk scan, the scan under dialog 129 and the tree of
// carved files under the build dialog. Each engine call goes through a
// replaceable function so that tests can script it.
#pragma once
#include "filesystem/file_node.h"
#include "filesystem/raw_file_tree.h"
#include "scan/intelligent_search_controller.h"
#include "scan/partition_ranking.h"
#include "scan/raw_file_info_container.h"
#include "storage/storage_device.h"

// FAT, NTFS and EXT2 unless only raw files are wanted, then RAW when raw
// files are wanted; the list owns them.
void BuildSearchControllers(SearchControllerList* list);
typedef void (*SearchControllersFactory)(SearchControllerList* list);
// Null puts back the one the scan settings choose.
void SetSearchControllersFactory(SearchControllersFactory factory);
void DeleteSearchControllers(SearchControllerList* list);

// An empty collector of a stored kind, as a recovery state is loaded; null
// puts back NewSearchControllerOfKind.
typedef IFileSystemSearchController* (*SearchControllerOfKind)(uint32_t kind);
void SetSearchControllerOfKindFactory(SearchControllerOfKind factory);
IFileSystemSearchController* NewStoredSearchController(uint32_t kind);

// Runs the scan of the driver with the dialog's callback; null puts back
// CIntelligentSearchController::Search.
typedef BOOL (*IntelligentSearchRunner)(CIntelligentSearchController* driver, IIntelligentSearchCallback* callback);
void SetIntelligentSearchRunner(IntelligentSearchRunner runner);

// The scan over the device under dialog 129, then the found partitions of
// every controller, ranked, sorted best first and the suggestions picked.
void RunIntelligentSearch(IStorageDevice* device, const SearchControllerList& controllers,
                          SearchedPartitionList* found);

// Builds under the build dialog and links a tree below the root;
// hits that start where inside says a sector is used are left out.
void RunRawTreeBuild(CFileSystemNode* root, CRawFileInfoContainer* container, IStorageDevice* device,
                     IIsClusterUsed* inside = nullptr);
