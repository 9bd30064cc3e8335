// The helpers of jpeg_reassembly.cpp that other analysers and the tests use.
#pragma once
#include <cstdint>
#include <vector>

#include "scan/raw_analyser.h"

// A JPEG decoded at the level of its Huffman codes; where its entropy-coded
// data stops decoding, foreign blocks are looked past: the blocks behind are
// tried until one goes on decoding cleanly for a whole block.
const uint32_t kJpegBlockBytes = 4096;  // the unit foreign data comes in, from the file's start
const uint32_t kJpegMaxGapBlocks = 64;  // longest run of foreign blocks looked past
const size_t kJpegMaxBackBoundaries = 8;  // block starts before an error where the foreign data may begin
const uint32_t kJpegMaxTries = 1024;    // continuations tried for one file
const uint32_t kJpegMaxAttempts = 4;    // whole decodes, each without the continuations wrongly taken before
struct JpegPiece {
  uint64_t logical;   // offset in the file put together
  uint64_t physical;  // offset from the file's first sector
};
enum JpegReassemblyOutcome {
  kJpegNotDecodable,  // no frame it reads (lossless, arithmetic-coded, too many blocks to keep)
  kJpegWhole,         // decodes to its end marker in one piece
  kJpegReassembled,   // decodes to its end marker over several pieces
  kJpegBroken,        // stops decoding, no continuation found
};
// pieces receive the file's pieces in order ({0, 0} alone unless reassembled);
// room: bytes from the file's first sector to the device's end.
JpegReassemblyOutcome ReassembleJpeg(RawFileWindowReader* reader, uint64_t room, std::vector<JpegPiece>* pieces,
                                     uint64_t* size);
