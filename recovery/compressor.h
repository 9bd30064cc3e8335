// Block compressors: one streaming interface over zlib, bzip2 and LZMA so that
// the state store and the disk image pick a method by its id only.
#pragma once
#include <cstdint>

#include "platform/memory_use.h"
#include "platform/win32.h"

// Method ids, as stored in the disk-image index.
enum {
  COMPRESS_METHOD_STORED = 0,
  COMPRESS_METHOD_BZIP2 = 1,
  COMPRESS_METHOD_ZLIB = 2,
  COMPRESS_METHOD_LZMA = 3,
};

class ICompressor {
 public:
  virtual ~ICompressor() {}
  // 0 or a negative error code. zlib and bzip2 use the level, LZMA the dictionary size.
  virtual int Init(int level, int dictionarySize) = 0;
  virtual int End() = 0;
  // Begins a new stream with the settings of the last Init, keeping what that
  // allocated: the same output as End and Init again. 0, or negative when the
  // method cannot (then End and Init).
  virtual int Reset() { return -1; }
  // Negative on error. A finishing call answers 0 or more only when the whole
  // stream has been written to the output.
  virtual int Compress(bool finish) = 0;
  virtual void SetInput(const void* data, unsigned length) = 0;
  virtual void SetOutput(void* buffer, unsigned capacity) = 0;
  virtual void* GetNextOut() = 0;
  virtual unsigned GetAvailIn() = 0;
  virtual unsigned GetAvailOut() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetErrorText(int code) = 0;
};

class IDecompressor {
 public:
  virtual ~IDecompressor() {}
  virtual void Init() = 0;
  virtual void SetInput(const void* data, unsigned length) = 0;
  virtual void SetOutput(void* buffer, unsigned capacity) = 0;
  virtual unsigned GetAvailOut() = 0;
  // Decodes the whole input in one call: 0 or more only when the stream ended,
  // negative on damage or when the stream did not end within input or output.
  virtual int Decompress() = 0;
  virtual int End() = 0;
};

// Null for the stored method, for an unknown id and when memory runs out.
ICompressor* CreateCompressor(int method);
IDecompressor* CreateDecompressor(int method);

struct z_stream_s;
struct Bzip2Stream;  // holds a bz_stream (bzlib.h declares it without a tag)

class CZlibCompressor : public ICompressor {
 public:
  CZlibCompressor() {}
  ~CZlibCompressor() override;
  int Init(int level, int dictionarySize) override;
  int End() override;
  int Reset() override;
  int Compress(bool finish) override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  void* GetNextOut() override;
  unsigned GetAvailIn() override;
  unsigned GetAvailOut() override;
  const char* GetName() override { return "zlib"; }
  const char* GetErrorText(int code) override;

 private:
  z_stream_s* m_stream = nullptr;
};

class CBzip2Compressor : public ICompressor {
 public:
  CBzip2Compressor() {}
  ~CBzip2Compressor() override;
  int Init(int level, int dictionarySize) override;
  int End() override;
  int Compress(bool finish) override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  void* GetNextOut() override;
  unsigned GetAvailIn() override;
  unsigned GetAvailOut() override;
  const char* GetName() override { return "bzip2"; }
  const char* GetErrorText(int code) override;

 private:
  Bzip2Stream* m_stream = nullptr;
  int m_lastStatus = 0;
};

struct LzmaStreamBinding;  // the SDK's stream callbacks, pointing back here

// Runs the LZMA SDK's encoder, which pulls input and pushes output through
// callbacks, on a thread of its own; two auto-reset events hand control back
// and forth so that exactly one side runs at a time.
class CLZMACompressor : public ICompressor {
 public:
  CLZMACompressor();
  ~CLZMACompressor() override;
  int Init(int level, int dictionarySize) override;
  int End() override;
  int Compress(bool finish) override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  void* GetNextOut() override { return m_out; }
  unsigned GetAvailIn() override { return m_inLeft; }
  unsigned GetAvailOut() override { return m_outLeft; }
  const char* GetName() override { return "lzma"; }
  const char* GetErrorText(int code) override;

  // The encoder's input and output streams (called on the encoder thread).
  // Read answers 0 (ok) or 1 (abort); Write answers the bytes taken.
  virtual int Read(void* buffer, size_t size, size_t* processed);
  virtual size_t Write(const void* data, size_t size);

 private:
  static DWORD WINAPI EncoderThread(LPVOID self);
  void RunEncoder();
  // Encoder side: wake the caller and wait for it; false when the wait failed.
  bool HandOver();

  void* m_encoder = nullptr;  // CLzmaEncHandle
  LzmaStreamBinding* m_streams = nullptr;
  HANDLE m_thread = nullptr;
  lmx::MemoryUse m_use = lmx::MemoryUse::kNone;  // the compressing thread's, for the encoder's
  HANDLE m_ready = nullptr;  // encoder side -> caller: needs input, output full, or stopped
  HANDLE m_go = nullptr;     // caller -> encoder side: continue
  const uint8_t* m_in = nullptr;
  unsigned m_inLeft = 0;
  uint8_t* m_out = nullptr;
  unsigned m_outLeft = 0;
  int m_result = 0;   // 0, 1 finished, or negative
  int m_finish = 0;
  int m_stopped = 1;
  uint32_t m_dictionarySize = 0;
};

class czlibdecompressor : public IDecompressor {
 public:
  czlibdecompressor();
  ~czlibdecompressor() override;
  void Init() override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  unsigned GetAvailOut() override;
  int Decompress() override;
  int End() override;

 private:
  z_stream_s* m_stream;
  bool m_open = false;
};

class cbzip2decompressor : public IDecompressor {
 public:
  cbzip2decompressor();
  ~cbzip2decompressor() override;
  void Init() override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  unsigned GetAvailOut() override;
  int Decompress() override;
  int End() override;

 private:
  Bzip2Stream* m_stream;
  bool m_open = false;
};

struct LzmaDecoderState;

class clzmadecompressor : public IDecompressor {
 public:
  clzmadecompressor();
  ~clzmadecompressor() override;
  void Init() override;
  void SetInput(const void* data, unsigned length) override;
  void SetOutput(void* buffer, unsigned capacity) override;
  unsigned GetAvailOut() override;
  int Decompress() override;
  int End() override { return 0; }

 private:
  LzmaDecoderState* m_state;
};
