// The editor's height tools: the Raise, Lower, Smooth and Smudge brushes,
// Snap, the four gradient brushes, and the gradient ramps with their
// height profiles (placement, profile editing, Set From Terrain).
// Every application is measured against reference_heights, the heights of
// the last undo snapshot, so one stroke moves a vertex at most by the
// brush's target however long the button is held. An application's rows
// are worked on the physics' worker threads, to the bit as one loop would.
// Every ramp and point enters the list through one guard
// (editor_ramp_refusal), the "edinfo" reader's too: the list never holds what the reader would
// refuse, so what the editor saves comes back as saved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bike/world_step.h"
#include "editor/editor_state.h"
#include "platform/norl.h"
#include "track/terrain.h"

// ---- the gradient list

gradient* editor_selected_gradient() {
  const int k = editor_state.selected_gradient;
  if (k < 0 || k >= editor_state.gradients.count) return nullptr;
  return (gradient*)editor_state.gradients.data + k;
}

static gradient_point* points_of(gradient* g) { return (gradient_point*)g->points.data; }
static uint8_t* types_of(gradient* g) { return (uint8_t*)g->types.data; }
static float length_of(const gradient* g) { return hypotf(g->x1 - g->x0, g->z1 - g->z0); }

// ---- the guard in front of the ramp list

static float reach_of(float v) { return std::isfinite(v) ? fabsf(v) : INFINITY; }

static float ends_reach(float x0, float z0, float x1, float z1) {
  return fmaxf(fmaxf(reach_of(x0), reach_of(z0)), fmaxf(reach_of(x1), reach_of(z1)));
}

// The farthest of a ramp's ends, distances and heights from 0.
static float ramp_reach(const gradient* g) {
  float far = ends_reach(g->x0, g->z0, g->x1, g->z1);
  const gradient_point* p = (const gradient_point*)g->points.data;
  for (int k = 0; k < g->points.count; k++) far = fmaxf(far, fmaxf(reach_of(p[k].distance), reach_of(p[k].height)));
  return far;
}

int64_t editor_ramp_points_total() {
  const gradient* list = (const gradient*)editor_state.gradients.data;
  int64_t n = 0;
  for (int k = 0; k < editor_state.gradients.count; k++) n += list[k].points.count;
  return n;
}

int editor_ramp_refusal(int index, int64_t points, float farthest, int64_t elsewhere) {
  if (index >= editor_state.gradients.count && editor_state.gradients.count >= CAP_RAMPS) return RAMP_PAST_RAMPS;
  if (points > CAP_RAMP_POINTS) return RAMP_PAST_POINTS;
  if (elsewhere + points > CAP_RAMP_POINTS_TOTAL) return RAMP_PAST_ALL_POINTS;
  if (!(farthest <= (float)CAP_RAMP_FEET)) return RAMP_OUT_OF_REACH;
  return RAMP_FITS;
}

void editor_ramp_refusal_text(int refusal, char* out, int size) {
  switch (refusal) {
    case RAMP_PAST_RAMPS: snprintf(out, (size_t)size, "Too many gradients (at most %d)", (int)CAP_RAMPS); break;
    case RAMP_PAST_POINTS:
      snprintf(out, (size_t)size, "Too many points in one gradient (at most %d)", (int)CAP_RAMP_POINTS);
      break;
    case RAMP_PAST_ALL_POINTS:
      snprintf(out, (size_t)size, "Too many gradient points (at most %d in all)", (int)CAP_RAMP_POINTS_TOTAL);
      break;
    case RAMP_OUT_OF_REACH: snprintf(out, (size_t)size, "Gradient too far out (at most %d ft)", (int)CAP_RAMP_FEET); break;
    default: snprintf(out, (size_t)size, "%s", ""); break;
  }
}

// The guard for the editor's own edits: ramp `index` (the list's count: a
// new one) to hold `points` points, its ends and points reaching `farthest`
// ft. A refusal is shown in the status row and changes nothing.
static int ramp_fits(int index, int64_t points, float farthest) {
  const gradient* g = index < editor_state.gradients.count ? (const gradient*)editor_state.gradients.data + index : nullptr;
  const int64_t elsewhere = editor_ramp_points_total() - (g ? g->points.count : 0);
  const int refusal = editor_ramp_refusal(index, points, farthest, elsewhere);
  if (refusal == RAMP_FITS) return 1;
  char text[128];
  editor_ramp_refusal_text(refusal, text, sizeof text);
  editor_set_status(text);
  return 0;
}

// Appends a ramp with no points and selects it; the caller has asked the
// guard.
static gradient* append_ramp(float x0, float z0, float x1, float z1) {
  gradient g = {};
  g.x0 = x0;
  g.z0 = z0;
  g.x1 = x1;
  g.z1 = z1;
  array_init(&g.points, sizeof(gradient_point));
  array_init(&g.types, 1);
  // The list is sized when the editor opens; an edinfo read before that
  // (as the file readers' checks do) must not append to a list of
  // zero-byte elements and write past it.
  if (editor_state.gradients.element_size != (int)sizeof(gradient)) {
    array_free(&editor_state.gradients);
    array_init(&editor_state.gradients, sizeof(gradient));
  }
  array_append(&editor_state.gradients, &g);
  editor_state.selected_gradient = editor_state.gradients.count - 1;
  editor_state.selected_point = -1;
  return editor_selected_gradient();
}

int editor_add_gradient(const gradient* shape, int64_t elsewhere) {
  const int refusal =
      editor_ramp_refusal(editor_state.gradients.count, shape->points.count, ramp_reach(shape), elsewhere);
  if (refusal != RAMP_FITS) return refusal;
  gradient* g = append_ramp(shape->x0, shape->z0, shape->x1, shape->z1);
  const gradient_point* p = (const gradient_point*)shape->points.data;
  const uint8_t* t = (const uint8_t*)shape->types.data;
  for (int k = 0; k < shape->points.count; k++) editor_gradient_append_point(g, p[k].distance, p[k].height, t[k]);
  return RAMP_FITS;
}

void editor_gradient_append_point(gradient* g, float distance, float height, int type) {
  const gradient_point p = {distance, height};
  const uint8_t t = (uint8_t)(type ? SEGMENT_CURVE : SEGMENT_LINE);
  array_append(&g->points, &p);
  array_append(&g->types, &t);
}

static int insert_point(gradient* g, int at, float distance, float height, int type) {
  // The ramp's other points already fit: only the new one's reach is asked.
  if (!ramp_fits(editor_state.selected_gradient, (int64_t)g->points.count + 1,
                 fmaxf(reach_of(distance), reach_of(height))))
    return 0;
  editor_gradient_append_point(g, distance, height, type);
  gradient_point* p = points_of(g);
  uint8_t* t = types_of(g);
  const int n = g->points.count;
  memmove(p + at + 1, p + at, sizeof *p * (size_t)(n - 1 - at));
  memmove(t + at + 1, t + at, (size_t)(n - 1 - at));
  p[at] = gradient_point{distance, height};
  t[at] = (uint8_t)type;
  return 1;
}

static void delete_point(gradient* g, int at) {
  const int n = g->points.count;
  memmove(points_of(g) + at, points_of(g) + at + 1, sizeof(gradient_point) * (size_t)(n - 1 - at));
  memmove(types_of(g) + at, types_of(g) + at + 1, (size_t)(n - 1 - at));
  g->points.count--;
  g->types.count--;
}

void editor_reset_profile() {
  gradient* g = editor_selected_gradient();
  if (!g) return;
  // A ramp read with fewer points grows to two, and its length is a distance.
  if (!ramp_fits(editor_state.selected_gradient, 2, fmaxf(ends_reach(g->x0, g->z0, g->x1, g->z1), length_of(g)))) return;
  g->points.count = 0;
  g->types.count = 0;
  editor_gradient_append_point(g, 0, 0, SEGMENT_LINE);
  editor_gradient_append_point(g, length_of(g), 0, SEGMENT_LINE);
  editor_state.selected_point = -1;
}

int editor_new_gradient() {
  int w, h;
  editor_window_size(&w, &h);
  float x, z;
  editor_screen_to_map(w / 2, h / 2, &x, &z);
  if (!ramp_fits(editor_state.gradients.count, 2, fmaxf(ends_reach(x, z, x + 50, z), 50))) return -1;
  append_ramp(x, z, x + 50, z);
  editor_reset_profile();
  return editor_state.selected_gradient;
}

void editor_copy_gradient() {
  const gradient* from = editor_selected_gradient();
  if (!from) {
    editor_set_status("No gradient selected");
    return;
  }
  const float dx = from->x1 - from->x0, dz = from->z1 - from->z0, len = hypotf(dx, dz);
  // A ramp of no length has no side; its copy lands 10 ft along +x.
  const float ox = len > 0 ? 10 * dz / len : 10, oz = len > 0 ? -10 * dx / len : 0;
  // The copy's points are read from the source's own arrays, which stay
  // where they are when the list grows.
  gradient copy = *from;
  copy.x0 = from->x0 + ox;
  copy.z0 = from->z0 + oz;
  copy.x1 = from->x1 + ox;
  copy.z1 = from->z1 + oz;
  const int refusal = editor_add_gradient(&copy, editor_ramp_points_total());
  if (refusal == RAMP_FITS) return;
  char text[128];
  editor_ramp_refusal_text(refusal, text, sizeof text);
  editor_set_status(text);
}

void editor_segment_type_changed() {
  gradient* g = editor_selected_gradient();
  const int k = editor_state.selected_point;
  if (!g || k < 0 || k >= g->points.count) return;
  types_of(g)[k] = (uint8_t)editor_panel.segment_type.current;
}

void editor_free_gradients() {
  gradient* list = (gradient*)editor_state.gradients.data;
  for (int k = 0; k < editor_state.gradients.count; k++) {
    array_free(&list[k].points);
    array_free(&list[k].types);
  }
  array_free(&editor_state.gradients);
  editor_state.gradients.capacity = editor_state.gradients.count = 0;
  editor_state.selected_gradient = editor_state.selected_point = -1;
}

// ---- the profile of the selected gradient

// Slope of segment k; a segment of no length is flat.
static float segment_slope(const gradient* g, int k) {
  const gradient_point* p = (const gradient_point*)g->points.data;
  const float dd = p[k + 1].distance - p[k].distance;
  return dd != 0 ? (p[k + 1].height - p[k].height) / dd : 0.0f;
}

float gradient_slope(int i) {
  gradient* g = editor_selected_gradient();
  if (!g || g->points.count < 2) return 0;
  const int n = g->points.count;
  const uint8_t* t = types_of(g);
  if (i < 1) return segment_slope(g, 0);
  if (i >= n - 1) return segment_slope(g, n - 2);
  if (t[i - 1] == SEGMENT_LINE) return segment_slope(g, i - 1);
  if (t[i] == SEGMENT_LINE) return segment_slope(g, i);
  return (segment_slope(g, i - 1) + segment_slope(g, i)) / 2;
}

float gradient_hermite(int i, float t) {
  gradient* g = editor_selected_gradient();
  if (!g || i < 0 || i >= g->points.count) return 0;
  const gradient_point* p = points_of(g);
  if (i >= g->points.count - 1) return p[i].height;
  const float h0 = p[i].height, h1 = p[i + 1].height, L = p[i + 1].distance - p[i].distance;
  const float m0 = gradient_slope(i) * L, m1 = gradient_slope(i + 1) * L;
  return h0 + m0 * t + (3 * (h1 - h0) - 2 * m0 - m1) * t * t + (2 * (h0 - h1) + m0 + m1) * t * t * t;
}

// Which segment holds a distance, found by a search instead of a walk over
// the points: a brush step asks for every vertex of its footprint, and a
// ramp may hold tens of thousands of points. The points of a file need not
// lie in order, so the segments are cut at every end into elementary
// spans, each owned by the first segment that covers it: the one the rule's
// walk from the first point would find.
struct profile_index {
  std::vector<float> cuts;   // the ends of every segment that has a length, ascending, each once
  std::vector<int> segment;  // per span [cuts[k], cuts[k + 1]): its segment, or -1
};

static void index_profile(const gradient* g, profile_index* x) {
  const gradient_point* p = (const gradient_point*)g->points.data;
  const int n = g->points.count;
  x->cuts.clear();
  for (int i = 0; i + 1 < n; i++)
    if (p[i].distance < p[i + 1].distance) {
      x->cuts.push_back(p[i].distance);
      x->cuts.push_back(p[i + 1].distance);
    }
  std::sort(x->cuts.begin(), x->cuts.end());
  x->cuts.erase(std::unique(x->cuts.begin(), x->cuts.end()), x->cuts.end());
  const size_t spans = x->cuts.empty() ? 0 : x->cuts.size() - 1;
  x->segment.assign(spans, -1);
  // next[k]: the first span from k on without an owner (spans = none), so
  // each span is given its owner once.
  std::vector<size_t> next(spans + 1);
  for (size_t k = 0; k <= spans; k++) next[k] = k;
  auto free_from = [&](size_t k) {
    size_t r = k;
    while (next[r] != r) r = next[r];
    while (next[k] != r) {
      const size_t up = next[k];
      next[k] = r;
      k = up;
    }
    return r;
  };
  for (int i = 0; i + 1 < n; i++) {
    if (!(p[i].distance < p[i + 1].distance)) continue;
    const size_t a = (size_t)(std::lower_bound(x->cuts.begin(), x->cuts.end(), p[i].distance) - x->cuts.begin());
    const size_t b = (size_t)(std::lower_bound(x->cuts.begin(), x->cuts.end(), p[i + 1].distance) - x->cuts.begin());
    for (size_t k = free_from(a); k < b; k = free_from(k)) {
      x->segment[k] = i;
      next[k] = k + 1;
    }
  }
}

static float profile_height(const gradient* g, const profile_index& x, float d) {
  if (g->points.count < 1) return 0;
  const gradient_point* p = (const gradient_point*)g->points.data;
  const uint8_t* types = (const uint8_t*)g->types.data;
  const int n = g->points.count;
  if (d < p[0].distance) return p[0].height;
  const size_t k = (size_t)(std::upper_bound(x.cuts.begin(), x.cuts.end(), d) - x.cuts.begin());
  const int i = k >= 1 && k - 1 < x.segment.size() ? x.segment[k - 1] : -1;
  if (i < 0) return p[n - 1].height;
  const float t = (d - p[i].distance) / (p[i + 1].distance - p[i].distance);
  if (types[i] == SEGMENT_CURVE) return gradient_hermite(i, t);
  return p[i].height + (p[i + 1].height - p[i].height) * t;
}

float gradient_profile_height(float d) {
  gradient* g = editor_selected_gradient();
  if (!g) return 0;
  profile_index x;
  index_profile(g, &x);
  return profile_height(g, x, d);
}

// The ramp's unit axis; zero for a ramp of no length.
static void axis_of(const gradient* g, float* ex, float* ez) {
  const float len = length_of(g);
  *ex = len > 0 ? (g->x1 - g->x0) / len : 0;
  *ez = len > 0 ? (g->z1 - g->z0) / len : 0;
}

static float linear_height(const gradient* g, const profile_index& x, float px, float pz) {
  float ex, ez;
  axis_of(g, &ex, &ez);
  return profile_height(g, x, (px - g->x0) * ex + (pz - g->z0) * ez);
}

static float radial_height(const gradient* g, const profile_index& x, float px, float pz) {
  float ex, ez;
  axis_of(g, &ex, &ez);
  const float dx = px - g->x0, dz = pz - g->z0, along = dx * ex + dz * ez;
  if (along >= 0) return profile_height(g, x, hypotf(dx, dz));
  return profile_height(g, x, hypotf(dx - ex * along, dz - ez * along));
}

float gradient_linear_height(float x, float z) {
  gradient* g = editor_selected_gradient();
  if (!g) return 0;
  profile_index index;
  index_profile(g, &index);
  return linear_height(g, index, x, z);
}

float gradient_radial_height(float x, float z) {
  gradient* g = editor_selected_gradient();
  if (!g) return 0;
  profile_index index;
  index_profile(g, &index);
  return radial_height(g, index, x, z);
}

// ---- the reference heights simplified to quadtree levels

static float reference_at(int i, int j) {
  const terrain* t = editor_state.terrain;
  const int n = t->side;
  return editor_state.reference_heights[(size_t)editor_clamp(j, 0, n - 1) * n + editor_clamp(i, 0, n - 1)];
}

// Planar interpolation over blocks of b vertices at vertex position (u, v),
// the blocks split along the terrain's own diagonals.
static float block_height(int b, float u, float v) {
  const int i0 = (int)floorf(u / (float)b) * b, j0 = (int)floorf(v / (float)b) * b;
  const float fx = (u - (float)i0) / (float)b, fz = (v - (float)j0) / (float)b;
  const float h00 = reference_at(i0, j0), h10 = reference_at(i0 + b, j0);
  const float h01 = reference_at(i0, j0 + b), h11 = reference_at(i0 + b, j0 + b);
  if (((i0 / b + j0 / b) & 1) == 0) {
    if (fz <= fx) return h00 + fx * (h10 - h00) + fz * (h11 - h10);
    return h00 + fz * (h01 - h00) + fx * (h11 - h01);
  }
  if (fx + fz <= 1.0f) return h00 + fx * (h10 - h00) + fz * (h01 - h00);
  return h11 + (1.0f - fx) * (h01 - h11) + (1.0f - fz) * (h10 - h11);
}

static int block_of_level(int level) {
  const int n = editor_state.terrain->size_exp;
  const int shift = editor_clamp(n - level, 0, n + 1);
  return 1 << shift;
}

float editor_coarse_height(int level, int i, int j) {
  if (!editor_state.terrain || !editor_state.reference_heights) return 0;
  const int side = editor_state.terrain->side;
  return block_height(block_of_level(level), (float)editor_clamp(i, 0, side - 1), (float)editor_clamp(j, 0, side - 1));
}

float editor_reference_height(int level, float x, float z) {
  const terrain* t = editor_state.terrain;
  if (!t || !editor_state.reference_heights) return 0;
  const float last = (float)(t->side - 1);
  float u = x / t->spacing, v = z / t->spacing;
  u = std::isfinite(u) ? (u < 0 ? 0 : u > last ? last : u) : 0;
  v = std::isfinite(v) ? (v < 0 ? 0 : v > last ? last : v) : 0;
  return block_height(block_of_level(level), u, v);
}

// ---- brushes

// Smudge samples every half cell up to 2^Strength cells, Strength being
// at most 5.
enum { SMUDGE_MAX_SAMPLES = 2 * 32 + 1 };
// Vertices (times their cost) in one band of a brush's rows: a band is
// worth waking a thread for.
enum { BRUSH_BAND_WORK = 1 << 15 };

static float strength_factor() { return powf(2.0f, (float)editor_panel.strength.value); }

// k >= 0 with spacing x 2^k reaching 2^Strength.
static int snap_exponent() {
  const terrain* t = editor_state.terrain;
  const float s = strength_factor();
  int k = 0;
  while (k < t->size_exp + 1 && t->spacing * (float)(1 << k) < s) k++;
  return k;
}

float editor_snap_side() {
  const terrain* t = editor_state.terrain;
  return t ? t->spacing * (float)(1 << snap_exponent()) : 1.0f;
}

static void store_height(terrain* t, int i, int j, float value) {
  if (t->locked) return;
  t->heights_changed = 1;
  if (value > t->max_height) t->max_height = value;
  if (value < t->min_height) t->min_height = value;
  t->heights[(size_t)j * t->side + i] = value;
}

static void finish_application(terrain* t, int i0, int j0, int i1, int j1) {
  editor_area_edited(i0, j0, i1, j1);  // before the relight: the undo ring keeps the light it had
  editor_state.snapshot_needed = 1;
  editor_set_status("Update needed!");
  terrain_relight_area(t, i0, j0, i1, j1);
  t->heights_version++;
}

// ---- one application of a brush, its rows spread over the worker threads
//
// Each vertex of the footprint reads only the reference heights and its own
// height and writes only its own height, so the rows are worked on side by
// side in bands; what the application widens (the height range, the
// changed flag) is gathered per band and taken in band order, as the rows
// would have widened it one after the other. Every float expression is the
// one the single loop had, in the same order (several vertices at once
// where the processor's vector unit does the same operations lane by lane):
// the result is the same to the bit for any number of threads.

// The disc of Smooth: its half widths for |L| = 0 .. I-1, computed once
// an application.
struct smooth_disc {
  int radius;             // I
  std::vector<int> half;  // half widths for |L| = 0 .. I-1
  int widest;
  int samples;

  void setup(int I) {
    radius = I;
    half.resize((size_t)I);
    samples = 0;
    widest = 0;
    for (int L = 0; L < I; L++) {
      half[(size_t)L] = (int)sqrtf((float)(I * I - L * L));
      samples += (L == 0 ? 1 : 2) * (2 * half[(size_t)L] + 1);
      widest = std::max(widest, half[(size_t)L]);
    }
  }
};

// What the height range and the changed flag take from one band of rows.
struct brush_band {
  int changed;
  float lo, hi;
};

// One application's settings and tables, read by every band.
struct brush_application {
  terrain* t;
  const float* reference;
  int mode, submode, gradient_brush, N, i0, i1, j0, j1;
  float x, z, R, F, s, c, k_rate;
  int rows_per_band;
  smooth_disc disc;
  // Smudge: the samples' offsets t x D along the smudge direction.
  int smudge_count;
  float smudge_dx[SMUDGE_MAX_SAMPLES], smudge_dz[SMUDGE_MAX_SAMPLES];
  float last;  // the last vertex index, as a float
  // The gradient brushes: the ramp, its segment index and its unit axis.
  const gradient* ramp;
  const profile_index* ramp_index;
  float ex, ez;
  std::vector<brush_band> bands;
};

// A band's scratch rows, kept from row to row.
struct brush_scratch {
  std::vector<float> distance, smudge, smooth;  // per column from i0
  std::vector<const float*> rows;               // Smooth: the disc's rows, clamped
};

// Smooth's disc means along ROWS neighbouring rows from row j, for every
// column i0 .. i1 into out (row after row): a full sum at the first column,
// then one subtraction and one addition per disc row for each next column,
// touched or not, since a sum's rounding follows its history. Rows and
// columns beyond the grid repeat the edge values. The rows' sums are
// independent chains, slid side by side so that none waits on its own last
// addition.
template <int ROWS>
static void smooth_means(const brush_application& a, int j, brush_scratch* scratch, float* out) {
  const smooth_disc& disc = a.disc;
  const int I = disc.radius, N = a.N, widest = disc.widest;
  const int* half = disc.half.data();
  const size_t width = (size_t)(a.i1 - a.i0 + 1);
  // rows[m + I - 1]: the reference row j + m, clamped, m = -(I-1) .. I-1 + ROWS-1.
  scratch->rows.resize((size_t)(2 * I - 1 + ROWS - 1));
  for (int m = -(I - 1); m < I + ROWS - 1; m++)
    scratch->rows[(size_t)(m + I - 1)] = a.reference + (size_t)editor_clamp(j + m, 0, N - 1) * N;
  const float* const* rows = scratch->rows.data();
  double sum[ROWS];
  for (int r = 0; r < ROWS; r++) {
    sum[r] = 0;
    for (int L = -(I - 1); L < I; L++) {
      const int w = half[abs(L)];
      const float* p = rows[r + L + I - 1];
      for (int c = -w; c <= w; c++) sum[r] += p[editor_clamp(a.i0 + c, 0, N - 1)];
    }
    out[(size_t)r * width] = (float)(sum[r] / disc.samples);
  }
  for (int i = a.i0 + 1; i <= a.i1; i++) {
    if (i - 1 - widest >= 0 && i + widest <= N - 1) {
      for (int L = -(I - 1); L < I; L++) {
        const int w = half[abs(L)];
        for (int r = 0; r < ROWS; r++) {
          const float* p = rows[r + L + I - 1];
          const float step = p[i + w] - p[i - 1 - w];
          sum[r] += step;
        }
      }
    } else {
      for (int L = -(I - 1); L < I; L++) {
        const int w = half[abs(L)];
        const int in = editor_clamp(i + w, 0, N - 1), out_of = editor_clamp(i - 1 - w, 0, N - 1);
        for (int r = 0; r < ROWS; r++) {
          const float* p = rows[r + L + I - 1];
          const float step = p[in] - p[out_of];
          sum[r] += step;
        }
      }
    }
    for (int r = 0; r < ROWS; r++) out[(size_t)r * width + (size_t)(i - a.i0)] = (float)(sum[r] / disc.samples);
  }
}

// One sample of editor_reference_height at full resolution, at a vertex
// position (u, v) with 0 <= u, v < last: no clamp changes anything there.
static inline float inner_sample(const float* reference, int N, float u, float v) {
  const int i0 = (int)u, j0 = (int)v;  // floor, u and v being at least 0
  const float fx = u - (float)i0, fz = v - (float)j0;
  const float* p = reference + (size_t)j0 * N + i0;
  const float h00 = p[0], h10 = p[1], h01 = p[N], h11 = p[N + 1];
  if (((i0 + j0) & 1) == 0) {
    if (fz <= fx) return h00 + fx * (h10 - h00) + fz * (h11 - h10);
    return h00 + fz * (h01 - h00) + fx * (h11 - h01);
  }
  if (fx + fz <= 1.0f) return h00 + fx * (h10 - h00) + fz * (h01 - h00);
  return h11 + (1.0f - fx) * (h01 - h11) + (1.0f - fz) * (h10 - h11);
}

static inline int inside(float u, float last) { return u >= 0 && u < last; }

#if defined(__SSE2__)
static inline __m128 pick(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
#endif

// Smudge's target at one vertex: the mean of its samples along the smudge
// direction.
static float smudge_target(const brush_application& a, float vx, float vz, float r) {
  const int n = a.smudge_count;
  if (!n) return r;
  const float c = a.c, last = a.last;
  double sum = 0;
  // The samples lie in order along a segment, so when both of its ends
  // sample inside the field every sample does.
  if (inside((vx + a.smudge_dx[0]) / c, last) && inside((vz + a.smudge_dz[0]) / c, last) &&
      inside((vx + a.smudge_dx[n - 1]) / c, last) && inside((vz + a.smudge_dz[n - 1]) / c, last)) {
    for (int k = 0; k < n; k++)
      sum += inner_sample(a.reference, a.N, (vx + a.smudge_dx[k]) / c, (vz + a.smudge_dz[k]) / c);
  } else {
    const int level = a.t->size_exp;
    for (int k = 0; k < n; k++) sum += editor_reference_height(level, vx + a.smudge_dx[k], vz + a.smudge_dz[k]);
  }
  return (float)(sum / n);
}

// Smudge's targets for the columns lo .. hi of row j that the brush does
// not skip (distance[i - i0] not at least R), into out[i - i0].
static void smudge_targets(const brush_application& a, int j, int lo, int hi, const float* distance, float* out) {
  const float c = a.c, vz = (float)j * c;
  const float* reference = a.reference;
  int i = lo;
#if defined(__SSE2__)
  // Four neighbouring vertices at once, lane by lane, when their samples
  // all lie inside the field. The samples' rows are the same for the four.
  const int n = a.smudge_count, N = a.N;
  if (n > 0 && inside((vz + a.smudge_dz[0]) / c, a.last) && inside((vz + a.smudge_dz[n - 1]) / c, a.last)) {
    int row[SMUDGE_MAX_SAMPLES];
    float fz[SMUDGE_MAX_SAMPLES], rest[SMUDGE_MAX_SAMPLES];  // rest: 1 - fz
    for (int k = 0; k < n; k++) {
      const float v = (vz + a.smudge_dz[k]) / c;
      row[k] = (int)v;
      fz[k] = v - (float)row[k];
      rest[k] = 1.0f - fz[k];
    }
    const __m128 C = _mm_set1_ps(c), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), last = _mm_set1_ps(a.last);
    const __m128i odd = _mm_set1_epi32(1);
    for (; i + 3 <= hi; i += 4) {
      const float* d = distance + (i - a.i0);
      if (d[0] >= a.R && d[1] >= a.R && d[2] >= a.R && d[3] >= a.R) continue;
      const __m128 vx = _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3)), C);
      const __m128 u0 = _mm_div_ps(_mm_add_ps(vx, _mm_set1_ps(a.smudge_dx[0])), C);
      const __m128 u1 = _mm_div_ps(_mm_add_ps(vx, _mm_set1_ps(a.smudge_dx[n - 1])), C);
      const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u0, zero), _mm_cmplt_ps(u0, last)),
                                   _mm_and_ps(_mm_cmpge_ps(u1, zero), _mm_cmplt_ps(u1, last)));
      if (_mm_movemask_ps(in) != 15) {
        for (int l = 0; l < 4; l++)
          if (!(d[l] >= a.R)) out[i + l - a.i0] = smudge_target(a, (float)(i + l) * c, vz, reference[(size_t)j * N + i + l]);
        continue;
      }
      // The columns first, then the heights: two short chains of work the
      // processor overlaps better than one long one.
      alignas(16) int cols[SMUDGE_MAX_SAMPLES][4];
      alignas(16) float fxs[SMUDGE_MAX_SAMPLES][4];
      for (int k = 0; k < n; k++) {
        const __m128 u = _mm_div_ps(_mm_add_ps(vx, _mm_set1_ps(a.smudge_dx[k])), C);
        const __m128i col = _mm_cvttps_epi32(u);  // floor, u being at least 0
        _mm_store_si128((__m128i*)cols[k], col);
        _mm_store_ps(fxs[k], _mm_sub_ps(u, _mm_cvtepi32_ps(col)));
      }
      __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
      for (int k = 0; k < n; k++) {
        const int* at = cols[k];
        const __m128i col = _mm_load_si128((const __m128i*)at);
        const __m128 fx = _mm_load_ps(fxs[k]);
        const __m128 FZ = _mm_set1_ps(fz[k]);
        const float* p = reference + (size_t)row[k] * N;
        const float* q = p + N;
        // Each lane's two neighbouring heights of a row in one load.
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(zero, (const __m64*)(p + at[0])), (const __m64*)(p + at[1]));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(zero, (const __m64*)(p + at[2])), (const __m64*)(p + at[3]));
        const __m128 q01 = _mm_loadh_pi(_mm_loadl_pi(zero, (const __m64*)(q + at[0])), (const __m64*)(q + at[1]));
        const __m128 q23 = _mm_loadh_pi(_mm_loadl_pi(zero, (const __m64*)(q + at[2])), (const __m64*)(q + at[3]));
        const __m128 h00 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 h10 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 h01 = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 h11 = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1));
        // Both triangles of both diagonals, then each lane takes its own.
        // The two lower triangles begin alike: h00 + fx (h10 - h00).
        const __m128 even = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_and_si128(_mm_add_epi32(col, _mm_set1_epi32(row[k])), odd), _mm_setzero_si128()));
        const __m128 start = _mm_add_ps(h00, _mm_mul_ps(fx, _mm_sub_ps(h10, h00)));
        const __m128 low = _mm_add_ps(start, _mm_mul_ps(FZ, pick(even, _mm_sub_ps(h11, h10), _mm_sub_ps(h01, h00))));
        const __m128 even_high = _mm_add_ps(_mm_add_ps(h00, _mm_mul_ps(FZ, _mm_sub_ps(h01, h00))),
                                            _mm_mul_ps(fx, _mm_sub_ps(h11, h01)));
        const __m128 odd_high = _mm_add_ps(_mm_add_ps(h11, _mm_mul_ps(_mm_sub_ps(one, fx), _mm_sub_ps(h01, h11))),
                                           _mm_mul_ps(_mm_set1_ps(rest[k]), _mm_sub_ps(h10, h11)));
        const __m128 in_low = pick(even, _mm_cmple_ps(FZ, fx), _mm_cmple_ps(_mm_add_ps(fx, FZ), one));
        const __m128 h = pick(in_low, low, pick(even, even_high, odd_high));
        sum01 = _mm_add_pd(sum01, _mm_cvtps_pd(h));
        sum23 = _mm_add_pd(sum23, _mm_cvtps_pd(_mm_movehl_ps(h, h)));
      }
      alignas(16) double sums[4];
      _mm_store_pd(sums, sum01);
      _mm_store_pd(sums + 2, sum23);
      for (int l = 0; l < 4; l++)
        if (!(d[l] >= a.R)) out[i + l - a.i0] = (float)(sums[l] / n);
    }
  }
#endif
  for (; i <= hi; i++)
    if (!(distance[i - a.i0] >= a.R)) out[i - a.i0] = smudge_target(a, (float)i * c, vz, reference[(size_t)j * a.N + i]);
}

static float ramp_linear(const brush_application& a, float px, float pz) {
  const gradient* g = a.ramp;
  return profile_height(g, *a.ramp_index, (px - g->x0) * a.ex + (pz - g->z0) * a.ez);
}

static float ramp_radial(const brush_application& a, float px, float pz) {
  const gradient* g = a.ramp;
  const float dx = px - g->x0, dz = pz - g->z0, along = dx * a.ex + dz * a.ez;
  if (along >= 0) return profile_height(g, *a.ramp_index, hypotf(dx, dz));
  return profile_height(g, *a.ramp_index, hypotf(dx - a.ex * along, dz - a.ez * along));
}

// The columns of a row dz from the cursor that may lie inside the brush: a
// bound a little wider than the disc, so that the distance test alone
// decides.
static void row_span(const brush_application& a, float dz, int* lo, int* hi) {
  *lo = a.i0;
  *hi = a.i1;
  const double R = a.R, b = dz, c = a.c, x = a.x;
  const double reach = R * R * (1 + 1e-5) - b * b;
  if (!(reach >= 0) || !std::isfinite(reach) || !(c > 0)) return;
  // Room for the roundings of the distance and of the vertex positions.
  const double w = sqrt(reach) + 1e-5 * (fabs(x) + R + (double)a.N * c) + c;
  const double first = floor((x - w) / c) - 1, after = ceil((x + w) / c) + 1;
  if (first > *lo && first <= *hi) *lo = (int)first;
  if (after < *hi && after >= *lo) *hi = (int)after;
}

// Row j of the footprint; smooth: the row's disc means from column i0.
static void brush_row(const brush_application& a, int j, brush_band* band, brush_scratch* scratch, const float* smooth) {
  terrain* t = a.t;
  const int N = a.N;
  const float c = a.c, x = a.x, z = a.z, R = a.R, F = a.F, s = a.s;
  const float vz = (float)j * c;
  // The distance is never below either of its sides: the whole row lies
  // outside the brush.
  if (fabsf(vz - z) >= R) return;
  int lo, hi;
  row_span(a, vz - z, &lo, &hi);
  // Per column from i0.
  float* distance = scratch->distance.data();
  for (int i = lo; i <= hi; i++) distance[i - a.i0] = hypotf((float)i * c - x, vz - z);
  float* smudge = scratch->smudge.data();
  if (a.mode == MODE_SMUDGE) smudge_targets(a, j, lo, hi, distance, smudge);
  const float* reference = a.reference + (size_t)j * N;
  float* heights = t->heights + (size_t)j * N;
  for (int i = lo; i <= hi; i++) {
    const float vx = (float)i * c;
    const float d = distance[i - a.i0];
    const float r = reference[i];
    if (d >= R) continue;
    float w = 1;
    if (d >= F) {
      const float q = (d - F) / (R - F);
      w = 2 * q * q * q - 3 * q * q + 1;
    }
    float target = r;
    switch (a.mode) {
      case MODE_RAISE: target = r + s; break;
      case MODE_LOWER: target = r - s; break;
      case MODE_SMOOTH: target = smooth[i - a.i0]; break;
      case MODE_SMUDGE: target = smudge[i - a.i0]; break;
      case MODE_GRADIENT_LINEAR_PAINT: target = a.ramp ? ramp_linear(a, vx, vz) : 0; break;
      case MODE_GRADIENT_LINEAR_ADD: target = r + (a.ramp ? ramp_linear(a, vx, vz) : 0); break;
      case MODE_GRADIENT_RADIAL_PAINT: target = a.ramp ? ramp_radial(a, vx, vz) : 0; break;
      case MODE_GRADIENT_RADIAL_ADD: target = r + (a.ramp ? ramp_radial(a, vx, vz) : 0); break;
      default: break;
    }
    float n = r + (target - r) * w;
    const float h = heights[i];
    if (!(fabsf(n - r) > fabsf(h - r))) continue;
    if (a.gradient_brush) {
      const float moved = h + (n - r) * a.k_rate;
      n = n > r ? fminf(n, moved) : fmaxf(n, moved);
    }
    if (a.submode == SUBMODE_RAISE_ONLY) n = fmaxf(n, r);
    if (a.submode == SUBMODE_LOWER_ONLY) n = fminf(n, r);
    if (!std::isfinite(n) || t->locked) continue;
    band->changed = 1;
    if (n > band->hi) band->hi = n;
    if (n < band->lo) band->lo = n;
    heights[i] = n;
  }
}

enum { SMOOTH_ROWS_TOGETHER = 4 };

static void brush_band_rows(int k, void* user) {
  brush_application& a = *(brush_application*)user;
  // Gathered here and stored once: neighbouring bands share cache lines.
  brush_band band = {0, INFINITY, -INFINITY};
  brush_scratch scratch;
  const size_t width = (size_t)(a.i1 - a.i0 + 1);
  scratch.distance.resize(width);
  if (a.mode == MODE_SMUDGE) scratch.smudge.resize(width);
  const int first = a.j0 + k * a.rows_per_band, last = std::min(a.j1, first + a.rows_per_band - 1);
  if (a.mode != MODE_SMOOTH) {
    for (int j = first; j <= last; j++) brush_row(a, j, &band, &scratch, nullptr);
  } else {
    scratch.smooth.resize(width * SMOOTH_ROWS_TOGETHER);
    for (int j = first; j <= last; j += SMOOTH_ROWS_TOGETHER) {
      const int rows = std::min((int)SMOOTH_ROWS_TOGETHER, last - j + 1);
      if (rows == SMOOTH_ROWS_TOGETHER)
        smooth_means<SMOOTH_ROWS_TOGETHER>(a, j, &scratch, scratch.smooth.data());
      else
        for (int r = 0; r < rows; r++) smooth_means<1>(a, j + r, &scratch, scratch.smooth.data() + (size_t)r * width);
      for (int r = 0; r < rows; r++) brush_row(a, j + r, &band, &scratch, scratch.smooth.data() + (size_t)r * width);
    }
  }
  a.bands[(size_t)k] = band;  // each band its own slot
}

void editor_brush_step() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  const int tested = e.tool_ticks++;
  if (tested % 32 != 0) return;
  float x, z;
  editor_cursor_point(&x, &z);
  float dx = 0, dz = 0;
  if (e.mode == MODE_SMUDGE) {
    const float ox = e.smudge_point[0] - x, oz = e.smudge_point[1] - z, d = hypotf(ox, oz);
    if (!(d >= 1.0f)) return;
    dx = ox / d;
    dz = oz / d;
    e.smudge_point[0] = x + dx;
    e.smudge_point[1] = z + dz;
  }
  const float u = editor_units_per_pixel();
  const float R = (float)editor_panel.radius.value * u, F = R * (float)editor_panel.focus.value;
  const float s = strength_factor(), c = t->spacing;
  const int N = t->side;
  const int i0 = editor_clamp((int)floorf((x - R) / c), 0, N - 1), i1 = editor_clamp((int)ceilf((x + R) / c), 0, N - 1);
  const int j0 = editor_clamp((int)floorf((z - R) / c), 0, N - 1), j1 = editor_clamp((int)ceilf((z + R) / c), 0, N - 1);
  brush_application a;
  a.t = t;
  a.reference = e.reference_heights;
  a.mode = e.mode;
  a.submode = editor_panel.submode.current;
  a.gradient_brush = e.mode >= MODE_GRADIENT_LINEAR_PAINT && e.mode <= MODE_GRADIENT_RADIAL_ADD;
  a.N = N;
  a.i0 = i0;
  a.i1 = i1;
  a.j0 = j0;
  a.j1 = j1;
  a.x = x;
  a.z = z;
  a.R = R;
  a.F = F;
  a.s = s;
  a.c = c;
  a.k_rate = s < 0 ? 0 : s > 1 ? 1 : s;
  a.last = (float)(N - 1);
  // What one vertex costs, roughly, so that a band is worth a thread.
  int weight = 1;
  if (e.mode == MODE_SMOOTH) {
    a.disc.setup(editor_clamp((int)s, 1, 1024));
    weight = 2 * a.disc.radius;
  }
  a.smudge_count = 0;
  if (e.mode == MODE_SMUDGE) {
    for (; a.smudge_count < SMUDGE_MAX_SAMPLES; a.smudge_count++) {
      const float q = (float)a.smudge_count * (c / 2);
      if (!(q < c * s)) break;
      a.smudge_dx[a.smudge_count] = q * dx;
      a.smudge_dz[a.smudge_count] = q * dz;
    }
    weight = 4 * a.smudge_count + 1;
  }
  // The ramp's segments are indexed once a step, not searched per vertex.
  a.ramp = a.gradient_brush ? editor_selected_gradient() : nullptr;
  profile_index ramp_index;
  a.ramp_index = &ramp_index;
  a.ex = a.ez = 0;
  if (a.ramp) {
    index_profile(a.ramp, &ramp_index);
    axis_of(a.ramp, &a.ex, &a.ez);
    weight = 16;
  }
  const int rows = std::max(0, j1 - j0 + 1), width = std::max(0, i1 - i0 + 1);
  a.rows_per_band = editor_clamp(BRUSH_BAND_WORK / std::max(1, width * weight), 1, std::max(1, rows));
  // Smooth slides several rows' sums side by side.
  if (e.mode == MODE_SMOOTH) a.rows_per_band = (a.rows_per_band + SMOOTH_ROWS_TOGETHER - 1) / SMOOTH_ROWS_TOGETHER * SMOOTH_ROWS_TOGETHER;
  const int band_count = width ? (rows + a.rows_per_band - 1) / a.rows_per_band : 0;
  a.bands.resize((size_t)band_count);
  bike_world_run(band_count, brush_band_rows, &a, 1);
  // In row order, each band's range being the first of equal values its
  // rows reached: the range ends as one loop over the rows leaves it (a 0
  // against a -0 too).
  for (const brush_band& b : a.bands) {
    if (!b.changed) continue;
    t->heights_changed = 1;
    if (b.hi > t->max_height) t->max_height = b.hi;
    if (b.lo < t->min_height) t->min_height = b.lo;
  }
  finish_application(t, i0, j0, i1, j1);
}

void editor_snap_step() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  const int tested = e.tool_ticks++;
  if (tested % 16 != 0) return;
  float x, z;
  editor_cursor_point(&x, &z);
  const int k = snap_exponent(), a = 1 << k, N = t->side;
  const float c = t->spacing;
  const int fi = (int)floorf(fmaxf(x / c, 0)), fj = (int)floorf(fmaxf(z / c, 0));
  const int i0 = editor_clamp(fi / a * a, 0, N - 1), j0 = editor_clamp(fj / a * a, 0, N - 1);
  const int i1 = i0 + a < N - 1 ? i0 + a : N - 1, j1 = j0 + a < N - 1 ? j0 + a : N - 1;
  for (int j = j0; j <= j1; j++)
    for (int i = i0; i <= i1; i++) store_height(t, i, j, editor_coarse_height(t->size_exp - k, i, j));
  finish_application(t, i0 - 1, j0 - 1, i1 + 1, j1 + 1);
}

// ---- placing ramps and editing profiles

static int near_point(float px, float pz, float x, float z) { return hypotf(px - x, pz - z) <= editor_handle_size() / 2; }

static int flat_ramp(gradient* g) {
  if (g->points.count > 2) return 0;
  for (int k = 0; k < g->points.count; k++)
    if (points_of(g)[k].height != 0) return 0;
  return 1;
}

void editor_gradient_press() {
  editor_state_record& e = editor_state;
  float x, z;
  editor_cursor_point(&x, &z);
  gradient* g = editor_selected_gradient();
  e.drag_handle = 0;
  if (!g) return;
  if (e.mode == MODE_GRADIENT_PLACEMENT) {
    if (near_point(g->x0, g->z0, x, z)) {
      e.drag_handle = 1;
    } else if (near_point(g->x1, g->z1, x, z)) {
      e.drag_handle = 2;
    } else {
      gradient* list = (gradient*)e.gradients.data;
      for (int k = 0; k < e.gradients.count; k++) {
        if (near_point(list[k].x0, list[k].z0, x, z) || near_point(list[k].x1, list[k].z1, x, z)) {
          e.selected_gradient = k;
          e.selected_point = -1;
        }
      }
    }
    return;
  }
  // Gradient Edit: the graph's origin is the start, distance along +x and
  // height toward -z.
  const float d = x - g->x0, hgt = g->z0 - z;
  gradient_point* p = points_of(g);
  for (int k = 0; k < g->points.count; k++) {
    if (near_point(g->x0 + p[k].distance, g->z0 - p[k].height, x, z)) {
      e.selected_point = k;
      editor_panel.segment_type.current = types_of(g)[k];
      e.drag_handle = 1;
      return;
    }
  }
  for (int k = 0; k + 1 < g->points.count; k++) {
    if (p[k].distance < d && d < p[k + 1].distance) {
      const int type = types_of(g)[k];
      if (!insert_point(g, k + 1, d, hgt, type)) return;
      e.selected_point = k + 1;
      editor_panel.segment_type.current = type;
      e.drag_handle = 1;
      return;
    }
  }
}

void editor_gradient_drag() {
  editor_state_record& e = editor_state;
  gradient* g = editor_selected_gradient();
  if (!g) return;
  float x, z;
  editor_cursor_point(&x, &z);
  if (e.mode == MODE_GRADIENT_PLACEMENT) {
    const int flat = flat_ramp(g);
    float x0 = g->x0, z0 = g->z0, x1 = g->x1, z1 = g->z1;
    if (e.drag_handle == 1) {
      if (!flat) {
        x1 += x - g->x0;
        z1 += z - g->z0;
      }
      x0 = x;
      z0 = z;
    } else if (e.drag_handle == 2) {
      if (flat) {
        x1 = x;
        z1 = z;
      } else {
        const float dx = x - g->x0, dz = z - g->z0, len = hypotf(dx, dz);
        const float keep = g->points.count ? points_of(g)[g->points.count - 1].distance : length_of(g);
        // At the start itself the ramp has no direction to turn to.
        if (len > 0) {
          x1 = g->x0 + dx / len * keep;
          z1 = g->z0 + dz / len * keep;
        }
      }
    } else {
      return;
    }
    // A flat ramp's profile is refitted to its new length at the release.
    float far = ends_reach(x0, z0, x1, z1);
    if (flat) far = fmaxf(far, hypotf(x1 - x0, z1 - z0));
    if (!ramp_fits(e.selected_gradient, g->points.count, far)) return;
    g->x0 = x0;
    g->z0 = z0;
    g->x1 = x1;
    g->z1 = z1;
    return;
  }
  const int k = e.selected_point;
  if (e.mode != MODE_GRADIENT_EDIT || e.drag_handle != 1 || k < 0 || k >= g->points.count) return;
  float d = x - g->x0, hgt = g->z0 - z;
  const float q = (float)editor_panel.granularity.value;
  if (q != 0) {
    d = floorf(d / q + 0.5f) * q;
    hgt = floorf(hgt / q + 0.5f) * q;
  }
  gradient_point* p = points_of(g);
  const int end = k == 0 || k == g->points.count - 1;  // takes the height alone
  if (!ramp_fits(e.selected_gradient, g->points.count, end ? reach_of(hgt) : fmaxf(reach_of(d), reach_of(hgt)))) return;
  if (end) {
    p[k].height = hgt;
  } else if (p[k - 1].distance < d && d < p[k + 1].distance) {
    p[k].distance = d;
    p[k].height = hgt;
  } else {
    delete_point(g, k);
    e.drag_handle = 0;
    e.selected_point = -1;
  }
}

void editor_gradient_release() {
  editor_state_record& e = editor_state;
  gradient* g = editor_selected_gradient();
  if (g && e.drag_handle != 0 && flat_ramp(g)) editor_reset_profile();
  e.drag_handle = 0;
}

// Distance of q from the straight line between its neighbours a and b.
static float off_line(const gradient_point& a, const gradient_point& q, const gradient_point& b) {
  const float span = b.distance - a.distance;
  const float f = span != 0 ? (q.distance - a.distance) / span : 0;
  return fabsf(q.height - (a.height + (b.height - a.height) * f));
}

// From the second-to-last point down to the second, drops each point that
// lies within tolerance of the line between its neighbours (curves_only:
// and whose own segment and the one before it are both curves), as
// deleting them one by one in that order does, in one pass: the right
// neighbour of a point is the nearest one kept after it. Without
// curves_only the segment before a dropped point becomes a line.
static void drop_points(gradient* g, float tolerance, int curves_only) {
  gradient_point* p = points_of(g);
  uint8_t* t = types_of(g);
  const int n = g->points.count;
  if (n < 3) return;
  int w = n - 1;  // p[w .. n-1] are the points kept so far, moved to the end
  for (int k = n - 2; k >= 1; k--) {
    const int candidate = !curves_only || (t[k] == SEGMENT_CURVE && t[k - 1] == SEGMENT_CURVE);
    if (candidate && off_line(p[k - 1], p[k], p[w]) < tolerance) {
      if (!curves_only) t[k - 1] = SEGMENT_LINE;
      continue;
    }
    w--;
    p[w] = p[k];
    t[w] = t[k];
  }
  w--;
  p[w] = p[0];
  t[w] = t[0];
  const int kept = n - w;
  memmove(p, p + w, sizeof *p * (size_t)kept);
  memmove(t, t + w, (size_t)kept);
  g->points.count = g->types.count = kept;
}

void editor_set_from_terrain() {
  gradient* g = editor_selected_gradient();
  if (!g || !editor_state.terrain) return;
  const terrain* t = editor_state.terrain;
  const int level = t->size_exp;
  const float L = length_of(g), c = t->spacing;
  // One sample a cell at k c < L, and the end: the guard is asked for all
  // of them before any is taken (fewer remain once the straight runs are
  // dropped). A ramp that would need more keeps its profile.
  const double samples = ceil((double)L / c);
  const float heights = fmaxf(reach_of(t->min_height), reach_of(t->max_height));
  const int64_t most = samples < (double)CAP_RAMP_POINTS ? (int64_t)samples + 1 : (int64_t)CAP_RAMP_POINTS + 1;
  if (!ramp_fits(editor_state.selected_gradient, most, fmaxf(reach_of(L), heights))) return;
  g->points.count = 0;
  g->types.count = 0;
  for (int64_t k = 0; k < most - 1; k++) {
    const float d = (float)k * c;
    if (!(d < L)) break;
    const float f = d / L;
    editor_gradient_append_point(g, d, editor_reference_height(level, g->x0 + f * (g->x1 - g->x0), g->z0 + f * (g->z1 - g->z0)),
                                 SEGMENT_CURVE);
  }
  editor_gradient_append_point(g, L, editor_reference_height(level, g->x1, g->z1), SEGMENT_CURVE);
  drop_points(g, 1.0f / 1024, 0);
  drop_points(g, 0.0625f, 1);
  editor_state.selected_point = -1;
}
