/*
 * Implements the linked tree of files and folders under a file system root, with its check marks,
 * running totals, saved header and disposal. Nodes hang together by parent, first-child and
 * next-sibling pointers, while names, sizes and check states sit in the separate properties object
 * of each node. A toggle sums and sets the subtree first, then recomputes the folders above it
 * from the nearest up, moving the totals of file system nodes by the same delta. The destructors
 * don't follow links, so trees must go through the free functions, which pick what to delete by
 * whether the root is a view or owns everything.
 */
#include "filesystem/file_node.h"
#include "filesystem/tree_block_pool.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "filesystem/rsdata_io.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "storage/file_system_kinds.h"

namespace {

// A node without properties counts as no directory, so callers that get true may use m_properties
// without another check. The node itself must not be null.
bool IsDirectory(CFileNode* node) {
  return node->m_properties && (node->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY);
}

// Only CFileSystemNode answers 1.
CFileSystemNode* AsFileSystemNode(CFileNode* node) {
  return node && node->IsFileSystemNode() ? static_cast<CFileSystemNode*>(node) : nullptr;
}

// Plain unsigned subtraction would wrap: 5 - 8 in 32 bits gives 4294967293, here it gives 0.
void SubtractClamped(uint32_t& v, uint32_t d) { v = v > d ? v - d : 0; }
void SubtractClamped(uint64_t& v, uint64_t d) { v = v > d ? v - d : 0; }

}  // namespace

// ---- CFileNode ----------------------------------------------------------------

CFileNode::CFileNode() : m_parent(nullptr), m_firstChild(nullptr), m_nextSibling(nullptr), m_properties(nullptr) {}

// Deletes neither children nor properties, it only drops the pointers. Whoever deletes a node must
// have collected its children and dealt with its properties first, or they leak.
CFileNode::~CFileNode() {
  m_parent = m_firstChild = m_nextSibling = nullptr;
  m_properties = nullptr;
}

// Asks the nearest file system node above this one; the search starts at the parent, since a file
// system node answers through its own override. With none above, both outputs become 0 and the
// result is FALSE. Either pointer may be null.
BOOL CFileNode::GetFileSystemInfo(uint64_t* startSector, int* sectorsPerCluster) {
  for (CFileNode* n = m_parent; n; n = n->m_parent) {
    if (n->IsFileSystemNode()) return n->GetFileSystemInfo(startSector, sectorsPerCluster);
  }
  if (startSector) *startSector = 0;
  if (sectorsPerCluster) *sectorsPerCluster = 0;
  return FALSE;
}

FS_TYPE CFileNode::GetFileSystemType() {
  for (CFileNode* n = m_parent; n; n = n->m_parent) {
    if (n->IsFileSystemNode()) return n->GetFileSystemType();
  }
  return FS_UNKNOWN;
}

// Puts the child at the front in constant time, so siblings are walked in reverse order of adding:
// a, b, c come back as c, b, a. A child still linked under another parent must be unlinked first,
// because its sibling link is overwritten here and the old chain would run on into this one.
void CFileNode::AddChild(CFileNode* child) {
  if (!child) return;
  child->m_parent = this;
  child->m_nextSibling = m_firstChild;
  m_firstChild = child;
}

// ---- CFileSystemNode ------------------------------------------------------------

CFileSystemNode::CFileSystemNode()
    : m_startSector(0),
      m_sectorsPerCluster(0),
      m_fsType(FS_UNKNOWN),
      m_label(nullptr),
      m_labelLength(0),
      m_outOfMemory(FALSE),
      m_listedFiles(0) {
  std::memset(&m_summary, 0, sizeof(m_summary));
  std::memset(&m_rootInfo, 0, sizeof(m_rootInfo));
}

CFileSystemNode::~CFileSystemNode() {
  delete[] m_label;
  m_label = nullptr;
  m_labelLength = 0;
  std::memset(&m_summary, 0, sizeof(m_summary));
  std::memset(&m_rootInfo, 0, sizeof(m_rootInfo));
  m_startSector = 0;
  m_sectorsPerCluster = 0;
  m_fsType = FS_UNKNOWN;
}

BOOL CFileSystemNode::GetFileSystemInfo(uint64_t* startSector, int* sectorsPerCluster) {
  if (startSector) *startSector = m_startSector;
  if (sectorsPerCluster) *sectorsPerCluster = m_sectorsPerCluster;
  return TRUE;
}

void CFileSystemNode::SetFileSystemInfo(uint64_t startSector, int sectorsPerCluster) {
  m_startSector = startSector;
  m_sectorsPerCluster = sectorsPerCluster;
}

void CFileSystemNode::SetFileSystemType(FS_TYPE type) { m_fsType = type; }

int CFileSystemNode::GetRootInfo(FILE_SYSTEM_ROOT_INFO* out) {
  if (out) *out = m_rootInfo;
  return 1;
}

int CFileSystemNode::SetRootInfo(const FILE_SYSTEM_ROOT_INFO* in) {
  if (in) m_rootInfo = *in;
  return 1;
}

int CFileSystemNode::GetSelectionSummary(FILE_SELECTION_SUMMARY* out) {
  if (out) *out = m_summary;
  return 1;
}

// A full recount with set = 0, which leaves the check states alone. It also repairs totals gone
// stale after node-only toggles.
int CFileSystemNode::UpdateSelectionSummary() {
  SumSubtree(0, 0, this, &m_summary);
  return 1;
}

int CFileSystemNode::SetNodeMark(CFileNode* node, int value) {
  if (!node || !node->m_properties) return 0;
  return node->m_properties->SetMark(value);
}

// A checked node becomes unchecked; an unchecked or partial one becomes checked. With nodeOnly
// just this node's state changes: descendants, folders above and totals keep their old values.
int CFileSystemNode::ToggleCheck(CFileNode* node, BOOL nodeOnly) {
  if (!node || !node->m_properties) return 0;
  const uint8_t newState =
      node->m_properties->GetCheckState() == CHECK_STATE_CHECKED ? CHECK_STATE_UNCHECKED : CHECK_STATE_CHECKED;
  const BOOL checking = newState == CHECK_STATE_CHECKED;
  if (nodeOnly) {
    node->m_properties->SetCheckState(newState);
    return 1;
  }
  FILE_SELECTION_SUMMARY delta;
  // The delta holds the counts from before the change, as SumSubtree reads each state before
  // setting it.
  SumSubtree(1, newState, node, &delta);
  // The loop below starts at the parent, so a toggled file system node has to update its own
  // totals here.
  if (CFileSystemNode* fs = AsFileSystemNode(node)) UpdateSelectionSummaryOnToggle(fs, &delta, checking);
  // The order matters: each folder's state is computed from its direct children, so the lower
  // folder must be settled before the one above.
  for (CFileNode* a = node->m_parent; a; a = a->m_parent) RecomputeFolderCheckState(a, &delta, checking);
  return 1;
}

// Copies the text; null clears the label. The old label is freed first, so text must not point
// into it.
void CFileSystemNode::SetLabel(const char* text) {
  delete[] m_label;
  m_label = nullptr;
  m_labelLength = 0;
  if (!text) return;
  uint32_t len = 0;
  // kMaxLabelLength characters, cut between them, never inside one's UTF-8 bytes.
  uint32_t characters = 0;
  while (text[len]) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the break can only
    // fall on the first byte of a character. "é" is two bytes but one character; m_labelLength
    // counts bytes.
    if ((static_cast<unsigned char>(text[len]) & 0xC0) != 0x80 && characters++ == kMaxLabelLength) break;
    ++len;
  }
  m_label = new char[len + 1];
  std::memcpy(m_label, text, len);
  m_label[len] = 0;
  m_labelLength = len;
}

// The zeros stand in the places of the checked counters, so Load reads those back as 0. The order
// and widths of the fields must stay in step with Load.
int CFileSystemNode::Save(IRSData* data) {
  rsio::PutU32(data, m_summary.files);
  rsio::PutU32(data, 0);
  rsio::PutU64(data, m_summary.bytes);
  rsio::PutU64(data, 0);
  rsio::PutU32(data, m_summary.compressedFiles);
  rsio::PutU32(data, 0);
  rsio::PutU32(data, m_summary.encryptedFiles);
  rsio::PutU32(data, 0);
  rsio::PutU64(data, m_startSector);
  rsio::PutU32(data, static_cast<uint32_t>(m_sectorsPerCluster));
  rsio::PutU32(data, static_cast<uint32_t>(m_fsType));
  const uint32_t length = m_label ? m_labelLength : 0;
  rsio::PutU32(data, length);
  rsio::PutBytes(data, m_label, length);
  return 1;
}

int CFileSystemNode::Load(IRSData* data) {
  m_summary.files = rsio::GetU32(data);
  m_summary.checkedFiles = rsio::GetU32(data);
  m_summary.bytes = rsio::GetU64(data);
  m_summary.checkedBytes = rsio::GetU64(data);
  m_summary.compressedFiles = rsio::GetU32(data);
  m_summary.checkedCompressedFiles = rsio::GetU32(data);
  m_summary.encryptedFiles = rsio::GetU32(data);
  m_summary.checkedEncryptedFiles = rsio::GetU32(data);
  m_startSector = rsio::GetU64(data);
  m_sectorsPerCluster = static_cast<int>(rsio::GetU32(data));
  const uint32_t type = rsio::GetU32(data);
  // Any kind of the list: the ones appended after EXT4 load too.
  if (!FindFileSystemKind(static_cast<int>(type))) rsio::FailDamaged();
  m_fsType = static_cast<FS_TYPE>(type);
  const uint32_t length = rsio::GetU32(data);
  // Save never writes more than 40; anything longer is damage.
  if (length > kMaxLabelLength) rsio::FailDamaged();
  char text[kMaxLabelLength + 1];
  if (length) data->Read(text, length);
  text[length] = 0;
  if (length) {
    delete[] m_label;
    m_label = new char[length + 1];
    std::memcpy(m_label, text, length + 1);
    m_labelLength = length;
  } else {
    SetLabel(nullptr);
  }
  return 1;
}

CFileNode* NewFileNode() { return new CFileNode; }
CFileSystemNode* NewFileSystemNode() { return new CFileSystemNode; }

namespace {
// Takes over p from the moment of the call: if making the node throws, p is deleted before the
// exception goes on, so callers need no cleanup of their own.
template <class Node>
Node* NewHolding(Node* (*make)(), IFileProperties* p) {
  Node* n = nullptr;
  try {
    n = make();
  } catch (...) {
    delete p;
    throw;
  }
  n->m_properties = p;
  return n;
}
}  // namespace

CFileNode* NewNodeHolding(IFileProperties* p) { return NewHolding(NewFileNode, p); }
CFileSystemNode* NewRootHolding(IFileProperties* p) { return NewHolding(NewFileSystemNode, p); }

// ---- links and walks ------------------------------------------------------------

int UnlinkChildNode(CFileNode* parent, CFileNode* child) {
  if (!parent || !child) return 0;
  // Pointing at the link instead of the node lets the first child and later ones be removed in the
  // same way.
  CFileNode** link = &parent->m_firstChild;
  while (*link && *link != child) link = &(*link)->m_nextSibling;
  if (!*link) return 0;
  *link = child->m_nextSibling;
  // The removed node keeps its properties and its own children, and the caller now has to free
  // them or link them elsewhere.
  child->m_parent = nullptr;
  child->m_nextSibling = nullptr;
  return 1;
}

// Appends the nodes children first, the given node last. For a root with children A (holding A1)
// and B the order is A1, A, B, root. The explicit stack keeps deep trees from exhausting the call
// stack.
void CollectSubtreeNodes(CFileNode* node, std::vector<CFileNode*>& out) {
  if (!node) return;
  // (node, next child to visit); trees from damaged media can be very deep.
  std::vector<std::pair<CFileNode*, CFileNode*>> stack;
  stack.emplace_back(node, node->m_firstChild);
  while (!stack.empty()) {
    auto& top = stack.back();
    if (CFileNode* child = top.second) {
      // Must come before the push: emplace_back may move the vector's storage and leave top
      // dangling.
      top.second = child->m_nextSibling;
      stack.emplace_back(child, child->m_firstChild);
    } else {
      out.push_back(top.first);
      stack.pop_back();
    }
  }
}

void FreeFileTreeAll(CFileNode* node) {
  // All pointers are gathered before the first delete, so no link is read from a freed node.
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(node, nodes);
  auto freeAll = [&] {
    for (CFileNode* n : nodes) {
      delete n->m_properties;
      n->m_properties = nullptr;
      delete n;
    }
  };
  // A large tree is freed with one look for whole free slabs at the end,
  // after the stash has given its blocks back; a small one as it comes.
  if (nodes.size() < 4096) {
    freeAll();
    return;
  }
  // Declared before the stash so that it is destroyed after it; swapping the two would end the
  // hold while the stash still keeps blocks.
  CTreeBlockTrimHold trims;
  CTreeBlockStash stash;
  freeAll();
}

// For nodes whose properties belong to another tree or are already deleted: the properties objects
// are not touched.
void FreeFileTreeNodesOnly(CFileNode* node) {
  std::vector<CFileNode*> nodes;
  CollectSubtreeNodes(node, nodes);
  for (CFileNode* n : nodes) delete n;
}

// A plain node, or a file system root whose viewKind is ROOT_VIEW_OWNS_ALL, is freed with all its
// properties. For other roots only the properties of the root and its direct children are deleted,
// and below that just the nodes.
void FreeFileTree(CFileNode* root) {
  if (!root) return;
  CFileSystemNode* fs = AsFileSystemNode(root);
  if (!fs || fs->m_rootInfo.viewKind == ROOT_VIEW_OWNS_ALL) {
    FreeFileTreeAll(root);
    return;
  }
  // A view: deeper nodes share the properties of the tree they show.
  delete root->m_properties;
  root->m_properties = nullptr;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) {
    delete c->m_properties;
    c->m_properties = nullptr;
  }
  FreeFileTreeNodesOnly(root);
}

// ---- check states and summaries ---------------------------------------------------

uint8_t ComputeFolderCheckState(CFileNode* folder) {
  if (!folder) return CHECK_STATE_UNCHECKED;
  uint32_t all = 0, full = 0, partial = 0;
  for (CFileNode* c = folder->m_firstChild; c; c = c->m_nextSibling) {
    ++all;
    const uint8_t s = c->m_properties ? c->m_properties->GetCheckState() : 0;
    if (s == CHECK_STATE_CHECKED)
      ++full;
    else if (s == CHECK_STATE_PARTIAL)
      ++partial;
  }
  // An empty folder ends here too and comes out unchecked.
  if (full == 0 && partial == 0) return CHECK_STATE_UNCHECKED;
  // A partial child counts in all but not in full: two checked and one partial give 2 < 3, so
  // partial.
  return full < all ? CHECK_STATE_PARTIAL : CHECK_STATE_CHECKED;
}

// Recomputes the folders of a subtree bottom-up from the states of their files. A node that is no
// directory is left as it is and still returns 1.
int UpdateFolderCheckStates(CFileNode* node) {
  if (!node) return 0;
  if (!IsDirectory(node)) return 1;
  // Directories only, children before their parent.
  std::vector<std::pair<CFileNode*, CFileNode*>> stack;
  stack.emplace_back(node, node->m_firstChild);
  while (!stack.empty()) {
    auto& top = stack.back();
    CFileNode* child = top.second;
    while (child && !IsDirectory(child)) child = child->m_nextSibling;
    if (child) {
      // Advance before the push, which may invalidate top.
      top.second = child->m_nextSibling;
      stack.emplace_back(child, child->m_firstChild);
    } else {
      CFileNode* dir = top.first;
      stack.pop_back();
      dir->m_properties->SetCheckState(ComputeFolderCheckState(dir));
    }
  }
  return 1;
}

namespace {
// The node after n in a pre-order walk of top's subtree, or null at its end.
CFileNode* NextInSubtree(CFileNode* top, CFileNode* n) {
  // Down first, then sideways, then up to the nearest ancestor with a next sibling. The climb
  // stops at top, so top's own siblings stay out of the walk; it relies on correct parent links.
  if (n->m_firstChild) return n->m_firstChild;
  while (n != top) {
    if (n->m_nextSibling) return n->m_nextSibling;
    n = n->m_parent;
    if (!n) break;
  }
  return nullptr;
}
}  // namespace

// Totals the files below and including node, and with set nonzero gives each node that has
// properties the new state, folders included. Folders add nothing to the counts. A null node
// yields all zeros.
void SumSubtree(int set, uint8_t checkState, CFileNode* node, FILE_SELECTION_SUMMARY* out) {
  FILE_SELECTION_SUMMARY s;
  std::memset(&s, 0, sizeof(s));
  // In pre-order through the parent links, holding nothing: a tick of a
  // huge folder never runs out of memory half-way.
  for (CFileNode* n = node; n; n = NextInSubtree(node, n)) {
    IFileProperties* p = n->m_properties;
    // Skips only this node; the walk still goes on to its children.
    if (!p) continue;
    const uint16_t attributes = p->GetAttributes();
    // Read before the state is set below, so the checked counts describe the situation before the
    // toggle.
    const bool checked = p->GetCheckState() == CHECK_STATE_CHECKED;
    if (!(attributes & FILE_ATTR_DIRECTORY)) {
      const uint64_t size = p->GetSize();
      ++s.files;
      s.bytes += size;
      if (checked) {
        ++s.checkedFiles;
        s.checkedBytes += size;
      }
      if (attributes & FILE_ATTR_COMPRESSED) {
        ++s.compressedFiles;
        if (checked) ++s.checkedCompressedFiles;
      }
      if (attributes & FILE_ATTR_ENCRYPTED) {
        ++s.encryptedFiles;
        if (checked) ++s.checkedEncryptedFiles;
      }
    }
    if (set) p->SetCheckState(checkState);
  }
  if (out) *out = s;
}

// Moves only the checked counters, as a toggle leaves the totals unchanged. For a folder of 5
// files with 2 already checked, checking adds 5 - 2 = 3, while unchecking takes off the 2 that
// were checked.
void UpdateSelectionSummaryOnToggle(CFileSystemNode* node, const FILE_SELECTION_SUMMARY* delta,
                                    BOOL checking) {
  if (!node || !delta) return;
  FILE_SELECTION_SUMMARY& s = node->m_summary;
  if (checking) {
    s.checkedFiles += delta->files - delta->checkedFiles;
    s.checkedBytes += delta->bytes - delta->checkedBytes;
    s.checkedCompressedFiles += delta->compressedFiles - delta->checkedCompressedFiles;
    s.checkedEncryptedFiles += delta->encryptedFiles - delta->checkedEncryptedFiles;
  } else {
    // A summary left stale by node-only toggles must not wrap below zero.
    SubtractClamped(s.checkedFiles, delta->checkedFiles);
    SubtractClamped(s.checkedBytes, delta->checkedBytes);
    SubtractClamped(s.checkedCompressedFiles, delta->checkedCompressedFiles);
    SubtractClamped(s.checkedEncryptedFiles, delta->checkedEncryptedFiles);
  }
}

void RecomputeFolderCheckState(CFileNode* node, const FILE_SELECTION_SUMMARY* delta, BOOL checking) {
  if (!node) return;
  if (node->m_properties) node->m_properties->SetCheckState(ComputeFolderCheckState(node));
  if (CFileSystemNode* fs = AsFileSystemNode(node)) UpdateSelectionSummaryOnToggle(fs, delta, checking);
}

// Counts the files that made it into the tree and stores the number with the flag on the root. The
// root itself is not counted, nor are nodes without properties.
void MarkTreeOutOfMemory(CFileSystemNode* root) {
  if (!root) return;
  uint64_t files = 0;
  // Depth first along the chains: no list of the nodes, which would need memory.
  CFileNode* n = root->m_firstChild;
  // After a leaf the walk climbs until a node has a next sibling; reaching the root ends it.
  while (n) {
    if (n->m_properties && !(n->m_properties->GetAttributes() & FILE_ATTR_DIRECTORY)) ++files;
    if (n->m_firstChild) {
      n = n->m_firstChild;
      continue;
    }
    while (n && n != root && !n->m_nextSibling) n = n->m_parent;
    n = n && n != root ? n->m_nextSibling : nullptr;
  }
  root->m_outOfMemory = TRUE;
  root->m_listedFiles = files;
}

void ReportTreeOutOfMemory(CFileSystemNode* root, const char* kind) {
  // Must run before the log line, which reads the count it stores; a null root is logged as 0
  // files.
  MarkTreeOutOfMemory(root);
  LogInfo("%s: %s", kind, OutOfMemoryText(root ? root->m_listedFiles : 0).c_str());
}

const char* FilesNoun(uint64_t count) { return count == 1 ? "file" : "files"; }

std::string OutOfMemoryText(uint64_t listedFiles) {
  // Large enough for the sentence even with a 20-digit count, the longest a 64-bit number can
  // have.
  char text[200];
  std::snprintf(text, sizeof(text),
                "Not enough memory to list the whole volume: the listing stopped after %llu %s. The files "
                "listed can be recovered.",
                static_cast<unsigned long long>(listedFiles), FilesNoun(listedFiles));
  return text;
}
