// The "Root" folder the wizard hangs its trees under, and the view of one
// file-system tree that keeps only the files a filter passes.
#pragma once
#include "app/findsearch/file_filter.h"
#include "filesystem/file_node.h"

// A folder named "Root" with its own plain properties; freeing it frees what
// hangs below it.
CFileSystemNode* CreateRootNode();

// A new folder node over pSource that holds every file pFilter passes, with
// the folders that contain it (a folder appears only when some file below it
// passed; folders are never tested). It bears the source root's name, label,
// geometry and type. Its files share the source's properties, so the source
// must outlive the view; hang the view under a "Root" whose view kind is
// ROOT_VIEW_SHARED and free it through that root. Children come in the reverse
// order of the source's.
CFileSystemNode* BuildDeletedFilesTree(CFileSystemNode* pSource, IFileFilter* pFilter);
