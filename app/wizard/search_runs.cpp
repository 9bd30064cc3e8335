/*
 * Runs a scan or a raw tree build under a modeless progress dialog while the main window is
 * disabled, and returns when the work is done. For a scan, the caller fills a list with
 * BuildSearchControllers, lends it to RunIntelligentSearch and frees it with
 * DeleteSearchControllers. The driver feeds the controllers and the finds are then collected from
 * the same objects, so the list must stay alive through both steps. Three file-level function
 * pointers can replace parts of this path.
 */
#include "app/wizard/search_runs.h"

#include <new>

#include "app/main_frame.h"
#include "app/wizard/build_directory_dlg.h"
#include "app/wizard/search_dialogs.h"
#include "filesystem/raw_file_tree.h"
#include "res/resource.h"
#include "scan/file_system_collectors.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "storage/scan_settings.h"

namespace {
SearchControllersFactory g_controllersFactory = nullptr;
IntelligentSearchRunner g_searchRunner = nullptr;
SearchControllerOfKind g_ofKind = nullptr;

// The "Raw Files" tree of every hit of the scan, built on a worker.
CFileSystemNode* BuildRawTreeOfHits(IDIRBuildCallback* callback, CRawFileInfoContainer* container,
                                    IStorageDevice* device, IIsClusterUsed* inside) {
  RawTreeBuilder builder(GetRawFileCatalog());
  return BuildRawFileTree(callback, inside, container->GetIterator(), &builder, device, TRUE);
}

// A failed nothrow allocation arrives here as null and is left out, so the loops over the list can
// use its entries unchecked.
void AddNew(SearchControllerList* list, IFileSystemSearchController* c) {
  if (c) list->push_back(c);
}
}  // namespace

void SetSearchControllersFactory(SearchControllersFactory factory) { g_controllersFactory = factory; }
void SetIntelligentSearchRunner(IntelligentSearchRunner runner) { g_searchRunner = runner; }
void SetSearchControllerOfKindFactory(SearchControllerOfKind factory) { g_ofKind = factory; }
IFileSystemSearchController* NewStoredSearchController(uint32_t kind) {
  return g_ofKind ? g_ofKind(kind) : NewSearchControllerOfKind(kind);
}

void BuildSearchControllers(SearchControllerList* list) {
  if (!list) return;
  // A replacement factory fills the list alone; the scan settings are not read then.
  if (g_controllersFactory) {
    g_controllersFactory(list);
    return;
  }
  const SCAN_SETTINGS* s = GetScanSettings();
  if (!s->RawSettings.bRecoverRawFilesOnly) {
    AddFileSystemCollectors(list);
  }
  if (s->RawSettings.bRecoverRawFiles) AddNew(list, new (std::nothrow) CRAWSearchController);
}

void DeleteSearchControllers(SearchControllerList* list) {
  for (IFileSystemSearchController* c : *list) delete c;
  list->clear();
}

void RunIntelligentSearch(IStorageDevice* device, const SearchControllerList& controllers,
                          SearchedPartitionList* found) {
  CIntelligentSearchController driver;
  driver.SetDevice(device);
  for (IFileSystemSearchController* c : controllers) driver.AddController(c);
  CWnd* main = GetMainWindow();
  // Create returns at once, unlike DoModal, so the main window has to be disabled by hand to keep
  // the user from starting something else during the scan.
  if (main) main->EnableWindow(FALSE);
  CIntelligentSearchingDialog dlg(main);
  dlg.Create(IDD_INTELLIGENT_SEARCHING, main);
  dlg.ShowWindow(SW_SHOWNORMAL);
  dlg.UpdateWindow();
  if (g_searchRunner)
    g_searchRunner(&driver, &dlg);
  else
    driver.Search(&dlg);
  const bool collected = CollectScanFinds(controllers, found, device);
  dlg.EndDialog(0);
  // The main window is enabled before the dialog is destroyed; in the other order Windows could
  // activate another program's window.
  if (main) main->EnableWindow(TRUE);
  dlg.DestroyWindow();
  // The scan's finds so far go on to the next page as any scan's.
  if (driver.RanOutOfMemory())
    AfxMessageBox(ScanOutOfMemoryText(driver.StoppedAtSector(), device ? device->GetTotalSectors() : 0).c_str(),
                  MB_OK | MB_ICONWARNING);
  else if (!collected)
    AfxMessageBox(kCollectOutOfMemoryText, MB_OK | MB_ICONWARNING);
}

void RunRawTreeBuild(CFileSystemNode* root, CRawFileInfoContainer* container, IStorageDevice* device,
                     IIsClusterUsed* inside) {
  if (!root || !container) return;
  CWnd* main = GetMainWindow();
  CBuildDirectoryDlg dlg;
  CDIRBuildCallback callback(&dlg);
  if (main) main->EnableWindow(FALSE);
  dlg.Create(IDD_BUILD_DIRECTORY, nullptr);
  dlg.UpdateWindow();
  dlg.ShowWindow(SW_SHOWNORMAL);
  // The tree belongs to this function until AddChild links it under root; a tree without children
  // is freed instead.
  CFileSystemNode* tree = BuildRawTreeOfHits(&callback, container, device, inside);
  dlg.EndDialog(0);
  if (main) main->EnableWindow(TRUE);
  dlg.DestroyWindow();
  // An empty "Raw Files" is no find: the caller then says "No files found!".
  if (tree && tree->m_firstChild)
    root->AddChild(tree);
  else if (tree)
    FreeFileTree(tree);
}
