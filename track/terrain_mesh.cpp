// Drawing the terrain as a restricted quadtree of triangle fans: fine near
// the eye, coarse far away, no cracks between pieces of different detail.
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "core/shared_state.h"
#include "track/terrain.h"

namespace {

// Has to match the layout in which the error pass fills node_error, as terrain_refine_node reads
// that table with this index.
inline int node_index(int d, int x, int z) { return ((1 << (2 * d)) - 1) / 3 + (z << d) + x; }

// Does not check the range; callers keep x and z inside the level.
inline bool refined(const terrain* t, int d, int x, int z) {
  const int k = node_index(d, x, z);
  return (t->node_refined[k >> 3] >> (k & 7)) & 1;
}

inline void set_refined(terrain* t, int d, int x, int z) {
  const int k = node_index(d, x, z);
  t->node_refined[k >> 3] |= (uint8_t)(1 << (k & 7));
}

// Fan ring positions around a node centre, in half sides, as (dx, dz).
const int fan_offsets[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};

// Static buffers of one fan: the centre and at most nine ring vertices.
float fan_vertices[10][3];
float fan_texcoords[10][2];
uint8_t fan_colours[10][4];

// What terrain_bind_ground_texture bound last.
texture_id bound_texture;
int bound_ring;

// Children in the eye's quadrant order, and the fan start for each q.
const int child_order[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
// Positions fan_start[q] to fan_start[q] + 2 go round the eye's own quadrant, which lets
// terrain_draw_node treat the four eye positions as turns of one case.
const int fan_start[4] = {0, 6, 2, 4};

// Window origins of the current draw, for texturing.
int draw_origin[TERRAIN_RINGS][2];

}  // namespace

int32_t terrain_fans_drawn = 0;

void terrain_bind_ground_texture(terrain* t, int level, int x, int z, int ring) {
  const int n = t->size_exp, shift = n - level;
  texture_id id = 0;
  if (ring < TERRAIN_RINGS) {
    // Node coordinates are first put in units of the finest nodes, then of ring tiles: x = 5 one
    // level above the finest is 10, which for ring 2 is tile 2.
    const int slot = terrain_ring_slot(draw_origin[ring][0], draw_origin[ring][1], (x << shift) >> ring,
                                       (z << shift) >> ring);
    if (slot >= 0) id = t->ring_textures[ring][slot];
  } else if (t->base_tile_textures) {
    // A base tile is 128 cells wide, or 64 of the finest nodes.
    id = t->base_tile_textures[((z << shift) >> 6) * (1 << (n - 6)) + ((x << shift) >> 6)];
  }
  if (id == bound_texture && ring == bound_ring) return;
  bound_texture = id;
  bound_ring = ring;
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// Fills the fan buffers; the number of vertices.
static int terrain_fill_fan(terrain* t, int level, int x, int z, int first, int count, int ring) {
  const int n = t->size_exp, side = t->side, nodes = 1 << level;
  const int h = 1 << (n - level);
  const int ci = (2 * x + 1) * h, cj = (2 * z + 1) * h;
  const int tile = 1 << (ring + 1);
  // The tile is found from the centre, not from each vertex. In a tile from 8 to 16, a node
  // centred on 12 gets 0.5 there and 1.0 at 16; taken by itself, vertex 16 would fall in the next
  // tile and get 0.
  const int ox = ci / tile * tile, oz = cj / tile * tile;
  const float inv = 1.0f / (float)tile;
  int used = 0;
  auto emit = [&](int i, int j) {
    fan_vertices[used][0] = (float)i * t->spacing;
    fan_vertices[used][1] = t->heights[(size_t)j * side + i];
    fan_vertices[used][2] = (float)j * t->spacing;
    fan_texcoords[used][0] = (float)(i - ox) * inv;
    fan_texcoords[used][1] = (float)(j - oz) * inv;
    memset(fan_colours[used], 255, 4);
    used++;
  };
  emit(ci, cj);
  for (int k = 0; k < count; k++) {
    const int p = (first + k) & 7;
    const int dx = fan_offsets[p][0], dz = fan_offsets[p][1];
    // Even positions are edge midpoints, odd ones corners; corners are always kept.
    if ((p & 1) == 0) {
      // An edge midpoint only where the neighbour across has it too.
      const int nx = x + dx, nz = z + dz;
      // At the field's border there is no neighbour to crack against, so the midpoint stays.
      const bool border = nx < 0 || nz < 0 || nx >= nodes || nz >= nodes;
      if (!border && !refined(t, level, nx, nz)) continue;
    }
    emit(ci + dx * h, cj + dz * h);
    t->polygons_drawn++;
  }
  return used;
}

void terrain_draw_fan_immediate(terrain* t, int level, int x, int z, int first, int count, int ring) {
  const int used = terrain_fill_fan(t, level, x, z, first, count, ring);
  terrain_fans_drawn++;
  glColor4ub(255, 255, 255, 255);
  glBegin(GL_TRIANGLE_FAN);
  for (int k = 0; k < used; k++) {
    glTexCoord2fv(fan_texcoords[k]);
    glVertex3fv(fan_vertices[k]);
  }
  glEnd();
}

void terrain_draw_fan_arrays(terrain* t, int level, int x, int z, int first, int count, int ring) {
  const int used = terrain_fill_fan(t, level, x, z, first, count, ring);
  terrain_fans_drawn++;
  glColor4ub(255, 255, 255, 255);
  // Reads the fan buffers through the pointers set in terrain_draw. The data is taken before the
  // call returns, so the next fan may overwrite them.
  glDrawArrays(GL_TRIANGLE_FAN, 0, used);
}

// Adds to the bits already set by terrain_draw. Distance is measured in plan, without height, and
// the descent ends at the first node outside its threshold, so children are tested only below a
// refined parent.
void terrain_refine_node(terrain* t, int level, int x, int z) {
  const float half = (float)(1 << (t->size_exp - level)) * t->spacing;
  const float dx = (float)(2 * x + 1) * half - t->eye[0];
  const float dz = (float)(2 * z + 1) * half - t->eye[2];
  if (!(dx * dx + dz * dz < t->node_error[node_index(level, x, z)])) return;
  set_refined(t, level, x, z);
  if (level == t->size_exp) return;
  for (int c = 0; c < 4; c++) terrain_refine_node(t, level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
}

// The ring whose texture covers the node, or TERRAIN_RINGS for the base tile.
static int terrain_node_ring(const terrain* t, int level, int x, int z) {
  const int n = t->size_exp, shift = n - level;
  // A ring tile must be at least as large as the node: two levels above the finest, a node is 8
  // cells wide and so is a tile of ring 2. The search goes from fine to coarse and takes the first
  // valid tile.
  int j = n - level > ground_texture_drop ? n - level : ground_texture_drop;
  for (; j < TERRAIN_RINGS; j++) {
    const int slot = terrain_ring_slot(draw_origin[j][0], draw_origin[j][1], (x << shift) >> j, (z << shift) >> j);
    if (slot >= 0 && t->ring_valid[j][slot]) return j;
  }
  return TERRAIN_RINGS;
}

static void terrain_fan(terrain* t, int level, int x, int z, int first, int count, int ring) {
  terrain_bind_ground_texture(t, level, x, z, ring);
  if (no_vertex_arrays)
    terrain_draw_fan_immediate(t, level, x, z, first, count, ring);
  else
    terrain_draw_fan_arrays(t, level, x, z, first, count, ring);
}

void terrain_draw_node(terrain* t, int level, int x, int z) {
  const int n = t->size_exp;
  const float size = (float)(1 << (n + 1 - level)) * t->spacing;
  // The box corner furthest along the view: behind the eye, nothing shows.
  const float* v = t->view_dir;
  const float corner[3] = {(float)(x + (v[0] >= 0.0f)) * size, v[1] >= 0.0f ? t->max_height : t->min_height,
                           (float)(z + (v[2] >= 0.0f)) * size};
  if ((corner[0] - t->eye[0]) * v[0] + (corner[1] - t->eye[1]) * v[1] + (corner[2] - t->eye[2]) * v[2] < 0.0f)
    return;
  const int ring = terrain_node_ring(t, level, x, z);
  if (level == n) {
    // Nine positions from corner 1 go once round and close on it. A start on a midpoint could
    // leave a gap, since terrain_fill_fan may drop midpoints.
    terrain_fan(t, level, x, z, 1, 9, ring);
    return;
  }
  const int half_cells = 1 << (n - level);
  // Bit 0 is set when the eye is past the centre in x, bit 1 in z. With the centre at (4, 4) and
  // the eye in cell (5, 2), q is 1 and the children run 1, 3, 0, 2.
  const int q = (t->eye_cell[0] >= (2 * x + 1) * half_cells) | ((t->eye_cell[1] >= (2 * z + 1) * half_cells) << 1);
  const int* e = child_order[q];
  const int s = fan_start[q];
  // Bits follow the eye's order, not the child numbers: bit 0 is the eye's quadrant, bit 3 the one
  // diagonally opposite.
  int m = 0;
  for (int k = 0; k < 4; k++)
    if (refined(t, level + 1, 2 * x + (e[k] & 1), 2 * z + (e[k] >> 1))) m |= 1 << k;
  if (m == 0) {
    terrain_fan(t, level, x, z, 1, 9, ring);
    return;
  }
  auto child = [&](int k) { terrain_draw_node(t, level + 1, 2 * x + (e[k] & 1), 2 * z + (e[k] >> 1)); };
  auto fan = [&](int a, int c) { terrain_fan(t, level, x, z, (s + a) & 7, c, ring); };
  switch (m) {
    case 15:
      // Pieces are drawn from the far quadrant to the near one, here and in the cases below.
      child(3), child(2), child(1), child(0);
      return;
    case 2:
      // The three coarse quadrants are cut in two fans, so that the far part comes before the
      // refined child and the near part after it. The cut runs through the corner of the other
      // side quadrant, which both fans share.
      fan(3, 4), child(1), fan(0, 4);
      return;
    case 4:
      fan(4, 4), child(2), fan(7, 4);
      return;
    case 6:
      fan(4, 3), child(1), child(2), fan(0, 3);
      return;
    case 9:
      child(3), fan(6, 3), fan(2, 3), child(0);
      return;
    default:
      break;
  }
  // The remaining masks: one fan over the unrefined children's quadrants.
  static const int fan_of_mask[16][2] = {{0, 0}, {2, 7}, {0, 0}, {2, 5}, {0, 0}, {4, 5}, {0, 0}, {4, 3},
                                         {6, 7}, {0, 0}, {0, 5}, {2, 3}, {6, 5}, {6, 3}, {0, 3}, {0, 0}};
  // For mask 3 the entry {2, 5} runs from position 2 to 6, round the two far quadrants. The zero
  // entries are masks handled above.
  const int a = fan_of_mask[m][0], c = fan_of_mask[m][1];
  if (m & 8) {
    child(3);
    if (m & 4) child(2);
    if (m & 2) child(1);
    fan(a, c);
  } else {
    fan(a, c);
    if (m & 4) child(2);
    if (m & 2) child(1);
  }
  if (m & 1) child(0);
}

void terrain_draw(terrain* t) {
  if (!t->heights || !t->node_error || !t->node_refined) return;
  const int n = t->size_exp;
  // Other drawing may have changed the texture since the last call. No ring is -1, so the first
  // fan always binds.
  bound_texture = 0;
  bound_ring = -1;
  if (!no_vertex_arrays) {
    glVertexPointer(3, GL_FLOAT, 0, fan_vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, fan_texcoords);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, fan_colours);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  // Set before the ring origins, which depend on it; ground_mark_tiles_dirty later uses the same
  // cells to find the tiles of these windows.
  t->eye_cell[0] = terrain_eye_cell(t->eye[0], t->spacing);
  t->eye_cell[1] = terrain_eye_cell(t->eye[2], t->spacing);
  t->polygons_drawn = 0;
  terrain_fans_drawn = 0;
  t->view_octant = (t->view_dir[0] >= 0.0f) | ((t->view_dir[1] >= 0.0f) << 1) | ((t->view_dir[2] >= 0.0f) << 2);
  for (int j = 0; j < TERRAIN_RINGS; j++)
    for (int axis = 0; axis < 2; axis++) draw_origin[j][axis] = terrain_ring_origin(t, j, t->eye_cell[axis]);

  memset(t->node_refined, 0, (size_t)(terrain_node_count(n) + 7) / 8);
  // Forces the top levels to split, so the largest fan is 128 cells wide and never crosses a base
  // tile.
  for (int d = 0; d <= n - 6; d++)
    for (int z = 0; z < (1 << d); z++)
      for (int x = 0; x < (1 << d); x++) set_refined(t, d, x, z);
  // The rings' windows, each reaching one node past the finer ring's
  // window where their edges would meet, so detail steps one level at most.
  int finer[2][2] = {{0, 0}, {0, 0}};
  for (int j = 0; j < n; j++) {
    const int level = n - j, count = 1 << level;
    int window[2][2];
    for (int axis = 0; axis < 2; axis++) {
      int start = terrain_ring_origin(t, j, t->eye_cell[axis]), end = start + 4;
      if (j > 0) {
        // If the finer window starts at node 12 and this one at 6, both share an edge, and without
        // the extra node the ground beyond would be two levels coarser. The ends are exclusive and
        // treated alike.
        if (2 * start == finer[axis][0]) start--;
        if (2 * end == finer[axis][1]) end++;
      }
      window[axis][0] = start < 0 ? 0 : (start > count ? count : start);
      window[axis][1] = end < 0 ? 0 : (end > count ? count : end);
    }
    for (int z = window[1][0]; z < window[1][1]; z++)
      for (int x = window[0][0]; x < window[0][1]; x++) set_refined(t, level, x, z);
    memcpy(finer, window, sizeof finer);
  }
  // All bits must be set before drawing, because a fan looks at its neighbours' bits.
  terrain_refine_node(t, 0, 0, 0);
  terrain_draw_node(t, 0, 0, 0);

  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  // Wraps to 1, not 0, because a ring_stamp of 0 means the tile is not marked.
  t->frame_stamp = t->frame_stamp >= 0x7fffffff ? 1 : t->frame_stamp + 1;
}
