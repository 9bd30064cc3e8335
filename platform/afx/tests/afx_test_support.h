// Shared helpers of the framework layer's tests.
#pragma once
#include <string>
#include <vector>

#include "afxwin.h"

// Takes and dispatches every queued message of this thread (through the
// framework's pre-translation), without blocking.
void PumpPending();

// Records every message box instead of showing it, answering a fixed button.
class MessageBoxRecorder {
public:
  explicit MessageBoxRecorder(int answer = IDOK);
  ~MessageBoxRecorder();
  struct Box {
    std::string text, caption;
    UINT type;
  };
  std::vector<Box> boxes;

private:
  AFX_MESSAGEBOX_HOOK m_old;
  int m_answer;
};
