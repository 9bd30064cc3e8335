// The qcow2 reader over hostile image bytes: its header, tables, compressed
// clusters, subclusters, snapshots and backing chain.
#include "fuzz/qcow2_fuzz.h"

#include <memory>
#include <vector>

#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"

namespace {

class FuzzOpener : public IImageFileOpener {
 public:
  FuzzOpener(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  std::unique_ptr<IImageBytes> OpenFile(const std::string&) override {
    if (m_opened++ == 0)
      return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(m_data, m_data + m_size)));
    if (m_opened > 8) return nullptr;
    return std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(4096, 0x5A)));
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  int m_opened = 0;
};

void ReadAround(IStorageDevice* d) {
  const uint64_t total = d->GetTotalSectors();
  std::vector<uint8_t> buf(64 * 512);
  auto read = [&](uint64_t first, uint64_t count) {
    if (first >= total) return;
    if (count > total - first) count = total - first;
    d->ReadSectors(buf.data(), first, count);
  };
  if (total <= 16384) {
    for (uint64_t s = 0; s < total; s += 61) read(s, 61);
  } else {
    read(0, 64);
    for (uint64_t k = 1; k < 16; ++k) read(total / 16 * k - 7, 17);
    read(total - 8, 8);
  }
  d->ReadSectors(buf.data(), total, 1);
}

void OpenAndRead(const uint8_t* data, size_t size, const ImageChoices& choices) {
  FuzzOpener opener(data, size);
  ImageOpenContext ctx;
  ctx.path = "/fuzz/image.qcow2";
  ctx.opener = &opener;
  ctx.choices = &choices;
  std::unique_ptr<IStorageDevice> d =
      OpenQcow2(std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(data, data + size))), &ctx);
  if (d)
    ReadAround(d.get());
  else if (ctx.problem.empty())
    __builtin_trap();  // a refusal always says why
}

}  // namespace

int TestQcow2(const uint8_t* data, size_t size) {
  OpenAndRead(data, size, ImageChoices());
  CMemoryImageBytes bytes(std::vector<uint8_t>(data, data + size));
  std::vector<Qcow2Snapshot> snapshots;
  std::string problem;
  if (!ReadQcow2Snapshots(&bytes, &snapshots, &problem) && problem.empty()) __builtin_trap();
  for (size_t i = 0; i < snapshots.size() && i < 2; ++i) {
    ImageChoices choices;
    choices.snapshot = snapshots[i].id.empty() ? "-" : snapshots[i].id;
    OpenAndRead(data, size, choices);
  }
  return 0;
}

#if defined(LMX_QCOW2_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestQcow2(data, size); }
#endif
