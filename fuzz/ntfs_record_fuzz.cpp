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

void OneLength(const std::vector<uint8_t>& input, int length) {
  std::vector<uint8_t> buf(8192, 0);
  if (!input.empty()) std::memcpy(buf.data(), input.data(), input.size() < buf.size() ? input.size() : buf.size());
  RepeatDevice dev(buf);
  uint8_t* r = buf.data();

  ValidateNtfsFileRecord(r, length);
  CheckNtfsAttributes(r, length);
  IsNtfsMetadataFileRecord(r, length);
  IsNtfsMftRecord(r, length);
  IsNtfsFolderWithIndexAllocation(r, length);
  for (uint32_t type : {0x10u, 0x20u, 0x30u, 0x60u, 0x80u, 0x90u, 0xA0u, 0x100u}) {
    for (int i = 0; i < 3; ++i) {
      const uint8_t* a = FindNtfsAttribute(r, type, i, length);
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
  NtfsFileRecord copy;
  if (copy.Open(r, length, true)) {
    NtfsRunList runs;
    uint64_t size = 0;
    CollectNtfsDataRuns(copy, runs, true, &size);
    GetNtfsSystemFileNumber(copy);
    copy.Release();
  }
  MFTRecordInfo info;
  ParseMFTRecordInfo(r, 2, info, length);
  FolderRecordInfo folder;
  ParseFolderRecordInfo(r, 2, folder, length);
  SystemFileRecordInfo sys;
  ParseSystemFileRecordInfo(r, 2, true, sys, length);
  IndexRecordInfo index;
  ParseIndexRecordInfo(r, 2, index, length);
  CheckIndxEntries(r, length);
  IsValidRcrdPage(r);
  if (length >= 1024) {
    char label[100] = {0};
    ReadNtfsVolumeLabelFromRecord(r, label);
  }

  FileRecordEntry entry;
  FillFileRecordEntry(r, entry, length, 2);
  NtfsRunList mft;
  mft.Add(NtfsRun{0, 0, 64});
  AttributeList* ext = CollectExtensionRecordSectors(r, length, 2, 8, 0, &dev, mft, 2);
  NtfsRecordSet set;
  set.Open(r, length, 2, &dev, ext);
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
