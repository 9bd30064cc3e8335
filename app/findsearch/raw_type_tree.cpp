/*
 * Shows raw file types under groups with check pictures and turns clicks into ticks. An item's
 * data word is the working state: the type id sits above bit 15 and the check state in the low 16
 * bits, and the picture is set to follow. BuildGroups fills the tree and ticks the live ids,
 * Toggle keeps groups and children in step, and ReadTypeTree reads the ticks back.
 */
#include "app/findsearch/raw_type_tree.h"

#include <cstdio>

#include "scan/raw_analyser.h"
#include "uicontrol/public/public_api.h"

BEGIN_MESSAGE_MAP(CRawFileTypeTreeCtrl, CTreeCtrl)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

namespace {
// SHGFI_USEFILEATTRIBUTES lets the shell answer from the name alone, so no such file need exist.
// The return value is the system image list that the icon index belongs to.
int SmallIconIndex(const char* name, HIMAGELIST* list) {
  SHFILEINFOA info = {};
  const DWORD_PTR r = GetShellFileInfo(name, FILE_ATTRIBUTE_NORMAL, &info,
                                       SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  if (list && r) *list = reinterpret_cast<HIMAGELIST>(r);
  return info.iIcon;
}
}  // namespace

void CRawFileTypeTreeCtrl::SetState(HTREEITEM item, int state) {
  const DWORD_PTR data = GetItemData(item);
  SetItemData(item, (data & ~DWORD_PTR(0xFFFF)) | DWORD_PTR(state & 0xFFFF));
  // State image 0 means no picture, so states 0 to 2 use images 1 to 3.
  SetItemState(item, INDEXTOSTATEIMAGEMASK(state + 1), TVIS_STATEIMAGEMASK);
}

// One ticked child of three gives STATE_PARTLY, three give STATE_TICKED. A group without children
// comes out unticked, because zero is tested first.
void CRawFileTypeTreeCtrl::RecomputeGroup(HTREEITEM group) {
  int children = 0, ticked = 0;
  for (HTREEITEM c = GetChildItem(group); c; c = GetNextSiblingItem(c)) {
    ++children;
    if (GetState(c) == STATE_TICKED) ++ticked;
  }
  SetState(group, ticked == 0 ? STATE_UNTICKED : ticked == children ? STATE_TICKED : STATE_PARTLY);
}

void CRawFileTypeTreeCtrl::InsertRawTypeItems(HTREEITEM group, const RAW_TYPE_GROUP_RECORD* records, int count) {
  for (int i = 0; i < count; ++i) {
    char name[20];
    char type[kRawTypeNameSize + 1] = {0};
    const char* stored = GetRawFileTypeName(records[i].id);
    // The copy stops at kRawTypeNameSize, so a stored name that fills its field needs no
    // terminator; the zeroed extra byte supplies it.
    for (uint32_t k = 0; k < kRawTypeNameSize && stored[k]; ++k) type[k] = stored[k];
    std::snprintf(name, sizeof name, "file.%s", type);
    const int icon = SmallIconIndex(name, nullptr);
    HTREEITEM item = InsertItem(records[i].text, icon, icon, group, TVI_LAST);
    // Leaves the low half zero, which is STATE_UNTICKED; id 5 becomes 0x50000.
    SetItemData(item, DWORD_PTR(records[i].id) << 16);
    SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
  }
}

void CRawFileTypeTreeCtrl::BuildGroups(const std::vector<uint32_t>& live) {
  if (!m_checks.GetSafeHandle()) m_checks.Create(208, 16, 0, RGB(255, 0, 0));
  SetImageList(&m_checks, TVSIL_STATE);
  HIMAGELIST system = nullptr;
  for (int g = 0; g < kRawTypeGroupCount; ++g) {
    const RAW_TYPE_GROUP& group = RawTypeGroups()[g];
    const int icon = SmallIconIndex(group.sampleFile, &system);
    if (g == 0 && system) ::SendMessageA(GetSafeHwnd(), TVM_SETIMAGELIST, TVSIL_NORMAL, LPARAM(system));
    HTREEITEM item = InsertItem(group.name, icon, icon, TVI_ROOT, TVI_LAST);
    SetItemData(item, 0);
    SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
    InsertRawTypeItems(item, group.records, group.count);
  }
  for (uint32_t id : live) CheckTypeId(id);
}

void CRawFileTypeTreeCtrl::CheckTypeId(uint32_t id) {
  for (HTREEITEM g = GetRootItem(); g; g = GetNextSiblingItem(g)) {
    for (HTREEITEM c = GetChildItem(g); c; c = GetNextSiblingItem(c))
      if (IdOf(GetItemData(c)) == id) SetState(c, STATE_TICKED);
    RecomputeGroup(g);
  }
}

std::vector<uint32_t> CRawFileTypeTreeCtrl::ReadTypeTree(const std::vector<uint32_t>& live) {
  std::vector<uint32_t> ticked;
  for (HTREEITEM g = GetRootItem(); g; g = GetNextSiblingItem(g))
    for (HTREEITEM c = GetChildItem(g); c; c = GetNextSiblingItem(c))
      if (GetState(c) == STATE_TICKED) ticked.push_back(IdOf(GetItemData(c)));
  // The ids no item shows (OLE, RIFF, the user's signatures) stay.
  return MergeTickedRawTypes(ticked, live);
}

// A partly ticked group becomes ticked along with its children; the next click clears them all.
void CRawFileTypeTreeCtrl::Toggle(HTREEITEM item) {
  const int state = GetState(item) == STATE_TICKED ? STATE_UNTICKED : STATE_TICKED;
  if (ItemHasChildren(item)) {
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) SetState(c, state);
    SetState(item, state);
    return;
  }
  SetState(item, state);
  if (HTREEITEM group = GetParentItem(item)) RecomputeGroup(group);
}

void CRawFileTypeTreeCtrl::OnLButtonDown(UINT nFlags, CPoint point) { OnClick(nFlags, point); }
// The second press of a quick pair arrives as a double click, so it is handled alike and fast
// clicking loses no toggle.
void CRawFileTypeTreeCtrl::OnLButtonDblClk(UINT nFlags, CPoint point) { OnClick(nFlags, point); }

void CRawFileTypeTreeCtrl::OnClick(UINT nFlags, CPoint point) {
  UINT flags = 0;
  HTREEITEM item = HitTest(point, &flags);
  if (item && (flags & TVHT_ONITEMSTATEICON)) {
    Toggle(item);
    return;
  }
  // Clicks elsewhere go on to the control for its usual selecting and expanding; a click on the
  // picture has returned above.
  Default();
  (void)nFlags;
}
