// Message boxes answered by script for the window tests: each box's text and
// type is kept, and it gets the next answer (IDNO once the script runs out).
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"

namespace boxtest {

struct Box {
  std::string text;
  UINT type;
};
inline std::vector<Box> g_boxes;
inline std::deque<int> g_answers;

inline void AnswerMessageBoxesByScript() {
  AfxSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT type) {
    g_boxes.push_back({text ? text : "", type});
    if (g_answers.empty()) return IDNO;
    int a = g_answers.front();
    g_answers.pop_front();
    return a;
  });
}

}  // namespace boxtest
