// Rescue maps of hostile text (ours and other tools' mapfiles): parsed or
// refused with a reason, never a crash; what parses writes back the same,
// and a raw image read through it reads inside its buffers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "recovery/rescue_imager.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/rescue_map.h"
#include "storage/testing/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CRescueMap map;
  std::string why;
  if (!map.Parse(text, &why)) {
    if (why.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // Blocks in order, touching, none empty.
  uint64_t at = 0;
  for (const RescueBlock& b : map.Blocks()) {
    if (b.size == 0 || b.pos != at) std::abort();
    at = b.pos + b.size;
  }
  if (at != map.Size()) std::abort();
  CRescueMap again;
  if (!again.Parse(map.ToText(), &why) || again.ToText() != map.ToText()) std::abort();
  // Read through it: a small image, however large the map says the source was.
  std::unique_ptr<IStorageDevice> image(new MemoryDevice(std::vector<uint8_t>(64 * 512, 0x5A)));
  CRescueMappedDevice device(std::move(image), map);
  std::vector<uint8_t> buffer(64 * 512);
  device.ReadSectors(buffer.data(), 0, 64);
  device.ReadSectors(buffer.data(), 60, 4);
  RescueFigures figures;
  figures.pos = map.place.pos;
  RescueMapCells(map, map.Size(), 97, figures);
  CRescueImager::SummaryText(map);
  return 0;
}
