// The recovery-state store: a 124-byte header followed by GUID-tagged sections
// whose payload is cut into chunks of at most 4096 bytes, each deflated when
// that makes it smaller.
#pragma once
#include <cstdint>

#include "filesystem/irsdata.h"
#include "platform/win32.h"
#include "recovery/rsdata_packer.h"

class IDecompressor;

enum { RS_MODE_READ = 0, RS_MODE_WRITE = 1 };

extern const uint8_t RSFileMagic[16];

// In memory only: stored field by field as 16 magic bytes, the GUID, the u32 length.
struct RSSectionHeader {
  uint8_t magic[16];
  GUID id;
  uint32_t length;  // payload bytes, chunk headers included
};
const unsigned kRSSectionHeaderSize = 36;
const unsigned kRSFileHeaderSize = 124;
const unsigned kRSBufferSize = 524288;
const unsigned kRSChunkSize = 4096;
// The writer's buffer: packed whole, beside the filling of the next one.
const unsigned kRSWriteBufferSize = 2 * kRSBufferSize;

class CRSData : public IRSData {
 public:
  explicit CRSData(int mode);
  ~CRSData() override;
  CRSData(const CRSData&) = delete;
  CRSData& operator=(const CRSData&) = delete;

  bool IsValid() override;
  bool Open(const char* path, bool create) override;
  int Close() override;
  bool WriteHeader(const RSFileHeader* header) override;
  bool ReadHeader(RSFileHeader* header) override;
  int GetVersion() override;
  bool SetVersion(int version) override;
  bool SetDescription(const char* text) override;
  bool GetDescription(char* buffer, int size) override;
  int BeginSection(const GUID& id) override;
  bool HasSection(const GUID& id) override;
  int EndSection() override;
  uint32_t GetSectionLength() override;
  void Read(void* buffer, uint32_t length) override;
  void Write(const void* buffer, uint32_t length) override;
  virtual bool Flush();

  int GetErrorCode() const { return m_error; }

 protected:
  CRSData(int mode, unsigned bufferBytes);
  bool SectionOpen() const { return m_sectionOpen; }
  // Sets the code (replacing any earlier one) and throws it.
  [[noreturn]] void Fail(int code);
  // Throws the pending error code, if any.
  void Check();
  bool SeekTo(uint64_t pos);
  bool SeekToEnd(uint64_t* pos);
  bool Tell(uint64_t* pos);
  uint32_t ReadRaw(void* buffer, uint32_t length);
  bool WriteRaw(const void* buffer, uint32_t length);
  bool WriteSectionHeader();
  bool FindSection(const GUID& id);
  void ResetSection();

  int m_mode;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  uint8_t* m_buffer;
  uint32_t m_buffered = 0;
  RSSectionHeader m_section;
  uint64_t m_sectionOffset = 0;  // file offset of the open section's header
  bool m_sectionOpen = false;
  uint32_t m_payloadRead = 0;
  int m_error = 0;
};

class CRSDataEx : public CRSData {
 public:
  explicit CRSDataEx(int mode);
  ~CRSDataEx() override;

  int EndSection() override;
  void Read(void* buffer, uint32_t length) override;
  void Write(const void* buffer, uint32_t length) override;
  bool Flush() override;
  bool Open(const char* path, bool create) override;
  int Close() override;

 private:
  void ForgetChunk();
  void NextChunk();
  void Refill();
  // Hands the buffer to the packer, after writing the one packed before; with
  // wait, its chunks are written before this returns, else while the next
  // buffer fills. False when nothing was buffered or a write failed.
  bool PackBuffer(bool wait);
  // Writes the chunks of the buffer the packer has, if any.
  bool WritePacked();

  CRSChunkPacker m_packer;
  bool m_helpersTried = false;  // in this section
  uint8_t* m_spare = nullptr;   // the buffer being packed while the other fills
  uint8_t* m_packed = nullptr;  // the chunks packed from it
  IDecompressor* m_decompressor = nullptr;
  uint8_t m_chunk[kRSChunkSize];
  uint32_t m_decoded = 0;
  uint32_t m_chunkPos = 0;
  uint32_t m_next = 0;  // offset of the next chunk header in the read buffer
};

// The run's one reader and one writer.
IRSData* GetRSDataReader();
IRSData* GetRSDataWriter();
