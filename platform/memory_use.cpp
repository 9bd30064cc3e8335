/*
 * Tags each thread with the operation it works for and counts bytes against an optional ceiling
 * per operation. The tag is thread-local, while the ceilings are shared atomics, so threads with
 * the same tag draw on one total. Freed memory is not given back to the count, so a ceiling bounds
 * what was requested since it was set, not what is in use.
 */
#include "platform/memory_use.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lmx {

namespace {
thread_local MemoryUse t_use = MemoryUse::kNone;

struct Ceiling {
  std::atomic<bool> set{false};
  std::atomic<size_t> limit{0};
  std::atomic<size_t> taken{0};
};
Ceiling g_ceilings[static_cast<int>(MemoryUse::kCount)];
std::atomic<bool> g_anyCeiling{false};

const char* const kNames[] = {"none",       "listing",     "scan",       "found-trees", "search",
                              "sort",       "save",        "tick",       "preview",     "state-save",
                              "folder-rows", "state-load", "imaging",    "verify"};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(MemoryUse::kCount), "a name per use");
}  // namespace

MemoryUseScope::MemoryUseScope(MemoryUse use) : m_before(t_use) { t_use = use; }
MemoryUseScope::~MemoryUseScope() { t_use = m_before; }

MemoryUse CurrentMemoryUse() { return t_use; }

const char* MemoryUseName(MemoryUse use) {
  const int i = static_cast<int>(use);
  return i >= 0 && i < static_cast<int>(MemoryUse::kCount) ? kNames[i] : "";
}

void SetMemoryUseLimit(MemoryUse use, size_t bytes) {
  const int i = static_cast<int>(use);
  if (i <= 0 || i >= static_cast<int>(MemoryUse::kCount)) return;
  Ceiling& c = g_ceilings[i];
  // Switched off first, so that new takers pass uncounted while the count and limit are replaced,
  // and on again last.
  c.set.store(false);
  c.taken.store(0);
  c.limit.store(bytes);
  c.set.store(bytes != 0);
  bool any = false;
  for (const Ceiling& other : g_ceilings) any = any || other.set.load();
  g_anyCeiling.store(any);
}

bool AnyMemoryUseLimit() { return g_anyCeiling.load(std::memory_order_relaxed); }

bool SetMemoryUseLimits(const char* text) {
  if (!text) return true;
  const char* p = text;
  while (*p) {
    const char* eq = std::strchr(p, '=');
    if (!eq) return false;
    int found = -1;
    // Starts at 1, so "none" is refused like an unknown word.
    for (int i = 1; i < static_cast<int>(MemoryUse::kCount); ++i)
      if (std::strlen(kNames[i]) == static_cast<size_t>(eq - p) && std::strncmp(kNames[i], p, eq - p) == 0) found = i;
    if (found < 0) return false;
    char* end = nullptr;
    // Parsing stops at the first non-digit: for "sort=4096,save=0" end is at the comma, and the
    // next round starts at "save".
    const unsigned long long bytes = std::strtoull(eq + 1, &end, 10);
    SetMemoryUseLimit(static_cast<MemoryUse>(found), static_cast<size_t>(bytes));
    p = end;
    if (*p == ',')
      ++p;
    else if (*p)
      return false;
  }
  return true;
}

bool TakeMemoryUse(size_t bytes) { return TakeMemoryUse(t_use, bytes); }

bool TakeMemoryUse(MemoryUse use, size_t bytes) {
  const int i = static_cast<int>(use);
  if (i <= 0 || i >= static_cast<int>(MemoryUse::kCount)) return true;
  Ceiling& c = g_ceilings[i];
  if (!c.set.load(std::memory_order_relaxed)) return true;
  // An empty request counts as one byte, so a used-up ceiling refuses it too.
  const size_t n = bytes ? bytes : 1;
  // Adding before testing keeps two threads from both taking the last bytes. With limit 100 and
  // taken 90, a request for 20 reaches 110, is taken back and fails.
  if (c.taken.fetch_add(n) + n > c.limit.load()) {
    c.taken.fetch_sub(n);
    return false;
  }
  return true;
}

}  // namespace lmx
