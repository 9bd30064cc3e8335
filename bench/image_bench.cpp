// The disk-image writer and reader on a realistic disk: for each method and
// level the writer's MB/s beside `dd bs=128K` copying the same file, the
// stored size beside gzip -5, bzip2 and xz of the same input, and the reader's
// MB/s in 1000-sector windows and in 2-sector reads.
//   image_bench DISK-IMAGE [WORK-FOLDER]   (scripts/bench makes a 256 MB ext2 disk)
#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recovery/disk_image.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/volume_device.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file that cannot be examined counts as 0 bytes, the same as an empty one. ImageBytes relies on
// this to find the end of the parts.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Bytes of an image's index and parts.
uint64_t ImageBytes(const std::string& index) {
  uint64_t total = FileSize(index) + FileSize(MakePartListName(index.c_str()));
  // Parts are numbered from 0 without gaps, so the first one that is absent or empty ends the sum.
  for (uint32_t n = 0; n < kImageMaxParts; ++n) {
    uint64_t s = FileSize(MakePartFileName(index.c_str(), n));
    if (!s) break;
    total += s;
  }
  return total;
}

// Runs the command through the shell and includes the shell's start in the time. Any status but 0
// gives -1 instead of a time.
double TimeCommand(const std::string& cmd) {
  double t = Now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Now() - t;
}

// Reads forward from sector 0 in blocks of one size, each wholly inside the limit: 2500 sectors in
// blocks of 1000 give reads at 0 and 1000.
double ReadRate(CImageFileDeviceWithDecompress* image, uint32_t sectorsPerRead, uint64_t limitSectors) {
  std::vector<uint8_t> buf(size_t(sectorsPerRead) * kSectorSize);
  const uint64_t total = std::min<uint64_t>(image->GetTotalSectors(), limitSectors);
  double t = Now();
  for (uint64_t s = 0; s + sectorsPerRead <= total; s += sectorsPerRead) image->ReadSectors(buf.data(), s, sectorsPerRead);
  return total * 512.0 / 1e6 / (Now() - t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_bench DISK-IMAGE [WORK-FOLDER]\n");
    return 1;
  }
  const std::string disk = argv[1];
  const std::string work = argc > 2 ? argv[2] : "/tmp/lmx-image-bench";
  // The work folder is emptied here and deleted at the end, so it must hold nothing worth keeping.
  // Parts left by an earlier run would otherwise be added to the stored size.
  std::system(("rm -rf '" + work + "' && mkdir -p '" + work + "'").c_str());
  CImageFileDevice source(disk.c_str());
  const uint64_t sectors = source.GetTotalSectors();
  const double mb = sectors * 512.0 / 1e6;
  // A size of 0 is taken as a failed open. Stopping here also keeps the divisions by the source
  // size below from dividing by zero.
  if (!sectors) {
    std::fprintf(stderr, "image_bench: cannot open %s\n", disk.c_str());
    return 2;
  }
  std::printf("source %s: %.1f MB\n", disk.c_str(), mb);
  const double dd = TimeCommand("dd if='" + disk + "' of='" + work + "/copy' bs=128K status=none");
  std::remove((work + "/copy").c_str());
  std::printf("dd bs=128K: %.1f MB/s\n", mb / dd);
  struct Tool {
    const char* name;
    const char* cmd;
  } tools[] = {{"gzip -5", "gzip -5 -c"}, {"bzip2", "bzip2 -c"}, {"xz", "xz -c"}};
  // With -c the tools leave the source in place and write to standard output, which the shell
  // sends to tool.out. The time therefore includes writing that file.
  for (const Tool& t : tools) {
    const std::string out = work + "/tool.out";
    double s = TimeCommand(std::string(t.cmd) + " '" + disk + "' > '" + out + "'");
    std::printf("%-8s: stored %.3f of the source, %.1f MB/s\n", t.name, FileSize(out) / (sectors * 512.0), mb / s);
    std::remove(out.c_str());
  }
  struct Setting {
    int method, level;
  } settings[] = {{0, 1}, {1, 9}, {2, 1}, {2, 5}, {2, 9}, {2, -1}, {3, 5}};  // -1: the simple road's default
  for (const Setting& sp : settings) {
    // Method and level are both in the name, so each setting has its own index and parts: method 2
    // at level -1 writes m2l-1.kqi.
    const std::string index = work + "/m" + std::to_string(sp.method) + "l" + std::to_string(sp.level) + ".kqi";
    CCompressController writer;
    writer.SetSource(&source, "bench", 0, sectors, 255);
    writer.SetMethod(sp.method);
    writer.SetLevel(sp.level);
    writer.SetPartSize(1310720);
    // The compressor must be made for the same method number that SetMethod received.
    writer.SetCompressor(CreateCompressor(sp.method));
    writer.SetIndexPath(index.c_str());
    SilentCompressCallback cb;
    double t = Now();
    const int ok = writer.WriteImage(&cb);
    const double w = Now() - t;
    // Opened after the write time was taken and before ReadRate starts its clock, so opening
    // counts in neither rate.
    CImageFileDeviceWithDecompress image(index.c_str());
    const double windows = ReadRate(&image, 1000, sectors);
    // Limited to 200,000 sectors, which is at most 100,000 small reads or about 102 MB.
    const double small = ReadRate(&image, 2, std::min<uint64_t>(sectors, 200000));
    // Both times are for the same data, so dd / w is the writer's speed as a share of dd's: 2 s
    // for dd and 4 s for the writer print 0.50.
    std::printf("method %d level %d: %s, write %.1f MB/s (%.2f of dd), stored %.3f of the source, "
                "read %.1f MB/s in 1000-sector windows, %.1f MB/s in 2-sector reads\n",
                sp.method, sp.level, ok ? "ok" : "FAILED", mb / w, dd / w, ImageBytes(index) / (sectors * 512.0),
                windows, small);
  }
  std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}
