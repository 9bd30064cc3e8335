// Nodes of the recovered-file tree. A node carries only structure; what it is
// lives in its IFileProperties. A CFileSystemNode also stands for one file
// system (or a virtual folder grouping them): its geometry gives the units of
// the data runs of every file below it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesystem/file_properties.h"
#include "filesystem/irsdata.h"
#include "filesystem/tree_block_pool.h"
#include "storage/storage_device.h"

// Counters over the non-directory files of a subtree.
struct FILE_SELECTION_SUMMARY {
  uint32_t files;
  uint32_t checkedFiles;
  uint64_t bytes;
  uint64_t checkedBytes;
  uint32_t compressedFiles;
  uint32_t checkedCompressedFiles;
  uint32_t encryptedFiles;
  uint32_t checkedEncryptedFiles;
};

// Adds the counters of d to those of to.
inline void AddSummary(FILE_SELECTION_SUMMARY& to, const FILE_SELECTION_SUMMARY& d) {
  to.files += d.files;
  to.checkedFiles += d.checkedFiles;
  to.bytes += d.bytes;
  to.checkedBytes += d.checkedBytes;
  to.compressedFiles += d.compressedFiles;
  to.checkedCompressedFiles += d.checkedCompressedFiles;
  to.encryptedFiles += d.encryptedFiles;
  to.checkedEncryptedFiles += d.checkedEncryptedFiles;
}

// View kinds of FILE_SYSTEM_ROOT_INFO.
enum {
  ROOT_VIEW_OWNS_ALL = 0,
  // The root and its direct children own their properties; deeper nodes share
  // those of another tree.
  ROOT_VIEW_SHARED = 2,
};

struct FILE_SYSTEM_ROOT_INFO {
  uint32_t reserved0;
  uint32_t viewKind;
  uint8_t reserved[256];
};

// Longest label a file-system node keeps.
// Characters of a volume label (a name: each takes one to four bytes).
const uint32_t kMaxLabelLength = 40;

class CFileNode {
 public:
  CFileNode();
  // Deletes neither the children nor the properties (the release functions do).
  virtual ~CFileNode();
  LMX_TREE_POOLED_CLASS
  virtual int IsFileSystemNode() { return 0; }
  // The geometry of the nearest file-system node above this one.
  virtual BOOL GetFileSystemInfo(uint64_t* startSector, int* sectorsPerCluster);
  // The type of the nearest file-system node, this one included; FS_UNKNOWN when none.
  virtual FS_TYPE GetFileSystemType();
  virtual int Save(IRSData*) { return 0; }
  virtual int Load(IRSData*) { return 0; }

  // Puts child at the front of this node's chain.
  void AddChild(CFileNode* child);

  CFileNode* m_parent;
  CFileNode* m_firstChild;
  CFileNode* m_nextSibling;
  IFileProperties* m_properties;

 private:
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;
};

class CFileSystemNode : public CFileNode {
 public:
  CFileSystemNode();
  ~CFileSystemNode() override;
  int IsFileSystemNode() override { return 1; }
  BOOL GetFileSystemInfo(uint64_t* startSector, int* sectorsPerCluster) override;
  FS_TYPE GetFileSystemType() override { return m_fsType; }
  // Node record: summary (checked counters as 0), start sector, sectors per
  // cluster, type, label length, label.
  int Save(IRSData* data) override;
  // Throws CRSException on a short or damaged record (label above 40, unknown type).
  int Load(IRSData* data) override;
  virtual void SetFileSystemInfo(uint64_t startSector, int sectorsPerCluster);
  virtual void SetFileSystemType(FS_TYPE type);
  virtual int GetRootInfo(FILE_SYSTEM_ROOT_INFO* out);
  virtual int SetRootInfo(const FILE_SYSTEM_ROOT_INFO* in);
  // Flips the check state of any node; without nodeOnly its whole subtree
  // follows, its folders are recomputed and the summaries take the change.
  virtual int ToggleCheck(CFileNode* node, BOOL nodeOnly);
  virtual int SetNodeMark(CFileNode* node, int value);
  virtual int GetSelectionSummary(FILE_SELECTION_SUMMARY* out);
  // Recounts the summary over this node's subtree.
  virtual int UpdateSelectionSummary();

  // Null clears it; longer texts are cut to 40 characters.
  void SetLabel(const char* text);
  const char* GetLabel() const { return m_label; }
  uint32_t GetLabelLength() const { return m_labelLength; }

  FILE_SELECTION_SUMMARY m_summary;
  FILE_SYSTEM_ROOT_INFO m_rootInfo;
  uint64_t m_startSector;
  int m_sectorsPerCluster;
  FS_TYPE m_fsType;
  char* m_label;  // new[]-allocated or null
  uint32_t m_labelLength;
  // Set by a builder that ran out of memory: the tree holds the files listed
  // before (m_listedFiles of them), each whole. Not stored.
  BOOL m_outOfMemory;
  uint64_t m_listedFiles;
};

CFileNode* NewFileNode();
CFileSystemNode* NewFileSystemNode();
// A node holding p; out of memory deletes p, so nothing is left behind.
CFileNode* NewNodeHolding(IFileProperties* p);
CFileSystemNode* NewRootHolding(IFileProperties* p);

// Marks a tree whose build ran out of memory, counting the files it holds.
void MarkTreeOutOfMemory(CFileSystemNode* root);
// The line that tells the user so, naming the count listed.
std::string OutOfMemoryText(uint64_t listedFiles);
// The noun after a count of files: "1 file", "2 files".
const char* FilesNoun(uint64_t count);
// Marks the tree and logs that line, after the volume's kind ("FAT", "NTFS"...).
void ReportTreeOutOfMemory(CFileSystemNode* root, const char* kind);

// Removes child from parent's chain: 1, or 0 with nothing changed when it is not there.
int UnlinkChildNode(CFileNode* parent, CFileNode* child);
// Appends the subtree in post-order (each child's subtree in chain order, then the node).
void CollectSubtreeNodes(CFileNode* node, std::vector<CFileNode*>& out);

// Deletes every node of the subtree and its properties.
void FreeFileTreeAll(CFileNode* node);
// Deletes every node of the subtree, no properties.
void FreeFileTreeNodesOnly(CFileNode* node);
// Releases a tree by its root's view kind: a shared view deletes only the
// properties of its root and the root's direct children.
void FreeFileTree(CFileNode* root);

// Sets the check state of every folder of the subtree from its children, bottom-up.
int UpdateFolderCheckStates(CFileNode* node);
// Tri-state of a folder from its children's check states.
uint8_t ComputeFolderCheckState(CFileNode* folder);
// Counts a subtree breadth-first; with set, every node then takes checkState.
void SumSubtree(int set, uint8_t checkState, CFileNode* node, FILE_SELECTION_SUMMARY* out);
// Applies one toggle's delta to the checked counters of a file-system node.
void UpdateSelectionSummaryOnToggle(CFileSystemNode* node, const FILE_SELECTION_SUMMARY* delta,
                                    BOOL checking);
// Gives a folder the state its children imply; a file-system node also takes the delta.
void RecomputeFolderCheckState(CFileNode* node, const FILE_SELECTION_SUMMARY* delta, BOOL checking);
