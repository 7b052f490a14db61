// The editor's object, gate, tile and decal tools: moving and aiming
// timing gates, laying, deleting and raising billboards, moving, turning,
// deleting and duplicating statues, painting the tile map with the corners
// of the neighbours refitted, and laying, moving, turning and deleting
// decals.
// Gate, statue and tile edits are refused on a locked terrain and raise its
// heights_changed; billboard and decal edits do neither. Objects before the
// first track billboard or statue (roost clods, flaggers, the start gate)
// are never deleted.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/shapes.h"
#include "core/caps.h"
#include "core/model.h"
#include "core/texture.h"
#include "editor/editor_state.h"
#include "track/terrain.h"
#include "track/terrain_decal.h"
#include "track/track.h"

// A press hands the ground point under the mouse to the tool of the current mode, which hit-tests
// handles and leaves a selection index and, except for billboards, a drag_handle in editor_state:
// 1 moves, 2 aims, 0 is neither. Later drags act on what that press left, so a press must come
// first. With nothing hit, the billboard and decal tools lay a copy of the selected object
// instead, and dragging on repeats it at the panel's spacing. Selections are plain list indices,
// so each deletion shifts them with the list, and the drags check their range again before using
// them.
static int within_handle(float px, float pz, float x, float z) {
  return hypotf(px - x, pz - z) <= editor_handle_size() / 2;
}

// What the editor lays must come back when the track is read again: its
// readers take a track's billboards, statues and decals up to their counts,
// so one more is refused here, with the reason in the status row. (Their
// files' byte caps hold that many records at the longest line the writers
// give, whatever the names and numbers.)
static int room_for(int64_t held, int64_t cap, const char* what) {
  // held is the count before the addition: with a cap of 10, a held of 9 passes and becomes the
  // tenth, and 10 is refused.
  if (held < cap) return 1;
  char text[96];
  snprintf(text, sizeof text, "Too many %s (at most %lld)", what, (long long)cap);
  editor_set_status(text);
  return 0;
}

// rand() reaches 2^31 - 1 here; the angles want 0..32767.
static float random_angle() { return (float)(rand() & 0x7fff) / 32767.0f * 2 * (float)M_PI - (float)M_PI; }

// ---- timing gates

static void gate_press(float x, float z) {
  editor_state_record& e = editor_state;
  e.selected_gate = -1;
  e.drag_handle = 0;
  // Both handles of one gate are tested before the next gate, so where handles overlap the lower
  // gate index wins, and within a gate the position handle wins over the aim handle.
  for (int k = 0; k < checkpoint_count; k++) {
    const checkpoint& c = checkpoints[k];
    const float len = hypotf(c.direction[0], c.direction[2]);
    // direction need not be of unit length, since gate_drag stores the raw offset, so it is
    // normalised here. A zero direction gives 0, 0, which puts the aim handle on the position
    // handle, and the test above it then wins.
    const float ex = len > 0 ? c.direction[0] / len : 0, ez = len > 0 ? c.direction[2] / len : 0;
    if (within_handle(c.position[0], c.position[2], x, z)) {
      e.selected_gate = k;
      e.drag_handle = 1;
      return;
    }
    if (within_handle(c.position[0] + ex * c.radius, c.position[2] + ez * c.radius, x, z)) {
      e.selected_gate = k;
      e.drag_handle = 2;
      return;
    }
  }
}

static void gate_drag(float x, float z) {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  // The selection is checked against checkpoint_count on each drag, as the index was stored by an
  // earlier press.
  if (t->locked || e.selected_gate < 0 || e.selected_gate >= checkpoint_count) return;
  checkpoint& c = checkpoints[e.selected_gate];
  if (e.drag_handle == 1) {
    c.position[0] = x;
    c.position[1] = 0;
    c.position[2] = z;
    t->heights_changed = 1;
  } else if (e.drag_handle == 2) {
    // The offset to the mouse gives both the direction and the radius. With the gate at (10, 10)
    // and the mouse at (13, 14), direction becomes (3, 0, 4) and radius 5, and gate_press finds
    // the aim handle at (13, 14) again.
    const float dx = x - c.position[0], dz = z - c.position[2], len = hypotf(dx, dz);
    // Aimed at its own position a gate would have no side and no size: the
    // last aim stays.
    if (!(len > 1e-3f)) return;
    c.direction[0] = dx;
    c.direction[1] = 0;
    c.direction[2] = dz;
    c.radius = len;
    t->heights_changed = 1;
  }
}

// ---- billboards

static billboard* billboard_at(int k) { return (billboard*)billboards.data + k; }

// The first billboard within a handle of (x, z), searching from the one
// after the selection and wrapping once; -1 none.
static int billboard_hit(float x, float z) {
  const int n = billboards.count;
  if (n <= 0) return -1;
  // The clamp keeps a stale selection in range and makes "none" start at 0. With 5 billboards and
  // 4 selected, from is 5 and the order is 0, 1, 2, 3, 4: the selected one is tried last, so
  // repeated clicks step through overlapping billboards.
  const int from = editor_clamp(editor_state.selected_billboard, -1, n - 1) + 1;
  for (int step = 0; step < n; step++) {
    const int k = (from + step) % n;
    if (within_handle(billboard_at(k)->x, billboard_at(k)->z, x, z)) return k;
  }
  return -1;
}

static int valid_billboard(int k) { return k >= 0 && k < billboards.count; }

// The caller must have checked that the selected billboard is valid. The selection stays on the
// source, so every copy laid in one drag repeats the same billboard.
static void lay_billboard_copy(float x, float z) {
  if (!room_for(billboards.count - first_track_billboard, CAP_BILLBOARDS, "billboards")) return;
  // A copy by value, not a pointer, so that its fields and name stay usable while the list grows.
  const billboard src = *billboard_at(editor_state.selected_billboard);
  const int k = track_add_billboard(x, src.y_above_ground, z, src.height, src.width_factor, src.name);
  // The add call takes no tint, so the three colour bytes are carried over afterwards.
  memcpy(billboard_at(k)->tint, src.tint, 3);
  editor_state.last_laid_billboard = k;
}

static void billboard_press(float x, float z) {
  editor_state_record& e = editor_state;
  const int hit = billboard_hit(x, z);
  // A hit only selects: last_laid_billboard becomes -1, which makes billboard_drag do nothing
  // until a press on free ground lays a copy.
  if (hit >= 0) {
    e.selected_billboard = hit;
    editor_panel.height.value = billboard_at(hit)->y_above_ground;
    e.last_laid_billboard = -1;
  } else if (valid_billboard(e.selected_billboard)) {
    lay_billboard_copy(x, z);
  }
}

static void billboard_drag(float x, float z) {
  editor_state_record& e = editor_state;
  if (!valid_billboard(e.selected_billboard) || !valid_billboard(e.last_laid_billboard)) return;
  const billboard* last = billboard_at(e.last_laid_billboard);
  // The spacing is a multiple of the billboard's width, which is width_factor times height: factor
  // 2, height 10 and a slider at 1.5 give 30 ft.
  const float spacing = last->width_factor * last->height * (float)editor_panel.billboard_spacing.value;
  if (hypotf(last->x - x, last->z - z) < spacing) return;
  // Every billboard blocks the spot, not only those laid in this drag, so crossing an existing row
  // does not double it. The loop runs only once the mouse is far enough from the last one laid.
  for (int k = 0; k < billboards.count; k++)
    if (hypotf(billboard_at(k)->x - x, billboard_at(k)->z - z) < spacing) return;
  lay_billboard_copy(x, z);
}

void editor_delete_billboard() {
  editor_state_record& e = editor_state;
  float x, z;
  editor_cursor_point(&x, &z);
  const int k = billboard_hit(x, z);
  // Only the first hit is considered: if that one comes before the track's own billboards, nothing
  // is deleted, even with another billboard under the mouse.
  if (k < 0 || k < first_track_billboard) return;
  memmove(billboard_at(k), billboard_at(k + 1), sizeof(billboard) * (size_t)(billboards.count - 1 - k));
  billboards.count--;
  // Indices above the gap move down by one: deleting 3 turns a selection of 5 into 4. A selection
  // of 3 itself stays and now means the following billboard, or fails valid_billboard when 3 was
  // the last.
  if (e.selected_billboard > k) e.selected_billboard--;
  if (e.last_laid_billboard == k)
    e.last_laid_billboard = -1;
  else if (e.last_laid_billboard > k)
    e.last_laid_billboard--;
}

// y is stored as an absolute height, so it must be worked out again from the ground whenever the
// height above it changes.
void editor_billboard_height_changed() {
  const int k = editor_state.selected_billboard;
  if (!valid_billboard(k) || !editor_state.terrain) return;
  billboard* b = billboard_at(k);
  b->y_above_ground = (float)editor_panel.height.value;
  b->y = editor_terrain_height(editor_state.terrain, b->x, b->z) + b->y_above_ground;
}

// ---- statues

static statue* statue_at(int k) { return (statue*)statues.data + k; }
static int valid_statue(int k) { return k >= 0 && k < statues.count; }

// The handle lies four handle sizes from the object, opposite to (sin, cos) of its angle: at angle
// 0 it is at z - 4h. The drags invert this with atan2f(object - mouse), so an object doesn't jump
// when its handle is grabbed.
static void turn_handle(float x, float z, float angle, float* hx, float* hz) {
  const float h = editor_handle_size();
  *hx = x - 4 * h * sinf(angle);
  *hz = z - 4 * h * cosf(angle);
}

static void statue_press(float x, float z) {
  editor_state_record& e = editor_state;
  e.drag_handle = 0;
  for (int k = 0; k < statues.count; k++) {
    if (within_handle(statue_at(k)->x, statue_at(k)->z, x, z)) {
      e.selected_statue = k;
      e.drag_handle = 1;
      return;
    }
  }
  // A second pass, after all positions were tried, so that a statue's own spot wins over the turn
  // handle of any other statue lying on it.
  for (int k = 0; k < statues.count; k++) {
    float hx, hz;
    turn_handle(statue_at(k)->x, statue_at(k)->z, statue_at(k)->heading, &hx, &hz);
    if (within_handle(hx, hz, x, z)) {
      e.selected_statue = k;
      e.drag_handle = 2;
      return;
    }
  }
  e.selected_statue = -1;
}

static void statue_drag(float x, float z) {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  if (t->locked || !valid_statue(e.selected_statue)) return;
  statue* s = statue_at(e.selected_statue);
  if (e.drag_handle == 1) {
    s->x = x;
    s->z = z;
    s->y = 0;
    track_reseat_statue(s);
    track_rebuild_object_grid();
    t->heights_changed = 1;
  } else if (e.drag_handle == 2 && s->heading < 3.25f) {
    float heading = atan2f(s->x - x, s->z - z);
    // Headings at or below -2 pi are a separate range that turning must not leave. A new angle of
    // 0.5 becomes about -12.07, still below -6.28, and the offset is two whole turns, so the
    // direction is the same.
    if (s->heading <= -2 * (float)M_PI) heading -= 4 * (float)M_PI;
    s->heading = heading;
    track_reseat_statue(s);
    t->heights_changed = 1;
  }
}

void editor_delete_statue() {
  editor_state_record& e = editor_state;
  if (!e.terrain || e.terrain->locked) return;
  float x, z;
  editor_cursor_point(&x, &z);
  // Starting at the first track statue skips the protected ones altogether, so a protected statue
  // under the mouse does not hide a deletable one.
  for (int k = first_track_statue > 0 ? first_track_statue : 0; k < statues.count; k++) {
    if (!within_handle(statue_at(k)->x, statue_at(k)->z, x, z)) continue;
    // The instance has to be freed before memmove overwrites the only pointer to it held here.
    if (statue_at(k)->shape) shape_free_instance(statue_at(k)->shape);
    memmove(statue_at(k), statue_at(k + 1), sizeof(statue) * (size_t)(statues.count - 1 - k));
    statues.count--;
    if (e.selected_statue > k) e.selected_statue--;
    track_rebuild_object_grid();
    e.terrain->heights_changed = 1;
    return;
  }
}

void editor_duplicate_statue() {
  editor_state_record& e = editor_state;
  if (!e.terrain || e.terrain->locked || !valid_statue(e.selected_statue)) return;
  if (!room_for(statues.count - first_track_statue, CAP_STATUES, "statues")) return;
  float x, z;
  editor_cursor_point(&x, &z);
  // Taken by value because the list grows while its names are still being passed on. Parts the
  // source lacks go in as null, and the selection stays on the source.
  const statue s = *statue_at(e.selected_statue);
  track_add_statue(x, s.y_above_ground, z, s.heading, s.model ? s.model_name : nullptr,
                   s.texture ? s.texture_name : nullptr, s.shape ? s.shape_name : nullptr);
  track_rebuild_object_grid();
  e.terrain->heights_changed = 1;
}

// ---- the tile map

// Ground of each corner: 8 low x low z, 4 high x low z, 2 low x high z,
// 1 high x high z; a set bit takes the second ground.
static void corner_grounds(int code, int out[4]) {
  static const int bits[4] = {8, 4, 2, 1};
  // Bits 8 to 15 hold the second ground and bits 16 to 23 the first. Code 0x02050C has corner bits
  // 8 and 4 set, so the low z corners get ground 5 and the high z corners 2.
  for (int k = 0; k < 4; k++) out[k] = (code & bits[k]) ? (code >> 8) & 255 : (code >> 16) & 255;
}

void editor_refit_tile(int tx, int tz, int ground, int corners) {
  terrain* t = editor_state.terrain;
  // A tile spans two vertex steps, so 129 vertices a side make 64 tiles.
  const int side = (t->side - 1) / 2;
  // A tile off the map is read as the nearest edge tile, but the write below demands that clamping
  // changed nothing, so callers may pass neighbours beyond the edge.
  const int cx = editor_clamp(tx, 0, side - 1), cz = editor_clamp(tz, 0, side - 1);
  const int type = t->tile_map[(size_t)cz * side + cx];
  int want[4];
  corner_grounds(t->tile_codes[type], want);
  static const int bits[4] = {8, 4, 2, 1};
  // A tile whose named corners already have this ground is left alone, which keeps its type
  // instead of swapping it for the first type with equal corners.
  int same = 1;
  for (int k = 0; k < 4; k++)
    if ((corners & bits[k]) && want[k] != ground) same = 0;
  if (same) return;
  for (int k = 0; k < 4; k++)
    if (corners & bits[k]) want[k] = ground;
  // Only a type with exactly the wanted four corners will do. For corners 2, 2, 2, 2 with ground 5
  // on bits 3, that is 2, 2, 5, 5; when no type has them, the tile stays as it was.
  for (int i = 0; i < t->tile_type_count && i < TERRAIN_MAX_TILE_TYPES; i++) {
    int has[4];
    corner_grounds(t->tile_codes[i], has);
    if (memcmp(has, want, sizeof has) != 0) continue;
    if (tx == cx && tz == cz && !t->locked) {
      t->tile_map[(size_t)tz * side + tx] = (uint8_t)i;
      t->heights_changed = 1;
    }
    return;
  }
}

void editor_tile_step() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  const int tested = e.tool_ticks++;
  // Counting from 0, the brush works on ticks 0, 32, 64 and so on, so a held button paints at once
  // and then at intervals.
  if (tested % 32 != 0 || !t->tile_map || t->tile_type_count <= 0) return;
  float x, z;
  editor_cursor_point(&x, &z);
  const float r = (float)editor_panel.radius.value * editor_units_per_pixel(), c = t->spacing;
  const int N = t->side, side = (N - 1) / 2;
  const int i0 = editor_clamp((int)floorf((x - r) / c), 0, N - 2), i1 = editor_clamp((int)ceilf((x + r) / c), 0, N - 2);
  const int j0 = editor_clamp((int)floorf((z - r) / c), 0, N - 2), j1 = editor_clamp((int)ceilf((z + r) / c), 0, N - 2);
  editor_area_edited(i0, j0, i1, j1);
  terrain_relight_area(t, i0, j0, i1, j1);
  const int g = editor_clamp((int)editor_panel.tile.value, 0, t->tile_type_count - 1);
  // Types with the same code as the chosen one are interchangeable, and painting picks among them
  // at random to vary the surface.
  std::vector<int> alike;
  for (int k = 0; k < t->tile_type_count && k < TERRAIN_MAX_TILE_TYPES; k++)
    if (t->tile_codes[k] == t->tile_codes[g]) alike.push_back(k);
  // Each row is a tile offset in x and z and the corner bits of that neighbour touching the
  // painted tile. The tile at (-1, 0) touches with its high x corners, 4 + 1 = 5.
  static const int neighbours[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                       {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
  // Odd vertices are tile centres: tile 3 spans vertices 6 to 8 with its centre at 7, and 7 / 2
  // gives 3 back. The | 1 raises an even start to the next centre, and steps of 2 stay on centres.
  for (int j = j0 | 1; j < j1; j += 2) {
    for (int i = i0 | 1; i < i1; i += 2) {
      if (hypotf((float)i * c - x, (float)j * c - z) > r) continue;
      const int tx = i / 2, tz = j / 2;
      const int type = alike.size() >= 2 ? alike[(size_t)((rand() & 0x7fff) % (int)alike.size())] : g;
      if (!t->locked) {
        t->tile_map[(size_t)tz * side + tx] = (uint8_t)type;
        t->heights_changed = 1;
      }
      for (const auto& n : neighbours) editor_refit_tile(tx + n[0], tz + n[1], g, n[2]);
    }
  }
}

// ---- decals

static growable_array* decal_list() {
  // An empty list counts as no list. decal_at has no null check of its own, so it may be used only
  // after this gave a list.
  terrain* t = editor_state.terrain;
  return t && t->decals && t->decals->count > 0 ? t->decals : nullptr;
}
static decal* decal_at(int k) { return (decal*)editor_state.terrain->decals->data + k; }
static int same_texture(const decal* a, const decal* b) { return a->texture == b->texture && a->pixels == b->pixels; }

// With "Hide different" at "Yes", only decals like the selected one count.
static int decal_considered(int k) {
  // Without a valid selection there is nothing to compare with, so every decal counts.
  if (editor_panel.hide_different.current != 1) return 1;
  const int s = editor_state.selected_decal;
  if (s < 0 || s >= editor_state.terrain->decals->count) return 1;
  return same_texture(decal_at(k), decal_at(s));
}

void editor_decal_click() {
  editor_state_record& e = editor_state;
  growable_array* list = decal_list();
  e.drag_handle = 0;
  if (!list) return;
  float x, z;
  editor_cursor_point(&x, &z);
  for (int k = 0; k < list->count; k++) {
    if (decal_considered(k) && within_handle(decal_at(k)->x, decal_at(k)->z, x, z)) {
      e.selected_decal = k;
      e.drag_handle = 1;
      return;
    }
  }
  // Turn handles come second, as for statues. When both passes miss, drag_handle is still 0, and
  // that is what makes decal_drag go on laying copies.
  for (int k = 0; k < list->count; k++) {
    float hx, hz;
    turn_handle(decal_at(k)->x, decal_at(k)->z, decal_at(k)->angle, &hx, &hz);
    if (decal_considered(k) && within_handle(hx, hz, x, z)) {
      e.selected_decal = k;
      e.drag_handle = 2;
      return;
    }
  }
  editor_lay_decal(0);
}

// The back point is half a spacing behind the centre, against the decal's direction: with spacing
// 1, size 20 and angle 0 it is at z - 10.
static void decal_back_point(const decal* s, float* bx, float* bz) {
  const float half = (float)editor_panel.decal_spacing.value * s->size * 0.5f;
  *bx = s->x - half * s->sin_angle;
  *bz = s->z - half * s->cos_angle;
}

// With toward 0 the copy goes to the mouse; otherwise it goes one spacing from the selected decal
// in the mouse's direction, however far away the mouse is.
void editor_lay_decal(int toward) {
  editor_state_record& e = editor_state;
  growable_array* list = decal_list();
  if (!list || e.selected_decal < 0 || e.selected_decal >= list->count) return;
  terrain* t = e.terrain;
  if (!room_for(list->count, CAP_DECALS, "decals")) return;
  // The reader also stops at the area the decals cover together, summed
  // as it sums them.
  const double area_cap = (double)CAP_DECAL_AREA_FIELDS * t->world_size * t->world_size;
  double area = 0;
  // The loop takes one turn more than there are decals: the last adds the selected decal again,
  // standing for the copy about to be laid. The negated test after it also refuses a sum that is
  // not a number.
  for (int k = 0; k <= list->count; k++) {
    const decal* c = decal_at(k < list->count ? k : e.selected_decal);
    area += std::fabs((double)c->size * c->size * c->aspect);
  }
  if (!(area <= area_cap)) {
    char text[96];
    snprintf(text, sizeof text, "Too many decals (at most %lld fields' area of them)", (long long)CAP_DECAL_AREA_FIELDS);
    editor_set_status(text);
    return;
  }
  float x, z;
  editor_cursor_point(&x, &z);
  decal d = *decal_at(e.selected_decal);
  const decal S = d;
  const float spacing = (float)editor_panel.decal_spacing.value * S.size;
  float px = x, pz = z;
  if (toward) {
    const float dx = x - S.x, dz = z - S.z, len = hypotf(dx, dz);
    // With the mouse exactly on the source there is no direction to follow, and the copy lands on
    // the source rather than dividing by zero.
    px = len > 0 ? S.x + dx / len * spacing : S.x;
    pz = len > 0 ? S.z + dz / len * spacing : S.z;
  }
  float angle = S.angle;
  switch (editor_panel.orientation.current) {
    case ORIENT_COPY: break;
    case ORIENT_RANDOM: angle = random_angle(); break;
    case ORIENT_FLOW: angle = atan2f(S.x - x, S.z - z); break;
    // Joins decals end to end from the source's back point. With spacing 10, the source at (0, 0)
    // with angle 0 and the mouse at (0, -25), the back point is (0, -5). Toward centres the copy
    // at z -10, touching the source; otherwise it is centred at -20, with its own back point on
    // the mouse.
    case ORIENT_FLOW2: {
      float bx, bz;
      decal_back_point(&S, &bx, &bz);
      angle = atan2f(bx - x, bz - z);
      const float qx = spacing * 0.5f * sinf(angle), qz = spacing * 0.5f * cosf(angle);
      px = toward ? bx - qx : x + qx;
      pz = toward ? bz - qz : z + qz;
      break;
    }
    case ORIENT_UPHILL: {
      float n[3];
      terrain_normal(t, px, pz, n);
      // A normal too short to give a direction falls back to a random angle. A straight up normal
      // passes the test and gives angle 0.
      angle = n[0] * n[0] + n[1] * n[1] + n[2] * n[2] >= 1.0f / 1024 ? atan2f(n[0], n[2]) : random_angle();
      break;
    }
  }
  d.x = px;
  d.z = pz;
  d.angle = angle;
  d.sin_angle = sinf(angle);
  d.cos_angle = cosf(angle);
  array_append(t->decals, &d);
  // The copy becomes the selection, so the next one in a drag measures its spacing and direction
  // from it. The grid call needs the index, so it follows the append.
  e.selected_decal = t->decals->count - 1;
  ground_decal_grid_add(t, e.selected_decal);
}

static void decal_drag(float x, float z) {
  editor_state_record& e = editor_state;
  growable_array* list = decal_list();
  if (!list || e.selected_decal < 0 || e.selected_decal >= list->count) return;
  terrain* t = e.terrain;
  const int k = e.selected_decal;
  decal* d = decal_at(k);
  if (e.drag_handle == 1) {
    if (fabsf(d->x - x) < 0.001f && fabsf(d->z - z) < 0.001f) return;
    // The decal leaves the grid while its old position still stands and is entered again with the
    // new one; turning it below keeps the same order.
    ground_decal_grid_remove(t, k);
    d->x = x;
    d->z = z;
    ground_decal_grid_add(t, k);
  } else if (e.drag_handle == 2) {
    const float angle = atan2f(d->x - x, d->z - z);
    if (fabsf(angle - d->angle) < 0.001f) return;
    ground_decal_grid_remove(t, k);
    d->angle = angle;
    d->sin_angle = sinf(angle);
    d->cos_angle = cosf(angle);
    ground_decal_grid_add(t, k);
  } else {
    float distance = hypotf(d->x - x, d->z - z);
    // In this orientation a copy has its back point where the mouse was, so the nearer of centre
    // and back point counts. The distance then starts near 0 after each copy, not at half a
    // spacing.
    if (editor_panel.orientation.current == ORIENT_FLOW2) {
      float bx, bz;
      decal_back_point(d, &bx, &bz);
      distance = fminf(distance, hypotf(bx - x, bz - z));
    }
    if (distance > (float)editor_panel.decal_spacing.value * d->size) editor_lay_decal(0);
  }
}

void editor_delete_decals(float radius) {
  editor_state_record& e = editor_state;
  growable_array* list = decal_list();
  if (!list) return;
  terrain* t = e.terrain;
  if (radius <= 0) radius = editor_handle_size() / 2;
  float x, z;
  editor_cursor_point(&x, &z);
  const int had_selection = e.selected_decal >= 0 && e.selected_decal < list->count;
  // Copied because the compaction below overwrites list entries, while the search for a new
  // selection still needs its texture.
  const decal noted = had_selection ? *decal_at(e.selected_decal) : decal{};
  const int hide = editor_panel.hide_different.current == 1 && had_selection;
  std::vector<char> doomed((size_t)list->count, 0);
  for (int k = 0; k < list->count; k++) {
    const decal* d = decal_at(k);
    if (hypotf(d->x - x, d->z - z) > radius || (hide && !same_texture(d, &noted))) continue;
    doomed[(size_t)k] = 1;
    // Out of the buckets while the indices still mean what they did.
    ground_decal_grid_remove(t, k);
  }
  // selected follows the shifting while e.selected_decal keeps the old index for the comparisons.
  // With 1 and 4 doomed and 3 selected, it ends as 2; once the selected decal itself is doomed it
  // stays -1.
  int kept = 0, selected = e.selected_decal;
  for (int k = 0; k < list->count; k++) {
    if (doomed[(size_t)k]) {
      if (k == e.selected_decal) selected = -1;
      else if (k < e.selected_decal && selected >= 0) selected--;
      continue;
    }
    *decal_at(kept++) = *decal_at(k);
  }
  list->count = kept;
  // With the selection gone, the last remaining decal of the same texture takes over, so laying
  // goes on with the same picture. Failing that it is the last decal, or 0 for an empty list,
  // which the range checks elsewhere reject.
  if (selected < 0) {
    selected = kept > 0 ? kept - 1 : 0;
    for (int k = kept - 1; had_selection && k >= 0; k--)
      if (same_texture(decal_at(k), &noted)) {
        selected = k;
        break;
      }
  }
  e.selected_decal = selected;
  // Compaction changed the indices of the decals kept, so the grid's entries have to be made anew.
  ground_decal_grid_rebuild(t);
}

// ---- dispatch

void editor_tool_press() {
  float x, z;
  editor_cursor_point(&x, &z);
  switch (editor_state.mode) {
    case MODE_TIMING_GATE: gate_press(x, z); break;
    case MODE_BILLBOARDS: billboard_press(x, z); break;
    case MODE_STATUES: statue_press(x, z); break;
    case MODE_DECALS: editor_decal_click(); break;
    default: break;
  }
}

void editor_tool_drag() {
  float x, z;
  editor_cursor_point(&x, &z);
  // The mode is read again on each drag, so it must still be the mode of the press: gates, statues
  // and decals share one drag_handle.
  switch (editor_state.mode) {
    case MODE_TIMING_GATE: gate_drag(x, z); break;
    case MODE_BILLBOARDS: billboard_drag(x, z); break;
    case MODE_STATUES: statue_drag(x, z); break;
    case MODE_DECALS: decal_drag(x, z); break;
    default: break;
  }
}
