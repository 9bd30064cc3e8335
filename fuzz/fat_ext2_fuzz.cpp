/*
 * Builds a FAT tree and then an ext2 tree from the same input, whatever it looks like, and walks
 * and frees each. The ext2 part may throw on bad structures, which counts as a normal refusal.
 */
#include "fuzz/fat_ext2_fuzz.h"

#include <exception>
#include <memory>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_dir.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/file_node.h"
#include "fuzz/fuzz_input_device.h"
#include "fuzz/walk_tree.h"

using fuzzwalk::WalkAndFree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInputDevice dev(data, size, 0);
  if (dev.GetTotalSectors() == 0) return 0;
  uint8_t boot[512];
  if (dev.ReadSectors(boot, 0, 1)) {
    FatBootSector b;
    b.Attach(boot);
    // A sector that is not FAT is still built as FAT16, so the builder also meets foreign data.
    FS_TYPE type = b.IsFat() ? b.GetFatType() : FS_FAT16;
    FatPartitionRecord rec;
    rec.m_dwFatEvidenceFlags = (type == FS_FAT32 ? 0x0C : 0x03) | 0xC0 | 0x300;
    WalkAndFree(FatQuickBuildMain(nullptr, rec, &dev, TRUE));
  }
  Ext2GcInit();
  try {
    CExt2FileSystem fs(&dev, 2);
    Ext2TreeBuilder builder;
    // The tree is walked and freed while the file system it was built from still exists.
    WalkAndFree(Ext2TreeBuilder::BuildFromFileSystem(&builder, &fs, nullptr, TRUE));
  } catch (const std::exception&) {
  }
  return 0;
}
