/*
 * Holds the recovered-file tree between the controller that built it and page 9's view. A finished
 * build comes in through SetRootNode and a state file through LoadState, and both end in TakeRoot,
 * which replaces the old tree and passes the new one to the view. Once a view has the tree,
 * m_pRoot is a plain pointer to it; without a view the controller frees it itself. SetPrevious has
 * to come before SetRootNode, because the recovery mode asked back through m_pPrevious decides
 * whether the state is saved.
 */
#include "app/controller/file_select_controller.h"

#include <new>

#include "app/controller/recovery_state_files.h"
#include "app/diag_text.h"
#include "app/wizard/deleted_files_view.h"
#include "recovery/device_rows.h"
#include "recovery/state_sections.h"
#include "scan/lost_partition_info.h"
#include "storage/device_collection.h"

CFileSelectController* CFileSelectController::GetInstance() {
  static CFileSelectController instance;
  return &instance;
}

RECOVERY_MODE CFileSelectController::GetRecoveryMode() {
  return m_pPrevious ? m_pPrevious->GetRecoveryMode() : RECOVERY_MODE_NONE;
}

SELECTED_DEVICE CFileSelectController::GetSelectedDevice() {
  if (m_pPrevious) return m_pPrevious->GetSelectedDevice();
  SELECTED_DEVICE none = {0, nullptr};
  return none;
}

void CFileSelectController::Reset() {
  if (m_pView)
    m_pView->ClearFileTree();
  else
    FreeFileTree(m_pRoot);
  m_pRoot = nullptr;
}

void CFileSelectController::TakeRoot(CFileSystemNode* pRoot) {
  // The same root handed in again must survive, and a tree that a view shows is left for the view
  // to replace.
  if (m_pRoot && m_pRoot != pRoot && !m_pView) FreeFileTree(m_pRoot);
  m_pRoot = pRoot;
  if (m_pView) m_pView->SetFileTree(pRoot);
}

void CFileSelectController::SetRootNode(CFileSystemNode* pRoot) {
  // Taken before the save, since SaveState writes whatever m_pRoot points at.
  TakeRoot(pRoot);
  LogRecoveryStep(6);
  const RECOVERY_MODE mode = GetRecoveryMode();
  if (mode == RECOVERY_MODE_COMPLETE || mode == RECOVERY_MODE_PARTITION) SaveRecoveryStatesWithProgress(this);
}

BOOL CFileSelectController::SaveState(IRSData* pWriter, IDIRBuildCallback* pProgress) {
  return SaveFileTree(pWriter, m_pRoot, pProgress);
}

BOOL CFileSelectController::LoadState(IRSData* pReader, IDIRBuildCallback* pProgress) {
  // The fresh "Root" is had first: the tree may take all the memory left.
  CFileSystemNode* fresh = nullptr;
  try {
    fresh = CreateRootNode();
  } catch (const std::bad_alloc&) {
    TakeRoot(nullptr);
    return FALSE;
  }
  CFileSystemNode* root = nullptr;
  try {
    root = LoadFileTree(pReader, pProgress);
  } catch (...) {
    // TakeRoot has not run yet, so a load that throws leaves the earlier tree in place.
    FreeFileTree(fresh);
    throw;
  }
  if (!root) {
    FreeFileTree(fresh);
    TakeRoot(nullptr);
    // Nothing to show: a restore that lands here would leave the user on the
    // device page without a word.
    return FALSE;
  }
  delete root->m_properties;
  root->m_properties = fresh->m_properties;
  // Cleared before the delete, so that the two nodes never share one properties object.
  fresh->m_properties = nullptr;
  delete fresh;
  // The part loaded stays usable: the user is told how far the load got.
  if (root->m_outOfMemory) TellLoadedInPart(root->m_listedFiles);
  TakeRoot(root);
  return TRUE;
}

IStorageDevice* CFileSelectController::GetSourceDevice() {
  SELECTED_DEVICE d = GetSelectedDevice();
  if (!d.pRecord) return nullptr;
  if (d.iKind == 0) return static_cast<DISK_DEVICE_INFO*>(d.pRecord)->pDevice;
  if (d.iKind == 1) return static_cast<PARTITION_DEVICE_INFO*>(d.pRecord)->pDevice;
  if (d.iKind == 2) return static_cast<LOST_PARTITION_INFO*>(d.pRecord)->pDevice;
  return nullptr;
}
