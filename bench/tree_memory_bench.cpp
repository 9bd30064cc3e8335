// Memory per listed file: builds generated EXT2 and NTFS volumes of N files and
// prints what their trees keep (nodes, properties, names, run lists) and the
// build's peak, per file.
//   tree_memory_bench make-ext2 N IMAGE   an ext2 volume (mke2fs, then a generated inode table and folders)
//   tree_memory_bench make-ntfs N IMAGE   an NTFS volume with a generated MFT
//   tree_memory_bench make-exfat N IMAGE  an exFAT volume (mkfs.exfat, then generated folders)
//   tree_memory_bench ext2|ntfs|exfat IMAGE   builds the tree and prints the figures
//   tree_memory_bench ntfs generated:N    the same for make-ntfs's volume of N files, made as it is read
//   tree_memory_bench ext2|ntfs IMAGE STATE   also writes the tree to a state file
//   tree_memory_bench reload STATE OUT    loads a state file's tree, prints what it keeps, writes it again
// Kept: the heap in use after the build less before it (malloc accounting on
// glibc; on Windows the busy blocks of every heap, headers included). Peak:
// the process's peak resident set less its resident set before the build.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gc.h>

#include "filesystem/exfat/exfat_tree_builder.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/ntfs/tests/ntfs_test_records.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/volume_device.h"

#ifdef _WIN32
#include <psapi.h>
#else
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Measures what a file tree costs in memory per node, and generates the big volumes to measure it
// on. The Make functions write an ext2, NTFS or exFAT image with the same folder and file names
// and sizes; GeneratedNtfsDevice computes the NTFS one sector by sector instead. List builds a
// tree from a volume and Reload loads one from a state file; both take Measure and CurrentResident
// before and Measure after, pass the difference to Print, and can hand the tree to SaveState,
// which measures the saving in the same way.
const uint32_t kFilesPerFolder = 1000;

struct Usage {
  uint64_t heap = 0;  // in use now
  uint64_t peak = 0;  // the process's peak so far
};

Usage Measure() {
  Usage u;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c;
  std::memset(&c, 0, sizeof(c));
  c.cb = sizeof(c);
  // The working set's high-water mark: wine gives the current commit as its
  // peak, so a peak of committed bytes would miss what was freed before.
  if (GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof(c))) u.peak = c.PeakWorkingSetSize;
  HANDLE heaps[64];
  const DWORD n = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < n && i < 64; ++i) {
    // The lock keeps other threads from changing the heap while it is walked; a null lpData starts
    // the walk at the first entry.
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY e;
    e.lpData = nullptr;
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) u.heap += e.cbData + e.cbOverhead;
    HeapUnlock(heaps[i]);
  }
#else
  struct mallinfo2 mi = mallinfo2();
  // glibc counts large blocks, which it maps on their own, in hblkhd and not in uordblks, so the
  // heap in use is the sum of both.
  u.heap = mi.uordblks + mi.hblkhd;
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in kilobytes.
  u.peak = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
#endif
  return u;
}

uint64_t CurrentResident() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c;
  std::memset(&c, 0, sizeof(c));
  c.cb = sizeof(c);
  return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof(c)) ? c.WorkingSetSize : 0;
#else
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // statm counts in pages, taken here as 4096 bytes. A file that can't be opened or parsed gives
  // 0.
  return static_cast<uint64_t>(resident) * 4096;
#endif
}

size_t CountNodes(CFileNode* root) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(root, nodes);
  return nodes.size();
}

// Folder k holds files k*1000 .. k*1000+999; folders hang below the root.
std::string FolderName(uint32_t k) {
  char b[16];
  std::snprintf(b, sizeof(b), "d%05u", k);
  return b;
}
// The zero padding keeps names equally long up to 9,999,999: file 42 is f0000042.dat, 12
// characters. Even the largest uint32_t has 10 digits and makes 15 characters, the most that
// ExfatSet takes.
std::string FileName(uint32_t i) {
  char b[24];
  std::snprintf(b, sizeof(b), "f%07u.dat", i);
  return b;
}

// Mapping pairs of one run.
std::vector<uint8_t> OneRun(uint64_t count, uint64_t lcn) {
  // The smallest number of bytes that holds v with its top bit clear, because NTFS reads the
  // cluster offset as a signed number. 127 fits in one byte; 128 shifted right by 7 is still 1, so
  // it takes two, or it would be read as negative.
  auto width = [](uint64_t v) {
    int w = 1;
    while (w < 8 && (v >> (8 * w - 1)) != 0) ++w;
    return w;
  };
  const int cw = width(count), ow = width(lcn);
  std::vector<uint8_t> p;
  // The header byte has the length of the count in its low half and that of the offset in its high
  // half, and both values follow with the low byte first. One cluster at cluster 16 gives 11 01 10
  // 00 in hex, where the last zero ends the list.
  p.push_back(static_cast<uint8_t>(ow << 4 | cw));
  for (int i = 0; i < cw; ++i) p.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (int i = 0; i < ow; ++i) p.push_back(static_cast<uint8_t>(lcn >> (8 * i)));
  p.push_back(0);
  return p;
}

// Widens byte by byte, which is right for ASCII text such as the names made by FolderName and
// FileName.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

#ifndef _WIN32
// ---- writing the volumes -----------------------------------------------------

class ImageFile {
 public:
  // Mode r+b changes a file in place and fails if there is none, so the image must exist before
  // this runs. Callers check ok() before the first Read or Write, which use m_f without a test.
  explicit ImageFile(const std::string& path) { m_f = std::fopen(path.c_str(), "r+b"); }
  ~ImageFile() {
    if (m_f) std::fclose(m_f);
  }
  bool ok() const { return m_f != nullptr; }
  void Write(uint64_t offset, const void* bytes, size_t n) {
    // The offset goes through off_t since an image can be larger than a long can address on some
    // systems. A short write ends the program, so the callers have no result to check.
    fseeko(m_f, static_cast<off_t>(offset), SEEK_SET);
    if (std::fwrite(bytes, 1, n, m_f) != n) {
      std::fprintf(stderr, "write failed at %" PRIu64 "\n", offset);
      std::exit(1);
    }
  }
  void Read(uint64_t offset, void* bytes, size_t n) {
    fseeko(m_f, static_cast<off_t>(offset), SEEK_SET);
    if (std::fread(bytes, 1, n, m_f) != n) {
      std::fprintf(stderr, "read failed at %" PRIu64 "\n", offset);
      std::exit(1);
    }
  }

 private:
  FILE* m_f = nullptr;
};

// The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Set16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// Directory blocks of one folder: "." and "..", then the entries.
class DirWriter {
 public:
  explicit DirWriter(uint32_t bs) : m_bs(bs) {}
  void Add(uint32_t inode, const std::string& name, uint8_t type) {
    // An entry is 8 bytes of header plus the name, rounded up to a multiple of 4: "." takes 12
    // bytes and a 12-character file name takes 20.
    const uint32_t len = (8 + static_cast<uint32_t>(name.size()) + 3) & ~3u;
    if (m_blocks.empty() || m_used + len > m_bs) {
      // Entries may not cross a block, and the lengths in a block must add up to its size, so the
      // last entry is stretched to the end. In a 4096-byte block, "." and ".." take 24 bytes and
      // 203 file entries of 20 bytes reach 4084; the last one starts at 4064 and gets the length
      // 32.
      if (!m_blocks.empty()) Set16(&m_blocks.back()[m_last + 4], static_cast<uint16_t>(m_bs - m_last));
      m_blocks.emplace_back(m_bs, 0);
      m_used = 0;
    }
    uint8_t* e = &m_blocks.back()[m_used];
    Set32(e, inode);
    Set16(e + 4, static_cast<uint16_t>(len));
    e[6] = static_cast<uint8_t>(name.size());
    e[7] = type;
    std::memcpy(e + 8, name.data(), name.size());
    m_last = m_used;
    m_used += len;
  }
  // Closes the last block in the same way as Add closes a full one, so it belongs after the last
  // Add: an entry added later would lie inside the stretched one and be skipped by a reader. The
  // blocks stay owned by the writer.
  std::vector<std::vector<uint8_t>>& Finish() {
    if (!m_blocks.empty()) Set16(&m_blocks.back()[m_last + 4], static_cast<uint16_t>(m_bs - m_last));
    return m_blocks;
  }

 private:
  uint32_t m_bs;
  uint32_t m_used = 0, m_last = 0;
  std::vector<std::vector<uint8_t>> m_blocks;
};

int MakeExt2(uint32_t files, const std::string& path) {
  // Rounded up, so a partly filled folder is counted: 2500 files make 3 folders, the last with 500
  // files. The 64 extra inodes below leave room for the reserved ones and lost+found.
  const uint32_t folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
  const uint64_t inodes = static_cast<uint64_t>(files) + folders + 64;
  // A block per file and a few per folder, with room for the tables.
  const uint64_t blocks = static_cast<uint64_t>(files) * 3 / 2 + folders * 8 + 65536;
  char cmd[512];
  std::snprintf(cmd, sizeof(cmd),
                "rm -f '%s' && truncate -s %" PRIu64 " '%s' && PATH=$PATH:/usr/sbin:/sbin mke2fs -q -F -t ext2 -b 4096 "
                "-I 128 -N %" PRIu64 " -L MEMEXT2 '%s'",
                path.c_str(), blocks * 4096, path.c_str(), inodes, path.c_str());
  if (std::system(cmd) != 0) return 1;
  ImageFile img(path);
  if (!img.ok()) return 1;
  uint8_t sb[1024];
  img.Read(1024, sb, sizeof(sb));
  // The layout is read back from the superblock that mke2fs wrote and not assumed from the
  // options. The block size is stored as a shift: 2 gives 1024 << 2 = 4096.
  const uint32_t bs = 1024u << Get32(sb + 24), bpg = Get32(sb + 32), ipg = Get32(sb + 40);
  // A revision 0 superblock has no fields for the inode size and the first free inode; 128 and 11
  // are the fixed values of that revision.
  const uint32_t inodeSize = Get32(sb + 76) ? (sb[88] | sb[89] << 8) : 128;
  const uint32_t firstInode = Get32(sb + 76) ? Get32(sb + 84) : 11;
  const uint32_t groups = static_cast<uint32_t>((Get32(sb + 4) - Get32(sb + 20) + bpg - 1) / bpg);
  std::vector<uint8_t> gdt(static_cast<size_t>(groups) * 32);
  // The group descriptors start in the block after the one with the superblock. With 4096-byte
  // blocks the first data block is 0, so they are at byte 4096.
  img.Read(static_cast<uint64_t>(Get32(sb + 20) + 1) * bs, gdt.data(), gdt.size());
  // Free blocks from the block bitmaps, taken in order and marked.
  std::vector<std::vector<uint8_t>> blockBits(groups, std::vector<uint8_t>(bs));
  std::vector<std::vector<uint8_t>> inodeBits(groups, std::vector<uint8_t>(bs));
  for (uint32_t g = 0; g < groups; ++g) {
    img.Read(static_cast<uint64_t>(Get32(&gdt[g * 32])) * bs, blockBits[g].data(), bs);
    img.Read(static_cast<uint64_t>(Get32(&gdt[g * 32 + 4])) * bs, inodeBits[g].data(), bs);
  }
  // Inodes are numbered from 1, hence the n - 1. The root, inode 2, has index 1 in group 0 and
  // lies one inode size into that group's table.
  auto inodeAt = [&](uint32_t n) {
    const uint32_t g = (n - 1) / ipg, index = (n - 1) % ipg;
    return static_cast<uint64_t>(Get32(&gdt[g * 32 + 8])) * bs + static_cast<uint64_t>(index) * inodeSize;
  };
  // Bit 0 of the first bitmap stands for the first data block, so that number is taken off before
  // the group and the bit are worked out.
  auto clearBlock = [&](uint32_t b) {
    const uint32_t rel = b - Get32(sb + 20);
    blockBits[rel / bpg][rel % bpg / 8] &= static_cast<uint8_t>(~(1 << (rel % 8)));
  };
  {
    // The root gets folders of its own: the block mke2fs gave it is free again.
    uint8_t rootInode[128];
    // This has to come before the first takeBlock, which never goes back to an earlier bit and
    // could otherwise miss the freed block.
    img.Read(inodeAt(2), rootInode, sizeof(rootInode));
    if (Get32(rootInode + 40)) clearBlock(Get32(rootInode + 40));
  }
  std::vector<uint32_t> dirsIn(groups, 0);
  uint32_t nextGroup = 0, nextBit = 0;
  // Hands out the lowest free block and marks it in the bitmap in memory. nextGroup and nextBit
  // outlive the call, so the bitmaps are scanned once over the whole run and not once per block.
  // The returned number uses nextBit before it is stepped on.
  auto takeBlock = [&]() -> uint32_t {
    for (; nextGroup < groups; ++nextGroup, nextBit = 0) {
      for (; nextBit < bpg; ++nextBit) {
        uint8_t& byte = blockBits[nextGroup][nextBit / 8];
        if (byte & (1 << (nextBit % 8))) continue;
        byte |= static_cast<uint8_t>(1 << (nextBit % 8));
        return Get32(sb + 20) + nextGroup * bpg + nextBit++;
      }
    }
    std::fprintf(stderr, "make-ext2: out of blocks\n");
    std::exit(1);
  };
  // Writes a whole inode and sets its bit in the bitmap in memory. The list may have up to 13
  // entries: 12 direct blocks and the indirect one. Times are spread by inode number, so inode 12
  // gets 1700000012.
  auto putInode = [&](uint32_t n, uint16_t mode, uint32_t size, const std::vector<uint32_t>& blockList,
                      uint16_t links) {
    std::vector<uint8_t> in(inodeSize, 0);
    Set16(&in[0], mode);
    Set32(&in[4], size);
    const uint32_t t = 1700000000u + n;
    Set32(&in[8], t);
    Set32(&in[12], t);
    Set32(&in[16], t);
    Set16(&in[26], links);
    // i_blocks counts units of 512 bytes whatever the block size is, so one 4096-byte block counts
    // as 8.
    Set32(&in[28], static_cast<uint32_t>(blockList.size() * (bs / 512)));
    for (size_t i = 0; i < blockList.size() && i < 13; ++i) Set32(&in[40 + 4 * i], blockList[i]);
    const uint32_t g = (n - 1) / ipg, index = (n - 1) % ipg;
    img.Write(inodeAt(n), in.data(), in.size());
    inodeBits[g][index / 8] |= static_cast<uint8_t>(1 << (index % 8));
  };
  // Gives the folder's blocks their places, writes them and then its inode. This comes after the
  // last Add, since it calls Finish.
  auto putDir = [&](uint32_t n, DirWriter& w, uint16_t links) {
    std::vector<uint32_t> list;
    for (auto& block : w.Finish()) {
      uint32_t b = takeBlock();
      img.Write(static_cast<uint64_t>(b) * bs, block.data(), bs);
      list.push_back(b);
    }
    // Past 12 blocks (the root of 10,000 folders) one indirect block maps the rest.
    if (list.size() > 12 + bs / 4) {
      std::fprintf(stderr, "make-ext2: a folder over %u blocks\n", 12 + bs / 4);
      std::exit(1);
    }
    // Taken before the list is cut to 13 entries, because the size must cover the blocks behind
    // the indirect one too.
    const uint32_t size = static_cast<uint32_t>(list.size() * bs);
    if (list.size() > 12) {
      std::vector<uint8_t> map(bs, 0);
      for (size_t i = 12; i < list.size(); ++i) Set32(&map[(i - 12) * 4], list[i]);
      const uint32_t indirect = takeBlock();
      img.Write(static_cast<uint64_t>(indirect) * bs, map.data(), bs);
      list.resize(12);
      list.push_back(indirect);
      putInode(n, 0x41ED, size, list, links);
      // Every block of the folder and its map count in i_blocks.
      std::vector<uint8_t> in(inodeSize);
      img.Read(inodeAt(n), in.data(), in.size());
      Set32(&in[28], static_cast<uint32_t>((size / bs + 1) * (bs / 512)));
      img.Write(inodeAt(n), in.data(), in.size());
      return;
    }
    putInode(n, 0x41ED, size, list, links);
  };
  const uint32_t firstFolder = firstInode + 1;  // after lost+found
  const uint32_t firstFile = firstFolder + folders;
  DirWriter root(bs);
  root.Add(2, ".", 2);
  root.Add(2, "..", 2);
  root.Add(firstInode, "lost+found", 2);
  for (uint32_t k = 0; k < folders; ++k) {
    root.Add(firstFolder + k, FolderName(k), 2);
    DirWriter d(bs);
    d.Add(firstFolder + k, ".", 2);
    d.Add(2, "..", 2);
    // The last folder stops at the number of files: with 2500 files, folder 2 runs from 2000 to
    // 2499.
    const uint32_t end = std::min(files, (k + 1) * kFilesPerFolder);
    for (uint32_t i = k * kFilesPerFolder; i < end; ++i) {
      const uint32_t n = firstFile + i;
      d.Add(n, FileName(i), 1);
      // The product wraps at 32 bits and its remainder is at most 3996, so sizes run from 100 to
      // 4096 bytes and fit one block: file 0 has 100 bytes, file 1 has 182. The block is taken but
      // not written, as the listing needs no contents.
      putInode(n, 0x81A4, 100 + (i * 2654435761u) % 3997, {takeBlock()}, 1);
    }
    // A folder without subfolders has two links, its name in the root and its own ".".
    putDir(firstFolder + k, d, 2);
    ++dirsIn[(firstFolder + k - 1) / ipg];
  }
  // The root is linked by its own "." and "..", by the ".." of lost+found and by that of each new
  // folder, so 3 folders give 6 links. The cap keeps the number within the 16-bit field.
  putDir(2, root, static_cast<uint16_t>(std::min<uint32_t>(3 + folders, 65000)));
  // The bitmaps go to disk after the last putDir, because every block and inode taken up to then
  // changed them in memory alone.
  for (uint32_t g = 0; g < groups; ++g) {
    img.Write(static_cast<uint64_t>(Get32(&gdt[g * 32])) * bs, blockBits[g].data(), bs);
    img.Write(static_cast<uint64_t>(Get32(&gdt[g * 32 + 4])) * bs, inodeBits[g].data(), bs);
  }
  // The summary counts e2fsck checks: free blocks and inodes per group and in all, folders per group.
  uint32_t freeBlocks = 0, freeInodes = 0;
  auto zeros = [](const std::vector<uint8_t>& bits, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) n += !(bits[i / 8] & (1 << (i % 8)));
    return n;
  };
  for (uint32_t g = 0; g < groups; ++g) {
    // The last group may be shorter than the others, and bits past the end of the volume must not
    // be counted as free.
    const uint32_t blocksHere = std::min<uint64_t>(bpg, Get32(sb + 4) - Get32(sb + 20) - static_cast<uint64_t>(g) * bpg);
    const uint32_t fb = zeros(blockBits[g], blocksHere), fi = zeros(inodeBits[g], ipg);
    Set16(&gdt[g * 32 + 12], static_cast<uint16_t>(fb));
    Set16(&gdt[g * 32 + 14], static_cast<uint16_t>(fi));
    // Added to the count mke2fs left, which already has the root and lost+found in it.
    Set16(&gdt[g * 32 + 16], static_cast<uint16_t>((gdt[g * 32 + 16] | gdt[g * 32 + 17] << 8) + dirsIn[g]));
    freeBlocks += fb;
    freeInodes += fi;
  }
  img.Write(static_cast<uint64_t>(Get32(sb + 20) + 1) * bs, gdt.data(), gdt.size());
  Set32(sb + 12, freeBlocks);
  Set32(sb + 16, freeInodes);
  img.Write(1024, sb, sizeof(sb));
  std::printf("make-ext2: %u files in %u folders, %s\n", files, folders, path.c_str());
  return 0;
}

int MakeNtfs(uint32_t files, const std::string& path) {
  using ntfstest::RecordBuilder;
  const uint32_t folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
  const int spc = 8, recordBytes = 1024;
  // The first 16 records are kept for the system; of these, only 0 and 5 are filled and the others
  // stay zero. Folders follow from record 16 and files after the folders.
  const uint64_t records = 16 + static_cast<uint64_t>(folders) + files;
  const uint64_t mftLcn = 16, mirrLcn = 8;
  // Four records fit a cluster, rounded up. With 2500 files in 3 folders there are 2519 records in
  // 630 clusters, so the file data starts at cluster 16 + 630 + 16 = 662.
  const uint64_t mftClusters = (records * recordBytes + 4095) / 4096;
  const uint64_t dataLcn = mftLcn + mftClusters + 16;
  const uint64_t clusters = dataLcn + files + 1024;
  {
    // Creates the file or empties an old one, since ImageFile opens only what exists. truncate
    // then sets the full length without writing, so what is never written reads as zeros.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fclose(f);
    if (truncate(path.c_str(), static_cast<off_t>(clusters * spc * 512)) != 0) return 1;
  }
  ImageFile img(path);
  if (!img.ok()) return 1;
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB;
  std::memcpy(&boot[3], "NTFS    ", 8);
  boot[0x0C] = 0x02;
  // Eight sectors of 512 bytes make the 4096-byte cluster that the offsets below are computed
  // with.
  boot[0x0D] = spc;
  boot[0x15] = 0xF8;
  ntfstest::Put64(boot, 0x28, clusters * spc - 1);
  ntfstest::Put64(boot, 0x30, mftLcn);
  ntfstest::Put64(boot, 0x38, mirrLcn);
  // A negative value gives the record size as a power of two: 0xF6 is -10 as a signed byte, and 2
  // to the 10th is 1024, the same as recordBytes.
  boot[0x40] = 0xF6;
  boot[0x1FE] = 0x55;
  boot[0x1FF] = 0xAA;
  img.Write(0, boot.data(), boot.size());
  auto put = [&](uint64_t number, std::vector<uint8_t>& bytes) {
    img.Write(mftLcn * 4096 + number * recordBytes, bytes.data(), bytes.size());
  };
  {
    // Record 0 describes the MFT itself. Its run must cover all mftClusters, as a reader finds the
    // other records through it. The same bytes go to the mirror.
    RecordBuilder r(recordBytes, 1, 0);
    r.AddStdInfo(0x06);
    r.AddFileName(5, u"$MFT", 3);
    r.AddNonResident(0x80, OneRun(mftClusters, mftLcn), 0, mftClusters - 1, mftClusters * 4096,
                     mftClusters * 4096, mftClusters * 4096);
    auto& bytes = r.Finish();
    put(0, bytes);
    img.Write(mirrLcn * 4096, bytes.data(), bytes.size());
  }
  {
    // The root folder is its own parent, which ends the way up from any folder or file.
    RecordBuilder r(recordBytes, 3, 5);
    r.AddStdInfo(0x06);
    r.AddFileName(5, u".", 3, 0x10000000);
    put(5, r.Finish());
  }
  const uint64_t firstFolder = 16, firstFile = 16 + folders;
  // Folders get no index of their contents. A file's place in the tree stands only in the parent
  // number given with its name.
  for (uint32_t k = 0; k < folders; ++k) {
    RecordBuilder r(recordBytes, 3, static_cast<uint32_t>(firstFolder + k));
    r.AddStdInfo(0x10);
    r.AddFileName(5, Utf16(FolderName(k)), 1, 0x10000000);
    put(firstFolder + k, r.Finish());
  }
  for (uint32_t i = 0; i < files; ++i) {
    // With 3 folders, file 2345 is record 16 + 3 + 2345 = 2364 and its parent is record 16 + 2 =
    // 18. Its one cluster is dataLcn + 2345, so no two files share one.
    const uint64_t number = firstFile + i;
    RecordBuilder r(recordBytes, 1, static_cast<uint32_t>(number));
    const uint64_t size = 100 + (i * 2654435761u) % 3997;
    r.AddStdInfo(0x20);
    r.AddFileName(firstFolder + i / kFilesPerFolder, Utf16(FileName(i)), 1, 0x20, size);
    r.AddNonResident(0x80, OneRun(1, dataLcn + i), 0, 0, 4096, size, size);
    put(number, r.Finish());
  }
  std::printf("make-ntfs: %u files in %u folders, %s\n", files, folders, path.c_str());
  return 0;
}

// exFAT: mkfs.exfat's volume, then folders of files written as entry sets,
// each file one cluster (not written: the image stays sparse), every folder
// contiguous (NoFatChain) and the root's chain grown in the FAT.
uint16_t ExfatRotate(uint16_t h, uint8_t b) { return static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + b); }

void Set64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// The three entries of an ASCII name of at most 15 characters.
void ExfatSet(std::vector<uint8_t>& out, const std::string& name, bool folder, uint32_t cluster, uint64_t length) {
  uint8_t e[96];
  std::memset(e, 0, sizeof(e));
  e[0] = 0x85;
  // Two entries follow this one, the stream entry and a single name entry. One name entry holds 15
  // characters, which sets the limit on the name.
  e[1] = 2;
  Set16(e + 4, folder ? 0x10 : 0x20);
  const uint32_t stamp = (43u << 25) | (11u << 21) | (14u << 16) | (12u << 11);  // 2023-11-14 12:00
  Set32(e + 8, stamp);
  Set32(e + 12, stamp);
  Set32(e + 16, stamp);
  uint8_t* st = e + 32;
  st[0] = 0xC0;
  st[1] = 0x03;  // allocation possible, no FAT chain
  st[3] = static_cast<uint8_t>(name.size());
  // The hash is made from the name in upper case, over both bytes of each UTF-16 unit. For ASCII
  // the second byte is 0, but it still turns the hash once.
  uint16_t hash = 0;
  for (char c : name) {
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    hash = ExfatRotate(ExfatRotate(hash, static_cast<uint8_t>(u)), 0);
  }
  Set16(st + 4, hash);
  Set64(st + 8, length);
  Set32(st + 20, cluster);
  Set64(st + 24, length);
  uint8_t* nm = e + 64;
  nm[0] = 0xC1;
  for (size_t i = 0; i < name.size() && i < 15; ++i) nm[2 + 2 * i] = static_cast<uint8_t>(name[i]);
  // The checksum covers all three entries except bytes 2 and 3, where it is stored itself. It must
  // be computed after every other field is set.
  uint16_t sum = 0;
  for (int i = 0; i < 96; ++i)
    if (i != 2 && i != 3) sum = ExfatRotate(sum, e[i]);
  Set16(e + 2, sum);
  out.insert(out.end(), e, e + 96);
}

int MakeExfat(uint32_t files, const std::string& path) {
  const uint32_t folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
  const uint64_t clusterBytes = 4096;
  // A cluster a file, the folders' entries and room for the tables.
  const uint64_t clusters = files + static_cast<uint64_t>(folders) * 26 + 4096;
  char cmd[512];
  std::snprintf(cmd, sizeof(cmd),
                "rm -f '%s' && truncate -s %" PRIu64 " '%s' && PATH=$PATH:/usr/sbin:/sbin mkfs.exfat -L MEMEXFAT "
                "-c 4K '%s' >/dev/null",
                path.c_str(), clusters * clusterBytes, path.c_str(), path.c_str());
  if (std::system(cmd) != 0) return 1;
  ImageFile img(path);
  if (!img.ok()) return 1;
  uint8_t boot[512];
  img.Read(0, boot, sizeof(boot));
  // Both sizes are stored as shifts: 9 and 3 give 512-byte sectors and 8 to a cluster. The code
  // below relies on 4096-byte clusters, so another size is refused.
  const uint32_t sectorBytes = 1u << boot[0x6C], spc = 1u << boot[0x6D];
  if (sectorBytes * spc != clusterBytes) return 1;
  const uint64_t fatAt = static_cast<uint64_t>(Get32(boot + 0x50)) * sectorBytes;
  const uint64_t heapAt = static_cast<uint64_t>(Get32(boot + 0x58)) * sectorBytes;
  const uint32_t count = Get32(boot + 0x5C), rootCluster = Get32(boot + 0x60);
  // exFAT numbers its clusters from 2, so cluster 2 is at the very start of the heap.
  auto at = [&](uint32_t c) { return heapAt + static_cast<uint64_t>(c - 2) * clusterBytes; };
  std::vector<uint8_t> root(clusterBytes);
  img.Read(at(rootCluster), root.data(), root.size());
  uint32_t bitmapCluster = 0;
  uint64_t bitmapBytes = 0;
  // Steps over the 32-byte entries that mkfs.exfat put in the root until the end mark, a zero type
  // byte. They are kept and the folders are added behind them. The allocation bitmap is found on
  // the way.
  size_t used = 0;
  while (used < root.size() && root[used] != 0) {
    if (root[used] == 0x81) bitmapCluster = Get32(&root[used + 20]), bitmapBytes = Get32(&root[used + 24]);
    used += 32;
  }
  // The bitmap needs one bit per cluster, or take would read past its end.
  if (!bitmapCluster || bitmapBytes < (count + 7) / 8) return 1;
  root.resize(used);
  std::vector<uint8_t> bitmap(bitmapBytes);
  img.Read(at(bitmapCluster), bitmap.data(), bitmap.size());
  uint32_t next = 2;
  auto take = [&](uint32_t n) -> uint32_t {
    // n free clusters in a row, from the lowest free one on.
    for (;;) {
      while (next - 2 < count && (bitmap[(next - 2) / 8] >> ((next - 2) % 8) & 1)) ++next;
      // Counts how many free clusters follow next, up to n. If a used one cuts the run short, next
      // moves past the run and the loop above then steps over the used cluster. A run cut off by
      // the end of the volume ends the program.
      uint32_t run = 0;
      while (run < n && next + run - 2 < count && !(bitmap[(next + run - 2) / 8] >> ((next + run - 2) % 8) & 1)) ++run;
      if (run == n) break;
      if (next + run - 2 >= count) {
        std::fprintf(stderr, "make-exfat: out of clusters\n");
        std::exit(1);
      }
      next += run;
    }
    const uint32_t first = next;
    // Marks the run and leaves next behind it, so later calls don't look at it again.
    for (uint32_t i = 0; i < n; ++i, ++next) bitmap[(next - 2) / 8] |= static_cast<uint8_t>(1 << ((next - 2) % 8));
    return first;
  };
  for (uint32_t k = 0; k < folders; ++k) {
    // The files' clusters are taken before the folder's own, so the number of entries, and with it
    // the folder's size, is known when its run is asked for.
    std::vector<uint8_t> dir;
    const uint32_t end = std::min(files, (k + 1) * kFilesPerFolder);
    for (uint32_t i = k * kFilesPerFolder; i < end; ++i)
      ExfatSet(dir, FileName(i), false, take(1), 100 + (i * 2654435761u) % 3997);
    // Adding a whole cluster before dividing leaves at least one zero entry after the last set.
    // 128 files fill exactly 3 clusters, 12,288 bytes, and get 4; without the fourth there would
    // be no end mark.
    const uint32_t n = static_cast<uint32_t>((dir.size() + clusterBytes) / clusterBytes);  // room for the end mark
    dir.resize(static_cast<size_t>(n) * clusterBytes, 0);
    const uint32_t first = take(n);
    img.Write(at(first), dir.data(), dir.size());
    ExfatSet(root, FolderName(k), true, first, dir.size());
  }
  // The root keeps its FAT chain: its first cluster, then new ones in a row.
  const uint32_t more = static_cast<uint32_t>((root.size() + clusterBytes) / clusterBytes) - 1;
  // Padded with zeros to whole clusters, which gives the root its end mark as well. When
  // everything fits the first cluster, more is 0 and nothing is taken.
  root.resize(static_cast<size_t>(more + 1) * clusterBytes, 0);
  const uint32_t rest = more ? take(more) : 0;
  std::vector<uint32_t> chain{rootCluster};
  for (uint32_t i = 0; i < more; ++i) chain.push_back(rest + i);
  // The root's entries are written piece by piece along the chain. Each FAT entry names the next
  // cluster, and 0xFFFFFFFF marks the last one.
  for (size_t i = 0; i < chain.size(); ++i) {
    img.Write(at(chain[i]), root.data() + i * clusterBytes, clusterBytes);
    uint8_t link[4];
    Set32(link, i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFFFFu);
    img.Write(fatAt + 4ull * chain[i], link, 4);
  }
  // Written last, when every take has left its marks.
  img.Write(at(bitmapCluster), bitmap.data(), bitmap.size());
  std::printf("make-exfat: %u files in %u folders, %s\n", files, folders, path.c_str());
  return 0;
}

#endif

// ---- a generated NTFS volume read without an image ------------------------------

// The records and boot sector of the volume make-ntfs writes, made when read:
// a volume of 10,000,000 files needs no 10 GB image.
class GeneratedNtfsDevice : public IStorageDevice {
 public:
  // The same layout arithmetic as in MakeNtfs. The two must be changed together, or the generated
  // volume and the written image no longer agree.
  explicit GeneratedNtfsDevice(uint32_t files) : m_files(files) {
    m_folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    m_records = 16 + static_cast<uint64_t>(m_folders) + files;
    m_mftClusters = (m_records * kRecordBytes + 4095) / 4096;
    m_dataLcn = kMftLcn + m_mftClusters + 16;
    m_clusters = m_dataLcn + files + 1024;
  }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  uint64_t GetTotalSectors() override { return m_clusters * 8; }
  // Any sector can be read in any order, since its contents follow from its number alone. Sectors
  // that belong to no structure come out as zeros.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    for (uint64_t i = 0; i < count; ++i) Sector(first + i, buffer + i * 512);
    return TRUE;
  }

 private:
  static const int kRecordBytes = 1024;
  static const uint64_t kMftLcn = 16, kMirrLcn = 8;
  void Sector(uint64_t s, uint8_t* out) {
    std::memset(out, 0, 512);
    if (s == 0) {
      std::vector<uint8_t> boot(512, 0);
      boot[0] = 0xEB;
      std::memcpy(&boot[3], "NTFS    ", 8);
      boot[0x0C] = 0x02;
      boot[0x0D] = 8;
      boot[0x15] = 0xF8;
      ntfstest::Put64(boot, 0x28, m_clusters * 8 - 1);
      ntfstest::Put64(boot, 0x30, kMftLcn);
      ntfstest::Put64(boot, 0x38, kMirrLcn);
      boot[0x40] = 0xF6;
      boot[0x1FE] = 0x55;
      boot[0x1FF] = 0xAA;
      std::memcpy(out, boot.data(), 512);
      return;
    }
    uint64_t record = ~0ull;
    unsigned half = 0;
    // The mirror has record 0 alone, in two sectors. Other sectors leave record at ~0 and stay
    // zero.
    if (s >= kMirrLcn * 8 && s < kMirrLcn * 8 + 2) record = 0, half = static_cast<unsigned>(s - kMirrLcn * 8);
    const uint64_t mft = kMftLcn * 8;
    // The MFT starts at sector 128 and a record takes two sectors: sector 139 is (139 - 128) / 2 =
    // record 5, second half.
    if (s >= mft && s < mft + m_records * 2) record = (s - mft) / 2, half = static_cast<unsigned>((s - mft) % 2);
    if (record == ~0ull) return;
    // The last record built is kept, so reading its two halves one after the other builds it once.
    if (record != m_built) {
      MakeRecord(record);
      m_built = record;
    }
    // Reserved records other than 0 and 5 have no bytes, and their sectors keep the zeros set at
    // the start.
    if (!m_record.empty()) std::memcpy(out, m_record.data() + half * 512, 512);
  }
  void MakeRecord(uint64_t number) {
    using ntfstest::RecordBuilder;
    // Cleared first, because a reserved record takes none of the branches below and must not show
    // the bytes of the record built before it.
    m_record.clear();
    const uint64_t firstFolder = 16, firstFile = 16 + m_folders;
    if (number == 0) {
      RecordBuilder r(kRecordBytes, 1, 0);
      r.AddStdInfo(0x06);
      r.AddFileName(5, u"$MFT", 3);
      r.AddNonResident(0x80, OneRun(m_mftClusters, kMftLcn), 0, m_mftClusters - 1, m_mftClusters * 4096,
                       m_mftClusters * 4096, m_mftClusters * 4096);
      m_record = r.Finish();
    } else if (number == 5) {
      RecordBuilder r(kRecordBytes, 3, 5);
      r.AddStdInfo(0x06);
      r.AddFileName(5, u".", 3, 0x10000000);
      m_record = r.Finish();
    } else if (number >= firstFolder && number < firstFile) {
      RecordBuilder r(kRecordBytes, 3, static_cast<uint32_t>(number));
      r.AddStdInfo(0x10);
      r.AddFileName(5, Utf16(FolderName(static_cast<uint32_t>(number - firstFolder))), 1, 0x10000000);
      m_record = r.Finish();
    } else if (number >= firstFile) {
      const uint32_t i = static_cast<uint32_t>(number - firstFile);
      RecordBuilder r(kRecordBytes, 1, static_cast<uint32_t>(number));
      const uint64_t size = 100 + (i * 2654435761u) % 3997;
      r.AddStdInfo(0x20);
      r.AddFileName(firstFolder + i / kFilesPerFolder, Utf16(FileName(i)), 1, 0x20, size);
      r.AddNonResident(0x80, OneRun(1, m_dataLcn + i), 0, 0, 4096, size, size);
      m_record = r.Finish();
    }
  }
  uint32_t m_files, m_folders;
  uint64_t m_records, m_mftClusters, m_dataLcn, m_clusters;
  // No record has this number, so the first read of one always builds it.
  uint64_t m_built = ~0ull;
  std::vector<uint8_t> m_record;
};

// ---- measuring -----------------------------------------------------------------

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts the peak resident set afresh (Linux's clear_refs; under wine the
// process is the Linux one): false where it cannot be.
bool ResetPeak() {
#ifdef _WIN32
  FILE* f = std::fopen("Z:\\proc\\self\\clear_refs", "w");
#else
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
#endif
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  // The text may sit in the buffer until fclose, so a refused write can show up only there. fclose
  // is called first so that the file is closed even when fputs failed.
  return std::fclose(f) == 0 && ok;
}

bool SaveState(CFileSystemNode* root, const std::string& path, size_t nodes) {
  // If the peak can't be reset, it may stem from the earlier build. The figure is then an upper
  // bound and is printed with "at most".
  const bool fresh = ResetPeak();
  const uint64_t residentBefore = CurrentResident();
  const double t0 = Seconds();
  {
    // The block ends the writer's life before Measure runs; its memory still counts in the peak,
    // which is never lowered by freeing.
    CRSDataEx w(RS_MODE_WRITE);
    if (!w.Open(path.c_str(), true)) return false;
    w.SetVersion(0);
    SaveFileTree(&w, root, nullptr);
    w.SetVersion(2);
    w.Close();
  }
  const Usage after = Measure();
  // The values are unsigned, so a peak below the starting size has to be caught before subtracting
  // or it would wrap to a huge number.
  const double above = after.peak > residentBefore ? static_cast<double>(after.peak - residentBefore) : 0;
  std::printf("saved in %.2f s, peak while saving %s%.1f bytes per node (%.1f MB) above the tree\n", Seconds() - t0,
              fresh ? "" : "at most ", above / static_cast<double>(nodes), above / 1e6);
  std::fflush(stdout);
  return true;
}

void Print(const char* what, size_t nodes, const Usage& before, const Usage& after, uint64_t residentBefore) {
  // The heap figure counts what is still held, while the peak is taken from resident memory. It
  // includes what the build freed again, so the two come from different sources and needn't match
  // at small sizes.
  const double kept = static_cast<double>(after.heap - before.heap) / static_cast<double>(nodes);
  const double peak = static_cast<double>(after.peak > residentBefore ? after.peak - residentBefore : 0) /
                      static_cast<double>(nodes);
  std::printf("%s: %zu nodes, kept %.1f bytes per node (%.1f MB), build peak %.1f bytes per node (%.1f MB), "
              "process peak %.1f MB\n",
              what, nodes, kept, (after.heap - before.heap) / 1e6, peak, peak * nodes / 1e6, after.peak / 1e6);
  std::fflush(stdout);
}

int Reload(const std::string& in, const std::string& out) {
  const Usage before = Measure();
  const uint64_t residentBefore = CurrentResident();
  CFileSystemNode* root = nullptr;
  const double t0 = Seconds();
  {
    // The reader is gone before Measure, so the heap figure is for the tree and not for the open
    // state file.
    CRSDataEx r(RS_MODE_READ);
    if (!r.Open(in.c_str(), false)) return 1;
    root = LoadFileTree(&r, nullptr);
    r.Close();
  }
  const Usage after = Measure();
  if (!root) return 1;
  const double loadSeconds = Seconds() - t0;
  // Counted after Measure, as the list of nodes that CountNodes makes would otherwise be part of
  // the figures.
  const size_t nodes = CountNodes(root);
  Print("loaded", nodes, before, after, residentBefore);
  std::printf("loaded in %.2f s\n", loadSeconds);
  const bool saved = SaveState(root, out, nodes);
  // A loaded tree is released with FreeLoadedFileTree, a built one with FreeFileTree as in List.
  // It must outlive SaveState, which reads it.
  FreeLoadedFileTree(root);
  return saved ? 0 : 1;
}

int List(const std::string& kind, const std::string& path, const char* state) {
  // "generated:N": the generated NTFS volume of N files, read as it is made.
  const bool generated = path.compare(0, 10, "generated:") == 0;
  // Both devices are made, but only one is used: the generated one gets 0 files when a real image
  // is named, and the image is opened only when the path doesn't start with "generated:". Only the
  // NTFS branch reads through device; the other two take the image file directly.
  GeneratedNtfsDevice made(generated ? static_cast<uint32_t>(std::strtoul(path.c_str() + 10, nullptr, 10)) : 0);
  CImageFileDevice file(path.c_str());
  IStorageDevice* device = generated ? static_cast<IStorageDevice*>(&made) : &file;
  if (!generated && !file.Open()) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  // The collector is set up before the first Measure, so its own start isn't charged to the tree.
  if (kind == "ext2") Ext2GcInit();
  const GC_word collections = kind == "ext2" ? GC_get_gc_no() : 0;
  const Usage before = Measure();
  const uint64_t residentBefore = CurrentResident();
  CFileSystemNode* root = nullptr;
  const double t0 = Seconds();
  if (kind == "ext2") {
    // The builder lives only inside this branch and is destroyed before Measure, so the kept
    // figure covers what outlives it.
    Ext2TreeBuilder b;
    root = BuildExt2FileTree(&file, nullptr, &b);
  } else if (kind == "exfat") {
    root = BuildExfatFileTree(&file, nullptr, TRUE);
  } else {
    NtfsTreeBuildParams p;
    root = BuildNtfsFileTree(p, device, nullptr);
  }
  const Usage after = Measure();
  if (!root) {
    std::printf("%s: build failed on %s\n", kind.c_str(), path.c_str());
    return 1;
  }
  const double listSeconds = Seconds() - t0;
  const size_t nodes = CountNodes(root);
  Print(kind.c_str(), nodes, before, after, residentBefore);
  std::printf("listed in %.2f s", listSeconds);
  // The ext reader takes a few tables from the collector: how often it collected.
  if (kind == "ext2") std::printf(", %lu collections", static_cast<unsigned long>(GC_get_gc_no() - collections));
  std::printf("\n");
  // Without a state path there is nothing to save and the run counts as a success. The tree is
  // freed only after the save.
  const bool saved = !state || SaveState(root, state, nodes);
  FreeFileTree(root);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // The commands that write images exist only outside Windows, like ImageFile and the functions
  // that use it.
  if (argc == 4 && std::strcmp(argv[1], "make-ext2") == 0) return MakeExt2(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "make-ntfs") == 0) return MakeNtfs(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "make-exfat") == 0)
    return MakeExfat(std::strtoul(argv[2], nullptr, 10), argv[3]);
#endif
  // The kind is checked here because List treats everything other than ext2 and exfat as NTFS.
  if ((argc == 3 || argc == 4) &&
      (std::strcmp(argv[1], "ext2") == 0 || std::strcmp(argv[1], "ntfs") == 0 || std::strcmp(argv[1], "exfat") == 0))
    return List(argv[1], argv[2], argc == 4 ? argv[3] : nullptr);
  if (argc == 4 && std::strcmp(argv[1], "reload") == 0) return Reload(argv[2], argv[3]);
  std::fprintf(stderr, "usage: tree_memory_bench make-ext2|make-ntfs|make-exfat N IMAGE | ext2|ntfs|exfat IMAGE [STATE] | reload STATE OUT\n");
  return 1;
}
