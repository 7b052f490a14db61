/*
 * Checks RIPEMD-160 hashing against published digests and against the openssl command, then checks
 * the comparison of a digest with hex text. The first two go through digest_hex, which takes a
 * fresh context through init, update, final and hex conversion, so no state carries over between
 * calls. Splitting the data over several updates must not change the digest.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/ripemd160.h"

// A piece of 0 hashes everything in one update; otherwise 26 bytes in pieces of 7 go in as 7, 7, 7
// and 5. Empty data with a nonzero piece reaches final with no update at all.
static std::string digest_hex(const std::string& data, size_t piece = 0) {
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  if (piece == 0) {
    ripemd160_update(&ctx, data.data(), data.size());
  } else {
    for (size_t i = 0; i < data.size(); i += piece)
      ripemd160_update(&ctx, data.data() + i, std::min(piece, data.size() - i));
  }
  ripemd160_final(&ctx);
  char hex[41];
  ripemd160_to_hex(ctx.digest, hex);
  return hex;
}

TEST(Ripemd160, PublishedVectors) {
  std::string eight;
  for (int i = 0; i < 8; i++) eight += "1234567890";
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {eight, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(digest_hex(c.input), c.digest) << "input \"" << c.input << "\"";
    // Since 7 does not divide the 64-byte block, pieces straddle its edge: the tenth covers bytes
    // 63 to 69.
    EXPECT_EQ(digest_hex(c.input, 7), c.digest) << "in pieces: \"" << c.input << "\"";
  }
  EXPECT_EQ(digest_hex(std::string(1000000, 'a'), 256), "52783243c1697bdbe16d37f97f68f08325dc1528");
}

// Random lengths around every block boundary, compared with openssl.
TEST(Ripemd160, MatchesOpenssl) {
  std::mt19937 rng(42);
  std::string path = std::string(getenv("GRAVELRUN_TEST_TMP") ? getenv("GRAVELRUN_TEST_TMP") : "/tmp") + "/rmd.bin";
  // Every length up to 130, then steps of 17 that end exactly on 300.
  for (int len = 0; len <= 300; len += (len < 130 ? 1 : 17)) {
    std::string data(len, 0);
    for (char& c : data) c = (char)(rng() & 0xff);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the data before openssl opens the file.
    fclose(f);
    std::string cmd = "openssl dgst -rmd160 -r " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[256] = {0};
    ASSERT_TRUE(fgets(line, sizeof line, p));
    pclose(p);
    // With -r the digest comes first on the line. Pieces run from 1 to 70 bytes, so some exceed a
    // block.
    EXPECT_EQ(std::string(line, 40), digest_hex(data, 1 + len % 70)) << "length " << len;
  }
}

TEST(Ripemd160, MatchesHex) {
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  ripemd160_update(&ctx, "abc", 3);
  ripemd160_final(&ctx);
  EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", ctx.digest), 1);
  EXPECT_EQ(ripemd160_matches_hex("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", ctx.digest), 1);
  // Only the last digit differs, so the comparison must reach the end.
  EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", ctx.digest), 0);
  // A short text never reads past its end.
  EXPECT_EQ(ripemd160_matches_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bf", ctx.digest), 0);
  EXPECT_EQ(ripemd160_matches_hex("", ctx.digest), 0);
}
