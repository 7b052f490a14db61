// The brushes' rows are worked on side by side on the worker threads, and
// several vertices at once where the vector unit allows: every application
// must leave what the plain loop below leaves, to the bit (heights, height
// range, changed flag, light, dirty tiles), for any number of threads. The
// plain loop is the single-threaded one the editor had, kept here as the
// reference: one vertex after another, the light of each vertex as
// terrain_light_vertex gives it.
#include <cstring>
#include <vector>

#include "bike/world_step.h"
#include "editor_fixture.h"
#include "track/lighting.h"

namespace {

using namespace editor_test;

// ---- the reference: the plain loop

float plain_reference_at(int i, int j) {
  // Coordinates outside the field are clamped to the nearest edge vertex, so a disc reaching over
  // the edge counts that vertex's reference height once for each sample that falls beyond it.
  const terrain* t = editor_state.terrain;
  const int n = t->side;
  return editor_state.reference_heights[(size_t)editor_clamp(j, 0, n - 1) * n + editor_clamp(i, 0, n - 1)];
}

// Mean of the reference heights over a disc of vertices, kept as a running sum. setup must come
// before the first mean, and mean is cheap only when called for neighbouring columns in rising
// order along one row.
struct plain_disc {
  int radius;
  std::vector<int> half;
  int samples;
  double sum;
  int at_i, at_j;

  // Row L of the disc spans half[L] vertices to each side, and every row but the middle one counts
  // twice. For I = 3 the half widths are 3, 2, 2, giving 7 + 10 + 10 = 27 samples; for I = 1 there
  // is one row of three.
  void setup(int I) {
    radius = I;
    half.resize((size_t)I);
    samples = 0;
    for (int L = 0; L < I; L++) {
      half[(size_t)L] = (int)sqrtf((float)(I * I - L * L));
      samples += (L == 0 ? 1 : 2) * (2 * half[(size_t)L] + 1);
    }
    // A negative at_i makes the next mean add up the whole disc; at_j has no value yet and is not
    // read while at_i is negative.
    at_i = -1;
  }
  double mean(int i, int j) {
    // One step to the right in the same row only adds the vertex entering each disc row and takes
    // off the one leaving it. Any other move, such as the start of a new row, sums from scratch,
    // so rounding carried in the sum never passes from one row to the next.
    if (at_i >= 0 && at_j == j && i == at_i + 1) {
      for (int L = -(radius - 1); L < radius; L++) {
        const int w = half[(size_t)abs(L)];
        sum += plain_reference_at(i + w, j + L) - plain_reference_at(i - 1 - w, j + L);
      }
    } else {
      sum = 0;
      for (int L = -(radius - 1); L < radius; L++) {
        const int w = half[(size_t)abs(L)];
        for (int c = -w; c <= w; c++) sum += plain_reference_at(i + c, j + L);
      }
    }
    at_i = i;
    at_j = j;
    return sum / samples;
  }
};

// One application of the brush in the current mode. New heights are worked out from the reference
// heights, not from what earlier applications left, so the order in which vertices are visited
// does not feed back into the targets.
void plain_brush_step() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  // The tick is counted even when nothing is done: calls at ticks 0, 32, 64 and so on apply the
  // brush, the others return here.
  const int tested = e.tool_ticks++;
  if (tested % 32 != 0) return;
  float x, z;
  editor_cursor_point(&x, &z);
  float dx = 0, dz = 0;
  if (e.mode == MODE_SMUDGE) {
    const float ox = e.smudge_point[0] - x, oz = e.smudge_point[1] - z, d = hypotf(ox, oz);
    // Closer than one foot there is no usable direction, and the step ends before any height,
    // light or version is touched. The negated test also catches a NaN distance.
    if (!(d >= 1.0f)) return;
    dx = ox / d;
    dz = oz / d;
    // The smudge point is dragged along to one foot from the cursor on the same line. An offset of
    // (3, 4) has d = 5, so the direction is (0.6, 0.8) and the point ends at the cursor plus (0.6,
    // 0.8).
    e.smudge_point[0] = x + dx;
    e.smudge_point[1] = z + dz;
  }
  const float u = editor_units_per_pixel();
  const float R = (float)editor_panel.radius.value * u, F = R * (float)editor_panel.focus.value;
  // Strength is an exponent, and s serves each mode differently: a height for raise and lower, a
  // disc radius in vertices for smooth, a trail length in spacings for smudge, a rate for the
  // gradients. Strength 5 gives 32, strength -1 gives 0.5.
  const float s = powf(2.0f, (float)editor_panel.strength.value), c = t->spacing;
  const int N = t->side;
  // The box is rounded outwards and then clamped to the field, so it covers every vertex within R;
  // the exact cut is made per vertex by the distance test.
  const int i0 = editor_clamp((int)floorf((x - R) / c), 0, N - 1), i1 = editor_clamp((int)ceilf((x + R) / c), 0, N - 1);
  const int j0 = editor_clamp((int)floorf((z - R) / c), 0, N - 1), j1 = editor_clamp((int)ceilf((z + R) / c), 0, N - 1);
  plain_disc disc;
  // The lower limit of 1 matters: strength -1 gives s = 0.5, which truncates to 0, and a disc of
  // radius 0 would have no samples to divide by.
  if (e.mode == MODE_SMOOTH) disc.setup(editor_clamp((int)s, 1, 1024));
  // This is a range test, so it relies on the four gradient modes standing next to each other in
  // the enumeration.
  const int gradient_brush = e.mode >= MODE_GRADIENT_LINEAR_PAINT && e.mode <= MODE_GRADIENT_RADIAL_ADD;
  const float k_rate = s < 0 ? 0 : s > 1 ? 1 : s;
  const int submode = editor_panel.submode.current;
  const gradient* ramp = gradient_brush ? editor_selected_gradient() : nullptr;
  for (int j = j0; j <= j1; j++) {
    for (int i = i0; i <= i1; i++) {
      const float vx = (float)i * c, vz = (float)j * c;
      const float d = hypotf(vx - x, vz - z);
      const float r = e.reference_heights[(size_t)j * N + i];
      // The mean is taken before the distance test on purpose. Skipping vertices outside the
      // circle would break the column-by-column chain and restart the sum at the rim, which can
      // round differently.
      const float smooth = e.mode == MODE_SMOOTH ? (float)disc.mean(i, j) : 0.0f;
      if (d >= R) continue;
      float w = 1;
      // The weight falls smoothly from 1 at F to 0 at R; halfway, q = 0.5 gives 0.25 - 0.75 + 1 =
      // 0.5. With focus 1, F equals R and the distance test above has already left, so the
      // division by R - F is not reached.
      if (d >= F) {
        const float q = (d - F) / (R - F);
        w = 2 * q * q * q - 3 * q * q + 1;
      }
      float target = r;
      switch (e.mode) {
        case MODE_RAISE: target = r + s; break;
        case MODE_LOWER: target = r - s; break;
        case MODE_SMOOTH: target = smooth; break;
        case MODE_SMUDGE: {
          double sum = 0;
          int count = 0;
          // Samples lie half a spacing apart and stop short of c * s, with a cap of 65. With c = 3
          // and s = 32 the limit is 96 feet and 64 samples are taken; with s = 1 there are two, at
          // 0 and 1.5 feet.
          for (; count < 2 * 32 + 1; count++) {
            const float q = (float)count * (c / 2);
            if (!(q < c * s)) break;
            sum += editor_reference_height(t->size_exp, vx + q * dx, vz + q * dz);
          }
          target = count ? (float)(sum / count) : r;
          break;
        }
        // Without a selected gradient, paint pulls towards height 0 while the add modes leave the
        // target at the reference.
        case MODE_GRADIENT_LINEAR_PAINT: target = ramp ? gradient_linear_height(vx, vz) : 0; break;
        case MODE_GRADIENT_LINEAR_ADD: target = r + (ramp ? gradient_linear_height(vx, vz) : 0); break;
        case MODE_GRADIENT_RADIAL_PAINT: target = ramp ? gradient_radial_height(vx, vz) : 0; break;
        case MODE_GRADIENT_RADIAL_ADD: target = r + (ramp ? gradient_radial_height(vx, vz) : 0); break;
        default: break;
      }
      float n = r + (target - r) * w;
      const float h = t->heights[(size_t)j * N + i];
      // A vertex is written only if that takes it further from its reference than it already is,
      // so passing over it again does not pile up. With r = 10 and h = 12, n = 11 is skipped and n
      // = 14 goes on. A NaN n fails the comparison and is skipped too.
      if (!(fabsf(n - r) > fabsf(h - r))) continue;
      if (gradient_brush) {
        // Gradient brushes approach the goal by a share of the full change per application,
        // without passing it. With r = 10, n = 14, h = 11 and rate 0.25, the height becomes 12.
        const float moved = h + (n - r) * k_rate;
        n = n > r ? fminf(n, moved) : fmaxf(n, moved);
      }
      // Both limits are measured against the reference height, not the current one.
      if (submode == SUBMODE_RAISE_ONLY) n = fmaxf(n, r);
      if (submode == SUBMODE_LOWER_ONLY) n = fminf(n, r);
      // An infinite n gets past the comparison above and is stopped here. The range is only ever
      // widened, and a locked field keeps its heights and range although the steps after the loop
      // still run.
      if (std::isfinite(n) && !t->locked) {
        t->heights_changed = 1;
        if (n > t->max_height) t->max_height = n;
        if (n < t->min_height) t->min_height = n;
        t->heights[(size_t)j * N + i] = n;
      }
    }
  }
  // From here on everything happens whether or not a height moved. Lighting waits until the height
  // loop is over, so no vertex is lit from half-finished heights.
  e.snapshot_needed = 1;
  editor_set_status("Update needed!");
  const int x0 = editor_clamp(i0, 0, N - 1), x1 = editor_clamp(i1, 0, N - 1);
  const int z0 = editor_clamp(j0, 0, N - 1), z1 = editor_clamp(j1, 0, N - 1);
  for (int j = z0; j <= z1; j++)
    for (int i = x0; i <= x1; i++) terrain_light_vertex(t, i, j, t->light + ((size_t)j * N + i) * 3);
  ground_mark_area_dirty(t, x0, z0, x1, z1);
  t->heights_version++;
}

// ---- what an application leaves

struct outcome {
  // These are copies, so an outcome stays valid while the field is changed or put back.
  std::vector<float> heights;
  std::vector<uint8_t> light, base_dirty;
  std::vector<int32_t> stamps;
  float lo, hi;
  int changed, version, snapshot_needed;
  float smudge[2];
  std::string status;
};

outcome take(const terrain* t) {
  outcome o;
  const size_t n = (size_t)t->side * t->side;
  o.heights.assign(t->heights, t->heights + n);
  o.light.assign(t->light, t->light + n * 3);
  // One bit per tile, and the 7 rounds up to whole bytes: a size_exp of 8 gives 16 tiles, 16 + 7 =
  // 23, and 23 / 8 = 2 bytes.
  const size_t tiles = ((size_t)1 << (2 * (t->size_exp - 6))) + 7;
  o.base_dirty.assign(t->base_tile_dirty, t->base_tile_dirty + tiles / 8);
  o.stamps.assign(&t->ring_stamp[0][0], &t->ring_stamp[0][0] + sizeof t->ring_stamp / sizeof(int32_t));
  o.lo = t->min_height;
  o.hi = t->max_height;
  o.changed = t->heights_changed;
  o.version = t->heights_version;
  o.snapshot_needed = editor_state.snapshot_needed;
  o.smudge[0] = editor_state.smudge_point[0];
  o.smudge[1] = editor_state.smudge_point[1];
  o.status = editor_state.status_text;
  return o;
}

// Writes into the field's existing arrays, so the outcome must come from a field of the same size.
// The lock, the tool ticks and the reference heights are not part of an outcome; callers set the
// first two themselves.
void put_back(terrain* t, const outcome& o) {
  memcpy(t->heights, o.heights.data(), o.heights.size() * sizeof(float));
  memcpy(t->light, o.light.data(), o.light.size());
  memcpy(t->base_tile_dirty, o.base_dirty.data(), o.base_dirty.size());
  memcpy(&t->ring_stamp[0][0], o.stamps.data(), sizeof t->ring_stamp);
  t->min_height = o.lo;
  t->max_height = o.hi;
  t->heights_changed = o.changed;
  t->heights_version = o.version;
  editor_state.snapshot_needed = o.snapshot_needed;
  editor_state.smudge_point[0] = o.smudge[0];
  editor_state.smudge_point[1] = o.smudge[1];
  editor_set_status(o.status.c_str());
}

// The first difference, or "" when there is none (floats compared by bits).
std::string difference(const outcome& want, const outcome& got, int side) {
  // Nine significant digits are enough to tell any two different floats apart, so a last-bit
  // difference shows in the message. Comparing bits also separates 0 from -0.
  char text[160];
  for (size_t k = 0; k < want.heights.size(); k++)
    if (memcmp(&want.heights[k], &got.heights[k], sizeof(float)) != 0) {
      snprintf(text, sizeof text, "height at (%d, %d): %.9g, want %.9g", (int)(k % side), (int)(k / side),
               got.heights[k], want.heights[k]);
      return text;
    }
  // Three bytes per vertex: with a side of 513, k = 1540 is vertex 513, that is column 0 of row 1,
  // channel 1.
  for (size_t k = 0; k < want.light.size(); k++)
    if (want.light[k] != got.light[k]) {
      snprintf(text, sizeof text, "light at (%d, %d) channel %d: %d, want %d", (int)(k / 3 % side),
               (int)(k / 3 / side), (int)(k % 3), got.light[k], want.light[k]);
      return text;
    }
  if (memcmp(&want.lo, &got.lo, sizeof(float)) != 0 || memcmp(&want.hi, &got.hi, sizeof(float)) != 0) {
    snprintf(text, sizeof text, "height range %.9g .. %.9g, want %.9g .. %.9g", got.lo, got.hi, want.lo, want.hi);
    return text;
  }
  if (want.changed != got.changed) return "heights_changed " + std::to_string(got.changed);
  if (want.version != got.version) return "heights_version " + std::to_string(got.version);
  if (want.base_dirty != got.base_dirty) return "base tile dirty bits";
  if (want.stamps != got.stamps) return "ring tile stamps";
  if (want.snapshot_needed != got.snapshot_needed) return "snapshot_needed";
  if (memcmp(want.smudge, got.smudge, sizeof want.smudge) != 0) return "smudge point";
  if (want.status != got.status) return "status \"" + got.status + "\"";
  return "";
}

// A field 3 ft apart (not a power of two, as on the starter track), rolling
// with a little noise, partly shadowed.
float rolling(int i, int j) {
  // The noise is a hash of the position, so each build of the field is identical. The top 24 bits
  // convert to float exactly and give a value in [0, 2); the whole field stays between about -11
  // and 21.
  uint32_t k = (uint32_t)(i * 7919 + j * 104729);
  k ^= k >> 13;
  k *= 2654435761u;
  return 15 * sinf((float)i * 0.031f) * cosf((float)j * 0.047f) + (float)(k >> 8) / 16777216.0f * 2 + 4;
}

// One row of the table. The flag flat picks the field the case runs on, and strength is the
// exponent of two described at the brush step.
struct brush_case {
  const char* name;
  int mode, submode;
  double strength, focus, zoom;
  int radius;
  float x, z;         // the cursor, as fractions of the field
  float smudge[2];    // the smudge point, feet from the cursor
  bool flat, locked;
};

// Cursors near 0 or 1 push the box, the disc or the smudge trail over an edge, and negative
// strengths give the smallest disc and a partial gradient rate.
const brush_case CASES[] = {
    // name                      mode                        submode             str  focus zoom  rad  x      z      smudge     flat   locked
    {"raise whole field", MODE_RAISE, SUBMODE_ASSIGN, 5, 0.5, -2, 128, 0.5f, 0.5f, {0, 0}, false, false},
    {"raise flat", MODE_RAISE, SUBMODE_ASSIGN, 3, 0.5, -1, 128, 0.4f, 0.55f, {0, 0}, true, false},
    // Focus 1: full strength up to the rim, where a span cut too short shows.
    {"raise, hard rim", MODE_RAISE, SUBMODE_ASSIGN, 4, 1, -1, 128, 0.37f, 0.61f, {0, 0}, false, false},
    {"raise locked", MODE_RAISE, SUBMODE_ASSIGN, 3, 0.5, -1, 100, 0.5f, 0.5f, {0, 0}, false, true},
    {"lower at a corner", MODE_LOWER, SUBMODE_ASSIGN, 2, 0.25, 0, 128, 0.01f, 0.995f, {0, 0}, false, false},
    {"smooth disc of 32", MODE_SMOOTH, SUBMODE_ASSIGN, 5, 0.5, -1, 128, 0.5f, 0.5f, {0, 0}, false, false},
    {"smooth at an edge, raise only", MODE_SMOOTH, SUBMODE_RAISE_ONLY, 3, 0.3, 0, 128, 0.997f, 0.2f, {0, 0}, false, false},
    {"smooth of three, lower only", MODE_SMOOTH, SUBMODE_LOWER_ONLY, -1, 0, 1, 40, 0.3f, 0.002f, {0, 0}, false, false},
    {"smudge whole field", MODE_SMUDGE, SUBMODE_ASSIGN, 5, 0.5, -2, 128, 0.5f, 0.5f, {3, 4}, false, false},
    {"smudge out over an edge", MODE_SMUDGE, SUBMODE_ASSIGN, 4, 0.5, 0, 128, 0.01f, 0.02f, {-3, -4}, false, false},
    {"smudge along a row, lower only", MODE_SMUDGE, SUBMODE_LOWER_ONLY, 2, 0.5, -1, 128, 0.6f, 0.4f, {5, 0}, false, false},
    {"smudge short, raise only", MODE_SMUDGE, SUBMODE_RAISE_ONLY, 0, 0.8, 0, 90, 0.98f, 0.97f, {1, -7}, false, false},
    {"smudge, hard rim", MODE_SMUDGE, SUBMODE_ASSIGN, 3, 1, 0, 77, 0.52f, 0.33f, {-2, 6}, false, false},
    {"linear paint", MODE_GRADIENT_LINEAR_PAINT, SUBMODE_ASSIGN, 5, 0.5, -1, 128, 0.5f, 0.5f, {0, 0}, false, false},
    {"linear add, slow", MODE_GRADIENT_LINEAR_ADD, SUBMODE_ASSIGN, -2, 0.5, -1, 128, 0.45f, 0.5f, {0, 0}, false, false},
    {"radial paint, raise only", MODE_GRADIENT_RADIAL_PAINT, SUBMODE_RAISE_ONLY, 5, 0.2, -1, 128, 0.5f, 0.5f, {0, 0}, false, false},
    {"radial add, lower only", MODE_GRADIENT_RADIAL_ADD, SUBMODE_LOWER_ONLY, 1, 0.5, -2, 128, 0.5f, 0.5f, {0, 0}, false, false},
};

// The lighting is global, so it is saved and restored around each test.
class BrushExact : public EditorField {
 protected:
  track_lighting_record saved_lighting;
  void SetUp() override {
    EditorField::SetUp();
    saved_lighting = track_lighting;
    // A low sun from the side, so that every slope shows in the light.
    const float sun[3] = {0.48f, 0.6f, -0.64f};
    // The vector has unit length: 0.2304 + 0.36 + 0.4096 = 1. The three colour channels differ so
    // that a mix-up between them would show.
    memcpy(track_lighting.sun_vector, sun, sizeof sun);
    for (int c = 0; c < 3; c++) {
      track_lighting.sun_color[c] = 0.9f + 0.05f * (float)c;
      track_lighting.ambient[c] = 0.35f;
    }
  }
  void TearDown() override {
    // Undoes the thread count a test has set, so that it does not carry over into the next one.
    bike_world_set_threads(0);
    track_lighting = saved_lighting;
    EditorField::TearDown();
  }
  // A 513-sample field 3 ft apart, lit, with a ramp of lines and curves
  // across its middle; the reference heights are the field's, the heights
  // a first stroke's worth apart from them.
  void begin_field(bool flat) {
    t = terrain_test::make_field(8, 3.0f, [&](int i, int j) { return flat ? 10.0f : rolling(i, j); });
    const size_t n = (size_t)t->side * t->side;
    // 37 is odd, so the shadow values run through all 256 levels before repeating. They are set
    // before the relight below.
    for (size_t k = 0; k < n; k++) t->shadow[k] = flat ? 0 : (uint8_t)(k * 37 % 256);
    const size_t tiles = (size_t)1 << (2 * 8);
    t->tile_map = (uint8_t*)mem_alloc(tiles);
    memset(t->tile_map, 0, tiles);
    t->tile_type_count = 1;
    terrain_relight_area(t, 0, 0, t->side - 1, t->side - 1);
    editor_begin(nullptr, t);
    ASSERT_GE(editor_new_gradient(), 0);
    gradient* g = editor_selected_gradient();
    const float world = t->world_size;
    g->x0 = world * 0.3f;
    g->z0 = world * 0.42f;
    g->x1 = world * 0.71f;
    g->z1 = world * 0.58f;
    // The new gradient's own points are dropped, then seven are appended at equal steps of len /
    // 6.
    g->points.count = g->types.count = 0;
    const float len = hypotf(g->x1 - g->x0, g->z1 - g->z0);
    const float heights[] = {0, 12, 30, 24, 40, 8, 0};
    for (int p = 0; p < 7; p++) editor_gradient_append_point(g, len * (float)p / 6, heights[p], p % 3 != 0);
    // A first stroke so that heights and reference differ.
    for (size_t k = 0; k < n; k++)
      if (k % 5 == 0) t->heights[k] += (float)(k % 7) - 3;
  }
  void place(const brush_case& c) {
    editor_state.mode = c.mode;
    editor_panel.submode.current = c.submode;
    editor_panel.strength.value = c.strength;
    editor_panel.focus.value = c.focus;
    editor_panel.zoom.value = c.zoom;
    editor_panel.radius.value = c.radius;
    const float x = c.x * t->world_size, z = c.z * t->world_size;
    mouse_at(x, z);
    float cx, cz;
    // The cursor is read back rather than taken from x and z, so the smudge offset is measured
    // from the very point the brush step will use.
    editor_cursor_point(&cx, &cz);
    editor_state.smudge_point[0] = cx + c.smudge[0];
    editor_state.smudge_point[1] = cz + c.smudge[1];
    editor_state.tool_ticks = 0;
  }
  // The case twice in a row (the second application meets the first one's
  // heights), the cursor moved a little between them.
  void apply_twice(const brush_case& c, void (*step)()) {
    step();
    mouse_at(c.x * t->world_size + 7.3f, c.z * t->world_size - 5.1f);
    // Without this the counter would stand at 1 and the second step would return without doing
    // anything. The smudge point is left where the first application dragged it.
    editor_state.tool_ticks = 0;
    step();
  }
};

TEST_F(BrushExact, EveryModeLeavesWhatThePlainLoopLeavesForAnyThreadCount) {
  for (int flat = 0; flat < 2; flat++) {
    begin_field(flat != 0);
    // Every run of every case starts from this snapshot, which already holds the first stroke's
    // offsets.
    const outcome start = take(t);
    for (const brush_case& c : CASES) {
      if (c.flat != (flat != 0)) continue;
      put_back(t, start);
      t->locked = c.locked;
      place(c);
      apply_twice(c, plain_brush_step);
      const outcome want = take(t);
      // The case must show something: heights moved, unless locked.
      EXPECT_EQ(want.heights != start.heights, !c.locked) << c.name;
      for (int threads : {1, 3, 8}) {
        bike_world_set_threads(threads);
        // Heights, light and dirty marks are reset for each thread count; otherwise a run would
        // start from the previous one's result. place then resets the ticks and the smudge point.
        put_back(t, start);
        place(c);
        apply_twice(c, editor_brush_step);
        EXPECT_EQ(difference(want, take(t), t->side), "") << c.name << ", " << threads << " threads";
      }
      // The lock is not covered by put_back and is cleared by hand.
      t->locked = 0;
    }
    // The editor is closed before the terrain it works on is deleted.
    editor_end();
    terrain_test::delete_terrain(t);
    t = nullptr;
  }
}

// A large relight is lit on the worker threads, four vertices at a time
// inside the edges: every vertex as terrain_light_vertex lights it, over
// the whole field and over a box reaching past every edge.
TEST_F(BrushExact, RelightGivesEachVertexItsOwnLight) {
  begin_field(false);
  const int n = t->side;
  // Computed afresh, because begin_field shifts some heights after its own relight.
  std::vector<uint8_t> want((size_t)n * n * 3);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) terrain_light_vertex(t, i, j, &want[((size_t)j * n + i) * 3]);
  for (int threads : {1, 5}) {
    bike_world_set_threads(threads);
    // Clearing the light first makes a vertex that the relight misses stand out instead of keeping
    // an earlier correct value.
    memset(t->light, 0, want.size());
    terrain_relight_area(t, -20, -3, n + 40, n);
    EXPECT_EQ(memcmp(t->light, want.data(), want.size()), 0) << threads << " threads";
    // A narrow box: three columns, fewer than one group of four.
    memset(t->light, 0, want.size());
    // The bounds are inclusive, so this covers columns n - 3, n - 2 and n - 1; only those are
    // compared, as the rest were cleared.
    terrain_relight_area(t, n - 3, 0, n - 1, n - 1);
    for (int j = 0; j < n; j++)
      for (int i = n - 3; i < n; i++)
        ASSERT_EQ(memcmp(t->light + ((size_t)j * n + i) * 3, &want[((size_t)j * n + i) * 3], 3), 0)
            << "(" << i << ", " << j << ") " << threads << " threads";
  }
}

}  // namespace
