// How many reads a device keeps in flight at once, and the handles that let
// them be: Windows runs the reads of one synchronous handle one after
// another, so reads beside each other each go through a handle of their own.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/device_io.h"

const unsigned kDefaultReadQueueDepth = 4;
const unsigned kMostReadQueueDepth = 32;

// The user's choice, kept with the scan settings: 0 (the default) lets each
// device choose; 1 to 32 as given (larger values count as 32).
uint32_t& ReadQueueDepthSetting();
// The depth a device reads at: the setting when given, else 4, or 1 for a
// disk that says it seeks (it rotates).
unsigned ReadQueueDepthFor(bool seeks);

// Handles onto one path for reads at once: the device's own, and up to
// depth - 1 more opened with the same arguments as reads need them.
class CReadHandles {
 public:
  explicit CReadHandles(IDeviceIo* io) : m_io(io) {}
  ~CReadHandles() { Close(); }
  CReadHandles(const CReadHandles&) = delete;
  CReadHandles& operator=(const CReadHandles&) = delete;

  // After the device opened main; the extra handles of an earlier open are closed.
  void Reset(HANDLE main, const char* path, DWORD access, DWORD share, DWORD flags, unsigned depth);
  // Lets up to depth handles be open from now on (never fewer than are).
  void SetDepth(unsigned depth);
  // Closes the extra handles (the device closes its own); no read may be under way.
  void Close();
  // A handle no other read is using: a free one, else one more while fewer
  // than depth are open, else it waits for one. Null before Reset.
  HANDLE Take();
  void Give(HANDLE h);
  // Handles open, the device's own included.
  unsigned Opened();

  class Lease {
   public:
    explicit Lease(CReadHandles& pool) : m_pool(pool), m_h(pool.Take()) {}
    ~Lease() {
      if (m_h) m_pool.Give(m_h);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    HANDLE get() const { return m_h; }

   private:
    CReadHandles& m_pool;
    HANDLE m_h;
  };

 private:
  IDeviceIo* m_io;
  std::mutex m_lock;
  std::condition_variable m_freed;
  HANDLE m_main = nullptr;
  std::string m_path;
  DWORD m_access = 0, m_share = 0, m_flags = 0;
  unsigned m_depth = 1;
  std::vector<HANDLE> m_free;
  std::vector<HANDLE> m_extra;
};
