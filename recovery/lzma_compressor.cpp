// LZMA block compressor (encoder on a thread of its own) and decompressor.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory_use.h"
#include "recovery/compressor.h"

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace {
void* SzAllocFn(void*, size_t n) { return n ? std::malloc(n) : nullptr; }
void SzFreeFn(void*, void* p) { std::free(p); }
ISzAlloc g_szAlloc = {SzAllocFn, SzFreeFn};
// The encoder's thread works for the operation of the thread that compresses:
// what the encoder asks for there counts against its ceiling. A refusal
// makes the encoder fail, and the block is stored as it is.
void* EncoderAllocFn(void*, size_t n) { return n && lmx::TakeMemoryUse(n) ? std::malloc(n) : nullptr; }
ISzAlloc g_encoderAlloc = {EncoderAllocFn, SzFreeFn};

enum {
  LZMA_ERR_BAD_CALL = -1,
  LZMA_ERR_INIT = -2,
  LZMA_ERR_SYNC = -3,
  LZMA_ERR_IO = -4,
  LZMA_ERR_MEMORY = -5,
};
}  // namespace

// The SDK calls its streams with a pointer to the stream struct; each struct
// sits first in a record that leads back to the compressor.
struct LzmaStreamBinding {
  struct In {
    ISeqInStream vt;
    CLZMACompressor* owner;
  } in;
  struct Out {
    ISeqOutStream vt;
    CLZMACompressor* owner;
  } out;
};

static SRes InStreamRead(void* p, void* buf, size_t* size) {
  auto* s = static_cast<LzmaStreamBinding::In*>(p);
  return s->owner->Read(buf, *size, size) == 0 ? SZ_OK : SZ_ERROR_READ;
}

static size_t OutStreamWrite(void* p, const void* buf, size_t size) {
  return static_cast<LzmaStreamBinding::Out*>(p)->owner->Write(buf, size);
}

CLZMACompressor::CLZMACompressor() {
  m_encoder = LzmaEnc_Create(&g_szAlloc);
  m_streams = new (std::nothrow) LzmaStreamBinding;
  if (m_streams) {
    m_streams->in.vt.Read = InStreamRead;
    m_streams->in.owner = this;
    m_streams->out.vt.Write = OutStreamWrite;
    m_streams->out.owner = this;
  }
  m_ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CLZMACompressor::~CLZMACompressor() {
  End();
  if (m_ready) CloseHandle(m_ready);
  if (m_go) CloseHandle(m_go);
  if (m_encoder) LzmaEnc_Destroy(static_cast<CLzmaEncHandle>(m_encoder), &g_szAlloc, &g_szAlloc);
  delete m_streams;
}

int CLZMACompressor::Init(int, int dictionarySize) {
  End();
  m_result = 0;
  m_finish = 0;
  m_stopped = 0;
  if (!m_ready || !m_go) return LZMA_ERR_INIT;
  ResetEvent(m_ready);
  ResetEvent(m_go);
  if (!m_encoder || !m_streams) return LZMA_ERR_INIT;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.algo = 2;  // the SDK tests only for 0 (fast): 2 is its normal mode
  props.dictSize = static_cast<UInt32>(dictionarySize);
  props.fb = 64;
  props.writeEndMark = 1;
  if (LzmaEnc_SetProps(static_cast<CLzmaEncHandle>(m_encoder), &props) != SZ_OK) return LZMA_ERR_INIT;
  m_dictionarySize = static_cast<uint32_t>(dictionarySize);
  return 0;
}

int CLZMACompressor::End() {
  if (m_thread) {
    if (!m_stopped) {
      m_inLeft = 0;
      m_outLeft = 0;
      m_stopped = 1;
      SetEvent(m_go);
    }
    // Also when the encoder has already stopped: it may still be leaving the thread.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  m_in = nullptr;
  m_inLeft = 0;
  m_out = nullptr;
  m_outLeft = 0;
  return 0;
}

int CLZMACompressor::Compress(bool finish) {
  if (m_stopped) return finish ? 0 : LZMA_ERR_BAD_CALL;
  m_finish = finish ? 1 : 0;
  if (!m_thread) {
    DWORD id = 0;
    m_use = lmx::CurrentMemoryUse();
    m_thread = CreateThread(nullptr, 0, EncoderThread, this, 0, &id);
    if (!m_thread) {
      m_stopped = 1;
      return LZMA_ERR_INIT;
    }
  } else {
    SetEvent(m_go);
  }
  HANDLE waits[2] = {m_ready, m_thread};
  DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  // The encoder signals before its thread ends; a wait may still see the end first.
  if (w == WAIT_OBJECT_0 + 1 && WaitForSingleObject(m_ready, 0) == WAIT_OBJECT_0) w = WAIT_OBJECT_0;
  if (w == WAIT_OBJECT_0) {
    if (m_stopped) return m_result;
    // With finish set only a full output makes the encoder wait: the stream has not ended.
    if (finish) return LZMA_ERR_IO;
    return 0;
  }
  m_stopped = 1;
  SetEvent(m_go);
  return LZMA_ERR_SYNC;
}

void CLZMACompressor::SetInput(const void* data, unsigned length) {
  m_in = static_cast<const uint8_t*>(data);
  m_inLeft = length;
}

void CLZMACompressor::SetOutput(void* buffer, unsigned capacity) {
  m_out = static_cast<uint8_t*>(buffer);
  m_outLeft = capacity;
}

const char* CLZMACompressor::GetErrorText(int code) {
  switch (code) {
    case -5: return "not enough memory";
    case -4: return "input/output error";
    case -3: return "thread synchronization error";
    case -2: return "initialization failed";
    case -1: return "bad call";
    default: return "unknown error";
  }
}

DWORD WINAPI CLZMACompressor::EncoderThread(LPVOID self) {
  lmx::MemoryUseScope use(static_cast<CLZMACompressor*>(self)->m_use);
  static_cast<CLZMACompressor*>(self)->RunEncoder();
  return 0;
}

void CLZMACompressor::RunEncoder() {
  auto enc = static_cast<CLzmaEncHandle>(m_encoder);
  Byte header[LZMA_PROPS_SIZE];
  SizeT headerSize = sizeof header;
  SRes res = LzmaEnc_WriteProperties(enc, header, &headerSize);
  if (res == SZ_OK && Write(header, headerSize) != headerSize) res = SZ_ERROR_WRITE;
  if (res == SZ_OK)
    res = LzmaEnc_Encode(enc, &m_streams->out.vt, &m_streams->in.vt, nullptr, &g_encoderAlloc, &g_encoderAlloc);
  if (m_result == 0) {
    if (res == SZ_OK)
      m_result = 1;
    else
      m_result = res == SZ_ERROR_MEM ? LZMA_ERR_MEMORY : LZMA_ERR_IO;
  }
  m_stopped = 1;
  // Nothing of this object may be touched after the caller has been woken.
  SetEvent(m_ready);
}

bool CLZMACompressor::HandOver() {
  SetEvent(m_ready);
  if (WaitForSingleObject(m_go, INFINITE) != WAIT_OBJECT_0) {
    m_stopped = 1;
    m_result = LZMA_ERR_SYNC;
    return false;
  }
  return true;
}

int CLZMACompressor::Read(void* buffer, size_t size, size_t* processed) {
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  for (;;) {
    size_t n = size - done < m_inLeft ? size - done : m_inLeft;
    if (n) {
      std::memcpy(dst + done, m_in, n);
      m_in += n;
      m_inLeft -= static_cast<unsigned>(n);
      done += n;
    }
    *processed = done;
    if (done == size) return 0;
    // A short read is the end of the input for the encoder.
    if (m_finish) return 0;
    if (!HandOver() || m_stopped) return 1;
    if (m_inLeft == 0) return m_finish ? 0 : 1;
  }
}

size_t CLZMACompressor::Write(const void* data, size_t size) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  size_t done = 0;
  for (;;) {
    size_t n = size - done < m_outLeft ? size - done : m_outLeft;
    if (n) {
      std::memcpy(m_out, src + done, n);
      m_out += n;
      m_outLeft -= static_cast<unsigned>(n);
      done += n;
    }
    if (done == size) return done;
    if (!HandOver() || m_stopped || m_outLeft == 0) return done;  // a short write aborts the encoder
  }
}

// ---- decompressor ----

struct LzmaDecoderState {
  CLzmaDec dec;
  bool allocated = false;
  bool started = false;  // properties header read and decoder initialised
  Byte props[LZMA_PROPS_SIZE];
  unsigned propsHave = 0;
  const Byte* in = nullptr;
  unsigned inLeft = 0;
  Byte* out = nullptr;
  unsigned outLeft = 0;
};

clzmadecompressor::clzmadecompressor() : m_state(new LzmaDecoderState) { LzmaDec_Construct(&m_state->dec); }

clzmadecompressor::~clzmadecompressor() {
  if (m_state->allocated) LzmaDec_Free(&m_state->dec, &g_szAlloc);
  delete m_state;
}

void clzmadecompressor::Init() {
  m_state->started = false;
  m_state->propsHave = 0;
  m_state->in = nullptr;
  m_state->inLeft = 0;
}

void clzmadecompressor::SetInput(const void* data, unsigned length) {
  m_state->in = static_cast<const Byte*>(data);
  m_state->inLeft = length;
}

void clzmadecompressor::SetOutput(void* buffer, unsigned capacity) {
  m_state->out = static_cast<Byte*>(buffer);
  m_state->outLeft = capacity;
}

unsigned clzmadecompressor::GetAvailOut() { return m_state->outLeft; }

int clzmadecompressor::Decompress() {
  LzmaDecoderState& s = *m_state;
  if (!s.started) {
    while (s.propsHave < LZMA_PROPS_SIZE && s.inLeft) {
      s.props[s.propsHave++] = *s.in++;
      --s.inLeft;
    }
    if (s.propsHave < LZMA_PROPS_SIZE) return -3;  // the stream ends inside its header
    // One call decodes the whole stream into the output, so no match reaches
    // further back than the output room: a header claiming a larger dictionary
    // (up to 4 GiB) gets only that much.
    Byte props[LZMA_PROPS_SIZE];
    std::memcpy(props, s.props, LZMA_PROPS_SIZE);
    const UInt32 claimed = UInt32(props[1]) | UInt32(props[2]) << 8 | UInt32(props[3]) << 16 | UInt32(props[4]) << 24;
    const UInt32 needed = s.outLeft > 4096 ? UInt32(s.outLeft) : UInt32(4096);
    if (claimed > needed)
      for (int i = 0; i < 4; ++i) props[1 + i] = Byte(needed >> (8 * i));
    SRes r = LzmaDec_Allocate(&s.dec, props, LZMA_PROPS_SIZE, &g_szAlloc);
    if (r != SZ_OK) return r == SZ_ERROR_MEM ? -5 : -3;
    s.allocated = true;
    LzmaDec_Init(&s.dec);
    s.started = true;
  }
  SizeT outLen = s.outLeft, inLen = s.inLeft;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  SRes r = LzmaDec_DecodeToBuf(&s.dec, s.out, &outLen, s.in, &inLen, LZMA_FINISH_END, &status);
  s.out += outLen;
  s.outLeft -= static_cast<unsigned>(outLen);
  s.in += inLen;
  s.inLeft -= static_cast<unsigned>(inLen);
  if (r != SZ_OK) return r == SZ_ERROR_MEM ? -5 : -3;
  // Our streams always carry the end marker: anything else did not end.
  if (status != LZMA_STATUS_FINISHED_WITH_MARK) return -3;
  return 1;
}
