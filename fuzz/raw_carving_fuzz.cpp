#include "fuzz/raw_carving_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "scan/buffer_storage_device.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw/elf_analyser.h"
#include "scan/raw/gz_analyser.h"
#include "scan/raw/png_analyser.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (4u << 20)) return 0;
  // Walks stop at the maximum: keep it small so that endless walks show.
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1 << 20;
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize((size + 511) / 512 * 512, 0);
  MemoryDevice device(bytes);

  CRawFileAnalyserList analysers;
  AddAllRawFileAnalysers(&analysers);
  for (IRawFileAnalyser* a : analysers) {
    CRawFileInfo hit{};
    hit.dwAnalyserType = 0xFFFF;
    try {
      a->MatchSignature(device.Sector(0), &hit);
    } catch (...) {
    }
    hit.llFileSize = 0;
    try {
      a->ComputeFileSize(&hit, &device);
    } catch (...) {
    }
    FreeRawFilePieces(&hit);
  }

  // The walks that copy a window of a ring view in steps, again on a view of
  // a ring that holds the bytes (padded past one window).
  {
    std::vector<uint8_t> padded(bytes);
    if (padded.size() < (1100u << 9)) padded.resize(1100u << 9, 0);
    padded.resize((padded.size() + (128u << 9) - 1) / (128u << 9) * (128u << 9), 0);
    MemoryDevice source(padded);
    const uint32_t blocks = uint32_t(source.GetTotalSectors() / 128);
    CBufferStorageDevice ring;
    ring.Init(0, 128, blocks);
    for (uint32_t b = 0; b < blocks; ++b) ring.PushBlock(source.Sector(uint64_t(b) * 128), uint64_t(b) * 128, 128);
    CBufferRingView view(&ring);
    for (IRawFileAnalyser* a : analysers) {
      if (!dynamic_cast<FileGZAnalyser*>(a) && !dynamic_cast<FilePNGAnalyser*>(a) && !dynamic_cast<FileELFAnalyser*>(a))
        continue;
      CRawFileInfo hit{};
      hit.dwAnalyserType = 0xFFFF;
      try {
        a->ComputeFileSize(&hit, &view);
      } catch (...) {
      }
      FreeRawFilePieces(&hit);
    }
  }

  // The same bytes as a user signature script.
  CCustomHeader script;
  if (script.LoadScriptText(std::string(reinterpret_cast<const char*>(data), size < 2048 ? size : 2048)))
    script.Matches(device.Sector(0));

  // The search itself, with blocks of one sector so that the ring fills.
  CRAWSearchController search;
  CRawFileInfoContainer hits;
  search.SetResultTarget(&hits);
  search.SetDevice(&device);
  search.SetBlockSectors(1);
  search.BeginSearch();
  for (uint64_t s = 0; s < device.GetTotalSectors(); ++s) search.AnalyzeBlock(s, 1, nullptr);
  search.EndSearch();
  return 0;
}

std::vector<std::vector<uint8_t>> RawCarvingFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // Signature scripts, for the script reader.
  for (const char* text : {"FILEINFO: EXTNAME=\"abc\"\r\nFILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"XYZ\"\r\nREMARK: x",
                           "FILEINFO: EXTNAME=\"q\"\r\nFILESIGN: VALUE=0x4D,0x5A TYPE=byte OFFSET=0x1F0"}) {
    std::string t(text);
    seeds.push_back(std::vector<uint8_t>(t.begin(), t.end()));
  }
  const char* dir = std::getenv("LMX_FIXTURE_DIR");
  if (!dir || !*dir) return seeds;
  // Every planted file of the carving image; the split JPEGs of the split
  // image as the image holds them, the foreign blocks inside.
  for (const char* name : {"carve-raw.img", "carve-split.img"}) {
    const bool split = std::string(name) == "carve-split.img";
    std::string base = std::string(dir) + "/" + name;
    FILE* manifest = std::fopen((base + ".carving").c_str(), "rb");
    FILE* image = std::fopen(base.c_str(), "rb");
    if (manifest && image) {
      char line[512];
      std::fgets(line, sizeof line, manifest);  // header
      while (std::fgets(line, sizeof line, manifest)) {
        std::istringstream f(line);
        std::string file, id, start, size, sha, check;
        f >> file >> id >> start >> size >> sha >> check;
        if (size == "-" || start.empty() || (split && check != "split")) continue;
        uint64_t n = std::stoull(size);
        if (split) n += 4 * 4096;
        const uint64_t cap = split ? 128 * 1024 : 64 * 1024;
        if (n == 0 || n > cap) n = cap;
        std::vector<uint8_t> seed(static_cast<size_t>(n));
        if (std::fseek(image, long(std::stoull(start) * 512), SEEK_SET) == 0 &&
            std::fread(seed.data(), 1, seed.size(), image) == seed.size())
          seeds.push_back(seed);
      }
    }
    if (manifest) std::fclose(manifest);
    if (image) std::fclose(image);
  }
  return seeds;
}
