// RIPEMD-160 as published by Dobbertin, Bosselaers and Preneel.
#include "core/ripemd160.h"

#include <cstdio>
#include <cstring>

static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static const int RL[80] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                           10, 6, 15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                           2,  7, 0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                           14, 5, 6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
static const int RR[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                           0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                           11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                           9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
static const int SL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                           11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                           14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                           8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
static const int SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                           12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                           12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                           12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
static const uint32_t KL[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
static const uint32_t KR[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

static inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

static void compress(uint32_t h[5], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++)
    x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) | ((uint32_t)block[4 * i + 2] << 16) |
           ((uint32_t)block[4 * i + 3] << 24);
  uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (int j = 0; j < 80; j++) {
    uint32_t t = rol(al + f(j, bl, cl, dl) + x[RL[j]] + KL[j / 16], SL[j]) + el;
    al = el; el = dl; dl = rol(cl, 10); cl = bl; bl = t;
    t = rol(ar + f(79 - j, br, cr, dr) + x[RR[j]] + KR[j / 16], SR[j]) + er;
    ar = er; er = dr; dr = rol(cr, 10); cr = br; br = t;
  }
  uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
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
  uint32_t bits_low = ctx->count_low << 3;
  uint32_t bits_high = (ctx->count_high << 3) | (ctx->count_low >> 29);
  unsigned char pad = 0x80;
  ripemd160_update(ctx, &pad, 1);
  unsigned char zero = 0;
  while (ctx->waiting != 56) ripemd160_update(ctx, &zero, 1);
  unsigned char length[8];
  for (int i = 0; i < 4; i++) {
    length[i] = (unsigned char)(bits_low >> (8 * i));
    length[4 + i] = (unsigned char)(bits_high >> (8 * i));
  }
  ripemd160_update(ctx, length, 8);
  for (int i = 0; i < 5; i++)
    for (int b = 0; b < 4; b++) ctx->digest[4 * i + b] = (unsigned char)(ctx->h[i] >> (8 * b));
}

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

void ripemd160_to_hex(const unsigned char* digest, char* out) {
  for (int i = 0; i < 20; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}
