// Mapping pairs of the files of the fixture NTFS image, decoded, packed,
// stored and loaded as file properties, give the runs that The Sleuth Kit's
// istat lists for the same files. Host build only: it runs the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/file_properties.h"
#include "filesystem/ntfs/ntfs_attrlist.h"  // with the properties: one AttributeListEntry
#include "filesystem/ntfs/ntfs_record.h"
#include "filesystem/tests/memory_rsdata.h"
#include "platform/testsupport/testsupport.h"
#include "storage/ntfs_boot_sector.h"

namespace {

const uint64_t S = kSparseRunStart;

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs of the unnamed non-resident $DATA as "istat -r" lists them.
std::vector<DATA_RUN> IstatRuns(const std::string& image, int64_t record) {
  std::vector<DATA_RUN> runs;
  std::stringstream out(RunCommand("istat -r '" + image + "' " + std::to_string(record)));
  std::string line;
  bool in = false;
  while (std::getline(out, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      in = line.find("$DATA (128-") != std::string::npos && line.find("Name: N/A") != std::string::npos &&
           line.find("Non-Resident") != std::string::npos;
      continue;
    }
    if (!in) continue;
    unsigned long long start = 0, length = 0;
    if (std::sscanf(line.c_str(), " Starting address: %llu, length: %llu", &start, &length) == 2) {
      runs.push_back({start, length});
    } else if (std::sscanf(line.c_str(), " Starting address: X, length: %llu", &length) == 1 &&
               line.find("Sparse") != std::string::npos) {
      runs.push_back({S, length});
    } else if (line.find(':') != std::string::npos) {
      in = false;
    }
  }
  return runs;
}

class NtfsImage {
 public:
  bool Open(const std::string& path) {
    m_bytes = lmxtest::ReadFileBytes(path);
    if (m_bytes.size() < 512 || !m_boot.Assign(m_bytes.data())) return false;
    m_clusterBytes = 512ull * m_boot.GetSectorsPerCluster();
    m_recordBytes = m_boot.GetFileRecordSize();
    // The MFT's own runs, from record 0 at the boot sector's MFT cluster.
    const uint64_t at = m_boot.GetMftLcn() * m_clusterBytes;
    if (at + m_recordBytes > m_bytes.size()) return false;
    std::vector<uint8_t> rec(m_bytes.begin() + at, m_bytes.begin() + at + m_recordBytes);
    if (!ApplyNtfsFixups(rec.data(), m_recordBytes)) return false;
    std::vector<uint8_t> pairs;
    if (!UnnamedDataPairs(rec, &pairs)) return false;
    CNoneResidentNTFSDataRunList mft;
    DecodeMappingPairs(&mft, pairs.data(), static_cast<int>(pairs.size()));
    for (DATA_RUN* r = mft.GetFirstRun(); r; r = mft.GetNextRun()) m_mftRuns.push_back(*r);
    return !m_mftRuns.empty();
  }

  // A FILE record by number, its update sequence applied.
  bool Record(uint64_t number, std::vector<uint8_t>* out) {
    const uint64_t offset = number * m_recordBytes;
    uint64_t vcnBytes = 0;
    for (const DATA_RUN& r : m_mftRuns) {
      const uint64_t runBytes = r.count * m_clusterBytes;
      if (offset < vcnBytes + runBytes && r.start != S) {
        const uint64_t at = r.start * m_clusterBytes + (offset - vcnBytes);
        if (at + m_recordBytes > m_bytes.size()) return false;
        out->assign(m_bytes.begin() + at, m_bytes.begin() + at + m_recordBytes);
        return ApplyNtfsFixups(out->data(), m_recordBytes);
      }
      vcnBytes += runBytes;
    }
    return false;
  }

  uint64_t ClusterBytes() const { return m_clusterBytes; }

  // The mapping pairs of the first unnamed non-resident $DATA of a record,
  // and the clusters that its data size covers.
  bool UnnamedDataPairs(const std::vector<uint8_t>& rec, std::vector<uint8_t>* pairs,
                        uint64_t* dataClusters = nullptr) {
    for (int i = 0;; ++i) {
      const uint8_t* a = FindNtfsAttribute(rec.data(), NTFS_ATTR_DATA, i, m_recordBytes);
      if (!a) return false;
      if (IsNtfsAttributeNamed(a) || IsNtfsAttributeResident(a)) continue;
      int length = 0;
      const uint8_t* mp = GetNtfsMappingPairs(a, &length);
      if (!mp || length <= 0) return false;
      pairs->assign(mp, mp + length);
      if (dataClusters) *dataClusters = (GetNtfsDataSize(a) + m_clusterBytes - 1) / m_clusterBytes;
      return true;
    }
  }

 private:
  std::vector<uint8_t> m_bytes;
  CNTFSDBR m_boot;
  uint64_t m_clusterBytes = 0;
  int m_recordBytes = 0;
  std::vector<DATA_RUN> m_mftRuns;
};

TEST(NtfsImageRuns, MatchIstat) {
  if (!lmxtest::FixtureExists("ntfs.img")) GTEST_SKIP() << "no fixture image";
  const std::string image = lmxtest::FixturePath("ntfs.img");
  NtfsImage ntfs;
  ASSERT_TRUE(ntfs.Open(image));

  std::vector<int64_t> records = {0};  // $MFT itself
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest("ntfs.img"))
    if (e.kind == "file" && e.meta >= 0) records.push_back(e.meta);

  int compared = 0, fragmented = 0, sparse = 0;
  for (int64_t number : records) {
    SCOPED_TRACE("record " + std::to_string(number));
    std::vector<uint8_t> rec, pairs;
    ASSERT_TRUE(ntfs.Record(static_cast<uint64_t>(number), &rec));
    const std::vector<DATA_RUN> want = IstatRuns(image, number);
    uint64_t dataClusters = 0;
    if (!ntfs.UnnamedDataPairs(rec, &pairs, &dataClusters)) {
      EXPECT_TRUE(want.empty());  // resident or empty: istat lists no runs either
      continue;
    }
    ASSERT_FALSE(want.empty());

    // Decoded, packed into an NTFS properties object, stored, loaded and unpacked.
    CNoneResidentNTFSDataRunList decoded;
    DecodeMappingPairs(&decoded, pairs.data(), static_cast<int>(pairs.size()));
    std::unique_ptr<CNTFSFileProperties> props(NewNtfsFileProperties());
    NTFS_FILE_INFO info = {};
    info.packedRuns = PackRunList(&decoded);
    props->SetFileInfo(&info);
    MemoryRSData store;
    props->Save(&store);
    std::unique_ptr<CNTFSFileProperties> back(NewNtfsFileProperties());
    back->Load(&store);
    std::unique_ptr<IDataRunList> list(back->GetDataRunList());
    ASSERT_TRUE(list);
    std::vector<DATA_RUN> got;
    for (DATA_RUN* r = list->GetFirstRun(); r; r = list->GetNextRun()) got.push_back(*r);
    // istat lists the runs only as far as the data size reaches; the pairs
    // also hold the allocated clusters beyond it.
    std::vector<DATA_RUN> cut;
    uint64_t left = dataClusters;
    for (const DATA_RUN& r : got) {
      if (!left) break;
      cut.push_back({r.start, r.count < left ? r.count : left});
      left -= cut.back().count;
    }
    got.swap(cut);

    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].start, got[i].start) << "run " << i;
      EXPECT_EQ(want[i].count, got[i].count) << "run " << i;
    }
    // This program encodes runs the way the formatting tools wrote them.
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> encoded(EncodeMappingPairs(&decoded, &length));
    const size_t onDisk = MeasureMappingPairs(pairs.data(), pairs.size());
    EXPECT_EQ(std::vector<uint8_t>(pairs.begin(), pairs.begin() + onDisk),
              std::vector<uint8_t>(encoded.get(), encoded.get() + length));
    ++compared;
    if (want.size() >= 3) ++fragmented;
    for (const DATA_RUN& r : want) sparse += r.start == S;
  }
  EXPECT_GE(compared, 4);
  EXPECT_GE(fragmented, 2);  // fragmented.bin and frag-deleted.bin
  EXPECT_GE(sparse, 1);      // the compressed file's sparse runs
}

}  // namespace
