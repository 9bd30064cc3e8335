// The quick lost-partition search over a large sparse disk image that holds
// the fixture volumes at cylinder starts: candidates tried, sectors read
// against the walk's own estimate (2 per candidate), elapsed time per GiB,
// and the partitions found.
//   lost_partition_bench [GiB [heads]]   image made from LMX_FIXTURE_DIR
//   lost_partition_bench --image PATH [heads] [--aligned]
// --aligned: today's alignments as the wizard searches (the GPT copies, every
// 1 MiB boundary, the boot sectors' copies), with every recogniser; the sectors
// read are then given as a share of the disk.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scan/lost_partition_search.h"
#include "storage/volume_device.h"

namespace {

// Stands between the search and the real device and counts each read on its way through. Open and
// Close do nothing here, because main opens and closes the inner device itself.
class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(IStorageDevice* inner) : m_inner(inner) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Counted before the read is passed on, so requests that fail are included. A read of 8
    // sectors adds 1 to requests, 8 to sectors and 1 to the last slot of bySize.
    ++requests;
    sectors += count;
    ++bySize[count == 1 ? 0 : count == 2 ? 1 : 2];
    return m_inner->ReadSectors(buffer, first, count);
  }
  uint64_t GetTotalSectors() override { return m_inner->GetTotalSectors(); }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t requests = 0, sectors = 0;
  uint64_t bySize[3] = {0, 0, 0};  // requests of 1 sector, of 2 (EXT2 superblocks), longer

 private:
  // Not owned. The inner device has to outlive this object.
  IStorageDevice* m_inner;
};

// Prints each partition as it is reported, never cancels the search and keeps the figures that
// main prints afterwards.
class PrintingCallback : public IPartitionSearchCallback {
 public:
  // The found devices belong to this object. In main it is declared after the file and the
  // counting device, so it is destroyed before them and the found devices go first.
  ~PrintingCallback() override {
    for (IStorageDevice* d : devices) delete d;
  }
  int PumpMessages() override { return 0; }
  void StepIt() override { ++steps; }
  BOOL IsCancelled() override { return FALSE; }
  void SetStep(int) override {}
  void DeltaPos() override {}
  void SetRange(uint64_t, uint64_t end) override { range = end; }
  void SetPos(uint64_t) override {}
  void AddFoundPartition(const LOST_PARTITION_INFO* info) override {
    static const char* names[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "unknown", "EXFAT", "EXT4"};
    // Types outside 0 to 9 take slot 7, which reads "unknown", so the index stays inside the
    // table: 9 prints EXT4 and 12 prints unknown.
    int t = info->fsType >= 0 && info->fsType <= 9 ? info->fsType : 7;
    std::printf("  found: start %" PRIu64 " sectors %" PRIu64 " %s \"%.100s\" from %s\n", info->llStartSector,
                info->llSectorCount, names[t], info->szLabel, LostPartitionSourceName(info->nSource));
    // The length of this list is also the number of hits that main prints, so each report adds
    // exactly one entry.
    devices.push_back(info->pDevice);
  }
  std::vector<IStorageDevice*> devices;
  uint64_t steps = 0, range = 0;
};

// Writes the volume file into the disk image from the given sector on. A stream's failure state
// sticks, so the result at the end covers every seek and write before it.
bool CopyInto(std::fstream& disk, const std::string& volume, uint64_t sector) {
  std::ifstream in(volume, std::ios::binary);
  if (!in) return false;
  std::vector<char> buf(1 << 20);
  disk.seekp(static_cast<std::streamoff>(sector * kSectorSize));
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the end state, yet gcount still gives the
    // bytes it got. They are written before the loop condition ends the copy.
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    // Runs of zeros stay holes in the image.
    const std::streamsize sector = kSectorSize;
    for (std::streamsize off = 0; off < n; off += sector) {
      // The last piece may be shorter than a sector: a file of 1300 bytes ends with a piece of
      // 276.
      std::streamsize len = n - off < sector ? n - off : sector;
      bool zero = true;
      for (std::streamsize i = 0; i < len && zero; ++i) zero = buf[off + i] == 0;
      // Skipping instead of writing zeros works because main has just truncated the image, so
      // ranges never written read back as zeros. Over an older image the old bytes would remain.
      if (zero) disk.seekp(len, std::ios::cur);
      else disk.write(buf.data() + off, len);
    }
  }
  return static_cast<bool>(disk);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image;
  uint64_t gib = 4;
  uint32_t heads = 255;
  bool made = false, aligned = false;
  if (argc >= 3 && std::strcmp(argv[1], "--image") == 0) {
    image = argv[2];
    if (argc >= 4) heads = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    // The flag is looked for in this one position, so a heads value has to stand before it:
    // --image PATH 255 --aligned.
    aligned = argc >= 5 && std::strcmp(argv[4], "--aligned") == 0;
  } else {
    if (argc >= 2) gib = std::strtoull(argv[1], nullptr, 10);
    if (argc >= 3) heads = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const char* dir = std::getenv("LMX_FIXTURE_DIR");
    if (!dir || !*dir) {
      std::fprintf(stderr, "lost_partition_bench: set LMX_FIXTURE_DIR or pass --image PATH\n");
      return 2;
    }
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    // Without a usable temporary folder the image is made in the current one.
    image = (ec ? std::filesystem::path("lost_partition_bench.img") : tmp / "lost_partition_bench.img").string();
    std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    // A cylinder of 255 heads with 63 sectors each has 16065 sectors, and 2097152 sectors of 512
    // bytes are 1 GiB.
    const uint64_t cyl = 16065, sectors = gib * 2097152;
    // For the default 4 GiB there are 8,388,608 sectors or 522 whole cylinders. The volumes then
    // start at 63, at 1,606,563, at cylinder 261 (4,192,965) and at cylinder 518 (8,321,670).
    struct Place {
      const char* volume;
      uint64_t sector;
    } places[] = {{"fat32.img", 63},
                  {"ntfs.img", 100 * cyl + 63},
                  {"ext2-128.img", (sectors / cyl / 2) * cyl},
                  {"fat16.img", (sectors / cyl - 4) * cyl}};
    for (const Place& p : places) {
      if (!CopyInto(disk, std::string(dir) + "/" + p.volume, p.sector)) {
        std::fprintf(stderr, "lost_partition_bench: cannot copy %s\n", p.volume);
        return 1;
      }
      std::printf("placed %s at %" PRIu64 "\n", p.volume, p.sector);
    }
    // One byte at the very end gives the image its full length while the space between the volumes
    // stays unwritten.
    disk.seekp(static_cast<std::streamoff>(sectors * kSectorSize - 1));
    disk.put(0);
    // Closing writes out what the stream still buffers, which must happen before the image is
    // opened for the search.
    disk.close();
    // Marks the image as the program's own, so the removal at the end spares one passed with
    // --image.
    made = true;
  }

  CImageFileDevice file(image.c_str());
  if (!file.Open()) {
    std::fprintf(stderr, "lost_partition_bench: cannot open %s\n", image.c_str());
    return 1;
  }
  CountingDevice disk(&file);
  CPartitionFATSearchController fat;
  CPartitionNTFSSearchController ntfs;
  CPartitionEXT2SearchController ext2;
  CPartitionEXFATSearchController exfat;
  PrintingCallback cb;
  CLostPartitionSearchController search;
  // The search gets the counting wrapper rather than the file, or its reads would not be counted.
  search.SetDevice(&disk);
  search.AddController(&fat);
  search.AddController(&ntfs);
  search.AddController(&ext2);
  if (aligned) search.AddController(&exfat);
  search.AddSearchAlgorithms(heads);
  if (aligned) search.AddTodaysAlignments();
  const uint64_t total = disk.GetTotalSectors();
  auto t0 = std::chrono::steady_clock::now();
  search.Search(&cb);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double gibs = total * 512.0 / (1024.0 * 1024 * 1024);
  // For 4 GiB this is 2 x 8,388,608 / 16065 = 1044 sectors. A very small disk gives 0, and the
  // ratio below is then printed as 0.
  const uint64_t estimate = 2 * total / 16065;
  std::printf("disk: %" PRIu64 " sectors (%.2f GiB), heads %u\n", total, gibs, heads);
  std::printf("candidates: %" PRIu64 " (range %" PRIu64 "), hits %zu\n", cb.steps, cb.range, cb.devices.size());
  std::printf("reads: %" PRIu64 " requests, %" PRIu64 " sectors; estimate 2 x n / 16065 = %" PRIu64
              " (%.2f x the estimate)\n",
              disk.requests, disk.sectors, estimate, estimate ? double(disk.sectors) / estimate : 0.0);
  std::printf("requests by size: %" PRIu64 " of 1 sector (candidates and FAT/NTFS checks), %" PRIu64
              " of 2 (the EXT2 recogniser's superblock reads), %" PRIu64 " longer\n",
              disk.bySize[0], disk.bySize[1], disk.bySize[2]);
  if (aligned)
    std::printf("aligned: %" PRIu64 " cylinder, %" PRIu64 " 1 MiB and %" PRIu64
                " GPT candidates; %" PRIu64 " sectors read = %.4f%% of the disk\n",
                search.GetCylinderCandidates(), search.GetAlignedCandidates(), search.GetGptCandidates(),
                disk.sectors, total ? 100.0 * double(disk.sectors) / double(total) : 0.0);
  std::printf("time: %.3f s, %.3f s per GiB\n", secs, gibs > 0 ? secs / gibs : 0.0);
  file.Close();
  if (made) std::remove(image.c_str());
  return 0;
}
