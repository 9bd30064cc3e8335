// Forensic images in segment files (EWF, .E01 .E02 ...) and raw images split
// into numbered pieces (.001 .002 ..., or aa ab ... as split names them), read
// as one read-only sector device each.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storage/images/virtual_disk.h"

// Bytes that begin with the EWF mark; the later segments are found beside
// the first by their names.
std::unique_ptr<IStorageDevice> OpenEwf(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);

// When ctx->path names the first piece of a split raw image and the second
// piece is beside it, the pieces as one disk (*recognised true; null with
// ctx->problem naming a missing piece). first holds the first piece's bytes.
std::unique_ptr<IStorageDevice> OpenSplitRaw(std::unique_ptr<IImageBytes>* first, ImageOpenContext* ctx,
                                             bool* recognised);

// The name of piece n (1-based) of the split image whose first piece is
// firstPath; empty when firstPath is no first piece or n is past the last name.
std::string SplitPiecePath(const std::string& firstPath, uint64_t n);
// The name of segment n (1-based) of the EWF image whose first segment is
// firstPath (.E01 or .e01); empty when there is no such name.
std::string EwfSegmentPath(const std::string& firstPath, uint32_t n);

struct ImageVerifyResult {
  std::string storedMd5, computedMd5;  // lowercase hex
  uint64_t unreadableSectors = 0;      // 512-byte sectors whose chunks could not be read or decoded
  bool cancelled = false;
  // Memory ran out (the reading works for the calling thread's operation):
  // no verdict, the sectors read so far in readSectors.
  bool outOfMemory = false;
  uint64_t readSectors = 0;
  bool Matches() const { return !cancelled && !outOfMemory && !storedMd5.empty() && storedMd5 == computedMd5; }
};

// Whether device is an image that stores the MD5 of its media (an EWF image
// with a hash or digest section).
bool ImageHasStoredMd5(IStorageDevice* device);
// Reads every stored sector of the image (those the acquisition could not
// read included, as stored) and computes their MD5. progress(done, total)
// is called between chunks with 512-byte sector counts; false from it
// cancels. False when the device stores no MD5.
bool VerifyImageMd5(IStorageDevice* device, const std::function<bool(uint64_t, uint64_t)>& progress,
                    ImageVerifyResult* out);
// What the user is told of a check that ran out of memory.
std::string VerifyOutOfMemoryText(uint64_t readSectors, uint64_t total);
// Distinct 512-byte sectors of an EWF image that failed to read so far
// (damaged chunks, chunks missing or past their file, the acquisition's own
// list of unreadable sectors); 0 for other devices.
uint64_t ImageUnreadableSectorsMet(IStorageDevice* device);
