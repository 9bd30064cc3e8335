#include "filesystem/ext2/ext2_tree_builder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/deleted_tree_builders.h"
#include "filesystem/ext2/ext2_extents.h"
#include "filesystem/ext2/ext2_journal.h"
#include "filesystem/ext2/ext2_tree_glue.h"
#include "filesystem/taken_stretches.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "filesystem/tree_block_pool.h"

namespace {

bool IsAncestorOrSelf(CFileNode* candidate, CFileNode* node) {
  for (size_t guard = 0; node && guard < (1u << 24); ++guard, node = Ext2Glue::Parent(node))
    if (node == candidate) return true;
  return false;
}

}  // namespace

bool Ext2LocalFileTime(std::time_t tt, FILETIME* ft) {
  std::tm local;
#ifdef _WIN32
  if (localtime_s(&local, &tt) != 0) return false;
#else
  if (!localtime_r(&tt, &local)) return false;
#endif
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  return SystemTimeToFileTime(&st, ft) != FALSE;
}

namespace {

uint64_t Ticks(FILETIME ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

}  // namespace

FILETIME Ext2TimeToFileTime(uint32_t t) {
  FILETIME ft = {0, 0};
  int32_t s = static_cast<int32_t>(t);
  if (s <= 0) return ft;
  // Each local-time conversion looks the time zone up again, and the inodes
  // of a volume were mostly written within minutes: within a quarter of an
  // hour whose two ends have the same offset from UTC (no zone changes its
  // offset twice in one) every time has that offset.
  const uint32_t kSpan = 900;
  thread_local uint32_t cachedSpan = 0;  // t / kSpan + 1 of the cached quarter; 0 when none
  thread_local int64_t cachedTicks = 0;  // local ticks minus UTC ticks there
  const uint32_t span = t / kSpan + 1;
  const uint64_t utc = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
  if (span != cachedSpan) {
    const uint32_t lo = t - t % kSpan;
    const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(lo + kSpan - 1ull, INT32_MAX));
    FILETIME a, b;
    const bool same = static_cast<int32_t>(lo) > 0 && Ext2LocalFileTime(static_cast<int32_t>(lo), &a) &&
                      Ext2LocalFileTime(static_cast<int32_t>(hi), &b) &&
                      Ticks(a) - (lo + 11644473600ull) * 10000000ull == Ticks(b) - (hi + 11644473600ull) * 10000000ull;
    if (!same) {
      if (!Ext2LocalFileTime(s, &ft)) ft.dwLowDateTime = ft.dwHighDateTime = 0;
      return ft;
    }
    cachedSpan = span;
    cachedTicks = static_cast<int64_t>(Ticks(a) - (lo + 11644473600ull) * 10000000ull);
  }
  const uint64_t local = utc + static_cast<uint64_t>(cachedTicks);
  ft.dwLowDateTime = static_cast<DWORD>(local);
  ft.dwHighDateTime = static_cast<DWORD>(local >> 32);
  return ft;
}

void SetExt2RootName(CExt2FileSystem* fs, char* out, size_t size) {
  // Named as every kind's root is: its number and the kind's name ("1 EXT4");
  // the volume's name is the root's label, shown beside it as for the others.
  const FileSystemKindRow* kind = FindFileSystemKind(Ext2FileSystemType(fs->GetSuperBlock()));
  std::snprintf(out, size, "1 %s", kind ? kind->name : "EXT2");
}

std::string Ext2RootLabel(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  std::string label;
  for (int i = 0; i < 16 && sb.VolumeName()[i]; ++i) {
    char c = static_cast<char>(sb.VolumeName()[i]);
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    label += ok ? c : '_';
  }
  return label;
}

CFileSystemNode* NewExt2RootNode(CExt2FileSystem* fs) {
  CExt2FileProperties* p = Ext2Glue::NewProps();
  CFileSystemNode* root = nullptr;
  try {
    Ext2Glue::SetAttributes(p, 0x10);
    char name[64];
    SetExt2RootName(fs, name, sizeof(name));
    Ext2Glue::SetName(p, name);
    root = Ext2Glue::NewRoot(p);
    const std::string label = Ext2RootLabel(fs);
    if (!label.empty()) root->SetLabel(label.c_str());
  } catch (...) {
    delete p;
    delete root;
    throw;
  }
  Ext2Glue::SetRootGeometry(root, fs->GetSuperBlockSector() - 2, static_cast<int>(fs->GetSectorsPerBlock()),
                            Ext2FileSystemType(fs->GetSuperBlock()));
  try {
    Ext2Guarded([&] {
      Ext2Inode rootInode(fs);
      rootInode.Load(2);
      // Names are looked up only for the nodes the walk makes: no child is loaded here.
      if (rootInode.IsPlausible())
        rootInode.ReadDirectoryEntryNames([&](uint32_t n, const char* s) { Ext2Glue::SetEntryName(p, n, s); });
    });
  } catch (const std::exception&) {
    // The root stays without names.
  }
  return root;
}

namespace {

// The number of blocks the block map can address from logical 0.
// Blocks that bytes fill, without wrapping near 2^64.
uint64_t BlocksFor(uint64_t bytes, uint32_t blockSize) { return bytes / blockSize + (bytes % blockSize != 0); }

uint64_t AddressableBlocks(uint32_t blockSize) {
  const uint64_t p = blockSize / 4;
  return std::min<uint64_t>(12 + p + p * p + p * p * p, UINT32_MAX);
}


// A file's size: on a large_file volume a regular file's size has a high
// word. The size is listed as the inode says; what is saved is what its
// blocks hold (CollectRuns), so a damaged size claims no terabytes of holes.
uint64_t Ext2FileSize(const Ext2Inode& inode) {
  const uint64_t low = inode.RawSize();
  CExt2FileSystem* fs = inode.GetFileSystem();
  if (!inode.IsRegularFile() || inode.SizeHigh() == 0 ||
      !(fs->GetSuperBlock().FeatureRoCompat() & kExt2RoCompatLargeFile))
    return low;
  return low | static_cast<uint64_t>(inode.SizeHigh()) << 32;
}

}  // namespace

// Bytes of entry name that a file of no name of its own is given room for.
const size_t kLinkedNameRoom = 12;

CExt2FileProperties* Ext2TreeBuilder::MakeProperties(const Ext2Inode& inode) {
  // "Inode_%x": every inode of the walk has no name of its own.
  char own[16] = "Inode_";
  const char* name = own;
  if (inode.GetNameLength() > 0 && inode.GetName()[0]) {
    name = inode.GetName();
  } else {
    char* end = std::to_chars(own + 6, own + sizeof(own) - 1, inode.GetNumber(), 16).ptr;
    *end = 0;
  }
  // A made-up name is replaced by the folder's entry name when the file is
  // linked: room for one of up to kLinkedNameRoom bytes then, not a second object.
  const size_t nameRoom = name == own ? std::max(std::strlen(name), kLinkedNameRoom) : std::strlen(name);
  CExt2FileProperties* p = NewExt2FileProperties(Ext2HeldLength(nameRoom, 0));
  try {
    Ext2Glue::SetName(p, name);
  } catch (...) {
    delete p;
    throw;
  }
  Ext2Glue::SetSize(p, Ext2FileSize(inode));
  uint32_t attrs = inode.IsDirectory() ? 0x10 : (inode.HasShortAllocation() ? 0x200 : 0);
  Ext2Glue::SetAttributes(p, attrs);
  Ext2Glue::SetTimes(p, Ext2TimeToFileTime(inode.CTime()), Ext2TimeToFileTime(inode.MTime()),
                     Ext2TimeToFileTime(inode.ATime()));
  Ext2Glue::SetState(p, inode.DTime() || fromJournal ? 1 : 0);
  Ext2Glue::SetInodeNumber(p, inode.GetNumber());
  if (inode.IsDirectory()) return p;
  // Inline data and a fast link's target live in the inode: the file holds
  // those bytes (up to its size) instead of blocks to read.
  const uint64_t size = p->GetSize();
  try {
    if (inode.HasInlineData()) {
      std::vector<uint8_t> bytes;
      if (Ext2ReadInlineData(inode, &bytes))
        p->SetHeldBytes(bytes.data(), static_cast<size_t>(std::min<uint64_t>(bytes.size(), size)));
    } else if (inode.IsFastSymlink()) {
      p->SetHeldBytes(inode.Bytes() + 40, static_cast<size_t>(std::min<uint64_t>(60, size)));
    } else {
      CollectRuns(inode, p);
    }
  } catch (...) {
    // No node holds it yet; nor may a journal claim outlive it.
    DiscardProperties(p);
    throw;
  }
  // The name and runs outgrew the first room: a right-sized copy (no journal
  // claim names this object but a journal file's).
  if (!fromJournal && p->PartsOutside()) {
    CExt2FileProperties* fitted = nullptr;
    try {
      uint32_t pairs = 0;
      p->GetPairs(&pairs);
      fitted = p->Fitted(Ext2HeldLength(nameRoom, pairs));
    } catch (const std::bad_alloc&) {
      // The object as it is still holds everything.
    }
    if (fitted) {
      delete p;
      p = fitted;
    }
  }
  return p;
}

void Ext2TreeBuilder::DiscardProperties(CExt2FileProperties* p) {
  journalClaims.erase(
      std::remove_if(journalClaims.begin(), journalClaims.end(), [p](const JournalClaim& c) { return c.owner == p; }),
      journalClaims.end());
  delete p;
}

CFileNode* Ext2TreeBuilder::NodeFor(CExt2FileProperties* p) {
  try {
    return Ext2Glue::NewNode(p);
  } catch (...) {
    DiscardProperties(p);
    throw;
  }
}

void Ext2TreeBuilder::DropFilesForLinking() {
  journalClaims.clear();
  size_t drop = fileMap.size() / 3;
  while (drop-- > 0) {
    Ext2Glue::DeleteNodeAndProps(fileMap.back().second);
    fileMap.pop_back();
  }
}

void Ext2TreeBuilder::PlaceRestAtRoot(CFileNode* root) {
  for (auto& kv : directoryMap) {
    Ext2Glue::FreeEntryNames(Ext2Glue::Props(kv.second));
    if (!Ext2Glue::Parent(kv.second)) Ext2Glue::Prepend(root, kv.second);
  }
  directoryMap.clear();
  for (auto& kv : fileMap)
    if (kv.second && !Ext2Glue::Parent(kv.second)) Ext2Glue::Prepend(root, kv.second);
  fileMap.clear();
  Ext2Glue::FreeEntryNames(Ext2Glue::Props(root));
}

void Ext2TreeBuilder::CollectRuns(const Ext2Inode& inode, CExt2FileProperties* props) {
  CExt2FileSystem* fs = inode.GetFileSystem();
  const uint32_t bs = fs->GetBlockSize();
  const bool live = inode.DTime() == 0;
  Ext2RunAccumulator& runs = this->runs;
  runs.Clear();
  Ext2BlockIterator it(&inode);
  // Every block the map reaches, indirect ones included, is reached once: a
  // map that comes back to one loops, and ends there (the file in part).
  TakenStretches taken;
  uint32_t indirect[3] = {0, 0, 0};
  auto reachedAgain = [&](uint32_t physical) {
    for (int level = 0; level < 3; ++level) {
      const uint32_t b = it.IndirectBlock(level);
      if (b == 0 || b == indirect[level]) continue;
      indirect[level] = b;
      if (!taken.TakeIfFree(b)) return true;
      if (fromJournal) journalClaims.push_back({b, 1, props});
    }
    return physical != 0 && !taken.TakeIfFree(physical);
  };
  if (live) {
    // A live file maps every block of its size; a block it never wrote is a
    // hole and reads as zeros (a sparse run), the blocks after it still count.
    // Holes after its last block (or unwritten extent) are no part of what it
    // holds: a size past that is saved up to it, in part.
    const uint64_t blocks = std::min(BlocksFor(Ext2FileSize(inode), bs), AddressableBlocks(bs));
    bool any = false;
    uint64_t held = 0;
    for (uint64_t l = 0; l < blocks;) {
      it.SetLogical(static_cast<uint32_t>(l));
      uint32_t physical = it.GetPhysicalBlock();
      if (reachedAgain(physical)) break;
      uint64_t span = 1;
      if (physical) {
        any = true;
        held = l + 1;
        if (physical < usedBlocks.size()) usedBlocks[physical] = true;
      } else {
        span = std::min(it.HoleSpan(), blocks - l);  // a missing indirect block: its whole stretch at once
      }
      runs.Add(physical ? physical : kUnknown64, span);
      l += span;
    }
    held = std::max(held, std::min(it.MappedEnd(), blocks));
    if (!any) runs.Clear();
    else runs.TrimTo(held);
  } else if (!inode.HasShortAllocation()) {
    const uint32_t count = inode.GetBlockCount();
    for (uint32_t l = 0; l < count; ++l) {
      it.SetLogical(l);
      uint32_t physical = it.GetPhysicalBlock();
      if (!physical || reachedAgain(physical)) break;
      runs.Add(physical, 1);
      if (physical < usedBlocks.size()) usedBlocks[physical] = true;
    }
  }
  if (fromJournal)
    for (const DATA_RUN& r : runs.Runs())
      if (r.start != kUnknown64) journalClaims.push_back({r.start, r.count, props});
  if (it.ReachedOutside()) Ext2Glue::SetAttributes(props, props->GetAttributes() | FILE_ATTR_DATA_OUTSIDE);
  Ext2Glue::SetRuns(props, runs);
}

void Ext2TreeBuilder::AddInodeNode(const Ext2Inode& inode) {
  if (inode.IsDirectory()) {
    CExt2FileProperties* p = MakeProperties(inode);
    CFileNode* node = NodeFor(p);
    // In the map before its names are read: a read that throws leaves the
    // node where the tree build (or FreeBuilderNodes) still finds it.
    try {
      directoryMap.insert(std::make_pair(inode.GetParentInode(), node));
    } catch (...) {
      Ext2Glue::DeleteNodeAndProps(node);
      throw;
    }
    // A folder's names are read when it is linked, so that only one folder's
    // are held at a time; a folder the journal gave is read now, while its
    // inode is the journal's copy.
    if (fromJournal) {
      ReadFolderNames(inode, p);
      p->CompactEntryNames();
    }
  } else if (inode.Mode() != 0) {
    // The walk meets inodes in ascending order: each new one goes at the end.
    const uint32_t n = inode.GetNumber();
    const bool atEnd = fileMap.empty() || fileMap.back().first < n;
    auto at =
        atEnd ? fileMap.end()
              : std::lower_bound(fileMap.begin(), fileMap.end(), std::make_pair(n, static_cast<CFileNode*>(nullptr)));
    if (at != fileMap.end() && at->first == n) return;
    // Room first: a node never waits outside the map.
    if (fileMap.size() == fileMap.capacity()) {
      const size_t index = static_cast<size_t>(at - fileMap.begin());
      fileMap.reserve(fileMap.size() + fileMap.size() / 2 + 16);
      at = fileMap.begin() + static_cast<std::ptrdiff_t>(index);
    }
    fileMap.emplace(at, n, NodeFor(MakeProperties(inode)));
  }
}

CFileNode** Ext2TreeBuilder::FindFile(uint32_t n) {
  // A folder's entries mostly name inodes in the order they were made.
  auto at =
      fileMapHint < fileMap.size() && fileMap[fileMapHint].first == n
          ? fileMap.begin() + static_cast<std::ptrdiff_t>(fileMapHint)
          : std::lower_bound(fileMap.begin(), fileMap.end(), std::make_pair(n, static_cast<CFileNode*>(nullptr)));
  if (at == fileMap.end() || at->first != n) return nullptr;
  fileMapHint = static_cast<size_t>(at - fileMap.begin()) + 1;
  return at->second ? &at->second : nullptr;
}

void Ext2TreeBuilder::ReadFiles(CExt2FileSystem* fs) {
  if (callback) callback->Begin("Reading files", static_cast<int>(fs->GetGroupCount()));
  const uint32_t last = fs->GetSuperBlock().InodesCount();
  const uint32_t ipg = fs->GetSuperBlock().InodesPerGroup();
  Ext2InodeIterator it(fs, fs->GetFirstInodeNumber());
  Ext2CollectedInodes collected;
  uint32_t previousGroup = 0;
  for (uint64_t n = fs->GetFirstInodeNumber(); n <= last; ++n, ++it) {
    Ext2Inode* inode = nullptr;
    try {
      inode = collected.Next(fs);
      it.Current(inode);
    } catch (const std::out_of_range&) {
      break;  // an inode table outside the device
    } catch (const std::exception&) {
      if (inode) collected.GiveBack(inode);
      inode = nullptr;
    }
    if (callback) {
      uint32_t group = static_cast<uint32_t>((n - 1) / ipg);
      if (group != previousGroup) {
        previousGroup = group;
        callback->Step(1);
      }
      if (callback->CheckCancel() == -1) {
        cancelled = 1;
        break;
      }
    }
    fromJournal = inode && journal && TakeFromJournal(inode);
    if (inode && inode->IsPlausible()) {
      AddInodeNode(*inode);
      if (fromJournal) journalInodes.push_back(inode->GetNumber());
    }
    // Nothing keeps the object: the next inode reuses it instead of new collected memory.
    if (inode) collected.GiveBack(inode);
  }
  lostInodes = it.LostInodes();
  if (lostInodes)
    LogInfo("%llu inode(s) lie in unreadable sectors of the inode tables: they are not listed.",
            static_cast<unsigned long long>(lostInodes));
}

void Ext2TreeBuilder::ReadFolderNames(const Ext2Inode& folder, CExt2FileProperties* props) {
  // The walk meets every child inode itself and looks a name up only for
  // the plausible ones it made nodes of: no child is loaded here.
  folder.ReadDirectoryEntryNames([&](uint32_t n, const char* s) { Ext2Glue::SetEntryName(props, n, s); });
  if (journal) AddJournalFolderNames(folder, props);
}

void Ext2TreeBuilder::ReadFolderNamesForLinking(CFileNode* folder) {
  CExt2FileProperties* p = Ext2Glue::Props(folder);
  const uint32_t n = Ext2Glue::InodeNumber(p);
  if (!linkFileSystem || IsFromJournal(n)) return;
  try {
    Ext2Guarded([&] {
      Ext2Inode inode(linkFileSystem);
      inode.Load(n);
      ReadFolderNames(inode, p);
    });
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The folder keeps the names read before the fault.
    LogExt2Exception(e);
  }
}

void AttachExt2Node(CFileNode* child, CFileNode* parent) {
  AttachExt2NodeNamed(child, parent,
                      Ext2Glue::GetEntryName(Ext2Glue::Props(parent), Ext2Glue::InodeNumber(Ext2Glue::Props(child))));
}

void AttachExt2NodeNamed(CFileNode* child, CFileNode* parent, const std::string& name) {
  if (!name.empty()) {
    Ext2Glue::SetName(Ext2Glue::Props(child), name.c_str());
    // A longer name than the inode's own went to a block: into a room again.
    if (Ext2Glue::Props(child)->PartsOutside()) child->m_properties = FitFileProperties(child->m_properties);
  }
  Ext2Glue::Prepend(parent, child);
}

BOOL Ext2TreeBuilder::BuildDirectoryTree(CFileNode* root) {
  // The journal's claims were settled while reading; linking may replace the objects they name.
  journalClaims.clear();
  if (callback) callback->Begin("Building directory tree...", static_cast<int>(directoryMap.size()));
  for (auto& kv : directoryMap) {
    if (callback) {
      callback->Step(1);
      if (callback->CheckCancel() == -1) {
        cancelled = 1;
        return FALSE;
      }
    }
    CFileNode* d = kv.second;
    ReadFolderNamesForLinking(d);
    uint32_t inode = Ext2Glue::InodeNumber(Ext2Glue::Props(d));
    auto range = directoryMap.equal_range(inode);
    for (auto c = range.first; c != range.second; ++c) {
      CFileNode* child = c->second;
      if (child == d || Ext2Glue::Parent(child) || IsAncestorOrSelf(child, d)) continue;
      AttachExt2Node(child, d);
    }
    CExt2FileProperties* dp = Ext2Glue::Props(d);
    Ext2Glue::ForEachEntryName(dp, [&](uint32_t n, const std::string& name) {
      CFileNode** f = FindFile(n);
      if (!f) return;
      AttachExt2NodeNamed(*f, d, name);
      *f = nullptr;
    });
    Ext2Glue::FreeEntryNames(dp);
  }
  for (auto& kv : directoryMap) Ext2Glue::FreeEntryNames(Ext2Glue::Props(kv.second));
  for (auto it = directoryMap.begin(); it != directoryMap.end();) {
    if (Ext2Glue::Parent(it->second)) it = directoryMap.erase(it);
    else ++it;
  }
  // What is left hangs at the root, named by the root's entries; what only
  // the journal gave and nothing names goes to the lost folder.
  CFileNode* lost = nullptr;
  auto place = [&](uint32_t n, CFileNode* node) {
    if (IsFromJournal(n) && Ext2Glue::GetEntryName(Ext2Glue::Props(root), n).empty()) {
      if (!lost) lost = NewExt2LostFilesNode();
      Ext2Glue::Prepend(lost, node);
      return;
    }
    AttachExt2Node(node, root);
  };
  for (auto& kv : directoryMap) place(Ext2Glue::InodeNumber(Ext2Glue::Props(kv.second)), kv.second);
  directoryMap.clear();
  for (auto& kv : fileMap)
    if (kv.second) place(kv.first, kv.second);
  fileMap.clear();
  if (lost) Ext2Glue::Prepend(root, lost);
  Ext2Glue::FreeEntryNames(Ext2Glue::Props(root));
  return TRUE;
}

CFileNode* NewExt2LostFilesNode() {
  CExt2FileProperties* p = Ext2Glue::NewProps();
  // The name the NTFS builds give their first lost-files folder: an EXT build has one at most.
  Ext2Glue::SetName(p, "LostFiles1");
  Ext2Glue::SetAttributes(p, FILE_ATTR_DIRECTORY);
  Ext2Glue::SetState(p, FILE_STATE_VIRTUAL_FOLDER);
  return Ext2Glue::NewNode(p);
}

void Ext2TreeBuilder::FreeBuilderNodes() {
  // Nodes are either still in a map or hang below a directory node that is:
  // free each directory's subtree of files first, then the directories.
  for (auto& kv : directoryMap) {
    CFileNode* d = kv.second;
    for (CFileNode* c = Ext2Glue::FirstChild(d); c;) {
      CFileNode* next = Ext2Glue::NextSibling(c);
      if (!Ext2Glue::IsDirectory(Ext2Glue::Props(c))) {
        Ext2Glue::Unlink(d, c);
        Ext2Glue::DeleteNodeAndProps(c);
      }
      c = next;
    }
  }
  for (auto& kv : directoryMap) {
    CFileNode* d = kv.second;
    if (CFileNode* parent = Ext2Glue::Parent(d)) Ext2Glue::Unlink(parent, d);
  }
  for (auto& kv : directoryMap) Ext2Glue::DeleteNodeAndProps(kv.second);
  directoryMap.clear();
  for (auto& kv : fileMap) Ext2Glue::DeleteNodeAndProps(kv.second);
  fileMap.clear();
}

CFileNode* Ext2TreeBuilder::BuildFromFileSystem(Ext2TreeBuilder* b, CExt2FileSystem* fs, IDIRBuildCallback* cb,
                                                BOOL record) {
  b->callback = cb;
  b->cancelled = 0;
  b->fileMap.clear();
  b->directoryMap.clear();
  b->usedBlocks.clear();
  b->journalClaims.clear();
  b->journalInodes.clear();
  b->outOfMemory = false;
  CFileSystemNode* root = NewExt2RootNode(fs);
  // One bit per block the device holds: a superblock may claim up to 2^32.
  try {
    if (record) b->usedBlocks.assign(static_cast<size_t>(Ext2BlocksOnDevice(fs)), false);
  } catch (...) {
    Ext2Glue::DeleteNodeAndProps(Ext2Glue::AsNode(root));
    throw;
  }
  std::unique_ptr<Ext2Journal> journal;
  try {
    Ext2Guarded([&] {
      journal.reset(new Ext2Journal(fs));
      b->journal = journal->IsEmpty() ? nullptr : journal.get();
      if (b->journal) {
        Ext2Inode rootInode(fs);
        rootInode.Load(2);
        if (rootInode.IsPlausible()) b->AddJournalFolderNames(rootInode, Ext2Glue::Props(Ext2Glue::AsNode(root)));
      }
      b->ReadFiles(fs);
      if (!b->cancelled) b->MarkOverwrittenJournalFiles(fs);
    });
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
    b->DropFilesForLinking();
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
  b->fromJournal = false;
  CFileNode* rootNode = Ext2Glue::AsNode(root);
  if (!b->cancelled) {
    BOOL linked = FALSE;
    // The folders' names come from the volume (and its journal) as each is linked.
    b->linkFileSystem = fs;
    try {
      linked = b->BuildDirectoryTree(rootNode);
    } catch (const std::bad_alloc&) {
      b->outOfMemory = true;
      b->PlaceRestAtRoot(rootNode);
      linked = TRUE;
    }
    b->linkFileSystem = nullptr;
    b->journal = nullptr;
    if (linked) {
      if (b->outOfMemory) {
        ReportTreeOutOfMemory(root, "EXT");
      }
      return rootNode;
    }
  }
  b->journal = nullptr;
  b->FreeBuilderNodes();
  Ext2Glue::DeleteNodeAndProps(rootNode);
  return nullptr;
}

void Ext2TreeBuildThread(Ext2TreeBuilder* b) {
  Ext2GcThreadScope gc;
  CTreeBlockStash stash;
  CExt2FileSystem* fs = nullptr;
  try {
    Ext2Guarded([&] { fs = CExt2FileSystem::OpenWithBackups(b->device, b->superBlockSector - 2); });
  } catch (const std::exception&) {
    fs = nullptr;
  }
  CFileSystemNode* result = nullptr;
  if (fs) {
    try {
      CFileNode* root = Ext2TreeBuilder::BuildFromFileSystem(b, fs, b->callback, FALSE);
      result = root ? Ext2Glue::AsRoot(root) : nullptr;
    } catch (const std::bad_alloc&) {
      // Before a file was read (the root, the block bitmap): nothing to list.
      b->outOfMemory = true;
      LogInfo("EXT: out of memory before the files were read.");
    }
    delete fs;
  }
  b->result = result;
  b->done.Set();
}

CFileSystemNode* BuildExt2FileTree(IStorageDevice* volume, IDIRBuildCallback* callback, Ext2TreeBuilder* b) {
  b->device = volume;
  b->callback = callback;
  b->superBlockSector = 2;
  b->recordUsedBlocks = 0;
  b->result = nullptr;
  b->done.Reset();
  Ext2GcInit();
  try {
    lmx::RunWorkerAndPump([b] { Ext2TreeBuildThread(b); }, lmx::PumpMode::Sleep10OneMessage);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return b->result;
}

// ---------------------------------------------------------------- found partitions

uint64_t Ext2BlocksOnDevice(CExt2FileSystem* fs) {
  uint64_t blocks = fs->GetSuperBlock().BlocksCount();
  const uint64_t spb = fs->GetSectorsPerBlock();
  const uint64_t start = fs->GetPartitionStart();
  const uint64_t total = fs->GetDevice() ? fs->GetDevice()->GetTotalSectors() : 0;
  const uint64_t held = spb && total > start ? (total - start) / spb : 0;
  return blocks < held ? blocks : held;
}

void NumberFoundRoot(CFileSystemNode* root, uint32_t partitionIndex) {
  CExt2FileProperties* p = Ext2Glue::Props(Ext2Glue::AsNode(root));
  std::string name = p->GetName();
  if (name.compare(0, 2, "1 ") == 0) name = name.substr(2);  // the root's own number goes
  name = std::to_string(static_cast<uint64_t>(partitionIndex) + 1) + " " + name;
  Ext2Glue::SetName(p, name.c_str());
}

CFileSystemNode* AddUnusedBlocksRawTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, const FoundRawHits& raw,
                                        std::vector<bool>* bits) {
  const uint64_t blocks = Ext2BlocksOnDevice(fs);
  if (!bits || bits->size() < blocks) return nullptr;
  const RawExtVolume ext = RawExtVolumeOf(fs->GetSuperBlock(), fs->GetPartitionStart());
  return BuildUnusedClustersRawTree(fs->GetDevice(), raw, bits, fs->GetPartitionStart(), fs->GetSectorsPerBlock(),
                                    blocks, callback, &ext);
}

void Ext2FoundTreeBuildThread(Ext2FoundTreeBuilder* b) {
  Ext2GcThreadScope gc;
  CFileSystemNode* result = nullptr;
  try {
    CTreeBlockStash stash;
    CFileNode* root = Ext2TreeBuilder::BuildFromFileSystem(b, b->fileSystem, b->foundCallback, TRUE);
    if (root) {
      result = Ext2Glue::AsRoot(root);
      NumberFoundRoot(result, b->partitionIndex);
      CFileSystemNode* raw = nullptr;
      try {
        // No carved files beside a listing that ran out of memory.
        if (!result->m_outOfMemory)
          raw = AddUnusedBlocksRawTree(b->fileSystem, b->foundCallback, b->raw, &b->usedBlocks);
      } catch (const std::exception& e) {
        LogExt2Exception(e);
      }
      if (raw) Ext2Glue::Prepend(root, raw);
    }
  } catch (const std::bad_alloc&) {
    // Before the tree had a root (result null), or while naming it (kept as it is).
    LogInfo("EXT: out of memory before the tree was whole.");
  }
  std::vector<bool>().swap(b->usedBlocks);
  b->foundResult = result;
  b->foundDone.Set();
}

CFileSystemNode* Ext2FoundTreeBuilder::Run(CExt2FileSystem* fs, IDIRBuildCallback* cb, const FoundRawHits& h,
                                           uint32_t index) {
  fileSystem = fs;
  foundCallback = cb;
  raw = h;
  partitionIndex = index;
  foundResult = nullptr;
  foundDone.Reset();
  if (!fs) return nullptr;
  Ext2GcInit();
  try {
    lmx::RunWorkerAndPump([this] { Ext2FoundTreeBuildThread(this); }, lmx::PumpMode::Sleep10OneMessage);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return foundResult;
}

CFileSystemNode* BuildDeletedTree_Ext2(FS_TYPE, IStorageDevice* volume, IDIRBuildCallback* callback, BOOL) {
  Ext2TreeBuilder builder;
  return BuildExt2FileTree(volume, callback, &builder);
}
