// The sections of the recovery-state file: trees built from the fixture images
// through a real file, the chosen device found again in a later run, the scan
// state and lost partitions, and damaged sections that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "filesystem/ext2/ext2_tree_builder.h"
#include "filesystem/fat/fat_tree_builder.h"
#include "filesystem/ntfs/ntfs_volume_builder.h"
#include "filesystem/tests/memory_rsdata.h"
#include "platform/testsupport/testsupport.h"
#include "recovery/compressor.h"
#include "recovery/disk_image.h"
#include "recovery/file_saver.h"
#include "recovery/rsdata.h"
#include "recovery/state_sections.h"
#include "recovery/tests/silent_compress_callback.h"
#include "storage/images/virtual_disk.h"
#include "storage/partition_device.h"
#include "storage/testing/ldm_fixture_groups.h"
#include "storage/testing/ldm_image_builder.h"
#include "storage/testing/scripted_device_io.h"
#include "storage/volume_device.h"

// A copy of a packed member: gtest would bind a misaligned reference to it.
#define V(x) (static_cast<decltype(x)>(x))

namespace {

uint32_t Get32Of(const std::vector<uint8_t>& b, size_t at);

// ---- Trees ----

CFileSystemNode* MakeRoot() {
  // The record is zeroed first, so the size, times and state that are not set here read as 0 and
  // the holder's text stays the same from run to run. nameLength counts the four letters of "Root"
  // without the terminator and has to follow the name if that changes.
  MY_FILE_PROPERTIES rec;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.name, "Root");
  rec.nameLength = 4;
  rec.attributes = FILE_ATTR_DIRECTORY;
  CFileSystemNode* root = NewFileSystemNode();
  root->m_properties = CPlainFileProperties::Create(&rec);
  return root;
}

// Picks the builder by file name. Any name other than the two tested ends up in the ext builder,
// which is how "ext3-256.img" gets there, so an image of a further file system needs its own
// branch here before it joins the parameter list.
CFileSystemNode* BuildTree(const std::string& image, IStorageDevice* device) {
  if (image == "ntfs.img") {
    NtfsTreeBuildParams params;
    return BuildNtfsFileTree(params, device, nullptr);
  }
  if (image == "fat32.img") {
    FatQuickBuildParams params;
    return BuildFatFileTreeQuick(nullptr, MakeFatQuickBuildRecord(FS_FAT32), device, &params, TRUE);
  }
  Ext2TreeBuilder builder;
  return BuildExt2FileTree(device, nullptr, &builder);
}

// Writes one node as one line of text. Trees are compared through this text, so a field takes part
// in the round-trip checks just when it is printed here; a new stored field should be added to the
// line. File-system nodes get a prefix with start sector, cluster size, type, label and totals.
void DescribeNode(CFileNode* n, std::ostream& out) {
  if (n->IsFileSystemNode()) {
    CFileSystemNode* fs = static_cast<CFileSystemNode*>(n);
    // A null label is printed as an empty one, since streaming a null char pointer is not allowed.
    out << "fs " << fs->m_startSector << "/" << fs->m_sectorsPerCluster << " t" << fs->m_fsType << " ["
        << (fs->GetLabel() ? fs->GetLabel() : "") << "] " << fs->m_summary.files << " " << fs->m_summary.bytes
        << " | ";
  }
  IFileProperties* p = n->m_properties;
  // The three times are printed as their raw low and high halves, with no conversion, so a change
  // of a single tick shows up in the comparison.
  FILETIME c, w, a;
  p->GetCreationTime(&c);
  p->GetLastWriteTime(&w);
  p->GetLastAccessTime(&a);
  out << p->GetPropertiesType() << " '" << p->GetName() << "' " << p->GetNameLength() << " " << p->GetSize() << " a"
      << p->GetAttributes() << " s" << p->GetState() << " t" << c.dwLowDateTime << "." << c.dwHighDateTime << ","
      << w.dwLowDateTime << "." << w.dwHighDateTime << "," << a.dwLowDateTime << "." << a.dwHighDateTime;
  // The run list is handed over to the caller, and the smart pointer frees it. A null list means
  // there are no runs to print, and the line then ends after the times.
  std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
  if (runs) {
    out << " runs(k" << runs->GetType() << " o" << runs->GetResidentOffset() << ")";
    // Each run appears as start+count: a run of 3 clusters from cluster 100 is printed as "100+3".
    // The far-volume test searches for texts of this form.
    for (DATA_RUN* r = runs->GetFirstRun(); r; r = runs->GetNextRun()) out << " " << r->start << "+" << r->count;
  }
  out << "\n";
}

// Every node below the root breadth first, children in sibling order, and the
// root's own record (its properties are the plain "Root" holder).
std::string Describe(CFileNode* root) {
  // The root is cast without a check, so the caller has to pass a file-system node, as MakeRoot
  // and LoadFileTree give it.
  std::ostringstream out;
  CFileSystemNode* fs = static_cast<CFileSystemNode*>(root);
  out << "root " << fs->m_startSector << "/" << fs->m_sectorsPerCluster << " t" << fs->m_fsType << "\n";
  // This vector is both the work queue and the record of the walk: nodes are appended and none is
  // taken out. It is read by index because push_back may move the storage and would leave an
  // iterator or a reference dangling.
  std::vector<CFileNode*> queue;
  for (CFileNode* c = root->m_firstChild; c; c = c->m_nextSibling) queue.push_back(c);
  for (size_t i = 0; i < queue.size(); ++i) {
    CFileNode* n = queue[i];
    // The parent's name goes in front of each node, so a node that came back under the wrong
    // folder changes the text even if its own record is intact. Direct children of the root print
    // "root" instead of a name.
    out << "@" << (n->m_parent == root ? std::string("root") : n->m_parent->m_properties->GetName()) << " ";
    DescribeNode(n, out);
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) queue.push_back(c);
  }
  return out.str();
}

// Notes each position reported and counts the questions about cancelling. Every method answers 0,
// so a save or load that uses it runs to its end.
class RecordingProgress : public IDIRBuildCallback {
 public:
  std::vector<int> positions;
  int cancelChecks = 0;
  int Begin(const char*, int) override { return 0; }
  int Step(int) override { return 0; }
  int SetPos(int pos) override {
    positions.push_back(pos);
    return 0;
  }
  int End() override { return 0; }
  int CheckCancel() override {
    ++cancelChecks;
    return 0;
  }
};

// Saves the tree as a state file of version 2 in a fresh temporary folder and answers its path.
// Failures are reported with EXPECT because the ASSERT macros return without a value and cannot
// stand in a function that returns a string.
std::string SaveTreeFile(CFileSystemNode* root, const std::string& tag, IDIRBuildCallback* progress) {
  const std::string path = lmxtest::MakeTempDir(tag) + "tree.rdf";
  CRSDataEx w(RS_MODE_WRITE);
  EXPECT_TRUE(w.Open(path.c_str(), true));
  EXPECT_TRUE(w.SetVersion(2));
  EXPECT_EQ(1, SaveFileTree(&w, root, progress));
  // Closed before the path is handed out, so the reader that opens it next finds a finished file.
  w.Close();
  return path;
}

// Loads a tree in a new reader, as a later run would. A store exception becomes a null result,
// with its error code in *code if the caller gave one; the reader is closed on both ways out. The
// caller frees the tree with FreeLoadedFileTree.
CFileSystemNode* LoadTreeFile(const std::string& path, IDIRBuildCallback* progress, int* code = nullptr) {
  CRSDataEx r(RS_MODE_READ);
  EXPECT_TRUE(r.Open(path.c_str(), false));
  try {
    CFileSystemNode* root = LoadFileTree(&r, progress);
    r.Close();
    return root;
  } catch (const IRSException& e) {
    if (code) *code = e.GetErrorCode();
    r.Close();
    return nullptr;
  }
}

// Cuts at the last slash: "docs/a/b.txt" gives "b.txt", and a path without a slash comes back
// whole. Manifest paths are full paths while tree nodes carry just the last part, so both sides
// meet on this name.
std::string BaseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Saves every file whose name, size and state are unique in the tree and
// checks its hash against the manifest; answers how many were checked.
int SaveAndHash(CFileNode* root, IStorageDevice* device, const std::string& image) {
  // Name, size and whether the file is deleted. The same name may occur in several folders, so
  // each key keeps a list of nodes, and one with more than one node cannot be tied to a single
  // manifest entry.
  typedef std::tuple<std::string, uint64_t, bool> Key;
  std::map<Key, std::vector<CFileNode*>> nodes;
  // Depth first with an explicit stack. The order does not matter, as the nodes are gathered under
  // their keys before any of them is used.
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    for (CFileNode* c = n->m_firstChild; c; c = c->m_nextSibling) stack.push_back(c);
    IFileProperties* p = n->m_properties;
    // Folders have no contents to hash. Their children were pushed before this test, so skipping
    // the folder does not lose what is below it.
    if (p->GetAttributes() & FILE_ATTR_DIRECTORY) continue;
    // Bit 0 of the state stands for a deleted file here; the manifest's "deleted" is matched
    // against it.
    nodes[Key(p->GetName(), p->GetSize(), (p->GetState() & 1) != 0)].push_back(n);
  }
  const std::string dir = lmxtest::MakeTempDir("tree-hash");
  int checked = 0;
  for (const lmxtest::ManifestEntry& e : lmxtest::ReadManifest(image)) {
    if (e.kind != "file") continue;
    const bool deleted = e.state == "deleted";
    // A deleted file whose data the manifest does not call intact has no hash that its recovered
    // bytes must meet.
    if (deleted && !e.intact) continue;
    auto it = nodes.find(Key(BaseName(e.path), e.size, deleted));
    // Files that are not found, or are found more than once, are passed over without a failure.
    // The count that is returned is therefore part of the check: the caller asks for at least
    // five.
    if (it == nodes.end() || it->second.size() != 1) continue;
    // The output is named by the running number (f0, f1 and so on), so names from the image, which
    // may repeat or hold characters the host refuses, do not reach the host's file system.
    const std::string out = dir + "f" + std::to_string(checked);
    FILE_SAVE_CONTEXT ctx{nullptr, device, 0, 1, false, 0};
    EXPECT_EQ(SAVE_OK, SaveFileData(&ctx, it->second[0], out.c_str())) << e.path;
    EXPECT_EQ(e.sha256, lmxtest::Sha256Hex(lmxtest::ReadFileBytes(out))) << e.path;
    ++checked;
  }
  return checked;
}

// One run of the tree test per image name; the names are given where the suite is instantiated.
class TreeOnImage : public ::testing::TestWithParam<const char*> {};

// ---- Devices ----

void Put32(uint8_t* p, uint32_t v) {
  // Lowest byte first on any host: 0x12345678 is stored as 78 56 34 12. The scripted replies
  // imitate little-endian Windows structures.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32Of(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened to unsigned 32 bits before the shift. Without that, a byte of 0x80 or
  // more moved up by 24 would run into the sign bit of int. The caller must have four bytes from
  // at onwards.
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
// Stores the low 16 bits; anything above them is dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The doubled backslashes give the device path \\.\PHYSICALDRIVE0 for n = 0. The same text is the
// key of the scripted device, so each script and lookup has to go through this function.
std::string DiskPath(int n) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(n); }

// A storage device descriptor as a raw reply: total size at 4, offset of the vendor text at 12,
// offset of the product text at 16 and the bus type at 28. The buffer starts as zeros, which also
// end the two texts, so the vendor must stay below 100 characters to keep clear of the product at
// 200.
std::vector<uint8_t> Descriptor(uint32_t bus, const char* vendor, const char* product) {
  std::vector<uint8_t> d(551, 0);
  Put32(&d[0], 40);
  Put32(&d[4], 551);
  Put32(&d[28], bus);
  Put32(&d[12], 100);
  std::memcpy(&d[100], vendor, std::strlen(vendor));
  Put32(&d[16], 200);
  std::memcpy(&d[200], product, std::strlen(product));
  return d;
}

// Scripts disk number n so that it reads from the image file and reports a fitting geometry,
// length and descriptor. The vendor and product belong to the image, not to the number, so a disk
// keeps its description when the numbers are swapped.
void ScriptDisk(ScriptedDeviceIo& io, int n, const std::string& image, const char* vendor, const char* product) {
  ScriptedDevice& d = io.Device(DiskPath(n));
  d.imagePath = image;
  // Opened at its end, so tellg answers the size of the file straight away.
  std::ifstream f(image, std::ios::binary | std::ios::ate);
  const uint64_t bytes = uint64_t(f.tellg());
  d.hasGeometry = true;
  std::memset(&d.geometry, 0, sizeof d.geometry);
  // Cylinders of 16 * 63 = 1008 sectors, rounded down. A disk of 204,800 sectors gets 203
  // cylinders, which cover 204,624 of them; the last 176 are known just through the exact length
  // set below.
  d.geometry.Cylinders.QuadPart = int64_t(bytes / 512 / (16 * 63));
  d.geometry.TracksPerCylinder = 16;
  d.geometry.SectorsPerTrack = 63;
  d.geometry.BytesPerSector = 512;
  d.geometry.MediaType = FixedMedia;
  d.hasLength = true;
  d.lengthBytes = bytes;
  d.hasDescriptor = true;
  d.descriptor = Descriptor(3, vendor, product);
}

// Builds a drive layout reply from pairs of start sector and partition number: a header of 48
// bytes with the count at 4, then 144 bytes per partition. The pair {2048, 1} as first entry puts
// the byte offset 1,048,576 at 56 and the number 1 at 72; fields that are not set stay zero.
std::vector<uint8_t> LayoutEx(const std::vector<std::pair<uint64_t, uint32_t>>& parts) {
  std::vector<uint8_t> b(48 + 144 * parts.size(), 0);
  Put32(&b[4], uint32_t(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    Put64(&b[48 + 144 * i + 8], parts[i].first * 512);
    Put32(&b[48 + 144 * i + 24], parts[i].second);
  }
  return b;
}

// Answers mount manager queries from a table that leads from a partition's device name to its
// drive-letter link. The handler keeps its own copy of the table, because it is called long after
// this function has returned.
void ScriptMountManager(ScriptedDeviceIo& io, std::map<std::string, std::string> links) {
  io.Device("\\\\.\\MountPointManager").handlers[kIoctlMountmgrQueryPoints] =
      [links](const std::vector<uint8_t>& in, uint8_t* out, DWORD, DWORD* returned) -> BOOL {
    // The query holds the length of the name in bytes at 20 and the name itself at 24 in 16-bit
    // characters. Taking the low byte of each pair is enough for the plain ASCII names of the
    // table.
    std::string name;
    uint32_t len = in[20] | (in[21] << 8);
    for (uint32_t i = 0; i < len; i += 2) name += char(in[24 + i]);
    auto it = links.find(name);
    if (it == links.end()) {
      // An unknown name is answered with success and a count of zero, in 8 bytes, so the caller
      // sees a partition without a letter and not a failed query.
      Put32(out + 4, 0);
      *returned = 8;
      return TRUE;
    }
    // One mount point whose link text begins at 32. Its length counts bytes: "\DosDevices\C:" has
    // 14 characters, so the length is 28 and the whole reply is 60 bytes.
    Put32(out + 4, 1);
    Put32(out + 8, 32);
    Put16(out + 12, uint32_t(it->second.size() * 2));
    // The cast to an unsigned byte keeps a negative char from spreading its sign into the high
    // byte of the 16-bit character.
    for (size_t i = 0; i < it->second.size(); ++i) Put16(out + 32 + 2 * i, uint8_t(it->second[i]));
    *returned = uint32_t(32 + 2 * it->second.size());
    return TRUE;
  };
}

// The two fixture disks as disk numbers a and b (the MBR disk at a).
struct Machine {
  // The order of the members matters. The scope is built on the address of io, so io has to come
  // first; members are destroyed in reverse, so the scope ends before io does. The lists are
  // emptied in the destructor's body, while both are still there.
  ScriptedDeviceIo io;
  ScopedDeviceIo scope{&io};
  DiskDeviceList disks;
  CCollectedPartitionDeviceInfoList volumes;
  DiskRowList diskRows;

  // Scripts both disks, their partition tables and the drive letters, and after that runs the
  // program's own collection over them. The scripts have to be complete before the first collect
  // call, since the collected rows are built from the replies.
  Machine(int mbrNumber, const std::string& mbrImage) {
    // The other of the two numbers, so mbrNumber must be 0 or 1.
    const int gptNumber = 1 - mbrNumber;
    ScriptDisk(io, mbrNumber, mbrImage, "WDC", "WD800JB");
    ScriptDisk(io, gptNumber, lmxtest::FixturePath("gpt.img"), "Kingston", "DataTraveler");
    io.Device(DiskPath(mbrNumber)).replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] =
        LayoutEx({{2048, 1}, {34816, 2}, {69632, 5}, {83968, 6}});
    io.Device(DiskPath(gptNumber)).replies[IOCTL_DISK_GET_DRIVE_LAYOUT_EX] = LayoutEx({{2048, 1}});
    // The device names contain the disk number, but each letter is tied to the disk: C: is the
    // second partition of the MBR disk whether that disk is number 0 or 1. The tests can thus ask
    // for the same volume after a swap.
    const std::string m = "\\Device\\Harddisk" + std::to_string(mbrNumber), g =
                                                   "\\Device\\Harddisk" + std::to_string(gptNumber);
    ScriptMountManager(io, {{m + "\\Partition1", "\\DosDevices\\E:"},
                            {m + "\\Partition2", "\\DosDevices\\C:"},
                            {g + "\\Partition1", "\\DosDevices\\D:"}});
    CollectDiskDevices(&disks);
    // The volumes are collected from the disks found just before, and their extents point to these
    // disk objects.
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(&disks, &volumes);
    for (CDiskDevice* d : disks) {
      DISK_DEVICE_INFO row;
      std::memset(&row, 0, sizeof row);
      row.nKind = DISK_ROW_PHYSICAL;
      row.pDevice = d;
      row.nTracksPerCylinder = d->GetTracksPerCylinder();
      // pDevice and disk.pDisk are the same object. DiskRow goes by the second one to find a row
      // by its number.
      row.disk.pDisk = d;
      DISK_IDENTITY id;
      std::memset(&id, 0, sizeof id);
      d->GetDiskIdentity(&id);
      // The description is made from the disk's identity. The disk reference test compares this
      // text between two runs.
      FormatDiskInfoText(id, row.disk.szDescription, sizeof row.disk.szDescription);
      diskRows.push_back(row);
    }
  }
  ~Machine() {
    // The volume rows point to the disks through their extents, so they are freed while the disks
    // still exist.
    FreeCollectedDeviceInfos(&volumes);
    FreeDiskDevices(&disks);
  }
  // The pointer leads into the machine's own list and is good as long as the machine lives. Tests
  // compare it with the pointer a loader returns to prove that the existing row was found.
  PARTITION_DEVICE_INFO* Volume(char letter) { return FindDeviceInfoByDriveLetter(letter, &volumes); }
  // The rows are walked by reference because the address of the row in the list is returned; a
  // copy would be gone on return. Null when no disk has the number.
  DISK_DEVICE_INFO* DiskRow(int number) {
    for (DISK_DEVICE_INFO& r : diskRows)
      if (r.disk.pDisk->GetDiskNumber() == number) return &r;
    return nullptr;
  }
};

// Gives the test a copy it may change or delete, so the shared fixture stays as it is for the
// other tests. The FALSE lets the copy replace a file that is already there.
std::string CopyImage(const std::string& image, const std::string& tag) {
  const std::string copy = lmxtest::MakeTempDir(tag) + image;
  EXPECT_TRUE(CopyFileA(lmxtest::FixturePath(image).c_str(), copy.c_str(), FALSE));
  return copy;
}

// Copies of the MBR disk changed by sfdisk (host only: the tool is not there
// under Wine): the partition table, and the disk signature.
struct ChangedDisks {
  // Paths of the two changed copies. Both stay empty in a Windows build, and the tests skip a case
  // whose path is empty.
  std::string table, signature;
};
// Each copy gets exactly one change, so a test can tell which one matters. tableChange is the
// partition number and its new type, as in "1 0e"; newId is the new disk signature.
ChangedDisks MakeChangedDisks(const std::string& tag, const char* tableChange, const char* newId) {
  ChangedDisks out;
#ifndef _WIN32
  out.table = CopyImage("mbr.img", tag + "-table");
  out.signature = CopyImage("mbr.img", tag + "-sig");
  const std::string q = " >/dev/null 2>&1";
  // The exit status must be 0. If the tool is missing or refuses the change, the test fails here
  // and does not go on to compare an unchanged copy unnoticed.
  EXPECT_EQ(0, std::system(("sfdisk --no-reread --no-tell-kernel -q --part-type '" + out.table + "' " + tableChange + q).c_str()));
  EXPECT_EQ(0, std::system(("sfdisk --no-reread --no-tell-kernel -q --disk-id '" + out.signature + "' " + newId + q).c_str()));
#else
  (void)tag;
  (void)tableChange;
  (void)newId;
#endif
  return out;
}

// Opens a new state file of version 1, lets f write its sections and closes the file before
// answering the path. f may write several sections, and readers then load them with a call for
// each.
template <class F>
std::string WriteSections(const std::string& tag, F f) {
  const std::string path = lmxtest::MakeTempDir(tag) + "state.rdf";
  CRSDataEx w(RS_MODE_WRITE);
  EXPECT_TRUE(w.Open(path.c_str(), true));
  EXPECT_TRUE(w.SetVersion(1));
  f(&w);
  w.Close();
  return path;
}

// Opens the file and runs f on the reader. If the open fails, ASSERT leaves just this function and
// f is not called, so the caller's result variables keep what they were set to before. A store
// exception is turned into a test failure and does not end the whole run.
template <class F>
void ReadSections(const std::string& path, F f) {
  CRSDataEx r(RS_MODE_READ);
  ASSERT_TRUE(r.Open(path.c_str(), false));
  try {
    f(&r);
  } catch (const IRSException& e) {
    ADD_FAILURE() << "store error " << e.GetErrorCode();
  }
  r.Close();
}

// The section holds exactly size payload bytes.
void ExpectPayloadSize(const std::string& path, const GUID& id, size_t size) {
  // Checks the size from both sides. A payload that is too short makes the first Read throw, which
  // ReadSections reports as a failure; one that is too long lets the extra byte be read, and then
  // the expected throw is missing.
  ReadSections(path, [&](IRSData* r) {
    r->BeginSection(id);
    std::vector<uint8_t> all(size);
    r->Read(all.data(), uint32_t(size));
    uint8_t more;
    EXPECT_THROW(r->Read(&more, 1), IRSException);  // the reader keeps the error from here on
  });
}

// ---- Scan controllers ----

class TestSearchController {
 public:
  // The smallest controller the section's templates can work with: a kind and one 64-bit value as
  // its state. Anything more that a controller saves would have to be read back by LoadState in
  // the same order.
  explicit TestSearchController(uint32_t kind) : m_kind(kind) {}
  uint32_t GetControllerKind() const { return m_kind; }
  void SaveState(IRSData* w) const { rsio::PutU64(w, m_value); }
  void LoadState(IRSData* r) { m_value = rsio::GetU64(r); }
  uint32_t m_kind;
  uint64_t m_value = 0;
};
// The factory handed to the loader. Kinds above 3 give null, which is how the damage test has a
// controller of kind 7 refused.
TestSearchController* NewTestSearchController(uint32_t kind) {
  return kind <= 3 ? new TestSearchController(kind) : nullptr;
}

}  // namespace

// ---- File tree ----

TEST_P(TreeOnImage, SavedAndLoadedTreeIsTheBuiltOneAndItsFilesHashAsListed) {
  const std::string image = GetParam();
  // The images are made separately, so a checkout without them skips the test and does not fail
  // it.
  if (!lmxtest::FixtureExists(image)) GTEST_SKIP() << "no fixture images";
  CImageFileDevice device(lmxtest::FixturePath(image).c_str());
  CFileSystemNode* root = MakeRoot();
  CFileSystemNode* tree = BuildTree(image, &device);
  ASSERT_NE(nullptr, tree);
  root->AddChild(tree);
  // The plain holder stores nothing: only the "Root" folder may have it.
  std::vector<CFileNode*> all;
  CollectSubtreeNodes(tree, all);
  // The plain holder would lose its properties on saving, so the tree is checked before it is
  // written; otherwise a builder that used it would show up later as a puzzling difference in the
  // text.
  for (CFileNode* n : all) ASSERT_NE(FILE_PROPERTIES_PLAIN, n->m_properties->GetPropertiesType());
  const std::string before = Describe(root);
  RecordingProgress saveProgress;
  const std::string path = SaveTreeFile(root, "tree-" + image, &saveProgress);
  // The built tree is gone before the load, so whatever is found afterwards can only come from the
  // file.
  FreeFileTree(root);

  RecordingProgress loadProgress;
  CFileSystemNode* back = LoadTreeFile(path, &loadProgress);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(FILE_PROPERTIES_PLAIN, back->m_properties->GetPropertiesType());
  EXPECT_EQ(before, Describe(back));
  EXPECT_GT(loadProgress.cancelChecks, 10);
  // Saving and loading must ask about cancelling equally often, so a user can stop either at the
  // same density; the line before makes sure the number is not trivially small.
  EXPECT_EQ(saveProgress.cancelChecks, loadProgress.cancelChecks);
  // The files are read through the loaded tree. This shows that the stored runs and sizes still
  // lead to the right sectors, which equal text alone would not prove.
  EXPECT_GE(SaveAndHash(back, &device, image), 5) << image;
  FreeLoadedFileTree(back);
}

// The three names reach the three branches of BuildTree.
INSTANTIATE_TEST_SUITE_P(Images, TreeOnImage, ::testing::Values("ntfs.img", "fat32.img", "ext3-256.img"));

// A volume at the end of a 32 TiB disk: its start sector, the clusters and
// blocks of its files and their sizes pass 32 bits, and come back from the
// state file as they were, for every kind of file record.
TEST(FileTreeSection, SectorsClustersAndSizesPast32BitsRoundTrip) {
  const uint64_t start = 68719343616ull;  // 2^36 less 133120 sectors
  // In clusters: 2^33 + 5, then 2^40 + 7 with a count that is itself past 32 bits, then a run far
  // back at cluster 12. Cut to 32 bits the first start would be 5, and the size below,
  // 5,368,709,243, would be 1,073,741,947.
  const std::vector<DATA_RUN> runs = {{(1ull << 33) + 5, 3}, {(1ull << 40) + 7, (1ull << 33) + 1}, {12, 1}};
  const uint64_t size = (5ull << 30) + 123;
  CFileSystemNode* root = MakeRoot();
  // One volume for each kind of file record: 0 is NTFS, 1 FAT, 2 ext and 3 raw. The four records
  // hold the same runs and size through their own setters.
  for (int kind = 0; kind < 4; ++kind) {
    CFileSystemNode* volume = NewFileSystemNode();
    // Each start sector is one higher than the last, so volumes that come back in another order or
    // mixed up give a different text.
    volume->SetFileSystemInfo(start + kind, 8);
    volume->SetFileSystemType(kind == 0 ? FS_NTFS : kind == 1 ? FS_FAT32 : kind == 2 ? FS_EXT4 : FS_RAW);
    CRAWFileProperties* folder = NewRawFileProperties();
    folder->SetName(("volume " + std::to_string(kind)).c_str());
    folder->SetDataExtent(~0ull, 0);
    folder->m_attributes = FILE_ATTR_DIRECTORY;
    volume->m_properties = folder;
    CFileNode* file = NewFileNode();
    const std::string name = "far" + std::to_string(kind) + ".bin";
    if (kind == 0) {
      CNTFSFileProperties* p = NewNtfsFileProperties();
      p->SetName(name.c_str());
      p->m_size = size;
      p->SetRecordSector(start + (1ull << 34));
      // The NTFS, FAT and ext records take the runs in packed form with the size set on its own,
      // while the raw record below takes the plain array and the size in one call.
      p->SetPackedRuns(PackRuns(runs.data(), runs.size()));
      file->m_properties = p;
    } else if (kind == 1) {
      CFATFileProperties* p = NewFatFileProperties();
      p->SetName(name.c_str());
      p->m_size = size;
      p->SetPackedRuns(PackRuns(runs.data(), runs.size()));
      file->m_properties = p;
    } else if (kind == 2) {
      CExt2FileProperties* p = NewExt2FileProperties();
      p->SetName(name);
      p->m_size = size;
      p->SetPackedRuns(PackRuns(runs.data(), runs.size()));
      file->m_properties = p;
    } else {
      CRAWFileProperties* p = NewRawFileProperties();
      p->SetName(name.c_str());
      p->SetDataRuns(runs.data(), runs.size(), size);
      file->m_properties = p;
    }
    volume->AddChild(file);
    root->AddChild(volume);
  }
  const std::string before = Describe(root);
  // Makes sure the large numbers are in the text before the trip. If a setter or DescribeNode cut
  // them, both texts would be equally wrong and the comparison further down would still pass.
  for (const char* text : {"68719343616/8", "8589934597+3", "1099511627783+8589934593", "5368709243"})
    EXPECT_NE(std::string::npos, before.find(text)) << text << "\n" << before;
  const std::string path = SaveTreeFile(root, "tree-far", nullptr);
  FreeFileTree(root);
  CFileSystemNode* back = LoadTreeFile(path, nullptr);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(before, Describe(back));
  FreeLoadedFileTree(back);
}

// Pins the exact progress positions for ten folders, the byte layout of an empty tree and the
// answer for a null root.
TEST(FileTreeSection, ProgressOfTenFoldersAndTheStoredLayout) {
  CFileSystemNode* root = MakeRoot();
  for (int i = 0; i < 10; ++i) {
    CRAWFileProperties* p = NewRawFileProperties();
    p->SetName(("Folder" + std::to_string(i)).c_str());
    // A folder with no data of its own: the extent has a length of zero.
    p->SetDataExtent(~0ull, 0);
    p->m_attributes = FILE_ATTR_DIRECTORY;
    CFileNode* n = NewFileNode();
    n->m_properties = p;
    root->AddChild(n);
  }
  RecordingProgress save, load;
  const std::string before = Describe(root);
  const std::string path = SaveTreeFile(root, "tree-progress", &save);
  // The exact positions are fixed here. Saving runs well past 100, up to 315, so whatever shows
  // them must not take the value for a percentage.
  EXPECT_EQ((std::vector<int>{41, 42, 43, 44, 45, 65, 75, 90, 115, 165, 315}), save.positions);
  CFileSystemNode* back = LoadTreeFile(path, &load);
  ASSERT_NE(nullptr, back);
  // The first six positions are those of saving, but from 65 on loading goes up in steps of 4 and
  // ends at 85. A change to one direction must therefore not be copied blindly to the other.
  EXPECT_EQ((std::vector<int>{41, 42, 43, 44, 45, 65, 69, 73, 77, 81, 85}), load.positions);
  EXPECT_EQ(before, Describe(back));
  FreeLoadedFileTree(back);
  FreeFileTree(root);

  // A root without children: u32 1, its two records and one group of 0xFFFFFFFF.
  CFileSystemNode* empty = MakeRoot();
  MemoryRSData m;
  SaveFileTree(&m, empty, nullptr);
  MemoryRSData node;
  // The node is saved once more on its own just to learn the size of its record. The whole must
  // then be 4 bytes of node kind, that record, 4 bytes of properties type and 4 bytes of end mark.
  empty->Save(&node);
  ASSERT_EQ(4 + node.bytes.size() + 4 + 4, m.bytes.size());
  EXPECT_EQ(0xFFFFFFFFu, Get32Of(m.bytes, m.bytes.size() - 4));
  FreeFileTree(empty);
  // A null root is answered with 0, where a saved tree gives 1.
  EXPECT_EQ(0, SaveFileTree(&m, nullptr, nullptr));
}

// ---- Device references ----

TEST(DeviceReference, VolumeFoundAgainWithTheDiskNumbersSwappedAndTableChanged) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  std::string path;
  {
    // The first run lives in its own block. Its scripted device access must end before the next
    // machine sets up its own, and the pointer c is not used beyond it.
    Machine first(0, lmxtest::FixturePath("mbr.img"));
    PARTITION_DEVICE_INFO* c = first.Volume('C');
    ASSERT_NE(nullptr, c);
    // C: lies on one disk in one piece, which is why one identity record is expected in the
    // section.
    ASSERT_EQ(1, CountVolumeExtents(c));
    path = WriteSections("volref", [c](IRSData* w) { SaveVolumeReference(c, w); });
  }
  // One identity record behind the 1277-byte row.
  ExpectPayloadSize(path, kVolumeReferenceSection, kVolumeRowSize + kDiskIdentityRecordSize);
  // The type of partition 1 is changed while C: is partition 2. The volume must still be found
  // with a neighbour changed, but not once the disk signature is another.
  const ChangedDisks changed = MakeChangedDisks("volref", "1 0e", "0x1234abcd");
  struct Case {
    const char* name;
    std::string image;
    bool found;
  } cases[] = {{"numbers swapped", lmxtest::FixturePath("mbr.img"), true},
               {"partition table changed", changed.table, true},
               {"other disk signature", changed.signature, false}};
  for (const Case& k : cases) {
    if (k.image.empty()) continue;
    // The MBR disk is now number 1 where it was 0 when the reference was saved, so a search by
    // disk number would end at the GPT disk.
    Machine next(1, k.image);
    VolumeImageRows images;
    PARTITION_DEVICE_INFO* found = nullptr;
    ReadSections(path, [&](IRSData* r) { found = LoadVolumeReference(&images, &next.volumes, r); });
    // The pointers are compared, not the contents: the loader has to answer the row that this run
    // has already collected.
    EXPECT_EQ(k.found ? next.Volume('C') : nullptr, found) << k.name;
    if (found) {
      EXPECT_EQ(1, V(found->Extents[0].pDisk)->GetDiskNumber()) << k.name;
    }
    // A volume on a disk must not lead to an image being opened, so the list of opened images
    // stays empty.
    EXPECT_TRUE(images.empty());
  }
}

TEST(DeviceReference, DiskRowFoundAgainByIdentity) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  std::string path;
  std::string description;
  {
    Machine first(0, lmxtest::FixturePath("mbr.img"));
    DISK_DEVICE_INFO* row = first.DiskRow(0);
    ASSERT_NE(nullptr, row);
    // Copied out as a string, because the row goes away with its machine at the end of the block.
    description = row->disk.szDescription;
    path = WriteSections("diskref", [row](IRSData* w) { SaveDiskReference(row, w); });
  }
  // Here partition 2 gets the other type. A disk row is matched by the identity of the disk, so it
  // must be found all the same.
  const ChangedDisks changed = MakeChangedDisks("diskref", "2 0c", "0x0badf00d");
  struct Case {
    const char* name;
    std::string image;
    bool found;
  } cases[] = {{"numbers swapped", lmxtest::FixturePath("mbr.img"), true},
               {"partition table changed", changed.table, true},
               {"other disk signature", changed.signature, false}};
  for (const Case& k : cases) {
    if (k.image.empty()) continue;
    Machine next(1, k.image);
    DiskImageRows images;
    DISK_DEVICE_INFO* found = nullptr;
    ReadSections(path, [&](IRSData* r) { found = LoadDiskReference(r, &next.diskRows, &images); });
    // Again the existing row itself is expected, now under number 1.
    EXPECT_EQ(k.found ? next.DiskRow(1) : nullptr, found) << k.name;
    if (found) {
      EXPECT_EQ(description, found->disk.szDescription);
    }
  }
}

// All 32 extent slots are in use, so no empty slot marks the end of the array. Counting, saving
// and matching must stop at the array's size by themselves.
TEST(DeviceReference, FullExtentRowIsMatchedByItsExtentsAndIdentities) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  Machine m(0, lmxtest::FixturePath("mbr.img"));
  CDiskDevice* disk = m.disks.front();
  auto fullRow = [disk](uint64_t base) {
    PARTITION_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.bDynamic = 1;
    r.fsType = FS_NTFS;
    r.cDriveLetter = 'F';
    for (unsigned i = 0; i < kMaxVolumeExtents; ++i) {
      // Extents of 100 sectors lie one behind the other: base 1000 covers 1000 to 4199 and base
      // 5000 covers 5000 to 8199, so the two rows have no extent in common.
      r.Extents[i].llStartSector = base + i * 100;
      r.Extents[i].llSectorCount = 100;
      r.Extents[i].pDisk = disk;
    }
    return r;
  };
  CCollectedPartitionDeviceInfoList rows;
  // The wrong row stands first on purpose. A search that stopped at the flags, type and letter
  // would answer this one.
  rows.push_back(fullRow(5000));  // same flags, type and letter, other extents
  rows.push_back(fullRow(1000));
  // The saved row is a third copy outside the list, so finding rows.back() means it was matched by
  // content.
  PARTITION_DEVICE_INFO saved = fullRow(1000);
  EXPECT_EQ(32, CountVolumeExtents(&saved));
  const std::string path = WriteSections("fullrow", [&saved](IRSData* w) { SaveVolumeReference(&saved, w); });
  ExpectPayloadSize(path, kVolumeReferenceSection, kVolumeRowSize + 32 * kDiskIdentityRecordSize);
  VolumeImageRows images;
  PARTITION_DEVICE_INFO* found = nullptr;
  ReadSections(path, [&](IRSData* r) { found = LoadVolumeReference(&images, &rows, r); });
  EXPECT_EQ(&rows.back(), found);
}

TEST(DeviceReference, RawImageRunRestoresAndReadsTheSameBytes) {
  if (!lmxtest::FixtureExists("mbr.img")) GTEST_SKIP() << "no fixture images";
  // A copy, because the test ends by deleting the file.
  const std::string copy = CopyImage("mbr.img", "rawimage");
  PARTITION_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  row.nKind = VOLUME_ROW_RAW_IMAGE;
  CImageFileDevice* device = new CImageFileDevice(copy.c_str());
  row.pDevice = device;
  CopyRowText(VolumeImageTitle(&row), kRowTextSize, "mbr.img");
  CopyRowText(VolumeImagePath(&row), kRowTextSize, copy.c_str());
  // The sector count is kept in the row, and the loaded row must report the same number.
  SetVolumeImageSectors(&row, device->GetTotalSectors());
  const std::string path = WriteSections("rawimage-state", [&row](IRSData* w) { SaveVolumeReference(&row, w); });
  CCollectedPartitionDeviceInfoList volumes;
  VolumeImageRows images;
  PARTITION_DEVICE_INFO* found = nullptr;
  ReadSections(path, [&](IRSData* r) { found = LoadVolumeReference(&images, &volumes, r); });
  // There is no open row to match, so the loader opens the file by its stored path and makes a new
  // row.
  ASSERT_NE(nullptr, found);
  EXPECT_NE(&row, found);
  EXPECT_TRUE(images.empty());  // the caller owns the new row
  EXPECT_EQ(uint32_t(VOLUME_ROW_RAW_IMAGE), V(found->nKind));
  EXPECT_STREQ("mbr.img", VolumeImageTitle(found));
  EXPECT_EQ(device->GetTotalSectors(), GetVolumeImageSectors(found));
  std::vector<uint8_t> a(64 * 512), b(64 * 512);
  // The start of the disk and two further places, 34816 and 69632, which the scripted layout of
  // this disk lists as partition starts. Each compares 64 sectors.
  for (uint64_t at : {0ull, 34816ull, 69632ull}) {
    ASSERT_TRUE(device->ReadSectors(a.data(), at, 64));
    ASSERT_TRUE(found->pDevice->ReadSectors(b.data(), at, 64));
    EXPECT_EQ(a, b) << at;
  }
  // The device is reached through the row, so it is deleted first. Both devices on the file are
  // closed before DeleteFileA below, as Windows may refuse to delete a file that is still open.
  delete found->pDevice;
  delete found;
  delete device;
  // The file gone: nothing is found.
  ASSERT_TRUE(DeleteFileA(copy.c_str()));
  // The same state file again, now with its image missing: the section itself still reads without
  // an error, and the answer is null.
  ReadSections(path, [&](IRSData* r) { found = LoadVolumeReference(&images, &volumes, r); });
  EXPECT_EQ(nullptr, found);
}

namespace {

// The whole disk equals the raw file, read in pieces of 2048 sectors.
void ExpectDiskEqualsRaw(IStorageDevice* d, const std::string& raw, const char* what) {
  const std::vector<uint8_t> want = lmxtest::ReadFileBytes(raw);
  // The sizes are compared first, and a mismatch ends the check. Only then is it certain that the
  // memcmp below stays inside the bytes of the raw file.
  ASSERT_EQ(want.size() / 512, d->GetTotalSectors()) << what;
  std::vector<uint8_t> buf(2048 * 512);
  uint64_t differing = 0;
  for (uint64_t s = 0; s < d->GetTotalSectors(); s += 2048) {
    // The last piece may be shorter: 5000 sectors are read as 2048, 2048 and 904.
    const uint64_t n = std::min<uint64_t>(2048, d->GetTotalSectors() - s);
    ASSERT_TRUE(d->ReadSectors(buf.data(), s, n)) << what << " at " << s;
    // Differing pieces are counted and reported once at the end, so a badly wrong image gives one
    // message instead of one for every piece.
    if (std::memcmp(buf.data(), &want[size_t(s * 512)], size_t(n * 512)) != 0) ++differing;
  }
  EXPECT_EQ(0u, differing) << what;
}

// A row with just the kind, title and path; pDevice stays null from the memset. That is enough for
// saving, and the loader has to open the image itself.
PARTITION_DEVICE_INFO RawImageRow(const std::string& path) {
  PARTITION_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  row.nKind = VOLUME_ROW_RAW_IMAGE;
  CopyRowText(VolumeImageTitle(&row), kRowTextSize, "image");
  CopyRowText(VolumeImagePath(&row), kRowTextSize, path.c_str());
  return row;
}

// The same for a disk row, whose title and path are plain fields and not reached through the
// VolumeImage helpers.
DISK_DEVICE_INFO DiskImageRow(const std::string& path) {
  DISK_DEVICE_INFO row;
  std::memset(&row, 0, sizeof row);
  row.nKind = DISK_ROW_IMAGE;
  CopyRowText(row.image.szTitle, kRowTextSize, "image");
  CopyRowText(row.image.szImagePath, kRowTextSize, path.c_str());
  return row;
}

}  // namespace

// The parent disk and the snapshot chosen for an image are kept after its
// row and chosen again when the state file loads; a row written without
// them (as every older file has it) opens with none, whatever was chosen
// in the run.
TEST(DeviceReference, ChosenParentAndSnapshotOfAnImageRowLoadAgain) {
  if (!lmxtest::FixtureExists("qcow2/images")) GTEST_SKIP() << "qcow2 fixture images not made";
  // Null selects the program's own opener. The setting is shared by the whole process and another
  // test replaces it, so each test that relies on the built-in one sets it first.
  SetCompressedImageOpener(nullptr);
  const std::string dir = lmxtest::MakeTempDir("image-choices");
  // The child copied away from its backing file, as if that had moved.
  const std::string child = dir + "qdisk-child.qcow2";
  ASSERT_TRUE(CopyFileA(lmxtest::FixturePath("qcow2/qdisk-child.qcow2").c_str(), child.c_str(), FALSE));
  const std::string snap = lmxtest::FixturePath("qcow2/qdisk-snap.qcow2");
  ImageChoices parent, snapshot;
  parent.parent = lmxtest::FixturePath("qcow2/qdisk.qcow2");
  snapshot.snapshot = "2";  // "after"
  // The choices are remembered under the path of the image. The savers are given just a row and
  // look them up by the path in it, so this has to come before WriteSections.
  RememberImageChoices(child, parent);
  RememberImageChoices(snap, snapshot);
  PARTITION_DEVICE_INFO volumeRow = RawImageRow(child);
  DISK_DEVICE_INFO diskRow = DiskImageRow(snap);
  const std::string state = WriteSections("image-choices-state", [&](IRSData* w) {
    SaveVolumeReference(&volumeRow, w);
    SaveDiskReference(&diskRow, w);
  });
  // The count of records, then the one record: type, length, two texts.
  ExpectPayloadSize(state, kVolumeReferenceSection, kVolumeRowSize + 4 + 16 + parent.parent.size());
  // 4 bytes of count, then 16 for the type, the length and the two text lengths, then the text.
  // For the snapshot "2" that makes 4 + 16 + 1 = 21 bytes behind the row.
  ExpectPayloadSize(state, kDiskReferenceSection, kDiskRowSize + 4 + 16 + 1);

  // Rows as older files hold them, with a record of a type to come before
  // the choices in another copy: that record is stepped over.
  const std::string old = WriteSections("image-choices-old", [&](IRSData* w) {
    uint8_t raw[kVolumeRowSize];
    // The row is encoded and written by hand, so neither the mark nor any record follows it,
    // although choices for this path are remembered at this moment.
    EncodeVolumeRow(&volumeRow, raw);
    w->BeginSection(kVolumeReferenceSection);
    w->Write(raw, sizeof raw);
    w->EndSection();
    uint8_t disk[kDiskRowSize];
    EncodeDiskRow(&diskRow, disk);
    w->BeginSection(kDiskReferenceSection);
    w->Write(disk, sizeof disk);
    w->EndSection();
  });
  const std::string later = WriteSections("image-choices-later", [&](IRSData* w) {
    uint8_t disk[kDiskRowSize];
    EncodeDiskRow(&diskRow, disk);
    const uint8_t follow[] = {'L', 'M', 'R', 'R'};  // the mark in the row's last bytes
    // The mark takes up the last four bytes of the row and tells the loader that records follow.
    // Without it the bytes written next would not be looked at.
    std::memcpy(disk + kDiskRowSize - 4, follow, 4);
    w->BeginSection(kDiskReferenceSection);
    w->Write(disk, sizeof disk);
    // Little-endian: a count of 2, then a record of type 99 with 3 bytes, "abc". The loader can
    // step over it because each record gives its own length.
    const uint8_t unknown[] = {2, 0, 0, 0, 99, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    w->Write(unknown, sizeof unknown);
    // Type 1 with 9 bytes: a parent text of length 0, a snapshot text of length 1 and the "2"
    // itself, so 4 + 4 + 1 = 9.
    const uint8_t chosen[] = {1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, '2'};
    w->Write(chosen, sizeof chosen);
    w->EndSection();
  });

  struct Case {
    const char* name;
    std::string state;
    const char* childRaw;  // null: the child does not open (its parent is not beside it)
    const char* snapRaw;
  } cases[] = {{"saved with the choices", state, "qcow2/qdisk-child.raw", "qcow2/qdisk-snap-after.raw"},
               {"saved before choices were kept", old, nullptr, "qcow2/qdisk-snap.raw"},
               {"a record of a later type first", later, nullptr, "qcow2/qdisk-snap-after.raw"}};
  for (const Case& k : cases) {
    // Each case begins with the same choices in memory. In the second case they must not be used:
    // its file names no choices, so the child finds no parent and the snapshot image opens in its
    // present state.
    ForgetAllImageChoices();
    RememberImageChoices(child, parent);  // what this run chose is not what the file says
    RememberImageChoices(snap, snapshot);
    CCollectedPartitionDeviceInfoList volumes;
    VolumeImageRows volumeImages;
    PARTITION_DEVICE_INFO* volume = nullptr;
    DiskRowList disks;
    DiskImageRows diskImages;
    DISK_DEVICE_INFO* disk = nullptr;
    ReadSections(k.state, [&](IRSData* r) {
      // The third file holds a disk section alone, so the volume is not asked for.
      if (k.state != later) volume = LoadVolumeReference(&volumeImages, &volumes, r);
      disk = LoadDiskReference(r, &disks, &diskImages);
    });
    if (k.state != later) {
      if (k.childRaw) {
        ASSERT_NE(nullptr, volume) << k.name;
        // The child was copied to a folder without its backing file, so it can only open through
        // the stored parent. Comparing the whole disk shows that the right parent was taken.
        ExpectDiskEqualsRaw(volume->pDevice, lmxtest::FixturePath(k.childRaw), k.name);
      } else {
        EXPECT_EQ(nullptr, volume) << k.name;
      }
    }
    ASSERT_NE(nullptr, disk) << k.name;
    ExpectDiskEqualsRaw(disk->pDevice, lmxtest::FixturePath(k.snapRaw), k.name);
    // The test owns the rows that were opened; the local lists keep bare pointers and free
    // nothing. The volume is null in the cases where the child did not open or was not asked for.
    if (volume) {
      delete volume->pDevice;
      delete volume;
    }
    delete disk->pDevice;
    delete disk;
  }
  // The remembered choices are shared by the whole process, so they are cleared for the tests that
  // follow.
  ForgetAllImageChoices();
}

namespace {
// Counts the successful opens, which lets the test below tell a row that was reused from one that
// was opened again.
int g_opened = 0;
// Stands in for the program's opener and treats any file as a raw image. It answers null if the
// file does not open; otherwise the device goes to the caller, who deletes it.
IStorageDevice* OpenAsRawForTest(const char* path) {
  CImageFileDevice* d = new CImageFileDevice(path);
  if (!d->IsOpen()) {
    delete d;
    return nullptr;
  }
  ++g_opened;
  return d;
}
}  // namespace

TEST(DeviceReference, ImageRowsAreFoundByTheirExactPathOrOpenedAgain) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "no fixture images";
  const std::string image = lmxtest::FixturePath("fat12.img");
  SetCompressedImageOpener(OpenAsRawForTest);
  // A stored disk row of kind 1 with a title that fills its field.
  DISK_DEVICE_INFO stored;
  std::memset(&stored, 0, sizeof stored);
  stored.nKind = DISK_ROW_IMAGE;
  stored.nImageId = 7;
  // The title field is filled to its last byte with no terminator. When the row comes back its
  // length must be 259, so the loader has to end the text inside the field.
  std::memset(stored.image.szTitle, 'T', sizeof stored.image.szTitle);
  CopyRowText(stored.image.szImagePath, kRowTextSize, image.c_str());
  const std::string path = WriteSections("imagerow", [&stored](IRSData* w) { SaveDiskReference(&stored, w); });
  DiskRowList disks;
  struct Case {
    const char* name;
    std::string openPath;  // "" when no image row is open
    // The second path differs just in the case of its extension. The comparison is exact, so the
    // open row is not taken and the stored path is opened.
    bool taken;
  } cases[] = {{"same path open", image, true}, {"other case open", image.substr(0, image.size() - 3) + "IMG", false},
               {"none open", "", false}};
  for (const Case& k : cases) {
    DiskImageRows images;
    DISK_DEVICE_INFO open;
    std::memset(&open, 0, sizeof open);
    open.nKind = DISK_ROW_IMAGE;
    CopyRowText(open.image.szImagePath, kRowTextSize, k.openPath.c_str());
    // The list borrows the address of a local row, which is why that row is not deleted. With an
    // empty path the list stays empty, for the case where nothing is open.
    if (!k.openPath.empty()) images.push_back(&open);
    const int before = g_opened;
    DISK_DEVICE_INFO* found = nullptr;
    ReadSections(path, [&](IRSData* r) { found = LoadDiskReference(r, &disks, &images); });
    ASSERT_NE(nullptr, found) << k.name;
    // A reused row is the very same pointer and leaves the counter alone. A newly opened one
    // raises the counter by one, is put at the end of the list and belongs to the test.
    if (k.taken) {
      EXPECT_EQ(&open, found) << k.name;
      EXPECT_EQ(before, g_opened);
    } else {
      EXPECT_EQ(before + 1, g_opened) << k.name;
      EXPECT_EQ(found, images.back());
      EXPECT_EQ(259u, std::strlen(found->image.szTitle));
      EXPECT_EQ(7u, V(found->nImageId));
      delete found->pDevice;
      delete found;
    }
  }
  // An unknown row kind is taken for nothing, even with the path of an open image.
  {
    DiskImageRows images;
    DISK_DEVICE_INFO open;
    std::memset(&open, 0, sizeof open);
    open.nKind = DISK_ROW_IMAGE;
    CopyRowText(open.image.szImagePath, kRowTextSize, image.c_str());
    images.push_back(&open);
    // Starts out non-null, so the null checked below must come from the loader and not from the
    // initial value.
    DISK_DEVICE_INFO* found = &open;
    // Kind 5 is written with a path that matches an open row. The kind has to be judged before the
    // path, or the open row would be answered.
    stored.nKind = 5;
    const std::string badPath = WriteSections("imagerow-kind", [&stored](IRSData* w) { SaveDiskReference(&stored, w); });
    ReadSections(badPath, [&](IRSData* r) { found = LoadDiskReference(r, &disks, &images); });
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(1u, images.size());
    PARTITION_DEVICE_INFO volume;
    std::memset(&volume, 0, sizeof volume);
    // The same check for the volume side, with kind 9. Here too the result pointer starts
    // non-null.
    volume.nKind = 9;
    CopyRowText(VolumeImagePath(&volume), kRowTextSize, image.c_str());
    const std::string volPath = WriteSections("imagerow-vkind", [&volume](IRSData* w) { SaveVolumeReference(&volume, w); });
    VolumeImageRows volumeImages;
    CCollectedPartitionDeviceInfoList volumes;
    PARTITION_DEVICE_INFO* v = &volume;
    ReadSections(volPath, [&](IRSData* r) { v = LoadVolumeReference(&volumeImages, &volumes, r); });
    EXPECT_EQ(nullptr, v);
  }
  // With the program's own opener, an image row of a raw image file (any
  // image the user opened) is opened again as that image.
  SetCompressedImageOpener(nullptr);
  stored.nKind = DISK_ROW_IMAGE;
  DiskImageRows images;
  DISK_DEVICE_INFO* found = nullptr;
  ReadSections(path, [&](IRSData* r) { found = LoadDiskReference(r, &disks, &images); });
  ASSERT_NE(nullptr, found);
  IStorageDevice* device = found->pDevice;  // a packed record: copied out before use
  ASSERT_NE(nullptr, device);
  // The device must report the file's length in whole sectors, which shows that the built-in
  // opener took it as a plain image and found no other format.
  EXPECT_EQ(lmxtest::ReadFileBytes(image).size() / 512, device->GetTotalSectors());
  delete device;
  delete found;
}

// ---- Scan state and lost partitions ----

TEST(ScanSections, RoundTrips) {
  CRawFileInfoContainer hits;
  // Out of order, with a sector that occurs twice and one past 32 bits. All four must survive as
  // separate hits in the order in which they were added.
  for (uint64_t s : {900ull, 100ull, 100ull, (1ull << 40)}) {
    CRawFileInfo* h = NewRawFileInfo();
    // Size and type are worked out from the sector so that they differ between hits: sector 900
    // gets size 2701 and type 53, sector 100 gets 301 and 23.
    h->llStartSector = s;
    h->llFileSize = s * 3 + 1;
    h->dwFileType = uint32_t(s % 77);
    h->dwAnalyserType = 0x1234;
    hits.AddHit(h);
  }
  SearchedPartitionList found;
  for (int i = 0; i < 3; ++i) {
    CSearchedPartitionInfo* p = new CSearchedPartitionInfo();
    p->m_u64PartitionStartSector = 63 + i;
    p->m_dRank = 0.5 * i;
    found.push_back(p);
  }
  std::vector<TestSearchController*> controllers{new TestSearchController(0), new TestSearchController(3)};
  controllers[1]->m_value = 99;
  // The raw hits are written between BeginSection and EndSection by the caller, while the other
  // two savers are called bare. The sections are read back below in the same order.
  const std::string path = WriteSections("scan", [&](IRSData* w) {
    SaveSearchControllers(w, controllers);
    w->BeginSection(kRawFileInfoSection);
    SaveRawFileInfos(&hits, w);
    w->EndSection();
    SaveSearchedPartitions(w, found);
  });
  ReadSections(path, [&](IRSData* r) {
    std::vector<TestSearchController*> c;
    LoadSearchControllers(&c, r, NewTestSearchController);
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(3u, c[1]->m_kind);
    EXPECT_EQ(99u, c[1]->m_value);
    for (auto* x : c) delete x;
    std::unique_ptr<CRawFileInfoContainer> back(LoadRawFileInfos(r));
    ASSERT_EQ(4u, back->GetCount());
    // The saved hits are walked alongside the loaded ones, so the order is compared together with
    // the values.
    auto a = hits.Hits().begin();
    for (const CRawFileInfo* h : back->Hits()) {
      EXPECT_EQ((*a)->llStartSector, h->llStartSector);
      EXPECT_EQ((*a)->llFileSize, h->llFileSize);
      EXPECT_EQ((*a)->dwFileType, h->dwFileType);
      EXPECT_EQ(0x1234u, h->dwAnalyserType);
      // The analyser's number is stored, but the pointer to it has no meaning in another run and
      // must come back as null.
      EXPECT_EQ(nullptr, h->pAnalyser);
      ++a;
    }
    // The first hit added lies at 900, above the two at 100. That it is still in front shows that
    // loading does not sort by sector.
    EXPECT_EQ(back->Hits().front(), back->FindBySector(900));
    // The list goes in with one entry and must come out with just the three loaded ones, so
    // loading replaces what was there and does not add to it.
    SearchedPartitionList list{new CSearchedPartitionInfo()};
    LoadSearchedPartitions(&list, r);
    ASSERT_EQ(3u, list.size());
    // 63 + 2 for the third partition, with a rank of 0.5 * 2 = 1.0.
    EXPECT_EQ(65u, list[2]->m_u64PartitionStartSector);
    EXPECT_EQ(1.0, list[2]->m_dRank);
    for (auto* p : list) delete p;
  });
  for (auto* x : controllers) delete x;
  for (auto* p : found) delete p;
}

// A hit put together from pieces is kept as an unsized hit of one run (the
// record every reader knows): the tree's size walk finds the pieces again.
TEST(ScanSections, AHitInPiecesIsKeptUnsized) {
  CRawFileInfoContainer hits;
  for (bool pieces : {false, true}) {
    CRawFileInfo* h = NewRawFileInfo();
    // Two hits with the same size and type, one whole at 64 and one in pieces at 128, so any
    // difference after the trip is due to the pieces.
    h->llStartSector = pieces ? 128 : 64;
    h->llFileSize = 65246;
    h->dwFileType = 33;
    h->dwAnalyserType = 33;
    if (pieces) {
      // 16 sectors from 128 and 112 from 160 make 128 sectors or 65,536 bytes, enough for the
      // 65,246 of the file; the gap from 144 to 159 belongs to something else.
      SetRawFilePieces(h, {{128, 16}, {160, 112}});
    }
    hits.AddHit(h);
  }
  const std::string path = WriteSections("pieces", [&](IRSData* w) {
    w->BeginSection(kRawFileInfoSection);
    SaveRawFileInfos(&hits, w);
    w->EndSection();
  });
  ReadSections(path, [&](IRSData* r) {
    std::unique_ptr<CRawFileInfoContainer> back(LoadRawFileInfos(r));
    ASSERT_EQ(2u, back->GetCount());
    EXPECT_EQ(65246u, back->FindBySector(64)->llFileSize);
    // The size is dropped on purpose. One run of 65,246 bytes from sector 128 would take in the
    // gap, so 0 leaves the size to be found again.
    EXPECT_EQ(0u, back->FindBySector(128)->llFileSize);
    for (const CRawFileInfo* h : back->Hits()) EXPECT_EQ(nullptr, h->pPieces);
  });
}

TEST(PartitionListSection, RecordsWindowsLabelsAndTheChosenPosition) {
  uint8_t diskBytes[512 * 64];
  // The first term repeats every 256 bytes, so by itself it would make all sectors equal. The
  // second adds the sector number: sector n begins with the value n, and a read from the wrong
  // sector is noticed.
  for (size_t i = 0; i < sizeof diskBytes; ++i) diskBytes[i] = uint8_t(i * 7 + i / 512);
  const std::string diskPath = lmxtest::MakeTempDir("lostdisk") + "disk.img";
  ASSERT_TRUE(lmxtest::WriteFileBytes(diskPath, diskBytes, sizeof diskBytes));
  CImageFileDevice disk(diskPath.c_str());
  struct Case {
    int chosen;  // index, -1 none, 3 = count (not in the list)
    bool expectChosen;
  } cases[] = {{1, true}, {-1, false}, {3, false}};
  for (const Case& k : cases) {
    LostPartitionList list;
    for (int i = 0; i < 3; ++i) {
      LOST_PARTITION_INFO* r = new LOST_PARTITION_INFO();
      std::memset(r, 0, sizeof *r);
      // The partitions begin at 8, 24 and 40 with 16 sectors each, so the last one ends at 56,
      // inside the 64 sectors of the disk.
      r->llStartSector = 8 + i * 16;
      r->llSectorCount = 16;
      r->fsType = i;
      std::memset(r->szLabel, 'A' + i, 60);  // longer than the 40 bytes stored
      // The row gets a window over the shared disk. The window borrows the disk, which therefore
      // has to outlive both lists.
      r->pDevice = new CBasicPartitionDevice(&disk, 8 + i * 16, 16);
      list.push_back(r);
    }
    LOST_PARTITION_INFO outside;
    // For 3 the pointer is to a row that is not in the list. The saver stores a position, so it
    // has to notice this and write that none was chosen.
    const LOST_PARTITION_INFO* chosen = k.chosen < 0 ? nullptr : k.chosen >= 3 ? &outside : *std::next(list.begin(), k.chosen);
    const std::string path = WriteSections("lost", [&](IRSData* w) { SavePartitionList(w, list, chosen); });
    LostPartitionList back;
    // Preset to a non-null address, so a null afterwards shows that the loader cleared it.
    LOST_PARTITION_INFO* backChosen = &outside;
    ReadSections(path, [&](IRSData* r) { LoadPartitionList(&back, &backChosen, &disk, r); });
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ(k.expectChosen ? *std::next(back.begin(), k.chosen) : nullptr, backChosen);
    int i = 0;
    for (LOST_PARTITION_INFO* r : back) {
      EXPECT_EQ(uint64_t(8 + i * 16), V(r->llStartSector));
      EXPECT_EQ(i, V(r->fsType));
      // The label had 60 letters and 40 are stored. The string built from the loaded field must
      // stop after exactly 40, so it has to be terminated there.
      EXPECT_EQ(std::string(40, char('A' + i)), std::string(r->szLabel));
      uint8_t a[512], b[512];
      // Sector 3 of each window: disk sectors 11, 27 and 43. This proves that the loader made the
      // window over the disk it was given, at the stored start.
      ASSERT_TRUE(r->pDevice->ReadSectors(a, 3, 1));
      std::memcpy(b, diskBytes + (8 + i * 16 + 3) * 512, 512);
      EXPECT_EQ(0, std::memcmp(a, b, 512));
      EXPECT_EQ(16u, r->pDevice->GetTotalSectors());
      ++i;
    }
    FreeLostPartitionList(&back);
    FreeLostPartitionList(&list);
  }
}

// ---- Damage ----

namespace {

// Runs a loader over hand-made section bytes; the store's error code (0 when it loaded).
template <class F>
int LoadBytes(const std::vector<uint8_t>& bytes, F f) {
  // The bytes are served from memory with no file around them, so a case can stop in the middle of
  // a record. Any exception of another type goes on to the test framework and fails the test.
  MemoryRSData m(bytes);
  try {
    f(&m);
  } catch (const IRSException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// Builds section bytes in chained calls. Each step returns the object itself and Get answers a
// copy of the bytes, so a temporary can be used inside a table of cases.
struct Bytes {
  MemoryRSData m;
  Bytes& U32(uint32_t v) {
    rsio::PutU32(&m, v);
    return *this;
  }
  Bytes& U64(uint64_t v) {
    rsio::PutU64(&m, v);
    return *this;
  }
  Bytes& Fill(size_t n, uint8_t v) {
    std::vector<uint8_t> b(n, v);
    m.Write(b.data(), uint32_t(n));
    return *this;
  }
  Bytes& Node(bool fs) {
    // Just a file-system node has a record of its own. After the kind 0 of an ordinary node its
    // properties follow at once, so nothing is written for it.
    if (fs) {
      CFileSystemNode n;
      n.Save(&m);
    }
    return *this;
  }
  Bytes& RawProps(const char* name, uint16_t attributes) {
    CRAWFileProperties p;
    p.SetName(name);
    p.m_attributes = attributes;
    // The type goes in front of the record, as the loader reads it first to decide which class to
    // create.
    U32(FILE_PROPERTIES_RAW);
    p.Save(&m);
    return *this;
  }
  std::vector<uint8_t> Get() const { return m.bytes; }
};

}  // namespace

TEST(SectionDamage, UnknownKindsAndHugeCountsFailWithoutReadingOn) {
  // Each loader here also frees what it got, so the case that loads leaves nothing behind. What
  // was built before a throw has to be freed by the loader itself, as no result reaches these
  // functions.
  auto tree = [](IRSData* r) { FreeLoadedFileTree(LoadFileTree(r, nullptr)); };
  auto partitions = [](IRSData* r) {
    SearchedPartitionList list;
    LoadSearchedPartitions(&list, r);
    for (auto* p : list) delete p;
  };
  auto controllers = [](IRSData* r) {
    std::vector<TestSearchController*> list;
    LoadSearchControllers(&list, r, NewTestSearchController);
    for (auto* c : list) delete c;
  };
  auto hits = [](IRSData* r) { delete LoadRawFileInfos(r); };
  auto lost = [](IRSData* r) {
    LostPartitionList list;
    LOST_PARTITION_INFO* chosen;
    LoadPartitionList(&list, &chosen, nullptr, r);
    FreeLostPartitionList(&list);
  };
  auto properties = [](IRSData* r) { delete LoadFileProperties(r); };
  std::vector<uint8_t> base;  // a root with one folder and one file in it
  {
    Bytes b;
    // Kind 1, the root's node record and the plain properties type. Then come the groups of
    // children, each ended by 0xFFFFFFFF: first the root's with "dir", then that of "dir" with
    // "file". "file" is not a folder and so has no group.
    b.U32(1).Node(true).U32(FILE_PROPERTIES_PLAIN);
    b.U32(0).RawProps("dir", FILE_ATTR_DIRECTORY).U32(0xFFFFFFFF);
    b.U32(0).RawProps("file", 0).U32(0xFFFFFFFF);
    base = b.Get();
  }
  struct Case {
    const char* name;
    // The count cases aim at arithmetic: 2^32 cut to 32 bits would be 0 and load as an empty list,
    // and 2^63 times an even record size wraps to 0 in 64 bits. With three records behind it, such
    // a count must end in the store's error and not in an early success or a huge allocation.
    std::vector<uint8_t> bytes;
    std::function<void(IRSData*)> load;
    int code;
  } cases[] = {
      {"a whole tree", base, tree, 0},
      {"node kind 2", Bytes().U32(1).Node(true).U32(FILE_PROPERTIES_PLAIN).U32(2).RawProps("x", 0).U32(0xFFFFFFFF).Get(),
       tree, 5},
      {"root properties type 9", Bytes().U32(1).Node(true).U32(9).U32(0xFFFFFFFF).Get(), tree, 5},
      {"child properties type 5", Bytes().U32(1).Node(true).U32(FILE_PROPERTIES_PLAIN).U32(0).U32(5).Fill(64, 0).Get(),
       tree, 5},
      {"properties type 0x80000000", Bytes().U32(0x80000000u).Fill(64, 0).Get(), properties, 5},
      {"the plain holder", Bytes().U32(FILE_PROPERTIES_PLAIN).Get(), properties, 0},
      {"found-partition kind 4", Bytes().U64(1).U32(4).Fill(65, 0).Get(), partitions, 5},
      {"found-partition kind 0 (no class yet)", Bytes().U64(1).U32(0).Fill(65, 0).Get(), partitions, 5},
      {"search-controller kind 7", Bytes().U64(1).U32(7).U64(0).Get(), controllers, 5},
      {"2^32 hits, three behind", Bytes().U64(1ull << 32).Fill(66, 1).Get(), hits, 5},
      {"2^63 hits, three behind", Bytes().U64(1ull << 63).Fill(66, 1).Get(), hits, 5},
      {"2^32 partitions, three behind", Bytes().U64(1ull << 32).U32(3).Fill(65, 0).U32(3).Fill(65, 0).U32(3).Fill(65, 0).Get(),
       partitions, 5},
      {"2^63 partitions, three behind", Bytes().U64(1ull << 63).U32(3).Fill(65, 0).U32(3).Fill(65, 0).U32(3).Fill(65, 0).Get(),
       partitions, 5},
      {"2^63 controllers, three behind", Bytes().U64(1ull << 63).U32(1).U64(0).U32(1).U64(0).U32(1).U64(0).Get(),
       controllers, 5},
      {"2^32-1 lost partitions, three behind", Bytes().U32(0xFFFFFFFFu).Fill(3 * 76, 0).Get(), lost, 5},
  };
  for (const Case& k : cases) EXPECT_EQ(k.code, LoadBytes(k.bytes, k.load)) << k.name;
  // The tree cut anywhere fails with the store's exception and frees what it built.
  for (size_t cut = 0; cut < base.size(); ++cut) {
    std::vector<uint8_t> part(base.begin(), base.begin() + long(cut));
    EXPECT_EQ(5, LoadBytes(part, tree)) << cut;
  }
}

namespace {

// The fat12 fixture written as the program's own zlib image; its index path.
std::string WriteFloppyImage(const std::string& tag) {
  // The source is declared before the controller, which keeps a pointer to it, and is therefore
  // destroyed after it.
  CImageFileDevice source(lmxtest::FixturePath("fat12.img").c_str());
  const std::string index = lmxtest::MakeTempDir(tag) + "floppy.kqi";
  CCompressController c;
  c.SetSource(&source, "Floppy", 0, source.GetTotalSectors(), 2);
  c.SetMethod(COMPRESS_METHOD_ZLIB);
  c.SetLevel(5);
  c.SetCompressor(CreateCompressor(COMPRESS_METHOD_ZLIB));
  c.SetIndexPath(index.c_str());
  SilentCompressCallback cb;
  // WriteImage answers 1 on success. This is an EXPECT, so a caller that depends on the image has
  // to check for a failure itself.
  EXPECT_EQ(1, c.WriteImage(&cb));
  return index;
}

}  // namespace

// The program's own image, not open in this run: opened again by its index
// path, and refused once a part is gone.
TEST(DeviceReference, CompressedImageRowsAreOpenedAgain) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "no fixture images";
  SetCompressedImageOpener(nullptr);
  CImageFileDevice source(lmxtest::FixturePath("fat12.img").c_str());
  const std::string index = WriteFloppyImage("kqi");
  // WriteFloppyImage reports through EXPECT and still returns a path, so the test stops here if
  // the image was not written properly.
  ASSERT_FALSE(HasFailure());
  DISK_DEVICE_INFO disk;
  std::memset(&disk, 0, sizeof disk);
  disk.nKind = DISK_ROW_IMAGE;
  CopyRowText(disk.image.szTitle, kRowTextSize, "Floppy");
  CopyRowText(disk.image.szImagePath, kRowTextSize, index.c_str());
  PARTITION_DEVICE_INFO volume;
  std::memset(&volume, 0, sizeof volume);
  volume.nKind = VOLUME_ROW_IMAGE;
  CopyRowText(VolumeImageTitle(&volume), kRowTextSize, "Floppy");
  CopyRowText(VolumeImagePath(&volume), kRowTextSize, index.c_str());
  const std::string path = WriteSections("kqi-state", [&](IRSData* w) {
    SaveDiskReference(&disk, w);
    SaveVolumeReference(&volume, w);
  });
  // Loads the two references in the order in which they were written, with empty lists of disks
  // and volumes, so just the stored index path can lead to a result. The opened rows are left in
  // the caller's image lists.
  auto load = [&](DiskImageRows* diskImages, VolumeImageRows* volumeImages) {
    DiskRowList disks;
    CCollectedPartitionDeviceInfoList volumes;
    std::pair<DISK_DEVICE_INFO*, PARTITION_DEVICE_INFO*> found(nullptr, nullptr);
    ReadSections(path, [&](IRSData* r) {
      found.first = LoadDiskReference(r, &disks, diskImages);
      found.second = LoadVolumeReference(volumeImages, &volumes, r);
    });
    return found;
  };
  DiskImageRows diskImages;
  VolumeImageRows volumeImages;
  auto found = load(&diskImages, &volumeImages);
  ASSERT_NE(nullptr, found.first);
  ASSERT_NE(nullptr, found.second);
  EXPECT_EQ(diskImages.back(), found.first);
  EXPECT_EQ(volumeImages.back(), found.second);
  std::vector<uint8_t> a(18 * 512), b(18 * 512), c(18 * 512);
  // The start of the disk, a place further in and the end: 2862 + 18 = 2880 sectors. Both rows
  // have a device of their own, and each is compared with the source.
  for (uint64_t at : {0ull, 19ull, 2862ull}) {
    ASSERT_TRUE(source.ReadSectors(a.data(), at, 18));
    ASSERT_TRUE(found.first->pDevice->ReadSectors(b.data(), at, 18));
    ASSERT_TRUE(found.second->pDevice->ReadSectors(c.data(), at, 18));
    EXPECT_EQ(a, b) << at;
    EXPECT_EQ(a, c) << at;
  }
  // Here the rows are freed through the lists, which hold the same pointers as found; deleting
  // both would free them twice.
  for (DISK_DEVICE_INFO* r : diskImages) {
    delete r->pDevice;
    delete r;
  }
  for (PARTITION_DEVICE_INFO* r : volumeImages) {
    delete r->pDevice;
    delete r;
  }
  // A part gone: the image is not opened.
  ASSERT_TRUE(DeleteFileA(MakePartFileName(index.c_str(), 1).c_str()) ||
              DeleteFileA(MakePartFileName(index.c_str(), 0).c_str()));
  // Fresh lists are needed, since the first two still hold pointers to the rows freed above and
  // the loader would look through them.
  DiskImageRows noDisks;
  VolumeImageRows noVolumes;
  found = load(&noDisks, &noVolumes);
  EXPECT_EQ(nullptr, found.first);
  EXPECT_EQ(nullptr, found.second);
  // A refused image must not leave a half-made row in the list either.
  EXPECT_TRUE(noDisks.empty());
  EXPECT_TRUE(noVolumes.empty());
}

// Dynamic volumes: one identity per member extent, found again when the disk
// numbers come in the other order; the 33-member volume keeps 32 extents and
// is found by all of them.
TEST(DeviceReference, DynamicVolumesFoundAgainByTheirMembers) {
  if (!lmxtest::FixtureExists("fat32.img")) GTEST_SKIP() << "no fixture images";
  struct Case {
    // Fills in which fixture image each volume holds and answers the layout of the disks it is
    // spread over.
    ldmtest::GroupLayout (*make)(std::vector<ldmtest::FixtureVolume>*);
    char letter;
    int extents;
  } cases[] = {{ldmtest::FixtureGroupA, 'F', 2}, {ldmtest::FixtureGroup33, 'M', 32}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.letter);
    std::vector<ldmtest::FixtureVolume> contents;
    ldmtest::GroupLayout layout = k.make(&contents);
    // The disks are built first with their database, and the contents of each volume are then laid
    // over the members it occupies.
    std::vector<std::vector<uint8_t>> disks = ldmtest::BuildDisks(layout);
    for (size_t v = 0; v < contents.size(); ++v)
      ldmtest::WriteVolumeData(layout, int(v), lmxtest::ReadFileBytes(lmxtest::FixturePath(contents[v].image)), &disks);
    const std::string dir = lmxtest::MakeTempDir("dynref");
    std::vector<std::string> files;
    for (size_t i = 0; i < disks.size(); ++i) {
      files.push_back(dir + "disk" + std::to_string(i) + ".img");
      ASSERT_TRUE(ldmtest::WriteSparseFile(files.back(), disks[i]));
    }
    // Disk file i gets number order[i]; its identity goes with the file.
    auto collect = [&](const std::vector<int>& order, ScriptedDeviceIo* io, DiskDeviceList* list,
                       CCollectedPartitionDeviceInfoList* records) {
      for (size_t i = 0; i < files.size(); ++i) {
        // The number comes from order[i], while the image, size and product text "Dyn" + i stay
        // with file i. Reversing the order therefore moves each disk to another number without
        // changing what it is.
        ScriptedDevice& d = io->Device(DiskPath(order[i]));
        d.imagePath = files[i];
        d.hasGeometry = true;
        std::memset(&d.geometry, 0, sizeof d.geometry);
        d.geometry.Cylinders.QuadPart = int64_t(layout.disks[i].sectors / (16 * 63));
        d.geometry.TracksPerCylinder = 16;
        d.geometry.SectorsPerTrack = 63;
        d.geometry.BytesPerSector = 512;
        d.geometry.MediaType = FixedMedia;
        d.hasLength = true;
        d.lengthBytes = layout.disks[i].sectors * 512;
        d.hasDescriptor = true;
        d.descriptor = Descriptor(3, "LMX", ("Dyn" + std::to_string(i)).c_str());
      }
      for (const auto& v : layout.volumes)
        if (!v.hint.empty()) io->dosDevices[v.hint] = "\\Device\\HarddiskDmVolumes\\" + layout.name + "\\" + v.name;
      CollectDiskDevices(list);
      CollectDynamicVolumes(list, records);
    };
    std::vector<int> forward, backward;
    for (size_t i = 0; i < files.size(); ++i) {
      forward.push_back(int(i));
      // With two files the numbers are 1, 0; with more, file 0 gets the highest number and the
      // last file gets 0.
      backward.push_back(int(files.size() - 1 - i));
    }
    std::string path;
    {
      ScriptedDeviceIo io;
      ScopedDeviceIo scope(&io);
      DiskDeviceList list;
      CCollectedPartitionDeviceInfoList records;
      collect(forward, &io, &list, &records);
      PARTITION_DEVICE_INFO* row = FindDeviceInfoByDriveLetter(k.letter, &records);
      ASSERT_NE(nullptr, row);
      EXPECT_EQ(k.extents, CountVolumeExtents(row));
      path = WriteSections("dynref-state", [row](IRSData* w) { SaveVolumeReference(row, w); });
      // Records and disks are freed while the scripted device access is still in force, records
      // first as they point to the disks.
      FreeCollectedDeviceInfos(&records);
      FreeDiskDevices(&list);
    }
    // One identity for every extent kept in the row, so the volume of 33 members has 32 identities
    // behind its row, not 33.
    ExpectPayloadSize(path, kVolumeReferenceSection, kVolumeRowSize + size_t(k.extents) * kDiskIdentityRecordSize);
    ScriptedDeviceIo io;
    ScopedDeviceIo scope(&io);
    DiskDeviceList list;
    CCollectedPartitionDeviceInfoList records;
    collect(backward, &io, &list, &records);
    VolumeImageRows images;
    PARTITION_DEVICE_INFO* found = nullptr;
    ReadSections(path, [&](IRSData* r) { found = LoadVolumeReference(&images, &records, r); });
    EXPECT_EQ(FindDeviceInfoByDriveLetter(k.letter, &records), found);
    if (found) {
      // The first extent lies on disk file 0, which the reversed order gives the number of files
      // less one. The row must show this run's number and not the saved one.
      EXPECT_EQ(int(files.size()) - 1, V(found->Extents[0].pDisk)->GetDiskNumber());
    }
    FreeCollectedDeviceInfos(&records);
    FreeDiskDevices(&list);
  }
}

// ---- Stored windows, paths and images that cannot be what the program wrote ----

namespace {

// A disk of a given size whose sectors read as their number; it records the
// sectors asked for.
class CountingDisk : public IStorageDevice {
 public:
  explicit CountingDisk(uint64_t sectors) : m_sectors(sectors) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    // Noted before the range check, so a request that is then refused still counts as one that
    // reached the disk.
    asked.push_back(first);
    // Written with a subtraction because first + count could wrap round 2^64 and look small. The
    // first comparison keeps the subtraction from going below zero.
    if (first > m_sectors || count > m_sectors - first) return FALSE;
    // Just the first 8 bytes of each sector are written. The copy runs before the increment, so
    // sector first itself is stored in the first place.
    for (uint64_t i = 0; i < count; ++i) std::memcpy(buffer + i * 512, &(first), 8), ++first;
    return TRUE;
  }
  uint64_t GetTotalSectors() override { return m_sectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  std::vector<uint64_t> asked;

 private:
  uint64_t m_sectors;
};

}  // namespace

// A window that leaves its disk comes back clipped to the disk: 2^64 - 1
// sectors over a disk of 131,072 sectors end with the disk, a window that
// starts past the end holds nothing, and no read wraps round 2^64.
TEST(PartitionListSection, StoredWindowsThatLeaveTheDiskAreClipped) {
  CountingDisk disk(131072);
  const uint64_t all = ~0ull;
  // Start, count and the sectors that must be left. For start 100 that is 131,072 - 100 = 130,972.
  // For 2^64 - 11 with 20 sectors the end would wrap to 9 and seem to lie on the disk, yet nothing
  // may be left.
  const struct {
    uint64_t start, count;
    uint64_t clipped;
  } cases[] = {{0, 131072, 131072}, {100, all, 131072 - 100}, {131071, 5, 1}, {131072, 1, 0},
               {all, all, 0},        {all - 10, 20, 0},        {5000, 0, 0}};
  LostPartitionList list;
  for (const auto& c : cases) {
    LOST_PARTITION_INFO* r = new LOST_PARTITION_INFO();
    std::memset(r, 0, sizeof *r);
    r->llStartSector = c.start;
    r->llSectorCount = c.count;
    r->pDevice = new CBasicPartitionDevice(&disk, c.start, c.count);
    list.push_back(r);
  }
  const std::string path = WriteSections("lost-windows", [&](IRSData* w) { SavePartitionList(w, list, nullptr); });
  LostPartitionList back;
  LOST_PARTITION_INFO* chosen = nullptr;
  ReadSections(path, [&](IRSData* r) { LoadPartitionList(&back, &chosen, &disk, r); });
  ASSERT_EQ(list.size(), back.size());
  size_t i = 0;
  for (LOST_PARTITION_INFO* r : back) {
    const auto& c = cases[i++];
    SCOPED_TRACE(c.start);
    // The row holds the general device type; the start sector can be asked for just through the
    // window's own class.
    CBasicPartitionDevice* window = dynamic_cast<CBasicPartitionDevice*>(r->pDevice);
    ASSERT_NE(nullptr, window);
    // The stored start is kept as it was, even if it lies past the disk. The clipping acts on the
    // count alone.
    EXPECT_EQ(c.start, window->GetStartSector());
    EXPECT_EQ(c.clipped, window->GetTotalSectors());
    uint8_t sector[512];
    disk.asked.clear();
    if (c.clipped) {
      // The last sector left must still be readable: for start 100 it is window sector 130,971,
      // which is disk sector 131,071.
      ASSERT_TRUE(window->ReadSectors(sector, c.clipped - 1, 1));
      uint64_t got;
      std::memcpy(&got, sector, 8);
      EXPECT_EQ(c.start + c.clipped - 1, got);
    }
    // The first sector behind the clipped end is refused, and for an empty window that is already
    // sector 0. The loop then checks that nothing past the disk was asked for.
    EXPECT_FALSE(window->ReadSectors(sector, c.clipped, 1));
    for (uint64_t s : disk.asked) EXPECT_LT(s, 131072u);
  }
  FreeLostPartitionList(&back);
  FreeLostPartitionList(&list);
  // A window made over a disk that answers for every sector: the sum of its
  // start and a sector past 2^64 is refused, not wrapped to sector 0.
  CountingDisk huge(all);
  // The window starts at 2^64 - 5, so its sector 3 is 2^64 - 2, the last one the disk has. Sector
  // 5 would be 2^64, which wraps to 0, and must be refused without asking the disk.
  CBasicPartitionDevice window(&huge, all - 4, all);
  uint8_t sector[512];
  EXPECT_TRUE(window.ReadSectors(sector, 3, 1));
  huge.asked.clear();
  EXPECT_FALSE(window.ReadSectors(sector, 5, 1));
  EXPECT_TRUE(huge.asked.empty());
}

namespace {

void PatchLe32(const std::string& path, size_t offset, uint32_t v) {
  std::vector<uint8_t> b = lmxtest::ReadFileBytes(path);
  // The four bytes must lie inside the file: this changes a field and does not make the file
  // longer. The ASSERT leaves just this function, and the file stays unchanged.
  ASSERT_LE(offset + 4, b.size());
  // Lowest byte first, then the whole file is written back.
  for (int i = 0; i < 4; ++i) b[offset + i] = uint8_t(v >> (8 * i));
  ASSERT_TRUE(lmxtest::WriteFileBytes(path, b.data(), b.size()));
}

// Saves a disk and a volume row of the image at indexPath and loads them
// again: the rows found (null when refused), freed.
std::pair<bool, bool> ReloadImageRows(const std::string& tag, const std::string& indexPath, uint32_t volumeKind) {
  DISK_DEVICE_INFO disk;
  std::memset(&disk, 0, sizeof disk);
  // The disk row has the image kind in every call. volumeKind changes just the volume row, between
  // the program's own image and a raw one.
  disk.nKind = DISK_ROW_IMAGE;
  CopyRowText(disk.image.szImagePath, kRowTextSize, indexPath.c_str());
  PARTITION_DEVICE_INFO volume;
  std::memset(&volume, 0, sizeof volume);
  volume.nKind = volumeKind;
  CopyRowText(VolumeImagePath(&volume), kRowTextSize, indexPath.c_str());
  const std::string path = WriteSections(tag, [&](IRSData* w) {
    SaveDiskReference(&disk, w);
    SaveVolumeReference(&volume, w);
  });
  DiskImageRows diskImages;
  VolumeImageRows volumeImages;
  DiskRowList disks;
  CCollectedPartitionDeviceInfoList volumes;
  DISK_DEVICE_INFO* d = nullptr;
  PARTITION_DEVICE_INFO* v = nullptr;
  ReadSections(path, [&](IRSData* r) {
    d = LoadDiskReference(r, &disks, &diskImages);
    v = LoadVolumeReference(&volumeImages, &volumes, r);
  });
  for (DISK_DEVICE_INFO* r : diskImages) {
    delete r->pDevice;
    delete r;
  }
  for (PARTITION_DEVICE_INFO* r : volumeImages) {
    delete r->pDevice;
    delete r;
  }
  // A raw image row is not put in the image list but given to the caller, so the loop above has
  // not freed it. For the other kind it has, and a second delete here would be an error.
  if (v && volumeKind == VOLUME_ROW_RAW_IMAGE) {
    delete v->pDevice;
    delete v;
  }
  // Both pointers are dangling by now if they are not null, so just the fact that a row was found
  // is handed back.
  return {d != nullptr, v != nullptr};
}

}  // namespace

// An image row whose image cannot hold together is not opened: a block count
// of 2^32 - 1 with part 0's count set to match (the device would report 2^40
// sectors for 12 blocks), or an index cut to its header.
TEST(DeviceReference, ImageRowsOfDamagedImagesAreRefused) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "no fixture images";
  SetCompressedImageOpener(nullptr);
  const std::string index = WriteFloppyImage("kqi-damaged");
  // First the intact image, to show that the refusals below come from the damage and not from the
  // way the rows are made.
  EXPECT_EQ(std::make_pair(true, true), ReloadImageRows("kqi-good", index, VOLUME_ROW_IMAGE));
  const std::vector<uint8_t> good = lmxtest::ReadFileBytes(index);
  // Both counts are changed together, so they still agree with each other. The mismatch can be
  // found just by comparing them with the 12 block entries in the index.
  PatchLe32(index, 272, 0xFFFFFFFFu);
  PatchLe32(index, 276, 0xFFFFFFFFu);
  {
    CImageFileDeviceWithDecompress image(index.c_str());
    EXPECT_FALSE(image.CheckParts());
    EXPECT_EQ(index + ": 12 block entries, the header counts 4294967295 blocks", image.GetProblem());
    std::string problem;
    EXPECT_EQ(nullptr, OpenCompressedImageDevice(index.c_str(), &problem));
    // The opener passes on the same text that the image gives, so the user sees the real reason.
    EXPECT_EQ(image.GetProblem(), problem);
  }
  EXPECT_EQ(std::make_pair(false, false), ReloadImageRows("kqi-count", index, VOLUME_ROW_IMAGE));
  // Written from the bytes kept at the start, so the counts are the good ones again and the
  // missing block entries are the one fault in this case.
  ASSERT_TRUE(lmxtest::WriteFileBytes(index, good.data(), 512));
  EXPECT_EQ(std::make_pair(false, false), ReloadImageRows("kqi-cut", index, VOLUME_ROW_IMAGE));
}

// The raw-image path of a volume reference and the index path of an image
// row are stored paths: a relative path, a folder, and on the host a device
// file and a FIFO (which must not make the load wait) are refused.
TEST(DeviceReference, StoredImagePathsThatNameNoRegularFileAreRefused) {
  if (!lmxtest::FixtureExists("fat12.img")) GTEST_SKIP() << "no fixture images";
  SetCompressedImageOpener(nullptr);
  const std::string index = WriteFloppyImage("kqi-paths");
  // The folder with its closing slash. Further down the slash is taken off, which gives the path
  // of the folder itself.
  const std::string folder = index.substr(0, index.size() - std::string("floppy.kqi").size());
  // The index file is used as a raw image here. Any regular file with a full path will do, so the
  // refusals that follow are due to the kind of path alone.
  EXPECT_EQ(std::make_pair(true, true), ReloadImageRows("raw-good", index, VOLUME_ROW_RAW_IMAGE));
  std::vector<std::string> paths = {"floppy.kqi", folder.substr(0, folder.size() - 1)};
#ifndef _WIN32
  const std::string fifo = folder + "pipe.kqi";
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The loader has to
  // look at the kind of file before it opens it, or the test would hang.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  paths.push_back(fifo);
  paths.push_back("/dev/zero");
#endif
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    // Each path is tried with both volume kinds, and the disk row beside them must be refused each
    // time as well.
    EXPECT_EQ(std::make_pair(false, false), ReloadImageRows("raw-bad", p, VOLUME_ROW_RAW_IMAGE));
    EXPECT_EQ(std::make_pair(false, false), ReloadImageRows("kqi-bad", p, VOLUME_ROW_IMAGE));
  }
#ifndef _WIN32
  DeleteFileA(fifo.c_str());
#endif
}
