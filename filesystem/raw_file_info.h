// One carved-file hit of the raw search, the pieces a carved file is made
// of, and the iterator over a list of hits. Header-only, below the carving
// library: the RAW trees of the file-system library walk hits too.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <utility>
#include <vector>

class IRawFileAnalyser;

// Most pieces the reassembly of a carved file puts it together from.
const uint32_t kMaxRawFilePieces = 8;

// One stretch of a carved file on the device, in whole sectors.
struct RawFilePiece {
  uint64_t llStartSector;
  uint64_t llSectors;
};
// The stretches of a carved file whose data is not in one run from its start
// (a JPEG with foreign blocks in the middle, a file between an ext volume's
// metadata blocks), in file order, the last one holding the end of the file.
typedef std::vector<RawFilePiece> RawFilePieces;

struct CRawFileInfo {
  uint64_t llStartSector;
  uint64_t llFileSize;      // 0 while not known
  uint32_t dwFileType;      // raw type id
  uint32_t dwAnalyserType;  // 0xFFFF until matched
  IRawFileAnalyser* pAnalyser;  // not owned
  // Null for a file in one run from llStartSector (every file but a
  // reassembled one, so a hit costs no block for it); set with llFileSize by
  // the size walk, owned (new).
  RawFilePieces* pPieces;
};

// A fresh hit from the C allocator (the container frees hits with FreeRawFileInfo).
inline CRawFileInfo* NewRawFileInfo() {
  CRawFileInfo* h = static_cast<CRawFileInfo*>(std::calloc(1, sizeof(CRawFileInfo)));
  if (h) h->dwAnalyserType = 0xFFFF;
  return h;
}

inline void FreeRawFilePieces(CRawFileInfo* h) {
  if (!h) return;
  delete h->pPieces;
  h->pPieces = nullptr;
}

// Gives the hit these pieces in place of any it had.
inline void SetRawFilePieces(CRawFileInfo* h, RawFilePieces pieces) {
  FreeRawFilePieces(h);
  h->pPieces = new RawFilePieces(std::move(pieces));
}

inline void FreeRawFileInfo(CRawFileInfo* h) {
  FreeRawFilePieces(h);
  std::free(h);
}

// Takes the hit's pieces away.
inline std::unique_ptr<RawFilePieces> TakeRawFilePieces(CRawFileInfo* h) {
  std::unique_ptr<RawFilePieces> p(h ? h->pPieces : nullptr);
  if (h) h->pPieces = nullptr;
  return p;
}

template <class T>
class IIterator {
 public:
  virtual ~IIterator() {}
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsDone() const = 0;
  virtual T CurrentItem() const = 0;
};

template <class T>
class ListIterator : public IIterator<T> {
 public:
  explicit ListIterator(const std::list<T>* list) : m_list(list), m_walked(nullptr) {}
  void First() override {
    m_walked = m_list;
    m_pos = m_walked->begin();
  }
  void Next() override {
    if (m_walked && m_pos != m_walked->end()) ++m_pos;
  }
  bool IsDone() const override { return !m_walked || m_pos == m_walked->end(); }
  T CurrentItem() const override { return IsDone() ? T() : *m_pos; }

 private:
  const std::list<T>* m_list;
  const std::list<T>* m_walked;
  typename std::list<T>::const_iterator m_pos;
};
