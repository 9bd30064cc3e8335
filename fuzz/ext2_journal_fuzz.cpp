// The journal's log over hostile bytes: the input is the journal, 1 KiB blocks
// from its superblock on; every copy found must lie inside it.
#include <cstring>
#include <vector>

#include "filesystem/ext2/ext2_journal.h"
#include "fuzz/ext2_log_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t bs = 1024;
  const uint32_t blocks = static_cast<uint32_t>(size / bs);
  Ext2Journal j;
  j.ParseLog(
      [&](uint32_t b, uint8_t* out) {
        if (b >= blocks) return false;
        std::memcpy(out, data + static_cast<size_t>(b) * bs, bs);
        return true;
      },
      blocks, bs);
  for (uint32_t fsBlock = 0; fsBlock < 64; ++fsBlock)
    for (const Ext2JournalCopy& c : j.CopiesOf(fsBlock))
      if (c.journalBlock == 0 || c.journalBlock >= blocks) __builtin_trap();
  return 0;
}
