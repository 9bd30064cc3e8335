// What the RAW trees of the file-system library ask of the carving library,
// which implements it. Header-only, beside its user, so that nothing here
// links upward.
#pragma once
#include <cstdint>

#include "filesystem/raw_ext_volume.h"
#include "filesystem/raw_file_info.h"
#include "storage/storage_device.h"

class IRawFileCatalog {
 public:
  // Short name ("JPG") and description ("JPEG file") of a type id; "" when none.
  virtual const char* GetTypeName(uint32_t id) = 0;
  virtual const char* GetTypeDescription(uint32_t id) = 0;
  // Runs the size walk of the analyser that matched the hit (where several
  // share its analyser type, the one whose signature the hit's sector has):
  // it sets llFileSize, and may change dwFileType and give the hit pieces.
  // False when no analyser has the hit's analyser type; a walk over damaged
  // data may throw.
  virtual bool ComputeHitSize(CRawFileInfo* hit, IStorageDevice* device) = 0;
  // Around sizing the hits of one tree build on one device: walks between
  // them may reuse what earlier walks learnt of its bytes.
  virtual void BeginSizing() {}
  virtual void EndSizing() {}
  // A hit inside an ext volume sized on the file's own blocks, the volume's
  // metadata between them stepped over: true with its size (0 when none), type
  // and pieces; false when the volume changes nothing for it.
  virtual bool SizeHitInExtVolume(const CRawFileInfo* hit, IStorageDevice* device, const RawExtVolume& volume,
                                  uint64_t* size, uint32_t* type, RawFilePieces* pieces) {
    (void)hit;
    (void)device;
    (void)volume;
    (void)size;
    (void)type;
    (void)pieces;
    return false;
  }

 protected:
  ~IRawFileCatalog() {}
};
