/*
 * Turns an image file into a sector device and serves reads through it. Opening goes from the
 * marks in the file's bytes to the reader for that format, then to a split raw image and last to a
 * plain raw file; a reader that meets a differencing disk comes back here for its parent, one
 * level deeper each time. Reading cuts a request into spans, which the reader maps to zeros, to
 * bytes of a file or to the parent, and a span that fails is zero-filled so that the rest is still
 * delivered. The choices kept by path at the end are only stored and handed back; opening does not
 * look them up itself.
 */
#include "storage/images/virtual_disk.h"

#include <cstring>
#include <map>

#include "storage/images/qcow2_image.h"
#include "storage/images/ewf_device.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/volume_device.h"

namespace {

// Parents above a differencing disk that are followed; a longer chain (or
// one that names itself) is refused.
const int kMaxParentDepth = 16;

// A raw parent disk over its bytes (a partial last sector is dropped).
class CBytesDevice : public IStorageDevice {
 public:
  explicit CBytesDevice(std::unique_ptr<IImageBytes> bytes) : m_bytes(std::move(bytes)) {}
  BOOL ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) override {
    const uint64_t total = GetTotalSectors();
    // Comparing with total - first keeps the check right for values where first + count would wrap
    // around.
    if (first > total || count > total - first) return FALSE;
    if (m_bytes->ReadAt(first * kSectorSize, buffer, size_t(count * kSectorSize))) return TRUE;
    // One failed read gives up the whole request: all count sectors are zeroed and noted, even if
    // only one of them is bad.
    std::memset(buffer, 0, size_t(count * kSectorSize));
    UnreadableNotes::Note(buffer, count);
    return FALSE;
  }
  uint64_t GetTotalSectors() override { return m_bytes->Size() / kSectorSize; }
  BOOL Open() override { return TRUE; }
  BOOL Close() override { return TRUE; }

 private:
  std::unique_ptr<IImageBytes> m_bytes;
};

class CFileOpener : public IImageFileOpener {
 public:
  std::unique_ptr<IImageBytes> OpenFile(const std::string& path) override {
    std::unique_ptr<CImageFileBytes> f(new CImageFileBytes(path));
    if (!f->IsOpen()) return nullptr;
    return std::unique_ptr<IImageBytes>(f.release());
  }
};

// A read that fails counts as no mark, as does a mark longer than the 32-byte buffer.
bool HasMark(IImageBytes* bytes, uint64_t at, const char* mark) {
  const size_t n = std::strlen(mark);
  char got[32];
  return n <= sizeof got && bytes->ReadAt(at, got, n) && std::memcmp(got, mark, n) == 0;
}

}  // namespace

BOOL CVirtualDiskDevice::ReadSectors(uint8_t* buffer, uint64_t first, uint64_t count) {
  if (first > m_total || count > m_total - first) return FALSE;
  // Keeps the byte count within 32 bits, so the size_t casts below lose nothing on a 32-bit build.
  if (count > 0xFFFFFFFFull / kSectorSize) return FALSE;
  // Held for the whole read, so Map and WillRead may change a reader's caches without a lock of
  // their own. A parent that is itself a virtual disk takes its own lock while this one is held.
  std::lock_guard<std::mutex> hold(m_lock);
  if (count > 1) WillRead(first, count);
  bool ok = true;
  while (count > 0) {
    ImageSpan s = Map(first, count);
    // A span of no sectors would loop for ever and one longer than asked would run past the
    // buffer, so either becomes one failed sector and the read moves on.
    if (s.sectors == 0 || s.sectors > count) s = ImageSpan{ImageSpan::kFail, 1};
    const size_t bytes = size_t(s.sectors * kSectorSize);
    switch (s.kind) {
      case ImageSpan::kZero: std::memset(buffer, 0, bytes); break;
      case ImageSpan::kData:
        if (!s.file || !s.file->ReadAt(s.offset, buffer, bytes)) {
          std::memset(buffer, 0, bytes);
          if (m_notesFailures) UnreadableNotes::Note(buffer, s.sectors);
          m_unreadable.Add(first, s.sectors);
          ok = false;
        }
        break;
      case ImageSpan::kParent:
        // A parent's failures fail the read but stay out of m_unreadable, which counts this
        // image's own sectors.
        if (!ReadParent(buffer, first, s.sectors)) ok = false;
        break;
      default:
        // Noted as unreadable, as a disk's bad sectors are, so that callers
        // keep the sectors around them.
        std::memset(buffer, 0, bytes);
        if (m_notesFailures) UnreadableNotes::Note(buffer, s.sectors);
        m_unreadable.Add(first, s.sectors);
        ok = false;
    }
    buffer += bytes;
    first += s.sectors;
    count -= s.sectors;
  }
  return ok ? TRUE : FALSE;
}

uint64_t CVirtualDiskDevice::UnreadableSectorCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_unreadable.SectorCount();
}

// Sectors beyond a smaller parent's end read as zeros.
bool CVirtualDiskDevice::ReadParent(uint8_t* buffer, uint64_t first, uint64_t count) {
  const uint64_t total = m_parent ? m_parent->GetTotalSectors() : 0;
  // The part of the request the parent covers: with a parent of 100 sectors, 20 sectors from 90
  // give inside = 10, and the last 10 are zeroed.
  uint64_t inside = first >= total ? 0 : (count < total - first ? count : total - first);
  std::memset(buffer + inside * kSectorSize, 0, size_t((count - inside) * kSectorSize));
  if (inside == 0) return true;
  // The parent zero-fills and notes what it could not read, keeping the rest.
  return m_parent->ReadSectors(buffer, first, inside) == TRUE;
}

std::unique_ptr<IStorageDevice> OpenParentDisk(ImageOpenContext* ctx, const std::vector<std::string>& hints,
                                               const char* format) {
  std::string shown;
  for (const std::string& h : hints)
    if (!h.empty()) {
      shown = h;
      break;
    }
  // The image being opened has depth 0 and each parent one more, so the disk at depth 16 is
  // refused a parent of its own. This also ends a loop of two images that name each other, which
  // the path comparison below does not catch.
  if (ctx->depth >= kMaxParentDepth) {
    ctx->problem = std::string("the ") + format + " differencing disk has a chain of more than " +
                   std::to_string(kMaxParentDepth) + " parent disks";
    return nullptr;
  }
  // A parent the user chose stands in for the one the image names.
  std::vector<std::string> paths;
  const bool chosen = ctx->depth == 0 && ctx->choices && !ctx->choices->parent.empty();
  if (chosen) paths.push_back(ctx->choices->parent);
  for (const std::string& h : hints)
    if (!chosen) paths.push_back(imagebytes::FileBeside(ctx->path, h));
  for (const std::string& path : paths) {
    // A hint that leads nowhere or back to this same image is passed over, and the next one is
    // tried.
    if (path.empty() || path == ctx->path || !ctx->opener) continue;
    std::unique_ptr<IImageBytes> bytes = ctx->opener->OpenFile(path);
    if (!bytes) continue;
    // The user's choices are not handed on, so a parent looks for its own parent by the hints it
    // stores.
    ImageOpenContext sub;
    sub.path = path;
    sub.opener = ctx->opener;
    sub.depth = ctx->depth + 1;
    bool recognised = false;
    std::unique_ptr<IStorageDevice> parent = OpenVirtualDisk(&bytes, &sub, &recognised);
    // Without a mark the bytes were not moved out, so they are still here to be served as a raw
    // parent.
    if (!recognised) return std::unique_ptr<IStorageDevice>(new CBytesDevice(std::move(bytes)));
    // A parent that was found but refused ends the search; later hints are not tried.
    if (!parent) {
      ctx->problem = "its parent disk " + path + " cannot be read: " + sub.problem;
      return nullptr;
    }
    if (!sub.note.empty()) ctx->note = sub.note;
    return parent;
  }
  if (chosen) {
    ctx->problem = "the parent disk chosen for it, " + ctx->choices->parent + ", cannot be opened";
    return nullptr;
  }
  // Reported for the top image only, because a chosen parent is honoured only at depth 0.
  if (ctx->depth == 0) ctx->missingParent = shown.empty() ? std::string("(unnamed)") : shown;
  ctx->problem = std::string("it is a ") + format + " differencing disk and its parent disk \"" +
                 (shown.empty() ? std::string("(unnamed)") : shown) + "\" is not beside it";
  return nullptr;
}

std::unique_ptr<IStorageDevice> OpenVirtualDisk(std::unique_ptr<IImageBytes>* bytes, ImageOpenContext* ctx,
                                                bool* recognised) {
  *recognised = true;
  IImageBytes* b = bytes->get();
  const uint64_t size = b->Size();
  if (HasMark(b, 0, "vhdxfile")) return OpenVhdx(std::move(*bytes), ctx);
  if (HasMark(b, 0, "KDMV") || HasMark(b, 0, "# Disk DescriptorFile")) return OpenVmdk(std::move(*bytes), ctx);
  uint8_t vdi[4];
  if (b->ReadAt(0x40, vdi, 4) && imagebytes::Le32(vdi) == 0xBEDA107Fu) return OpenVdi(std::move(*bytes), ctx);
  if (IsQcow2(b)) return OpenQcow2(std::move(*bytes), ctx);
  // The VHD mark is looked for in the last 512 bytes and at the start; the size test keeps size -
  // 512 from wrapping on a shorter file.
  if ((size >= 512 && HasMark(b, size - 512, "conectix")) || HasMark(b, 0, "conectix"))
    return OpenVhd(std::move(*bytes), ctx);
  if (HasMark(b, 0, "EVF\x09\x0d\x0a\xff")) return OpenEwf(std::move(*bytes), ctx);
  *recognised = false;
  return nullptr;
}

IStorageDevice* OpenImageFileDevice(const char* path, std::string* problem, std::string* note, const char* mapPath) {
  ImageChoices choices;
  if (mapPath) choices.map = mapPath;
  return OpenImageFileDevice(path, choices, problem, note);
}

IStorageDevice* OpenImageFileDevice(const char* path, const ImageChoices& choices, std::string* problem,
                                    std::string* note, std::string* missingParent) {
  if (problem) problem->clear();
  if (note) note->clear();
  if (missingParent) missingParent->clear();
  CFileOpener opener;
  std::unique_ptr<IImageBytes> bytes = opener.OpenFile(path ? path : "");
  if (!bytes) return nullptr;
  ImageOpenContext ctx;
  ctx.path = path;
  // The opener and the context end with this call, so a reader must open its parents and extents
  // while loading and keep neither pointer.
  ctx.opener = &opener;
  ctx.choices = &choices;
  // Asked before OpenVirtualDisk, which moves the bytes out when it recognises them.
  const bool snapshots = IsQcow2(bytes.get());
  bool recognised = false;
  std::unique_ptr<IStorageDevice> device = OpenVirtualDisk(&bytes, &ctx, &recognised);
  if (!choices.snapshot.empty() && !snapshots) {
    if (problem) *problem = "only qcow2 images hold internal snapshots";
    return nullptr;
  }
  if (!recognised) device = OpenSplitRaw(&bytes, &ctx, &recognised);
  if (!recognised) {
    // Lets go of the bytes used for probing before the file is opened again as a raw image.
    bytes.reset();
    CImageFileDevice* file = new CImageFileDevice(path);
    if (!file->IsOpen()) {
      delete file;
      return nullptr;
    }
    return WrapInRescueMap(file, path, choices.map.c_str(), problem, note);
  }
  if (!device) {
    if (problem) *problem = ctx.problem;
    if (missingParent) *missingParent = ctx.missingParent;
    return nullptr;
  }
  if (note) *note = ctx.note;
  return device.release();
}

namespace {
struct RememberedChoices {
  std::mutex lock;
  std::map<std::string, ImageChoices> byPath;
};
RememberedChoices& Remembered() {
  // Built on first use, so it is ready even for a call made while other statics are being set up.
  static RememberedChoices r;
  return r;
}
}  // namespace

void RememberImageChoices(const std::string& path, const ImageChoices& choices) {
  RememberedChoices& r = Remembered();
  std::lock_guard<std::mutex> hold(r.lock);
  // snapshotName does not count here: choices with nothing else set are forgotten too.
  if (choices.parent.empty() && choices.snapshot.empty() && choices.map.empty())
    r.byPath.erase(path);
  else
    r.byPath[path] = choices;
}

ImageChoices RememberedImageChoices(const std::string& path) {
  RememberedChoices& r = Remembered();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.byPath.find(path);
  // A copy is returned, so the caller's choices stay as they are when the map changes after the
  // lock is released.
  return it == r.byPath.end() ? ImageChoices() : it->second;
}

void ForgetAllImageChoices() {
  RememberedChoices& r = Remembered();
  std::lock_guard<std::mutex> hold(r.lock);
  r.byPath.clear();
}
