// A device that passes every read to another and keeps count of how reads
// overlapped: how many were in flight at once, and whether reads beside
// others began after the first read one at a time (they must not: that
// read follows a failure).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "storage/storage_device.h"

class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    Enter(true);
    ++alone;
    const BOOL ok = m_inner->ReadSectors(buffer, first, count);
    Leave(true);
    return ok;
  }
  int TryReadBeside(uint8_t* buffer, uint64_t first, uint64_t count) override {
    Enter(false);
    if (alone > 0) ++besideAfterAlone;
    ++beside;
    const int r = m_inner->TryReadBeside(buffer, first, count);
    Leave(false);
    return r;
  }
  // A try of an imager in passes, counted among the reads beside others.
  int ReadOnce(uint8_t* buffer, uint64_t first, uint64_t count) override {
    Enter(false);
    ++once;
    if (std::this_thread::get_id() != m_maker) ++onceElsewhere;
    const int r = m_inner->ReadOnce(buffer, first, count);
    Leave(false);
    return r;
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return m_inner->Open(); }
  BOOL Close() override { return m_inner->Close(); }
  bool ReadsBeside() override { return m_inner->ReadsBeside(); }
  bool ReadsOnceBeside() override { return m_inner->ReadsOnceBeside(); }
  bool GetFailedReads(CSectorRangeList* failed, CSectorRangeList* skipped) override {
    return m_inner->GetFailedReads(failed, skipped);
  }

  std::atomic<unsigned> mostInFlight{0};    // reads of either kind at once
  std::atomic<unsigned> mostWhileAlone{0};  // reads in flight while a read one at a time was
  std::atomic<uint64_t> alone{0}, beside{0}, besideAfterAlone{0}, once{0};
  std::atomic<uint64_t> onceElsewhere{0};  // tries made on a thread other than the one that made this

 private:
  void Enter(bool isAlone) {
    const unsigned now = ++m_inFlight;
    for (unsigned m = mostInFlight; now > m && !mostInFlight.compare_exchange_weak(m, now);) {
    }
    if (isAlone) ++m_aloneInFlight;
    if (m_aloneInFlight > 0) {
      for (unsigned m = mostWhileAlone; now > m && !mostWhileAlone.compare_exchange_weak(m, now);) {
      }
    }
  }
  void Leave(bool isAlone) {
    if (isAlone) --m_aloneInFlight;
    --m_inFlight;
  }
  IStorageDevice* m_inner;
  std::thread::id m_maker = std::this_thread::get_id();
  std::atomic<unsigned> m_inFlight{0};
  std::atomic<unsigned> m_aloneInFlight{0};
};
