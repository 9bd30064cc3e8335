// Fills a container made by mkapfs with a tree of files by the tests' writer,
// for the tool's tests: apfs_fill IN OUT DIR writes the filled container to
// OUT and the same files under DIR (so their digests can be taken), with two
// files more that a second transaction deletes (listed in DIR/../deleted).
// The other forms are below.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "filesystem/apfs/image_tests/apfs_writer.h"

namespace {
std::vector<uint8_t> Bytes(const std::string& tag, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0;
  for (char c : tag) x = x * 31 + uint8_t(c);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return v;
}
}  // namespace

// apfs_fill many N IN OUT: N empty files in folders of 500, for the benchmark.
int Many(int n, const char* inPath, const char* outPath) {
  std::ifstream in(inPath, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    apfswriter::Container c(image);
    std::vector<apfswriter::Entry> e;
    for (int i = 0; i < n; ++i) {
      apfswriter::Entry x;
      if (i % 500 == 0) {
        x.path = "/d" + std::to_string(i / 500);
        x.folder = true;
        e.push_back(x);
        x.folder = false;
      }
      x.path = "/d" + std::to_string(i / 500) + "/file-" + std::to_string(i) + ".txt";
      e.push_back(x);
    }
    c.Commit(e, true, false);
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(c.Bytes().data()), std::streamsize(c.Bytes().size()));
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "apfs_fill: %s\n", ex.what());
    return 1;
  }
  return 0;
}

// apfs_fill carve IN OUT FILE...: each FILE written in two pieces around a
// block of a small live file, then deleted by a second transaction that keeps
// no older tree (only carving gives them back).
int Carve(int count, char** files, const char* inPath, const char* outPath) {
  std::ifstream in(inPath, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    apfswriter::Container c(image);
    const uint64_t bs = 4096;
    uint64_t at = image.size() / bs * 3 / 4;  // past where the writer's own blocks go
    std::vector<apfswriter::Entry> doomed, spacers;
    std::vector<uint64_t> fileBlocks, spacerBlocks;
    for (int i = 0; i < count; ++i) {
      std::ifstream f(files[i], std::ios::binary);
      apfswriter::Entry x;
      x.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      x.path = "/carved-" + std::to_string(i);
      const uint64_t blocks = (x.data.size() + bs - 1) / bs;
      if (blocks < 2) throw std::runtime_error("a file to carve needs two blocks");
      for (uint64_t b = 0; b < blocks; ++b) {
        if (b == blocks / 2) spacerBlocks.push_back(at++);
        fileBlocks.push_back(at++);
      }
      doomed.push_back(x);
      apfswriter::Entry s;
      s.path = "/spacer-" + std::to_string(i);
      s.data.assign(100, uint8_t('a' + i));
      spacers.push_back(s);
    }
    std::vector<apfswriter::Entry> all = doomed;
    all.insert(all.end(), spacers.begin(), spacers.end());
    std::vector<uint64_t> reuse = fileBlocks;
    reuse.insert(reuse.end(), spacerBlocks.begin(), spacerBlocks.end());
    c.ReuseBlocks(reuse);
    c.Commit(all, false);
    c.ReuseBlocks(spacerBlocks);
    c.Commit(spacers, false, false);
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(c.Bytes().data()), std::streamsize(c.Bytes().size()));
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "apfs_fill: %s\n", ex.what());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "many") return Many(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc >= 5 && std::string(argv[1]) == "carve") return Carve(argc - 4, argv + 4, argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: apfs_fill IN OUT DIR | apfs_fill many N IN OUT | apfs_fill carve IN OUT FILE...\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string dir = argv[3];
  try {
    apfswriter::Container c(image);
    std::vector<apfswriter::Entry> e;
    auto folder = [&](const std::string& p) {
      apfswriter::Entry x;
      x.path = p;
      x.folder = true;
      e.push_back(x);
    };
    auto file = [&](const std::string& p, std::vector<uint8_t> data, bool compressed) {
      apfswriter::Entry x;
      x.path = p;
      x.data = std::move(data);
      x.compressed = compressed;
      e.push_back(x);
    };
    folder("/Documents");
    folder("/Documents/Reports");
    file("/Documents/note.txt", Bytes("note", 300), false);
    file("/Documents/Reports/data.bin", Bytes("data", 150000), false);
    std::string text;
    for (int i = 1; i <= 800; ++i) text += std::to_string(i) + "\n";
    file("/packed.txt", std::vector<uint8_t>(text.begin(), text.end()), true);
    std::vector<apfswriter::Entry> live = e;
    file("/Documents/doomed.bin", Bytes("doomed", 20000), false);
    file("/gone.txt", Bytes("gone", 777), false);
    c.Commit(e, false);
    c.Commit(live, true);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(c.Bytes().data()), std::streamsize(c.Bytes().size()));
    ::mkdir(dir.c_str(), 0755);
    std::ofstream deleted(dir + ".deleted");
    for (const apfswriter::Entry& x : e) {
      const std::string path = dir + x.path;
      if (x.folder) {
        ::mkdir(path.c_str(), 0755);
        continue;
      }
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(x.data.data()), std::streamsize(x.data.size()));
      bool isLive = false;
      for (const apfswriter::Entry& l : live) isLive = isLive || l.path == x.path;
      if (!isLive) deleted << x.path << "\n";
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "apfs_fill: %s\n", ex.what());
    return 1;
  }
  return 0;
}
