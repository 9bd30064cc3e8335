// A raw image cut into pieces (NAME.001, NAME.002, ... or NAMEaa, NAMEab, ...
// as split names them), read as the one disk the pieces make end to end.
#include <algorithm>

#include "storage/images/ewf_device.h"

namespace {

// How far past a gap pieces are looked for, so that a missing piece is named.
const uint64_t kLookPastGap = 16;
const uint64_t kMaxPieces = 1u << 20;

std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The pieces' bytes end to end.
class CJoinedBytes : public IImageBytes {
 public:
  void Add(std::unique_ptr<IImageBytes> piece) {
    const uint64_t size = piece->Size();
    AddPiece(std::move(piece), size);
  }
  // A missing piece of size bytes: its bytes cannot be read.
  void AddGap(uint64_t size) { AddPiece(nullptr, size); }
  bool ReadAt(uint64_t offset, void* buffer, size_t length) override {
    if (offset > m_size || length > m_size - offset) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t i = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin()) - 1;
    while (length > 0 && i < m_pieces.size()) {
      const uint64_t in = offset - m_starts[i];
      const uint64_t have = m_sizes[i] - in;
      const size_t step = size_t(std::min<uint64_t>(have, length));
      if (step && (!m_pieces[i] || !m_pieces[i]->ReadAt(in, out, step))) return false;
      out += step;
      offset += step;
      length -= step;
      ++i;
    }
    return length == 0;
  }
  uint64_t Size() override { return m_size; }

 private:
  void AddPiece(std::unique_ptr<IImageBytes> piece, uint64_t size) {
    m_starts.push_back(m_size);
    m_sizes.push_back(size);
    m_size += size;
    m_pieces.push_back(std::move(piece));
  }
  std::vector<std::unique_ptr<IImageBytes>> m_pieces;  // null for a missing piece
  std::vector<uint64_t> m_starts, m_sizes;
  uint64_t m_size = 0;
};

// Sectors [first, end) that touch a missing piece.
struct SectorGap {
  uint64_t first, end;
};

class CSplitRawDevice : public CVirtualDiskDevice {
 public:
  CSplitRawDevice(std::unique_ptr<CJoinedBytes> bytes, std::vector<SectorGap> gaps)
      : CVirtualDiskDevice("split raw", std::move(bytes)), m_gaps(std::move(gaps)) {
    m_total = m_file->Size() / kSectorSize;
  }

 protected:
  ImageSpan Map(uint64_t sector, uint64_t limit) override {
    // Runs stop at a missing piece, whose sectors fail alone.
    auto g = std::upper_bound(m_gaps.begin(), m_gaps.end(), sector,
                              [](uint64_t s, const SectorGap& gap) { return s < gap.end; });
    if (g != m_gaps.end()) {
      if (sector >= g->first) return ImageSpan{ImageSpan::kFail, std::min(limit, g->end - sector)};
      limit = std::min(limit, g->first - sector);
    }
    ImageSpan s{ImageSpan::kData, limit};
    s.file = m_file.get();
    s.offset = sector * kSectorSize;
    return s;
  }

 private:
  std::vector<SectorGap> m_gaps;  // in order
};

}  // namespace

std::string SplitPiecePath(const std::string& firstPath, uint64_t n) {
  const size_t nameAt = firstPath.find_last_of("/\\") == std::string::npos ? 0 : firstPath.find_last_of("/\\") + 1;
  const size_t size = firstPath.size();
  size_t k = size;
  if (n == 0) return std::string();
  // NAME.001: three or more digits after a dot, the first piece numbered 1.
  while (k > nameAt && firstPath[k - 1] >= '0' && firstPath[k - 1] <= '9') --k;
  const size_t digits = size - k;
  if (digits >= 3 && k > nameAt + 1 && firstPath[k - 1] == '.' && firstPath.find_first_not_of('0', k) == size - 1 &&
      firstPath[size - 1] == '1') {
    std::string number = std::to_string(n);
    if (number.size() > digits) return std::string();
    return firstPath.substr(0, k) + std::string(digits - number.size(), '0') + number;
  }
  // NAMEaa: split's letters, two or more, the first piece all 'a'.
  k = size;
  while (k > nameAt && firstPath[k - 1] == 'a') --k;
  const size_t letters = size - k;
  if (letters < 2 || k == nameAt) return std::string();
  std::string suffix(letters, 'a');
  uint64_t v = n - 1;
  for (size_t i = letters; i-- > 0;) {
    suffix[i] = char('a' + v % 26);
    v /= 26;
  }
  if (v) return std::string();
  return firstPath.substr(0, k) + suffix;
}

// The first piece of those numbered from..from + kLookPastGap - 1 that is
// beside the image, or 0.
uint64_t NextPresentPiece(ImageOpenContext* ctx, uint64_t from, std::unique_ptr<IImageBytes>* out) {
  for (uint64_t m = from; m < from + kLookPastGap && m <= kMaxPieces; ++m) {
    const std::string path = SplitPiecePath(ctx->path, m);
    if (path.empty()) return 0;
    *out = ctx->opener->OpenFile(path);
    if (*out) return m;
  }
  return 0;
}

std::unique_ptr<IStorageDevice> OpenSplitRaw(std::unique_ptr<IImageBytes>* first, ImageOpenContext* ctx,
                                             bool* recognised) {
  *recognised = false;
  if (!ctx->opener || SplitPiecePath(ctx->path, 2).empty()) return nullptr;
  std::unique_ptr<IImageBytes> next;
  uint64_t n = NextPresentPiece(ctx, 2, &next);
  if (n == 0) return nullptr;
  *recognised = true;
  std::unique_ptr<CJoinedBytes> joined(new CJoinedBytes);
  const uint64_t pieceSize = (*first)->Size();
  joined->Add(std::move(*first));
  std::vector<SectorGap> gaps;
  std::string note;
  std::string shortPiece;
  // Pieces missing between present ones are as long as the others: their
  // sectors read as unreadable, and the note names each.
  uint64_t expected = 2;
  while (n != 0) {
    if (!shortPiece.empty()) {
      ctx->problem = "the piece " + shortPiece + " of the split image is shorter than the pieces before it";
      return nullptr;
    }
    for (; expected < n; ++expected) {
      const uint64_t at = joined->Size();
      joined->AddGap(pieceSize);
      const SectorGap g{at / kSectorSize, (at + pieceSize + kSectorSize - 1) / kSectorSize};
      if (!gaps.empty() && gaps.back().end >= g.first)
        gaps.back().end = g.end;
      else
        gaps.push_back(g);
      note += std::string(note.empty() ? "" : "; ") + "the piece " + BaseName(SplitPiecePath(ctx->path, expected)) +
              " of the split image is missing: sectors " + std::to_string(at / kSectorSize) + " to " +
              std::to_string((at + pieceSize - 1) / kSectorSize) + " read as unreadable";
    }
    if (next->Size() != pieceSize) shortPiece = BaseName(SplitPiecePath(ctx->path, n));
    joined->Add(std::move(next));
    expected = n + 1;
    n = NextPresentPiece(ctx, n + 1, &next);
  }
  if (!note.empty()) ctx->note = note;
  return std::unique_ptr<IStorageDevice>(new CSplitRawDevice(std::move(joined), std::move(gaps)));
}
