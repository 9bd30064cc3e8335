// The launcher's shared-memory log: a region of kSharedLogSize bytes holding a
// 32-bit little-endian count of used bytes, then that many bytes of text.
// The launcher creates the region and its mutex; the program appends lines.
#pragma once
#include <cstdint>
#include <string>

#define LMX_SHARED_LOG_NAME "QRN_{A07F3E5C-81B2-4d6e-95C4-2D9E6B0F1A83}"
#define LMX_SHARED_LOG_MUTEX "QRNLOG_{62D0A8E3-4F91-4c2b-9E07-B3A5C1F8D270}"
const uint32_t kSharedLogSize = 0x200000;
const uint32_t kSharedLogMutexWaitMs = 1000;

// Appends len bytes of text. A line that does not fit in what is left is
// dropped whole (the reader empties the region every few seconds); a region
// whose count is already out of range is treated as empty. Returns true when
// the text was stored.
bool SharedLogAppend(uint8_t* region, uint32_t regionSize, const char* text, uint32_t len);

// Copies the region's text into out. False when the stored count does not fit
// the region (count + 4 > size); out is then empty.
bool SharedLogPeek(const uint8_t* region, uint32_t regionSize, std::string& out);

// The region's text in place: false (text null, length 0) when the stored
// count does not fit the region (count + 4 > size).
bool SharedLogText(const uint8_t* region, uint32_t regionSize, const char** text, uint32_t* length);

// Empties the region (count 0).
void SharedLogClear(uint8_t* region);
