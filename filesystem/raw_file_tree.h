// The cluster-use bitmap of a found partition and the "Raw Files" tree of
// carved hits: one folder per type, generated names, 300 files to a
// sub-folder. The hits come from the carving library as an iterator; what the
// tree needs of that library besides (type names, the size walk of a hit)
// comes through IRawFileCatalog, so nothing here includes or links it.
#pragma once
#include <cstdint>
#include <vector>

#include "filesystem/data_run_list.h"
#include "filesystem/dirbuild_callback.h"
#include "filesystem/file_node.h"
#include "filesystem/raw_ext_volume.h"
#include "filesystem/raw_file_catalog.h"
#include "filesystem/raw_file_info.h"
#include "platform/win32.h"
#include "platform/worker.h"
#include "storage/storage_device.h"

class IDataRunList;
class CRAWFileProperties;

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

// Type ids the tree has slots for: built in below 1000, 1000..1999 user-defined
// (the carving library's ranges).
const uint32_t kRawTreeTypeSlots = 2000;
const uint32_t kRawTreeFirstUserType = 1000;
const int kRawFilesPerFolder = 300;

// The carved files given out so far whose end their analyser found (a size
// at the maximum or at the device's end is a guess, not an end found). A hit
// that starts inside one of them is part of it, no file of its own, when it
// is of that file's type (an MP3 frame that happens to begin a sector, a TAR
// member's header) or lies wholly inside it (a picture stored in an archive
// or in a song's tag): no setting asks for the files embedded in others.
// A hit of another type that reaches past the file's end stays a file: the
// earlier file's walk ran on into it.
class RawCarvedFiles {
 public:
  // Is a hit of this type at start part of a file given out, whatever its size?
  bool IsInsideFileOfItsType(uint64_t start, uint32_t type);
  // Is the file of size bytes of this type at start (in pieces, in file
  // order, when given) part of a file given out?
  bool IsPartOfFile(uint64_t start, uint64_t size, uint32_t type, const RawFilePieces* pieces);
  // A file given out: its sectors are remembered when its end was found.
  void AddFile(uint64_t start, uint64_t size, uint32_t type, const RawFilePieces* pieces);
  // Is a size of this much, for a file at start, an end its analyser found?
  static bool IsFoundEnd(uint64_t start, uint64_t size, uint64_t maxSize, uint64_t deviceSectors);

 private:
  struct Span {
    uint64_t first, end;  // sectors: the first, one past the last
    uint32_t type;
  };
  // Forgets the spans that end at or before sector, once the hits have come
  // that far in ascending order.
  void Prune(uint64_t sector);
  std::vector<Span> m_spans;
  uint64_t m_lastStart = 0;
};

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
// The runs {start sector, sectors} of a carved file's pieces, in file order.
std::vector<DATA_RUN> RawFilePieceRuns(const RawFilePieces& pieces);
// A carved file of several pieces in file order (the first one's start names it).
void AddRawFilePieces(RawTreeBuilder* builder, const RawFilePieces& pieces, uint64_t size, uint32_t type);
// Hits whose start sector lies in no used cluster (all of them without a bitmap).
uint64_t CountUnusedRawHits(IIterator<CRawFileInfo*>* hits, IIsClusterUsed* bitmap);

// The tree, or null (the tree freed) when it holds no carved file: a
// partition shows no empty "Raw Files" folder.
CFileSystemNode* KeepRawTreeWithFiles(CFileSystemNode* root);

CFileSystemNode* CreateRawRoot();
CFileNode* NewRawFolderNode(const char* name);
// pieces: the pieces of a file put together from them, or null (or a single
// piece) for one run from startSector.
void AddRawFile(RawTreeBuilder* builder, uint64_t startSector, uint64_t size, uint32_t type,
                const RawFilePieces* pieces = nullptr);
void FinishRawTree(RawTreeBuilder* builder);
