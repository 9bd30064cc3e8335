// The trees of several found partitions built side by side: the builds of
// one collector run in turn on a thread of their own (a collector's builder
// keeps process-wide state between builds), those of different collectors
// at the same time.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "scan/intelligent_search_controller.h"

// Builds the tree of every partition as BuildFileSystemWithControllers does,
// one after another in the list's order, the index of each being firstIndex
// plus the number of trees built before it; no progress is reported.
// take(i, root) is called on the calling thread for each partition in order
// (root null when no tree was built), and owns root from then on; later
// trees may still be building while it runs.
void BuildFileSystemsSideBySide(const SearchControllerList& list,
                                const std::vector<CSearchedPartitionInfo*>& partitions, IStorageDevice* disk,
                                int firstIndex, const std::function<void(size_t, CFileSystemNode*)>& take);

// The same with progress and cancel: every build reports to a recorder of
// its own; progress hears, on the calling thread, the reports of the build
// whose tree is taken next (as that build alone would have made them, each
// run of steps summed), and -1 from any of its calls stops every build.
// True when the builds ran to the end; false when they were cancelled (take
// is then not called again, and the trees not taken are freed).
bool BuildFileSystemsSideBySide(const SearchControllerList& list,
                                const std::vector<CSearchedPartitionInfo*>& partitions, IStorageDevice* disk,
                                int firstIndex, IDIRBuildCallback* progress,
                                const std::function<void(size_t, CFileSystemNode*)>& take);

// Gives the root of a found partition's tree the number of another index:
// its name "N rest" (N the index it was built with, plus 1) becomes the name
// a build with partitionIndex gives. False when the name is not of that form.
bool RenumberFoundRoot(CFileSystemNode* root, int builtIndex, int partitionIndex);
