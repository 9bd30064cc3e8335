// The tree builder's use of the journal: deleted inodes and folder names
// that only the journal's copies still hold.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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
    // An inode in an unreadable sector of its table is not listed: its name is not wanted.
    try {
      now.Load(n);
    } catch (const std::exception&) {
      return;
    }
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

bool Ext2TreeBuilder::IsFromJournal(uint32_t inode) const {
  return std::binary_search(journalInodes.begin(), journalInodes.end(), inode);
}

void Ext2TreeBuilder::MarkOverwrittenJournalFiles(CExt2FileSystem* fs) {
  if (journalClaims.empty()) return;
  std::vector<JournalClaim>& claims = journalClaims;
  std::sort(claims.begin(), claims.end(),
            [](const JournalClaim& a, const JournalClaim& b) { return a.first < b.first; });
  auto mark = [](CExt2FileProperties* p) { p->m_attributes |= FILE_ATTR_POSSIBLY_OVERWRITTEN; };
  // The live bitmap: in block order, so each group's bitmap is read once.
  for (const JournalClaim& c : claims) {
    if (c.owner->m_attributes & FILE_ATTR_POSSIBLY_OVERWRITTEN) continue;
    for (uint64_t b = c.first; b < c.first + c.count && b <= UINT32_MAX; ++b) {
      if (fs->IsBlockMarkedInUse(static_cast<uint32_t>(b)) == 1) {
        mark(c.owner);
        break;
      }
    }
  }
  // The live files' runs, which hold even where the bitmap is lost or wrong.
  std::vector<uint64_t> reach(claims.size());  // the furthest end among claims[0..i]
  uint64_t furthest = 0;
  for (size_t i = 0; i < claims.size(); ++i) reach[i] = furthest = std::max(furthest, claims[i].first + claims[i].count);
  for (auto& kv : fileMap) {
    if (!kv.second) continue;
    CExt2FileProperties* p = Ext2Glue::Props(kv.second);
    if (p->m_state & FILE_STATE_DELETED) continue;
    std::unique_ptr<IDataRunList> list(p->GetDataRunList());
    for (DATA_RUN* r = list ? list->GetFirstRun() : nullptr; r; r = list->GetNextRun()) {
      if (r->start == kSparseRunStart) continue;
      const uint64_t end = r->start + r->count;
      // The claims that begin before the run ends, back while one may still reach into it.
      size_t i = static_cast<size_t>(
          std::lower_bound(claims.begin(), claims.end(), end,
                           [](const JournalClaim& c, uint64_t v) { return c.first < v; }) -
          claims.begin());
      while (i-- > 0 && reach[i] > r->start)
        if (claims[i].first + claims[i].count > r->start) mark(claims[i].owner);
    }
  }
}
