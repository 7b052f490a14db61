// The software ground composer's inner loops: decal spans (nearest and
// bilinear sampling with alpha blending), light spans, and the quad
// rasteriser that drives the decal spans. Everything is fixed point; the
// MMX twins compute the same things in 16-bit lanes and may differ from
// the plain spans only by the roundings their header states.
#include <cmath>
#include <cstring>

#include "track/ground_texture.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define GROUND_HAVE_MMX 1
#endif

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static inline void blend_pixel(uint8_t* d, int r, int g, int b, int a) {
  if (a == 255) {
    d[0] = (uint8_t)r, d[1] = (uint8_t)g, d[2] = (uint8_t)b;
  } else if (a != 0) {
    d[0] = (uint8_t)((r * a + d[0] * (255 - a)) / 255);
    d[1] = (uint8_t)((g * a + d[1] * (255 - a)) / 255);
    d[2] = (uint8_t)((b * a + d[2] * (255 - a)) / 255);
  }
}

// A 16.16 coordinate less half a texel, as 8.8 inside the bilinear range.
static inline int bilinear_coordinate(int32_t c, int size) {
  return clamp_int((c - 0x8000) >> 8, 0, size * 256 - 257);
}

void ground_blend_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                          int32_t du, int32_t dv) {
  for (int k = 0; k < count; k++, dst += 3, u += du, v += dv) {
    const uint8_t* s = src + ((size_t)clamp_int(v >> 16, 0, h - 1) * w + clamp_int(u >> 16, 0, w - 1)) * 4;
    blend_pixel(dst, s[0], s[1], s[2], s[3]);
  }
}

void ground_blend_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                           int32_t du, int32_t dv) {
  for (int k = 0; k < count; k++, dst += 3, u += du, v += dv) {
    const int uu = bilinear_coordinate(u, w), vv = bilinear_coordinate(v, h);
    const int fu = uu & 255, fv = vv & 255;
    const uint8_t* t00 = src + ((size_t)(vv >> 8) * w + (uu >> 8)) * 4;
    const uint8_t* t10 = t00 + 4;
    const uint8_t* t01 = t00 + (size_t)w * 4;
    const uint8_t* t11 = t01 + 4;
    const int w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv, w11 = fu * fv;
    int c[4];
    for (int i = 0; i < 4; i++) c[i] = (w00 * t00[i] + w10 * t10[i] + w01 * t01[i] + w11 * t11[i]) >> 16;
    blend_pixel(dst, c[0], c[1], c[2], c[3]);
  }
}

void ground_light_span(uint8_t* dst, int count, const uint8_t* light, int side, int32_t lu, int32_t lv, int32_t dlu) {
  const int limit = side * 256 - 257;
  const int vv = clamp_int(lv >> 8, 0, limit), fv = vv & 255;
  const uint8_t* row = light + (size_t)(vv >> 8) * side * 3;
  for (int k = 0; k < count; k++, dst += 3, lu += dlu) {
    const int uu = clamp_int(lu >> 8, 0, limit), fu = uu & 255;
    const uint8_t* l00 = row + (size_t)(uu >> 8) * 3;
    const uint8_t* l10 = l00 + 3;
    const uint8_t* l01 = l00 + (size_t)side * 3;
    const uint8_t* l11 = l01 + 3;
    const uint32_t w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv, w11 = fu * fv;
    for (int c = 0; c < 3; c++) {
      const uint32_t sum = w00 * l00[c] + w10 * l10[c] + w01 * l01[c] + w11 * l11[c];
      const uint32_t value = (dst[c] * sum) >> 23;
      dst[c] = (uint8_t)(value > 255 ? 255 : value);
    }
  }
}

#if GROUND_HAVE_MMX

// The spans behind the MMX switch do the MMX arithmetic (16-bit lanes,
// high halves of products, saturating adds) in SSE2 registers, which
// every x86-64 processor has, two pixels at a time where the span allows
// (one in each half): the 64-bit MMX registers
// cost a transfer through memory or the integer unit for every broadcast
// and are slower than the plain spans on current processors. The results
// are those of the MMX formulas, lane for lane.

// Three bytes of a pixel in the low lanes of a register, and back.
static inline __m128i load_rgb(const uint8_t* p) {
  uint32_t v = 0;
  memcpy(&v, p, 3);
  return _mm_cvtsi32_si128((int)v);
}

static inline __m128i load_rgba(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128((int)v);
}

// The three bytes that end at p + 2, read as one word from p - 1 (which
// must be inside the same buffer) without touching what follows.
static inline __m128i load_rgb_before(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p - 1, 4);
  return _mm_cvtsi32_si128((int)(v >> 8));
}

static inline void store_rgb(uint8_t* p, __m128i bytes) {
  const uint32_t v = (uint32_t)_mm_cvtsi128_si32(bytes);
  memcpy(p, &v, 3);
}

// s and d are words of 0..255; s's fourth word is its alpha. a257 holds
// alpha * 257 in every word; (255 - alpha) * 257 is its complement.
static inline __m128i simd_blend(__m128i s, __m128i d, __m128i a257) {
  const __m128i rest257 = _mm_xor_si128(a257, _mm_set1_epi16(-1));
  const __m128i s257 = _mm_or_si128(_mm_slli_epi16(s, 8), s);
  const __m128i d257 = _mm_or_si128(_mm_slli_epi16(d, 8), d);
  const __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(s257, a257), _mm_mulhi_epu16(d257, rest257));
  return _mm_packus_epi16(_mm_srli_epi16(sum, 8), _mm_setzero_si128());
}

// The alpha word of a texel in words, times 257, in every word.
static inline __m128i alpha257(__m128i texel) {
  const __m128i a = _mm_shufflelo_epi16(texel, 0xff);
  return _mm_or_si128(_mm_slli_epi16(a, 8), a);
}

// The pair of pixels at dst as words, each pixel four (the fourth a
// neighbour's, never stored); eight bytes read at once when more follows.
static inline __m128i load_pair(const uint8_t* dst, bool more) {
  __m128i p;
  if (more) {
    const __m128i x = _mm_loadl_epi64((const __m128i*)dst);
    p = _mm_unpacklo_epi32(x, _mm_srli_epi64(x, 24));
  } else {
    p = _mm_unpacklo_epi32(load_rgb(dst), load_rgb(dst + 3));
  }
  return p;
}

// The low three bytes of each half's first four, stored as six.
static inline void store_pair(uint8_t* dst, __m128i bytes) {
  const uint64_t v = (uint64_t)_mm_cvtsi128_si64(bytes);
  const uint64_t pair = (v & 0xffffffu) | ((v >> 8) & 0xffffff000000u);
  memcpy(dst, &pair, 6);
}

void ground_mmx_blend_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                              int32_t du, int32_t dv) {
  const __m128i zero = _mm_setzero_si128();
  int k = 0;
  // Two pixels a round. The blend gives alpha 0 and 255 exactly (the
  // ground, the texel), so no pixel needs a branch of its own.
  for (; k + 1 < count; k += 2, dst += 6, u += 2 * du, v += 2 * dv) {
    const uint8_t* s0 = src + ((size_t)clamp_int(v >> 16, 0, h - 1) * w + clamp_int(u >> 16, 0, w - 1)) * 4;
    const uint8_t* s1 =
        src + ((size_t)clamp_int((v + dv) >> 16, 0, h - 1) * w + clamp_int((u + du) >> 16, 0, w - 1)) * 4;
    const __m128i texels = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load_rgba(s0), load_rgba(s1)), zero);
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(texels, 0xff), 0xff);
    const __m128i ground = _mm_unpacklo_epi8(load_pair(dst, k + 2 < count), zero);
    store_pair(dst, simd_blend(texels, ground, _mm_or_si128(_mm_slli_epi16(a, 8), a)));
  }
  if (k < count) {
    const uint8_t* s = src + ((size_t)clamp_int(v >> 16, 0, h - 1) * w + clamp_int(u >> 16, 0, w - 1)) * 4;
    const __m128i texel = _mm_unpacklo_epi8(load_rgba(s), zero);
    store_rgb(dst, simd_blend(texel, _mm_unpacklo_epi8(load_rgb(dst), zero), alpha257(texel)));
  }
}

void ground_mmx_blend_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                               int32_t du, int32_t dv) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(-1);
  // Texels as t * 256 + 128, so that weights summing to 65535 still give
  // back a texel hit exactly.
  const __m128i half = _mm_set1_epi8((char)0x80);
  for (int k = 0; k < count; k++, dst += 3, u += du, v += dv) {
    const int uu = bilinear_coordinate(u, w), vv = bilinear_coordinate(v, h);
    const int fu = (uu & 255) << 8, fv = (vv & 255) << 8;
    const uint8_t* t00 = src + ((size_t)(vv >> 8) * w + (uu >> 8)) * 4;
    const uint8_t* t01 = t00 + (size_t)w * 4;
    // 65535 - f is f's complement in 16 bits.
    const __m128i wu = _mm_set1_epi16((short)fu), wu_rest = _mm_xor_si128(wu, ones);
    const __m128i wv = _mm_set1_epi16((short)fv), wv_rest = _mm_xor_si128(wv, ones);
    const __m128i top = _mm_adds_epu16(_mm_mulhi_epu16(_mm_unpacklo_epi8(half, load_rgba(t00)), wu_rest),
                                       _mm_mulhi_epu16(_mm_unpacklo_epi8(half, load_rgba(t00 + 4)), wu));
    const __m128i bottom = _mm_adds_epu16(_mm_mulhi_epu16(_mm_unpacklo_epi8(half, load_rgba(t01)), wu_rest),
                                          _mm_mulhi_epu16(_mm_unpacklo_epi8(half, load_rgba(t01 + 4)), wu));
    const __m128i texel =
        _mm_srli_epi16(_mm_adds_epu16(_mm_mulhi_epu16(top, wv_rest), _mm_mulhi_epu16(bottom, wv)), 8);
    const int alpha = _mm_extract_epi16(texel, 3);
    if (alpha == 0) continue;
    if (alpha == 255) {
      store_rgb(dst, _mm_packus_epi16(texel, zero));
      continue;
    }
    store_rgb(dst, simd_blend(texel, _mm_unpacklo_epi8(load_rgb(dst), zero), alpha257(texel)));
  }
}

// One pixel's light as words * 257, bilinear along the row: the two
// texels of the upper and the lower row, weighted by wu and wu_rest.
struct light_texels {
  __m128i top_left, top_right, bottom_left, bottom_right;
};

static inline light_texels load_light(const uint8_t* row, int side, int uu) {
  const uint8_t* l00 = row + (size_t)(uu >> 8) * 3;
  const uint8_t* l01 = l00 + (size_t)side * 3;
  // Light * 257 is a byte unpacked beside itself. The left texels' words
  // carry a stray fourth byte (the right texel's red), whose lane is
  // never stored.
  const __m128i a = load_rgba(l00), b = load_rgb_before(l00 + 3), c = load_rgba(l01), d = load_rgb_before(l01 + 3);
  return {_mm_unpacklo_epi8(a, a), _mm_unpacklo_epi8(b, b), _mm_unpacklo_epi8(c, c), _mm_unpacklo_epi8(d, d)};
}

// The lit pixels in words, from the light texels (words * 257) and the
// pixel words * 257, with the weights along the row and down it.
static inline __m128i light_words(const light_texels& t, __m128i wu, __m128i wv, __m128i pixel257) {
  const __m128i ones = _mm_set1_epi16(-1);
  const __m128i wu_rest = _mm_xor_si128(wu, ones), wv_rest = _mm_xor_si128(wv, ones);
  const __m128i top = _mm_adds_epu16(_mm_mulhi_epu16(t.top_left, wu_rest), _mm_mulhi_epu16(t.top_right, wu));
  const __m128i bottom =
      _mm_adds_epu16(_mm_mulhi_epu16(t.bottom_left, wu_rest), _mm_mulhi_epu16(t.bottom_right, wu));
  const __m128i lit = _mm_adds_epu16(_mm_mulhi_epu16(top, wv_rest), _mm_mulhi_epu16(bottom, wv));
  return _mm_srli_epi16(_mm_mulhi_epu16(lit, pixel257), 7);
}

void ground_mmx_light_span(uint8_t* dst, int count, const uint8_t* light, int side, int32_t lu, int32_t lv,
                           int32_t dlu) {
  const int limit = side * 256 - 257;
  const int vv = clamp_int(lv >> 8, 0, limit), fv = (vv & 255) << 8;
  const uint8_t* row = light + (size_t)(vv >> 8) * side * 3;
  const __m128i wv = _mm_set1_epi16((short)fv);
  const __m128i zero = _mm_setzero_si128();
  // A row of light is sampled many pixels to a texel: its four texels are
  // loaded again only when the pixel moves on to the next.
  int cached = -1;
  light_texels t_cached;
  auto texels = [&](int uu) {
    if ((uu >> 8) != cached) {
      t_cached = load_light(row, side, uu);
      cached = uu >> 8;
    }
    return t_cached;
  };
  int k = 0;
  // Two pixels a round, one in each half of the registers.
  for (; k + 1 < count; k += 2, dst += 6, lu += 2 * dlu) {
    const int uu0 = clamp_int(lu >> 8, 0, limit), uu1 = clamp_int((lu + dlu) >> 8, 0, limit);
    const light_texels t0 = texels(uu0), t1 = texels(uu1);
    const light_texels t = {_mm_unpacklo_epi64(t0.top_left, t1.top_left),
                            _mm_unpacklo_epi64(t0.top_right, t1.top_right),
                            _mm_unpacklo_epi64(t0.bottom_left, t1.bottom_left),
                            _mm_unpacklo_epi64(t0.bottom_right, t1.bottom_right)};
    const short f0 = (short)((uu0 & 255) << 8), f1 = (short)((uu1 & 255) << 8);
    const __m128i wu = _mm_unpacklo_epi64(_mm_set1_epi16(f0), _mm_set1_epi16(f1));
    // The pair's six bytes, each pixel as four (the fourth a neighbour's,
    // never stored); eight bytes read at once while a pixel follows.
    __m128i p;
    if (k + 2 < count) {
      const __m128i x = _mm_loadl_epi64((const __m128i*)dst);
      p = _mm_unpacklo_epi32(x, _mm_srli_epi64(x, 24));
    } else {
      p = _mm_unpacklo_epi32(load_rgb(dst), load_rgb(dst + 3));
    }
    const __m128i bytes = _mm_packus_epi16(light_words(t, wu, wv, _mm_unpacklo_epi8(p, p)), zero);
    const uint64_t v = (uint64_t)_mm_cvtsi128_si64(bytes);
    const uint64_t pair = (v & 0xffffffu) | ((v >> 8) & 0xffffff000000u);
    memcpy(dst, &pair, 6);
  }
  for (; k < count; k++, dst += 3, lu += dlu) {
    const int uu = clamp_int(lu >> 8, 0, limit);
    const __m128i wu = _mm_set1_epi16((short)((uu & 255) << 8));
    const __m128i p = load_rgb(dst);
    store_rgb(dst, _mm_packus_epi16(light_words(load_light(row, side, uu), wu, wv, _mm_unpacklo_epi8(p, p)), zero));
  }
}

#else

void ground_mmx_blend_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                              int32_t du, int32_t dv) {
  ground_blend_nearest(dst, count, src, w, h, u, v, du, dv);
}
void ground_mmx_blend_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int32_t u, int32_t v,
                               int32_t du, int32_t dv) {
  ground_blend_bilinear(dst, count, src, w, h, u, v, du, dv);
}
void ground_mmx_light_span(uint8_t* dst, int count, const uint8_t* light, int side, int32_t lu, int32_t lv,
                           int32_t dlu) {
  ground_light_span(dst, count, light, side, lu, lv, dlu);
}

#endif

// ---- the quad rasteriser

// A float made safe for an int conversion.
static inline float clamp_float(float v, float lo, float hi) { return !(v > lo) ? lo : (v < hi ? v : hi); }

static inline int32_t to_fixed(float v) { return (int32_t)clamp_float(v * 65536.0f, -1.0e9f, 1.0e9f); }

// x of the edge from top through mid to bottom at height y.
static float edge_x(const float* top, const float* mid, const float* bottom, float y) {
  if (y < mid[1]) return top[0] + (mid[0] - top[0]) * (y - top[1]) / (mid[1] - top[1]);
  if (bottom[1] > mid[1]) return mid[0] + (bottom[0] - mid[0]) * (y - mid[1]) / (bottom[1] - mid[1]);
  return mid[0];
}

void ground_raster_quad(uint8_t* dst, int dst_side, const uint8_t* src, int src_width, int src_height,
                        const float corners[4][2], const float origin[2], const float grad_x[2],
                        const float grad_z[2]) {
  if (!dst || !src || dst_side < 1 || src_width < 1 || src_height < 1) return;
  for (int k = 0; k < 4; k++)
    if (!std::isfinite(corners[k][0]) || !std::isfinite(corners[k][1])) return;
  if (!std::isfinite(origin[0]) || !std::isfinite(origin[1]) || !std::isfinite(grad_x[0]) ||
      !std::isfinite(grad_x[1]) || !std::isfinite(grad_z[0]) || !std::isfinite(grad_z[1]))
    return;
  int top = 0;
  for (int k = 1; k < 4; k++)
    if (corners[k][1] < corners[top][1] || (corners[k][1] == corners[top][1] && corners[k][0] < corners[top][0]))
      top = k;
  const float* a = corners[(top + 1) & 3];
  const float* b = corners[(top + 3) & 3];
  const float* left = a[0] <= b[0] ? a : b;
  const float* right = a[0] <= b[0] ? b : a;
  const float* bottom = corners[(top + 2) & 3];
  const float* t = corners[top];
  // Rows whose pixel centres lie from the top corner to above the bottom one.
  const float limit = (float)dst_side;
  const int first = (int)std::ceil(clamp_float(t[1] - 0.5f, 0.0f, limit));
  const int end = (int)std::ceil(clamp_float(bottom[1] - 0.5f, 0.0f, limit));
  // Magnified along either axis: bilinear (which needs 2 x 2 texels).
  const bool bilinear = (std::hypot(grad_x[0], grad_x[1]) < 1.0f || std::hypot(grad_z[0], grad_z[1]) < 1.0f) &&
                        src_width >= 2 && src_height >= 2;
  const int32_t du = to_fixed(grad_x[0]), dv = to_fixed(grad_x[1]);
  for (int py = first; py < end; py++) {
    const float y = (float)py + 0.5f;
    const int x0 = (int)std::ceil(clamp_float(edge_x(t, left, bottom, y) - 0.5f, 0.0f, limit));
    const int x1 = (int)std::ceil(clamp_float(edge_x(t, right, bottom, y) - 0.5f, 0.0f, limit));
    if (x1 <= x0) continue;
    const float px = (float)x0 + 0.5f - origin[0], pz = y - origin[1];
    const int32_t u = to_fixed(px * grad_x[0] + pz * grad_z[0]);
    const int32_t v = to_fixed(px * grad_x[1] + pz * grad_z[1]);
    uint8_t* out = dst + ((size_t)py * dst_side + x0) * 3;
    if (bilinear)
      (mmx_available ? ground_mmx_blend_bilinear : ground_blend_bilinear)(out, x1 - x0, src, src_width, src_height,
                                                                          u, v, du, dv);
    else
      (mmx_available ? ground_mmx_blend_nearest : ground_blend_nearest)(out, x1 - x0, src, src_width, src_height, u,
                                                                        v, du, dv);
  }
}
