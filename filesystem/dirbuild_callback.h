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

// For builds that may run without a callback: none means go on.
inline int CbBegin(IDIRBuildCallback* cb, const char* text, int total) { return cb ? cb->Begin(text, total) : 0; }
inline int CbStep(IDIRBuildCallback* cb, int n) { return cb ? cb->Step(n) : 0; }
inline int CbSetPos(IDIRBuildCallback* cb, int pos) { return cb ? cb->SetPos(pos) : 0; }
inline int CbEnd(IDIRBuildCallback* cb) { return cb ? cb->End() : 0; }
inline int CbCheckCancel(IDIRBuildCallback* cb) { return cb ? cb->CheckCancel() : 0; }
