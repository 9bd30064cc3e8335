// The raw analysers one by one: MatchSignature in ns per sector for each
// analyser class alone over random non-zero sectors (and the user-script
// analyser with 20 scripts); ComputeFileSize in MB/s on each planted file of
// the carving fixture image, from a memory device; and ms per hit for the
// walks that run longest (no end marker, no footer, no closing brace, no
// "%%EOF", no CRW record, no DWG header copy) at the default maximum.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"
#include "scan/custom_file_analyser.h"
#include "scan/raw/crw_analyser.h"
#include "scan/raw/dwg_analyser.h"
#include "scan/raw/dxf_analyser.h"
#include "scan/raw/fh11_analyser.h"
#include "scan/raw/jpg_analyser.h"
#include "scan/raw/pdf_analyser.h"
#include "scan/raw/rtf_analyser.h"
#include "scan/raw/unicode_htm_analyser.h"
#include "scan/raw_analyser.h"
#include "storage/scan_settings.h"
#include "storage/testing/memory_device.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The type number alone does not name a class: two classes share 31 and are told apart by a
// dynamic_cast. The value -1 must be caught before the conversion to uint32_t turns it into a huge
// number.
const char* ClassName(IRawFileAnalyser* a) {
  if (a->nAnalyserType == -1) return "Custom";
  if (a->nAnalyserType == 31) return dynamic_cast<FileUnicodeHTMAnalyser*>(a) ? "UnicodeHTM" : "HTM";
  if (a->nAnalyserType == 21) return "LowDoc";
  return GetRawFileTypeName(uint32_t(a->nAnalyserType));
}

void MatchRates() {
  // The fixed seed produces the same sectors on every run, so the figures of two runs can be
  // compared.
  std::mt19937 rng(3);
  const size_t kSectors = 20000;
  std::vector<uint8_t> sectors(kSectors * 512);
  for (auto& b : sectors) b = uint8_t(rng());
  for (size_t s = 0; s < kSectors; ++s) sectors[s * 512] |= 1;  // never a zero start
  CRawFileAnalyserList list;
  AddAllRawFileAnalysers(&list);
  // The user-script analyser with 20 scripts of three signatures each.
  CustomFileAnalyser* custom = nullptr;
  for (IRawFileAnalyser* a : list)
    if (a->nAnalyserType == -1) custom = static_cast<CustomFileAnalyser*>(a);
  // When the list has no analyser of type -1, custom stays null and the loop does not run.
  for (int i = 0; custom && i < 20; ++i) {
    char text[300];
    // Each script differs in its name and signatures. Script 3 is named u3 and looks for the bytes
    // 0x03 and 0xfc at offset 0x18 and for "sig03" at 0x40.
    std::snprintf(text, sizeof text,
                  "FILEINFO: EXTNAME=\"u%d\"\r\nFILESIGN: OFFSET=0x%x TYPE=BYTE VALUE=0x%02x,0x%02x\r\n"
                  "FILESIGN: OFFSET=0x40 TYPE=CHAR VALUE=\"sig%02d\"\r\nFILESIGN: OFFSET=0x1F0 TYPE=BYTE VALUE=0x55",
                  i, i * 8, i, 255 - i, i);
    CCustomHeader* h = new CCustomHeader();
    // A header that loaded goes into the analyser's collection, and one that failed is deleted
    // here.
    if (h->LoadScriptText(text)) custom->Scripts()->Add(h);
    else delete h;
  }
  std::printf("MatchSignature, ns per sector over %zu random sectors:\n", kSectors);
  int column = 0;
  for (IRawFileAnalyser* a : list) {
    CRawFileInfo hit{};
    size_t matches = 0;
    double t0 = Now();
    for (int round = 0; round < 5; ++round)
      for (size_t s = 0; s < kSectors; ++s) matches += a->MatchSignature(&sectors[s * 512], &hit) != FALSE;
    // Five rounds over 20,000 sectors are 100,000 calls, so 0.002 s comes out as 20 ns per sector.
    double ns = (Now() - t0) / (5.0 * kSectors) * 1e9;
    std::printf("  %-10s %6.1f%s", ClassName(a), ns, ++column % 4 == 0 ? "\n" : "");
  }
  std::printf("\n  (Custom holds %zu scripts)\n", custom ? custom->Scripts()->GetCount() : size_t(0));
}

void SizeRates() {
  if (!lmxtest::FixtureExists("carve-raw.img")) {
    std::printf("ComputeFileSize: no carving fixture image\n");
    return;
  }
  std::vector<uint8_t> raw = lmxtest::ReadFileBytes(lmxtest::FixturePath("carve-raw.img.carving"));
  std::vector<uint8_t> image = lmxtest::ReadFileBytes(lmxtest::FixturePath("carve-raw.img"));
  MemoryDevice device(image);
  CRawFileAnalyserList list;
  AddAllRawFileAnalysers(&list);
  std::istringstream in(std::string(raw.begin(), raw.end()));
  std::string line;
  // The first line of the list is dropped before the loop, so it is not parsed as a planted file.
  std::getline(in, line);
  std::printf("ComputeFileSize on the planted files (walks only; sizes from the header are skipped), MB/s:\n");
  int column = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, id, start, size;
    f >> name >> id >> start >> size;
    // Entries without a size and names containing '@' are skipped before the start is parsed,
    // since stoull throws on text that is not a number.
    if (size == "-" || name.find('@') != std::string::npos) continue;
    uint64_t sector = std::stoull(start);
    IRawFileAnalyser* match = nullptr;
    CRawFileInfo hit{};
    for (IRawFileAnalyser* a : list) {
      // Cleared before each attempt, so a size left by an earlier analyser is not taken for one
      // that the matching analyser read from the header. The first match in list order is used.
      hit.llFileSize = 0;
      if (a->MatchSignature(device.Sector(sector), &hit)) {
        match = a;
        break;
      }
    }
    // A size already set by MatchSignature leaves no walk to time, so such files are passed over.
    if (!match || hit.llFileSize != 0) continue;
    // MatchSignature was given only the bytes of the sector, so the position has to be filled in
    // before the walk on the device.
    hit.llStartSector = sector;
    int rounds = 0;
    double t0 = Now(), t = 0;
    // Repeats the walk for at least 0.05 s, because a single pass over a small file is too short
    // to time well. The size is reset each round, so every pass starts from the same state.
    do {
      hit.llFileSize = 0;
      match->ComputeFileSize(&hit, &device);
      ++rounds;
      t = Now() - t0;
    } while (t < 0.05);
    FreeRawFilePieces(&hit);
    // The size is that of the last round: 2,000,000 bytes walked 100 times in 0.05 s give 4000
    // MB/s.
    double mb = double(hit.llFileSize) * rounds / t / 1e6;
    std::printf("  %-14s %9.1f%s", name.c_str(), mb, ++column % 4 == 0 ? "\n" : "");
  }
  std::printf("\n");
}

void WorstWalks() {
  // At the default maximum over a device of text without any end mark.
  const uint64_t max = GetScanSettings()->RawSettings.llMaxRawFileSize;
  // The extra 4096 sectors put the end of the device 2 MiB past the maximum, so a walk meets the
  // maximum first.
  MemoryDevice device(max / 512 + 4096);
  // The filler runs from 'a' to 'w' and has no zero, digit, brace, line end or 0xFF, so it cannot
  // form one of the end marks by chance.
  for (size_t i = 0; i < device.bytes.size(); ++i) device.bytes[i] = uint8_t('a' + i % 23);
  struct Walk {
    const char* what;
    IRawFileAnalyser* a;
    std::vector<uint8_t> head;
  };
  // Takes the length explicitly because several heads contain zero bytes, where a plain string
  // would stop.
  auto bytes = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
  // A JFIF start, a frame header with height and width 65535 and a scan header. The walk thus gets
  // into the scan data, where the filler offers no further FF marker.
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                               0xFF, 0xC0, 0, 17, 8, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1,
                               0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
  std::vector<uint8_t> crw = bytes("II\x1a\0\0\0HEAPCCDR\x02\0", 16);
  std::vector<uint8_t> dwg = bytes("AC1018\0\0", 8);
  // The head must reach 144 bytes before the copy below, which fills bytes 128 to 143.
  dwg.resize(144, 0);
  const uint8_t mark[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF, 0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
  std::memcpy(&dwg[128], mark, 16);
  std::vector<uint8_t> fh = bytes("\x1C\x01\x00\x00\x02\x00\x04\x1C\x01\x14\x00\x02\x00\x14\x1C\x01", 16);
  fh.resize(36, 0);
  fh[34] = fh[35] = '1';
  // Each entry owns its analyser, which the loop deletes after its one use.
  Walk walks[] = {
      {"JPEG, no FF D9", new FileJPGAnalyser(), jpeg},
      {"DXF, no EOF", new FileDXFAnalyser(), bytes("  0\r\nSECTION\r\n  2\r\nHEADER\r\n", 27)},
      {"FH11, no trailer", new FileFH11Analyser(), fh},
      {"RTF, unbalanced", new FileRTFAnalyser(), bytes("{\\rtf1 {{", 9)},
      {"PDF, no %%EOF", new FilePDFAnalyser(), bytes("%PDF-1.4\n", 9)},
      {"CRW, no record", new FileCRWAnalyser(), crw},
      {"DWG, no copy", new FileDWGAnalyser(), dwg},
  };
  std::printf("Longest walks, ms per hit (maximum %llu bytes):\n", (unsigned long long)max);
  for (Walk& w : walks) {
    std::memcpy(device.Sector(0), w.head.data(), w.head.size());
    CRawFileInfo hit{};
    // The same hit goes through both calls, as in SizeRates, so whatever the match stores in it
    // reaches the walk. The size is then cleared to make the walk start from 0.
    w.a->MatchSignature(device.Sector(0), &hit);
    hit.llStartSector = 0;
    hit.llFileSize = 0;
    double t0 = Now();
    w.a->ComputeFileSize(&hit, &device);
    // Releasing the pieces counts in the time per hit.
    FreeRawFilePieces(&hit);
    double ms = (Now() - t0) * 1e3;
    std::printf("  %-18s %8.1f ms, size %llu\n", w.what, ms, (unsigned long long)hit.llFileSize);
    // Puts the filler back over the head just used. Otherwise the rest of a long head, such as the
    // 144 bytes of the DWG one, would lie behind a shorter head that follows it.
    for (size_t i = 0; i < w.head.size(); ++i) device.bytes[i] = uint8_t('a' + i % 23);
    delete w.a;
  }
}

}  // namespace

int main() {
  // Must come first: WorstWalks takes its maximum from these settings, and the device it builds is
  // sized by that value.
  ResetScanSettingsForTests();
  MatchRates();
  SizeRates();
  WorstWalks();
  return 0;
}
