// The program's own disk images: a region of a source device cut into blocks
// of 256 sectors, each compressed alone and appended to numbered part files,
// with an index of where every block ends and a list of the part files. An
// image opens again as a read-only device.
//
// Files, all named from the index path (the wizards give it ".kqi"):
//   index     512-byte header, then one u32 end offset per block
//   part list the index path up to its last dot + "kqp"; one path per line, CR LF
//   part n    MakePartFileName(base, n): base up to its last dot + "part%d.kqf"
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "recovery/compressor.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

const uint32_t kImageBlockSectors = 256;
const uint32_t kImageBlockBytes = kImageBlockSectors * kSectorSize;  // 131,072
const uint32_t kImageStoredBlockRoom = 131334;  // the largest block the writer stores
const uint32_t kImageHeaderSize = 512;
const uint32_t kImageMaxParts = 59;  // per-part block counts the header holds
const uint32_t kImagePathSize = 260;

// Header offsets (little-endian u32 fields).
enum : uint32_t {
  kImageHeaderMethod = 260,
  kImageHeaderHeads = 264,
  kImageHeaderPartCount = 268,
  kImageHeaderBlockCount = 272,
  kImageHeaderPartBlocks = 276,
};

// The writer's progress, cancel and new-part interface, called on the
// user-interface thread once per block.
class ICompressCallBack {
 public:
  virtual ~ICompressCallBack() {}
  virtual void PumpMessages() = 0;
  virtual void Reserved1() = 0;
  virtual int IsCancelled() = 0;
  virtual void Reserved2(uint32_t, uint32_t) = 0;
  virtual void OnBlockDone(uint64_t block) = 0;
  virtual void OnStart(uint64_t zero, uint64_t totalBlocks) = 0;
  virtual void Reserved3(uint32_t, uint32_t) = 0;
  virtual void ClearNewPartRequest(uint32_t storedSize) = 0;
  virtual int IsNewPartRequested() = 0;
};

// Every write to the index and the part files goes through this hook when
// one is set, as WriteFile would (tests make a destination fill up).
typedef std::function<BOOL(HANDLE file, const void* buffer, DWORD length, DWORD* written)> IMAGE_WRITE_HOOK;
IMAGE_WRITE_HOOK SetImageWriteHook(IMAGE_WRITE_HOOK hook);

// Part n's file name from a base path: the base up to and including the last
// dot of its last component, then "part%d.kqf"; without such a dot
// ".part%d.kqf" is appended. Empty when the name would not fit a path.
std::string MakePartFileName(const char* basePath, uint32_t n);
// The part list's name: the same rule with "kqp".
std::string MakePartListName(const char* indexPath);
// The list of the sectors the writer could not read: the same rule with
// "unreadable.txt". One range a line, in the image's own sector numbers.
std::string MakeUnreadableListName(const char* indexPath);
// The raw image a rescue in passes fills before the image is written from
// it: the same rule with "rescue.img"; its map beside it (RescueMapNameFor).
std::string MakeRescueImageName(const char* indexPath);

// Splits a part list into its lines: a line ends at LF, a CR before it is
// dropped, the last line needs no end. False when a line is empty or longer
// than 259 characters (no path of it could be opened).
bool SplitPartList(const std::vector<uint8_t>& list, std::vector<std::string>* lines);

// Where part file `line` of the part list is read: its stored path when that
// opens as a regular file, else the file of its name (after the last '\\' or
// '/') in the index's folder, so an image moved or made on another machine
// still opens. Empty when neither opens.
std::string FindImagePart(const char* indexPath, const std::string& line);
// The user's message for a part FindImagePart did not find, naming the part
// and the index by their file names.
std::string MissingImagePartText(const char* indexPath, const std::string& line);

// The files of one image: index, part list and the one open part.
class CImageFile {
 public:
  CImageFile();
  virtual ~CImageFile();

  // mode: FILE_HANDLE_*; in create mode 512 zero bytes are written.
  BOOL OpenIndex(const char* indexPath, int mode);
  BOOL WriteHeader(const char* sourceName, int method, uint32_t heads);
  BOOL OpenPartList(const char* indexPath, int mode);
  // Create mode: makes part n from basePath and appends its name to the part
  // list. Read mode: opens the path on line n of the part list (basePath is
  // the index path); nothing when part n is open already.
  BOOL OpenPart(const char* basePath, uint32_t n, int mode);
  void ClosePart();
  // Records blocks for the part numbered by the old part count and makes the
  // part count newPartCount. False when that part has no header slot or the
  // header cannot be read or written.
  BOOL AddPartBlockCount(uint32_t blocks, uint32_t newPartCount);
  BOOL ReadHeader(uint8_t header[kImageHeaderSize]);
  BOOL ReadPartBytes(void* buffer, uint64_t offset, uint32_t length);
  BOOL WriteIndexEntry(uint64_t block, uint32_t endOffset);
  BOOL ReadIndexEntry(uint64_t block, uint32_t* endOffset);
  BOOL WritePartBytes(const void* buffer, uint64_t offset, uint32_t length);

  int GetCompressionMethod();
  uint32_t GetSourceHeads();  // 255 when the header cannot be read
  int GetOpenPart() const { return m_openPart; }
  HANDLE IndexHandle() const { return m_index; }

 private:
  HANDLE m_part;
  HANDLE m_index;
  char m_indexPath[kImagePathSize];
  HANDLE m_partList;
  int m_openPart;
};

class CBlockReadAhead;

// Writes a region of a device as an image.
class CCompressController {
 public:
  CCompressController();
  ~CCompressController();
  void SetSource(IStorageDevice* source, const char* sourceName, uint64_t firstSector, uint64_t sectorCount,
                 int heads);
  void SetMethod(int method) { m_method = method; }
  void SetLevel(int level) { m_level = level; }
  // 0 or a size too large for 32-bit part offsets takes the largest that fits.
  void SetPartSize(uint32_t sectors) { m_partSectors = sectors; }
  void SetCompressor(ICompressor* compressor);  // owned; null stores blocks as they are
  // Also the base of the next part's name; a full path (anything else is
  // refused: the part list names the parts by it).
  void SetIndexPath(const char* path);
  // 1 when the run ended (finished or cancelled), 0 when it failed: a file
  // could not be created, a write failed or a 60th part would be needed. The
  // files then form a valid image of the blocks written completely.
  // Out of memory (the run works for the thread's operation) it ends as a
  // failed write does, and RanOutOfMemory says so.
  int WriteImage(ICompressCallBack* callback);
  bool RanOutOfMemory() const { return m_outOfMemory; }
  // The part files a stored image (no compression) of sectorCount sectors
  // takes at a part size of partSectors, as the writer cuts them.
  static uint64_t StoredPartCount(uint64_t sectorCount, uint32_t partSectors);
  // Sectors of the last run that could not be read (stored as zeros), in the
  // image's sector numbers; when there were any, WriteImage wrote them to
  // MakeUnreadableListName beside the index.
  const CSectorRangeList& GetUnreadableSectors() const { return m_unreadable; }
  bool UnreadableListWritten() const { return m_unreadableListWritten; }

 private:
  void WriteUnreadableList();
  BOOL CreateImageFiles();
  // WriteImage's blocks, once the files are made; the read-ahead is the caller's.
  int WriteBlocks(ICompressCallBack* callback, IStorageDevice* region, uint64_t inside,
                  std::unique_ptr<CBlockReadAhead>* reads);
  // Block index of the run, read by reads when given (it reads the region
  // from its start, a block a window), else from the source here.
  BOOL ProcessBlock(uint64_t index, uint64_t first, uint32_t count, uint32_t* storedSize, CBlockReadAhead* reads);
  uint32_t CompressBlock(const uint8_t* data, uint32_t length, uint8_t* out);
  BOOL WriteBlock(const uint8_t* stored, uint32_t size);
  static uint64_t PartBytes(uint32_t partSectors);

  CImageFile* m_files;
  char m_indexPath[kImagePathSize];
  uint32_t m_blocksInPart;
  uint32_t m_partsCreated;
  uint32_t m_bytesInPart;
  uint32_t m_nextBlock;
  IStorageDevice* m_source;
  char m_sourceName[kImagePathSize];
  uint32_t m_heads;
  uint64_t m_firstSector;
  uint64_t m_sectorCount;
  ICompressor* m_compressor;
  int m_method;
  uint32_t m_partSectors;
  int m_level;
  bool m_newPart;
  std::vector<uint8_t> m_block, m_stored;
  CSectorRangeList m_unreadable;
  bool m_unreadableListWritten = false;
  bool m_outOfMemory = false;
};

// An image as a read-only device of 512-byte sectors.
class CImageFileDeviceWithDecompress : public IStorageDevice {
 public:
  explicit CImageFileDeviceWithDecompress(const char* indexPath);
  ~CImageFileDeviceWithDecompress() override;
  // FALSE when a block could not be read or decoded (its sectors read as
  // zeros) or the range starts past the end; sectors past the end read as zeros.
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  // The region's exact size: the last block counts with its real length.
  uint64_t GetTotalSectors() override { return m_totalSectors; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

  // The index, its header and every part named by the part list must be
  // there and agree (every block entry inside its part, the header's counts
  // those of the entries); callers use the device only after this passed.
  bool CheckParts();
  // Why the image does not open, naming the file and what is wrong in it;
  // empty while it opens.
  const std::string& GetProblem() const { return m_problem; }
  // True when the image does not open because a part was not found: the
  // problem is then MissingImagePartText, a message for the user as it is.
  bool IsPartMissing() const { return m_partMissing; }
  void GetSourceName(char buffer[kImagePathSize]);
  uint32_t GetSourceHeads();
  uint32_t GetPartCount() const { return m_partCount; }
  // Sectors of the blocks that could not be read or decoded so far (their
  // reads failed and gave zeros).
  uint64_t GetUndecodedSectors();

 private:
  static constexpr uint64_t kProbedBlocks = 8;
  static constexpr size_t kMaxFailedBlocksKept = 1 << 20;
  void OpenIndex();
  // Checks the header, the index entries and the parts; the reason the image
  // cannot open, or empty.
  std::string CheckIndex();
  // The block's decoded bytes into m_block; its length, 0 when it is damaged
  // (then the block is remembered as unreadable).
  uint32_t ReadBlock(uint64_t block);
  uint32_t DecodeBlock(uint64_t block);
  bool LocateBlock(uint64_t block, uint32_t* part, uint64_t* offset, uint32_t* length);
  uint32_t BlockLength(uint64_t block) const;

  CImageFile* m_files;
  IDecompressor* m_decompressor;
  uint64_t m_totalSectors;
  char m_indexPath[kImagePathSize];
  uint32_t m_partCount;
  std::vector<uint32_t> m_partBlocks;
  uint64_t m_blockCount;
  int m_method;
  bool m_headerValid;
  uint32_t m_lastBlockSectors;
  std::string m_problem;
  bool m_partMissing = false;
  void LoadUnreadableList();
  CSectorRangeList m_unreadable;  // from the list beside the index, if any
  std::vector<uint8_t> m_block, m_stored;
  uint64_t m_cachedBlock;
  uint32_t m_cachedLength;
  std::set<uint64_t> m_failedBlocks;
  // The block buffers, the decompressor, the cached block and the files'
  // handles (seek then read) are shared by every reader of the device.
  std::mutex m_readLock;
};
