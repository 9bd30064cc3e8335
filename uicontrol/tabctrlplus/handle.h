// A shared-ownership pointer: copies share the object and one use count; the
// last one to go deletes the object.
#pragma once
#include <cstdint>
#include <utility>

template <class T>
class Handle {
 public:
  Handle() : m_p(nullptr), m_count(nullptr) {}
  explicit Handle(T* p) : m_p(p), m_count(p ? new uint32_t(1) : nullptr) {}
  Handle(const Handle& o) : m_p(o.m_p), m_count(o.m_count) {
    if (m_count) ++*m_count;
  }
  Handle& operator=(const Handle& o) {
    Handle copy(o);  // the old object goes with the copy
    std::swap(m_p, copy.m_p);
    std::swap(m_count, copy.m_count);
    return *this;
  }
  ~Handle() { Release(); }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  T* Get() const { return m_p; }
  uint32_t UseCount() const { return m_count ? *m_count : 0; }

 private:
  void Release() {
#pragma GCC diagnostic push
// GCC 12 at -O2 cannot tell that a count another copy still holds was not the one deleted.
#pragma GCC diagnostic ignored "-Wuse-after-free"
    if (m_count && --*m_count == 0) {
      delete m_count;
      delete m_p;
    }
#pragma GCC diagnostic pop
    m_p = nullptr;
    m_count = nullptr;
  }
  T* m_p;
  uint32_t* m_count;
};
