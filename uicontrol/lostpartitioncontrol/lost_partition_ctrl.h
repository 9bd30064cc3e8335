// The found-partition chooser: a grid of found partitions with a check box
// per partition and per option above, and below the layout of the disk with
// a block for every ticked partition, on as many bars as overlaps need.
#pragma once
#include <vector>

#include "platform/afx/afxwin.h"
#include "uicontrol/ex_splitter_wnd.h"
#include "uicontrol/extendlistctrl/extend_list_ctrl.h"
#include "uicontrol/lostpartitioncontrol/found_partition_rows.h"

class CPartitionLayoutFrame;

// One ticked partition on a bar. Its header identifies it for RemoveBlock; rect is set by
// PlaceBlocks and is empty when the block cannot be placed.
struct PartitionBlock {
  PARTITION_BLOCK_HEADER header;
  CRect rect;
  HICON hIcon;
  CFont font;
};

// Owns its blocks and deletes them, so it is held by pointer and must not be copied: a copy would
// delete them twice.
struct PartitionBlockRow {
  CRect rect;
  std::vector<PartitionBlock*> blocks;
  uint64_t diskSectors;
  HICON hIcon;
  ~PartitionBlockRow();
  // Places every block on this bar.
  void PlaceBlocks();
};

// Keeps two rules between calls: blocks on one bar do not overlap, and no bar is empty. Both hang
// on AddBlock and RemoveBlock being the ways to change single blocks in m_rows.
class CPartitionLayoutView : public CScrollView {
  DECLARE_DYNCREATE(CPartitionLayoutView)

 public:
  CPartitionLayoutView();
  ~CPartitionLayoutView() override;
  void AddBlock(const PARTITION_BLOCK_HEADER& header);
  void RemoveBlock(const PARTITION_BLOCK_HEADER& header);
  void DeleteAllBlocks();
  void RecalcRows();
  void SetDiskSectors(uint64_t sectors) { m_u64DiskSectors = sectors; }
  int GetRowsHeight() const { return m_iRowsHeight; }
  // The pointers go stale when RemoveBlock drops a bar or DeleteAllBlocks runs.
  const std::vector<PartitionBlockRow*>& GetRows() const { return m_rows; }
  void OnDraw(CDC* pDC) override;
  void OnInitialUpdate() override;
  // The window deletes its own object, so create it with new and do not delete it elsewhere.
  void PostNcDestroy() override { delete this; }

 protected:
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawBlock(CDC* pDC, PartitionBlock* block);
  CPartitionLayoutFrame* Frame();
  uint64_t m_u64DiskSectors;
  CFont m_font;
  std::vector<PartitionBlockRow*> m_rows;
  HICON m_hIcon;
  // Bar count times 80, as of the last RecalcRows.
  int m_iRowsHeight;
};

// Parent of the view: draws the caption and the disk block, and sizes the view to its bars.
class CPartitionLayoutFrame : public CWnd {
  DECLARE_DYNCREATE(CPartitionLayoutFrame)

 public:
  CPartitionLayoutFrame();
  ~CPartitionLayoutFrame() override;
  void SetDisk(const LAYOUT_DISK_INFO& disk);
  void RecalcLayout();
  CPartitionLayoutView* GetView() const { return m_pView; }
  const CString& GetCaption() const { return m_strCaption; }
  const CString& GetDiskCaption() const { return m_strDiskCaption; }
  int GetDiskBlockHeight() const { return m_iDiskHeight; }
  // The frame's picture as its background erase paints it.
  void PaintTo(CDC* pDC);
  void PostNcDestroy() override { delete this; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  void Place(int cx, int cy);
  CString m_strCaption;
  COLORREF m_crBackground;
  CFont m_font;
  // Not deleted by the frame: the child window is destroyed with its parent and then deletes
  // itself. Null before OnCreate and after a failed one.
  CPartitionLayoutView* m_pView;
  CString m_strDiskCaption;
  int m_iDiskHeight;
  CBitmap m_pictures[4];
  int m_iPicture;
};

// Row i of the grid and m_records[i] describe the same partition, so rows have to be added and
// cleared through this class and not through GetList.
class CMultipleChoosePartitionListCtrl : public CWnd, public ICheckBoxNotify {
  DECLARE_DYNCREATE(CMultipleChoosePartitionListCtrl)

 public:
  CMultipleChoosePartitionListCtrl();
  ~CMultipleChoosePartitionListCtrl() override;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  void PostNcDestroy() override { delete this; }

  void AddPartition(const FOUND_PARTITION_INFO& info);
  void DeleteAllPartitions();
  void* GetUserData(int i);
  // The row's kind (kFoundRawFilesRow for the raw files row); 0 when none.
  uint32_t GetRowKind(int i) const;
  BOOL IsPartitionChecked(int i);
  int GetCheckedCount();
  void SetNotifyWindow(HWND hWnd) { m_list.SetNotifyWindow(hWnd); }
  void SetOptionNotifyWindow(HWND hWnd) { m_hOptionNotify = hWnd; }
  const char* GetSuggestionText(double rank) const { return SuggestionText(rank, m_dMediumThreshold); }
  int OnCheckBoxClick(BOOL bChecked, int iRow, int iColumn, int iItem) override;

  CExtendListCtrl& GetList() { return m_list; }
  int GetRecordCount() const { return int(m_records.size()); }

  // Set before AddPartition, which writes the suggestion text once.
  double m_dMediumThreshold;
  // Applies to the ticks AddPartition sets by itself; OnCheckBoxClick does not test it for a
  // user's clicks.
  int m_iTickLimit;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT lpcs);
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  CPartitionLayoutFrame* LayoutFrame();
  std::vector<FOUND_PARTITION_INFO> m_records;
  CExtendListCtrl m_list;
  // Null means that option clicks are not reported.
  HWND m_hOptionNotify;
  HICON m_hIcon;
};

// Both pane getters return null until OnCreateClient has made the splitter.
class CLostPartitionCtrlContainer : public CFrameWnd {
  DECLARE_DYNCREATE(CLostPartitionCtrlContainer)

 public:
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;
  CMultipleChoosePartitionListCtrl* GetPartitionListCtrl();
  CPartitionLayoutFrame* GetLayoutFrame();
  CExSplitterWnd& GetSplitter() { return m_splitter; }

 private:
  CExSplitterWnd m_splitter;
};

// The one click record the chooser sends with WM_PARTITION_OPTION_CLICK.
PARTITION_OPTION_CLICK* GetPartitionOptionClick();
