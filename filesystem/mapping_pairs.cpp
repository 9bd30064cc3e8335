/*
 * Unpacks NTFS mapping pairs into runs with absolute positions. Between calls of Next the decoder
 * keeps its byte position, the last non-sparse start and the next stream position; the first final
 * status it reaches stays for good. MeasureMappingPairs steps over the same headers without
 * decoding values, to find where the pairs end.
 */
#include "filesystem/mapping_pairs.h"

namespace {

const int64_t kMaxLcn = INT64_MAX;

}  // namespace

MappingPairsDecoder::MappingPairsDecoder(const uint8_t* bytes, size_t length, uint64_t startVcn,
                                         unsigned flags)
    : m_bytes(bytes),
      m_length(bytes ? length : 0),
      m_pos(0),
      m_prevLcn(0),
      m_nextVcn(startVcn),
      m_flags(flags),
      m_status(MP_MORE) {}

MappingPairsStatus MappingPairsDecoder::Next(MappingPairRun* run) {
  if (m_status != MP_MORE) return m_status;
  if (m_pos >= m_length) return m_status = MP_END_OF_DATA;
  const uint8_t header = m_bytes[m_pos];
  if (header == 0) return m_status = MP_END;
  const unsigned countWidth = header & 0x0F;
  const unsigned offsetWidth = header >> 4;
  if (countWidth > 8 || offsetWidth > 8) return m_status = MP_BAD_WIDTH;
  // Cannot wrap: m_pos is below m_length here, so at least the header byte is left.
  if (m_length - m_pos - 1 < countWidth + offsetWidth) return m_status = MP_OVERRUN;

  const uint8_t* p = m_bytes + m_pos + 1;
  uint64_t count = 0;
  for (unsigned i = 0; i < countWidth; ++i) count |= static_cast<uint64_t>(p[i]) << (8 * i);
  p += countWidth;
  uint64_t raw = 0;
  for (unsigned i = 0; i < offsetWidth; ++i) raw |= static_cast<uint64_t>(p[i]) << (8 * i);
  int64_t delta = 0;
  if (offsetWidth > 0) {
    // Sign-extends a short offset: bytes 11 05 FE after a start of 100 mean delta -2, so 5 units
    // at 98. Width 8 needs none, and a shift by 64 would be undefined.
    if (offsetWidth < 8 && (p[offsetWidth - 1] & 0x80)) raw |= ~0ULL << (8 * offsetWidth);
    delta = static_cast<int64_t>(raw);
  }

  if (count == 0 && (m_flags & kMpRejectZeroLength)) return m_status = MP_ZERO_LENGTH;
  uint64_t lcn = kSparseRunStart;
  if (offsetWidth > 0) {
    // The start must stay inside 0 .. 2^63-1, so it can never read as sparse.
    if ((delta > 0 && m_prevLcn > kMaxLcn - delta) || m_prevLcn + delta < 0)
      return m_status = MP_LCN_OVERFLOW;
    m_prevLcn += delta;
    lcn = static_cast<uint64_t>(m_prevLcn);
  }
  if (count > ~0ULL - m_nextVcn) return m_status = MP_VCN_OVERFLOW;

  // Reached only when all checks passed: after an error *run is untouched and Position() still
  // names the failing pair's header.
  run->lcn = lcn;
  run->vcn = m_nextVcn;
  run->length = count;
  m_nextVcn += count;
  m_pos += 1 + countWidth + offsetWidth;
  return MP_MORE;
}

size_t MeasureMappingPairs(const uint8_t* bytes, size_t max) {
  if (!bytes) return 0;
  size_t pos = 0;
  while (pos < max) {
    const uint8_t header = bytes[pos];
    if (header == 0) return pos + 1;
    const unsigned countWidth = header & 0x0F;
    const unsigned offsetWidth = header >> 4;
    if (countWidth > 8 || offsetWidth > 8) return 0;
    // A pair that reaches past max ends the loop, which gives 0.
    pos += 1 + countWidth + offsetWidth;
  }
  return 0;
}
