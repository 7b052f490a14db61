// The HUD: 2D overlays in the plane z = -1, every size a multiple of the
// view's half-height so the HUD scales with the window and the field of
// view. It only reads state; all it writes is the reset of the frame-advance
// extremes and the running maxima of the render statistics. Texts that come
// from riders, tracks or the console are drawn as they are, never used as
// a format.
#include "game/hud.h"

#include <GL/gl.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/ui.h"
#include "core/util.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/scene_race.h"
#include "track/terrain.h"
#include "track/track.h"

// Turns race state into on-screen figures and draws them in two passes, hud_draw_race for one
// rider's instruments and hud_draw_overlay for the results table and text lines. Each pass runs
// between overlay_state_begin and overlay_state_end, which must stay paired. The race pieces
// reload the identity matrix before placing themselves, so their order decides only what covers
// what. The figure functions take their numbers from the classification rows and the recorded gate
// and lap times and draw nothing. The overlay also consumes the frame-advance extremes that the
// frame loop's pacing gathers.
texture_id hud_tach_texture, hud_shifter_texture, hud_pitboard_texture;
int render_stats_max[HUD_STATS];

static const double PI = 3.14159265358979323846;
// That is 36 degrees; hud_draw_lean_indicator changes from black to red beyond it.
static const float LEAN_LIMIT = 0.6283185307179586f;  // pi/5

// ---- figures

int hud_best_lap(const bike* b, double* seconds) {
  *seconds = 0;
  const int n = race_laps_completed(b);
  // Lap 1 starts at the gate and never counts as a best lap, so with fewer than two laps there is
  // none: lap 0, 0 seconds.
  if (n < 2) return 0;
  int best = 2;
  double best_time = race_lap_time(b, 2);
  for (int i = 3; i <= n; i++) {
    const double t = race_lap_time(b, i);
    // A time of 0 means no time: it never beats a real one, and a real one replaces it at once.
    // Laps 2 to 4 at 0, 62.1 and 61.8 s give lap 4. Equal times keep the earlier lap.
    if (best_time == 0 || (t != 0 && best_time > t)) {
      best = i;
      best_time = t;
    }
  }
  *seconds = best_time;
  return best;
}

static const bike* row_bike(const classification_entry& row) {
  return row.slot >= 0 && row.slot < RIDER_SLOTS ? rider_bikes[row.slot] : nullptr;
}

static int gate_time_of(const bike* b, int gate) { return b ? race_gate_time(b, gate) : -1; }

// The leader is measured against second place, everyone else against the row directly ahead. The
// sign follows from that: positive for the leader, negative for the others, and 0 when there is
// nothing to compare.
int hud_gap_ticks(const classification_entry* rows, int count, int r) {
  if (count < 2 || r < 0 || r >= count) return 0;
  const int c = r == 0 ? 1 : r - 1;
  int tr = rows[r].tick, tc = rows[c].tick;
  if (rows[r].gates != rows[c].gates) {
    // Rows with different gate counts have ticks from different places, so both riders are timed
    // at the last gate they share. With 12 and 11 gates passed that is index 10; times of 4950 and
    // 5040 there put the second rider at -90.
    const int gate = (rows[r].gates < rows[c].gates ? rows[r].gates : rows[c].gates) - 1;
    tr = gate_time_of(row_bike(rows[r]), gate);
    tc = gate_time_of(row_bike(rows[c]), gate);
  }
  if (tr <= 0 || tc <= 0) return 0;
  return tc - tr;
}

int hud_ticks_to_ms(double ticks) {
  // The ticks come from a server: held where the int can take them.
  const double ms = ticks * TICK_SECONDS * 1000, limit = 999999999;
  // The negated comparison also sends a NaN to the lower limit, since converting it to int would
  // be undefined.
  return !(ms > -limit) ? (int)-limit : ms > limit ? (int)limit : (int)ms;
}

void hud_lapping_warning(int p, char* out, size_t size) {
  out[0] = 0;
  if (p < 0 || p >= classification_count || size == 0) return;
  const int F = first_lap_count, N = normal_lap_count;
  const classification_entry& me = classification[p];
  const bike* viewed = row_bike(me);
  // Without a normal lap no one can be a lap ahead.
  if (!viewed || N <= 0) return;
  const int h = me.gates;
  size_t length = 0;
  for (int i = 0; i < p; i++) {
    const classification_entry& ahead = classification[i];
    const int g = ahead.gates;
    // Only riders with more gates passed can be lapping, and the viewed rider must have the first
    // lap's gates behind them before gates repeat every N.
    if (classification_count <= 1 || h < F || g <= h) continue;
    // The latest gate below h a whole number of normal laps before the
    // gate the rider ahead passed last.
    const int j = g - N * ((g - h - 1) / N) - N - 1;
    // With N = 10, h = 25 and g = 38, the division gives 1 and j is 38 - 10 - 10 - 1 = 17. The
    // rider ahead last passed index 37, the same spot two laps on, so ahead.tick - T is how long
    // after the viewed rider they came through.
    const int T = race_gate_time(viewed, j);
    // A crossing more than 15 s older than the viewed rider's latest gate no longer tells where
    // that rider is now, so it raises no warning.
    if (T < 0 || ahead.tick < T || (me.tick - T) * TICK_SECONDS > 15) continue;
    const double d = (ahead.tick - T) * TICK_SECONDS;
    if (!(d > 0 && d <= 3)) continue;
    // One entry takes at most 13 characters, as the number is cut to five and the time is at most
    // 3.0, so 40 spare bytes always hold it. The list ends at the first entry without that room.
    if (length + 40 > 1023 || length + 40 > size - 1) break;
    const bike* b = row_bike(ahead);
    int n = snprintf(out + length, size - length, " %.5s (%.1f) ", b ? bike_number(b) : "", d);
    // snprintf returns the length it wanted, not what it wrote, so the advance is held inside the
    // buffer.
    if (n > 0) length += (size_t)n < size - length ? (size_t)n : size - length - 1;
  }
}

void hud_format_tenths(char* out, size_t size, const char* format, double seconds) {
  // Digits are cut, not rounded: 83.75 s becomes 83750 ms, then 1, 23 and 7, shown as 1:23.7. The
  // format must take exactly three ints: minutes, seconds and tenths.
  long long m = (long long)(seconds * 1000);
  const long long minutes = m / 60000;
  snprintf(out, size, format, (int)minutes, (int)(m / 1000 - 60 * minutes), (int)(m % 1000 / 100));
}

// "%d:%02d.%03d" with milliseconds.
static void format_millis(char* out, size_t size, const char* format, double seconds) {
  long long m = (long long)(seconds * 1000);
  const long long minutes = m / 60000;
  snprintf(out, size, format, (int)minutes, (int)(m / 1000 - 60 * minutes), (int)(m % 1000));
}

int hud_fps(double frame_advance_max) {
  // No frame measured yet (or a zero advance): no figure rather than a
  // division by zero.
  if (!(frame_advance_max > 0)) return 0;
  // The longest advance gives the lowest rate, so 0.125 s reads as 8. The cap keeps a tiny advance
  // from overflowing the int.
  const double f = 1.0 / frame_advance_max;
  return f < 2147483647.0 ? (int)f : 2147483647;
}

int hud_console_line(int w, int k, int n) {
  // Slot w - k + n in a ring: n = 0 gives w - k and n = k - 1 gives w - 1. In C++ the remainder of
  // a negative number is negative, so w = 1, k = 3, n = 0 yields -2 and needs the ring's length
  // added.
  const int i = (w - k + n) % MSG_LOG_LINES;
  return i < 0 ? i + MSG_LOG_LINES : i;
}

// ---- drawing helpers

// A white, alpha-blended textured quad; (u0, v0) at the top left.
static void image_quad(texture_id texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                       float v1) {
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, texture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2f(x0, y0);
  glTexCoord2f(u0, v1);
  glVertex2f(x0, y1);
  glTexCoord2f(u1, v1);
  glVertex2f(x1, y1);
  glTexCoord2f(u1, v0);
  glVertex2f(x1, y0);
  glEnd();
  // Texturing goes off again but blending stays on, so opaque shapes drawn after a quad, such as
  // the needle and the map squares, must disable blending themselves.
  glDisable(GL_TEXTURE_2D);
}

// A text whose line runs from (x, y) to (x, y + size).
static void text_at(float x, float y, float size, float r, float g, float b, float a, const char* text) {
  glPushMatrix();
  glTranslatef(x, y, 0);
  glScalef(size, size, 1);
  font_draw_text(r, g, b, a, text);
  glPopMatrix();
}

// The GL state the overlays need, whatever the scene left, and back.
static void overlay_state_begin() {
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_CULL_FACE);
  glShadeModel(GL_SMOOTH);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

static void overlay_state_end() {
  // glPopMatrix works on the current matrix stack, so whatever draws between begin and end must
  // leave the mode at GL_MODELVIEW and its own pushes balanced.
  glPopMatrix();
  glPopAttrib();
}

void hud_draw_arc(float a0, float a1, float r0, float r1, const float inner[4], const float outer[4]) {
  // Angles run clockwise from straight up, as x takes the sine and y the cosine. The factor gives
  // about 31 steps per half turn; a quarter turn gives n = 15 and 16 segments. Dividing by n + 1
  // keeps an empty arc from dividing by zero and makes the last step land exactly on a1.
  const int n = (int)(std::fabs(a0 - a1) * 9.867606471697512);
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i <= n + 1; i++) {
    const float a = a0 + (a1 - a0) * (float)i / (float)(n + 1);
    glColor4fv(inner);
    glVertex2f(r0 * std::sin(a), r0 * std::cos(a));
    glColor4fv(outer);
    glVertex2f(r1 * std::sin(a), r1 * std::cos(a));
  }
  glEnd();
}

// ---- the race HUD

static void draw_tachometer(const bike* b, float hx, float hy) {
  // The origin is the view's bottom right corner and the dial reaches two units left and up from
  // it, so its centre is at (-1, 1).
  const float t = 0.23340251273656992f * hy;
  glLoadIdentity();
  glTranslatef(hx, -hy, -1);
  glScalef(t, t, 1);
  image_quad(hud_tach_texture, -2, 2, 0, 0, 0, 0, 1, 1);
  // The needle: -135 degrees at 0 RPM to +135 at 16000, clockwise.
  glTranslatef(-1, 1, 0);
  glPushMatrix();
  // The bracket is in turns: 8000 RPM gives 0 and leaves the needle upright, 4000 gives -0.1875,
  // or 67.5 degrees to the left. The minus is needed because OpenGL turns counter-clockwise for
  // positive angles.
  glRotatef(-(float)((bike_engine_rpm(b) * 0.000046875 - 0.375) * 360), 0, 0, 1);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glColor3f(0.75f, 0, 0);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0.75f);
  glVertex2f(-0.1f, 0.25f);
  glVertex2f(0.1f, 0.25f);
  glEnd();
  glPopMatrix();
  // The gear's picture over the dial's hub.
  const int g = bike_gear(b);
  // The texture is a 3 x 3 grid read row by row: gear 5 is column 2, row 1. The second remainder
  // keeps negative gears inside the grid.
  const int column = ((g % 3) + 3) % 3, row = (((g / 3) % 3) + 3) % 3;
  const float u = column / 3.0f, v = row / 3.0f, third = 1.0f / 3;
  image_quad(hud_shifter_texture, -third, third, third, -third, u, v, u + third, v + third);
}

static void draw_pit_board(const bike* b, int p, float hx, float hy) {
  const float s = 0.6227179039811686f * hy;
  glLoadIdentity();
  glTranslatef(-hx, -hy, -1);
  glScalef(s, s, 1);
  // The picture's coordinates match the board's unit square with v = 1 - y, so only its middle
  // band is drawn and the text positions below are fractions of the whole picture.
  image_quad(hud_pitboard_texture, 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);

  float x = 0.37109375f, y = 0.6796875f, line = 0.0703125f;
  char text[64];
  text_at(x, y, line, 0, 0, 0, 1, bike_number(b));
  y -= 2 * line;
  line = 0.087890625f;
  if (time_trial_mode)
    snprintf(text, sizeof text, "P%d", p + 1);
  else
    snprintf(text, sizeof text, "L%d P%d", race_laps_completed(b) + 1, p + 1);
  text_at(x, y, line, 0, 0, 0, 1, text);
  y -= line;
  // p equals classification_count when the rider has no row, and the gap is then 0. The plus sign
  // in the format marks a lead, a minus the time lost to the row ahead.
  const int gap = p < classification_count ? hud_gap_ticks(classification, classification_count, p) : 0;
  snprintf(text, sizeof text, "%+.1f ", gap * TICK_SECONDS);
  text_at(x, y, line, 0, 0, 0, 1, text);
  y -= line;
  x -= 2 * line;

  double last = 0, best = 0;
  if (time_trial_mode) {
    last = time_trial_last_lap * TICK_SECONDS;
    best = time_trial_best_lap * TICK_SECONDS;
  } else {
    // The first lap starts at the gate: it is never shown as the last lap.
    const int laps = race_laps_completed(b);
    if (laps >= 2) last = race_lap_time(b, laps);
    hud_best_lap(b, &best);
  }
  // A time of 0 means there is none and its row is left out. y moves only when this row is drawn,
  // so the best time takes its place otherwise.
  if (last > 0) {
    hud_format_tenths(text, sizeof text, "Last - %d:%02d.%d ", last);
    text_at(x, y, line, 0, 0, 0, 1, text);
    y -= line;
  }
  if (best > 0) {
    hud_format_tenths(text, sizeof text, "Best - %d:%02d.%d", best);
    text_at(x, y, line, 0, 0, 0, 1, text);
  }
}

static void draw_lapping_warning(int p, float hx, float hy) {
  char text[1024];
  hud_lapping_warning(p, text, sizeof text);
  if (!text[0]) return;
  // One unit is a thirtieth of the view's height, and 2 * hx / unit is the view's width in those
  // units, so the bar spans the bottom edge.
  const float unit = hy / 15;
  glLoadIdentity();
  glTranslatef(-hx, -hy, -1);
  glScalef(unit, unit, 1);
  ui_fill_rect(0, 0.5f, 1, 0.5f, 0, 0, 2 * hx / unit, 1);
  font_draw_text_centred(1, 1, 1, 1, 0, 2 * hx / unit, text);
}

void hud_draw_lean_indicator(const bike* b) {
  if (!current_terrain) return;
  dBodyID frame = bike_frame_body(b);
  const dReal* p = dBodyGetPosition(frame);
  float n[3];
  terrain_normal(current_terrain, (float)p[0], (float)p[2], n);
  dVector3 v;
  // Turning the ground's normal into the frame's own axes measures the lean against the slope
  // under the bike, not against the horizon. A frame square to the ground gets (0, 1, 0) and an
  // angle of 0.
  dBodyVectorFromWorld(frame, n[0], n[1], n[2], v);
  const float theta = (float)std::atan2(v[0], v[1]);
  const float hy = view_half_extent[1];
  glLoadIdentity();
  glTranslatef(0, 0, -1);
  glScalef(0.9336100509462797f * hy, 0.9336100509462797f * hy, 1);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Inner and outer share a colour and differ only in alpha, so the band fades out towards the
  // centre.
  static const float black_inner[4] = {0, 0, 0, 0}, black_outer[4] = {0, 0, 0, 0.25f};
  static const float red_inner[4] = {1, 0, 0, 0}, red_outer[4] = {1, 0, 0, 0.25f};
  const bool over = std::fabs(theta) > LEAN_LIMIT;
  const float* inner = over ? red_inner : black_inner;
  const float* outer = over ? red_outer : black_outer;
  // The arc grows upwards from the horizontal, on the left for a positive angle and on the right
  // for a negative one. At 0.3 it runs from -1.27 to -1.57 radians.
  if (theta >= 0)
    hud_draw_arc(theta - (float)PI / 2, -(float)PI / 2, 0.5f, 1, inner, outer);
  else
    hud_draw_arc((float)PI / 2, theta + (float)PI / 2, 0.5f, 1, inner, outer);
}

static void map_square(float x, float z, float half) {
  glVertex2f(x - half, z - half);
  glVertex2f(x - half, z + half);
  glVertex2f(x + half, z + half);
  glVertex2f(x + half, z - half);
}

// One pair of arrow triangles in the arrow's own (x, z) frame.
static void arrow_pair(const float ax[2], const float az[2], float cx, float cz, float w, float n, float l) {
  // Both triangles have their tip at -w along az; the wide one is the head and the narrow one,
  // reaching to l, the tail. The arrow therefore points against az.
  auto v = [&](float x, float z) { glVertex2f(cx + x * ax[0] + z * az[0], cz + x * ax[1] + z * az[1]); };
  v(0, -w);
  v(-w, w);
  v(w, w);
  v(0, -w);
  v(-n, l);
  v(n, l);
}

static void draw_track_map(float hx, float hy) {
  if (!map_texture || !current_terrain || !(current_terrain->world_size > 0)) return;
  const float m = 0.46680502547313985f * hy, S = current_terrain->world_size;
  glLoadIdentity();
  // Map units: side 1, x to the right, z downward from the top-left.
  glTranslatef(hx - m, hy, -1);
  // The negative y scale makes z grow downwards, so world positions divided by S land directly on
  // the picture.
  glScalef(m, -m, 1);
  image_quad(map_texture, 0, 0, 1, 1, 0, 0, 1, 1);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  auto where = [&](const bike* b, float* x, float* z) {
    const dReal* p = dBodyGetPosition(bike_frame_body(b));
    *x = (float)p[0] / S;
    *z = (float)p[2] / S;
  };
  float x, z;
  glBegin(GL_QUADS);
  glColor3f(0, 0, 0);
  // All black squares go down before any coloured one, so they form borders and never cover a
  // neighbour's colour. A bike without a classification row keeps just the black square.
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i]) {
      where(rider_bikes[i], &x, &z);
      map_square(x, z, 1.0f / 64);
    }
  // Going from last place to first leaves the leader's square on top. The finished test comes
  // first, so a leader who has finished is grey, not green.
  for (int r = classification_count - 1; r >= 0; r--) {
    bike* b = (bike*)row_bike(classification[r]);
    if (!b) continue;
    if (race_is_finished(b))
      glColor3f(0.25f, 0.25f, 0.25f);
    else if (r == 0)
      glColor3f(0, 1, 0);
    else
      glColor3f(1, 1, 1);
    where(b, &x, &z);
    map_square(x, z, 1.0f / 128);
  }
  glEnd();
  if (viewed_rider < 0 || viewed_rider >= RIDER_SLOTS || !rider_bikes[viewed_rider]) return;
  const bike* b = rider_bikes[viewed_rider];
  where(b, &x, &z);
  const dReal* R = dBodyGetRotation(bike_frame_body(b));
  // ODE stores rotations as rows of four, so elements 2 and 10 are the world x and z of the
  // frame's z axis. Normalising drops its slope and keeps the arrow's size constant.
  float a = (float)R[2], c = (float)R[10];
  const float len = std::sqrt(a * a + c * c);
  // A frame standing on end has no heading on the ground: the arrow points up the map.
  if (!(len > 1e-6f)) {
    a = 0;
    c = 1;
  } else {
    a /= len;
    c /= len;
  }
  const float az[2] = {a, c}, ax[2] = {c, -a};
  glBegin(GL_TRIANGLES);
  glColor3f(0, 0, 0);
  // The larger black arrow goes first and becomes the outline of the red one; with depth testing
  // off, order alone decides.
  arrow_pair(ax, az, x, z, 0.03515625f, 0.0234375f, 0.05859375f);
  glColor3f(1, 0, 0);
  arrow_pair(ax, az, x, z, 0.0234375f, 0.01171875f, 0.046875f);
  glEnd();
}

static void draw_race_intro() {
  const double t = current_tick * TICK_SECONDS;
  if (!(t < 3)) return;
  // Fully opaque for two seconds, then fading over the third: at t = 2.5 alpha is 0.5.
  const float alpha = (float)(3 - t < 1 ? 3 - t : 1);
  glLoadIdentity();
  glTranslatef(0, 0, -1);
  glScalef(0.1f, 0.1f, 1);
  const char* event = race_series_event_name();
  if (event) {
    font_draw_text_centred_shadow(1, 1, 1, alpha, -10, 10, event);
    return;
  }
  font_draw_text_centred_shadow(1, 1, 1, alpha, -10, 10, current_track_long_name ? current_track_long_name : "");
  char text[64];
  // Adding 0.5 before the cut rounds to the nearest minute, so a length a few ticks short of 20
  // minutes still reads 20.
  const int minutes = (int)(race_time_ticks * TICK_SECONDS / 60 + 0.5);
  if (race_time_ticks > 0 && race_laps > 0)
    snprintf(text, sizeof text, "%d minutes + %d laps", minutes, race_laps);
  else if (race_time_ticks > 0)
    snprintf(text, sizeof text, "%d minutes", minutes);
  else
    snprintf(text, sizeof text, "%d laps", race_laps);
  glTranslatef(0, -1, 0);
  font_draw_text_centred_shadow(1, 1, 1, alpha, -10, 10, text);
}

void hud_draw_race(int slot) {
  const float hx = view_half_extent[0], hy = view_half_extent[1];
  const bike* b = slot >= 0 && slot < RIDER_SLOTS ? rider_bikes[slot] : nullptr;
  overlay_state_begin();
  if (b) {
    draw_tachometer(b, hx, hy);
    // A rider missing from the classification leaves p at the count, which the pit board and the
    // lapping warning both accept. Without a bike the map and the intro are still drawn.
    int p = 0;
    while (p < classification_count && classification[p].slot != slot) p++;
    draw_pit_board(b, p, hx, hy);
    draw_lapping_warning(p, hx, hy);
    if (bike_setup_settings.lean_indicator.current) hud_draw_lean_indicator(b);
  }
  draw_track_map(hx, hy);
  draw_race_intro();
  overlay_state_end();
}

// ---- the text overlay

static void results_table(const classification_entry* rows, int count, int slot) {
  glPushMatrix();
  glTranslatef(0.25f, -0.25f, 0);
  ui_fill_rect(0, 0, 0, 0.25f, 0, 1, 17, -0.5f);
  font_draw_text_centred_shadow(1, 1, 1, 1, 0, 17, results_final ? "Final Results" : "Unofficial Results");
  glPushMatrix();
  glTranslatef(0, -0.5f, 0);
  glScalef(0.5f, 0.5f, 1);
  // The titles are drawn at half size, so their bounds up to 34 cover the 17 units of the rows
  // below.
  static const struct {
    const char* title;
    float x0, x1;
  } columns[] = {{"No.", 0, 4}, {"Lap", 4, 8.5f}, {"Gap", 8.5f, 19}, {"Best Time", 19, 29}, {"BLap", 29, 34}};
  for (const auto& c : columns) font_draw_text_centred_shadow(1, 1, 1, 1, c.x0, c.x1, c.title);
  glPopMatrix();

  float y = -1.5f;
  int drawn = 0;
  char text[64];
  for (int r = 0; r < count; r++) {
    bike* b = (bike*)row_bike(rows[r]);
    if (!b || !race_is_finished(b)) continue;
    // Stripes follow the rows drawn, not r, so they still alternate when unfinished riders are
    // skipped.
    drawn++;
    glPushMatrix();
    glTranslatef(0, y, 0);
    if (drawn % 2 == 0) ui_fill_rect(1, 1, 1, 0.25f, 0, 1, 17, 0);
    const float grey = rows[r].slot == slot ? 1.0f : 0.75f;
    snprintf(text, sizeof text, "%3s", bike_number(b));
    font_draw_text_right_shadow(grey, grey, grey, 1, 2, text);
    snprintf(text, sizeof text, "L%d", race_laps_for_gates(rows[r].gates));
    font_draw_text_right_shadow(grey, grey, grey, 1, 4.25f, text);
    // Followers have negative gaps, so the sign is turned: -90 ticks becomes 90 behind the row
    // ahead. The leader's lead turns negative and is shown as 0.
    const int behind = -hud_gap_ticks(rows, count, r);
    snprintf(text, sizeof text, "%7.3f", (behind > 0 ? behind : 0) * TICK_SECONDS);
    font_draw_text_right_shadow(grey, grey, grey, 1, 9, text);
    double best;
    const int lap = hud_best_lap(b, &best);
    format_millis(text, sizeof text, "%d:%02d.%03d", best);
    font_draw_text_right_shadow(grey, grey, grey, 1, 14.5f, text);
    snprintf(text, sizeof text, "(%d)", lap);
    font_draw_text_right_shadow(grey, grey, grey, 1, 17, text);
    glPopMatrix();
    y -= 1;
  }

  if (results_final) {
    glPushMatrix();
    glTranslatef(0, y, 0);
    format_millis(text, sizeof text, "Total Race Time: %d:%02d.%03d", (rows[0].tick - gate_drop_tick) * TICK_SECONDS);
    font_draw_text_shadow(0.75f, 0.75f, 0.75f, 1, text);
    glPopMatrix();
    y -= 2;
    for (int r = 0; r < count; r++) {
      const bike* b = row_bike(rows[r]);
      const int passed = b ? race_gates_passed(b) : 0;
      if (passed < 1) continue;
      // A row's tick later than the rider's recorded time at their last gate contains a penalty,
      // and the difference is its size: 9300 against 9000 is 300 ticks. Skipping riders with no
      // gates keeps the index from being -1.
      const int t = race_gate_time(b, passed - 1);
      if (!(rows[r].tick > t)) continue;
      char line[160];
      int n = snprintf(line, sizeof line, "%3s penalized ", bike_number(b));
      // Laps completed by the rider's own gates minus those the row credits are the laps taken
      // away.
      const int k = race_laps_completed(b) - race_laps_for_gates(rows[r].gates);
      if (k > 0 && n > 0 && n < (int)sizeof line)
        n += snprintf(line + n, sizeof line - n, "%d %s ", k, k == 1 ? "lap" : "laps");
      if (n > 0 && n < (int)sizeof line)
        snprintf(line + n, sizeof line - n, "%.2f seconds for cutting track", (rows[r].tick - t) * TICK_SECONDS);
      glPushMatrix();
      glTranslatef(0, y, 0);
      glScalef(0.5f, 0.5f, 1);
      font_draw_text_shadow(1, 0, 0, 1, line);
      glPopMatrix();
      y -= 0.5f;
    }
  }
  glPopMatrix();
}

void hud_draw_overlay(int slot) {
  overlay_state_begin();
  ui_begin_page(50);
  const classification_entry* rows = results_final ? final_classification : classification;
  const int count = results_final ? final_classification_count : classification_count;
  // The table appears once the first row's rider has finished. The text lines then move to 17.5,
  // just past the table's right edge at 17.25.
  bike* leader = count > 0 ? (bike*)row_bike(rows[0]) : nullptr;
  if (leader && race_is_finished(leader)) {
    results_table(rows, count, slot);
    glTranslatef(17.5f, 0, 0);
  }

  float y = 0;
  auto line = [&](const char* text) {
    glPushMatrix();
    glTranslatef(0, y, 0);
    font_draw_text_white_shadow(text);
    glPopMatrix();
    y -= 1;
  };
  char text[160];
  // The figure must be taken before the reset below. Pacing adds one advance per frame, so with
  // the overlay drawn every frame this is the previous frame's rate.
  const int fps = hud_fps(frame_advance_max);
  frame_advance_min = 1.0;
  frame_advance_max = 0;
  if (settings.draw_fps) {
    snprintf(text, sizeof text, "FPS - %d", fps);
    line(text);
  }
  if (settings.draw_time) {
    const int ticks = current_tick - gate_drop_tick;
    hud_format_tenths(text, sizeof text, "Time - %d:%02d.%d ", (ticks > 0 ? ticks : 0) * TICK_SECONDS);
    line(text);
  }
  if (settings.draw_ping && net_socket != -1 && own_slot >= 0 && own_slot < RIDER_SLOTS) {
    // The offset is positive when the server's estimated tick is ahead of this machine's. Widening
    // to double before subtracting avoids an int overflow.
    snprintf(text, sizeof text, "Ping - %dms (%dms offset)", hud_ticks_to_ms(rider_ping[own_slot]),
             hud_ticks_to_ms((double)server_tick_estimate - current_tick));
    line(text);
  }
  if (render_stats_visible) {
    const int current[HUD_STATS] = {current_terrain ? current_terrain->polygons_drawn : 0, tris_drawn,
                                    billboards_drawn, current_terrain ? current_terrain->decals_drawn : 0,
                                    texture_changes, (int)shader_changes};
    static const char* const labels[HUD_STATS] = {"Ground polygons", "Model polygons", "Billboards",
                                                  "Decals", "Texture Changes", "Shader Changes"};
    for (int i = 0; i < HUD_STATS; i++) {
      if (current[i] > render_stats_max[i]) render_stats_max[i] = current[i];
      snprintf(text, sizeof text, "%s - %d max=%d", labels[i], current[i], render_stats_max[i]);
      line(text);
    }
  }
  // At most the last five lines appear, in ring order up to the slot before next. As the frame
  // loop lowers shown, the line furthest back disappears first.
  const int k = msg_log.shown < 0 ? 0 : (msg_log.shown > 5 ? 5 : msg_log.shown);
  for (int n = 0; n < k; n++) line(msg_log.lines[hud_console_line(msg_log.next, k, n)]);
  ui_end_page();
  overlay_state_end();
}
