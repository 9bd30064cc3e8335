// The tree of the built-in raw file types with tri-state check pictures: six
// groups and their types, filled from and read back into the scan's type
// list. A control of its own, so that the options dialog's RAW page can
// host it.
#pragma once
#include <cstdint>
#include <vector>

#include "app/findsearch/raw_type_groups.h"
#include "platform/afx/afxcmn.h"
#include "platform/afx/afxwin.h"

class CRawFileTypeTreeCtrl : public CTreeCtrl {
 public:
  enum { STATE_UNTICKED = 0, STATE_PARTLY = 1, STATE_TICKED = 2 };

  // The check pictures of bitmap 208 and the six groups with their types,
  // all unticked; then every id of the live list is ticked.
  void BuildGroups(const std::vector<uint32_t>& live);
  void InsertRawTypeItems(HTREEITEM group, const RAW_TYPE_GROUP_RECORD* records, int count);
  void CheckTypeId(uint32_t id);
  // The list the scan gets: the ticked types in tree order, then the live
  // list's ids that no item shows.
  std::vector<uint32_t> ReadTypeTree(const std::vector<uint32_t>& live);

  static uint32_t IdOf(DWORD_PTR data) { return uint32_t(data >> 16) & 0xFFFF; }
  static int StateOf(DWORD_PTR data) { return int(data & 0xFFFF); }
  int GetState(HTREEITEM item) const { return StateOf(GetItemData(item)); }
  // As a click on the item's check picture.
  void Toggle(HTREEITEM item);

 protected:
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point);
  void OnClick(UINT nFlags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void SetState(HTREEITEM item, int state);
  void RecomputeGroup(HTREEITEM group);
  CImageList m_checks;
};
