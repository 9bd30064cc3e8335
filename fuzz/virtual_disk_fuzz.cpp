// The VHD, VHDX, VDI and VMDK readers over hostile image bytes.
#include "fuzz/virtual_disk_fuzz.h"

#include <map>
#include <memory>

#include "storage/images/virtual_disk.h"

namespace {

class FuzzOpener : public IImageFileOpener {
 public:
  FuzzOpener(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  std::unique_ptr<IImageBytes> OpenFile(const std::string&) override {
    // The input itself once (a parent or extent of the same format), then a
    // small raw file, so that a chain ends.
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
  // Past the end: refused.
  d->ReadSectors(buf.data(), total, 1);
}

}  // namespace

int TestVirtualDisk(int format, const uint8_t* data, size_t size) {
  FuzzOpener opener(data, size);
  ImageOpenContext ctx;
  ctx.path = "/fuzz/image";
  ctx.opener = &opener;
  std::unique_ptr<IImageBytes> bytes(new CMemoryImageBytes(std::vector<uint8_t>(data, data + size)));
  std::unique_ptr<IStorageDevice> d;
  switch (format) {
    case kFuzzVhd: d = OpenVhd(std::move(bytes), &ctx); break;
    case kFuzzVhdx: d = OpenVhdx(std::move(bytes), &ctx); break;
    case kFuzzVdi: d = OpenVdi(std::move(bytes), &ctx); break;
    default: d = OpenVmdk(std::move(bytes), &ctx); break;
  }
  if (d) ReadAround(d.get());
  else if (ctx.problem.empty()) __builtin_trap();  // a refusal always says why
  return 0;
}

#if defined(LMX_VHD_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVhd, data, size); }
#elif defined(LMX_VHDX_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVhdx, data, size); }
#elif defined(LMX_VDI_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVdi, data, size); }
#elif defined(LMX_VMDK_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVmdk, data, size); }
#endif
