// A recovered-file tree with every kind of node, properties and run list,
// for tests and fuzz seeds of the code that stores and loads trees.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/file_properties.h"

namespace sampletree {

// Builds one fixed tree in memory: an NTFS volume at the root, holding plain files and folders,
// with FAT, ext and raw file system nodes hung below it. Packed turns a list of runs into the
// stored form, NtfsFile fills a set of properties around it, and Add joins properties, node and
// parent. The values set here depend only on manyFiles, so two trees built with the same count can
// be compared field by field.
const uint64_t S = kSparseRunStart;

// The cast to DWORD keeps the low 32 bits: 0x01D9000000000028 gives high 0x01D90000 and low 0x28.
inline FILETIME Ft(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Copies the closing zero too. The array comes from new[], so its final owner must release it with
// delete[].
inline char* NewText(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

inline PACKED_RUN_LIST* Packed(std::initializer_list<DATA_RUN> runs) {
  CRAWDataRunList list;
  for (const DATA_RUN& r : runs) list.AddRun(r.start, r.count);
  return PackRunList(&list);
}

// A null parent leaves the child unlinked, as a root. Properties go in first, so AddChild already
// meets a complete node.
inline CFileNode* Add(CFileNode* parent, CFileNode* child, IFileProperties* props) {
  child->m_properties = props;
  if (parent) parent->AddChild(child);
  return child;
}

inline CFileNode* NtfsFile(CFileNode* parent, const std::string& name, uint64_t size, PACKED_RUN_LIST* runs,
                    uint16_t attributes = FILE_ATTR_ARCHIVE) {
  CNTFSFileProperties* p = NewNtfsFileProperties();
  NTFS_FILE_INFO info = {};
  // An empty name is passed as a null pointer with length 0, not as an empty text.
  info.name = name.empty() ? nullptr : NewText(name);
  info.nameLength = static_cast<uint16_t>(name.size());
  info.size = size;
  info.attributes = attributes;
  info.creationTime = Ft(0x01D9000000000000ull + size);
  info.lastWriteTime = Ft(0x01D9000000000001ull + size);
  info.lastAccessTime = Ft(0x01D9000000000002ull + size);
  // Size also picks the state: 40 leaves 0, while 36000 and 0 are multiples of 3 and mark the node
  // deleted, the folder "Many" included.
  info.state = size % 3 == 0 ? FILE_STATE_DELETED : 0;
  info.recordSector = 6000 + size;
  info.packedRuns = runs;
  p->SetFileInfo(&info);
  return Add(parent, NewFileNode(), p);
}

// A volume with folders and files of every kind; the folder "Many" holds
// manyFiles files, so a large tree fills many chunks of a state file.
inline CFileNode* SampleTree(int manyFiles = 3000) {
  CFileSystemNode* vol = NewFileSystemNode();
  CNTFSFileProperties* vp = NewNtfsFileProperties();
  vp->m_attributes = FILE_ATTR_DIRECTORY;
  vol->m_properties = vp;
  vol->SetFileSystemInfo(2048, 8);
  vol->SetFileSystemType(FS_NTFS);
  vol->SetLabel(std::string(60, 'V').c_str());

  CFileNode* f = NtfsFile(vol, "fragmented.bin", 36000, Packed({{1000, 200}, {S, 16}, {1100, 8}}));
  AttributeList* ext = new AttributeList;
  AttributeListEntry e;
  // This number needs 33 bits, so a store that kept only 32 would change it. The sector 4242 is
  // set after this entry is pushed, for the second one.
  e.SetRecordNumber(0x0000123456789ull);
  ext->push_back(e);
  e.u64Sector = 4242;
  e.SetRecordNumber(77);
  ext->push_back(e);
  static_cast<CNTFSFileProperties*>(f->m_properties)->SetExtensionList(ext);
  CResidentNTFSDataRunList resident;
  resident.SetRun(12345, 1, 0x98);
  NtfsFile(vol, "tiny.txt", 40, PackRunList(&resident));
  NtfsFile(vol, "", 0, nullptr);
  CFileNode* many = NtfsFile(vol, "Many", 0, nullptr, FILE_ATTR_DIRECTORY);
  // The second run starts before the first, so steps between runs go backwards: i = 10 gives 5070
  // for 2 clusters, then 110 for 1.
  for (int i = 0; i < manyFiles; ++i)
    NtfsFile(many, "file number " + std::to_string(i) + ".dat", 1000 + i,
             Packed({{static_cast<uint64_t>(5000 + 7 * i), 2}, {static_cast<uint64_t>(100 + i), 1}}),
             i % 5 == 0 ? FILE_ATTR_COMPRESSED : FILE_ATTR_ARCHIVE);

  CFileSystemNode* fat = NewFileSystemNode();
  CFATFileProperties* fp = NewFatFileProperties();
  fp->SetName("FAT32");
  fp->m_attributes = FILE_ATTR_DIRECTORY;
  Add(vol, fat, fp);
  fat->SetFileSystemInfo(63, 1);
  fat->SetFileSystemType(FS_FAT32);
  fat->SetLabel("NO NAME");
  for (int i = 0; i < 3; ++i) {
    CFATFileProperties* p = NewFatFileProperties();
    p->SetName(("LONG NAME " + std::to_string(i) + ".TXT").c_str());
    p->m_size = 700 + i;
    // DOS dates count years from 1980 and times hold two-second units: this is 2021-03-04, 05:06,
    // and i = 2 means 4 seconds.
    p->SetCreationTimeFromDos((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | i);
    p->SetLastWriteTimeFromDos((42 << 9) | (4 << 5) | 5, 0);
    p->m_state = i == 1 ? FILE_STATE_DELETED : 0;
    p->m_firstCluster = 10 + i;
    p->m_parentCluster = 2;
    CFATDataRunList chain;
    // Neighbouring files share a cluster: file 0 has 10 and 11, file 1 has 11 and 12.
    DATA_RUN a = {static_cast<uint64_t>(10 + i), 1}, b = {static_cast<uint64_t>(11 + i), 1};
    chain.AddRun(&a);
    chain.AddRun(&b);
    p->SetPackedRuns(PackRunList(&chain));
    Add(fat, NewFileNode(), p);
  }
  // Nothing is set on this one, so it carries the defaults of new FAT properties.
  CFATFileProperties* empty = NewFatFileProperties();
  Add(fat, NewFileNode(), empty);

  CFileSystemNode* ext2 = NewFileSystemNode();
  CExt2FileProperties* root = NewExt2FileProperties();
  root->SetName("/");
  root->m_attributes = FILE_ATTR_DIRECTORY;
  Add(vol, ext2, root);
  ext2->SetFileSystemInfo(100000, 2);
  ext2->SetFileSystemType(FS_EXT3);
  CExt2FileProperties* big = NewExt2FileProperties();
  big->SetName("big-indirect.bin");
  big->m_size = 700000;
  big->m_attributes = FILE_ATTR_EXT2_ZERO_HOLES;
  big->m_state = 1;
  // Made with new because SetRunList is handed the list itself, where the other files pass a
  // packed form.
  CExt2DataRunList* blocks = new CExt2DataRunList;
  // The hole starts at 0 instead of S, which goes with the zero-holes attribute set above.
  DATA_RUN hole = {0, 3}, data = {900, 600};
  blocks->AddRun(&hole);
  blocks->AddRunMerging(&data);
  big->SetRunList(blocks);
  Add(ext2, NewFileNode(), big);

  CFileSystemNode* raw = NewFileSystemNode();
  CRAWFileProperties* rawRoot = NewRawFileProperties();
  rawRoot->SetDataExtent(S, 0);
  rawRoot->SetName("Raw Files");
  rawRoot->m_attributes = FILE_ATTR_DIRECTORY;
  rawRoot->m_state = FILE_STATE_RAW_FOLDER;
  Add(vol, raw, rawRoot);
  // Start 0 with one sector per cluster makes cluster numbers equal to device sectors.
  raw->SetFileSystemInfo(0, 1);
  raw->SetFileSystemType(FS_RAW);
  CRAWFileProperties* jpg = NewRawFileProperties();
  jpg->SetDataExtent(S, 0);
  jpg->SetName("JPG");
  jpg->m_attributes = FILE_ATTR_DIRECTORY;
  jpg->m_state = FILE_STATE_RAW_FOLDER;
  CFileNode* jpgNode = Add(raw, NewFileNode(), jpg);
  CRAWFileProperties* carved = NewRawFileProperties();
  carved->SetDataExtent(123456, 513);
  carved->SetName("FILE001.JPG");
  carved->m_attributes = FILE_ATTR_ARCHIVE;
  Add(jpgNode, NewFileNode(), carved);

  // Runs last, when every node is linked and has its properties; nodes added afterwards are not
  // covered by this call.
  vol->UpdateSelectionSummary();
  return vol;
}

}  // namespace sampletree
