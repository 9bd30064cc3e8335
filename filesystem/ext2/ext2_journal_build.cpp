// The tree builder's use of the journal: deleted inodes and folder names
// that only the journal's copies still hold.
#include <algorithm>
#include <string>

#include "filesystem/ext2/ext2_journal.h"
#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/ext2/ext2_tree_glue.h"

namespace {

// Folder blocks looked at per folder at most.
const uint32_t kMaxFolderBlocks = 1u << 16;

}  // namespace

bool Ext2TreeBuilder::TakeFromJournal(Ext2Inode* inode) {
  if (!journal || inode->DTime() == 0 || !Ext2InodeLostItsMap(*inode)) return false;
  Ext2Inode earlier(inode->GetFileSystem());
  if (!journal->FindEarlierInode(*inode, &earlier, nullptr)) return false;
  *inode = earlier;
  return true;
}

void Ext2TreeBuilder::AddJournalFolderNames(const Ext2Inode& folder, CExt2FileProperties* props) {
  CExt2FileSystem* fs = folder.GetFileSystem();
  const uint32_t bs = fs->GetBlockSize();
  const uint64_t blocks = std::min<uint64_t>((folder.GetSize() + bs - 1) / bs, kMaxFolderBlocks);
  auto take = [&](uint32_t n, const char* name) {
    if (!Ext2Glue::GetEntryName(props, n).empty()) return;
    // A name the journal remembers counts only for an inode that is not a live file now.
    Ext2Inode now(fs);
    now.Load(n);
    if (now.Mode() != 0 && now.DTime() == 0) return;
    Ext2Glue::SetEntryName(props, n, name);
  };
  if (folder.HasInlineData()) {
    journal->ReadInlineFolderNames(folder, take);
    return;
  }
  Ext2BlockIterator it(&folder);
  for (uint64_t l = 0; l < blocks; ++l) {
    it.SetLogical(static_cast<uint32_t>(l));
    const uint32_t physical = it.GetPhysicalBlock();
    if (!physical) continue;
    journal->ReadFolderNames(physical, take);
  }
}
