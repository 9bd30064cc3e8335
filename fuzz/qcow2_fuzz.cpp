// The qcow2 reader over hostile image bytes: its header, tables, compressed
// clusters, subclusters, snapshots and backing chain.
#include "fuzz/qcow2_fuzz.h"

#include <memory>
#include <vector>

#include "fuzz/image_fuzz_support.h"
#include "storage/images/qcow2_image.h"
#include "storage/images/virtual_disk.h"

namespace {

void OpenAndRead(const uint8_t* data, size_t size, const ImageChoices& choices) {
  // A new opener for each call, so every open can get the input once as its backing file. It is
  // declared before the device and so outlives it.
  FuzzImageOpener opener(data, size);
  ImageOpenContext ctx;
  ctx.path = "/fuzz/image.qcow2";
  ctx.opener = &opener;
  ctx.choices = &choices;
  std::unique_ptr<IStorageDevice> d =
      OpenQcow2(std::unique_ptr<IImageBytes>(new CMemoryImageBytes(std::vector<uint8_t>(data, data + size))), &ctx);
  if (d)
    ReadAroundImage(d.get(), 16384);
  else if (ctx.problem.empty())
    __builtin_trap();  // a refusal always says why
}

}  // namespace

int TestQcow2(const uint8_t* data, size_t size) {
  OpenAndRead(data, size, ImageChoices());
  // A second copy of the input, since each open takes ownership of its own bytes.
  CMemoryImageBytes bytes(std::vector<uint8_t>(data, data + size));
  std::vector<Qcow2Snapshot> snapshots;
  std::string problem;
  if (!ReadQcow2Snapshots(&bytes, &snapshots, &problem) && problem.empty()) __builtin_trap();
  // Runs even after a failed listing, over whatever was collected; two snapshots at most keep an
  // input's cost bounded.
  for (size_t i = 0; i < snapshots.size() && i < 2; ++i) {
    ImageChoices choices;
    // A snapshot without an id is asked for as "-", so the choice is never empty here.
    choices.snapshot = snapshots[i].id.empty() ? "-" : snapshots[i].id;
    OpenAndRead(data, size, choices);
  }
  return 0;
}

#if defined(LMX_QCOW2_FUZZER)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TestQcow2(data, size); }
#endif
