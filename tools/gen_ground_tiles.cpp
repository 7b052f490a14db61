// Ground tile textures and decals: dirt and grass as seen from a bike, with
// noise at several scales, ruts and stones; tyre marks, painted lines and
// stains laid over them. Every texture tiles (its noise wraps at the
// side), and everything comes from hashes of pixel positions, so the same
// sources give the same bytes.
#include "tools/gen_ground_tiles.h"

#include <cmath>
#include <cstdio>

#include "tools/gen_image.h"

namespace {

// Computes textures pixel by pixel in floating-point colours, rounds them to bytes and encodes
// them as PNG; separate functions place the decal images on the ground as records. Ground tiles
// start from a colour function run over the tile, pebbles are then stamped into the finished
// buffer, and blends paint a second ground over that result. The randomness comes from one
// stateless hash, so a pixel can be computed in isolation and the seed offsets keep the patterns
// apart. Two agreements span functions: the order in which tiles are added must match
// gen_tiles_type, and the image names in decal records must match those gen_decal_images stores.
const float PI = 3.14159265358979f;

// The multiplications wrap modulo 2^32, which unsigned arithmetic defines, so the result is the
// same on each platform. Changing a constant changes the textures and the wander of the tyre
// marks.
uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x27d4eb2du ^ y * 0x165667b1u ^ seed * 0x9e3779b9u;
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Keeps 24 bits because a float holds such integers exactly. Both ends can occur: 0 gives 0 and
// 0xffffff gives exactly 1, so a position scaled by the tile side can equal the side itself.
float unit(uint32_t x, uint32_t y, uint32_t seed) { return (float)(hash(x, y, seed) & 0xffffff) / 16777215.0f; }

float smooth01(float t) { return t * t * (3 - 2 * t); }

// Needs a <= b. The two early returns also cover a == b, so the division is not reached with a
// zero width.
float smoothstep(float a, float b, float x) {
  if (x <= a) return 0;
  if (x >= b) return 1;
  return smooth01((x - a) / (b - a));
}

// Value noise of lattice cell `cell` pixels that wraps every `period` pixels.
float wrapped_noise(float x, float y, int cell, int period, uint32_t seed) {
  // The period must be a whole multiple of the cell, or the pattern repeats at n * cell instead; a
  // cell larger than the period would make n zero and divide by it. With cell 8 and period 256, n
  // is 32: x = 252 lies between lattice columns 31 and 32, and column 32 reads the value of column
  // 0, so the sides join.
  const int n = period / cell;
  const float u = x / (float)cell, v = y / (float)cell;
  const int i = (int)std::floor(u), j = (int)std::floor(v);
  const float fu = smooth01(u - (float)i), fv = smooth01(v - (float)j);
  // The second modulo brings negative lattice indices into range: -1 % 32 is -1 in C++, and adding
  // 32 gives 31.
  auto at = [&](int a, int b) { return unit((uint32_t)(((a % n) + n) % n), (uint32_t)(((b % n) + n) % n), seed); };
  const float top = at(i, j) + (at(i + 1, j) - at(i, j)) * fu;
  const float bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fu;
  return top + (bottom - top) * fv;
}

// Octaves from `largest` pixels down to 2, each half the weight: 0..1.
float fractal(float x, float y, int largest, uint32_t seed) {
  // Needs largest >= 2, otherwise no octave runs and the result is 0 / 0; a power of two up to the
  // tile side makes each octave wrap. Weights fall by 0.55 per octave: for largest = 8 the cells
  // 8, 4 and 2 weigh 1, 0.55 and 0.3025, and dividing by their sum 1.8525 keeps the result in
  // 0..1.
  float sum = 0, weight = 0, w = 1;
  for (int cell = largest; cell >= 2; cell /= 2, w *= 0.55f) {
    sum += w * wrapped_noise(x, y, cell, GEN_TILE_SIDE, seed + (uint32_t)cell);
    weight += w;
  }
  return sum / weight;
}

// Clamps before the cast because shading can push a channel past 255, which would otherwise wrap
// to a dark value.
uint8_t byte(float v) { return (uint8_t)(v <= 0 ? 0 : (v >= 255 ? 255 : (int)(v + 0.5f))); }

struct colour {
  float r, g, b;
};

colour mix(colour a, colour b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

colour scale(colour a, float k) { return {a.r * k, a.g * k, a.b * k}; }

// Shortest wrapped distance along one axis of the texture.
float wrap_delta(float d) {
  // fmod keeps the sign of d, so both half-side corrections are needed: 250 becomes -6 and -200
  // becomes 56.
  const float side = (float)GEN_TILE_SIDE;
  d = std::fmod(d, side);
  if (d > side / 2) d -= side;
  if (d < -side / 2) d += side;
  return d;
}

// ---- dirt

colour dirt_pixel(int x, int y, uint32_t variant) {
  // The ruts are recomputed for each pixel from hashes of the rut number alone, so the pixels
  // agree on where a rut lies without shared state.
  const uint32_t seed = 1000 + variant * 17;
  const float fx = (float)x, fy = (float)y;
  // Packed earth: broad damp and dry patches, then clods, then grain.
  const float broad = fractal(fx, fy, 128, seed);
  const float clods = wrapped_noise(fx, fy, 8, GEN_TILE_SIDE, seed + 7);
  const float grain = unit((uint32_t)x, (uint32_t)y, seed + 3) - 0.5f;
  colour c = mix(colour{104, 76, 52}, colour{150, 114, 80}, broad);
  c = scale(c, 0.9f + 0.2f * clods + 0.16f * grain);
  // Ruts: a few shallow, curving grooves in all directions, fading in and
  // out along their length, darker and damp at the bottom, with thrown-up
  // lips on both sides.
  for (int r = 0; r < 4; r++) {
    // The second hash argument serves as a channel number, giving a rut independent values for
    // angle, length and centre. Length is at most 180, so a rut with its bend and lips stays
    // within about 93 pixels of its centre, short of the 128 where wrap_delta changes sign; a rut
    // can therefore cross the tile's side without a cut.
    const float angle = 2 * PI * unit(r, 1, seed + 11), length = 90.0f + 90.0f * unit(r, 2, seed + 11);
    const float ox = wrap_delta(fx - unit(r, 3, seed + 11) * GEN_TILE_SIDE);
    const float oy = wrap_delta(fy - unit(r, 4, seed + 11) * GEN_TILE_SIDE);
    const float along = ox * std::cos(angle) + oy * std::sin(angle);
    if (std::fabs(along) > length / 2) continue;
    // Shifts the centre line sideways by up to 10 pixels along a sine; adding r gives the ruts
    // different phases.
    const float bend = 10.0f * std::sin(along / length * PI * 1.5f + (float)r);
    const float d = std::fabs(-ox * std::sin(angle) + oy * std::cos(angle) - bend);
    // Full depth over the middle 60 percent of the length, then down to zero at the ends, so
    // skipping pixels beyond length / 2 leaves no visible step.
    const float fade = 1 - smoothstep(0.3f * length, 0.5f * length, std::fabs(along));
    const float depth = fade * (0.4f + 0.6f * wrapped_noise(fx, fy, 32, GEN_TILE_SIDE, seed + 19 + r));
    // Deeper stretches are also wider, 5 to 9 pixels from the centre line. At depth 1 the centre
    // is darkened to 0.78 before the clod term, easing off toward the width, where the lip begins
    // 7 percent brighter.
    const float width = 5.0f + 4.0f * depth;
    if (d < width)
      c = scale(c, 1.0f - depth * (0.22f - 0.22f * smoothstep(0, width, d)) - 0.04f * clods * depth);
    else if (d < width + 4)
      c = scale(c, 1.0f + 0.07f * depth * (1 - smoothstep(width, width + 4, d)));
  }
  return c;
}

// Stones: small rounded pebbles lit from the upper left, with a shadow on
// the far side, over whatever lies below.
void add_stones(std::vector<uint8_t>& px, uint32_t seed, int count) {
  // Stones are stamped in order, so a later one covers or shades an earlier one. A count of zero
  // or less leaves the pixels as they are.
  for (int k = 0; k < count; k++) {
    const float cx = unit(k, 1, seed) * GEN_TILE_SIDE, cy = unit(k, 2, seed) * GEN_TILE_SIDE;
    // The product of two random values favours small pebbles; the radius runs from 1.2 to 3.8.
    const float radius = 1.2f + 2.6f * unit(k, 3, seed) * unit(k, 4, seed);
    const colour stone = mix(colour{112, 100, 84}, colour{158, 146, 126}, unit(k, 5, seed));
    // The margin of 3 leaves room for the shadow, which reaches at most 0.8 + 1.15 * 3.8, about
    // 5.2 pixels, along an axis, while reach is then 6.
    const int reach = (int)radius + 3;
    for (int dy = -reach; dy <= reach; dy++)
      for (int dx = -reach; dx <= reach; dx++) {
        // Wraps the pixel so that a stone on the border continues on the opposite side. The
        // offsets ox and oy below use the unwrapped position, since wrapped ones would make the
        // distance jump there.
        const int x = (((int)cx + dx) % GEN_TILE_SIDE + GEN_TILE_SIDE) % GEN_TILE_SIDE;
        const int y = (((int)cy + dy) % GEN_TILE_SIDE + GEN_TILE_SIDE) % GEN_TILE_SIDE;
        uint8_t* p = &px[((size_t)y * GEN_TILE_SIDE + x) * 3];
        const float ox = (float)((int)cx + dx) + 0.5f - cx, oy = (float)((int)cy + dy) + 0.5f - cy;
        const float d = std::hypot(ox, oy) / radius;
        if (d < 1) {
          // Near the rim the factor is about 1.2 at the upper left and 0.5 at the lower right; the
          // centre keeps the stone's own colour.
          const float light = 1.0f - 0.35f * (ox + oy) / (radius * 1.4142f) - 0.15f * d * d;
          const colour c = scale(stone, light);
          p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b);
        } else {
          // The shadow falls toward +x, +y.
          const float sd = std::hypot(ox - 0.8f, oy - 0.8f) / radius;
          // The sum test confines the shadow to the lower right half. It multiplies what is
          // already in the buffer, by 0.62 close to the stone and up to 0.92 at the shadow's edge.
          if (sd < 1.15f && ox + oy > 0)
            for (int i = 0; i < 3; i++) p[i] = byte(p[i] * (0.62f + 0.3f * smoothstep(0.8f, 1.15f, sd)));
        }
      }
  }
}

// ---- grass

colour grass_pixel(int x, int y, uint32_t variant) {
  // Layers go on in order: patch colour, dry tint, blade shading, single-pixel tips, then bare
  // earth over them all.
  const uint32_t seed = 2000 + variant * 29;
  const float fx = (float)x, fy = (float)y;
  const float patches = fractal(fx, fy, 64, seed);
  const float dry = smoothstep(0.55f, 0.8f, wrapped_noise(fx, fy, 64, GEN_TILE_SIDE, seed + 5));
  // Blades: noise stretched along one direction, plus single bright tips.
  const float blades = wrapped_noise(fx * 4.0f, fy, 8, GEN_TILE_SIDE * 4, seed + 9);
  const float tip = unit((uint32_t)x, (uint32_t)y, seed + 1);
  colour c = mix(colour{46, 84, 30}, colour{86, 132, 52}, patches);
  c = mix(c, colour{128, 126, 66}, 0.45f * dry);
  // Multiplying fx by 4 made the blade cells 2 pixels wide and 8 high; the period was multiplied
  // too, so the pattern still wraps along x.
  c = scale(c, 0.8f + 0.35f * blades);
  // One random value drives both cases, so a pixel is brightened (about 7 percent of them) or
  // darkened (about 5 percent), not both.
  if (tip > 0.93f) c = mix(c, colour{150, 170, 90}, 0.5f);
  if (tip < 0.05f) c = scale(c, 0.6f);
  // Bare earth showing through here and there.
  const float bare = smoothstep(0.7f, 0.85f, fractal(fx + 37, fy + 91, 32, seed + 13));
  // Earth covers at most 60 percent, so some green remains. It comes from dirt_pixel, ruts
  // included but without pebbles, which are stamped into whole buffers.
  return mix(c, dirt_pixel(x, y, variant), 0.6f * bare);
}

std::string texture_png(const std::vector<uint8_t>& px) { return gen_png_rgb(GEN_TILE_SIDE, GEN_TILE_SIDE, px.data()); }

// A tile's RGB pixels, each the colour the function gives for its x, y.
template <typename F>
std::vector<uint8_t> tile_pixels(F pixel) {
  std::vector<uint8_t> px((size_t)GEN_TILE_SIDE * GEN_TILE_SIDE * 3);
  for (int y = 0; y < GEN_TILE_SIDE; y++)
    for (int x = 0; x < GEN_TILE_SIDE; x++) {
      const colour c = pixel(x, y);
      uint8_t* p = &px[((size_t)y * GEN_TILE_SIDE + x) * 3];
      p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b);
    }
  return px;
}

std::vector<uint8_t> dirt_pixels(uint32_t variant) {
  // The tile must be complete before the stones go on, because their shadows darken pixels already
  // there.
  std::vector<uint8_t> px = tile_pixels([&](int x, int y) { return dirt_pixel(x, y, variant); });
  add_stones(px, 77 + variant, 45);
  return px;
}

// ---- decal images, RGBA

std::string tyre_mark() {
  // One knobby tyre's print, 64 wide and 256 long: pressed, darker dirt
  // with a chevron tread, fading at both ends so the marks chain.
  const int w = 64, h = 256;
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The tyre's half width is 20 pixels, so it takes 40 of the 64; gen_decal_tyre_marks relies
      // on that ratio to size the decal, and the two must change together.
      const float across = std::fabs((float)x + 0.5f - w / 2.0f) / 20.0f;  // 0 centre, 1 tyre edge
      const float along = std::fmin((float)y, (float)(h - 1 - y)) / 40.0f;
      // The tread repeats every 16 rows and the distance from the centre shifts its phase, which
      // bends it into a V: a knob starting near row 16 at the centre starts at row 9 where across
      // is 0.5.
      const float chevron = std::fmod((float)y + 14.0f * across + 64.0f, 16.0f);
      const bool knob = chevron < 7.0f && across < 0.95f;
      const float wear = wrapped_noise((float)x, (float)y, 16, 256, 5);
      float a = (1 - smoothstep(0.85f, 1.15f, across)) * smoothstep(0, 1, along) * (0.55f + 0.45f * wear);
      a *= knob ? 0.95f : 0.6f;
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      const float shade = knob ? 0.82f : 1.0f;
      // Alpha peaks at 200 * 0.95 = 190, so the ground shows through even the deepest knobs.
      p[0] = byte(72 * shade), p[1] = byte(50 * shade), p[2] = byte(32 * shade), p[3] = byte(200 * a);
    }
  return gen_png_rgba(w, h, px.data());
}

std::string painted_line() {
  // Chalk-white paint, 256 along the line and 32 across, worn by tyres.
  const int w = 256, h = 32;
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float across = std::fabs((float)y + 0.5f - h / 2.0f) / 12.0f;
      // Scaling y by 4 makes the wear cells 16 pixels long and 4 high, so the worn patches stretch
      // along the line.
      const float wear = wrapped_noise((float)x, (float)y * 4, 16, 256, 21);
      const float flecks = unit((uint32_t)x, (uint32_t)y, 23);
      float a = (1 - smoothstep(0.8f, 1.1f, across)) * smoothstep(0.15f, 0.45f, wear);
      if (flecks < 0.12f) a *= 0.3f;
      // Fades the last 6 pixels at both ends; gen_decal_line overlaps its pieces slightly so that
      // these fades do not leave gaps.
      const float ends = std::fmin((float)x, (float)(w - 1 - x)) / 6.0f;
      a *= smoothstep(0, 1, ends);
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = 236, p[1] = 234, p[2] = 224, p[3] = byte(235 * a);
    }
  return gen_png_rgba(w, h, px.data());
}

std::string stain(int kind) {
  // A blot with a ragged edge: dark oil, or wet mud with droplets around.
  const int side = 128;
  std::vector<uint8_t> px((size_t)side * side * 4);
  const colour oil = {34, 28, 24}, mud = {74, 52, 34};
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) {
      const float dx = (float)x + 0.5f - side / 2.0f, dy = (float)y + 0.5f - side / 2.0f;
      const float r = std::hypot(dx, dy) / (side / 2.0f);
      // The noise moves the rim between 0.55 and 0.85 of the half side, so the blot itself ends
      // before the image border.
      const float edge = 0.55f + 0.3f * wrapped_noise((float)x, (float)y, 16, 128, 31 + kind);
      float a = 1 - smoothstep(edge - 0.12f, edge, r);
      if (kind == 0) {
        a *= 0.45f + 0.25f * wrapped_noise((float)x, (float)y, 8, 128, 37);
      } else {
        // Droplets flung out around the splash.
        for (int k = 0; k < 14; k++) {
          // Hashing the droplet number and not the pixel gives the same 14 droplets for the whole
          // image.
          const float ang = 2 * PI * unit(k, 0, 41), dist = 0.62f + 0.3f * unit(k, 1, 41);
          const float ddx = dx - std::cos(ang) * dist * side / 2, ddy = dy - std::sin(ang) * dist * side / 2;
          const float rr = 2.0f + 4.0f * unit(k, 2, 41);
          if (std::hypot(ddx, ddy) < rr) a = 1;
        }
        a *= 0.8f;
      }
      const colour c = kind == 0 ? oil : scale(mud, 0.85f + 0.3f * wrapped_noise((float)x, (float)y, 4, 128, 43));
      uint8_t* p = &px[((size_t)y * side + x) * 4];
      p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b), p[3] = byte(255 * a);
    }
  return gen_png_rgba(side, side, px.data());
}

}  // namespace

std::string gen_tiles_dirt(uint32_t variant) { return texture_png(dirt_pixels(variant)); }

std::string gen_tiles_grass(uint32_t variant) {
  return texture_png(tile_pixels([&](int x, int y) { return grass_pixel(x, y, variant); }));
}

std::string gen_tiles_blend(int bits) {
  // Variant 0 is used for both grounds, giving the same pixels as dirt.png and grass.png. Pebbles
  // are already in this buffer, so full grass hides them.
  std::vector<uint8_t> px = dirt_pixels(0);
  const float c00 = (bits & 8) ? 1.f : 0.f, c10 = (bits & 4) ? 1.f : 0.f, c01 = (bits & 2) ? 1.f : 0.f,
              c11 = (bits & 1) ? 1.f : 0.f;
  for (int y = 0; y < GEN_TILE_SIDE; y++)
    for (int x = 0; x < GEN_TILE_SIDE; x++) {
      const float u = ((float)x + 0.5f) / GEN_TILE_SIDE, v = ((float)y + 0.5f) / GEN_TILE_SIDE;
      // Interpolates the corner bits over the tile; the noise then shifts m by up to 0.3. A set
      // corner keeps at least about 0.7 and is full grass, a clear one at most about 0.3 and stays
      // dirt, and the border wanders around 0.5 between them. The noise wraps and has the same
      // seed for all bits, so borders line up between neighbours whose shared corners agree.
      float m = (c00 * (1 - u) + c10 * u) * (1 - v) + (c01 * (1 - u) + c11 * u) * v;
      m += (fractal((float)x, (float)y, 64, 91) - 0.5f) * 0.6f;
      // A ragged edge a few pixels wide where the grass gives out.
      const float g = smoothstep(0.45f, 0.55f, m);
      if (g <= 0) continue;
      uint8_t* p = &px[((size_t)y * GEN_TILE_SIDE + x) * 3];
      const colour grass = grass_pixel(x, y, 0);
      const colour ground = {(float)p[0], (float)p[1], (float)p[2]};
      const colour c = mix(ground, grass, g);
      p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b);
    }
  return texture_png(px);
}

namespace {

colour look_pixel(const gen_tile_look& k, int x, int y, uint32_t variant) {
  const uint32_t seed = k.seed + variant * 31;
  const float fx = (float)x, fy = (float)y;
  const float broad = fractal(fx, fy, k.patch, seed);
  const float clods = wrapped_noise(fx, fy, 8, GEN_TILE_SIDE, seed + 7);
  const float grain = unit((uint32_t)x, (uint32_t)y, seed + 3) - 0.5f;
  const colour c = mix(colour{k.low[0], k.low[1], k.low[2]}, colour{k.high[0], k.high[1], k.high[2]}, broad);
  // Clods and grain are centred on zero, so they vary the brightness without shifting its middle:
  // clods of 0.2 gives factors from 0.9 to 1.1 before grain.
  return scale(c, 1.0f + k.clods * (clods - 0.5f) + k.grain * grain);
}

std::vector<uint8_t> look_pixels(const gen_tile_look& k, uint32_t variant) {
  std::vector<uint8_t> px = tile_pixels([&](int x, int y) { return look_pixel(k, x, y, variant); });
  add_stones(px, k.seed + 77 + variant, k.stones);
  return px;
}

}  // namespace

std::string gen_tiles_ground(const gen_tile_look& look, uint32_t variant) {
  return texture_png(look_pixels(look, variant));
}

std::string gen_tiles_ground_blend(const gen_tile_look& first, const gen_tile_look& second, int bits) {
  // The pebbles come from first; second adds its colours through look_pixel, which draws none.
  std::vector<uint8_t> px = look_pixels(first, 0);
  const float c00 = (bits & 8) ? 1.f : 0.f, c10 = (bits & 4) ? 1.f : 0.f, c01 = (bits & 2) ? 1.f : 0.f,
              c11 = (bits & 1) ? 1.f : 0.f;
  for (int y = 0; y < GEN_TILE_SIDE; y++)
    for (int x = 0; x < GEN_TILE_SIDE; x++) {
      const float u = ((float)x + 0.5f) / GEN_TILE_SIDE, v = ((float)y + 0.5f) / GEN_TILE_SIDE;
      float m = (c00 * (1 - u) + c10 * u) * (1 - v) + (c01 * (1 - u) + c11 * u) * v;
      // Adding the seeds gives a pair of looks its own border shape, the same whichever of the two
      // comes first.
      m += (fractal((float)x, (float)y, 64, first.seed + second.seed) - 0.5f) * 0.6f;
      const float g = smoothstep(0.45f, 0.55f, m);
      if (g <= 0) continue;
      uint8_t* p = &px[((size_t)y * GEN_TILE_SIDE + x) * 3];
      const colour c = mix(colour{(float)p[0], (float)p[1], (float)p[2]}, look_pixel(second, x, y, 0), g);
      p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b);
    }
  return texture_png(px);
}

void gen_tiles_dirt_and_grass(std::vector<gen_file>& out, const std::string& folder, const char* dirt_info,
                              const char* grass_info, std::string* tileinfo) {
  // Adds the image and its tile entry together, so the entries in tileinfo keep the order of the
  // images.
  auto add = [&](const std::string& file, const std::string& png, const char* info) {
    out.push_back({folder + "/" + file, png});
    *tileinfo += "texture @" + folder + "/" + file + "\n" + info + "addtile\n";
  };
  add("dirt.png", gen_tiles_dirt(0), dirt_info);
  add("grass.png", gen_tiles_grass(0), grass_info);
  add("dirt-alt1.png", gen_tiles_dirt(5), dirt_info);
  add("grass-alt1.png", gen_tiles_grass(5), grass_info);
  // Bits 0 and 15 are left out because they are the plain tiles above. The order of the calls
  // fixes the numbers gen_tiles_type returns, so a tile inserted here would shift the blends after
  // it.
  for (int bits = 1; bits < 15; bits++) {
    char name[64];
    snprintf(name, sizeof name, "dirt-grass-%d%d%d%d.png", bits >> 3 & 1, bits >> 2 & 1, bits >> 1 & 1, bits & 1);
    add(name, gen_tiles_blend(bits), dirt_info);
  }
}

int gen_tiles_type(int grass_bits, bool alt) {
  if (grass_bits == 0) return alt ? 2 : 0;
  if (grass_bits == 15) return alt ? 3 : 1;
  // Four plain tiles precede the blends, which start at bits 1: bits 10 (dirt-grass-1010.png) is
  // the tenth blend, type 13. The variant flag has no effect on blends, and grass_bits must lie in
  // 0..15.
  return 3 + grass_bits;
}

void gen_decal_images(std::vector<gen_file>& base) {
  base.push_back({"decals/tyre-mark.png", tyre_mark()});
  base.push_back({"decals/painted-line.png", painted_line()});
  base.push_back({"decals/oil-stain.png", stain(0)});
  base.push_back({"decals/mud-splash.png", stain(1)});
}

void gen_decal_tyre_marks(std::vector<gen_decal>& out, const std::vector<float>& path_xz, float length,
                          uint32_t seed) {
  // The image is 64 wide with the tyre 40 of it: 10 inches of tyre.
  const float width = 0.8333f * 64.0f / 40.0f;
  const size_t points = path_xz.size() / 2;
  // Both are distances along the whole path, so spacing carries over from one segment to the next.
  // With length 10 and two segments of 12, marks fall at 0, 8, 16 and 24; the third lies a third
  // of the way into the second segment. The length must be above zero, or next would not advance
  // and the inner loop would not end.
  float travelled = 0, next = 0;
  for (size_t k = 1; k < points; k++) {
    const float x0 = path_xz[2 * k - 2], z0 = path_xz[2 * k - 1], x1 = path_xz[2 * k], z1 = path_xz[2 * k + 1];
    const float step = std::hypot(x1 - x0, z1 - z0);
    // Skips repeated points, which would divide by zero below, and NaN distances, for which the
    // comparison is false.
    if (!(step > 0)) continue;
    while (next <= travelled + step) {
      const float t = (next - travelled) / step;
      const float dx = (x1 - x0) / step, dz = (z1 - z0) / step;
      // A rider's line wanders a little; marks overlap by a fifth.
      const uint32_t n = (uint32_t)out.size();
      // The index is the number of decals already in out, so adding others beforehand changes the
      // wander. Marks shift up to 0.4 feet sideways and turn up to 0.04 radians.
      const float wander = (unit(n, 1, seed) - 0.5f) * 0.8f, turn = (unit(n, 2, seed) - 0.5f) * 0.08f;
      gen_decal d;
      d.x = x0 + (x1 - x0) * t + dz * wander;
      d.z = z0 + (z1 - z0) * t - dx * wander;
      // The arguments are x then z because the image's height runs along (sin a, cos a); a path
      // along +z gives angle 0.
      d.angle = std::atan2(dx, dz) + turn;
      d.size = length;
      d.aspect = width / length;
      d.image = "decals/tyre-mark.png";
      out.push_back(d);
      next += length * 0.8f;
    }
    travelled += step;
  }
}

void gen_decal_line(std::vector<gen_decal>& out, float x0, float z0, float x1, float z1, float width) {
  const float length = std::hypot(x1 - x0, z1 - z0);
  // Written as negated comparisons so that NaN is rejected along with zero and negative values.
  if (!(length > 0) || !(width > 0)) return;
  const float ux = (x1 - x0) / length, uz = (z1 - z0) / length;
  // Pieces of about 12 ft, so the paint keeps its detail up close.
  const int pieces = (int)std::ceil(length / 12.0f);
  // Rounding up the count shortens the pieces to fit exactly: 30 feet gives 3 pieces of 10,
  // centred at 5, 15 and 25. Each is drawn 4 percent longer so that neighbours overlap.
  const float piece = length / (float)pieces;
  for (int k = 0; k < pieces; k++) {
    const float along = ((float)k + 0.5f) * piece;
    // The image's width lies along (cos a, -sin a): along the line.
    out.push_back({x0 + ux * along, z0 + uz * along, std::atan2(-uz, ux), width, piece * 1.04f / width,
                   "decals/painted-line.png"});
  }
}

// Any kind other than 0 selects the mud image; the aspect is 1 because the stain images are
// square.
void gen_decal_stain(std::vector<gen_decal>& out, float x, float z, float size, float angle, int kind) {
  out.push_back({x, z, angle, size, 1.0f, kind == 0 ? "decals/oil-stain.png" : "decals/mud-splash.png"});
}

// Writes one line per decal in list order; an empty list gives a file with empty text.
gen_file gen_decals_file(const std::string& folder, const std::vector<gen_decal>& decals) {
  std::string text;
  for (const gen_decal& d : decals) {
    char line[256];
    snprintf(line, sizeof line, "[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size, d.aspect, d.image.c_str());
    text += line;
  }
  return {folder + "/decals", text};
}
