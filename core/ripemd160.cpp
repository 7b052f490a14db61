// RIPEMD-160 as published by Dobbertin, Bosselaers and Preneel.
#include "core/ripemd160.h"

#include <cstdio>
#include <cstring>

// Computes a 20-byte digest over data that may arrive in pieces. Init sets the chaining words,
// update compresses every full 64-byte block and keeps the rest waiting in the context, and final
// pads, adds the length and writes the digest. Each compression runs two independent lines over
// the same block and folds both into the chaining words. Final changes the context, so init has to
// come before the next message. The hex helpers work on a finished digest alone.
static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message word each step of the left line reads. Every run of sixteen is a permutation of 0 to
// 15, so a group uses each word once; step 16, the first of group 1, reads word 7.
static constexpr int RL[80] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                           10, 6, 15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                           2,  7, 0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                           14, 5, 6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
static constexpr int RR[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                           0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                           11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                           9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation counts per step, all from 5 to 15, so the right shift by 32 - n in rol stays within the
// word.
static constexpr int SL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                           11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                           14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                           8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
static constexpr int SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                           12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                           12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                           12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
static constexpr uint32_t KL[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
static constexpr uint32_t KR[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// The round function of group G (0..4); the right line runs the groups
// in reverse.
template <int G>
static inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
  if (G == 0) return x ^ y ^ z;
  if (G == 1) return (x & y) | (~x & z);
  if (G == 2) return (x | ~y) ^ z;
  if (G == 3) return (x & z) | (y & ~z);
  return x ^ (y | ~z);
}

// The working words of the left line (l) and the right line (r), carried from group to group.
struct lines {
  uint32_t al, bl, cl, dl, el, ar, br, cr, dr, er;
};

// Sixteen steps of both lines. Each group is its own instance with its
// steps unrolled, so the round function, word index and shift of every
// step are constants: the digest of a track's largest file costs under half
// what a loop that looks them up does.
template <int G>
static inline void group(lines& v, const uint32_t x[16]) {
#pragma GCC unroll 16
  for (int j = 16 * G; j < 16 * G + 16; j++) {
    uint32_t t = rol(v.al + f<G>(v.bl, v.cl, v.dl) + x[RL[j]] + KL[G], SL[j]) + v.el;
    // The order matters: each word takes its neighbour's old value before that neighbour is
    // overwritten, and t already holds the new b.
    v.al = v.el; v.el = v.dl; v.dl = rol(v.cl, 10); v.cl = v.bl; v.bl = t;
    // Only the round function is picked in reverse; the constants, word indexes and shifts of the
    // right line are stored in running order.
    t = rol(v.ar + f<4 - G>(v.br, v.cr, v.dr) + x[RR[j]] + KR[G], SR[j]) + v.er;
    v.ar = v.er; v.er = v.dr; v.dr = rol(v.cr, 10); v.cr = v.br; v.br = t;
  }
}

static void compress(uint32_t h[5], const unsigned char* block) {
  uint32_t x[16];
  // Words are put together byte by byte, lowest first, so neither the host's byte order nor the
  // alignment of block matters: 01 02 00 00 becomes 0x00000201.
  for (int i = 0; i < 16; i++)
    x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) | ((uint32_t)block[4 * i + 2] << 16) |
           ((uint32_t)block[4 * i + 3] << 24);
  lines v = {h[0], h[1], h[2], h[3], h[4], h[0], h[1], h[2], h[3], h[4]};
  group<0>(v, x);
  group<1>(v, x);
  group<2>(v, x);
  group<3>(v, x);
  group<4>(v, x);
  // Each new word is the next old one plus a word from either line. The new h[0] waits in t
  // because h[4] still needs the old one.
  uint32_t t = h[1] + v.cl + v.dr;
  h[1] = h[2] + v.dl + v.er;
  h[2] = h[3] + v.el + v.ar;
  h[3] = h[4] + v.al + v.br;
  h[4] = h[0] + v.bl + v.cr;
  h[0] = t;
}

void ripemd160_init(ripemd160_ctx* ctx) {
  ctx->h[0] = 0x67452301u;
  ctx->h[1] = 0xefcdab89u;
  ctx->h[2] = 0x98badcfeu;
  ctx->h[3] = 0x10325476u;
  ctx->h[4] = 0xc3d2e1f0u;
  ctx->count_low = ctx->count_high = 0;
  ctx->waiting = 0;
  memset(ctx->digest, 0, sizeof ctx->digest);
}

void ripemd160_update(ripemd160_ctx* ctx, const void* bytes, size_t count) {
  const unsigned char* p = (const unsigned char*)bytes;
  while (count > 0) {
    // Whole blocks straight from the caller's bytes.
    if (ctx->waiting == 0 && count >= 64) {
      // Rounds down to a multiple of 64: of 200 bytes, 192 are compressed here and 8 go to the
      // buffer.
      const size_t whole = count & ~(size_t)63;
      for (size_t k = 0; k < whole; k += 64) compress(ctx->h, p + k);
      const uint32_t before = ctx->count_low;
      ctx->count_low += (uint32_t)whole;
      // The byte count is 64 bits in two halves. A low half smaller than before has wrapped, which
      // adds one to the high half.
      ctx->count_high += (uint32_t)((uint64_t)whole >> 32) + (ctx->count_low < before);
      p += whole;
      count -= whole;
      continue;
    }
    // Tops up the waiting block. With 60 waiting and 10 to come, 4 complete it and the other 6
    // start the next.
    uint32_t take = 64 - ctx->waiting;
    if (take > count) take = (uint32_t)count;
    memcpy(ctx->block + ctx->waiting, p, take);
    ctx->waiting += take;
    p += take;
    count -= take;
    uint32_t before = ctx->count_low;
    ctx->count_low += take;
    if (ctx->count_low < before) ctx->count_high++;
    if (ctx->waiting == 64) {
      compress(ctx->h, ctx->block);
      ctx->waiting = 0;
    }
  }
}

void ripemd160_final(ripemd160_ctx* ctx) {
  // The length is taken before padding, because the padding passes through update and is counted
  // too. Bytes become bits by a shift of 3, with the top three bits of the low half moving into
  // the high half.
  uint32_t bits_low = ctx->count_low << 3;
  uint32_t bits_high = (ctx->count_high << 3) | (ctx->count_low >> 29);
  unsigned char pad = 0x80;
  ripemd160_update(ctx, &pad, 1);
  // Zeros run until 8 bytes are left for the length, if need be through a further block: with 60
  // bytes waiting, the 0x80 makes 61, three zeros finish that block and 56 more fill the next.
  unsigned char zero = 0;
  while (ctx->waiting != 56) ripemd160_update(ctx, &zero, 1);
  unsigned char length[8];
  for (int i = 0; i < 4; i++) {
    length[i] = (unsigned char)(bits_low >> (8 * i));
    length[4 + i] = (unsigned char)(bits_high >> (8 * i));
  }
  // These 8 bytes bring the block to 64, so the last compression happens inside this call and h is
  // then final.
  ripemd160_update(ctx, length, 8);
  for (int i = 0; i < 5; i++)
    for (int b = 0; b < 4; b++) ctx->digest[4 * i + b] = (unsigned char)(ctx->h[i] >> (8 * b));
}

// Compares the first 40 characters, in either case, and ignores what follows them. A shorter
// string gives 0 at its terminator, and nothing past that is read.
int ripemd160_matches_hex(const char* hex, const unsigned char* digest) {
  for (int i = 0; i < 20; i++) {
    unsigned int v;
    char pair[3] = {hex[2 * i], 0, 0};
    if (!pair[0]) return 0;
    pair[1] = hex[2 * i + 1];
    if (!pair[1]) return 0;
    if (sscanf(pair, "%2x", &v) != 1 || v != digest[i]) return 0;
  }
  return 1;
}

// out needs 41 bytes: each pair is written with a terminator, which the next pair overwrites and
// the last one leaves in place.
void ripemd160_to_hex(const unsigned char* digest, char* out) {
  for (int i = 0; i < 20; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}
