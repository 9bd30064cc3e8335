// The internal journal (jbd2) of an ext3/ext4 volume read for what it still
// holds of the past: every descriptor block of the log area, wherever the
// journal's head now is, gives copies of file-system blocks with the
// transaction's sequence number. Deleted inodes whose block map or extents
// were cleared are taken from the newest copy of their inode-table block
// that still maps their blocks; folder blocks give the names the live
// folders no longer hold.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "filesystem/ext2/ext2_fs.h"
#include "filesystem/ext2/ext2_inode.h"

const uint32_t kJbd2Magic = 0xC03B3998u;

struct Ext2JournalCopy {
  uint32_t sequence = 0;
  uint32_t age = 0;           // transactions before the journal's next one: smaller is newer
  uint32_t journalBlock = 0;  // logical block of the journal inode
  bool escaped = false;       // the copy's first word was the journal magic, stored as 0
};

class Ext2Journal {
 public:
  // Reads the journal of fs (nothing when it has none or it is unreadable).
  explicit Ext2Journal(CExt2FileSystem* fs);
  // Without a file system: only ParseLog and what it found.
  Ext2Journal() = default;
  bool IsEmpty() const { return m_copies.empty(); }

  // The copies of one file-system block, newest first.
  std::vector<Ext2JournalCopy> CopiesOf(uint32_t fsBlock) const;
  // One block's bytes as the journal holds them; false when it cannot be read.
  bool ReadCopy(const Ext2JournalCopy& copy, uint32_t fsBlock, std::vector<uint8_t>* out) const;

  // For a deleted inode without a block map: its newest earlier form that
  // maps blocks and has a size, into out (the deleted time kept from the
  // current form). False when the journal holds none.
  bool FindEarlierInode(const Ext2Inode& deleted, Ext2Inode* out, uint32_t* sequence) const;
  // Calls onName(inode, name) for each entry of every journal copy of
  // fsBlock that reads as a folder block.
  void ReadFolderNames(uint32_t fsBlock, const std::function<void(uint32_t, const char*)>& onName) const;

  // The same for a folder whose entries are inline: the journal's copies of its inode.
  void ReadInlineFolderNames(const Ext2Inode& folder, const std::function<void(uint32_t, const char*)>& onName) const;

  // Parses the log area held in `blocks` (journal logical blocks of
  // blockSize bytes each, starting at block 0 = the journal superblock).
  // Exposed for tests and fuzzing.
  void ParseLog(const std::function<bool(uint32_t, uint8_t*)>& readJournalBlock, uint32_t journalBlocks,
                uint32_t blockSize);

 private:
  bool ReadJournalBlock(uint32_t logical, uint8_t* out) const;

  CExt2FileSystem* m_fs = nullptr;
  std::vector<uint32_t> m_physical;  // journal logical block -> fs block (0 unmapped)
  std::multimap<uint32_t, Ext2JournalCopy> m_copies;
  uint32_t m_blockSize = 0;
  uint32_t m_revoked = 0;
  uint64_t m_volumeBlocks = UINT32_MAX;
  // Journal blocks read lately: the inodes of one inode-table block look at the same copies.
  mutable std::map<uint32_t, std::vector<uint8_t>> m_recent;
};

// The same inode has no block map left: a deleted inode whose i_block
// lists no block (extent header without entries, or zero pointers).
bool Ext2InodeLostItsMap(const Ext2Inode& inode);
