// Statues, depth-sorted billboards and lens flares in the race scene.
//
// Owns the two scene settings below and nothing else: the records are the
// track's, billboard_sort_list is the track's scratch that this module
// fills every frame. The one rule: billboards are drawn back to front, and
// the texture regrouping may only swap two billboards that cannot overlap
// on screen, so grouping never changes the picture.
#include "game/scene_objects.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/caps.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/texture.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/scene_race.h"
#include "track/track.h"

// ---- billboards: keys, order and grouping

int32_t scene_billboard_key(double dot) {
  const double k = std::floor(dot * BILLBOARD_KEY_SCALE + BILLBOARD_KEY_OFFSET);
  // Far beyond any field, or not a number: the ends of the range.
  if (!(k > -2147483648.0)) return INT32_MIN;
  if (!(k < 2147483647.0)) return INT32_MAX;
  return (int32_t)k;
}

void scene_radix_sort_billboards(int32_t* list, int32_t* scratch, int count, const billboard* all) {
  if (count <= 1) return;
  int32_t* from = list;
  int32_t* to = scratch;
  for (int shift = 0; shift < 32; shift += 8) {
    int start[256] = {};
    // The sign bit flipped orders negative keys below positive ones.
    for (int i = 0; i < count; i++) start[(((uint32_t)all[from[i]].depth_key ^ 0x80000000u) >> shift) & 255]++;
    int sum = 0;
    for (int& s : start) {
      const int n = s;
      s = sum;
      sum += n;
    }
    for (int i = 0; i < count; i++) {
      const int32_t v = from[i];
      to[start[(((uint32_t)all[v].depth_key ^ 0x80000000u) >> shift) & 255]++] = v;
    }
    int32_t* t = from;
    from = to;
    to = t;
  }
  // Four passes: the sorted list is back where it started.
}

static float half_width(const billboard* b) { return 0.5f * b->width_factor * b->height; }

static float cross_xz(const float a[2], const float b[2]) { return a[0] * b[1] - a[1] * b[0]; }

int scene_billboards_overlap(const billboard* w, const billboard* m, const float eye[3], const float r[3]) {
  const float hw = half_width(w), hm = half_width(m);
  const float wl[2] = {w->x - r[0] * hw - eye[0], w->z - r[2] * hw - eye[2]};
  const float wr[2] = {w->x + r[0] * hw - eye[0], w->z + r[2] * hw - eye[2]};
  const float ml[2] = {m->x - r[0] * hm - eye[0], m->z - r[2] * hm - eye[2]};
  const float mr[2] = {m->x + r[0] * hm - eye[0], m->z + r[2] * hm - eye[2]};
  return cross_xz(mr, wl) < 0 && cross_xz(wr, ml) < 0;
}

void scene_regroup_billboards(int32_t* list, int count, const billboard* all, const float eye[3],
                              const float right[3], int lookahead) {
  if (lookahead <= 1) return;
  for (int l = 0; l < count; l++) {
    const texture_id texture = all[list[l]].texture;
    int m = 1;
    while (m < lookahead && l + m < count && all[list[l + m]].texture != texture) m++;
    if (m >= lookahead || l + m >= count || m == 1) continue;
    const int32_t w = list[l + m];
    bool blocked = false;
    for (int k = l + 1; k < l + m && !blocked; k++)
      blocked = scene_billboards_overlap(&all[w], &all[list[k]], eye, right) != 0;
    if (blocked) continue;
    memmove(&list[l + 2], &list[l + 1], sizeof(int32_t) * (size_t)(m - 1));
    list[l + 1] = w;
  }
}

static bool same_billboard(const billboard* a, const billboard* b) {
  return a->x == b->x && a->y == b->y && a->z == b->z && a->height == b->height &&
         a->width_factor == b->width_factor && a->texture == b->texture && !memcmp(a->tint, b->tint, sizeof a->tint);
}

int scene_budget_billboards(int32_t* list, int count, const billboard* all, int64_t most) {
  // From the nearest back; the clods are the game's own and bounded, and a
  // copy of the billboard beside it is not drawn, so neither counts.
  int64_t quads = 0;
  int from = count;
  for (; from > 0; from--) {
    const int32_t i = list[from - 1];
    if (i < TRACK_CLOD_BILLBOARDS) continue;
    if (from < count && same_billboard(&all[i], &all[list[from]])) continue;
    if (quads == most) break;
    quads++;
  }
  if (from == 0) return count;
  memmove(list, list + from, sizeof(int32_t) * (size_t)(count - from));
  return count - from;
}

int scene_order_billboards(const float eye[3], const float rotation[9]) {
  const float B[3] = {rotation[2], rotation[5], rotation[8]};
  const int32_t eye_key = scene_billboard_key(B[0] * eye[0] + B[1] * eye[1] + B[2] * eye[2]);
  billboard* all = (billboard*)billboards.data;
  int n = billboards.count;
  // The loader grows the list by two entries per billboard.
  if (billboard_sort_list.count / 2 < n) n = billboard_sort_list.count / 2;
  if (n <= 0) return -1;
  int32_t* list = (int32_t*)billboard_sort_list.data;
  int k = 0;
  for (int i = 0; i < n; i++) {
    billboard* b = &all[i];
    if (!b->texture || !b->tint[3]) continue;
    float dot = B[0] * b->x + B[1] * b->y + B[2] * b->z;
    // A clod counts as nearer by its width, so it sorts ahead of the
    // ground-hugging billboard it flies through.
    if (i < TRACK_CLOD_BILLBOARDS) dot += b->width_factor * b->height;
    b->depth_key = scene_billboard_key(dot);
    if (b->depth_key < eye_key) list[k++] = i;
  }
  scene_radix_sort_billboards(list, list + n, k, all);
  k = scene_budget_billboards(list, k, all, CAP_FRAME_BILLBOARDS);
  list[k] = -1;
  float r[3] = {B[2], 0.0f, -B[0]};
  const float len = std::sqrt(r[0] * r[0] + r[2] * r[2]);
  if (!(len > 0.0f)) return -1;
  r[0] /= len, r[2] /= len;
  scene_regroup_billboards(list, k, all, eye, r, settings.billboard_optimize_lookahead);
  return k;
}

void scene_draw_billboards(const float eye[3], const float rotation[9]) {
  billboards_drawn = 0;
  const int k = scene_order_billboards(eye, rotation);
  if (k <= 0) return;
  const float B[3] = {rotation[2], rotation[5], rotation[8]};
  const float len = std::sqrt(B[2] * B[2] + B[0] * B[0]);
  const float r[3] = {B[2] / len, 0.0f, -B[0] / len};
  const int32_t* list = (const int32_t*)billboard_sort_list.data;
  const billboard* all = (const billboard*)billboards.data;

  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDepthMask(GL_FALSE);
  texture_id bound = 0;
  bool open = false;
  const billboard* last = nullptr;
  for (int i = 0; list[i] >= 0; i++) {
    const billboard* b = &all[list[i]];
    // A copy of the billboard just drawn (a file may repeat one line many
    // times) would only draw the same quad over itself again.
    if (last && same_billboard(b, last)) continue;
    last = b;
    if (b->texture != bound || !open) {
      if (open) glEnd();
      glBindTexture(GL_TEXTURE_2D, b->texture);
      bound = b->texture;
      texture_changes++;
      glBegin(GL_QUADS);
      open = true;
    }
    glColor4ubv(b->tint);
    const float h = b->height, s = 0.5f * b->width_factor * h;
    const float sx = r[0] * s, sz = r[2] * s;
    glTexCoord2f(0, 1);
    glVertex3f(b->x - sx, b->y, b->z - sz);
    glTexCoord2f(1, 1);
    glVertex3f(b->x + sx, b->y, b->z + sz);
    glTexCoord2f(1, 0);
    glVertex3f(b->x + sx, b->y + h, b->z + sz);
    glTexCoord2f(0, 0);
    glVertex3f(b->x - sx, b->y + h, b->z - sz);
    billboards_drawn++;
  }
  if (open) glEnd();
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
}

// ---- statues

static float distance2_to(const statue* s, const float eye[3]) {
  const float d[3] = {eye[0] - s->x, eye[1] - s->y, eye[2] - s->z};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// Low Model Geometric Detail hides the statues beyond a reach.
static bool hidden_by_detail(float d2) {
  const float detail = (float)graphics_settings.model_detail.value;
  if (detail > 10.0f) return false;
  const float reach = 20.0f * detail * detail;
  return d2 > reach * reach;
}

void scene_draw_track_object(statue* s, const float eye[3], int env_pass) {
  const float d[3] = {eye[0] - s->x, eye[1] - s->y, eye[2] - s->z};
  const float d2 = distance2_to(s, eye);
  if (hidden_by_detail(d2)) return;
  glPushMatrix();
  glTranslatef(s->x, s->y, s->z);
  const float b = s->facing_distance;
  if (b != 0.0f && (b - model_lod_bias) * (b - model_lod_bias) < model_lod_scale * model_lod_scale * d2) {
    // The model's +z axis turns toward the eye about the vertical.
    const float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    if (h > 0.0f) {
      const float c0[3] = {d[2] / h, 0.0f, -d[0] / h}, c2[3] = {d[0] / h, 0.0f, d[2] / h};
      for (int row = 0; row < 3; row++) {
        s->rotation[row * 3 + 0] = c0[row];
        s->rotation[row * 3 + 1] = row == 1 ? 1.0f : 0.0f;
        s->rotation[row * 3 + 2] = c2[row];
      }
    }
  }
  const float* r = s->rotation;
  const float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
  glMultMatrixf(m);
  glColor4f(1, 1, 1, 1);
  const float position[3] = {s->x, s->y, s->z};
  if (env_pass)
    model_draw_envmap_rigid(s->model, eye, position, s->rotation);
  else
    model_draw_rigid(s->model, eye, position, s->rotation);
  glPopMatrix();
}

// Binds a map on texture unit 1 or 2 and switches that unit's texturing
// to match; unit 0 is active again afterwards.
static void bind_map_unit(int unit, texture_id map) {
  gl_ext.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  glBindTexture(GL_TEXTURE_2D, map);
  if (map)
    glEnable(GL_TEXTURE_2D);
  else
    glDisable(GL_TEXTURE_2D);
  gl_ext.glActiveTextureARB(GL_TEXTURE0_ARB);
  texture_changes++;
}

namespace {

// What decides a statue's picture: two statues alike in all of it draw the
// same triangles over each other. A camera-facing statue's rotation follows
// from its position when it is drawn, so it is left out of its key.
struct statue_key {
  const model* m;
  texture_id texture, normal_map, specular_map;
  float x, y, z, facing_distance;
  float rotation[9];
};

statue_key key_of(const statue* s) {
  statue_key k;
  memset(&k, 0, sizeof k);
  k.m = s->model;
  k.texture = s->texture, k.normal_map = s->normal_map, k.specular_map = s->specular_map;
  k.x = s->x, k.y = s->y, k.z = s->z, k.facing_distance = s->facing_distance;
  if (s->facing_distance == 0.0f) memcpy(k.rotation, s->rotation, sizeof k.rotation);
  return k;
}

uint64_t key_hash(const statue_key& k) {
  // FNV-1a over the key's bytes (padding zeroed).
  const unsigned char* p = (const unsigned char*)&k;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof k; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The statues this frame draws, in index order, each look once: a copy of
// an earlier statue (a file may repeat one line to its cap) is drawn by
// that one, and takes its rotation after the pass. Scratch kept between
// frames: the table is sized for the statues, not for what lies in view.
struct statue_draw_list {
  std::vector<int32_t> drawn;
  std::vector<std::pair<int32_t, int32_t>> copies;  // copy, the statue drawn in its place
  std::vector<int32_t> table;                       // open addressing, -1 empty
  std::vector<statue_key> keys;
};

void list_statues_to_draw(const statue* all, int count, statue_draw_list* out) {
  out->drawn.clear();
  out->copies.clear();
  size_t size = 16;
  while (size < 2 * (size_t)count) size *= 2;
  out->table.assign(size, -1);
  out->keys.resize((size_t)count);
  for (int i = 0; i < count; i++) {
    const statue* s = &all[i];
    if (!s->model || !s->texture) continue;
    out->keys[(size_t)i] = key_of(s);
    const statue_key& k = out->keys[(size_t)i];
    size_t at = (size_t)key_hash(k) & (size - 1);
    int32_t original = -1;
    for (; out->table[at] >= 0; at = (at + 1) & (size - 1))
      if (!memcmp(&out->keys[(size_t)out->table[at]], &k, sizeof k)) {
        original = out->table[at];
        break;
      }
    if (original >= 0) {
      out->copies.emplace_back(i, original);
      continue;
    }
    out->table[at] = i;
    out->drawn.push_back(i);
  }
}

// What a statue costs a frame: the triangles of the level it is drawn at,
// all of its meshes (both passes) together.
int64_t level_triangles(const statue* s) {
  const float position[3] = {s->x, s->y, s->z};
  int64_t triangles = 0;
  for (const model_mesh* m = model_choose_level(s->model, position); m; m = m->next) triangles += m->triangle_count;
  return triangles;
}

}  // namespace

int scene_budget_statues(const statue* all, int32_t* list, int count, const float eye[3], int64_t most_statues,
                         int64_t most_triangles) {
  // Scratch kept between frames, sized for the statues listed.
  static std::vector<std::pair<float, int32_t>> near;  // distance squared, place in the list
  static std::vector<int64_t> cost;
  near.clear();
  cost.assign((size_t)count, 0);
  int64_t statues_seen = 0, triangles = 0;
  for (int k = 0; k < count; k++) {
    const statue* s = &all[list[k]];
    const float d2 = distance2_to(s, eye);
    if (hidden_by_detail(d2)) continue;  // costs nothing, keeps its place
    cost[(size_t)k] = level_triangles(s);
    statues_seen++;
    triangles += cost[(size_t)k];
    near.emplace_back(std::isnan(d2) ? INFINITY : d2, k);
  }
  if (statues_seen <= most_statues && triangles <= most_triangles) return count;
  // Over the budget (only a hostile file gets here): the nearest statues
  // that fit are drawn, in their own order; the rest are not.
  std::sort(near.begin(), near.end());
  static std::vector<char> keep;
  keep.assign((size_t)count, 1);
  for (const auto& n : near) keep[(size_t)n.second] = 0;
  int64_t taken = 0;
  triangles = 0;
  for (const auto& n : near) {
    const int64_t t = cost[(size_t)n.second];
    if (taken >= most_statues) break;
    if (triangles + t > most_triangles) continue;
    keep[(size_t)n.second] = 1;
    taken++;
    triangles += t;
  }
  int kept = 0;
  for (int k = 0; k < count; k++)
    if (keep[(size_t)k]) list[kept++] = list[k];
  return kept;
}

void scene_draw_track_objects(const float eye[3]) {
  statue* all = (statue*)statues.data;
  const int count = statues.count;
  if (!all || count <= 0) return;
  static statue_draw_list list;
  list_statues_to_draw(all, count, &list);
  list.drawn.resize((size_t)scene_budget_statues(all, list.drawn.data(), (int)list.drawn.size(), eye,
                                                 CAP_FRAME_STATUES, CAP_FRAME_STATUE_TRIANGLES));
  // Maps need the units: the shader programs read them from units 1 and 2.
  const bool maps = shaders_usable && gl_caps.multitexture && gl_ext.glActiveTextureARB;

  gfx_use_program(SHADER_LIT);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  const GLfloat material[4] = {1, 1, 1, draw_alpha};
  glMaterialfv(GL_FRONT, GL_AMBIENT, material);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, material);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  texture_id bound = 0, normal = 0, specular = 0;
  for (int32_t i : list.drawn) {
    statue* s = &all[i];
    if (s->texture != bound) {
      glBindTexture(GL_TEXTURE_2D, s->texture);
      bound = s->texture;
      texture_changes++;
    }
    if (maps) {
      bool changed = false;
      if (s->normal_map != normal) {
        bind_map_unit(1, normal = s->normal_map);
        changed = true;
      }
      if (s->specular_map != specular) {
        bind_map_unit(2, specular = s->specular_map);
        changed = true;
      }
      if (changed) gfx_use_program(specular ? SHADER_NORM_SPEC_LIT : normal ? SHADER_NORM_LIT : SHADER_LIT);
    }
    scene_draw_track_object(s, eye, 0);
  }
  for (const auto& copy : list.copies) memcpy(all[copy.first].rotation, all[copy.second].rotation, sizeof all->rotation);
  if (maps) {
    if (specular) bind_map_unit(2, 0);
    if (normal) bind_map_unit(1, 0);
  }
  gfx_use_program(SHADER_ENV);

  // The shine: added over the lit pass from the sky's environment map.
  glDisable(GL_LIGHTING);
  glBlendFunc(GL_ONE, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, sky_env_texture);
  texture_changes++;
  normal = 0;
  for (int32_t i : list.drawn) {
    statue* s = &all[i];
    if (!model_has_envmap(s->model)) continue;
    if (maps && s->normal_map != normal) {
      bind_map_unit(1, normal = s->normal_map);
      gfx_use_program(normal ? SHADER_NORM_ENV : SHADER_ENV);
    }
    scene_draw_track_object(s, eye, 1);
  }
  if (maps && normal) bind_map_unit(1, 0);
  glDisable(GL_BLEND);
  gfx_use_program(SHADER_FIXED);
}

// ---- lens flares

static float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The edge fade along one screen axis: 0 at the edge, 1 a margin inside.
static float edge_fade(float s, float half, float margin) {
  if (s < margin - half) return clamp01((s + half) / margin);
  if (s > half - margin) return clamp01((half - s) / margin);
  return 1.0f;
}

namespace {

// A flare inside the view and on the window: the pixel it reads back.
struct flare_probe {
  int32_t index;
  int px, py;
  float depth_in_view;  // -c_2
  bool copy;            // alike in every way to a flare before it at this pixel
};

// What a flare looks like, the screen state aside.
int compare_looks(const flare* a, const flare* b) {
  if (int c = memcmp(a->position, b->position, sizeof a->position)) return c;
  const size_t from = offsetof(flare, offsets), to = offsetof(flare, fade);
  return memcmp((const char*)a + from, (const char*)b + from, to - from);
}

// The flare's screen position and its pixel, when it lies inside the view
// and on the window.
bool probe_flare(flare* f, int32_t index, const float eye[3], const float rot[9], flare_probe* out) {
  f->fade = 0.0f;
  float v[3];
  for (int j = 0; j < 3; j++) v[j] = f->kind == FLARE_VECTOR ? f->position[j] : f->position[j] - eye[j];
  float c[3];
  for (int j = 0; j < 3; j++) c[j] = v[0] * rot[j] + v[1] * rot[3 + j] + v[2] * rot[6 + j];
  const float hw = view_half_extent[0], hh = view_half_extent[1];
  if (!(std::fabs(c[0]) <= -c[2] * hw && std::fabs(c[1]) <= -c[2] * hh) || !(c[2] < 0.0f)) return false;
  const float sx = c[0] / -c[2], sy = c[1] / -c[2];
  f->screen[0] = sx;
  f->screen[1] = sy;
  const int W = window_width, H = window_height;
  const int px = (int)(clamp01((sx + hw) / (2 * hw)) * (float)W);
  const int py = (int)(clamp01((sy + hh) / (2 * hh)) * (float)H);
  if (px < 0 || px >= W || py < 0 || py >= H) return false;
  *out = flare_probe{index, px, py, -c[2], false};
  return true;
}

// The visibility of a flare whose pixel read back as rgb and depth z.
float flare_visibility(const flare* f, const flare_probe& p, const unsigned char rgb[3], float z) {
  if (rgb[0] <= FLARE_BRIGHTNESS_THRESHOLD || rgb[1] <= FLARE_BRIGHTNESS_THRESHOLD ||
      rgb[2] <= FLARE_BRIGHTNESS_THRESHOLD)
    return 0.0f;
  // The eye distance from near 0.25 .. far 5000 mapped to 0 .. 1.
  const float depth = (-1250.0f / (z * 4999.75f - 5000.0f) - 0.25f) * 0.00020001f;
  const float needed =
      f->kind == FLARE_VECTOR ? FLARE_DEPTH_THRESHOLD : clamp01((p.depth_in_view - 0.25f) * 0.00020001f);
  if (!(depth >= needed)) return 0.0f;
  const float hw = view_half_extent[0], hh = view_half_extent[1];
  const float margin = (hw < hh ? hw : hh) * 0.03125f;
  const float fh = edge_fade(f->screen[0], hw, margin), fv = edge_fade(f->screen[1], hh, margin);
  return fh < fv ? fh : fv;
}

}  // namespace

void scene_draw_lens_flares(const float eye[3], const float rotation[9]) {
  flare* all = (flare*)flares.data;
  if (!all || flares.count <= 0 || !graphics_settings.lens_flare.current) return;
  // Flares that share a pixel share its read-back, and a flare alike in
  // every way to one before it at that pixel (a file may repeat one) is
  // drawn by that one: the work follows the pixels and looks, not the
  // number of records.
  static std::vector<flare_probe> probes;
  probes.clear();
  for (int i = 0; i < flares.count; i++) {
    flare_probe p;
    if (probe_flare(&all[i], i, eye, rotation, &p)) probes.push_back(p);
  }
  std::sort(probes.begin(), probes.end(), [&](const flare_probe& a, const flare_probe& b) {
    if (a.py != b.py) return a.py < b.py;
    if (a.px != b.px) return a.px < b.px;
    const int c = compare_looks(&all[a.index], &all[b.index]);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  static std::vector<char> copies;
  copies.assign((size_t)flares.count, 0);
  for (size_t k = 0; k < probes.size();) {
    const flare_probe& first = probes[k];
    unsigned char rgb[3];
    glReadPixels(first.px, first.py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    float z = 1.0f;
    bool depth_read = false;
    size_t end = k;
    for (; end < probes.size() && probes[end].px == first.px && probes[end].py == first.py; end++) {
      flare_probe& p = probes[end];
      flare* f = &all[p.index];
      const bool bright = rgb[0] > FLARE_BRIGHTNESS_THRESHOLD && rgb[1] > FLARE_BRIGHTNESS_THRESHOLD &&
                          rgb[2] > FLARE_BRIGHTNESS_THRESHOLD;
      if (bright && !depth_read) {
        glReadPixels(first.px, first.py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
        depth_read = true;
      }
      if (end > k && compare_looks(f, &all[probes[end - 1].index]) == 0) copies[(size_t)p.index] = 1;
      f->fade = flare_visibility(f, p, rgb, z);
    }
    k = end;
  }

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  texture_id bound = 0;
  for (int i = 0; i < flares.count; i++) {
    const flare* f = &all[i];
    if (f->fade == 0.0f || copies[(size_t)i]) continue;
    const float sx = f->screen[0], sy = f->screen[1];
    const int elements = f->element_count < CAP_FLARE_ELEMENTS ? f->element_count : (int)CAP_FLARE_ELEMENTS;
    for (int j = 0; j < elements; j++) {
      if (f->textures[j] != bound || !bound) {
        glBindTexture(GL_TEXTURE_2D, f->textures[j]);
        bound = f->textures[j];
        texture_changes++;
      }
      const float a = f->offsets[j][0], b = f->offsets[j][1];
      // b runs along the line from the centre through the flare, a across it.
      const float X = a * sy + b * sx, Y = b * sy - a * sx, s = f->sizes[j];
      glColor3f(f->fade * f->colors[j][0], f->fade * f->colors[j][1], f->fade * f->colors[j][2]);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 1);
      glVertex3f(X - s, Y + s, -1.0f);
      glTexCoord2f(0, 0);
      glVertex3f(X - s, Y - s, -1.0f);
      glTexCoord2f(1, 0);
      glVertex3f(X + s, Y - s, -1.0f);
      glTexCoord2f(1, 1);
      glVertex3f(X + s, Y + s, -1.0f);
      glEnd();
    }
  }
}
