// Other tools' disk images (VHD, VHDX, VDI, VMDK, qcow2) as read-only sector devices,
// and the one place that tells them from raw image files.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/images/image_bytes.h"
#include "storage/storage_device.h"
#include "storage/unreadable_sectors.h"

// Where a run of the virtual disk's sectors lives.
struct ImageSpan {
  enum Kind { kZero, kData, kParent, kFail };
  Kind kind;
  uint64_t sectors;            // at least 1
  IImageBytes* file = nullptr;  // kData
  uint64_t offset = 0;         // kData: byte offset of the first sector in file
};

class CVirtualDiskDevice : public IStorageDevice {
 public:
  // FALSE past the end; a sector whose block lies outside the image file, or
  // that the image marks as unreadable, fails the read (the rest is still filled).
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return m_total; }
  // The image stays open for the device's whole life.
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  const char* FormatName() const { return m_format; }
  // The sectors of this image (its parents not counted) that failed a read so far.
  uint64_t UnreadableSectorCount();

 protected:
  CVirtualDiskDevice(const char* format, std::unique_ptr<IImageBytes> file)
      : m_format(format), m_file(std::move(file)) {}
  // The span from sector on, at most limit (>= 1) sectors. Called under the lock.
  virtual ImageSpan Map(uint64_t sector, uint64_t limit) = 0;
  // A read of count sectors from first is about to be mapped: a reader of
  // compressed blocks starts decoding those after the first. Called under the lock.
  virtual void WillRead(uint64_t first, uint64_t count) {
    (void)first;
    (void)count;
  }

  const char* m_format;
  // False for a reader that splits its failed reads and notes each sector
  // itself: noted here too, a sector would be counted at every split.
  bool m_notesFailures = true;
  std::unique_ptr<IImageBytes> m_file;
  std::unique_ptr<IStorageDevice> m_parent;  // set for a differencing disk
  uint64_t m_total = 0;

 private:
  bool ReadParent(uint8_t* buffer, uint64_t first, uint64_t count);
  std::mutex m_lock;
  CSectorRangeList m_unreadable;
};

// What the user chose for an image beside its path.
struct ImageChoices {
  std::string parent;    // the parent (backing) disk, instead of the one the image names beside it
  std::string snapshot;  // a qcow2 internal snapshot (its id or name) read instead of the current disk
  std::string map;       // a rescue map read with a raw image instead of the one beside it
  std::string snapshotName;  // how the chosen snapshot is named, for rows to show it
};

// What opening an image needs beside its bytes.
struct ImageOpenContext {
  std::string path;                  // the image's own path (parents and extents are found beside it)
  IImageFileOpener* opener = nullptr;  // null: no other file is opened
  int depth = 0;                     // parents above this image
  std::string problem;               // why the image was refused
  std::string note;                  // what the user should know about an image that opened
  std::string missingParent;         // the parent the image names, when it is not beside it (depth 0)
  const ImageChoices* choices = nullptr;  // for the image itself (depth 0) only
};

// The parent disk named by hint, opened beside the image (any format this
// layer reads, or raw). Null with ctx->problem set when it is absent.
std::unique_ptr<IStorageDevice> OpenParentDisk(ImageOpenContext* ctx, const std::vector<std::string>& hints,
                                               const char* format);

// The reader for bytes that carry a VHD, VHDX, VDI, VMDK, qcow2 or EWF mark, which takes
// them over; *recognised says whether they did (bytes without a mark stay with
// the caller). A recognised image that cannot be read gives null with
// ctx->problem set.
std::unique_ptr<IStorageDevice> OpenVirtualDisk(std::unique_ptr<IImageBytes>* bytes, ImageOpenContext* ctx,
                                                bool* recognised);

// Opens an image file as a sector device: through its reader when another
// tool made it, as one disk when it is the first piece of a split raw image,
// as a raw image otherwise (a CImageFileDevice). Null when the
// file does not open (*problem empty) or when a recognised image cannot be
// read (the reason in *problem); *note (optional) gets what the user should
// know about an image that opened (a log left unreplayed). A raw image is
// read through its rescue map when mapPath names one or one lies beside it
// (storage/images/rescue_mapped_device.h).
IStorageDevice* OpenImageFileDevice(const char* path, std::string* problem, std::string* note = nullptr,
                                    const char* mapPath = nullptr);
// The same with what the user chose: a parent disk of a differencing image
// (any folder), a snapshot of a qcow2 image (refused for other images), a
// rescue map.
// *missingParent (optional) gets the name the image stores for a parent
// disk that is not beside it, so that the user can be asked for it.
IStorageDevice* OpenImageFileDevice(const char* path, const ImageChoices& choices, std::string* problem,
                                    std::string* note = nullptr, std::string* missingParent = nullptr);

// What the user chose for an image file, kept by its path for the rest of
// the run, so that every later opening of that path (a page's rows, the
// state file) reads the same disk. Empty choices forget the path.
void RememberImageChoices(const std::string& path, const ImageChoices& choices);
ImageChoices RememberedImageChoices(const std::string& path);
void ForgetAllImageChoices();  // for tests

// A reader made over the bytes and loaded (Load sets ctx->problem on refusal).
template <class Reader>
std::unique_ptr<IStorageDevice> LoadImageReader(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx) {
  std::unique_ptr<Reader> d(new Reader(std::move(bytes)));
  if (!d->Load(ctx)) return nullptr;
  return std::unique_ptr<IStorageDevice>(d.release());
}

// The readers, each given bytes that carry its mark.
std::unique_ptr<IStorageDevice> OpenVhd(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);
std::unique_ptr<IStorageDevice> OpenVhdx(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);
std::unique_ptr<IStorageDevice> OpenVdi(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);
std::unique_ptr<IStorageDevice> OpenVmdk(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);
std::unique_ptr<IStorageDevice> OpenQcow2(std::unique_ptr<IImageBytes> bytes, ImageOpenContext* ctx);
