// qcow2 images beyond opening one: their internal snapshots.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "storage/images/image_bytes.h"

struct Qcow2Snapshot {
  std::string id;            // what the tool numbered it ("1", "2", ...)
  std::string name;          // what the user called it
  uint64_t diskBytes = 0;    // the disk's size when it was taken
  uint32_t dateSeconds = 0;  // when it was taken (seconds since 1970, UTC)
};

// Whether the bytes begin with the qcow2 mark.
bool IsQcow2(IImageBytes* bytes);

// The internal snapshots of a qcow2 image, in the order of its table. False
// with *problem set when the header or the table cannot be read.
bool ReadQcow2Snapshots(IImageBytes* bytes, std::vector<Qcow2Snapshot>* out, std::string* problem);
