// The race scene of one camera, drawn in a fixed order: sky box, terrain,
// riders, track objects, billboards, translucent ghosts, debug lines and
// lens flares; the projection and the loading screen.
#include "game/scene_race.h"

#include <GL/gl.h>
#include <ode/ode.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "bike/riding_line.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/ui.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/scene_objects.h"
#include "game/settings.h"
#include "platform/norl.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/track.h"

// Draws one camera's frame with fixed-function OpenGL, each step relying on the GL state the steps
// before it left. scene_draw_race_view is the entry: it refreshes the flaggers, publishes the eye
// and rotation, sets projection and view, then draws from the sky inward. Solid riders go before
// the billboards and faded ones after, sharing one drawn_looks table so that identical riders are
// drawn once. scene_apply_projection also leaves the view's half extents in view_half_extent,
// which the loading screen uses for its layout.
float camera_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
float camera_velocity[3];

// 0 until scene_draw_loading first needs the picture, then kept for later calls.
uint32_t splash_texture = 0;

// ---- projection

void scene_apply_projection(float width, float height) {
  // A minimised window reports a zero side: keep the ratio finite.
  if (!(width >= 1.0f)) width = 1.0f;
  // The negated comparison also turns a NaN into 1.
  if (!(height >= 1.0f)) height = 1.0f;
  glViewport(0, 0, (GLsizei)width, (GLsizei)height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Half the field of view in radians: 90 degrees gives pi/4, whose tangent is 1.
  const float a = (float)graphics_settings.fov.value * (float)M_PI / 360.0f;
  const float aspect = width * (1.0f / height);
  float hw, hh;
  // With 90 degrees, 16:9 gives hh 0.75 and hw 1.33, while 5:4 gives hw 1 and hh 0.8. At exactly
  // 4:3 both branches give 1 by 0.75, so resizing across the limit makes no jump.
  if (aspect > 4.0f / 3.0f) {
    // The angle spans the width of a 4:3 box inside the view.
    hh = std::tan(a) * 0.75f;
    hw = aspect * hh;
  } else {
    hw = std::tan(a);
    hh = height * hw / width;
  }
  view_half_extent[0] = hw;
  view_half_extent[1] = hh;
  // The half extents hold at distance 1; dividing by 4 scales them to the near plane at 0.25, so
  // the divisor must change together with SCENE_NEAR.
  glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, SCENE_NEAR, SCENE_FAR);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// For a pure rotation the transpose is the inverse, so this turns world directions into eye space.
// It holds no translation: the caller moves by the negated eye itself, after the sky.
void scene_view_matrix(const float r[9], float m[16]) {
  // Column-major: the matrix rows are the rotation's columns.
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) m[col * 4 + row] = r[col * 3 + row];
  m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
  m[15] = 1.0f;
}

void scene_look_at(const float eye[3], const float target[3], float rotation[9]) {
  float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  float len = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
  // Eye and target in the same place give no direction, so the view falls back to looking along
  // negative z.
  if (!(len > 1e-6f)) {
    back[0] = 0, back[1] = 0, back[2] = 1, len = 1;
  }
  for (float& v : back) v /= len;
  // right = up x back with world up; straight down keeps the last right.
  float right[3] = {back[2], 0.0f, -back[0]};
  float rl = std::sqrt(right[0] * right[0] + right[2] * right[2]);
  // A vertical view has no horizontal right vector, so world x is used. An eye straight above its
  // target gets back (0, 1, 0) and up (0, 0, -1).
  if (!(rl > 1e-6f)) {
    right[0] = 1, right[2] = 0, rl = 1;
  }
  right[0] /= rl, right[2] /= rl;
  // This is back x right; both are unit length and perpendicular, so up needs no normalising.
  const float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                       back[0] * right[1] - back[1] * right[0]};
  for (int row = 0; row < 3; row++) {
    rotation[row * 3 + 0] = right[row];
    rotation[row * 3 + 1] = up[row];
    rotation[row * 3 + 2] = back[row];
  }
}

// ---- riders

int scene_rider_view_mode(int slot, int viewed_slot) {
  if (slot != viewed_slot) return 0;
  return graphics_settings.hide_rider.current ? 1 : 2;
}

// Returns 1 for solid, 0 for hidden, and values between for translucent. Only remote riders can
// fade: online by the age of their last update, offline by their distance from the local rider.
float scene_rider_fade(const scene_fade_inputs* in, int slot) {
  const bike* b = rider_bikes[slot];
  if (!b || rider_controls[slot] != RIDER_REMOTE) return 1.0f;
  if (in->online) {
    if (slot == in->own_slot) return 1.0f;
    // A rider not heard from for a second is hidden.
    if (!in->last_update || (in->current_tick - in->last_update[slot]) * TICK_SECONDS >= 1.0) return 0.0f;
    return 1.0f;
  }
  // Without a local bike there is nothing to measure from. The slot is range checked first because
  // NO_SLOT must not be used as an index.
  if (in->local_slot >= RIDER_SLOTS || !rider_bikes[in->local_slot]) return 1.0f;
  const dReal* a = dBodyGetPosition(bike_frame_body(rider_bikes[in->local_slot]));
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  const double dx = a[0] - p[0], dy = a[1] - p[1], dz = a[2] - p[2];
  const float d = (float)std::sqrt(dx * dx + dy * dy + dz * dz);
  const float g = (float)race_settings.ghost_fade_distance.value;
  if (!(g > 0.0f)) return 1.0f;
  // Rises linearly from half the fade distance to the full one: with g = 10, a rider at 5 gets 0,
  // at 7.5 gets 0.5 and from 10 on gets 1. The check above keeps g = 0 from dividing by zero.
  const float f = (d - g / 2) / (g - g / 2);
  return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// One bike with its rider, drawn by the bike module.
static void scene_draw_bike(int slot, int view_mode) {
  if (rider_bikes[slot]) bike_draw(rider_bikes[slot], view_mode, camera_position);
}

// What a bike's drawing is made of: its bodies' pose, models, textures,
// number, crash state, view mode and fade. Riders that look the same in
// the same place (a replay can hold one rider 160 times) are drawn once:
// the copies would add nothing but their cost, and the additive shine
// pass would brighten each time it was drawn again.
struct bike_look {
  bike_pose pose;
  const model* parts[BIKE_PART_MODELS];
  texture_id textures[4][3];
  char number[BIKE_NUMBER_CHARS];
  int32_t crash_timer;
  int32_t view_mode;
  float alpha;
};

// A hash set with linear probing: looks fills from the front and table points into it. The fade is
// part of the look, so a solid rider never hides a translucent one in the same place.
struct drawn_looks {
  enum { TABLE = 512 };  // a power of two above the rider slots
  bike_look looks[RIDER_SLOTS];
  int count;
  int table[TABLE];  // look index + 1, 0 = free
  void clear() {
    count = 0;
    memset(table, 0, sizeof table);
  }
  // 1 when a bike that looks the same was drawn already; otherwise the
  // look is kept and 0.
  int seen(const bike* b, int view_mode, float alpha) {
    // A full store answers "not seen", so the bike is still drawn.
    if (count >= RIDER_SLOTS) return 0;
    // The candidate is built in the next free entry. It is kept only if count goes up below; after
    // a match the next call overwrites it.
    bike_look& k = looks[count];
    // memcmp below compares every byte, so padding and the unused tail of number need a known
    // value too.
    memset(&k, 0, sizeof k);
    bike_read_pose(b, &k.pose);
    for (int i = 0; i < BIKE_PART_MODELS; i++) k.parts[i] = b->part_models[i];
    memcpy(k.textures, b->part_textures, sizeof k.textures);
    // Copies at most one character less than the field holds, so the zeroed last byte still ends
    // the string.
    memcpy(k.number, b->number, strnlen(b->number, sizeof k.number - 1));
    k.crash_timer = b->crash_timer;
    k.view_mode = view_mode;
    k.alpha = alpha;
    // The frame's place tells bikes apart; the whole look is compared on a
    // match.
    uint64_t h = 1469598103934665603ull;
    // Hashes the bit patterns, in keeping with memcmp: 0.0 and -0.0 count as different places in
    // both.
    for (float v : k.pose.position[BIKE_FRAME]) {
      uint32_t bits;
      memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    // The table has more entries than looks can hold, so a free one always ends the probe.
    for (size_t at = h & (TABLE - 1);; at = (at + 1) & (TABLE - 1)) {
      if (!table[at]) {
        table[at] = ++count;
        return 0;
      }
      if (memcmp(&looks[table[at] - 1], &k, sizeof k) == 0) return 1;
    }
  }
};

// The lowest matching slot wins. NO_SLOT makes scene_rider_fade leave offline riders solid.
static int scene_local_slot() {
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_controls[i] == RIDER_LOCAL && rider_bikes[i]) return i;
  return NO_SLOT;
}

// ---- flaggers

int scene_start_flagger_texture(float t, float r, float duration) {
  // With r = 10 and duration 2 the index is 0 before 10.1, 1 before 10.4, 2 before 11, 3 before 13
  // and 4 from then on.
  if (t < r + 0.1f) return 0;
  if (t < r + 0.4f) return 1;
  if (t < r + 1.0f) return 2;
  if (t >= r + 1.0f + duration) return 4;
  return 3;
}

// Counts the gate coming up as passed, so the texture changes one gate early. With first 5 and
// normal 4, g = 3 gives lap 0, g = 4 gives 1 and g = 8 gives 2. The final lap and the one before
// it take precedence over half way, and a normal of 0 never reaches the division.
int scene_lap_flagger_texture(int g, int first, int normal, int final_lap, int half_way_lap) {
  const int lap = g + 1 < first || normal <= 0 ? 0 : (g + 1 - first) / normal + 1;
  if (lap >= final_lap) return 3;
  if (lap + 1 == final_lap) return 2;
  return lap == half_way_lap ? 1 : 0;
}

// An index outside the billboard array gives null, which the callers take as "no such flagger".
static billboard* scene_billboard(int index) {
  if (index < 0 || index >= billboards.count) return nullptr;
  return (billboard*)billboards.data + index;
}

// A change of texture restarts the new one's animation from now.
static void scene_set_flagger_texture(billboard* b, texture_id texture, int tick) {
  // Called each frame, so an unchanged texture must return here or its animation would restart
  // every time.
  if (b->texture == texture) return;
  tex_anim_pause(b->texture);
  tex_anim_restart(texture, tick);
  b->texture = texture;
}

// Moves the start flagger, sets the lap flagger, then rebuilds the checkpoint highlights from the
// riders' next gates. The gate flaggers come last because they read those highlights.
void scene_update_flaggers(const scene_flagger_inputs* in) {
  const int first = first_lap_count, normal = normal_lap_count;
  if (first + normal == 0 || !gate_sequence) return;
  if (billboard* b = scene_billboard(start_flagger.billboard)) {
    const float t = (float)(in->current_tick * TICK_SECONDS);
    // Cut down to a whole second: a reference of 12.7 counts as 12.
    const float r = std::floor((float)(in->reference_ticks * TICK_SECONDS));
    const float duration = start_flagger.duration;
    // The walk from start to end begins one second after r, together with texture 3. A zero
    // duration jumps straight from start to end at that moment.
    float f = duration > 0.0f ? (t - (r + 1.0f)) / duration : (t >= r + 1.0f ? 1.0f : 0.0f);
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    const float* s = start_flagger.start;
    const float* e = start_flagger.end;
    b->x = s[0] + f * (e[0] - s[0]);
    b->z = s[2] + f * (e[2] - s[2]);
    // x and z must be set first, as the ground is sampled under them. The start and end heights
    // are offsets above that ground, which counts as 0 without a terrain.
    b->y = (current_terrain && current_terrain->heights ? terrain_height(current_terrain, b->x, b->z) : 0.0f) +
           (s[1] + f * (e[1] - s[1]));
    scene_set_flagger_texture(b, start_flagger.textures[scene_start_flagger_texture(t, r, duration)],
                              in->current_tick);
  }
  // Without ranks there is no leader to read the lap from; the highlights
  // and the gate flaggers still start again from none.
  if (billboard* b = in->row_count > 0 ? scene_billboard(lap_flagger.billboard) : nullptr) {
    const int k = scene_lap_flagger_texture(in->row_gates_passed[0], first, normal, in->final_lap, in->half_way_lap);
    scene_set_flagger_texture(b, lap_flagger.textures[k], in->current_tick);
  }
  for (int c = 0; c < checkpoint_count; c++) checkpoints[c].highlighted = 0;
  for (int row = 0; row < in->row_count; row++) {
    const int slot = in->row_slots[row];
    const bike* bk = slot >= 0 && slot < RIDER_SLOTS && in->bikes ? in->bikes[slot] : nullptr;
    if (!bk || !bike_show_next_gate(bk)) continue;
    int p = in->row_gates_passed[row];
    if (p < 0) continue;
    if (p >= first) {
      if (normal <= 0) continue;
      // Later laps reuse the single normal lap stored after the first one: with first 5 and normal
      // 4, p = 14 becomes 5 + 9 % 4 = 6.
      p = first + (p - first) % normal;
    }
    int e = gate_sequence[p];
    // Marked entries are the checkpoint index plus TRACK_GATE_MARK, so taking it off leaves the
    // index.
    if (e >= TRACK_GATE_MARK) e -= TRACK_GATE_MARK;
    if (e >= 0 && e < checkpoint_count) checkpoints[e].highlighted = 1;
  }
  const flagger* fl = (const flagger*)flaggers.data;
  for (int i = 0; i < flaggers.count; i++) {
    billboard* b = scene_billboard(fl[i].billboard);
    if (!b) continue;
    int lit = 0;
    for (int c : fl[i].checkpoints)
      if (c >= 0 && c < checkpoint_count && checkpoints[c].highlighted) lit = 1;
    b->texture = lit ? fl[i].texture2 : fl[i].texture1;
  }
}

void scene_update_race_flaggers() {
  int slots[RIDER_SLOTS], gates[RIDER_SLOTS];
  // Clamped so the rows fit the two arrays on the stack.
  int rows = classification_count < 0 ? 0 : (classification_count > RIDER_SLOTS ? RIDER_SLOTS : classification_count);
  for (int i = 0; i < rows; i++) {
    slots[i] = classification[i].slot;
    gates[i] = classification[i].gates;
  }
  scene_flagger_inputs in = {current_tick, race_reference_ticks, slots, gates, rows, final_lap, half_way_lap,
                             rider_bikes};
  scene_update_flaggers(&in);
}

// ---- the sky box

static void scene_draw_sky() {
  // Four sides and the top of a unit cube around the eye; there is no bottom face.
  static const float corners[SKY_FACES][4][3] = {
      {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
      {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
      {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
      {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
      {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
  };
  // Stays 1/128 inside each edge, so filtering does not pull in texels from across the border.
  static const float uv[4][2] = {{1 / 128.0f, 1 / 128.0f}, {1 / 128.0f, 127 / 128.0f},
                                 {127 / 128.0f, 127 / 128.0f}, {127 / 128.0f, 1 / 128.0f}};
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glPushMatrix();
  // The corners lie 2886 * sqrt(3), about 4999, from the eye, just inside SCENE_FAR; a larger box
  // would have them clipped.
  glScalef(SKY_BOX_HALF_SIZE, SKY_BOX_HALF_SIZE, SKY_BOX_HALF_SIZE);
  glColor4f(1, 1, 1, 1);
  for (int f = 0; f < SKY_FACES; f++) {
    glBindTexture(GL_TEXTURE_2D, sky_textures[f]);
    texture_changes++;
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; k++) {
      glTexCoord2fv(uv[k]);
      glVertex3fv(corners[f][k]);
    }
    glEnd();
  }
  glPopMatrix();
}

// ---- the robots' riding lines (top debug level)

static void scene_draw_riding_lines(const float eye[3]) {
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The translucent lines test depth but do not write it, so they cannot hide one another.
  glDepthMask(GL_FALSE);
  const int segments = first_lap_counted < riding_line_segments ? first_lap_counted : riding_line_segments;
  for (int s = 0; riding_line_table && s < segments; s++)
    for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
      const riding_line* line = &riding_line_table[s * RIDING_LINE_SLOTS + k];
      if (!line->points || line->point_count <= 0) continue;
      glBegin(GL_LINE_STRIP);
      for (int i = 0; i < line->point_count; i++) {
        const line_point* p = &line->points[i];
        const float dx = p->x - eye[0], dy = p->y - eye[1], dz = p->z - eye[2];
        // Fades with the squared distance: 0.9 at 10 units, 0.1 at 30, and held at 0.0625 from
        // about 31 on so that far lines stay visible.
        float a = 1.0f - 0.001f * (dx * dx + dy * dy + dz * dz);
        a = a < 0.0625f ? 0.0625f : (a > 1.0f ? 1.0f : a);
        glColor4f(1, 1, 1, a);
        glVertex3f(p->x, p->y, p->z);
      }
      glEnd();
    }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

// ---- the race scene

void scene_draw_race_view(const float eye[3], const float rotation[9], int viewed_slot) {
  verts_drawn = tris_drawn = texture_changes = billboards_drawn = 0;
  shader_changes = 0;

  scene_update_race_flaggers();
  tex_animate(current_tick);

  // Stored before any drawing because scene_draw_bike passes camera_position on to the bike
  // module.
  memcpy(camera_position, eye, sizeof camera_position);
  memcpy(camera_rotation, rotation, sizeof camera_rotation);

  terrain* t = current_terrain;
  const bool ground = t && t->heights;
  if (ground) {
    memcpy(t->eye, eye, sizeof t->eye);
    // The third column points backwards, so its negative is the viewing direction.
    t->view_dir[0] = -rotation[2];
    t->view_dir[1] = -rotation[5];
    t->view_dir[2] = -rotation[8];
    ground_update_textures(t);
  }

  scene_apply_projection((float)window_width, (float)window_height);
  float view[16];
  scene_view_matrix(rotation, view);
  // Rotation only for now, which keeps the sky box centred on the eye wherever the camera is.
  glLoadMatrixf(view);
  if (shaders_usable) gfx_set_env_matrix(rotation);

  glEnable(GL_DEPTH_TEST);
  // Sky and terrain simply paint over what came before, yet still write the depth that later
  // objects are tested against.
  glDepthFunc(GL_ALWAYS);
  if (fugly_mode) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    glClear(GL_DEPTH_BUFFER_BIT);
    scene_draw_sky();
  }
  const bool fog = fog_density > 0.0f;
  // Switched on after the sky, which would otherwise vanish in fog at its distance.
  if (fog) glEnable(GL_FOG);

  glTranslatef(-eye[0], -eye[1], -eye[2]);
  if (ground) terrain_draw(t);

  glEnable(GL_LIGHT0);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  const track_lighting_record& L = track_lighting;
  const GLfloat global[4] = {L.global_ambient[0], L.global_ambient[1], L.global_ambient[2], 1.0f};
  const GLfloat position[4] = {L.sun_vector[0], L.sun_vector[1], L.sun_vector[2], 0.0f};
  const GLfloat ambient[4] = {L.ambient[0], L.ambient[1], L.ambient[2], 1.0f};
  const GLfloat sun[4] = {L.sun_color[0], L.sun_color[1], L.sun_color[2], 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  // GL transforms the position by the current modelview, so this must follow the view matrix for
  // the sun to stay fixed in the world. The zero w makes it a direction, which the translation
  // does not affect.
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
  glLightfv(GL_LIGHT0, GL_SPECULAR, sun);

  glDepthFunc(GL_LEQUAL);
  glEnable(GL_ALPHA_TEST);
  // Fragments below 0.75 alpha are dropped before they write depth, so cut-out edges do not block
  // what is drawn behind them later.
  glAlphaFunc(GL_GEQUAL, SCENE_ALPHA_REFERENCE);

  scene_fade_inputs fade_in = {net_socket != -1, scene_local_slot(), own_slot, last_update_tick, current_tick};
  float fades[RIDER_SLOTS];
  drawn_looks looks;
  looks.clear();
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (!rider_bikes[i]) continue;
    fades[i] = scene_rider_fade(&fade_in, i);
    const int mode = scene_rider_view_mode(i, viewed_slot);
    // A faded rider never reaches seen() here, so it is not recorded before its own pass.
    if (fades[i] >= 1.0f && !looks.seen(rider_bikes[i], mode, 1.0f)) scene_draw_bike(i, mode);
  }
  scene_draw_track_objects(eye);
  glDisable(GL_ALPHA_TEST);
  if (billboards.count > 0) scene_draw_billboards(eye, rotation);
  // Faded riders wait until the solid scene and billboards are there to blend with. fades is set
  // only for slots with a bike, so the bike check must come before reading it.
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (!rider_bikes[i] || fades[i] >= 1.0f) continue;
    const int mode = scene_rider_view_mode(i, viewed_slot);
    if (looks.seen(rider_bikes[i], mode, fades[i])) continue;
    draw_alpha = fades[i];
    scene_draw_bike(i, mode);
    // Put back to 1 so that later drawing is not faded as well.
    draw_alpha = 1.0f;
  }
  if (shaders_usable) gfx_use_program(0);
  if (debug_level == 2) scene_draw_riding_lines(eye);

  if (fog) glDisable(GL_FOG);
  // The flares are drawn from an identity modelview, without fog, and with a depth test that lets
  // everything through.
  glLoadIdentity();
  glDepthFunc(GL_ALWAYS);
  scene_draw_lens_flares(eye, rotation);
}

// ---- the loading screen

void scene_draw_loading(const char* message) {
  // Set by the last scene_apply_projection, which must therefore have run before this.
  const float hw = view_half_extent[0], hh = view_half_extent[1];
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glPushMatrix();
  // At distance 1 the window spans -hw to hw and -hh to hh, so the picture below is a centred
  // square half the window's height.
  glTranslatef(0.0f, 0.0f, -1.0f);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  // The view is the whole window, so a clear paints the same opaque black
  // as a rectangle over it, and a software renderer does it for a fraction
  // of the cost of shading every pixel. The clear colour is kept for the
  // race scene's own clear.
  GLfloat clear_colour[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
  if (!splash_texture) splash_texture = tex_get("!@title.ppm");
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_2D, splash_texture);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-hh / 2, hh / 2);
  glTexCoord2f(0, 1);
  glVertex2f(-hh / 2, -hh / 2);
  glTexCoord2f(1, 1);
  glVertex2f(hh / 2, -hh / 2);
  glTexCoord2f(1, 0);
  glVertex2f(hh / 2, hh / 2);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glPopMatrix();
  if (message && message[0]) {
    norl_log("%s\n", message);
    ui_begin_page(25);
    font_draw_text_white(message);
    ui_end_page();
  }
  glLoadIdentity();
  // Moves the origin to the lower right corner of the window; the scale then makes one text unit
  // 1/32 of its height.
  glTranslatef(hw, -hh, -1);
  glScalef(hh / 16, hh / 16, 1);
  font_draw_text_right_shadow(0.75f, 0.75f, 0.75f, 1, 0, BUILD_LABEL);
  glLoadIdentity();
}
