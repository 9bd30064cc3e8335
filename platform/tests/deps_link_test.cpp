// Each third-party dependency links and works in this build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <bzlib.h>
#include <gc.h>
#include <zlib.h>

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace {
// A nine-byte pattern whose values rise by one every 900 bytes, so the data compresses well
// without being constant: byte 0 is 'r' and byte 900 is 's'.
std::vector<unsigned char> Sample() {
  std::vector<unsigned char> v(20000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (unsigned char)("recovery "[i % 9] + (i / 900));
  return v;
}
// The SDK passes its allocator object first, which malloc and free have no use for.
void* LzAlloc(void*, size_t n) { return malloc(n); }
void LzFree(void*, void* p) { free(p); }
ISzAlloc g_alloc = {LzAlloc, LzFree};
}  // namespace

TEST(Deps, Zlib) {
  auto in = Sample();
  // The worst-case size, so compress2 cannot run out of room. clen goes in as the capacity and
  // comes back as the size used.
  uLongf clen = compressBound(in.size());
  std::vector<unsigned char> c(clen);
  ASSERT_EQ(Z_OK, compress2(c.data(), &clen, in.data(), in.size(), 5));
  std::vector<unsigned char> out(in.size());
  uLongf olen = out.size();
  ASSERT_EQ(Z_OK, uncompress(out.data(), &olen, c.data(), clen));
  EXPECT_EQ(in, out);
}

TEST(Deps, Bzip2) {
  auto in = Sample();
  // bzip2 asks for the input size plus one percent plus 600 bytes: 20800 for these 20000.
  unsigned int clen = in.size() + in.size() / 100 + 600;
  std::vector<char> c(clen);
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(c.data(), &clen, (char*)in.data(), in.size(), 9, 0, 0));
  std::vector<char> out(in.size());
  unsigned int olen = out.size();
  ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(out.data(), &olen, c.data(), clen, 0, 0));
  EXPECT_EQ(0, memcmp(out.data(), in.data(), in.size()));
}

TEST(Deps, LzmaSdk) {
  auto in = Sample();
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.dictSize = 1 << 16;
  props.fb = 64;
  props.algo = 1;
  // The decoder's finished-with-mark status, expected below, depends on this mark being written.
  props.writeEndMark = 1;
  std::vector<unsigned char> c(in.size() * 2 + 1024);
  SizeT clen = c.size();
  unsigned char header[LZMA_PROPS_SIZE];
  SizeT hlen = LZMA_PROPS_SIZE;
  ASSERT_EQ(SZ_OK, LzmaEncode(c.data(), &clen, in.data(), in.size(), &props, header, &hlen, 1, nullptr,
                              &g_alloc, &g_alloc));
  // The default lc 3, lp 0 and pb 2 pack into one byte as (2 * 5 + 0) * 9 + 3 = 93, which is 0x5D.
  EXPECT_EQ(0x5D, header[0]);
  // The spare 16 bytes mean the decoder has to stop at the end mark and not at a full buffer, so
  // olen must come back as the exact input size.
  std::vector<unsigned char> out(in.size() + 16);
  SizeT olen = out.size(), srclen = clen;
  ELzmaStatus status;
  ASSERT_EQ(SZ_OK, LzmaDecode(out.data(), &olen, c.data(), &srclen, header, LZMA_PROPS_SIZE, LZMA_FINISH_END,
                              &status, &g_alloc));
  EXPECT_EQ(LZMA_STATUS_FINISHED_WITH_MARK, status);
  ASSERT_EQ(in.size(), olen);
  EXPECT_EQ(0, memcmp(out.data(), in.data(), in.size()));
}

TEST(Deps, BoehmCollector) {
  GC_INIT();
  void** p = static_cast<void**>(GC_MALLOC(64));
  ASSERT_NE(nullptr, p);
  // The collector scans GC_MALLOC blocks for pointers, so the inner block stays reachable through
  // p[0] during the collection.
  p[0] = GC_MALLOC(32);
  GC_gcollect();
  EXPECT_NE(nullptr, p[0]);
  GC_FREE(p);
}

TEST(Deps, BoostRegex) {
  // regex_match must cover the whole string, and icase lets "JPG" match "jpg".
  boost::regex re("^.*\\.(jpg|png)$", boost::regex::icase);
  EXPECT_TRUE(boost::regex_match(std::string("Photo.JPG"), re));
  EXPECT_FALSE(boost::regex_match(std::string("notes.txt"), re));
}
