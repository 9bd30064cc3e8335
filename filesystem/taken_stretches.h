// The stretches of clusters or blocks one file's map has reached so far: a
// map that comes back to one of them loops.
#pragma once
#include <cstdint>
#include <iterator>
#include <map>

class TakenStretches {
 public:
  bool Taken(uint64_t n) const {
    auto it = m_stretches.upper_bound(n);
    if (it == m_stretches.begin()) return false;
    --it;
    return n < it->second;
  }
  // Adds n, which is not taken yet.
  void Add(uint64_t n) {
    auto after = m_stretches.upper_bound(n);
    if (after != m_stretches.begin()) {
      auto before = std::prev(after);
      if (before->second == n) {
        before->second = n + 1;
        if (after != m_stretches.end() && after->first == before->second) {
          before->second = after->second;
          m_stretches.erase(after);
        }
        return;
      }
    }
    if (after != m_stretches.end() && after->first == n + 1) {
      const uint64_t end = after->second;
      m_stretches.erase(after);
      m_stretches[n] = end;
      return;
    }
    m_stretches[n] = n + 1;
  }
  // Adds n unless it is taken; false when it was.
  bool TakeIfFree(uint64_t n) {
    if (Taken(n)) return false;
    Add(n);
    return true;
  }
  void Clear() { m_stretches.clear(); }

 private:
  std::map<uint64_t, uint64_t> m_stretches;  // first -> one past the last
};
