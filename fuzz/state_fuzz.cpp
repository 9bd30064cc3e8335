// The recovery-state store's read path and every tree Load over a damaged or
// hostile state file: a load ends with the tree or with the store's exception.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_node.h"
#include "filesystem/ntfs/ntfs_mft_info.h"
#include "filesystem/ntfs/ntfs_runlist.h"
#include "filesystem/searched_partition_info.h"
#include "filesystem/rsdata_io.h"
#include "filesystem/tests/memory_rsdata.h"
#include "fuzz/recovery_fuzz.h"
#include "fuzz/scratch_path.h"
#include "fuzz/walk_tree.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"

namespace {

std::string ScratchPath() {
  static const std::string path = lmxfuzz::ScratchPath("state-fuzz", ".rdf");
  return path;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void LoadFrom(IRSData* s) {
  try {
    fuzzwalk::WalkAndFree(LoadFileTree(s, nullptr));
  } catch (const IRSException&) {
  }
}

// Every other record with a state-file form, one after another on one stream;
// after a failed one the next starts where it stopped.
template <typename F>
void Try(F f) {
  try {
    f();
  } catch (const IRSException&) {
  }
}

void LoadRecords(IRSData* s) {
  Try([s] { CRAWDataRunList l; l.Load(s); });
  Try([s] { CFATDataRunList l; l.Load(s); });
  Try([s] { CResidentNTFSDataRunList l; l.Load(s); });
  Try([s] { CNoneResidentNTFSDataRunList l; l.Load(s); });
  Try([s] { CExt2DataRunList l; l.Load(s); });
  Try([s] {
    NtfsRunList l;
    l.Load(s);
    (void)l.GetTotalClusters();
  });
  Try([s] { MFTRecordInfo m; m.Load(s); });
  Try([s] { CSearchedPartitionInfo p; p.Load(s); });
}

// The scan, lost-partition and device sections, each found by its id.
void LoadOtherSections(IRSData* s) {
  Try([s] {
    SearchedPartitionList list;
    LoadSearchedPartitions(&list, s);
    for (CSearchedPartitionInfo* p : list) delete p;
  });
  Try([s] { delete LoadRawFileInfos(s); });
  Try([s] {
    LostPartitionList list;
    LOST_PARTITION_INFO* chosen = nullptr;
    LoadPartitionList(&list, &chosen, nullptr, s);
    FreeLostPartitionList(&list);
  });
  Try([s] {
    CCollectedPartitionDeviceInfoList volumes;
    VolumeImageRows images;
    PARTITION_DEVICE_INFO* row = LoadVolumeReference(&images, &volumes, s);
    // Only a raw image file opens again, and only when the stored path names one.
    if (row) {
      delete row->pDevice;
      delete row;
    }
  });
  Try([s] {
    DiskRowList disks;
    DiskImageRows images;
    LoadDiskReference(s, &disks, &images);
  });
}

void ThroughTheStore(const uint8_t* data, size_t size) {
  static const std::string path = ScratchPath();
  if (!WriteBytes(path, data, size)) return;
  CRSDataEx r(RS_MODE_READ);
  if (!r.Open(path.c_str(), false)) return;
  try {
    RSFileHeader h;
    if (r.ReadHeader(&h)) {
      (void)r.GetVersion();
      char text[128];
      r.GetDescription(text, sizeof text);
      r.GetDescription(text, 1);
    }
    (void)r.IsValid();
  } catch (const IRSException&) {
  }
  LoadFrom(&r);
  LoadOtherSections(&r);
  // A second section read in pieces of every size.
  try {
    if (r.BeginSection(kOtherSection) == 1) {
      uint8_t buf[5000];
      for (uint32_t n = 1; n < 5000; n = n * 3 + 1) r.Read(buf, n);
      r.EndSection();
    }
  } catch (const IRSException&) {
  }
  r.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestState(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MemoryRSData s(std::vector<uint8_t>(data + 1, data + size));
  switch (data[0] % 3) {
    case 0: ThroughTheStore(data + 1, size - 1); break;
    case 1: LoadFrom(&s); break;
    default: LoadRecords(&s); break;
  }
  return 0;
}

#ifdef LMX_STATE_FUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return LLVMFuzzerTestState(data, size); }
#endif
