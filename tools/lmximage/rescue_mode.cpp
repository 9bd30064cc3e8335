/*
 * Copies a source into a raw image while a map records which bytes of it are rescued, and for a
 * ".kqi" target then turns that copy into the program's own image. RescueToImage resumes or starts
 * the map, stores what the search for used areas has already read, runs the imager, and hands the
 * copy to WriteOwnImage if one is wanted. Copy and map only make sense as a pair, so the map is
 * checked against both the source and the copy before anything is written. Progress and errors go
 * to stderr, results to stdout.
 */
#include "tools/lmximage/rescue_mode.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "recovery/disk_image.h"
#include "recovery/rescue_plan.h"
#include "storage/images/rescue_mapped_device.h"
#include "storage/storage_device.h"
#include "storage/volume_device.h"

namespace {

// The comparison is exact and case-sensitive: "disk.KQI" counts as a raw image. The length test
// keeps the pointer from starting before a name shorter than four characters.
bool IsOwnImage(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 4 && std::strcmp(path + n - 4, ".kqi") == 0;
}

// Never cancels and never asks for a new part, so the writer runs through unattended; the block
// count is kept for the closing line of WriteOwnImage.
class QuietCallback : public ICompressCallBack {
 public:
  void PumpMessages() override {}
  void Reserved1() override {}
  int IsCancelled() override { return 0; }
  void Reserved2(uint32_t, uint32_t) override {}
  void OnBlockDone(uint64_t) override { ++blocks; }
  void OnStart(uint64_t, uint64_t) override {}
  void Reserved3(uint32_t, uint32_t) override {}
  void ClearNewPartRequest(uint32_t) override {}
  int IsNewPartRequested() override { return 0; }
  uint64_t blocks = 0;
};

// One line on stderr as each pass begins.
class PassLines : public IRescueCallback {
 public:
  PassLines() : m_start(std::chrono::steady_clock::now()) {}
  bool StopRequested() override { return false; }
  void OnProgress(const RescueFigures& f) override {
    // Progress may come many times in a pass, but only a change of number prints. m_pass starts at
    // 0, so pass 1 is announced at its first report.
    if (f.pass == m_pass) return;
    m_pass = f.pass;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    std::fprintf(stderr, "lmximage: pass %d after %lld ms: %" PRIu64 " bytes rescued, %" PRIu64 " failed area(s)\n",
                 f.pass, ms, f.summary.rescued, f.errorAreas);
  }

 private:
  std::chrono::steady_clock::time_point m_start;
  int m_pass = 0;
};

}  // namespace

std::string RescueDataPathFor(const char* out) { return IsOwnImage(out) ? MakeRescueImageName(out) : out; }

// A map path from the caller counts only for a raw image. For the program's own image the map is
// named after the raw copy, and RescueToImage renames it once the image is written.
std::string RescueMapPathFor(const char* out, const char* mapPath) {
  if (mapPath && !IsOwnImage(out)) return mapPath;
  return RescueMapNameFor(RescueDataPathFor(out));
}

int RescueToImage(IStorageDevice* source, const char* sourceName, const char* out, const RescueArguments& a) {
  const std::string data = RescueDataPathFor(out);
  const std::string mapPath = RescueMapPathFor(out, a.mapPath);
  const uint64_t total = source->GetTotalSectors();
  CRescueMap map;
  std::string why;
  if (map.Load(mapPath, &why)) {
    // The map counts bytes and the source sectors, hence the multiplication. A map reaching past
    // the end of the source belongs to something else.
    if (map.Size() > total * kSectorSize) {
      std::fprintf(stderr, "lmximage: the rescue map %s is longer than the source\n", mapPath.c_str());
      return 1;
    }
    std::fprintf(stderr, "lmximage: resuming from %s\n", mapPath.c_str());
  } else {
    // Load fails for a missing map as well as for a damaged one; opening the file tells the two
    // apart, and only a missing one starts a fresh map.
    FILE* probe = std::fopen(mapPath.c_str(), "rb");
    if (probe) {
      // A map that is there but unreadable is never overwritten: it may be the only record of a long run.
      std::fclose(probe);
      std::fprintf(stderr, "lmximage: %s\n", why.c_str());
      return 1;
    }
    map.Reset(total * kSectorSize);
  }
  // Looked up before the target is opened for writing, since an open that creates the file would
  // hide that the copy was missing.
  FILE* copyThere = std::fopen(data.c_str(), "rb");
  if (copyThere) std::fclose(copyThere);
  if (!copyThere && map.Summary().rescued > 0) {
    std::fprintf(stderr, "lmximage: the rescue map %s calls sectors rescued but %s is missing\n", mapPath.c_str(),
                 data.c_str());
    return 1;
  }
  CRescueFileTarget target(data);
  if (!target.IsOpen() || !target.SetLength(total)) {
    std::fprintf(stderr, "lmximage: cannot write %s\n", data.c_str());
    return 3;
  }
  RescueOptions options = a.options;
  // What the search reads of the tables is kept and stored, not read again.
  CRescueReadKeeper keeper(source);
  // filesOnly wins when both flags are set.
  if (a.filesOnly) {
    const RescueUsedAreas used = FindRescueUsedAreas(&keeper);
    // Sectors already in the metadata list are taken out of the file list, so that the two counts
    // and the two areas do not overlap.
    const std::vector<RescueSpan> files = SubtractRescueSpans(a.fileAreas, used.metadata);
    // Inside this block data is a sector count and hides the outer data, the path of the raw copy.
    uint64_t meta = 0, data = 0;
    for (const RescueSpan& s : used.metadata) meta += s.count;
    for (const RescueSpan& s : files) data += s.count;
    std::fprintf(stderr, "lmximage: files only: %" PRIu64 " sector(s) of metadata, %" PRIu64 " of the files\n", meta,
                 data);
    options.firstAreas = {used.metadata, files};
    options.onlyFirstAreas = true;
  } else if (a.usedFirst) {
    // Here onlyFirstAreas stays as the caller set it, so the rest of the source normally follows
    // these areas.
    const RescueUsedAreas used = FindRescueUsedAreas(&keeper);
    uint64_t meta = 0, data = 0;
    for (const RescueSpan& s : used.metadata) meta += s.count;
    for (const RescueSpan& s : used.data) data += s.count;
    std::fprintf(stderr, "lmximage: used first: %" PRIu64 " sector(s) of metadata, %" PRIu64 " of data\n", meta,
                 data);
    options.firstAreas = {used.metadata, used.data};
  }
  if (a.filesOnly || a.usedFirst) {
    if (!keeper.StoreIn(&target, &map)) {
      std::fprintf(stderr, "lmximage: cannot write %s\n", RescueDataPathFor(out).c_str());
      return 3;
    }
  }
  CRescueImager imager(source, &target, &map, mapPath, options);
  imager.SetComments({std::string("Source: ") + sourceName});
  PassLines lines;
  const CRescueImager::Result r = imager.Run(&lines);
  std::fputs(CRescueImager::SummaryText(map).c_str(), stdout);
  // PassLines never asks to stop, so any other result is reported as a failed write. Copy and map
  // stay where they are for a later run to resume.
  if (r != CRescueImager::kDone) {
    std::fprintf(stderr, "lmximage: the rescue into %s stopped: a write failed\n", data.c_str());
    return 3;
  }
  const uint64_t missing = map.Unfinished(0, total).SectorCount();
  if (!IsOwnImage(out)) {
    std::printf("rescue map: %s\n", mapPath.c_str());
    return missing ? 4 : 0;
  }
  // The program's own image, from the rescued copy read through its map:
  // what was never rescued is stored as zeros and listed, as before.
  std::unique_ptr<IStorageDevice> copy(new CImageFileDevice(data.c_str()));
  CRescueMappedDevice mapped(std::move(copy), map);
  const int status = WriteOwnImage(&mapped, sourceName, out, a.method, a.level, a.partSectors);
  // After a failed write the raw copy and its map are kept, so the image can be tried again
  // without rescuing the source anew.
  if (status == 3) return 3;
  // The image holds it all now: the rescued copy goes, and its map stays
  // beside the image as the record (a later run makes a new image).
  std::remove(data.c_str());
  // Moving the map to the image's name also clears the way for the next run: left under its old
  // name it would call sectors rescued whose copy is gone, which the check above refuses. The old
  // record is removed first because rename need not replace an existing file.
  const std::string record = RescueMapNameFor(out);
  std::remove(record.c_str());
  if (std::rename(mapPath.c_str(), record.c_str()) == 0) std::printf("rescue map: %s\n", record.c_str());
  return status;
}

int WriteOwnImage(IStorageDevice* source, const char* name, const char* index, int method, int level,
                  uint32_t partSectors) {
  CCompressController writer;
  writer.SetSource(source, name, 0, source->GetTotalSectors(), 255);
  writer.SetMethod(method);
  writer.SetLevel(level);
  writer.SetPartSize(partSectors);
  writer.SetCompressor(CreateCompressor(method));
  writer.SetIndexPath(index);
  QuietCallback callback;
  const int written = writer.WriteImage(&callback);
  // Opened again through its index only to count the parts, so it must come after WriteImage.
  CImageFileDeviceWithDecompress image(index);
  std::printf("%" PRIu64 " block(s) in %u part(s): %s\n", callback.blocks, image.GetPartCount(),
              written ? "written" : "failed");
  const uint64_t unreadable = writer.GetUnreadableSectors().SectorCount();
  if (unreadable > 0) {
    std::printf("%" PRIu64 " sector(s) could not be read and are stored as zeros%s%s\n", unreadable,
                writer.UnreadableListWritten() ? ", listed in " : "",
                writer.UnreadableListWritten() ? MakeUnreadableListName(index).c_str() : "");
  }
  // A failed write outranks unreadable sectors: RescueToImage keeps its raw copy on 3 and deletes
  // it on 4.
  if (!written) return 3;
  return unreadable > 0 ? 4 : 0;
}
