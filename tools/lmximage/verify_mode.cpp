/*
 * Has the image's media hashed again and compared with the MD5 stored in it, reporting progress in
 * steps of ten percent.
 */
#include "tools/lmximage/verify_mode.h"

#include <cinttypes>

#include "storage/images/ewf_device.h"

int RunVerifyMode(IStorageDevice* image, const char* name, FILE* out, FILE* progress) {
  if (!ImageHasStoredMd5(image)) {
    std::fprintf(stderr, "lmximage: %s stores no MD5 to check\n", name);
    return 2;
  }
  // Starting at -10 makes the first 0% count as a new step: -10 / 10 is -1, not 0. After that 9%
  // prints nothing and 10% does.
  int shown = -10;
  ImageVerifyResult r;
  VerifyImageMd5(
      image,
      [&](uint64_t done, uint64_t total) {
        const int percent = total ? int(done * 100 / total) : 100;
        if (percent / 10 != shown / 10) {
          std::fprintf(progress, "Verify image: %d%%\n", percent);
          shown = percent;
        }
        return true;
      },
      &r);
  std::fprintf(out, "stored MD5 %s\ncomputed MD5 %s\n", r.storedMd5.c_str(), r.computedMd5.c_str());
  if (r.unreadableSectors)
    std::fprintf(out, "%" PRIu64 " sector(s) of the image could not be read or decoded\n", r.unreadableSectors);
  std::fprintf(out, r.Matches() ? "image verified: the MD5 matches\n" : "image NOT verified: the MD5 differs\n");
  return r.Matches() ? 0 : 6;
}
