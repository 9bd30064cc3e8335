#include "tools/lmximage/carve_mode.h"

#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <string>
#include <vector>

#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "storage/partition_device.h"
#include "storage/scan_settings.h"

namespace {

// Blocks of 1000 sectors in order, through a read-window cache, as the
// whole-disk scan hands them to its collectors.
void Scan(CRAWSearchController* search, IStorageDevice* device, CRawFileInfoContainer* hits) {
  SearchStats stats{};
  CStorageDeviceWithCache cache(device);
  cache.SetBlockSize(1000);
  cache.StartReadAhead(4);
  search->SetResultTarget(hits);
  search->SetDevice(&cache);
  search->SetBlockSectors(1000);
  search->BeginSearch();
  uint64_t total = cache.GetTotalSectors();
  for (uint64_t i = 0; i * 1000 < total; ++i) {
    cache.LoadBlock(uint32_t(i));
    uint64_t first = i * 1000;
    search->AnalyzeBlock(first, total - first < 1000 ? total - first : 1000, &stats);
  }
  search->EndSearch();
}

bool Save(IStorageDevice* device, const CRawFileInfo* hit, const std::string& folder) {
  const char* type = GetRawFileTypeName(hit->dwFileType);
  std::string dir = folder + "/" + (type[0] ? type : "Raw");
  mkdir(dir.c_str(), 0777);
  std::string ext = type[0] ? type : "raw";
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  std::string path = dir + "/" + std::to_string(hit->llStartSector) + "." + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> buf(1000 * 512);
  uint64_t left = hit->llFileSize;
  bool ok = true;
  // The pieces in file order; a file in one run is its own one piece.
  const uint32_t pieces = hit->pPieces ? hit->pPieces->count : 1;
  for (uint32_t i = 0; i < pieces && left > 0 && ok; ++i) {
    uint64_t sector = hit->pPieces ? hit->pPieces->runs[i].startSector : hit->llStartSector;
    uint64_t piece = hit->pPieces && i + 1 < pieces ? hit->pPieces->runs[i].sectors * 512 : left;
    if (piece > left) piece = left;
    left -= piece;
    while (piece > 0 && ok) {
      uint64_t sectors = (piece + 511) / 512 < 1000 ? (piece + 511) / 512 : 1000;
      size_t n = size_t(piece < sectors * 512 ? piece : sectors * 512);
      ok = device->ReadSectors(buf.data(), sector, sectors) && std::fwrite(buf.data(), 1, n, f) == n;
      piece -= n;
      sector += sectors;
    }
  }
  return std::fclose(f) == 0 && ok;
}

// " pieces START+SECTORS,..." for a file put together from pieces.
std::string PiecesText(const CRawFileInfo* hit) {
  if (!hit->pPieces) return "";
  std::string text = " pieces ";
  for (uint32_t i = 0; i < hit->pPieces->count; ++i) {
    if (i) text += ",";
    text += std::to_string(hit->pPieces->runs[i].startSector) + "+" + std::to_string(hit->pPieces->runs[i].sectors);
  }
  return text;
}

}  // namespace

int RunCarveMode(IStorageDevice* image, const char* destination, FILE* out) {
  IStorageDevice& device = *image;
  CRAWSearchController search;
  CRawFileInfoContainer hits;
  Scan(&search, &device, &hits);

  // What the scan left unsized is sized on the image, capped, as the RAW tree does.
  uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
  uint64_t total = device.GetTotalSectors();
  int status = 0;
  if (destination) mkdir(destination, 0777);
  RawSizingScope sizing;
  for (CRawFileInfo* h : hits.Hits()) {
    const char* where = "ring";
    if (h->llFileSize == 0) {
      where = "device";
      IRawFileAnalyser* a = FindMatchingAnalyser(*GetRawFileAnalyserList(), h, &device);
      if (a) {
        try {
          a->ComputeFileSize(h, &device);
        } catch (...) {
          h->llFileSize = 0;
          FreeRawFilePieces(h);
        }
      }
      if (h->llFileSize > max) h->llFileSize = max;
    }
    uint64_t room = h->llStartSector < total ? (total - h->llStartSector) * 512 : 0;
    if (h->llFileSize > room && !h->pPieces) h->llFileSize = room;
    std::fprintf(out, "%" PRIu64 " %s %" PRIu64 " %s%s\n", h->llStartSector, GetRawFileTypeName(h->dwFileType),
                 h->llFileSize, h->llFileSize ? where : "unsized", PiecesText(h).c_str());
    if (destination && h->llFileSize && !Save(&device, h, destination)) {
      std::fprintf(stderr, "cannot save the file at sector %" PRIu64 "\n", h->llStartSector);
      status = 3;
    }
  }
  return status;
}
