#include "tools/lmximage/carve_mode.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <string>
#include <memory>
#include <vector>

#include "filesystem/raw_file_tree.h"
#include "scan/ext_carve.h"
#include "scan/raw_analyser.h"
#include "scan/raw_search_controller.h"
#include "scan/scan_threads.h"
#include "storage/partition_device.h"
#include "storage/partition_table.h"
#include "storage/scan_settings.h"
#include "storage/volume_device.h"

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

// DEST/<type>/<start>.<type>, made and opened for writing.
FILE* OpenCarvedFile(const CRawFileInfo* hit, const std::string& folder) {
  const char* type = GetRawFileTypeName(hit->dwFileType);
  std::string dir = folder + "/" + (type[0] ? type : "Raw");
  mkdir(dir.c_str(), 0777);
  std::string ext = type[0] ? type : "raw";
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  std::string path = dir + "/" + std::to_string(hit->llStartSector) + "." + ext;
  return std::fopen(path.c_str(), "wb");
}

// The ext volumes and APFS containers of the image: the image itself, or its partitions.
std::vector<RawExtVolume> ExtVolumes(IStorageDevice* device) {
  std::vector<RawExtVolume> volumes;
  BasicPartitionList partitions;
  EnumerateDiskPartitions(device, &partitions);
  for (BASIC_PARTITION_RECORD* r : partitions) {
    RawExtVolume v;
    if (r->fsType == FS_APFS && ReadRawApfsVolume(device, r->llStartSector, &v)) volumes.push_back(v);
    if (r->fsType != FS_EXT2 && r->fsType != FS_EXT3 && r->fsType != FS_EXT4) continue;
    if (ReadRawExtVolume(device, r->llStartSector + 2, &v)) volumes.push_back(v);
  }
  FreeBasicPartitionList(&partitions, true);
  return volumes;
}

const RawExtVolume* VolumeOf(const std::vector<RawExtVolume>& volumes, uint64_t sector) {
  for (const RawExtVolume& v : volumes)
    if (sector >= v.u64FirstSector && (sector - v.u64FirstSector) / v.dwSectorsPerBlock < v.u64BlockCount) return &v;
  return nullptr;
}

// A carved file saved piece by piece as DEST/<type>/<start>.<type>.
bool SavePieces(IStorageDevice* device, const CRawFileInfo* hit, const RawFilePieces& pieces,
                const std::string& folder) {
  FILE* f = OpenCarvedFile(hit, folder);
  if (!f) return false;
  std::vector<uint8_t> buf(1000 * 512);
  uint64_t left = hit->llFileSize;
  bool ok = true;
  for (size_t i = 0; i < pieces.size() && left > 0 && ok; ++i) {
    for (uint64_t done = 0; done < pieces[i].llSectors && left > 0 && ok;) {
      const uint64_t sectors = std::min<uint64_t>(pieces[i].llSectors - done, 1000);
      const size_t n = size_t(std::min<uint64_t>(left, sectors * 512));
      ok = device->ReadSectors(buf.data(), pieces[i].llStartSector + done, sectors) && std::fwrite(buf.data(), 1, n, f) == n;
      left -= n;
      done += sectors;
    }
  }
  return std::fclose(f) == 0 && ok && left == 0;
}

// What sizing a hit after the scan found: inside an ext volume, the size on
// the file's own blocks (with its pieces), when the volume changes anything.
struct TailSize {
  IRawFileAnalyser* analyser = nullptr;
  bool ext = false;
  uint64_t size = 0;
  uint32_t type = 0;
  RawFilePieces pieces;
};

// Sizes a hit inside an ext volume on the file's own blocks, the volume's
// metadata between them stepped over; else, when the scan left it unsized,
// on the image.
void SizeAfterScan(IStorageDevice* device, const std::vector<RawExtVolume>& volumes, CRawFileInfo* h, TailSize* t) {
  const RawExtVolume* ext = VolumeOf(volumes, h->llStartSector);
  if (ext && SizeHitInExtVolume(t->analyser, h, device, *ext, &t->size, &t->type, &t->pieces)) {
    t->ext = true;
    return;
  }
  if (h->llFileSize != 0) return;
  try {
    t->analyser->ComputeFileSize(h, device);
  } catch (...) {
    h->llFileSize = 0;
    FreeRawFilePieces(h);
  }
}

// Sizes every hit that has an analyser. An image file may be read from
// several threads: there the walks that may run on any thread run on a pool,
// each thread under a sizing scope of its own, and the others here, in order.
void SizeAllAfterScan(IStorageDevice* device, const std::vector<RawExtVolume>& volumes,
                      const std::vector<CRawFileInfo*>& hits, std::vector<TailSize>* sized) {
  const size_t kChunk = 16;
  const unsigned threads = ScanThreadCount();
  std::unique_ptr<CJobPool> pool;
  if (threads > 1 && dynamic_cast<CImageFileDevice*>(device)) pool.reset(new CJobPool(std::min(threads - 1, 8u)));
  auto onPool = [&](size_t i) { return pool && (*sized)[i].analyser && (*sized)[i].analyser->MaySizeOnAnyThread(); };
  std::atomic<size_t> next{0};
  for (unsigned k = 0; pool && k < pool->Threads(); ++k)
    pool->Submit([&] {
      RawSizingScope scope;
      for (size_t first; (first = next.fetch_add(kChunk)) < hits.size();)
        for (size_t i = first; i < hits.size() && i < first + kChunk; ++i)
          if (onPool(i)) SizeAfterScan(device, volumes, hits[i], &(*sized)[i]);
    });
  for (size_t i = 0; i < hits.size(); ++i)
    if ((*sized)[i].analyser && !onPool(i)) SizeAfterScan(device, volumes, hits[i], &(*sized)[i]);
  if (pool) pool->WaitAll();
}

// Prints the line of a hit sized inside an ext volume (with "in N pieces"
// when it has several) and saves it.
void CarveInsideExtVolume(IStorageDevice* device, CRawFileInfo* h, const TailSize& t, const char* destination,
                          FILE* out, int* status) {
  h->llFileSize = t.size;
  h->dwFileType = t.type;
  std::fprintf(out, "%" PRIu64 " %s %" PRIu64 " %s", h->llStartSector, GetRawFileTypeName(t.type), t.size,
               t.size ? "ext" : "unsized");
  if (t.pieces.size() > 1) std::fprintf(out, " in %zu pieces", t.pieces.size());
  std::fprintf(out, "\n");
  if (destination && t.size && !SavePieces(device, h, t.pieces, destination)) {
    std::fprintf(stderr, "cannot save the file at sector %" PRIu64 "\n", h->llStartSector);
    *status = 3;
  }
}

bool Save(IStorageDevice* device, const CRawFileInfo* hit, const std::string& folder) {
  // The pieces in file order, the last one reaching the file's end; a file in
  // one run is its own one piece.
  RawFilePieces pieces;
  uint64_t left = hit->llFileSize;
  const size_t count = hit->pPieces ? hit->pPieces->size() : 0;
  for (size_t i = 0; i + 1 < count && left > 0; ++i) {
    const uint64_t sectors = std::min((*hit->pPieces)[i].llSectors, (left + 511) / 512);
    pieces.push_back({(*hit->pPieces)[i].llStartSector, sectors});
    left -= std::min(left, sectors * 512);
  }
  const uint64_t last = count ? (*hit->pPieces)[count - 1].llStartSector : hit->llStartSector;
  if (left > 0) pieces.push_back({last, (left + 511) / 512});
  return SavePieces(device, hit, pieces, folder);
}

// " pieces START+SECTORS,..." for a file put together from pieces.
std::string PiecesText(const CRawFileInfo* hit) {
  if (!hit->pPieces) return "";
  std::string text = " pieces ";
  const RawFilePieces& pieces = *hit->pPieces;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(pieces[i].llStartSector) + "+" + std::to_string(pieces[i].llSectors);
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
  // Inside an ext volume a file is sized on its own blocks, the volume's
  // metadata between them stepped over.
  const std::vector<RawExtVolume> volumes = ExtVolumes(&device);
  std::vector<CRawFileInfo*> list(hits.Hits().begin(), hits.Hits().end());
  std::vector<TailSize> sized(list.size());
  std::vector<bool> unsized(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    unsized[i] = list[i]->llFileSize == 0;
    if (unsized[i] || VolumeOf(volumes, list[i]->llStartSector))
      sized[i].analyser = FindMatchingAnalyser(*GetRawFileAnalyserList(), list[i], &device);
  }
  SizeAllAfterScan(&device, volumes, list, &sized);
  // A hit inside a file carved before it, whose end was found, is part of it
  // (see RawCarvedFiles).
  RawCarvedFiles carved;
  for (size_t i = 0; i < list.size(); ++i) {
    CRawFileInfo* h = list[i];
    if (carved.IsInsideFileOfItsType(h->llStartSector, h->dwFileType)) continue;
    if (sized[i].ext) {
      const TailSize& t = sized[i];
      if (t.size && carved.IsPartOfFile(h->llStartSector, t.size, t.type, &t.pieces)) continue;
      CarveInsideExtVolume(&device, h, t, destination, out, &status);
      if (RawCarvedFiles::IsFoundEnd(h->llStartSector, t.size, max, total))
        carved.AddFile(h->llStartSector, t.size, t.type, &t.pieces);
      continue;
    }
    const char* where = unsized[i] ? "device" : "ring";
    if (unsized[i] && h->llFileSize > max) h->llFileSize = max;
    uint64_t room = h->llStartSector < total ? (total - h->llStartSector) * 512 : 0;
    if (h->llFileSize > room && !h->pPieces) h->llFileSize = room;
    if (h->llFileSize && carved.IsPartOfFile(h->llStartSector, h->llFileSize, h->dwFileType, h->pPieces)) continue;
    if (RawCarvedFiles::IsFoundEnd(h->llStartSector, h->llFileSize, max, total))
      carved.AddFile(h->llStartSector, h->llFileSize, h->dwFileType, h->pPieces);
    std::fprintf(out, "%" PRIu64 " %s %" PRIu64 " %s%s\n", h->llStartSector, GetRawFileTypeName(h->dwFileType),
                 h->llFileSize, h->llFileSize ? where : "unsized", PiecesText(h).c_str());
    if (destination && h->llFileSize && !Save(&device, h, destination)) {
      std::fprintf(stderr, "cannot save the file at sector %" PRIu64 "\n", h->llStartSector);
      status = 3;
    }
  }
  return status;
}
