// The VHD, VHDX, VDI and VMDK readers over hostile image bytes.
#include "fuzz/virtual_disk_fuzz.h"

#include <map>
#include <memory>

#include "fuzz/image_fuzz_support.h"
#include "storage/images/virtual_disk.h"

// Opens the input as the disk image format asked for and reads around in it if a reader accepts
// it. A refusal that leaves no problem text in the context traps, so the fuzzer reports it as a
// crash.
int TestVirtualDisk(int format, const uint8_t* data, size_t size) {
  FuzzImageOpener opener(data, size);
  ImageOpenContext ctx;
  ctx.path = "/fuzz/image";
  ctx.opener = &opener;
  // The reader takes over its own copy of the input. The opener and context are declared before
  // the device, so they outlive it.
  std::unique_ptr<IImageBytes> bytes(new CMemoryImageBytes(std::vector<uint8_t>(data, data + size)));
  std::unique_ptr<IStorageDevice> d;
  switch (format) {
    case kFuzzVhd: d = OpenVhd(std::move(bytes), &ctx); break;
    case kFuzzVhdx: d = OpenVhdx(std::move(bytes), &ctx); break;
    case kFuzzVdi: d = OpenVdi(std::move(bytes), &ctx); break;
    default: d = OpenVmdk(std::move(bytes), &ctx); break;
  }
  if (d)
    ReadAroundImage(d.get(), 16384);
  else if (ctx.problem.empty()) __builtin_trap();  // a refusal always says why
  return 0;
}

#if defined(LMX_VHD_FUZZER)
// At most one macro's entry point is built; with none set, TestVirtualDisk remains for other
// callers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVhd, data, size); }
#elif defined(LMX_VHDX_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVhdx, data, size); }
#elif defined(LMX_VDI_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVdi, data, size); }
#elif defined(LMX_VMDK_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestVirtualDisk(kFuzzVmdk, data, size); }
#endif
