// Fuzz target: one NTFS FILE or INDX record (as bytes) through every reader of
// records, at several lengths, with a device that serves the same bytes as
// extension records and attribute-list clusters.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/ntfs/ntfs_attrlist.h"
#include "filesystem/ntfs/ntfs_index.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/ntfs/ntfs_tree_link.h"
#include "scan/ntfs_record_summaries.h"
#include "storage/storage_device.h"

namespace {

class RepeatDevice : public IStorageDevice {
 public:
  explicit RepeatDevice(const std::vector<uint8_t>& b) : m_bytes(b) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    if (count > 256 || first > (1u << 20)) return FALSE;
    for (uint64_t i = 0; i < count * 512; ++i) buffer[i] = m_bytes[(first * 512 + i) % m_bytes.size()];
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return 1u << 20; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::vector<uint8_t> m_bytes;
};

// The record as one heap block of exactly `length` bytes (the input cut or
// padded with zeros), so that a read past `length` is a heap overflow. Every
// reader gets a fresh one: the fix-up writers change the bytes in place.
std::vector<uint8_t> Record(const std::vector<uint8_t>& input, int length) {
  std::vector<uint8_t> r(static_cast<size_t>(length), 0);
  size_t n = input.size() < r.size() ? input.size() : r.size();
  if (n) std::memcpy(r.data(), input.data(), n);
  r.shrink_to_fit();
  return r;
}

void OneLength(const std::vector<uint8_t>& input, int length) {
  RepeatDevice dev(Record(input, length));

  ValidateNtfsFileRecord(Record(input, length).data(), length);
  CheckNtfsAttributes(Record(input, length).data(), length);
  IsNtfsMetadataFileRecord(Record(input, length).data(), length);
  IsNtfsMftRecord(Record(input, length).data(), length);
  IsNtfsFolderWithIndexAllocation(Record(input, length).data(), length);
  {
    // The attribute readers only read: they share one copy.
    std::vector<uint8_t> rec = Record(input, length);
    for (uint32_t type : {0x10u, 0x20u, 0x30u, 0x60u, 0x80u, 0x90u, 0xA0u, 0x100u}) {
      for (int i = 0; i < 3; ++i) {
        const uint8_t* a = FindNtfsAttribute(rec.data(), type, i, length);
        if (!a) break;
        GetNtfsFileNameParent(a);
        GetNtfsFileNameText(a);
        NtfsFileNameEquals(a, u"$MFT");
        GetNtfsStdInfoAttributes(a);
        GetIndexRootCommonParent(a);
        GetNtfsClusterSizeFromAttribute(a);
        NtfsRunList runs;
        DecodeNtfsAttributeRuns(a, runs);
        runs.VcnToLcn(3);
        uint64_t size = 0, low = 0;
        CollectAttributeRuns(a, &size, &low, runs);
      }
    }
  }
  {
    std::vector<uint8_t> rec = Record(input, length);
    NtfsFileRecord copy;
    if (copy.Open(rec.data(), length, true)) {
      NtfsRunList runs;
      uint64_t size = 0;
      CollectNtfsDataRuns(copy, runs, true, &size);
      GetNtfsSystemFileNumber(copy);
      copy.Release();
    }
  }
  MFTRecordInfo info;
  ParseMFTRecordInfo(Record(input, length).data(), 2, info, length);
  FolderRecordInfo folder;
  ParseFolderRecordInfo(Record(input, length).data(), 2, folder, length);
  SystemFileRecordInfo sys;
  ParseSystemFileRecordInfo(Record(input, length).data(), 2, true, sys, length);
  IndexRecordInfo index;
  ParseIndexRecordInfo(Record(input, length).data(), 2, index, length);
  CheckIndxEntries(Record(input, length).data(), length);
  if (length >= 4096) IsValidRcrdPage(Record(input, length).data());  // a $LogFile page is 4096 bytes
  {
    char label[100] = {0};
    ReadNtfsVolumeLabelFromRecord(Record(input, length).data(), label, length);
  }

  FileRecordEntry entry;
  FillFileRecordEntry(Record(input, length).data(), entry, length);
  std::vector<uint8_t> rec = Record(input, length);
  NtfsRunList mft;
  mft.Add(NtfsRun{0, 0, 64});
  AttributeList* ext = CollectExtensionRecordSectors(rec.data(), length, 2, 8, 0, &dev, mft, 2);
  NtfsRecordSet set;
  set.Open(rec.data(), length, 2, &dev, ext);
  uint64_t parent = 0;
  CNTFSFileProperties* props = NtfsPropertiesFromRecord(set, 2, &parent);
  if (props) {
    FixNtfsSizeFromRuns(props, 8);
    IDataRunList* list = props->GetDataRunList();
    delete list;
    delete props;
  }
  set.Close();
  FreeExtensionList(ext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  for (int length : {512, 1000, 1024, 4096}) OneLength(input, length);
  return 0;
}
