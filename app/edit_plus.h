// An edit control with the shortcuts Ctrl+A, Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z.
#pragma once
#include "platform/afx/afxwin.h"

class CEditPlus : public CEdit {
  DECLARE_DYNAMIC(CEditPlus)

 public:
  BOOL PreTranslateMessage(MSG* pMsg) override;
};
