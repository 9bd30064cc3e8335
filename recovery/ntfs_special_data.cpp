/*
 * Turns NTFS data that cannot be copied cluster by cluster into ordinary output: compressed runs
 * are decoded into plain file data, and a raw encrypted stream is rebuilt and handed to Windows
 * for import. For compression, CompressionUnitWalker cuts the run list into units and
 * CopyCompressedRuns reads, decodes and writes them one at a time, with one remaining-bytes
 * counter holding the output to the file size. For encryption, RestoreEncryptedFile reads an
 * intermediate file that starts with the header from WriteEfsRawHeader, adds stream and block
 * headers in a temporary file, and imports that over the output path. Unreadable clusters become
 * zeros and mark the save partial through the shared FILE_SAVE_CONTEXT.
 */
#include "recovery/ntfs_special_data.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "filesystem/data_run_list.h"
#include "platform/kelmtrace/kelmtrace.h"
#include "platform/name_text.h"
#include "recovery/file_saver.h"
#include "recovery/lznt1.h"
#include "storage/storage_device.h"

namespace {

const size_t kUnitBuffer = 65536;

// Little-endian and byte by byte, so p needs no alignment: the raw headers put 32-bit fields at
// offsets such as 50.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Fills eight bytes and adds no terminator.
void PutTag(uint8_t* p, const char* tag) {  // four letters in UTF-16
  for (int i = 0; i < 4; ++i) Put16(p + 2 * i, static_cast<uint8_t>(tag[i]));
}

// A cluster size of zero or less counts as one sector, which keeps the divisions by this result
// valid.
uint32_t ClusterBytes(const FILE_SAVE_CONTEXT* ctx) {
  return static_cast<uint32_t>(ctx->sectorsPerCluster > 0 ? ctx->sectorsPerCluster : 1) * kSectorSize;
}

// Reads count clusters at start into buf (zeros where the read fails or the piece is sparse).
void ReadClusters(FILE_SAVE_CONTEXT* ctx, uint64_t start, uint32_t count, uint8_t* buf) {
  const uint64_t spc = static_cast<uint64_t>(ctx->sectorsPerCluster > 0 ? ctx->sectorsPerCluster : 1);
  const size_t bytes = static_cast<size_t>(count) * ClusterBytes(ctx);
  std::memset(buf, 0, bytes);
  // The sparse marker is not a cluster number, so it must be caught before the sector is computed.
  if (start == kSparseRunStart) return;
  // Clusters count from the volume's start: with startSector 63 and 8 sectors per cluster, cluster
  // 10 is read at sector 143.
  if (!ctx->device || !ctx->device->ReadSectors(buf, ctx->startSector + start * spc, count * spc)) {
    // A failed read may have filled part of the buffer, so it is cleared again. The file is marked
    // partial and the copy goes on.
    std::memset(buf, 0, bytes);
    MarkFilePartial(ctx, kPartUnreadable);
  }
}

// Writes n bytes cut to what remains; 0, 1 (write failed) or 2 (cancelled).
int WritePiece(FILE_SAVE_CONTEXT* ctx, HANDLE out, const uint8_t* data, uint64_t n, uint64_t* remaining) {
  // This cut ends the file at its exact size: with 100 bytes remaining, a 4096-byte cluster writes
  // 100.
  if (n > *remaining) n = *remaining;
  if (n == 0) return SAVE_OK;
  DWORD written = 0;
  if (!WriteFile(out, data, static_cast<DWORD>(n), &written, nullptr) || written != n) return SAVE_FAILED;
  *remaining -= n;
  // Progress is reported after the write, so a cancel arrives with these bytes already in the file
  // and already taken off remaining.
  if (ctx->callback && ctx->callback->AddBytes(n) == -1) return SAVE_CANCELLED;
  return SAVE_OK;
}

}  // namespace

// Loads the next run that has clusters. The place in the list is kept by the list itself, so
// nothing else may step through it while a walker is in use.
bool CompressionUnitWalker::NextRun() {
  while (m_runs && m_total < m_maxClusters) {
    DATA_RUN* run = m_started ? m_runs->GetNextRun() : m_runs->GetFirstRun();
    m_started = true;
    if (!run) return false;
    if (m_callback && m_callback->CheckCancel() == -1) {
      m_cancelled = true;
      return false;
    }
    m_sparse = run->start == kSparseRunStart;
    m_pos = run->start;
    m_left = run->count;
    // Next adds to m_total as it takes clusters, so trimming the run here keeps the total from
    // passing m_maxClusters, however long a damaged run claims to be.
    if (m_left > m_maxClusters - m_total) m_left = m_maxClusters - m_total;
    if (m_left > 0) return true;
  }
  return false;
}

// Collects pieces until they fill one unit, splitting runs that cross its border; the rest of a
// split run stays in m_left and m_pos for the next call.
int CompressionUnitWalker::Next(std::vector<COMPRESSION_PIECE>& unit) {
  unit.clear();
  uint32_t need = kCompressionUnitClusters;
  while (need > 0 && !m_cancelled) {
    if (m_left == 0 && !NextRun()) break;
    const uint32_t take = m_left < need ? static_cast<uint32_t>(m_left) : need;
    // Stored is provisional: the kind is known once the unit is full.
    unit.push_back({m_sparse ? kSparseRunStart : m_pos, take, COMPRESSION_PIECE_STORED});
    if (!m_sparse) m_pos += take;
    m_left -= take;
    m_total += take;
    if (take == need) {
      // The piece that completes the unit decides its kind: a sparse end after
      // clusters on disk marks a compressed unit.
      uint32_t kind = !m_sparse ? COMPRESSION_PIECE_STORED
                      : need == kCompressionUnitClusters ? COMPRESSION_PIECE_SPARSE
                                                         : COMPRESSION_PIECE_COMPRESSED;
      // With 16-cluster units, 5 clusters on disk and then 11 sparse ones make both pieces
      // compressed, while one sparse run of 16 makes a sparse unit. If 4 sparse clusters come
      // before 12 on disk, both are stored, and ReadClusters supplies zeros for the sparse piece.
      for (COMPRESSION_PIECE& p : unit) p.kind = kind;
    }
    need -= take;
  }
  // A cancel can leave pieces of an unfinished unit in the vector; the caller must not use them.
  if (m_cancelled) return -1;
  return unit.empty() ? 0 : 1;  // a tail short of a unit keeps its pieces stored
}

// Appends to out without clearing it. After a cancel it returns false, and out keeps the units
// completed before.
bool BuildCompressionUnits(IDataRunList* runs, IFileRecoverCallback* callback, uint64_t maxClusters,
                           std::vector<COMPRESSION_PIECE>& out) {
  CompressionUnitWalker walker(runs, callback, maxClusters);
  std::vector<COMPRESSION_PIECE> unit;
  int r;
  while ((r = walker.Next(unit)) == 1) out.insert(out.end(), unit.begin(), unit.end());
  return r == 0;
}

int CopyCompressedRuns(FILE_SAVE_CONTEXT* ctx, HANDLE out, IDataRunList* runs, uint64_t fileSize) {
  const uint32_t clusterBytes = ClusterBytes(ctx);
  // One buffer must hold a whole unit, and pieces are read into it without a further size check.
  // With 16-cluster units, 4096-byte clusters fit exactly and larger ones are refused.
  if (clusterBytes * kCompressionUnitClusters > kUnitBuffer) return SAVE_FAILED;
  // Whole units, one more than the size needs, so the sparse end of the last unit is seen.
  const uint64_t maxClusters =
      ((fileSize + clusterBytes - 1) / clusterBytes / kCompressionUnitClusters + 2) * kCompressionUnitClusters;
  // For 100000 bytes in 4096-byte clusters and 16-cluster units the limit is 48 clusters: 25 are
  // needed, which is one full unit, plus two.
  CompressionUnitWalker walker(runs, ctx->callback, maxClusters);
  std::vector<COMPRESSION_PIECE> pieces;

  std::vector<uint8_t> in(kUnitBuffer), chunkOut(kLznt1ChunkSize), zeros(kUnitBuffer, 0);
  const uint64_t unitBytes = uint64_t(kCompressionUnitClusters) * clusterBytes;
  uint64_t remaining = fileSize;
  while (remaining > 0) {
    const int got = walker.Next(pieces);
    if (got < 0) return SAVE_FAILED;
    if (got == 0) break;
    for (size_t i = 0; i < pieces.size() && remaining > 0;) {
      const COMPRESSION_PIECE& p = pieces[i];
      int r = SAVE_OK;
      if (p.kind == COMPRESSION_PIECE_STORED) {
        ReadClusters(ctx, p.start, p.count, in.data());
        r = WritePiece(ctx, out, in.data(), static_cast<uint64_t>(p.count) * clusterBytes, &remaining);
        ++i;
      } else if (p.kind == COMPRESSION_PIECE_SPARSE) {
        // The buffer may still hold data from an earlier piece.
        std::memset(in.data(), 0, in.size());
        r = WritePiece(ctx, out, in.data(), static_cast<uint64_t>(p.count) * clusterBytes, &remaining);
        ++i;
      } else if (p.start == kSparseRunStart || p.start == 0) {
        ++i;  // the sparse end of a compressed unit holds nothing
      } else {
        // The unit's compressed clusters, back to back; only what was read is decoded.
        std::memset(in.data(), 0, in.size());
        size_t used = 0;
        while (i < pieces.size() && pieces[i].kind == COMPRESSION_PIECE_COMPRESSED && pieces[i].start != kSparseRunStart &&
               used + static_cast<size_t>(pieces[i].count) * clusterBytes <= in.size()) {
          // The compressed stream runs on across fragments, so the pieces are joined before
          // decoding; a chunk may begin in one and end in the next.
          ReadClusters(ctx, pieces[i].start, pieces[i].count, in.data() + used);
          used += static_cast<size_t>(pieces[i].count) * clusterBytes;
          ++i;
        }
        // A compressed unit stands for a whole unit of data wherever its
        // clusters could not be read or decoded: what is missing becomes
        // zeros, so every later byte keeps its offset.
        uint64_t unitLeft = unitBytes;
        // Keeps one unit from writing more than its share, so damaged chunks cannot shift the
        // units after it.
        auto put = [&](const uint8_t* data, uint64_t n) {
          if (n > unitLeft) n = unitLeft;
          unitLeft -= n;
          return WritePiece(ctx, out, data, n, &remaining);
        };
        // A zero first header means there is no chunk to decode, so the bytes go out as they are.
        // Clusters that failed to read also arrive here, as zeros.
        if (used >= 2 && in[0] == 0 && in[1] == 0) {
          r = put(in.data(), used);
        } else {
          // Goes on while a header and at least one byte after it are left. A header of 0xB0FF
          // makes a chunk of 258 bytes in all, so the next header is looked for 258 bytes further
          // on.
          for (size_t at = 0; r == SAVE_OK && remaining > 0 && used - at > 2;) {
            uint16_t header = static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
            if (header == 0) break;
            size_t total = Lznt1ChunkTotalSize(header);
            size_t n = DecompressLznt1Chunk(header, in.data() + at + 2, used - at - 2, chunkOut.data(), chunkOut.size());
            r = put(chunkOut.data(), n);
            at += total;
            // A damaged or cut chunk can claim more bytes than were read. Leaving here keeps the
            // unsigned used - at from wrapping; the last chunk's missing bytes are filled by the
            // padding of the unit.
            if (at >= used) break;
            // A chunk followed by another stands for a whole chunk.
            if (r == SAVE_OK && n < kLznt1ChunkSize) r = put(zeros.data(), kLznt1ChunkSize - n);
          }
        }
        // If the chunks give 60000 bytes of a 65536-byte unit, 5536 zeros follow, unless the file
        // ends sooner.
        if (r == SAVE_OK && unitLeft > 0) r = put(zeros.data(), unitLeft);
      }
      if (r != SAVE_OK) return r;
    }
  }
  return SAVE_OK;
}

void BuildEfsRawHeader(uint32_t metadataLength, uint8_t out[kEfsRawHeaderSize]) {
  std::memset(out, 0, kEfsRawHeaderSize);
  Put32(out + 0, 0x100);
  PutTag(out + 4, "ROBS");
  Put32(out + 20, 30);
  PutTag(out + 24, "NTFS");
  Put32(out + 44, 2);
  Put16(out + 48, 0x1910);
  // RestoreEncryptedFile reads this field back and takes the 16 off again: 600 bytes of metadata
  // are stored as 616. Both places must change together.
  Put32(out + 50, metadataLength + 16);
  PutTag(out + 54, "GURE");
}

void BuildEfsRawDataStreamHeader(uint8_t out[kEfsRawDataStreamHeaderSize]) {
  std::memset(out, 0, kEfsRawDataStreamHeaderSize);
  Put32(out + 0, kEfsRawDataStreamHeaderSize);
  PutTag(out + 4, "NTFS");
  Put32(out + 24, 14);
  const char* name = "::$DATA";
  // The seven characters take 14 bytes, offsets 28 to 41, with no terminator.
  for (int i = 0; i < 7; ++i) Put16(out + 28 + 2 * i, static_cast<uint8_t>(name[i]));
}

// dataBytes is what follows the header in the stream; realBytes is how much of it lies within the
// file's size. They differ where the file ends inside a block.
void BuildEfsRawDataBlockHeader(uint32_t dataBytes, uint16_t blockNumber, uint32_t realBytes,
                                uint8_t out[kEfsRawDataBlockHeaderSize]) {
  std::memset(out, 0, kEfsRawDataBlockHeaderSize);
  // The block's length includes this header.
  Put32(out + 0, dataBytes + kEfsRawDataBlockHeaderSize);
  PutTag(out + 4, "GURE");
  Put16(out + 18, blockNumber);
  Put32(out + 24, 496);
  Put32(out + 28, realBytes);
  Put32(out + 32, realBytes);
  Put32(out + 36, 0x10100000);
  Put32(out + 40, 0x0001010B);
  Put32(out + 44, dataBytes);
}

// The metadata, exactly metadataLength bytes, and then the file's data must follow this header,
// since RestoreEncryptedFile reads them in that order.
BOOL WriteEfsRawHeader(HANDLE out, uint32_t metadataLength) {
  uint8_t h[kEfsRawHeaderSize];
  BuildEfsRawHeader(metadataLength, h);
  DWORD n = 0;
  return WriteFile(out, h, kEfsRawHeaderSize, &n, nullptr) && n == kEfsRawHeaderSize;
}

namespace {

// Borrows both pointers for one import; the handle's file position is what tracks progress.
struct ImportContext {
  HANDLE file;
  IFileRecoverCallback* callback;
};

#ifdef _WIN32
// Windows calls this repeatedly for more of the stream: length comes in as the room in data and
// goes out as the bytes supplied, and zero ends the import.
DWORD WINAPI EfsImportCallback(PBYTE data, PVOID context, PULONG length) {
  ImportContext* c = static_cast<ImportContext*>(context);
  if (c->callback) c->callback->CheckCancel();  // the import itself cannot be stopped halfway
  DWORD n = 0;
  if (!ReadFile(c->file, data, *length, &n, nullptr)) n = 0;
  *length = n;
  return ERROR_SUCCESS;
}
#endif

// Imports the raw stream of tempFile as the encrypted file path.
bool ImportEncryptedFile(const char* path, HANDLE tempFile, IFileRecoverCallback* callback) {
#ifdef _WIN32
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // The temporary file has just been written through this handle, so without the rewind the first
  // read would find its end.
  SetFilePointerEx(tempFile, zero, nullptr, FILE_BEGIN);
  PVOID raw = nullptr;
  DWORD e = OpenEncryptedFileRawW(WidePath(path).c_str(), CREATE_FOR_IMPORT, &raw);
  if (e != ERROR_SUCCESS) {
    // The raw encryption calls return their error code, while the caller logs GetLastError.
    SetLastError(e);
    return false;
  }
  ImportContext c = {tempFile, callback};
  e = WriteEncryptedFileRaw(EfsImportCallback, &c, raw);
  CloseEncryptedFileRaw(raw);
  // Set after the close, which could otherwise change the last error.
  SetLastError(e);
  return e == ERROR_SUCCESS;
#else
  (void)path;
  (void)tempFile;
  (void)callback;
  SetLastError(ERROR_NOT_SUPPORTED);  // no encrypted-file import on this platform
  return false;
#endif
}

// Holds all n bytes in memory, so the caller has to limit n first.
bool CopyBytes(HANDLE from, HANDLE to, uint32_t n) {
  std::vector<uint8_t> buf(n);
  DWORD r = 0, w = 0;
  return ReadFile(from, buf.data(), n, &r, nullptr) && r == n && WriteFile(to, buf.data(), n, &w, nullptr) && w == n;
}

}  // namespace

// Returns 1 when the encrypted file was imported, 0 on failure and 2 when cancelled. On entry
// outputPath holds the intermediate data, not the finished file.
int RestoreEncryptedFile(const char* outputPath, FILE_SAVE_CONTEXT* ctx, uint64_t fileSize) {
  HANDLE in = CreateFileByName(outputPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL);
  if (in == INVALID_HANDLE_VALUE) {
    LogInfo("Failed to open file %s", outputPath);
    return 0;
  }
  std::string tempPath = std::string(outputPath) + ".EFS";
  HANDLE temp = CreateFileByName(tempPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  DebugTrace("Creating temporary file: %s", tempPath.c_str());
  // Second choice is the root of the same drive: for C:\out\a.txt it is C:\$~EFS~#1.$EFS. Paths
  // without a drive letter have no second choice.
  if (temp == INVALID_HANDLE_VALUE && outputPath[0] && outputPath[1] == ':') {
    char drive[3] = {outputPath[0], ':', 0};
    char alt[kSavePathSize];
    std::snprintf(alt, sizeof alt, "%s\\$~EFS~#1.$EFS", drive);
    tempPath = alt;
    temp = CreateFileByName(alt, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL);
  }
  if (temp == INVALID_HANDLE_VALUE) {
    LogInfo("Failed to create efs file.");
    CloseHandle(in);
    return 0;
  }

  bool ok = true, cancelled = false;
  uint8_t header[kEfsRawHeaderSize];
  DWORD n = 0, w = 0;
  ok = ReadFile(in, header, sizeof header, &n, nullptr) && n == sizeof header &&
       WriteFile(temp, header, sizeof header, &w, nullptr) && w == sizeof header;
  uint32_t metaBlock = ok ? static_cast<uint32_t>(header[50] | header[51] << 8 | header[52] << 16 |
                                                  static_cast<uint32_t>(header[53]) << 24)
                          : 0;
  // The lower bound is tested first so that the subtraction cannot wrap; the upper one limits what
  // CopyBytes allocates on the word of a file header.
  if (ok && (metaBlock < 16 || metaBlock - 16 > 65536)) ok = false;
  // Afterwards the input stands at the first byte of file data.
  if (ok) ok = CopyBytes(in, temp, metaBlock - 16);
  uint8_t streamHeader[kEfsRawDataStreamHeaderSize];
  BuildEfsRawDataStreamHeader(streamHeader);
  if (ok) ok = WriteFile(temp, streamHeader, sizeof streamHeader, &w, nullptr) && w == sizeof streamHeader;
  std::vector<uint8_t> block(kEfsRawBlockData);
  uint64_t left = fileSize;
  for (uint16_t number = 0; ok;) {
    DWORD got = 0;
    if (!ReadFile(in, block.data(), kEfsRawBlockData, &got, nullptr) || got == 0) break;
    // The data may run past the file's size: with 1000 bytes left and 1024 read, the block carries
    // 1024 and declares 1000. Any later block declares 0.
    uint32_t real = static_cast<uint32_t>(left < got ? left : got);
    uint8_t bh[kEfsRawDataBlockHeaderSize];
    BuildEfsRawDataBlockHeader(got, number++, real, bh);
    ok = WriteFile(temp, bh, sizeof bh, &w, nullptr) && w == sizeof bh &&
         WriteFile(temp, block.data(), got, &w, nullptr) && w == got;
    left -= real;
    if (ctx->callback && ctx->callback->CheckCancel() == -1) {
      cancelled = true;
      break;
    }
    // A short read is the last block.
    if (got < kEfsRawBlockData) break;
  }
  // The input was opened without delete sharing, so Windows would refuse to delete or rename it
  // while this handle is open.
  CloseHandle(in);

  int result = 0;
  if (cancelled) {
    DeleteFileByName(outputPath);  // a cancelled restore leaves nothing behind
    result = 2;
  } else if (ok) {
    // The import needs the output path free: keep the intermediate file aside
    // until the import has succeeded.
    std::string aside = std::string(outputPath) + ".efsdata";
    // A leftover from an earlier run would block the move, which is not told to replace.
    DeleteFileByName(aside.c_str());
    // If the move fails, the result stays 0 and the intermediate file keeps its place.
    if (MoveFileByName(outputPath, aside.c_str(), 0)) {
      if (ImportEncryptedFile(outputPath, temp, ctx->callback)) {
        DeleteFileByName(aside.c_str());
        result = 1;
      } else {
        // Logged before the cleanup, whose own calls could replace the import's error code.
        ReleaseTrace("Failed to import encrypted file %s, Error code:%d", outputPath, static_cast<int>(GetLastError()));
        // A half-made import must go before the intermediate data can take its name back.
        DeleteFileByName(outputPath);
        MoveFileByName(aside.c_str(), outputPath, 0);
      }
    }
  }
  // Closed before the delete for the same sharing reason as the input.
  CloseHandle(temp);
  if (DeleteFileByName(tempPath.c_str())) {
    DebugTrace("Deleting temporary file: %s", tempPath.c_str());
  } else {
    ReleaseTrace("Failed to delete temporary file : %s, Error code:%d", tempPath.c_str(), static_cast<int>(GetLastError()));
  }
  return result;
}
