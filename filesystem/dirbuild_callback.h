// Progress and cancel interface of the tree builds (and of state save and
// restore). Implemented by the build progress dialog; called on the worker
// thread. Every operation answers 0 to go on and -1 once the user cancelled.
#pragma once

class IDIRBuildCallback {
 public:
  virtual ~IDIRBuildCallback() {}
  virtual int Begin(const char* text, int total) = 0;
  virtual int Step(int n) = 0;
  virtual int SetPos(int pos) = 0;
  virtual int End() = 0;
  virtual int CheckCancel() = 0;
};
