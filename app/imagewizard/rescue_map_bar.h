// The rescue map on the run page: a bar of square cells, each the worst of
// the sectors it covers (finished, skipped, bad, not yet tried), as the
// platform's defragmenter draws a disk.
#pragma once
#include <vector>

#include "app/imagewizard/interface_dialog.h"

class CRescueMapBar : public CWnd {
 public:
  CRescueMapBar();
  static BOOL RegisterWindowClass();
  // How many cells fit the window.
  size_t CellCount() const;
  void SetCells(const std::vector<char>& cells);
  const std::vector<char>& Cells() const { return m_cells; }
  static COLORREF CellColour(char cell);

 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  DECLARE_MESSAGE_MAP()

 private:
  std::vector<char> m_cells;
};
