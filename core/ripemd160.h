// RIPEMD-160 digests with an incremental interface.
#pragma once
#include <cstddef>
#include <cstdint>

struct ripemd160_ctx {
  uint32_t h[5];
  unsigned char block[64];
  uint32_t count_low;   // bytes, low word
  uint32_t count_high;  // carry word
  uint32_t waiting;     // bytes in block, 0..63
  unsigned char digest[20];
};

void ripemd160_init(ripemd160_ctx* ctx);
void ripemd160_update(ripemd160_ctx* ctx, const void* bytes, size_t count);
void ripemd160_final(ripemd160_ctx* ctx);
// 1 when hex holds the 20 bytes as 40 hexadecimal digits, else 0.
int ripemd160_matches_hex(const char* hex, const unsigned char* digest);
// Writes 40 lower-case hexadecimal digits and a terminator into out[41].
void ripemd160_to_hex(const unsigned char* digest, char* out);
