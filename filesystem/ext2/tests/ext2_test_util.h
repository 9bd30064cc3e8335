// A tiny hand-made EXT2 image (one group, blank inode table) for the EXT2
// reader tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "storage/testing/memory_device.h"

// One group of 64 blocks and 32 inodes. With 1 KiB blocks the superblock is block 1, the
// descriptor 2, the bitmaps 3 and 4, and the inode table starts at 5; with larger blocks each
// number is one lower. Blocks from 30 on stay free for tests to fill.
class TinyExt2 {
 public:
  TinyExt2(uint32_t blockSize, uint32_t inodeSize) : m_bs(blockSize), m_img(64 * blockSize, 0) {
    uint8_t* sb = m_img.data() + 1024;
    uint32_t first = blockSize == 1024 ? 1 : 0;
    Ext2Put32(sb + 0, 32);
    Ext2Put32(sb + 4, 64);
    Ext2Put32(sb + 20, first);
    // The size is stored as a shift of 1024; anything but 1024 and 2048 is written as 4096.
    Ext2Put32(sb + 24, blockSize == 1024 ? 0 : (blockSize == 2048 ? 1 : 2));
    Ext2Put32(sb + 32, 64);
    Ext2Put32(sb + 40, 32);
    Ext2Put16(sb + 56, 0xEF53);
    Ext2Put32(sb + 76, 1);
    Ext2Put32(sb + 84, 11);
    Ext2Put16(sb + 88, static_cast<uint16_t>(inodeSize));
    for (int i = 0; i < 16; ++i) sb[104 + i] = static_cast<uint8_t>(i + 1);
    uint8_t* gd = m_img.data() + static_cast<size_t>(first + 1) * blockSize;
    Ext2Put32(gd + 0, first + 2);
    Ext2Put32(gd + 4, first + 3);
    Ext2Put32(gd + 8, first + 4);
  }
  const uint8_t* SuperBlockBytes() const { return m_img.data() + 1024; }
  std::vector<uint8_t> Image() const { return m_img; }
  uint32_t BlocksCount() const { return 64; }
  uint32_t InodesCount() const { return 32; }
  // Has to agree with the table block put in the descriptor above.
  uint32_t InodeTableBlock() const { return (m_bs == 1024 ? 1 : 0) + 4; }

 private:
  uint32_t m_bs;
  std::vector<uint8_t> m_img;
};
