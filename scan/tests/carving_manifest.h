// The ".carving" manifest beside a carving fixture image: one line per planted
// file — name, type id, start sector, size ("-" when the analyser gives none),
// sha256 and how it must carve ("exact", a validated prefix, "nomatch").
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace carvingtest {

struct Planted {
  std::string name, sha256, check;
  uint32_t id = 0;
  uint64_t start = 0, size = 0;
};

inline std::vector<Planted> ReadManifest(const std::string& nativePath) {
  std::vector<uint8_t> raw = lmxtest::ReadFileBytes(nativePath);
  std::istringstream in(std::string(raw.begin(), raw.end()));
  std::vector<Planted> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Planted p;
    std::string id, start, size;
    std::getline(f, p.name, '\t');
    std::getline(f, id, '\t');
    std::getline(f, start, '\t');
    std::getline(f, size, '\t');
    std::getline(f, p.sha256, '\t');
    std::getline(f, p.check, '\t');
    p.id = uint32_t(std::stoul(id));
    p.start = std::stoull(start);
    p.size = size == "-" ? 0 : std::stoull(size);
    out.push_back(p);
  }
  return out;
}

// The manifest of the fixture image named image.
inline std::vector<Planted> ReadCarving(const std::string& image) {
  return ReadManifest(lmxtest::FixturePath(image + ".carving"));
}

}  // namespace carvingtest
