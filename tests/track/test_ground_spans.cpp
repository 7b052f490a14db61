// The software composer's spans and quad rasteriser: the MMX spans against
// the plain ones within their stated roundings, the fixed points of the
// blend and the light, and which pixels a quad covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "track/ground_texture.h"

namespace {

// Runs the same spans through the plain and the MMX functions and compares the bytes they leave in
// the destination. The first three tests pin the inputs with an exact answer (alpha 0 and 255,
// texel centres, light 128) and bound how far the two may part elsewhere. The lane formulas then
// work out the MMX spans' bytes independently, so that those must match exactly. The last test
// draws whole quads with mmx_available at 0 and at 1, and the guard struct puts that global back
// when its scope ends, even after a failed ASSERT.
struct mmx_off {
  int saved = mmx_available;
  ~mmx_off() { mmx_available = saved; }
};

}  // namespace

TEST(GroundSpans, BlendOfEveryTexelOverEveryPixel) {
  // One texel of every colour and alpha over a row of every ground value.
  std::vector<uint8_t> ground(256 * 3), plain(256 * 3), mmx(256 * 3);
  for (int d = 0; d < 256; d++) ground[d * 3] = ground[d * 3 + 1] = ground[d * 3 + 2] = (uint8_t)d;
  int worst = 0;
  for (int alpha = 0; alpha < 256; alpha++)
    for (int s = 0; s < 256; s += 3) {
      // A step of 3 still reaches both ends, as 255 is 85 * 3. The second channel falls while the
      // first rises, so one texel tests bright and dark together.
      const uint8_t texel[4] = {(uint8_t)s, (uint8_t)(255 - s), (uint8_t)(s / 2), (uint8_t)alpha};
      plain = ground;
      mmx = ground;
      // The step of one whole texel leaves the 1 x 1 image after the first pixel, so the other 255
      // pixels get the texel only because the coordinate is clamped.
      ground_blend_nearest(plain.data(), 256, texel, 1, 1, 0, 0, 1 << 16, 0);
      ground_mmx_blend_nearest(mmx.data(), 256, texel, 1, 1, 0, 0, 1 << 16, 0);
      for (int k = 0; k < 256 * 3; k++) {
        // -1 marks the alphas in between, which have no exact answer here: for them only the
        // distance between the two results counts.
        const int expect = alpha == 0 ? ground[k] : alpha == 255 ? texel[k % 3] : -1;
        if (expect >= 0) {
          ASSERT_EQ(plain[k], expect) << "alpha " << alpha << " s " << s;
          ASSERT_EQ(mmx[k], expect) << "alpha " << alpha << " s " << s;
        }
        worst = std::max(worst, std::abs(plain[k] - mmx[k]));
      }
    }
  EXPECT_LE(worst, 1);
}

TEST(GroundSpans, BilinearSamplingAgreesAndHitsTexelsExactly) {
  std::mt19937 rng(7);
  const int w = 8, h = 6;
  std::vector<uint8_t> src(w * h * 4);
  // Alpha 255 makes the blend replace the ground, so the bytes compared are the sampled colour
  // itself.
  for (size_t k = 0; k < src.size(); k++) src[k] = (uint8_t)(k % 4 == 3 ? 255 : rng() & 255);
  // At texel centres both give the texel itself (the last row and column
  // are reached at 255/256 of the way, as the clamp leaves one more texel).
  for (int j = 0; j < h - 1; j++)
    for (int i = 0; i < w - 1; i++) {
      uint8_t a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
      // Sampling takes off half a texel, so the added 0x8000 leaves a fraction of 0 and the
      // neighbours weigh nothing.
      const int32_t u = (i << 16) + 0x8000, v = (j << 16) + 0x8000;
      ground_blend_bilinear(a, 1, src.data(), w, h, u, v, 0, 0);
      ground_mmx_blend_bilinear(b, 1, src.data(), w, h, u, v, 0, 0);
      for (int c = 0; c < 3; c++) {
        EXPECT_EQ(a[c], src[(j * w + i) * 4 + c]) << i << "," << j;
        EXPECT_EQ(b[c], src[(j * w + i) * 4 + c]) << i << "," << j;
      }
    }
  // Anywhere, even beyond the edges, they agree within 1 per channel.
  int worst = 0;
  // Starts lie up to two texels before the image, and 32 steps of up to half a texel can cross it
  // whole, so a span may enter or leave the clamped border midway.
  std::uniform_int_distribution<int32_t> coordinate(-(2 << 16), (w + 2) << 16), step(-(1 << 15), 1 << 15);
  for (int span = 0; span < 2000; span++) {
    std::vector<uint8_t> a(32 * 3, 9), b(32 * 3, 9);
    const int32_t u = coordinate(rng), v = coordinate(rng), du = step(rng), dv = step(rng);
    ground_blend_bilinear(a.data(), 32, src.data(), w, h, u, v, du, dv);
    ground_mmx_blend_bilinear(b.data(), 32, src.data(), w, h, u, v, du, dv);
    for (size_t k = 0; k < a.size(); k++) worst = std::max(worst, std::abs(a[k] - b[k]));
  }
  EXPECT_LE(worst, 1);
}

TEST(GroundSpans, LightLeavesDoublesAndAgrees) {
  const int side = 5;
  // The plain result is light * pixel / 128, rounded down and capped at 255: 255 * 100 / 128 gives
  // 199, and 255 * 128 / 128 just reaches 255.
  struct {
    int light, pixel, plain;
  } cases[] = {{128, 0, 0}, {128, 77, 77}, {128, 255, 255}, {255, 100, 199}, {255, 128, 255}, {0, 200, 0}};
  for (auto& c : cases) {
    std::vector<uint8_t> light(side * side * 3, (uint8_t)c.light);
    uint8_t a[3 * 7], b[3 * 7];
    memset(a, c.pixel, sizeof a);
    memset(b, c.pixel, sizeof b);
    // Between vertices and past the last one (clamped).
    ground_light_span(a, 7, light.data(), side, 0x12345, 3 << 16, 0xa000);
    ground_mmx_light_span(b, 7, light.data(), side, 0x12345, 3 << 16, 0xa000);
    for (int k = 0; k < 21; k++) {
      EXPECT_EQ(a[k], c.plain) << "light " << c.light << " pixel " << c.pixel;
      EXPECT_GE(b[k], c.plain) << "light " << c.light << " pixel " << c.pixel;
      // Widening both factors by 257 makes the MMX product about 0.8 % larger. Light 255 on pixel
      // 100 gives 200 there against 199, within the 201 allowed.
      EXPECT_LE(b[k], std::min(255, c.plain + c.plain / 100 + 1)) << "light " << c.light << " pixel " << c.pixel;
    }
  }
  // Uneven light: the MMX result is never below the plain one less 1, nor
  // above it by more than 1 % and 1.
  std::mt19937 rng(3);
  std::vector<uint8_t> light(side * side * 3);
  for (auto& l : light) l = (uint8_t)(rng() & 255);
  for (int span = 0; span < 500; span++) {
    uint8_t a[16 * 3], b[16 * 3];
    for (int k = 0; k < 48; k++) a[k] = b[k] = (uint8_t)(rng() & 255);
    // The last vertex is 4, so rows from 4 to 5 test the clamp, as do spans that run past column
    // 4.
    const int32_t lu = (int32_t)(rng() % (4u << 16)), lv = (int32_t)(rng() % (5u << 16));
    ground_light_span(a, 16, light.data(), side, lu, lv, 0x3000);
    ground_mmx_light_span(b, 16, light.data(), side, lu, lv, 0x3000);
    for (int k = 0; k < 48; k++) {
      ASSERT_GE(b[k] + 1, a[k]) << "span " << span;
      ASSERT_LE(b[k], a[k] + a[k] / 100 + 1) << "span " << span;
    }
  }
}

// The MMX-switch spans compute their 16-bit-lane formulas exactly: here
// those formulas once more, one lane at a time, against random spans of
// odd and even lengths.
namespace lanes {

// The product must be unsigned: 65535 * 65535 overflows an int but fits 32 bits.
int mulhi(int a, int b) { return (int)(((uint32_t)a * (uint32_t)b) >> 16); }
int adds(int a, int b) { return std::min(65535, a + b); }
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One channel of the light span.
int light(const uint8_t* light, int side, int uu, int vv, int c, int pixel) {
  // The two weights add up to 65535, not 65536, so each interpolation loses a little and never
  // gains.
  const int fu = (uu & 255) << 8, fv = (vv & 255) << 8;
  // Reads one vertex to the right and one row below, so uu and vv must already be clamped to side
  // * 256 - 257.
  const uint8_t* l00 = light + ((size_t)(vv >> 8) * side + (uu >> 8)) * 3;
  const uint8_t* l01 = l00 + (size_t)side * 3;
  const int top = adds(mulhi(l00[c] * 257, 65535 - fu), mulhi(l00[3 + c] * 257, fu));
  const int bottom = adds(mulhi(l01[c] * 257, 65535 - fu), mulhi(l01[3 + c] * 257, fu));
  const int lit = adds(mulhi(top, 65535 - fv), mulhi(bottom, fv));
  // Shifting by 7 instead of 8 is what makes 128 neutral and larger values brighten. The cap is
  // needed even there: light 128 on pixel 255 comes to 256 before it.
  return std::min(255, mulhi(lit, pixel * 257) >> 7);
}

// One pixel of the bilinear blend.
void bilinear(uint8_t* d, const uint8_t* src, int w, int h, int32_t u, int32_t v) {
  // The upper limit keeps the right and lower neighbours inside the image: for w = 7 it is 1535,
  // texel 5 and 255/256 of the way to texel 6.
  const int uu = clamp((u - 0x8000) >> 8, 0, w * 256 - 257), vv = clamp((v - 0x8000) >> 8, 0, h * 256 - 257);
  const int fu = (uu & 255) << 8, fv = (vv & 255) << 8;
  const uint8_t* t00 = src + ((size_t)(vv >> 8) * w + (uu >> 8)) * 4;
  const uint8_t* t01 = t00 + (size_t)w * 4;
  int t[4];
  for (int c = 0; c < 4; c++) {
    // The added 128 puts each texel in the middle of its step of 256, so the few units lost to
    // truncation can't pull it down. 255 starts as 65408 and stays above 65280, which still shifts
    // to 255.
    const int top = adds(mulhi(t00[c] * 256 + 128, 65535 - fu), mulhi(t00[4 + c] * 256 + 128, fu));
    const int bottom = adds(mulhi(t01[c] * 256 + 128, 65535 - fu), mulhi(t01[4 + c] * 256 + 128, fu));
    t[c] = adds(mulhi(top, 65535 - fv), mulhi(bottom, fv)) >> 8;
  }
  // Both ends of alpha come out exact in spite of truncation: with a = 255 a texel of 10 becomes
  // 2570, then 2569, and shifts back to 10.
  const int a = t[3];
  for (int c = 0; c < 3; c++)
    d[c] = (uint8_t)(adds(mulhi(t[c] * 257, a * 257), mulhi(d[c] * 257, (255 - a) * 257)) >> 8);
}

// One pixel of the nearest blend.
void nearest(uint8_t* d, const uint8_t* src, int w, int h, int32_t u, int32_t v) {
  const uint8_t* t = src + ((size_t)clamp(v >> 16, 0, h - 1) * w + clamp(u >> 16, 0, w - 1)) * 4;
  const int a = t[3];
  for (int c = 0; c < 3; c++)
    d[c] = (uint8_t)(adds(mulhi(t[c] * 257, a * 257), mulhi(d[c] * 257, (255 - a) * 257)) >> 8);
}

}  // namespace lanes

TEST(GroundSpans, SimdSpansComputeTheirLaneFormulasExactly) {
  std::mt19937 rng(11);
  const int side = 6, w = 7, h = 5;
  std::vector<uint8_t> light(side * side * 3), src(w * h * 4);
  for (auto& l : light) l = (uint8_t)(rng() & 255);
  for (size_t k = 0; k < src.size(); k++) {
    const uint32_t r = rng();
    // Alpha 0 and 255 as often as in between.
    src[k] = (uint8_t)(k % 4 != 3 ? r & 255 : (r % 3 == 0 ? 0 : r % 3 == 1 ? 255 : (r >> 8) & 255));
  }
  for (int span = 0; span < 400; span++) {
    const int count = 1 + (int)(rng() % 17);
    std::vector<uint8_t> got(count * 3), want;
    for (auto& b : got) b = (uint8_t)(rng() & 255);
    want = got;
    // Starts from -1 up to 6 on a grid whose last vertex is 5, with steps of either sign, reach
    // both clamps.
    const int32_t lu = (int32_t)(rng() % (7u << 16)) - (1 << 16), lv = (int32_t)(rng() % (7u << 16)) - (1 << 16);
    const int32_t dlu = (int32_t)(rng() % (1u << 17)) - (1 << 16);
    ground_mmx_light_span(got.data(), count, light.data(), side, lu, lv, dlu);
    const int limit = side * 256 - 257, vv = lanes::clamp(lv >> 8, 0, limit);
    for (int k = 0; k < count; k++) {
      // The position is clamped for each pixel but never carried on clamped, so a span that starts
      // outside enters the grid at the right pixel.
      const int uu = lanes::clamp((lu + k * dlu) >> 8, 0, limit);
      // want still holds the old pixel here, which the formula reads before it is replaced.
      for (int c = 0; c < 3; c++) want[k * 3 + c] = (uint8_t)lanes::light(light.data(), side, uu, vv, c, want[k * 3 + c]);
    }
    ASSERT_EQ(got, want) << "light span " << span;

    for (auto& b : got) b = (uint8_t)(rng() & 255);
    want = got;
    const int32_t u = (int32_t)(rng() % (9u << 16)) - (1 << 16), v = (int32_t)(rng() % (7u << 16)) - (1 << 16);
    const int32_t du = (int32_t)(rng() % (1u << 17)) - (1 << 16), dv = (int32_t)(rng() % (1u << 17)) - (1 << 16);
    ground_mmx_blend_bilinear(got.data(), count, src.data(), w, h, u, v, du, dv);
    for (int k = 0; k < count; k++) lanes::bilinear(&want[k * 3], src.data(), w, h, u + k * du, v + k * dv);
    ASSERT_EQ(got, want) << "bilinear span " << span;

    for (auto& b : got) b = (uint8_t)(rng() & 255);
    want = got;
    ground_mmx_blend_nearest(got.data(), count, src.data(), w, h, u, v, du, dv);
    for (int k = 0; k < count; k++) lanes::nearest(&want[k * 3], src.data(), w, h, u + k * du, v + k * dv);
    ASSERT_EQ(got, want) << "nearest span " << span;
  }
}

TEST(GroundRasterQuad, CoversPixelCentresInsideTheQuad) {
  mmx_off restore;
  // A 4 x 2 image of distinct opaque texels, one texel a pixel.
  uint8_t src[4 * 2 * 4];
  // The first channel tells which texel was drawn; 200 in the second marks any drawn pixel, as the
  // destination is filled with 1.
  for (int k = 0; k < 8; k++) src[k * 4] = (uint8_t)(10 + k), src[k * 4 + 1] = 200, src[k * 4 + 2] = 0, src[k * 4 + 3] = 255;
  const float origin[2] = {2, 2}, gx[2] = {1, 0}, gz[2] = {0, 1};
  for (int mmx = 0; mmx < 2; mmx++) {
    mmx_available = mmx;
    struct {
      const char* name;
      float corners[4][2];
    } quads[] = {
        {"clockwise", {{2, 2}, {6, 2}, {6, 4}, {2, 4}}},
        {"counter-clockwise", {{2, 2}, {2, 4}, {6, 4}, {6, 2}}},
        {"starting elsewhere", {{6, 4}, {2, 4}, {2, 2}, {6, 2}}},
    };
    for (auto& q : quads) {
      uint8_t dst[8 * 8 * 3];
      memset(dst, 1, sizeof dst);
      ground_raster_quad(dst, 8, src, 4, 2, q.corners, origin, gx, gz);
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          // Pixel (5, 3) has its centre at (5.5, 3.5), inside the quad, and shows texel 7: 10 + 4
          // + 3 = 17. Neither winding nor first corner may change this.
          const bool inside = x >= 2 && x < 6 && y >= 2 && y < 4;
          const int r = dst[(y * 8 + x) * 3];
          EXPECT_EQ(r, inside ? 10 + (y - 2) * 4 + (x - 2) : 1) << q.name << " mmx " << mmx << " at " << x << "," << y;
        }
    }
  }
  // A quad over the image's edge is clipped, a rotated one covers about its
  // area, a non-finite one nothing.
  uint8_t dst[8 * 8 * 3];
  // mmx_available is still 1 from the loop's last round, so the remaining quads are drawn with it
  // on.
  memset(dst, 1, sizeof dst);
  const float over[4][2] = {{-3, -3}, {20, -3}, {20, 20}, {-3, 20}};
  ground_raster_quad(dst, 8, src, 4, 2, over, origin, gx, gz);
  int covered = 0;
  for (int k = 0; k < 64; k++) covered += dst[k * 3 + 1] == 200;
  // The quad also reaches far beyond the 4 x 2 texels, and those pixels must be filled as well.
  EXPECT_EQ(covered, 64);
  memset(dst, 1, sizeof dst);
  const float diamond[4][2] = {{4, 0.5f}, {7.5f, 4}, {4, 7.5f}, {0.5f, 4}};
  ground_raster_quad(dst, 8, src, 4, 2, diamond, origin, gx, gz);
  covered = 0;
  for (int k = 0; k < 64; k++) covered += dst[k * 3 + 1] == 200;
  // Both diagonals are 7 long, so the area is 7 * 7 / 2 = 24.5; the margin allows for counting
  // whole pixels along slanted edges.
  EXPECT_NEAR(covered, 24.5, 4);
  memset(dst, 1, sizeof dst);
  const float bad[4][2] = {{NAN, 0}, {7, 0}, {7, 7}, {0, 7}};
  ground_raster_quad(dst, 8, src, 4, 2, bad, origin, gx, gz);
  for (int k = 0; k < 64 * 3; k++) ASSERT_EQ(dst[k], 1);
}
