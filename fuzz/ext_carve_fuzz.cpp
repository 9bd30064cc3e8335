/*
 * Treats the input as an ext volume and tries to carve a file from each of its first blocks. The
 * geometry comes from the superblock or, failing that, from the first byte. For each candidate
 * block the layout is turned into pieces, read through a view, and then sized by the analyser
 * whose signature matches. A piece reaching past the device aborts the run. The raw size limit is
 * a shared setting, so it is lowered at the start and reset at the end.
 */
#include "fuzz/ext_carve_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/ext_carve.h"
#include "scan/raw/jpg_analyser.h"
#include "scan/raw/pdf_analyser.h"
#include "scan/raw/zip_analyser.h"
#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2048 || size > (4u << 20)) return 0;
  GetScanSettings()->RawSettings.llMaxRawFileSize = 1 << 20;
  std::vector<uint8_t> bytes(data, data + size);
  // Rounds up to whole sectors with zeros: 2049 bytes become 2560.
  bytes.resize((size + 511) / 512 * 512, 0);
  MemoryDevice device(bytes);
  RawExtVolume volume;
  if (!ReadRawExtVolume(&device, 2, &volume)) {
    volume.u64FirstSector = 0;
    // Gives 2, 4 or 8 sectors, that is blocks of 1, 2 or 4 KiB. The count below may claim up to 15
    // blocks more than the device has, to exercise the bounds.
    volume.dwSectorsPerBlock = 2u << (data[0] % 3);
    volume.u64BlockCount = device.GetTotalSectors() / volume.dwSectorsPerBlock + (data[0] >> 4);
    volume.bExtents = (data[0] & 8) != 0;
  }
  const uint64_t blockBytes = uint64_t(volume.dwSectorsPerBlock) * 512;
  FileJPGAnalyser jpg;
  FileZIPAnalyser zip;
  FilePDFAnalyser pdf;
  RawSizingScope scope;
  const ExtUsedBlocks* used = ExtUsedBlocksOf(&device, volume);
  for (uint64_t block = 0; block < 64 && block * blockBytes < bytes.size(); ++block) {
    // The block starts inside the buffer and both sizes are multiples of 512, so the signature
    // bytes below can be read without a further check.
    const uint8_t* p = bytes.data() + block * blockBytes;
    const bool isJpg = p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
    const bool isZip = p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4;
    const bool isPdf = std::memcmp(p, "%PDF-", 5) == 0;
    // Blocks 0 to 2 are laid out even without a signature; later ones need one.
    if (!isJpg && !isZip && !isPdf && block > 2) continue;
    ExtCarveLayout layout(&device, volume, block, used, RawSizingEpoch());
    layout.FirstSkipWithin(64);
    const RawFilePieces pieces = layout.Pieces(300 * blockBytes);
    for (const RawFilePiece& piece : pieces)
      if (piece.llStartSector + piece.llSectors > device.GetTotalSectors()) std::abort();
    CExtCarvedFileView view(&device, &layout, block * volume.dwSectorsPerBlock);
    std::vector<uint8_t> buffer(64 * 1024);
    // 128 sectors fill the 64 KiB buffer exactly.
    for (uint64_t s = 0; s < 1024; s += 128) view.ReadSectors(buffer.data(), block * volume.dwSectorsPerBlock + s, 128);
    view.GetTotalSectors();
    CRawFileInfo hit{};
    hit.llStartSector = block * volume.dwSectorsPerBlock;
    hit.dwAnalyserType = 0xFFFF;
    IRawFileAnalyser* analyser = isZip ? static_cast<IRawFileAnalyser*>(&zip) : isPdf ? static_cast<IRawFileAnalyser*>(&pdf) : &jpg;
    if (!analyser->MatchSignature(p, &hit)) continue;
    uint64_t bytesFound = 0;
    uint32_t type = 0;
    RawFilePieces found;
    SizeHitInExtVolume(analyser, &hit, &device, volume, &bytesFound, &type, &found);
  }
  ResetScanSettingsForTests();
  return 0;
}

std::vector<std::vector<uint8_t>> ExtCarveFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // 1 KiB blocks, no superblock (geometry byte 0x30: 1 KiB blocks, 3 blocks
  // past the device): a PDF of 12 direct blocks, an indirect block and 40
  // more blocks, from block 4.
  std::vector<uint8_t> v(400 * 1024, 0);
  auto put32 = [&](uint64_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = uint8_t(x >> (8 * k));
  };
  v[0] = 0x30;
  for (uint64_t b = 4; b < 16; ++b) std::memset(&v[b * 1024], 'x', 1024);
  std::memcpy(&v[4 * 1024], "%PDF-1.4\n", 9);
  // Block 16 is the indirect block; its 40 little-endian entries name blocks 17 to 56.
  for (uint32_t i = 0; i < 40; ++i) put32(16 * 1024 + i * 4, 17 + i);
  for (uint64_t b = 17; b < 57; ++b) std::memset(&v[b * 1024], 'y', 1024);
  // The end marker takes the last six bytes of block 56, the file's last block.
  std::memcpy(&v[57 * 1024 - 6], "%%EOF\n", 6);
  seeds.push_back(v);
  const char* dir = std::getenv("LMX_FIXTURE_DIR");
  if (dir && *dir) {
    std::string path = std::string(dir) + "/ext3-carve-1k.img";
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::vector<uint8_t> front(2u << 20);
      front.resize(std::fread(front.data(), 1, front.size(), f));
      std::fclose(f);
      // A shorter front would be turned away by the target's own size check.
      if (front.size() >= 2048) seeds.push_back(front);
    }
  }
  return seeds;
}
