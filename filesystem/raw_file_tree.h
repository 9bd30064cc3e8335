// The cluster-use bitmap of a found partition and the "Raw Files" tree of
// carved hits: one folder per type, generated names, 300 files to a
// sub-folder. The hits come from the carving library as an iterator (header
// only); what the tree needs of that library besides (type names, the
// analyser that sizes a hit) comes through IRawFileCatalog, so nothing here
// links against it.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "platform/win32.h"
#include "platform/worker.h"
#include "scan/ext_carve_volume.h"
#include "scan/raw_file_info.h"
#include "storage/storage_device.h"

class IDataRunList;
class CRAWFileProperties;
class IRawFileAnalyser;

// Is the cluster that holds a sector in use by a recovered file? Not deleted
// through the interface (its creator deletes the concrete object).
class IIsClusterUsed {
 public:
  virtual BOOL IsClusterUsed(uint64_t sector) = 0;

 protected:
  ~IIsClusterUsed() {}
};

// One bit per cluster of a partition; owned by whoever builds the bitmap.
typedef std::vector<bool> ClusterBitVector;

struct ClusterMarkContext {
  ClusterBitVector* pBits = nullptr;
  uint64_t u64StartSector = 0;  // the sector of cluster 0
  uint8_t bySectorsPerCluster = 0;
  uint64_t u64ClusterCount = 0;
};

// Sectors before the start, at or past the cluster count, or beyond the bit
// vector count as used, so a partition's RAW tree holds only its own hits.
class CClusterUseBitMap final : public IIsClusterUsed {
 public:
  explicit CClusterUseBitMap(const ClusterMarkContext& context) : m_context(context) {}
  BOOL IsClusterUsed(uint64_t sector) override;
  const ClusterMarkContext& Context() const { return m_context; }

 private:
  ClusterMarkContext m_context;
};

// A new bitmap over bits (sized by the caller, all clear) after every file of
// the tree has been marked into it; null when the root has no usable geometry.
CClusterUseBitMap* CreateClusterUseBitMap(CFileSystemNode* root, ClusterBitVector* bits, uint64_t clusterCount);

void MarkTreeClusters(CFileNode* root, const ClusterMarkContext& context);
void MarkFileClusters(CFileNode* node, const ClusterMarkContext& context);
void SetClusterBit(ClusterBitVector* bits, uint64_t index);
void MarkSectorCluster(ClusterBitVector* bits, uint64_t sector, uint64_t startSector, uint8_t sectorsPerCluster);
// Marks the clusters that hold the file's first fileSize bytes; each run costs
// one step whatever its length (lengths come from disk).
void MarkRunListClusters(IDataRunList* list, uint64_t fileSize, uint64_t startSector, uint8_t sectorsPerCluster,
                         ClusterBitVector* bits);

// What the RAW tree asks of the carving library.
class IRawFileCatalog {
 public:
  // Short name ("JPG") and description ("JPEG file") of a type id; "" when none.
  virtual const char* GetTypeName(uint32_t id) = 0;
  virtual const char* GetTypeDescription(uint32_t id) = 0;
  // The first analyser of the process list whose analyser type, in its low
  // 16 bits, is analyserType; null when none.
  virtual IRawFileAnalyser* FindAnalyser(uint32_t analyserType) = 0;
  // The analyser that matched the hit, where several share its analyser type
  // (the HTML id is shared by the ASCII and the UTF-16 analyser).
  virtual IRawFileAnalyser* FindAnalyserForHit(const CRawFileInfo* hit, IStorageDevice* device) {
    (void)device;
    return FindAnalyser(hit->dwAnalyserType & 0xFFFF);
  }
  // Around sizing the hits of one tree build on one device: walks between
  // them may reuse what earlier walks learnt of its bytes.
  virtual void BeginSizing() {}
  virtual void EndSizing() {}
  // A hit inside an ext volume sized on the file's own blocks, the volume's
  // metadata between them stepped over: true with its size (0 when none), type
  // and pieces; false when the volume changes nothing for it.
  virtual bool SizeHitInExtVolume(const CRawFileInfo* hit, IStorageDevice* device, const RawExtVolume& volume,
                                  uint64_t* size, uint32_t* type, RawFilePieces* pieces) {
    (void)hit;
    (void)device;
    (void)volume;
    (void)size;
    (void)type;
    (void)pieces;
    return false;
  }

 protected:
  ~IRawFileCatalog() {}
};

// Type ids the tree has slots for: 0..68 built in, 1000..1999 user-defined.
const uint32_t kRawTreeTypeSlots = 2000;
const int kRawFilesPerFolder = 300;

// The state of one RAW tree build; frees its tables, never the tree.
class RawTreeBuilder {
 public:
  explicit RawTreeBuilder(IRawFileCatalog* catalog);
  ~RawTreeBuilder();
  RawTreeBuilder(const RawTreeBuilder&) = delete;
  RawTreeBuilder& operator=(const RawTreeBuilder&) = delete;

  CFileSystemNode* m_pRoot = nullptr;
  int* m_pTypeCounts;          // kRawTreeTypeSlots
  CFileNode** m_pTypeFolders;  // kRawTreeTypeSlots
  IRawFileCatalog* m_pCatalog;
  // The threaded build's parameters.
  IStorageDevice* m_pDevice = nullptr;
  IIterator<CRawFileInfo*>* m_pHits = nullptr;
  IIsClusterUsed* m_pBitmap = nullptr;
  IDIRBuildCallback* m_pCallback = nullptr;
  // The ext volume the hits lie in, when they do: their files are sized on their own blocks.
  const RawExtVolume* m_pExtVolume = nullptr;
  lmx::DoneFlag m_done;
};

// The "Raw Files" tree of the hits (null when carving is off in the scan
// settings). threaded: built on a worker while this thread pumps messages.
CFileSystemNode* BuildRawFileTree(IDIRBuildCallback* callback, IIsClusterUsed* bitmap, IIterator<CRawFileInfo*>* hits,
                                  RawTreeBuilder* builder, IStorageDevice* device, BOOL threaded);
// The build itself, on the calling thread; callback and bitmap may be null.
CFileSystemNode* BuildRawTreeMain(RawTreeBuilder* builder, IStorageDevice* device, IIterator<CRawFileInfo*>* hits,
                                  IIsClusterUsed* bitmap, IDIRBuildCallback* callback);
// A carved file of several pieces in file order (the first one's start names it).
void AddRawFilePieces(RawTreeBuilder* builder, const RawFilePieces& pieces, uint64_t size, uint32_t type);
// Hits whose start sector lies in no used cluster (all of them without a bitmap).
uint64_t CountUnusedRawHits(IIterator<CRawFileInfo*>* hits, IIsClusterUsed* bitmap);

// The tree, or null (the tree freed) when it holds no carved file: a
// partition shows no empty "Raw Files" folder.
CFileSystemNode* KeepRawTreeWithFiles(CFileSystemNode* root);

CFileSystemNode* CreateRawRoot();
CFileNode* NewRawFolderNode(const char* name);
// pieces: the runs of a file put together from pieces, or null for one run
// from startSector.
void AddRawFile(RawTreeBuilder* builder, uint64_t startSector, uint64_t size, uint32_t type,
                const CRawFilePieces* pieces = nullptr);
void FinishRawTree(RawTreeBuilder* builder);
