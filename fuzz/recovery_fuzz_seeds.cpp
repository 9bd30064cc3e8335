// Well-formed inputs for the recovery fuzz targets.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/searched_partition_info.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"
#include "filesystem/tests/sample_tree.h"
#include "fuzz/recovery_fuzz.h"
#include "recovery/compressor.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "recovery/tests/lznt1_encoder.h"
#include "storage/images/virtual_disk.h"

namespace {

using sampletree::SampleTree;

// A file that can't be opened gives an empty vector, so the seed built from it is then its
// selector byte alone.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// One of each other section the target reads.
void SaveOtherSections(IRSData* w) {
  SearchedPartitionList found{new CSearchedPartitionInfo(), new CSearchedPartitionInfo()};
  SaveSearchedPartitions(w, found);
  for (CSearchedPartitionInfo* p : found) delete p;
  CRawFileInfoContainer hits;
  for (uint64_t s : {64u, 8u, 900u}) {
    CRawFileInfo* h = NewRawFileInfo();
    h->llStartSector = s;
    h->llFileSize = s * 512;
    hits.AddHit(h);
  }
  w->BeginSection(kRawFileInfoSection);
  SaveRawFileInfos(&hits, w);
  w->EndSection();
  LOST_PARTITION_INFO lost;
  std::memset(&lost, 0, sizeof lost);
  lost.llStartSector = 63;
  lost.llSectorCount = 2048;
  std::strcpy(lost.szLabel, "LOST");
  // The list points at a struct on the stack, so it must not go to FreeLostPartitionList. The same
  // pointer is passed below as the chosen row.
  LostPartitionList list{&lost};
  SavePartitionList(w, list, &lost);
  PARTITION_DEVICE_INFO volume;
  std::memset(&volume, 0, sizeof volume);
  volume.fsType = FS_NTFS;
  volume.cDriveLetter = 'E';
  SaveVolumeReference(&volume, w);
  DISK_DEVICE_INFO disk;
  std::memset(&disk, 0, sizeof disk);
  disk.nKind = DISK_ROW_IMAGE;
  CopyRowText(disk.image.szImagePath, kRowTextSize, "/nonexistent/image.kqi");
  // With a parent disk and a snapshot chosen for it, kept after its row.
  ImageChoices chosen;
  chosen.parent = "/nonexistent/base.qcow2";
  chosen.snapshot = "1";
  // The choices are kept by image path, apart from the row, so they must be set before
  // SaveDiskReference runs. Empty choices are put back afterwards so that these don't linger in
  // the process.
  RememberImageChoices("/nonexistent/image.kqi", chosen);
  SaveDiskReference(&disk, w);
  RememberImageChoices("/nonexistent/image.kqi", ImageChoices());
}

}  // namespace

// Each tree gives two seeds, its raw record stream (selector 1) and a whole state file (selector
// 0); one last seed (selector 2) holds the loose records, which makes five. The file seed goes
// through /tmp because CRSDataEx opens by path.
std::vector<std::vector<uint8_t>> StateFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int files : {0, 150}) {
    CFileNode* tree = SampleTree(files);
    MemoryRSData raw;
    SaveFileTree(&raw, static_cast<CFileSystemNode*>(tree), nullptr);
    // One byte of value 1, the selector that sends the rest to LoadFrom: with parentheses the
    // first argument is the count.
    std::vector<uint8_t> s(1, 1);
    s.insert(s.end(), raw.Bytes().begin(), raw.Bytes().end());
    seeds.push_back(s);

    char path[64];
    std::snprintf(path, sizeof path, "/tmp/lmx-state-seed-%d.rdf", int(getpid()));
    {
      // The writer has its own block, so it is closed and destroyed before ReadAll opens the same
      // path.
      CRSDataEx w(RS_MODE_WRITE);
      if (w.Open(path, true)) {
        w.SetVersion(2);
        w.SetDescription("state seed");
        SaveFileTree(&w, static_cast<CFileSystemNode*>(tree), nullptr);
        SaveOtherSections(&w);
        w.BeginSection(kOtherSection);
        // The product wraps modulo 2^32, which scatters the values. The target's pieces of 1, 4,
        // 13, 40, 121, 364, 1093 and 3280 bytes add up to 4916, well inside these 12000 bytes.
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
  // The other records, in the order the target loads them.
  MemoryRSData r;
  // The stream is read back by position: LoadRecords starts each record where the last one
  // stopped, so a record added, dropped or moved here needs the same change there.
  const DATA_RUN runs[] = {{100, 8}, {kSparseRunStart, 8}, {300, 1}};
  {
    CRAWDataRunList l;
    for (const DATA_RUN& x : runs) l.AddRun(x.start, x.count);
    l.Save(&r);
  }
  {
    CFATDataRunList l;
    for (const DATA_RUN& x : runs) l.AddRun(&x);
    l.Save(&r);
  }
  {
    CResidentNTFSDataRunList l;
    l.SetRun(6000, 1, 0x98);
    l.Save(&r);
  }
  {
    CNoneResidentNTFSDataRunList l;
    for (const DATA_RUN& x : runs) l.AddRun(new DATA_RUN(x));
    l.Save(&r);
  }
  {
    CExt2DataRunList l;
    for (const DATA_RUN& x : runs) l.AddRun(&x);
    l.Save(&r);
  }
  NtfsRunList nl;
  nl.Add({500, 0, 16});
  nl.Add({~0ULL, 16, 16});
  nl.Save(&r);
  MFTRecordInfo m;
  m.u64Sector = 32;
  m.bySectorsPerCluster = 8;
  m.runs.Add({4, 0, 64});
  m.Save(&r);
  CSearchedPartitionInfo p;
  p.m_bySectorsPerCluster = 8;
  p.m_u64PartitionStartSector = 2048;
  p.Save(&r);
  std::vector<uint8_t> s(1, 2);
  s.insert(s.end(), r.Bytes().begin(), r.Bytes().end());
  seeds.push_back(s);
  return seeds;
}

std::vector<std::vector<uint8_t>> DecompressFuzzSeeds() {
  std::vector<uint8_t> plain;
  // The text has 22 characters, and every 1000 bytes its letters move up by one: byte 0 is 's',
  // while byte 1012, again at the text's start, is 't'.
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
        // The first two rooms are smaller than the 6000 plain bytes, so decoding runs out of
        // output; the last holds them all.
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
  // Rounds up to whole clusters after adding two bytes for the zero header that ends an LZNT1
  // stream; the zeroed disk supplies it. 2046 packed bytes would fit 4 clusters, 2047 would need
  // 5.
  const uint32_t comp = uint32_t((packed.size() + 2 + 511) / 512);
  auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  std::vector<std::vector<uint8_t>> seeds;
  // An index into the target's cluster-size table: 0 means 1 sector, 1 means 2. In the second seed
  // the same runs cover twice the sectors, so cluster 20 is sector 40, past the 24-sector disk.
  for (uint8_t spc : {0, 1}) {
    std::vector<uint8_t> s;
    put32(s, uint32_t(plain.size() + 700));
    s.push_back(spc);
    s.push_back(4);
    put32(s, 0), put32(s, comp);
    // Sparse clusters fill the unit up to 16, which marks it as compressed: comp clusters are
    // stored and 16 - comp have no storage.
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

std::vector<std::vector<uint8_t>> NamesFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  auto utf16 = [&](const std::u16string& text) {
    std::vector<uint8_t> s{0};
    for (char16_t c : text) {
      s.push_back(uint8_t(c & 0xFF));
      s.push_back(uint8_t(c >> 8));
    }
    seeds.push_back(s);
  };
  auto bytes = [&](const std::string& text) {
    std::vector<uint8_t> s{1};
    s.insert(s.end(), text.begin(), text.end());
    seeds.push_back(s);
  };
  utf16(u"\u043e\u0442\u0447\u0451\u0442.txt");
  utf16(u"caf\u00e9-\U0001F600.txt");
  utf16(std::u16string(u"lone ") + char16_t(0xD800) + u" high, " + char16_t(0xDC00) + u" low");
  // Joined from pieces, since a string built from a plain literal would stop at the zero.
  utf16(std::u16string(u"nul") + char16_t(0) + u"inside");
  utf16(u"CON.txt");
  utf16(std::u16string(65535, u'\u5199'));  // the longest name field a state file allows
  bytes("caf\xE9 latin-1.txt");
  bytes("\xED\xA0\x80\xC0\x80\xFF\xFE..");
  bytes("..\\..\\evil");
  bytes("\xE5\x86\x99\xE7\x9C\x9F.txt");
  return seeds;
}
