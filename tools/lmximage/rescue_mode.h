// --write-image in passes: the source rescued into a raw image with its map
// (GNU ddrescue's mapfile form); for the program's own image (".kqi") the
// rescue fills a raw image beside it, from which the image is written once
// every pass has run. Run again with the same path, a rescue resumes from its map.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recovery/rescue_imager.h"

class IStorageDevice;

struct RescueArguments {
  RescueOptions options;
  const char* mapPath = nullptr;  // for a raw image; default IMAGE.map
  int method = 0, level = 5;
  uint32_t partSectors = 0;
  // The file systems' metadata, then their data, imaged before the rest
  // (with options.onlyFirstAreas, instead of it).
  bool usedFirst = false;
  // Only these sectors (the files' runs and folders) after the metadata the
  // file systems need to list them; the rest stays not tried.
  bool filesOnly = false;
  std::vector<RescueSpan> fileAreas;
};

// Exit status: 0 every sector rescued, 4 some could not be read, 3 a file
// could not be written.
int RescueToImage(IStorageDevice* source, const char* sourceName, const char* out, const RescueArguments& a);

// The program's own image of source written at index in one pass, its blocks,
// parts and unreadable sectors told on stdout; the exit status as above.
int WriteOwnImage(IStorageDevice* source, const char* name, const char* index, int method, int level,
                  uint32_t partSectors);

// The files a rescue to out writes beside it (for the check that none is a source file).
std::string RescueMapPathFor(const char* out, const char* mapPath);
std::string RescueDataPathFor(const char* out);
