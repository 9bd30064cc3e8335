// LZNT1, the chunked LZ77 variant NTFS uses for compressed files.
#pragma once
#include <cstddef>
#include <cstdint>

const size_t kLznt1ChunkSize = 4096;

// Decodes one chunk: header is the chunk's 16-bit header, data/dataLen the
// bytes after it that are really available (a chunk cut short by the end of
// the input decodes as far as its bytes go). Writes at most min(outCap, 4096)
// bytes and returns how many.
size_t DecompressLznt1Chunk(uint16_t header, const uint8_t* data, size_t dataLen, uint8_t* out,
                            size_t outCap);

// Total size in bytes of a chunk with this header, the header included.
inline size_t Lznt1ChunkTotalSize(uint16_t header) { return (header & 0x0FFFu) + 3u; }
