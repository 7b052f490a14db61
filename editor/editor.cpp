// The track editor's view: the one editor state and panel, the start and
// end around a loaded track, the overhead orthographic view with the
// overlays of each mode, and the panel drawing.
// The editor works on the loaded track's records in place, on the game
// thread only; every length on screen follows from Zoom through
// editor_zoom_factor, so the view, the picking and the readouts agree.
#include "editor/editor.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/texture.h"
#include "editor/editor_session.h"
#include "editor/editor_state.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/scene_objects.h"
#include "game/scene_race.h"
#include "track/ground_texture.h"
#include "track/terrain.h"
#include "track/terrain_decal.h"
#include "track/track.h"

// Draws one frame of the editor and holds the settings its tools work from. editor_begin builds
// editor_state around a track and editor_end empties it again. editor_draw paints the ground, the
// objects, the current mode's marks and the panel in that order, the later ones on top. The
// panel's sliders are not just widgets: their values are read directly by the scale functions here
// and by the brushes. draw_panel lays the widgets out afresh each frame and clears the rects of
// rows that belong to other modes. The profile functions turn the selected gradient's points into
// an outline and grid lines, which draw_profile puts on the map.
editor_state_record editor_state;

// Same order as the buttons in editor_panel.modes, whose position k draw_panel compares with the
// mode value. A new mode needs its place in both lists and in editor_panel_rects.
const char* const editor_mode_names[EDITOR_MODE_COUNT] = {
    "Raise", "Lower", "Smooth", "Smudge", "Snap", "Gradient Linear Paint", "Gradient Linear Add",
    "Gradient Radial Paint", "Gradient Radial Add", "Gradient Placement", "Gradient Edit", "Timing Gate",
    "Billboards", "Statues", "Tilemap Edit", "Decals"};

// The position chosen here is what editor_brush_step copies and brush_row compares with the
// SUBMODE values, so the order carries meaning.
static const char* const submode_names[] = {"Assign", "Raise Only", "Lower Only"};
// editor_segment_type_changed stores the chosen position as the segment's type byte, so the order
// must follow SEGMENT_LINE and SEGMENT_CURVE.
static const char* const segment_names[] = {"Line", "Curve"};
static const char* const orientation_names[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
// Position 1, "Yes", is the value editor_draw_decal_markers tests for.
static const char* const no_yes[] = {"No", "Yes"};

#define EDITOR_BUTTON(text) {text, UI_NO_RECT}
// The order is label, start value, step, lowest, highest.
#define EDITOR_SLIDER(text, value, step, lo, hi) {text, value, step, lo, hi, UI_NO_RECT, 0, 0}

// Zoom and Strength are exponents of two: Zoom runs from 2^-3 = 1/8 to 2^8 = 256, and Strength
// starts at 2^3 = 8. Radius counts screen pixels and Focus is a fraction of Radius. editor_begin
// itself changes only the Tile slider, whose highest value of 255 it cuts to the track's own
// tiles.
editor_panel_record editor_panel = {
    {EDITOR_BUTTON("Raise"), EDITOR_BUTTON("Lower"), EDITOR_BUTTON("Smooth"), EDITOR_BUTTON("Smudge"),
     EDITOR_BUTTON("Snap"), EDITOR_BUTTON("Gradient Linear Paint"), EDITOR_BUTTON("Gradient Linear Add"),
     EDITOR_BUTTON("Gradient Radial Paint"), EDITOR_BUTTON("Gradient Radial Add"),
     EDITOR_BUTTON("Gradient Placement"), EDITOR_BUTTON("Gradient Edit"), EDITOR_BUTTON("Timing Gate"),
     EDITOR_BUTTON("Billboards"), EDITOR_BUTTON("Statues"), EDITOR_BUTTON("Tilemap Edit"),
     EDITOR_BUTTON("Decals")},
    {"SubMode", submode_names, 3, 0, UI_NO_RECT},
    EDITOR_BUTTON("Save"),
    EDITOR_SLIDER("Zoom", 1, 0.125, -3, 8),
    EDITOR_SLIDER("Strength", 3, 0.25, -5, 5),
    EDITOR_SLIDER("Focus", 0.5, 0.03125, 0, 1),
    EDITOR_SLIDER("Radius", 64, 1, 1, 128),
    EDITOR_SLIDER("Spacing", 1, 0.25, 0.25, 1000),
    EDITOR_SLIDER("Height", 0, 0.25, -50, 50),
    EDITOR_BUTTON("New Gradient"),
    EDITOR_BUTTON("Copy Gradient"),
    {"Segment Type", segment_names, 2, 0, UI_NO_RECT},
    EDITOR_SLIDER("Granularity", 0, 0.0625, 0, 1),
    EDITOR_BUTTON("Set From Terrain"),
    EDITOR_BUTTON("Flatten"),
    EDITOR_SLIDER("Tile", 0, 1, 0, 255),
    EDITOR_SLIDER("Spacing", 0.75, 0.0625, 0.25, 4),
    {"Orientation", orientation_names, 5, ORIENT_FLOW, UI_NO_RECT},
    {"Hide different", no_yes, 2, 0, UI_NO_RECT},
    EDITOR_BUTTON("dummy"),
};

// The position in this table is the widget's number: draw_panel uses the numbers 0 to 15 for the
// mode buttons and W_ names for the rest. The dummy's rect spans the height of the panel and
// overlaps the others, so it stands last: a search from the front meets the real widgets first.
// The null closes the list.
const widget_rect* const editor_panel_rects[EDITOR_PANEL_WIDGETS + 1] = {
    &editor_panel.modes[0].rect, &editor_panel.modes[1].rect, &editor_panel.modes[2].rect,
    &editor_panel.modes[3].rect, &editor_panel.modes[4].rect, &editor_panel.modes[5].rect,
    &editor_panel.modes[6].rect, &editor_panel.modes[7].rect, &editor_panel.modes[8].rect,
    &editor_panel.modes[9].rect, &editor_panel.modes[10].rect, &editor_panel.modes[11].rect,
    &editor_panel.modes[12].rect, &editor_panel.modes[13].rect, &editor_panel.modes[14].rect,
    &editor_panel.modes[15].rect, &editor_panel.submode.rect, &editor_panel.save.rect, &editor_panel.zoom.rect,
    &editor_panel.strength.rect, &editor_panel.focus.rect, &editor_panel.radius.rect,
    &editor_panel.billboard_spacing.rect, &editor_panel.height.rect, &editor_panel.new_gradient.rect,
    &editor_panel.copy_gradient.rect, &editor_panel.segment_type.rect, &editor_panel.granularity.rect,
    &editor_panel.set_from_terrain.rect, &editor_panel.flatten.rect, &editor_panel.tile.rect,
    &editor_panel.decal_spacing.rect, &editor_panel.orientation.rect, &editor_panel.hide_different.rect,
    &editor_panel.dummy.rect, nullptr};

// ---- coordinates

void editor_window_size(int* width, int* height) {
  *width = window_width > 0 ? window_width : 1;
  *height = window_height > 0 ? window_height : 1;
}

// One step of 1 on the slider doubles the magnification; the value 0 gives a factor of 1, with the
// track's side filling the window's height.
float editor_zoom_factor() { return powf(2.0f, (float)editor_panel.zoom.value); }

// Without a terrain the side is taken as 1, so that the scales derived from it stay finite and
// above zero.
static float world_size() {
  const terrain* t = editor_state.terrain;
  return t ? t->world_size : 1.0f;
}

// Map units under one pixel. With a track 4096 wide, Zoom 1 and a window 1024 high this is 4096 /
// (2 * 1024) = 2, so a Radius of 64 covers 128 on the ground.
float editor_units_per_pixel() {
  int w, h;
  editor_window_size(&w, &h);
  return world_size() / (editor_zoom_factor() * (float)h);
}

// One hundredth of the height in view, but at least 1 map unit. A 4096 track at Zoom 1 gives 2048
// * 0.01 = 20.48; at Zoom 8 only 16 units are in view and the floor of 1 applies. near_point
// catches the cursor within half this size, so drawing and grabbing change together.
float editor_handle_size() {
  const float h = world_size() / editor_zoom_factor() * 0.01f;
  return h > 1.0f ? h : 1.0f;
}

// The inverse of the matrices editor_draw sets up; a change to one needs the other. The window's
// centre is view_x, view_z, and pixels down the window run toward +z. At 2 units per pixel, a
// point 100 pixels right of the centre lies 200 units along +x. One scale serves both axes, which
// needs view_half_extent to keep the window's proportions.
void editor_screen_to_map(int px, int py, float* x, float* z) {
  int w, h;
  editor_window_size(&w, &h);
  const float scale = world_size() / editor_zoom_factor() / (float)h;
  *x = (float)(px - w / 2) * scale + editor_state.view_x;
  *z = (float)(py - h / 2) * scale + editor_state.view_z;
}

void editor_cursor_point(float* x, float* z) { editor_screen_to_map(cursor_x, cursor_y, x, z); }

float editor_terrain_height(const terrain* t, float x, float z) { return terrain_height(t, x, z); }

// Prefers the texture the terrain already has for the tile, then one looked up by the name of the
// tile's image. Returns 0 when neither is there or the tile is outside the 256 entries, and
// draw_panel then leaves the swatch out.
texture_id editor_tile_swatch_texture(const terrain* t, int tile) {
  if (!t || tile < 0 || tile > 255) return 0;
  if (t->tile_textures[tile]) return t->tile_textures[tile];
  const char* name = t->tile_images[tile].pixels ? img_name_of(t->tile_images[tile].pixels) : nullptr;
  return name ? tex_get(name) : 0;
}

// The text goes through "%s", so a percent sign in it stays plain text, and a long one is cut to
// the buffer.
void editor_set_status(const char* text) { snprintf(editor_state.status_text, sizeof editor_state.status_text, "%s", text); }

// ---- start and end

static int plain_tile_count(const terrain* t) {
  // Counts the leading tile types whose code holds the type's own index in both its second and
  // third byte, and stops at the first that does not. At k = 2 the code 0x020200 passes, while
  // 0x030200 ends the count at 2.
  int k = 0;
  while (k < t->tile_type_count && k < TERRAIN_MAX_TILE_TYPES) {
    const int code = t->tile_codes[k];
    if (((code >> 16) & 255) != k || ((code >> 8) & 255) != k) break;
    k++;
  }
  return k;
}

// Opens the editor on a track. It first ends the former session, so it may be called while one is
// open. The gradient list is set up before editor_read_edinfo, which fills it, and the undo ring
// is emptied before the first snapshot goes in.
void editor_begin(norl_window* window, terrain* t) {
  editor_end();
  editor_state_record& e = editor_state;
  e.hovered_widget = -1;
  e.last_cursor_x = e.last_cursor_y = -1;
  e.window = window;
  e.terrain = t;
  e.tool_held = 0;
  e.pan_held = 0;
  e.tool_ticks = 0;
  e.mode = MODE_RAISE;
  e.selected_gate = -1;
  e.drag_handle = 0;
  // The view starts over the middle of the track.
  e.view_x = e.view_z = t ? t->world_size / 2 : 0.0f;
  e.selected_point = e.selected_gradient = -1;
  e.selected_billboard = 0;
  e.last_laid_billboard = -1;
  e.selected_statue = 0;
  e.selected_decal = 0;
  array_init(&e.gradients, sizeof(gradient));
  editor_set_status("OK");
  // A terrain without heights stays set, but reference_heights remains null, and editor_draw draws
  // nothing in that state.
  if (!t || !t->heights) return;
  // Widened before the multiplication, so the product is not worked out in int.
  const size_t n = (size_t)t->side * t->side;
  // The ring's snapshots take memory as strokes change tiles, none here.
  e.reference_heights = (float*)mem_alloc(n * sizeof(float));
  e.undo.next = 0;
  e.undo.count = 0;
  // The brushes measure from reference_heights, the heights of the last snapshot, so one is taken
  // here before a tool can run.
  e.snapshot_needed = 1;
  take_snapshot();
  const int k = plain_tile_count(t);
  // The plain tiles are numbered 0 to k - 1. The slider keeps its value from the track before,
  // which may lie beyond this track's last tile and is then pulled down to it.
  editor_panel.tile.maximum = k > 0 ? k - 1 : 0;
  if (editor_panel.tile.value > editor_panel.tile.maximum) editor_panel.tile.value = editor_panel.tile.maximum;
  editor_read_edinfo();
  editor_set_status("OK");
}

// Releases what the session holds and leaves pointers null and counts zero, so that a second call,
// or the call at the head of editor_begin, finds nothing left to free.
void editor_end() {
  editor_state_record& e = editor_state;
  free(e.reference_heights);
  e.reference_heights = nullptr;
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (undo_snapshot& s : e.undo.slots) std::vector<undo_tile>().swap(s.tiles);
  std::vector<std::vector<uint8_t>>().swap(e.undo.light_before);
  e.undo.next = e.undo.count = 0;
  editor_free_gradients();
  e.terrain = nullptr;
  e.tool_held = 0;
  e.pan_held = 0;
}

// Tests each bike an eighth of a foot above where it stands and takes that eighth off at the end,
// so a bike that touches nothing ends where it began. One that touches on three tries and is free
// on the fourth rises 3 * 0.25 = 0.75 ft. It reads current_terrain and not the editor's own
// pointer, so it does not depend on editor_end having run or not.
void editor_lift_bikes() {
  if (!current_terrain || !current_terrain->heights) return;
  for (bike* b : rider_bikes) {
    if (!b) continue;
    bike_translate(b, 0, 0.125f, 0);
    // A bike buried by a raised hill climbs out a quarter foot at a time;
    // 4096 steps is 1024 ft, above any track.
    for (int k = 0; k < 4096; k++) {
      const int touching = bike_collide_track(b);
      // Only the answer of the collision test is wanted, so the joints are emptied after each try
      // and do not pile up over the climb.
      physics_empty_joints();
      if (!touching) break;
      bike_translate(b, 0, 0.25f, 0);
    }
    bike_translate(b, 0, -0.125f, 0);
  }
  physics_empty_joints();
}

// ---- drawing operations in the ground plane

static void editor_draw_ring(float x, float z, float radius, float width) {
  // The band is centred on the radius, half its width on either side. The strip takes 65 pairs
  // because the last must repeat the first angle to close the ring; a line loop, as in
  // draw_circle, closes itself with 64.
  glBegin(GL_QUAD_STRIP);
  for (int k = 0; k <= 64; k++) {
    const float a = (float)k * (float)M_PI / 32.0f;
    const float s = sinf(a), c = cosf(a);
    const float r0 = radius - width / 2, r1 = radius + width / 2;
    glVertex3f(x + r0 * s, 0, z + r0 * c);
    glVertex3f(x + r1 * s, 0, z + r1 * c);
  }
  glEnd();
}

static void draw_circle(float x, float z, float radius) {
  glBegin(GL_LINE_LOOP);
  for (int k = 0; k < 64; k++) {
    const float a = (float)k * (float)M_PI / 32.0f;
    glVertex3f(x + radius * sinf(a), 0, z + radius * cosf(a));
  }
  glEnd();
}

// Two rings of the same radius, the wider first, so the narrower one on top leaves an edge of
// 0.0625 h on both sides. This relies on the depth test letting later drawing through.
static void draw_handle(float x, float z, int selected) {
  const float h = editor_handle_size();
  if (selected)
    glColor4f(0, 0, 0, 1);
  else
    glColor4f(0.5f, 0.5f, 0.5f, 1);
  editor_draw_ring(x, z, h / 2, 0.375f * h);
  if (selected)
    glColor4f(1, 1, 1, 1);
  else
    glColor4f(0, 0, 0, 1);
  editor_draw_ring(x, z, h / 2, 0.25f * h);
}

static void glyph_pass(float a, float b, float c) {
  editor_draw_ring(0, 0, a, c);
  editor_draw_ring(0, -b, a, c);
  glBegin(GL_QUADS);
  glVertex3f(-c / 2, 0, -a);
  glVertex3f(c / 2, 0, -a);
  glVertex3f(c / 2, 0, a - b);
  glVertex3f(-c / 2, 0, a - b);
  // The barbs lie at 45 degrees. An offset of c / sqrt(2) to either side along an axis makes them
  // c thick measured across, the same as the shaft.
  const float q = c / sqrtf(2.0f);
  glVertex3f(0, 0, a - b + q);
  glVertex3f(0, 0, a - b - q);
  glVertex3f(-b / 4 - q, 0, a - 3 * b / 4);
  glVertex3f(-b / 4, 0, a - 3 * b / 4 + q);
  glVertex3f(0, 0, a - b - q);
  glVertex3f(0, 0, a - b + q);
  glVertex3f(b / 4, 0, a - 3 * b / 4 + q);
  glVertex3f(b / 4 + q, 0, a - 3 * b / 4);
  glEnd();
}

// A statue's or decal's glyph; its second ring lies on the turn handle.
static void draw_object_glyph(float x, float z, float heading, const float outline[4], const float fill[4]) {
  // The glyph is built in units of the handle size and scaled here. The heading is in radians and
  // GL wants degrees. The second ring ends up 4 h from the object, at x - 4 h sin(heading), z - 4
  // h cos(heading).
  const float h = editor_handle_size();
  glPushMatrix();
  glTranslatef(x, 0, z);
  glRotatef(heading * 180.0f / (float)M_PI, 0, 1, 0);
  glScalef(h, h, h);
  glColor4fv(outline);
  glyph_pass(0.5f, 4.0f, 0.375f);
  glColor4fv(fill);
  glyph_pass(0.5f, 4.0f, 0.25f);
  glPopMatrix();
}

static const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};

// Outlines the block of the snap grid under the cursor. The side is the spacing doubled until it
// reaches 2^Strength: spacing 4 and Strength 3 give 8, and a cursor at x = 37 lies in the block
// from 32 to 40. Over the track this is the block editor_snap_step works on.
static void editor_draw_snap_square(float cx, float cz) {
  const float side = editor_snap_side();
  const float x0 = floorf(cx / side) * side, z0 = floorf(cz / side) * side;
  glColor4f(1, 1, 1, 1);
  glBegin(GL_LINE_LOOP);
  glVertex3f(x0, 0, z0);
  glVertex3f(x0 + side, 0, z0);
  glVertex3f(x0 + side, 0, z0 + side);
  glVertex3f(x0, 0, z0 + side);
  glEnd();
}

// At the normal steps the first bound covers 1048576 * 0.25 = 262144 ft of curve and the second
// 131072 * 2.5 = 327680 ft of grid, so shorter profiles are drawn unchanged.
enum {
  // A real profile is at most the terrain's diagonal long, under 200000
  // curve samples and 20000 grid lines; these hold one frame's work to a
  // bound when a ramp was dragged or read far off the terrain.
  PROFILE_MAX_SAMPLES = 1 << 20,
  PROFILE_MAX_GRID_LINES = 1 << 17,
};

// The samples of curve segment i from d0 up to (not including) d1. The
// steps are counted, not summed: a float sum stops growing once the step
// is below half its precision, and the loop would never end.
static void editor_draw_curve_segment(int i, float d0, float d1, double step, std::vector<gradient_point>* out) {
  // Rounded up so that a short last step still gets its sample: from 0 to 1.1 at 0.25 makes 5
  // samples, the last at 1.0. The end itself is left to the caller, which adds the next point. The
  // caller must also make sure that d1 is above d0, since the fraction divides by their
  // difference.
  const double samples = ceil(((double)d1 - d0) / step);
  for (long k = 0; k < (long)samples; k++) {
    const float d = (float)(d0 + (double)k * step);
    out->push_back(gradient_point{d, gradient_hermite(i, (d - d0) / (d1 - d0))});
  }
}

// Builds a closed shape: up from height 0 at the first point's distance, through the points and
// curve samples, and back to 0 at the last. A straight ramp from (0, 0) to (50, 8) gives (0, 0),
// (0, 0), (50, 8), (50, 0). It works on the selected gradient only, because gradient_hermite looks
// that one up itself.
void editor_profile_outline(std::vector<gradient_point>* out) {
  out->clear();
  const gradient* g = editor_selected_gradient();
  if (!g || g->points.count < 1) return;
  const gradient_point* p = (const gradient_point*)g->points.data;
  const uint8_t* types = (const uint8_t*)g->types.data;
  const int n = g->points.count;
  // The last point has a type but no segment after it, so the index is tested before p[k + 1] is
  // read. Segments of no length or running backward get no samples.
  auto curve = [&](int k) { return k + 1 < n && types[k] == SEGMENT_CURVE && p[k + 1].distance > p[k].distance; };
  double span = 0;
  for (int k = 0; k < n; k++)
    if (curve(k)) span += (double)p[k + 1].distance - p[k].distance;
  // Beyond the bound the curves get fewer, wider steps.
  const double step = span / 0.25 > PROFILE_MAX_SAMPLES ? span / PROFILE_MAX_SAMPLES : 0.25;
  out->push_back(gradient_point{p[0].distance, 0});
  for (int k = 0; k < n; k++) {
    out->push_back(p[k]);
    if (curve(k)) editor_draw_curve_segment(k, p[k].distance, p[k + 1].distance, step, out);
  }
  out->push_back(gradient_point{p[n - 1].distance, 0});
}

void editor_profile_grid(float lo, float hi, std::vector<float>* out) {
  out->clear();
  const gradient* g = editor_selected_gradient();
  if (!g || g->points.count < 1) return;
  const gradient_point* p = (const gradient_point*)g->points.data;
  const double from = fmax(p[0].distance, lo), to = fmin(p[g->points.count - 1].distance, hi);
  // Written as a negation so that a bound that is not a number ends here too.
  if (!(from <= to)) return;
  const double k0 = ceil(from / 2.5), lines = fmin(floor(to / 2.5) - k0 + 1, PROFILE_MAX_GRID_LINES);
  // The count may be zero or less when no multiple falls in the range, as between 11 and 12, and
  // the list then stays empty. Multiplying from k0 keeps rounding from adding up along the way.
  for (int k = 0; k < (int)lines; k++) out->push_back((float)((k0 + k) * 2.5));
}

// The start is told from the end by a cross reaching two handle sizes each way. Full opacity is
// kept for the selected ramp in Gradient Placement, where its ends can be dragged.
static void editor_draw_gradient(int index, float circle_radius) {
  const gradient* g = (const gradient*)editor_state.gradients.data + index;
  const float h = editor_handle_size();
  const int selected = index == editor_state.selected_gradient;
  const float alpha = selected && editor_state.mode == MODE_GRADIENT_PLACEMENT ? 1.0f : 0.25f;
  glColor4f(1, 1, 1, alpha);
  glBegin(GL_LINES);
  glVertex3f(g->x0, 0, g->z0);
  glVertex3f(g->x1, 0, g->z1);
  glVertex3f(g->x0 - 2 * h, 0, g->z0);
  glVertex3f(g->x0 + 2 * h, 0, g->z0);
  glVertex3f(g->x0, 0, g->z0 - 2 * h);
  glVertex3f(g->x0, 0, g->z0 + 2 * h);
  glEnd();
  for (int end = 0; end < 2; end++) {
    const float x = end ? g->x1 : g->x0, z = end ? g->z1 : g->z0;
    glColor4f(0, 0, 0, alpha);
    editor_draw_ring(x, z, h / 2, 0.375f * h);
    glColor4f(1, 1, 1, alpha);
    editor_draw_ring(x, z, h / 2, 0.25f * h);
  }
  if (selected) {
    glColor4f(1, 1, 1, 0.25f);
    draw_circle(g->x0, g->z0, circle_radius);
  }
}

static float gradient_length(const gradient* g) { return hypotf(g->x1 - g->x0, g->z1 - g->z0); }

static void draw_gradients() {
  const gradient* list = (const gradient*)editor_state.gradients.data;
  for (int k = 0; k < editor_state.gradients.count; k++) {
    float radius = gradient_length(&list[k]);
    // While a profile is edited the circle shows how far the selected point lies from the start on
    // the ground, instead of the ramp's full length. The index is checked against this ramp's own
    // count before it is used.
    if (editor_state.mode == MODE_GRADIENT_EDIT && k == editor_state.selected_gradient &&
        editor_state.selected_point >= 0 && editor_state.selected_point < list[k].points.count)
      radius = ((const gradient_point*)list[k].points.data)[editor_state.selected_point].distance;
    editor_draw_gradient(k, radius);
  }
}

// Draws the height graph on the map itself, one foot of height to one foot of ground. It always
// runs along +x from the ramp's start, whichever way the ramp points. editor_gradient_press and
// editor_gradient_drag turn the cursor back into distance and height by the same mapping, so all
// three must agree.
static void draw_profile() {
  const gradient* g = editor_selected_gradient();
  if (!g || g->points.count < 1) return;
  const gradient_point* p = (const gradient_point*)g->points.data;
  const int n = g->points.count;
  const float x0 = g->x0, z0 = g->z0, first = p[0].distance, last = p[n - 1].distance;
  glColor4f(1, 1, 1, 0.25f);
  glBegin(GL_QUADS);
  glVertex3f(x0 + first, 0, z0);
  glVertex3f(x0 + last, 0, z0);
  glVertex3f(x0 + last, 0, z0 - 100);
  glVertex3f(x0 + first, 0, z0 - 100);
  glEnd();
  glBegin(GL_LINES);
  // 41 lines from 0 to 100 ft, every fourth one, at whole tens, drawn stronger.
  for (int k = 0; k <= 40; k++) {
    const float v = (float)k * 2.5f;
    glColor4f(0, 0, 0, k % 4 == 0 ? 0.25f : 0.0625f);
    glVertex3f(x0 + first, 0, z0 - v);
    glVertex3f(x0 + last, 0, z0 - v);
  }
  // Only the lines in view (with one line to spare each side) are drawn.
  const float half_width = view_half_extent[0] * world_size() / (2 * editor_zoom_factor() * view_half_extent[1]);
  std::vector<float> grid;
  // The view's edges are turned into distances from the ramp's start by taking x0 off.
  editor_profile_grid(editor_state.view_x - half_width - x0 - 2.5f, editor_state.view_x + half_width - x0 + 2.5f,
                      &grid);
  for (const float d : grid) {
    // Multiples of 2.5 of this size are exact in a float, so comparing the remainder with 0 works:
    // 20 leaves 0 and is strong, 12.5 leaves 2.5 and is faint.
    glColor4f(0, 0, 0, fmodf(d, 10.0f) == 0 ? 0.25f : 0.0625f);
    glVertex3f(x0 + d, 0, z0);
    glVertex3f(x0 + d, 0, z0 - 100);
  }
  glEnd();
  std::vector<gradient_point> outline;
  editor_profile_outline(&outline);
  glColor4f(0, 0, 0, 1);
  glBegin(GL_LINE_LOOP);
  for (const gradient_point& q : outline) glVertex3f(x0 + q.distance, 0, z0 - q.height);
  glEnd();
  for (int k = 0; k < n; k++) draw_handle(x0 + p[k].distance, z0 - p[k].height, k == editor_state.selected_point);
}

// Draws a gate as a half disc on the side its direction points to, with one handle at the centre
// and one at the rim.
static void draw_gates() {
  for (int k = 0; k < checkpoint_count; k++) {
    const checkpoint& c = checkpoints[k];
    const int selected = k == editor_state.selected_gate;
    // Measured from +z toward +x, to match sin for x and cos for z below. A direction along +x
    // gives 90 degrees, and the arc then runs from the +z side through +x to the -z side.
    const float a = atan2f(c.direction[0], c.direction[2]);
    glColor4fv(selected ? white : black);
    glBegin(GL_LINE_LOOP);
    glVertex3f(c.position[0], 0, c.position[2]);
    for (int s = 0; s <= 32; s++) {
      const float b = a - (float)M_PI / 2 + (float)s * (float)M_PI / 32;
      glVertex3f(c.position[0] + c.radius * sinf(b), 0, c.position[2] + c.radius * cosf(b));
    }
    glEnd();
    const float len = hypotf(c.direction[0], c.direction[2]);
    // A direction of no length puts the rim handle on the centre instead of dividing by zero.
    const float ux = len > 0 ? c.direction[0] / len : 0, uz = len > 0 ? c.direction[2] / len : 0;
    draw_handle(c.position[0], c.position[2], selected);
    draw_handle(c.position[0] + ux * c.radius, c.position[2] + uz * c.radius, selected);
    char text[16];
    snprintf(text, sizeof text, "%d", k);
    glPushMatrix();
    glTranslatef(c.position[0], c.position[1], c.position[2]);
    // Lying flat: text y runs up the screen, which is ground -z.
    glRotatef(-90, 1, 0, 0);
    // The number's size is fixed in map units, so it grows on screen with Zoom.
    glScalef(25, 25, 25);
    glEnable(GL_TEXTURE_2D);
    font_draw_text_white(text);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
  }
}

// The circle's radius is half the board's width, the width being its height times width_factor.
static void editor_draw_billboard_marker(int k, int selected) {
  const billboard* b = (const billboard*)billboards.data + k;
  glColor4fv(selected ? white : black);
  draw_circle(b->x, b->z, b->width_factor * b->height / 2);
  draw_handle(b->x, b->z, selected);
}

static void draw_billboards() {
  // Entries before first_track_billboard get no marker in this loop. The selected one is drawn
  // afterwards, so its white marker covers the black one.
  for (int k = first_track_billboard; k < billboards.count; k++)
    if (k >= 0) editor_draw_billboard_marker(k, 0);
  const int s = editor_state.selected_billboard;
  if (s >= 0 && s < billboards.count) editor_draw_billboard_marker(s, 1);
}

static void draw_statues() {
  const statue* list = (const statue*)statues.data;
  for (int k = 0; k < statues.count; k++) {
    const int selected = k == editor_state.selected_statue;
    draw_object_glyph(list[k].x, list[k].z, list[k].heading, selected ? black : grey, selected ? white : black);
  }
}

static void editor_draw_decal_markers(float cx, float cz) {
  terrain* t = editor_state.terrain;
  if (!t->decals || t->decals->count == 0) return;
  const decal* list = (const decal*)t->decals->data;
  const int sel = editor_state.selected_decal;
  // The selection is checked here because the loop reads list[sel] whenever hide is set.
  const int hide = editor_panel.hide_different.current == 1 && sel >= 0 && sel < t->decals->count;
  const growable_array* near = ground_decals_in_area(t, cx - 100, cz - 100, cx + 100, cz + 100);
  const int32_t* idx = (const int32_t*)near->data;
  for (int n = 0; n < near->count; n++) {
    const int k = idx[n];
    if (k < 0 || k >= t->decals->count) continue;
    const decal& d = list[k];
    // The search covers a square whose corners are about 141 units away; this cuts it to a circle
    // of 100 round the cursor.
    if (hypotf(d.x - cx, d.z - cz) > 100) continue;
    if (hide && (d.texture != list[sel].texture || d.pixels != list[sel].pixels)) continue;
    draw_object_glyph(d.x, d.z, d.angle, k == sel ? black : grey, k == sel ? white : black);
  }
}

// Sets up flat, blended drawing, which draw_panel then also builds on, and draws the marks of the
// current mode.
static void draw_overlay(float cx, float cz) {
  const int mode = editor_state.mode;
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  // The overlays and the panel are flat; the objects' drawing may leave
  // face culling on.
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  switch (mode) {
    case MODE_SNAP: editor_draw_snap_square(cx, cz); break;
    case MODE_GRADIENT_LINEAR_PAINT:
    case MODE_GRADIENT_LINEAR_ADD:
    case MODE_GRADIENT_RADIAL_PAINT:
    case MODE_GRADIENT_RADIAL_ADD:
    case MODE_GRADIENT_PLACEMENT: draw_gradients(); break;
    case MODE_GRADIENT_EDIT:
      draw_gradients();
      draw_profile();
      break;
    case MODE_TIMING_GATE: draw_gates(); break;
    case MODE_BILLBOARDS: draw_billboards(); break;
    case MODE_STATUES: draw_statues(); break;
    case MODE_DECALS: editor_draw_decal_markers(cx, cz); break;
    default: break;
  }
  // What remains after these exclusions is Raise, Lower, Smooth, Smudge, the four gradient brushes
  // and Tilemap Edit.
  const int circles = mode != MODE_SNAP && mode != MODE_GRADIENT_PLACEMENT && mode != MODE_GRADIENT_EDIT &&
                      mode != MODE_TIMING_GATE && mode != MODE_BILLBOARDS && mode != MODE_STATUES && mode != MODE_DECALS;
  if (circles) {
    // The same products editor_brush_step uses for its outer and inner radius. Because Radius is
    // in pixels, the circle keeps its size on screen and covers less ground as Zoom rises.
    const float u = editor_units_per_pixel(), r = (float)editor_panel.radius.value;
    glColor4f(1, 1, 1, 1);
    draw_circle(cx, cz, r * u);
    if (editor_panel.focus.value > 0) draw_circle(cx, cz, r * (float)editor_panel.focus.value * u);
  }
}

// Draws statue wire frames and the track's objects over the ground. The light is placed while the
// map's matrix is current, since GL transforms a light's position when it is set. It gives full
// ambient and no diffuse or specular light.
static void draw_objects() {
  const track_lighting_record& L = track_lighting;
  const GLfloat position[4] = {L.sun_vector[0], L.sun_vector[1], L.sun_vector[2], 0.0f};
  const GLfloat ambient[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
  glLightfv(GL_LIGHT0, GL_SPECULAR, none);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  // Objects need a real depth test to hide one another; the ground and the overlays use GL_ALWAYS,
  // which is set again at the end.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GEQUAL, 0.75f);
  // editor_draw_statue_wires: untextured and unlit black wire frames.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glColor4f(0, 0, 0, 1);
  const statue* list = (const statue*)statues.data;
  for (int k = 0; k < statues.count; k++) {
    if (!list[k].model) continue;
    const float* r = list[k].rotation;
    // The rotation is stored row by row and GL reads a matrix column by column, so r[1] moves to
    // m[4]. The last four values are the position.
    const GLfloat m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0,
                           list[k].x, list[k].y, list[k].z, 1};
    glPushMatrix();
    glMultMatrixf(m);
    model_draw_wireframe(list[k].model);
    glPopMatrix();
  }
  const float eye[3] = {0, 1000, 0};
  scene_draw_track_objects(eye);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDepthFunc(GL_ALWAYS);
}

// ---- the panel

static void text_row(ui_vec* pen, const ui_vec* scale, const char* text) {
  // Steps down before drawing, so the pen stays on the row just written and the next caller steps
  // from there.
  ui_move_pen(pen, scale, 0, -1.5f);
  ui_draw_text_box(text, ui_colours.label.text, ui_colours.label.box, 20, 0);
}

static int hovered(int id) { return editor_state.hovered_widget == id; }

// Lays the panel out from top to bottom in units of 1/64 of the window's height. The GL matrix
// places the drawing and pen follows the same moves in window pixels, which is why its vertical
// scale is negative. A window 1024 high makes a unit 16 pixels and a row step of 1.5 units 24.
static void draw_panel(float cx, float cz) {
  const float hx = view_half_extent[0], hy = view_half_extent[1];
  int w, h;
  editor_window_size(&w, &h);
  const int mode = editor_state.mode;
  editor_panel_record& p = editor_panel;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(-hx, hy, 0);
  glScalef(2 * hy / 64, 2 * hy / 64, 1);
  ui_vec pen = {0, 0}, scale = {(float)h / 64, -(float)h / 64};
  p.dummy.rect = widget_rect{0, 0, (int32_t)(20.0f * (float)h / 64), h};
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // One quad for the 21 units of background, then a second, 0.25 wide, whose colour changes
  // between its corners so that the edge fades out.
  glBegin(GL_QUADS);
  glColor4f(0, 0, 0, 0.5f);
  glVertex2f(0, 0);
  glVertex2f(21, 0);
  glVertex2f(21, -64);
  glVertex2f(0, -64);
  glVertex2f(21, 0);
  glColor4f(0, 0, 0, 0);
  glVertex2f(21.25f, 0);
  glVertex2f(21.25f, -64);
  glColor4f(0, 0, 0, 0.5f);
  glVertex2f(21, -64);
  glEnd();
  ui_move_pen(&pen, &scale, 0.5f, 0);
  auto row = [&](float dy) { ui_move_pen(&pen, &scale, 0, dy); };
  for (int k = 0; k < EDITOR_MODE_COUNT; k++) {
    row(-1.5f);
    ui_draw_button(&p.modes[k], hovered(k) || mode == k, &pen, &scale, 20, 0);
  }
  row(-1.5f);
  ui_draw_choice(&p.submode, hovered(W_SUBMODE), &pen, &scale, 20, 0, 0.5f);
  row(-1.5f);
  ui_draw_button(&p.save, hovered(W_SAVE), &pen, &scale, 20, 0);
  widget_slider* common[] = {&p.zoom, &p.strength, &p.focus, &p.radius};
  for (int k = 0; k < 4; k++) {
    row(-1.5f);
    // Counting on from W_ZOOM needs the widget numbers of these four sliders to follow in this
    // same order.
    ui_draw_slider(common[k], hovered(W_ZOOM + k), &pen, &scale, 20, 0, 0.5f);
  }
  char text[128];
  const float u = editor_units_per_pixel();
  // At 2 units per pixel, Radius 64 and Focus 0.5 read "128.00 (64.00)".
  snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", p.radius.value * u, p.radius.value * p.focus.value * u);
  text_row(&pen, &scale, text);
  snprintf(text, sizeof text, "Actual Strength: %.3f", pow(2.0, p.strength.value));
  text_row(&pen, &scale, text);

  // Rows that only some modes show are cleared before the branches below lay out their own, so
  // none keeps a rect from a mode shown earlier.
  ui_clear_rect(&p.billboard_spacing.rect);
  ui_clear_rect(&p.height.rect);
  ui_clear_rect(&p.new_gradient.rect);
  ui_clear_rect(&p.copy_gradient.rect);
  ui_clear_rect(&p.segment_type.rect);
  ui_clear_rect(&p.granularity.rect);
  ui_clear_rect(&p.set_from_terrain.rect);
  ui_clear_rect(&p.flatten.rect);
  ui_clear_rect(&p.tile.rect);
  ui_clear_rect(&p.decal_spacing.rect);
  ui_clear_rect(&p.orientation.rect);
  ui_clear_rect(&p.hide_different.rect);
  const gradient* g = editor_selected_gradient();
  if (mode == MODE_BILLBOARDS) {
    row(-1.5f);
    ui_draw_slider(&p.billboard_spacing, hovered(W_BILLBOARD_SPACING), &pen, &scale, 20, 0, 0.5f);
    row(-1.5f);
    ui_draw_slider(&p.height, hovered(W_HEIGHT), &pen, &scale, 20, 0, 0.5f);
    const int s = editor_state.selected_billboard;
    const char* name = nullptr;
    if (s >= 0 && s < billboards.count) name = ((const billboard*)billboards.data)[s].name;
    text_row(&pen, &scale, name && *name ? name : "[none]");
  } else if (mode == MODE_GRADIENT_PLACEMENT) {
    row(-1.5f);
    ui_draw_button(&p.new_gradient, hovered(W_NEW_GRADIENT), &pen, &scale, 20, 0);
    row(-1.5f);
    ui_draw_button(&p.copy_gradient, hovered(W_COPY_GRADIENT), &pen, &scale, 20, 0);
    if (g) {
      snprintf(text, sizeof text, "Length: %.2f", gradient_length(g));
      text_row(&pen, &scale, text);
    }
  } else if (mode == MODE_GRADIENT_EDIT) {
    row(-1.5f);
    ui_draw_choice(&p.segment_type, hovered(W_SEGMENT_TYPE), &pen, &scale, 20, 0, 0.5f);
    row(-1.5f);
    ui_draw_slider(&p.granularity, hovered(W_GRANULARITY), &pen, &scale, 20, 0, 0.5f);
    row(-3.0f);
    row(-1.5f);
    ui_draw_button(&p.set_from_terrain, hovered(W_SET_FROM_TERRAIN), &pen, &scale, 20, 0);
    row(-1.5f);
    ui_draw_button(&p.flatten, hovered(W_FLATTEN), &pen, &scale, 20, 0);
    const int sp = editor_state.selected_point;
    if (g && sp >= 0 && sp < g->points.count) {
      const uint8_t* types = (const uint8_t*)g->types.data;
      // A point that begins a line shows that line's slope. gradient_slope at the next point gives
      // it, because it takes a line on the left first. With points (0, 0) and (50, 5), the first
      // one asks at 1 and reads 0.100. A curve point or the last point asks for its own slope.
      const int at = types[sp] == SEGMENT_LINE && sp + 1 < g->points.count ? sp + 1 : sp;
      snprintf(text, sizeof text, "Slope: %.3f", gradient_slope(at));
      text_row(&pen, &scale, text);
      snprintf(text, sizeof text, "Height: %.2f", ((const gradient_point*)g->points.data)[sp].height);
      text_row(&pen, &scale, text);
    }
  } else if (mode == MODE_TILEMAP_EDIT) {
    row(-1.5f);
    ui_draw_slider(&p.tile, hovered(W_TILE), &pen, &scale, 20, 0, 0.5f);
    int tile = (int)p.tile.value;
    tile = tile < 0 ? 0 : tile > 255 ? 255 : tile;
    // Drops 4.5 units and draws the 4 by 4 swatch upward from there. The sideways step is taken
    // back below so that later rows line up again.
    ui_move_pen(&pen, &scale, 0.5f, -4.5f);
    const texture_id tex = editor_tile_swatch_texture(editor_state.terrain, tile);
    if (tex) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, tex);
      glColor4f(1, 1, 1, 1);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 0);
      glVertex2f(0, 0);
      glTexCoord2f(1, 0);
      glVertex2f(4, 0);
      glTexCoord2f(1, 1);
      glVertex2f(4, 4);
      glTexCoord2f(0, 1);
      glVertex2f(0, 4);
      glEnd();
      glDisable(GL_TEXTURE_2D);
    }
    ui_move_pen(&pen, &scale, -0.5f, 0);
  } else if (mode == MODE_DECALS) {
    row(-1.5f);
    ui_draw_slider(&p.decal_spacing, hovered(W_DECAL_SPACING), &pen, &scale, 20, 0, 0.5f);
    row(-1.5f);
    ui_draw_choice(&p.orientation, hovered(W_ORIENTATION), &pen, &scale, 20, 0, 0.5f);
    row(-1.5f);
    ui_draw_choice(&p.hide_different, hovered(W_HIDE_DIFFERENT), &pen, &scale, 20, 0, 0.5f);
  }
  // The height comes from the terrain's present heights, so it follows a stroke at once, unlike
  // the reference heights.
  snprintf(text, sizeof text, "%.2f %.2f %.2f", cx, editor_terrain_height(editor_state.terrain, cx, cz), cz);
  text_row(&pen, &scale, text);
  text_row(&pen, &scale, editor_state.status_text);
}

// Draws a whole frame. The early return comes before any GL state is touched, so there is nothing
// to put back on that path.
void editor_draw() {
  terrain* t = editor_state.terrain;
  if (!t || !t->heights || !editor_state.reference_heights) return;
  int w, h;
  editor_window_size(&w, &h);
  float cx, cz;
  editor_cursor_point(&cx, &cz);
  // The terrain's eye goes to the ground point under the cursor, with no view direction, before
  // the ground textures are updated from it.
  t->eye[0] = cx;
  t->eye[1] = 0;
  t->eye[2] = cz;
  t->view_dir[0] = t->view_dir[1] = t->view_dir[2] = 0;
  // Every GL setting made here is put back at the end: the views drawn
  // after a visit to the editor (a race view clearing to its sky colour,
  // culling its faces) find the state they left.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // glPushAttrib does not keep the contents of the matrices or the shader program, so these are
  // saved by hand.
  GLfloat saved_projection[16], saved_modelview[16];
  glGetFloatv(GL_PROJECTION_MATRIX, saved_projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, saved_modelview);
  const int saved_program = current_shader_slot;

  const int decals = editor_state.mode == MODE_DECALS;
  const int saved_drop = ground_texture_drop;
  // The changed setting has to last through terrain_draw as well, and is put back right after it.
  // Decals mode keeps the normal setting and runs the update four times a frame.
  if (!decals) ground_texture_drop = 6;
  for (int k = 0; k < (decals ? 4 : 1); k++) ground_update_textures(t);

  const float hx = view_half_extent[0], hy = view_half_extent[1];
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-hx, hx, -hy, hy, -1000, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (shaders_usable) {
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    gfx_set_env_matrix(identity);
  }
  // Turns the map so that +x runs right, +z down the screen and height toward the viewer. GL
  // applies these calls to a vertex from the last to the first: the view's centre moves to the
  // origin, then comes the scale, then the turn.
  glRotatef(90, 1, 0, 0);
  glTranslatef(0, -1, 0);
  // With a track 4096 wide, Zoom 1 and hy = 1 this is 2 * 2 / 4096 = 1/1024, so 2048 units fill
  // the window's height, as editor_units_per_pixel has it.
  const float s = 2 * editor_zoom_factor() / t->world_size * hy;
  glScalef(s, s, s);
  glTranslatef(-editor_state.view_x, 0, -editor_state.view_z);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  terrain_draw(t);
  ground_texture_drop = saved_drop;
  draw_objects();
  draw_overlay(cx, cz);
  draw_panel(cx, cz);

  // The matrices go back before glPopAttrib, because that also restores the matrix mode, which
  // these calls change.
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(saved_projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(saved_modelview);
  if (current_shader_slot != saved_program) gfx_use_program(saved_program);
  glPopAttrib();
}
