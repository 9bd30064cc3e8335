// Well-formed inputs for the recovery fuzz targets.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/tree_stream.h"
#include "fuzz/recovery_fuzz.h"
#include "recovery/compressor.h"
#include "recovery/rsdata.h"
#include "recovery/tests/lznt1_encoder.h"

namespace {

const GUID kTreeSection = {0x7EEE0001u, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kOtherSection = {0x7EEE0002u, 0x0506, 0x0708, {8, 7, 6, 5, 4, 3, 2, 1}};

char* NewText(const std::string& s) {
  char* p = new char[s.size() + 1];
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

PACKED_RUN_LIST* Packed(std::initializer_list<DATA_RUN> runs) {
  CRAWDataRunList list;
  for (const DATA_RUN& r : runs) list.AddRun(r.start, r.count);
  return PackRunList(&list);
}

CFileNode* Add(CFileNode* parent, CFileNode* child, IFileProperties* props) {
  child->m_properties = props;
  if (parent) parent->AddChild(child);
  return child;
}

CFileNode* NtfsFile(CFileNode* parent, const std::string& name, uint64_t size, PACKED_RUN_LIST* runs) {
  CNTFSFileProperties* p = NewNtfsFileProperties();
  NTFS_FILE_INFO info = {};
  info.name = name.empty() ? nullptr : NewText(name);
  info.nameLength = static_cast<uint16_t>(name.size());
  info.size = size;
  info.attributes = FILE_ATTR_ARCHIVE;
  info.recordSector = 6000 + size;
  info.packedRuns = runs;
  p->SetFileInfo(&info);
  return Add(parent, NewFileNode(), p);
}

// Every kind of node and properties, a few of each.
CFileNode* SampleTree(int files) {
  const uint64_t S = kSparseRunStart;
  CFileSystemNode* vol = NewFileSystemNode();
  CNTFSFileProperties* vp = NewNtfsFileProperties();
  vp->m_attributes = FILE_ATTR_DIRECTORY;
  vol->m_properties = vp;
  vol->SetFileSystemInfo(2048, 8);
  vol->SetFileSystemType(FS_NTFS);
  vol->SetLabel("VOLUME");
  CFileNode* f = NtfsFile(vol, "fragmented.bin", 36000, Packed({{1000, 200}, {S, 16}, {1100, 8}}));
  AttributeList* ext = new AttributeList;
  AttributeListEntry e;
  e.u64Sector = 4242;
  e.SetRecordNumber(77);
  ext->push_back(e);
  static_cast<CNTFSFileProperties*>(f->m_properties)->SetExtensionList(ext);
  CResidentNTFSDataRunList resident;
  resident.SetRun(12345, 1, 0x98);
  NtfsFile(vol, "tiny.txt", 40, PackRunList(&resident));
  for (int i = 0; i < files; ++i)
    NtfsFile(vol, "file " + std::to_string(i), 1000 + i, Packed({{uint64_t(5000 + 7 * i), 2}, {uint64_t(100 + i), 1}}));

  CFileSystemNode* fat = NewFileSystemNode();
  CFATFileProperties* fp = NewFatFileProperties();
  fp->SetName("FAT32");
  fp->m_attributes = FILE_ATTR_DIRECTORY;
  Add(vol, fat, fp);
  fat->SetFileSystemInfo(63, 1);
  fat->SetFileSystemType(FS_FAT32);
  CFATFileProperties* p = NewFatFileProperties();
  p->SetName("LONG NAME.TXT");
  p->m_size = 700;
  p->m_firstCluster = 10;
  CFATDataRunList chain;
  DATA_RUN a = {10, 1}, b = {11, 1};
  chain.AddRun(&a);
  chain.AddRun(&b);
  p->SetPackedRuns(PackRunList(&chain));
  Add(fat, NewFileNode(), p);

  CFileSystemNode* ext2 = NewFileSystemNode();
  CExt2FileProperties* root = NewExt2FileProperties();
  root->m_name = "/";
  root->m_attributes = FILE_ATTR_DIRECTORY;
  Add(vol, ext2, root);
  ext2->SetFileSystemType(FS_EXT3);
  CExt2FileProperties* big = NewExt2FileProperties();
  big->m_name = "big.bin";
  big->m_size = 700000;
  CExt2DataRunList* blocks = new CExt2DataRunList;
  DATA_RUN hole = {0, 3}, data = {900, 600};
  blocks->AddRun(&hole);
  blocks->AddRunMerging(&data);
  big->SetRunList(blocks);
  Add(ext2, NewFileNode(), big);

  CFileSystemNode* raw = NewFileSystemNode();
  CRAWFileProperties* rawRoot = NewRawFileProperties();
  rawRoot->SetDataExtent(S, 0);
  rawRoot->SetName("Raw Files");
  rawRoot->m_state = FILE_STATE_RAW_FOLDER;
  Add(vol, raw, rawRoot);
  raw->SetFileSystemType(FS_RAW);
  CRAWFileProperties* carved = NewRawFileProperties();
  carved->SetDataExtent(123456, 513);
  carved->SetName("FILE001.JPG");
  Add(raw, NewFileNode(), carved);
  vol->UpdateSelectionSummary();
  return vol;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

std::vector<std::vector<uint8_t>> StateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int files : {0, 150}) {
    CFileNode* tree = SampleTree(files);
    MemoryRSData raw;
    treestream::SaveTree(tree, &raw);
    std::vector<uint8_t> s(1, 1);
    s.insert(s.end(), raw.Bytes().begin(), raw.Bytes().end());
    seeds.push_back(s);

    char path[64];
    std::snprintf(path, sizeof path, "/tmp/lmx-state-seed-%d.rdf", int(getpid()));
    {
      CRSDataEx w(RS_MODE_WRITE);
      if (w.Open(path, true)) {
        w.SetVersion(2);
        w.SetDescription("state seed");
        w.BeginSection(kTreeSection);
        treestream::SaveTree(tree, &w);
        w.EndSection();
        w.BeginSection(kOtherSection);
        for (int i = 0; i < 3000; ++i) rsio::PutU32(&w, uint32_t(i * 2654435761u));
        w.EndSection();
        w.Close();
      }
    }
    std::vector<uint8_t> file(1, 0);
    std::vector<uint8_t> bytes = ReadAll(path);
    std::remove(path);
    file.insert(file.end(), bytes.begin(), bytes.end());
    seeds.push_back(file);
    FreeFileTree(tree);
  }
  return seeds;
}

std::vector<std::vector<uint8_t>> DecompressFuzzSeeds() {
  std::vector<uint8_t> plain;
  for (int i = 0; i < 6000; ++i) plain.push_back(uint8_t("state of the recovery "[i % 22] + i / 1000));
  std::vector<std::vector<uint8_t>> seeds;
  for (int method : {COMPRESS_METHOD_BZIP2, COMPRESS_METHOD_ZLIB, COMPRESS_METHOD_LZMA}) {
    ICompressor* c = CreateCompressor(method);
    if (!c) continue;
    std::vector<uint8_t> out(20000);
    if (c->Init(5, 1 << 16) == 0) {
      c->SetInput(plain.data(), unsigned(plain.size()));
      c->SetOutput(out.data(), unsigned(out.size()));
      if (c->Compress(true) >= 0) {
        size_t n = out.size() - c->GetAvailOut();
        for (uint8_t room : {3, 6, 10}) {  // rooms 7, 100, 65536
          std::vector<uint8_t> s = {uint8_t(method - COMPRESS_METHOD_BZIP2), room};
          s.insert(s.end(), out.begin(), out.begin() + n);
          seeds.push_back(s);
        }
      }
      c->End();
    }
    delete c;
  }
  return seeds;
}

std::vector<std::vector<uint8_t>> SaverFuzzSeeds() {
  // One 16-cluster unit of 512-byte clusters: two LZNT1 chunks in 5 clusters,
  // the unit's sparse end, then a stored tail.
  std::vector<uint8_t> plain(8192);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t("compression unit "[i % 17] + (i / 4096));
  std::vector<uint8_t> packed;
  for (size_t off = 0; off < plain.size(); off += 4096) {
    auto c = EncodeChunk(plain.data() + off, 4096);
    packed.insert(packed.end(), c.begin(), c.end());
  }
  const uint32_t comp = uint32_t((packed.size() + 2 + 511) / 512);
  auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t spc : {0, 1}) {
    std::vector<uint8_t> s;
    put32(s, uint32_t(plain.size() + 700));
    s.push_back(spc);
    s.push_back(4);
    put32(s, 0), put32(s, comp);
    put32(s, 0xFFFFFFFFu), put32(s, 16 - comp);
    put32(s, 0xFFFFFFFFu), put32(s, 16);
    put32(s, 20), put32(s, 3);
    std::vector<uint8_t> disk(24 * 512, 0);
    std::memcpy(disk.data(), packed.data(), packed.size());
    for (size_t i = 20 * 512; i < disk.size(); ++i) disk[i] = uint8_t(i);
    s.insert(s.end(), disk.begin(), disk.end());
    seeds.push_back(s);
  }
  return seeds;
}
