// zlib and bzip2 block compressors and the method-id factories.
#include "recovery/compressor.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <new>

struct Bzip2Stream {
  bz_stream s;
};

// The caller owns the object and must call Init first: until then the zlib and bzip2 compressors
// hold no stream and Compress answers an error.
ICompressor* CreateCompressor(int method) {
  switch (method) {
    case COMPRESS_METHOD_BZIP2: return new (std::nothrow) CBzip2Compressor;
    case COMPRESS_METHOD_ZLIB: return new (std::nothrow) CZlibCompressor;
    case COMPRESS_METHOD_LZMA: return new (std::nothrow) CLZMACompressor;
    default: return nullptr;  // stored, or a method this build does not know
  }
}

IDecompressor* CreateDecompressor(int method) {
  switch (method) {
    case COMPRESS_METHOD_BZIP2: return new (std::nothrow) cbzip2decompressor;
    case COMPRESS_METHOD_ZLIB: return new (std::nothrow) czlibdecompressor;
    case COMPRESS_METHOD_LZMA: return new (std::nothrow) clzmadecompressor;
    default: return nullptr;
  }
}

// ---- zlib ----

CZlibCompressor::~CZlibCompressor() { End(); }

// May be called again: End releases the former stream, and its error when there was none is
// ignored. The second argument, the dictionary size, has no use here.
int CZlibCompressor::Init(int level, int) {
  End();
  m_stream = new (std::nothrow) z_stream;
  if (!m_stream) return Z_MEM_ERROR;
  // deflateInit reads the allocator fields; zeros select zlib's own allocator.
  std::memset(m_stream, 0, sizeof *m_stream);
  int rc = deflateInit(m_stream, level);
  // Dropping the stream on failure keeps the rule the other methods test: a non-null m_stream is
  // an open one.
  if (rc != Z_OK) {
    delete m_stream;
    m_stream = nullptr;
  }
  return rc;
}

int CZlibCompressor::End() {
  if (!m_stream) return Z_STREAM_ERROR;
  int rc = deflateEnd(m_stream);
  delete m_stream;
  m_stream = nullptr;
  return rc;
}

// deflateReset keeps the buffers and level but leaves the input and output pointers where the last
// stream ended, so set both again.
int CZlibCompressor::Reset() {
  if (!m_stream) return Z_STREAM_ERROR;
  return deflateReset(m_stream);
}

// A finished stream answers Z_STREAM_END (1). After Z_BUF_ERROR from a finishing call, the caller
// can set a new output buffer and finish again; the stream continues where it stopped.
int CZlibCompressor::Compress(bool finish) {
  if (!m_stream) return Z_STREAM_ERROR;
  int rc = deflate(m_stream, finish ? Z_FINISH : Z_NO_FLUSH);
  // A finish that ran out of output room has not written the whole stream.
  if (finish && rc == Z_OK) return Z_BUF_ERROR;
  return rc;
}

// The bytes are not copied, so they must stay valid until Compress has consumed them. The const is
// cast away only to fit zlib's field type.
void CZlibCompressor::SetInput(const void* data, unsigned length) {
  if (!m_stream) return;
  m_stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
  m_stream->avail_in = length;
}

void CZlibCompressor::SetOutput(void* buffer, unsigned capacity) {
  if (!m_stream) return;
  m_stream->next_out = static_cast<Bytef*>(buffer);
  m_stream->avail_out = capacity;
}

// Points just past the last byte written. The size written is the capacity less GetAvailOut: 65536
// with 65000 left means 536 bytes.
void* CZlibCompressor::GetNextOut() { return m_stream ? m_stream->next_out : nullptr; }
unsigned CZlibCompressor::GetAvailIn() { return m_stream ? m_stream->avail_in : 0; }
unsigned CZlibCompressor::GetAvailOut() { return m_stream ? m_stream->avail_out : 0; }

const char* CZlibCompressor::GetErrorText(int code) {
  switch (code) {
    case -6: return "version error";
    case -5: return "buffer error - bad call";
    case -4: return "not enough memory";
    case -3: return "data error";
    case -2: return "invalid stream - bad call";
    default: return "unknown error";
  }
}

czlibdecompressor::czlibdecompressor() : m_stream(new z_stream) { std::memset(m_stream, 0, sizeof *m_stream); }

czlibdecompressor::~czlibdecompressor() {
  End();
  delete m_stream;
}

// Clears the input, so SetInput must come after it. A failed inflateInit is not reported here; it
// shows as Z_STREAM_ERROR from Decompress.
void czlibdecompressor::Init() {
  End();
  m_stream->zalloc = Z_NULL;
  m_stream->zfree = Z_NULL;
  m_stream->opaque = Z_NULL;
  m_stream->next_in = Z_NULL;
  m_stream->avail_in = 0;
  m_open = inflateInit(m_stream) == Z_OK;
}

void czlibdecompressor::SetInput(const void* data, unsigned length) {
  m_stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
  m_stream->avail_in = length;
}

void czlibdecompressor::SetOutput(void* buffer, unsigned capacity) {
  m_stream->next_out = static_cast<Bytef*>(buffer);
  m_stream->avail_out = capacity;
}

unsigned czlibdecompressor::GetAvailOut() { return m_stream->avail_out; }

int czlibdecompressor::Decompress() {
  if (!m_open) return Z_STREAM_ERROR;
  int rc = inflate(m_stream, Z_NO_FLUSH);
  // Z_OK means the stream goes on beyond the input or the output room.
  if (rc == Z_OK) return Z_BUF_ERROR;
  return rc;
}

// m_open, not the pointer, tells whether there is inflate state to free, as m_stream lives until
// the destructor. A second End therefore frees nothing.
int czlibdecompressor::End() {
  if (!m_open) return Z_STREAM_ERROR;
  m_open = false;
  return inflateEnd(m_stream);
}

// ---- bzip2 ----

CBzip2Compressor::~CBzip2Compressor() { End(); }

int CBzip2Compressor::Init(int level, int) {
  End();
  // A BZ_STREAM_END left from the previous stream would make the first finishing Compress answer 1
  // without writing anything.
  m_lastStatus = 0;
  m_stream = new (std::nothrow) Bzip2Stream;
  if (!m_stream) return BZ_MEM_ERROR;
  std::memset(m_stream, 0, sizeof *m_stream);
  // The level is bzip2's block size in units of 100 kB, so it must be 1 to 9.
  int rc = BZ2_bzCompressInit(&m_stream->s, level, 0, 30);
  if (rc != BZ_OK) {
    delete m_stream;
    m_stream = nullptr;
  }
  return rc;
}

int CBzip2Compressor::End() {
  if (!m_stream) return BZ_PARAM_ERROR;
  int rc = BZ2_bzCompressEnd(&m_stream->s);
  delete m_stream;
  m_stream = nullptr;
  return rc;
}

int CBzip2Compressor::Compress(bool finish) {
  if (!m_stream) return BZ_SEQUENCE_ERROR;
  // bzip2 refuses calls after the stream's end, so a repeated finish is answered here.
  if (m_lastStatus == BZ_STREAM_END && finish) return 1;
  // Success codes of bzip2 are positive and differ by action, so they are folded to 0. After
  // BZ_OUTBUFF_FULL, give new output and finish again, but leave the input alone: bzip2 checks
  // that its remaining length has not changed.
  m_lastStatus = BZ2_bzCompress(&m_stream->s, finish ? BZ_FINISH : BZ_RUN);
  if (m_lastStatus < 0) return m_lastStatus;
  // BZ_FINISH_OK: more of the stream is still to come than the output could hold.
  if (finish && m_lastStatus != BZ_STREAM_END) return BZ_OUTBUFF_FULL;
  return 0;
}

void CBzip2Compressor::SetInput(const void* data, unsigned length) {
  if (!m_stream) return;
  m_stream->s.next_in = static_cast<char*>(const_cast<void*>(data));
  m_stream->s.avail_in = length;
}

void CBzip2Compressor::SetOutput(void* buffer, unsigned capacity) {
  if (!m_stream) return;
  m_stream->s.next_out = static_cast<char*>(buffer);
  m_stream->s.avail_out = capacity;
}

void* CBzip2Compressor::GetNextOut() { return m_stream ? m_stream->s.next_out : nullptr; }
unsigned CBzip2Compressor::GetAvailIn() { return m_stream ? m_stream->s.avail_in : 0; }
unsigned CBzip2Compressor::GetAvailOut() { return m_stream ? m_stream->s.avail_out : 0; }

const char* CBzip2Compressor::GetErrorText(int code) {
  switch (code) {
    case -9: return "config error";
    case -3: return "not enough memory";
    case -2: return "parameter error - bad call";
    case -1: return "sequence error - bad call";
    default: return "unknown error";
  }
}

cbzip2decompressor::cbzip2decompressor() : m_stream(new Bzip2Stream) { std::memset(m_stream, 0, sizeof *m_stream); }

cbzip2decompressor::~cbzip2decompressor() {
  End();
  delete m_stream;
}

// Wipes the whole stream, so both SetInput and SetOutput must follow it. A failure to open
// surfaces in Decompress.
void cbzip2decompressor::Init() {
  End();
  std::memset(m_stream, 0, sizeof *m_stream);
  m_open = BZ2_bzDecompressInit(&m_stream->s, 0, 0) == BZ_OK;
}

void cbzip2decompressor::SetInput(const void* data, unsigned length) {
  m_stream->s.next_in = static_cast<char*>(const_cast<void*>(data));
  m_stream->s.avail_in = length;
}

void cbzip2decompressor::SetOutput(void* buffer, unsigned capacity) {
  m_stream->s.next_out = static_cast<char*>(buffer);
  m_stream->s.avail_out = capacity;
}

unsigned cbzip2decompressor::GetAvailOut() { return m_stream->s.avail_out; }

int cbzip2decompressor::Decompress() {
  if (!m_open) return BZ_SEQUENCE_ERROR;
  // With BZ_OK the room left tells the cause: a 1000-byte buffer filled completely gives
  // BZ_OUTBUFF_FULL, one with 200 bytes free means the input ran out first. BZ_STREAM_END is
  // positive and passes through.
  int rc = BZ2_bzDecompress(&m_stream->s);
  // BZ_OK means the stream goes on beyond the input or the output room.
  if (rc == BZ_OK) return m_stream->s.avail_out == 0 ? BZ_OUTBUFF_FULL : BZ_UNEXPECTED_EOF;
  return rc;
}

// Clearing m_open first lets Init and the destructor call this at any time without freeing the
// state twice.
int cbzip2decompressor::End() {
  if (!m_open) return BZ_PARAM_ERROR;
  m_open = false;
  return BZ2_bzDecompressEnd(&m_stream->s);
}
