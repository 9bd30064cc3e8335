// Volumes assembled from image files reopen from a state file: an md array by
// its metadata, a logical volume over an array, and an array found without
// metadata by its stored shape; a member image missing at reopen is told and,
// where the level allows, the volume reads degraded. The members are the
// make-raid fixtures (every superblock checked by mdadm --examine).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "filesystem/ext2/ext2_tree_builder.h"
#include "platform/testsupport/testsupport.h"
#include "filesystem/rsdata_io.h"
#include "recovery/assembled_volumes.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "storage/testing/memory_device.h"
#include "storage/volumes/md_parameter_search.h"
#include "storage/volumes/stacked_volume_collection.h"

namespace {

// The fixture folder, made first when it is missing; empty when the tools
// are missing (outside CI).
std::string MakeRaidDir(int* status) {
  // With the variable unset, the script is looked for under the current directory, so the tests
  // then have to run from the source root.
  const char* source = std::getenv("LMX_SOURCE_DIR");
  const std::string command = std::string("bash '") + (source ? source : ".") + "/tests/fixtures/raid-fixtures'";
  // A failed popen leaves *status as it was. For g_raidStatus that is 0, and because 0 is not 77,
  // REQUIRE_RAID_FIXTURES reports a failure instead of a skip.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char line[4096] = {};
  // The script's first output line is the fixture folder. It has to be read before pclose, which
  // closes the stream.
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  // pclose gives a wait status, not an exit code, hence the macros on the next line. A script
  // ended by a signal has no exit code and counts as 1, a failure.
  const int s = pclose(p);
  *status = WIFEXITED(s) ? WEXITSTATUS(s) : 1;
  // The line ending is cut off because callers append "/" and a file name to the folder.
  std::string dir = read ? line : "";
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  // A printed folder counts only when the script ended with 0, so a half-made set is not used.
  return *status == 0 ? dir : "";
}

// Exit status of the fixture script. It is set while RaidDir() first runs, so it means something
// only after that call; the macro below keeps this order.
int g_raidStatus = 0;
// The function-local static runs the script once per process. Later calls return the same folder,
// or the same empty string after a failure, without trying again.
std::string RaidDir() {
  static const std::string dir = MakeRaidDir(&g_raidStatus);
  return dir;
}

// FAIL and GTEST_SKIP both return from the enclosing function, so this belongs directly in a test
// body, before anything touches the fixtures. Exit code 77 from the script means skip; any other
// code with an empty folder fails the test.
#define REQUIRE_RAID_FIXTURES()                                              \
  do {                                                                       \
    if (RaidDir().empty()) {                                                 \
      if (g_raidStatus != 77) FAIL() << "making the RAID fixtures failed";   \
      GTEST_SKIP() << "no RAID fixtures: a tool make-raid needs is missing"; \
    }                                                                        \
  } while (0)

// The members as links in a folder of their own, so that one can go away.
std::vector<std::string> LinkMembers(const std::string& tag, const std::vector<std::string>& names) {
  // File names are appended to this folder without a separator, so MakeTempDir has to return it
  // with one at the end.
  const std::string dir = lmxtest::MakeTempDir(tag);
  std::vector<std::string> paths;
  for (const std::string& n : names) {
    const std::string link = dir + n;
    // symlink fails when the name exists, so a link left by an earlier run has to go first.
    std::remove(link.c_str());
    // Tests remove these links to make a member vanish; the fixture behind the link stays for the
    // next test.
    EXPECT_EQ(0, symlink((RaidDir() + "/" + n).c_str(), link.c_str()));
    paths.push_back(link);
  }
  return paths;
}

// As the window assembles the images chosen together.
std::vector<StackedVolume> Assemble(const std::vector<std::string>& paths, bool search) {
  // Two views of the same images: members collects the candidates AddImageCandidates finds, for
  // assembling by metadata, while whole holds each image in full, for the search that goes without
  // metadata.
  std::vector<StackedMember> members, whole;
  std::vector<std::shared_ptr<IStorageDevice>> images;
  for (const std::string& p : paths) {
    std::string problem;
    std::shared_ptr<IStorageDevice> image(OpenDiskImageFile(p.c_str(), &problem));
    EXPECT_TRUE(image) << problem;
    // The failed expectation has already marked the test; skipping the image keeps a null device
    // out of both lists.
    if (!image) continue;
    AddImageCandidates(image, p, &members);
    whole.push_back({image, p});
    images.push_back(image);
  }
  std::vector<StackedVolume> volumes;
  if (search)
    AssembleSearchedArray(whole, kMdSearchAnyLevel, &volumes, nullptr, 1);
  else
    AssembleStackedVolumes(members, &volumes);
  // Runs last because it works on the finished volumes. The paths given here are the ones the
  // tests later remove and look for in the reopening note.
  AttachAssembledRecipes(&volumes, paths, images);
  return volumes;
}

// Gives null when no volume has the name, so callers assert on the result before using it.
std::shared_ptr<IStorageDevice> Named(const std::vector<StackedVolume>& volumes, const std::string& name) {
  for (const StackedVolume& v : volumes)
    if (v.name == name) return v.device;
  return nullptr;
}

// Reads the whole volume into memory with one call, which suits small fixtures. A failed read
// gives a word that no hex digest can equal, so comparing it with a real hash fails.
std::string Sha256Of(IStorageDevice* d) {
  std::vector<uint8_t> bytes(size_t(d->GetTotalSectors()) * kSectorSize);
  if (!d->ReadSectors(bytes.data(), 0, d->GetTotalSectors())) return "unreadable";
  return lmxtest::Sha256Hex(bytes);
}

// The plain volume's hash that arrays.tsv gives for the case.
std::string WantedSha256(const std::string& name) {
  // Looks for the row whose first tab-separated field is the case name and returns its fourth
  // field. An unknown name gives an empty string, which matches no hash.
  std::ifstream f(RaidDir() + "/arrays.tsv");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    // Fresh strings for each line, so the missing fields of a short line stay empty instead of
    // keeping values from the line before.
    std::string fields[6];
    for (std::string& x : fields) std::getline(in, x, '\t');
    if (fields[0] == name) return fields[3];
  }
  return "";
}

// Files and bytes of the ext tree the volume holds.
std::string TreeSummary(IStorageDevice* d) {
  // The summary is a cheap check that the file system can be walked, beside the hash of the raw
  // bytes. "no tree" is a marker that callers test for, since two failed walks would otherwise
  // compare equal.
  Ext2TreeBuilder builder;
  CFileSystemNode* root = BuildExt2FileTree(d, nullptr, &builder);
  if (!root) return "no tree";
  // The text is built before FreeFileTree, as the counts live in the root node.
  const std::string text = std::to_string(root->m_summary.files) + " files, " + std::to_string(root->m_summary.bytes);
  FreeFileTree(root);
  return text;
}

// A disk row of partition recovery over the volume, saved and loaded in a
// run where no row is open; *note gets what the reopening said.
std::shared_ptr<IStorageDevice> ThroughDiskReference(IStorageDevice* device, const std::string& title,
                                                     const std::string& tag, const std::function<void()>& between,
                                                     std::string* note) {
  // The row is a plain struct, zeroed so that fields not set here are saved with defined values.
  DISK_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  row.nKind = DISK_ROW_IMAGE;
  // The empty deleter makes this a borrowed pointer: deleting the wrapper below leaves the
  // caller's device alive.
  row.pDevice = new CSharedStorageDevice(std::shared_ptr<IStorageDevice>(device, [](IStorageDevice*) {}));
  // Title and path both carry the volume's name, not the path of an image file, so the reopening
  // cannot simply open a file named by the row.
  std::snprintf(row.image.szTitle, sizeof row.image.szTitle, "%s", title.c_str());
  std::snprintf(row.image.szImagePath, sizeof row.image.szImagePath, "%s", title.c_str());
  const std::string path = lmxtest::MakeTempDir(tag) + "state.rdf";
  {
    // The block ends the writer's life before the same file is opened for reading.
    CRSDataEx w(RS_MODE_WRITE);
    EXPECT_TRUE(w.Open(path.c_str(), true));
    EXPECT_TRUE(w.SetVersion(1));
    SaveDiskReference(&row, &w);
    w.Close();
  }
  delete row.pDevice;
  // Called between saving and loading: the file is written while all members exist, and the loader
  // is the first to meet the gap.
  between();
  CRSDataEx r(RS_MODE_READ);
  EXPECT_TRUE(r.Open(path.c_str(), false));
  DiskRowList disks;
  DiskImageRows images;
  // disks is empty, so there is no open row that could be reused and the device has to be built
  // again from the file.
  DISK_DEVICE_INFO* back = LoadDiskReference(&r, &disks, &images);
  r.Close();
  *note = TakeAssembledReopenNote();
  // Null means the volume could not be reopened. The note has been taken by then, so the caller
  // can still check the reason.
  if (!back) return nullptr;
  EXPECT_STREQ(back->image.szTitle, title.c_str());
  // The row owns its device; the test keeps it past the row.
  std::shared_ptr<IStorageDevice> device2(back->pDevice);
  // Frees the rows themselves. The device has passed to device2, and back must not be used after
  // this loop.
  for (DISK_DEVICE_INFO* i : images) delete i;
  return device2;
}

// An empty tsv skips the comparison with the fixture table; the reopened volume is still held
// against the hash taken before saving. degraded is matched as the beginning of a longer text, so
// the searched array can leave the member's number open with "degraded: member".
struct ReopenCase {
  const char* tsv;     // the case in arrays.tsv (or the plain volume's case for a bare array)
  const char* volume;  // its name
  std::vector<std::string> members;
  bool search;           // found without metadata
  int goneMember;        // the member whose image goes before the reopening (-1: none)
  const char* degraded;  // what the note then says
};

}  // namespace

// Each case assembles its images, records the hash and the tree summary, sends the volume through
// a state file while one link may be removed, and expects the same bytes and files back, along
// with a note that fits the loss.
TEST(AssembledVolumeState, ReopensFromTheStateFileAsThePlainVolume) {
  REQUIRE_RAID_FIXTURES();
  // The first case loses nothing and must reopen without a note. The others lose the member at
  // index 2, 1, 0 and 3 in turn. For the logical volume the note names the array below it,
  // md/nas-md2, since that is where the member is missing.
  const ReopenCase cases[] = {
      {"r5-1.2", "md/r5-1.2", {"r5-1.2-0.img", "r5-1.2-1.img", "r5-1.2-2.img", "r5-1.2-3.img"}, false, -1, ""},
      {"r5-1.2",
       "md/r5-1.2",
       {"r5-1.2-0.img", "r5-1.2-1.img", "r5-1.2-2.img", "r5-1.2-3.img"},
       false,
       2,
       "degraded: member 2 missing"},
      {"nas-lvm-on-raid5",
       "nasvg/data",
       {"nas-md2-0.img", "nas-md2-1.img", "nas-md2-2.img", "nas-md2-3.img"},
       false,
       1,
       "md/nas-md2 degraded: member 1 missing"},
      {"r1-1.2", "md/r1-1.2", {"r1-1.2-0.img", "r1-1.2-1.img"}, false, 0, "degraded: member 0 missing"},
      {"",
       "md/found",
       {"bare-r5-ext4-0.img", "bare-r5-ext4-1.img", "bare-r5-ext4-2.img", "bare-r5-ext4-3.img"},
       true,
       3,
       "degraded: member"},
  };
  // Numbers the temporary folders so that cases do not share them. It is raised while the links
  // are made, so the first case uses assembled0 for its links and assembled-state1 for its file.
  int n = 0;
  for (const ReopenCase& c : cases) {
    SCOPED_TRACE(std::string(c.volume) + " without member " + std::to_string(c.goneMember));
    const std::vector<std::string> paths = LinkMembers("assembled" + std::to_string(n++), c.members);
    const std::vector<StackedVolume> volumes = Assemble(paths, c.search);
    std::shared_ptr<IStorageDevice> device = Named(volumes, c.volume);
    ASSERT_TRUE(device);
    // Taken while all members are present, so a degraded volume matches it only if the missing
    // member's data is rebuilt correctly.
    const std::string before = Sha256Of(device.get());
    if (c.tsv[0]) {
      EXPECT_EQ(before, WantedSha256(c.tsv));
    }
    const std::string tree = TreeSummary(device.get());
    // Without this, two volumes that both lack a readable tree would pass the comparison further
    // down.
    ASSERT_NE(tree, "no tree");
    std::string note;
    std::shared_ptr<IStorageDevice> back = ThroughDiskReference(
        device.get(), c.volume, "assembled-state" + std::to_string(n),
        [&] {
          // Removes the link and leaves the fixture, at a point where the state file is already
          // written.
          if (c.goneMember >= 0) std::remove(paths[size_t(c.goneMember)].c_str());
        },
        &note);
    ASSERT_TRUE(back) << note;
    EXPECT_EQ(Sha256Of(back.get()), before);
    EXPECT_EQ(TreeSummary(back.get()), tree);
    if (c.goneMember < 0) {
      EXPECT_EQ(note, "");
    } else {
      // The note must give the full path of the missing image, so the user can tell which file to
      // bring back.
      EXPECT_NE(note.find("these member images are missing or do not open: " + paths[size_t(c.goneMember)]),
                std::string::npos)
          << note;
      EXPECT_NE(note.find("It is read without them (" + std::string(c.degraded)), std::string::npos) << note;
    }
  }
}

// The same round trip through SaveVolumeReference and LoadVolumeReference, with all members in
// place, so the note has to stay empty.
TEST(AssembledVolumeState, TheCompleteRecoveryRowOfAnArrayReopens) {
  // Page 2's row over an assembled volume: a raw-image row named by the volume.
  REQUIRE_RAID_FIXTURES();
  const std::vector<std::string> paths =
      LinkMembers("assembled-volume", {"r5-1.2-0.img", "r5-1.2-1.img", "r5-1.2-2.img", "r5-1.2-3.img"});
  const std::vector<StackedVolume> volumes = Assemble(paths, false);
  std::shared_ptr<IStorageDevice> device = Named(volumes, "md/r5-1.2");
  ASSERT_TRUE(device);
  PARTITION_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  row.nKind = VOLUME_ROW_RAW_IMAGE;
  // This wrapper shares ownership, so deleting it after the save drops one reference and device
  // can still be hashed for the comparison at the end.
  row.pDevice = new CSharedStorageDevice(device);
  std::snprintf(VolumeImageTitle(&row), kRowTextSize, "md/r5-1.2");
  std::snprintf(VolumeImagePath(&row), kRowTextSize, "md/r5-1.2");
  const std::string path = lmxtest::MakeTempDir("assembled-volume-state") + "state.rdf";
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), true));
    ASSERT_TRUE(w.SetVersion(1));
    SaveVolumeReference(&row, &w);
    w.Close();
  }
  delete row.pDevice;
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  VolumeImageRows images;
  CCollectedPartitionDeviceInfoList volumeRows;
  PARTITION_DEVICE_INFO* back = LoadVolumeReference(&images, &volumeRows, &r);
  r.Close();
  // The note is checked before the row, so a failed reopening shows its reason even though the
  // next assertion ends the test.
  EXPECT_EQ("", TakeAssembledReopenNote());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(uint32_t(VOLUME_ROW_RAW_IMAGE), uint32_t(back->nKind));
  EXPECT_STREQ("md/r5-1.2", VolumeImageTitle(back));
  EXPECT_EQ(Sha256Of(device.get()), Sha256Of(back->pDevice));
  // The loaded device and its row are freed separately, the device first, while the row still
  // holds the pointer.
  delete back->pDevice;
  delete back;
}

// Loses two of the four members. The cases above show that this array reads degraded with one
// gone; with two gone it must give no device at all and name both files.
TEST(AssembledVolumeState, TooManyMembersGoneIsToldAndNothingIsRead) {
  REQUIRE_RAID_FIXTURES();
  const std::vector<std::string> paths =
      LinkMembers("assembled-gone", {"r5-1.2-0.img", "r5-1.2-1.img", "r5-1.2-2.img", "r5-1.2-3.img"});
  const std::vector<StackedVolume> volumes = Assemble(paths, false);
  std::shared_ptr<IStorageDevice> device = Named(volumes, "md/r5-1.2");
  ASSERT_TRUE(device);
  std::string note;
  std::shared_ptr<IStorageDevice> back = ThroughDiskReference(
      device.get(), "md/r5-1.2", "assembled-gone-state",
      [&] {
        // Members 1 and 3 go, so the note has to list two paths that are not neighbours, in member
        // order, and repeat their numbers in the reason.
        std::remove(paths[1].c_str());
        std::remove(paths[3].c_str());
      },
      &note);
  // A null device is the wanted result: a volume with holes must not be passed off as readable.
  EXPECT_FALSE(back);
  EXPECT_NE(note.find("md/r5-1.2: these member images are missing or do not open: " + paths[1] + ", " + paths[3]),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("It cannot be read (not read: too many members missing (1, 3))"), std::string::npos) << note;
}

// Saves a list of two rows, one without a device and one over the assembled array, and expects the
// chosen row and the array's bytes back after loading against one member's image.
TEST(AssembledVolumeState, LostPartitionRowsOfAssembledVolumesReopen) {
  // Page 4's rows after the search on one member: the member, then the array.
  REQUIRE_RAID_FIXTURES();
  const std::vector<std::string> paths =
      LinkMembers("assembled-rows", {"r5-1.2-0.img", "r5-1.2-1.img", "r5-1.2-2.img", "r5-1.2-3.img"});
  const std::vector<StackedVolume> volumes = Assemble(paths, false);
  std::shared_ptr<IStorageDevice> device = Named(volumes, "md/r5-1.2");
  ASSERT_TRUE(device);
  // The hash is kept as text because the test gives up its own device pointer before loading.
  const std::string before = Sha256Of(device.get());
  LostPartitionList list;
  // The order matters: the assembled row comes last, so list.back() is both the row with a device
  // and the one saved as chosen.
  for (uint32_t source : {uint32_t(kLostFromMdSuperblock), uint32_t(kLostFromAssembly)}) {
    LOST_PARTITION_INFO* p = new LOST_PARTITION_INFO;
    std::memset(p, 0, sizeof *p);
    p->llSectorCount = source == kLostFromAssembly ? device->GetTotalSectors() : 18432;
    p->fsType = source == kLostFromAssembly ? FS_EXT4 : FS_UNKNOWN;
    p->nSource = source;
    // The member row keeps the null pointer from memset, and it must come back null as well.
    if (source == kLostFromAssembly) p->pDevice = new CSharedStorageDevice(device);
    list.push_back(p);
  }
  const std::string path = lmxtest::MakeTempDir("assembled-rows-state") + "state.rdf";
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), true));
    ASSERT_TRUE(w.SetVersion(1));
    SavePartitionList(&w, list, list.back());
    w.Close();
  }
  FreeLostPartitionList(&list);
  device.reset();
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  std::string problem;
  // The list is loaded against the first member, as if that disk had been searched; the array row
  // still has to find its other members through the state file.
  std::unique_ptr<IStorageDevice> member(OpenDiskImageFile(paths[0].c_str(), &problem));
  ASSERT_TRUE(member);
  LostPartitionList back;
  LOST_PARTITION_INFO* chosen = nullptr;
  LoadPartitionList(&back, &chosen, member.get(), &r);
  r.Close();
  EXPECT_EQ("", TakeAssembledReopenNote());
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(nullptr, back.front()->pDevice) << "a member row reads nothing";
  // The choice has to come back as a pointer into the new list, since the saved rows were freed
  // before loading.
  EXPECT_EQ(back.back(), chosen);
  ASSERT_NE(nullptr, back.back()->pDevice);
  EXPECT_EQ(before, Sha256Of(back.back()->pDevice));
  FreeLostPartitionList(&back);
}

// Writes three sections in turn and reads them back in the same order, with the first one failing
// to give a row.
TEST(AssembledVolumeState, AFileWithoutThemLoadsEverySectionAsBefore) {
  // An image row whose file is gone, then lost partitions, as files written
  // before assembled volumes were kept: looking for a recipe fails nothing later.
  const std::string path = lmxtest::MakeTempDir("assembled-none") + "state.rdf";
  {
    CRSDataEx w(RS_MODE_WRITE);
    ASSERT_TRUE(w.Open(path.c_str(), true));
    ASSERT_TRUE(w.SetVersion(1));
    DISK_DEVICE_INFO row;
    std::memset(&row, 0, sizeof row);
    row.nKind = DISK_ROW_IMAGE;
    // No pDevice is set, so this row has a file path and no assembled volume behind it.
    std::snprintf(row.image.szImagePath, sizeof row.image.szImagePath, "/nowhere/gone.img");
    SaveDiskReference(&row, &w);
    LostPartitionList list;
    LOST_PARTITION_INFO* p = new LOST_PARTITION_INFO;
    std::memset(p, 0, sizeof *p);
    p->llStartSector = 2048;
    p->llSectorCount = 100;
    p->fsType = FS_EXT4;
    list.push_back(p);
    SavePartitionList(&w, list, p);
    FreeLostPartitionList(&list);
    // A small section with a known value at the end. Reading 7 back shows that the failed disk row
    // left the reader able to find what follows.
    w.BeginSection(kFileTreeSection);
    rsio::PutU32(&w, 7);
    w.EndSection();
    w.Close();
  }
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  DiskRowList disks;
  DiskImageRows images;
  EXPECT_EQ(nullptr, LoadDiskReference(&r, &disks, &images));
  // A missing plain image is no assembled volume, so it must not leave a note.
  EXPECT_EQ("", TakeAssembledReopenNote());
  MemoryDevice disk(4096);
  LostPartitionList back;
  LOST_PARTITION_INFO* chosen = nullptr;
  // One partition was saved, and the result is 1 although the disk row before it could not be
  // loaded.
  EXPECT_EQ(1, LoadPartitionList(&back, &chosen, &disk, &r));
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(2048u, uint64_t(back.front()->llStartSector));
  r.BeginSection(kFileTreeSection);
  EXPECT_EQ(7u, rsio::GetU32(&r));
  r.EndSection();
  r.Close();
  FreeLostPartitionList(&back);
}

// Values from a state file must be checked before an array is built from them. Both rounds carry
// the excessive member count; the second adds the unknown kind.
TEST(AssembledVolumeState, AStoredRecipeOutOfRangeIsRefused) {
  // A shape of more members than any array has, and a kind no run wrote.
  for (uint32_t kind : {2u, 9u}) {
    const std::string path = lmxtest::MakeTempDir("assembled-hostile") + "recipe.rdf";
    {
      CRSDataEx w(RS_MODE_WRITE);
      ASSERT_TRUE(w.Open(path.c_str(), true));
      ASSERT_TRUE(w.SetVersion(1));
      w.BeginSection(kAssembledDiskSection);
      AssembledVolumeRecipe r;
      r.kind = kind;
      r.name = "md/x";
      r.geometry.raidDisks = 100000;
      WriteAssembledRecipe(&w, r);
      w.EndSection();
      w.Close();
    }
    CRSDataEx r(RS_MODE_READ);
    ASSERT_TRUE(r.Open(path.c_str(), false));
    r.BeginSection(kAssembledDiskSection);
    AssembledVolumeRecipe back;
    // The refusal is an exception thrown while the section is open, so no EndSection follows, just
    // Close.
    EXPECT_THROW(ReadAssembledRecipe(&r, &back), IRSException);
    r.Close();
  }
}

#endif  // the fixtures are made by Linux tools
