// The collectors look at a scan block sector by sector, a line or a few of
// each; the processor's own fetching of what comes next stops at every 4 KiB
// page (eight sectors), and the block was just written on another core. So
// each asks for the lines it reads of the sector some way ahead of the one it
// is on.
#pragma once
#include <cstdint>

const uint64_t kSectorPrefetchAhead = 16;

// Starts loading the 64-byte lines in lines (bit k for line k) of the sector
// kSectorPrefetchAhead after sector i of block (count sectors), when the
// block holds it.
inline void PrefetchSectorAhead(const uint8_t* block, uint64_t i, uint64_t count, unsigned lines) {
  if (!block || i + kSectorPrefetchAhead >= count) return;
  const uint8_t* ahead = block + (i + kSectorPrefetchAhead) * 512;
  for (unsigned k = 0; k < 8; ++k)
    if (lines & (1u << k)) __builtin_prefetch(ahead + 64 * k);
}

const unsigned kFirstLine = 1u;
const unsigned kFirstAndLastLines = 1u | 0x80u;
const unsigned kEveryLine = 0xFFu;
