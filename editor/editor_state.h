// The track editor's one state record and panel, shared by the editor's
// modules (view, commands, files, brushes, tools); only the editor and its
// tests include this.
#pragma once
#include "core/caps.h"
#include <cstdint>
#include <vector>

#include "core/texture.h"
#include "core/ui.h"
#include "core/util.h"

struct norl_window;
struct terrain;
struct stream;

enum editor_mode {
  MODE_RAISE,
  MODE_LOWER,
  MODE_SMOOTH,
  MODE_SMUDGE,
  MODE_SNAP,
  MODE_GRADIENT_LINEAR_PAINT,
  MODE_GRADIENT_LINEAR_ADD,
  MODE_GRADIENT_RADIAL_PAINT,
  MODE_GRADIENT_RADIAL_ADD,
  MODE_GRADIENT_PLACEMENT,
  MODE_GRADIENT_EDIT,
  MODE_TIMING_GATE,
  MODE_BILLBOARDS,
  MODE_STATUES,
  MODE_TILEMAP_EDIT,
  MODE_DECALS,
  EDITOR_MODE_COUNT
};

enum {
  EDITOR_UNDO_SLOTS = 8,
  EDITOR_PANEL_WIDGETS = 35,
  // tool_held while the left press began on panel widget id: id + this.
  EDITOR_WIDGET_HELD = 0x10000,
  // Panel widget ids.
  W_SUBMODE = 16,
  W_SAVE,
  W_ZOOM,
  W_STRENGTH,
  W_FOCUS,
  W_RADIUS,
  W_BILLBOARD_SPACING,
  W_HEIGHT,
  W_NEW_GRADIENT,
  W_COPY_GRADIENT,
  W_SEGMENT_TYPE,
  W_GRANULARITY,
  W_SET_FROM_TERRAIN,
  W_FLATTEN,
  W_TILE,
  W_DECAL_SPACING,
  W_ORIENTATION,
  W_HIDE_DIFFERENT,
  W_DUMMY,
};

enum { SEGMENT_LINE = 0, SEGMENT_CURVE = 1 };
// Why the guard in front of the ramp list refuses a change.
enum { RAMP_FITS, RAMP_PAST_RAMPS, RAMP_PAST_POINTS, RAMP_PAST_ALL_POINTS, RAMP_OUT_OF_REACH };
enum { SUBMODE_ASSIGN, SUBMODE_RAISE_ONLY, SUBMODE_LOWER_ONLY };
enum { ORIENT_COPY, ORIENT_RANDOM, ORIENT_FLOW, ORIENT_FLOW2, ORIENT_UPHILL };

struct gradient_point {
  float distance, height;
};

struct gradient {
  float x0, z0, x1, z1;
  growable_array points;  // of gradient_point
  growable_array types;   // of uint8_t, one per point
};

// The ring keeps the field in square tiles of this many vertices a side
// (smaller at the far edges): a step holds only the tiles it changed.
enum { EDITOR_UNDO_TILE = 64 };

// One tile of a snapshot as it was: its heights and light colours, row by
// row over the tile's own width.
struct undo_tile {
  int32_t tile;  // index in the field's tiles, row-major by z
  std::vector<float> heights;
  std::vector<uint8_t> light;  // 3 bytes a vertex; empty without light
};

// A snapshot, held as the tiles in which it differs from the snapshot
// after it. The newest holds none: it is reference_heights and the
// terrain's light (with light_before where that was relit since).
struct undo_snapshot {
  std::vector<undo_tile> tiles;
};

struct undo_ring {
  undo_snapshot slots[EDITOR_UNDO_SLOTS];
  int32_t next, count;
  // The newest snapshot's light of each tile, kept from the moment an edit
  // first relights the tile after that snapshot; one entry per tile once
  // anything was relit, an empty entry for a tile not relit.
  std::vector<std::vector<uint8_t>> light_before;
};

struct editor_state_record {
  int32_t hovered_widget;
  int32_t last_cursor_x, last_cursor_y;
  norl_window* window;
  struct terrain* terrain;
  float* reference_heights;
  int32_t snapshot_needed;
  float view_x, view_z;
  int32_t tool_held;
  int32_t pan_held;
  float pan_anchor[2];
  int32_t tool_ticks;
  int32_t mode;
  int32_t selected_gate;
  int32_t drag_handle;
  float smudge_point[2];
  growable_array gradients;  // of gradient
  int32_t selected_point, selected_gradient;
  int32_t selected_billboard, last_laid_billboard, selected_statue, selected_decal;
  undo_ring undo;
  char status_text[128];
};
extern editor_state_record editor_state;

struct editor_panel_record {
  widget_button modes[EDITOR_MODE_COUNT];
  widget_choice submode;
  widget_button save;
  widget_slider zoom, strength, focus, radius, billboard_spacing, height;
  widget_button new_gradient, copy_gradient;
  widget_choice segment_type;
  widget_slider granularity;
  widget_button set_from_terrain, flatten;
  widget_slider tile, decal_spacing;
  widget_choice orientation, hide_different;
  widget_button dummy;
};
extern editor_panel_record editor_panel;
// The panel's hit list by widget id, null-terminated.
extern const widget_rect* const editor_panel_rects[EDITOR_PANEL_WIDGETS + 1];
extern const char* const editor_mode_names[EDITOR_MODE_COUNT];

inline int editor_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- view (editor.cpp)
// Window size in pixels (at least 1 x 1).
void editor_window_size(int* width, int* height);
void editor_screen_to_map(int px, int py, float* x, float* z);
// The ground point under the mouse.
void editor_cursor_point(float* x, float* z);
float editor_terrain_height(const terrain* t, float x, float z);
float editor_zoom_factor();       // Z = 2^Zoom
float editor_units_per_pixel();   // feet per pixel
float editor_handle_size();       // h
void editor_set_status(const char* text);
// The selected gradient's profile graph as Gradient Edit draws it, in
// (distance, height): the closed outline from the first point at height 0
// through the points (curve segments sampled every 0.25 ft) to the last
// point at height 0; and the distances of the grid lines across it, every
// 2.5 ft from the first point to the last, within lo .. hi (the part in
// view). Both are bounded however long the ramp is.
void editor_profile_outline(std::vector<gradient_point>* out);
void editor_profile_grid(float lo, float hi, std::vector<float>* out);
// The texture of the Tilemap Edit swatch for a tile type: its ground
// texture, or under the software method (which keeps only the image) the
// texture of that image's file; 0 when there is none.
texture_id editor_tile_swatch_texture(const terrain* t, int tile);

// ---- commands (editor_commands.cpp)
void take_snapshot();
void editor_undo();
// Every edit of the terrain calls this with the vertex box whose heights
// it changed or whose light it is about to relight, before the relight:
// the ring keeps the light the box had at the last snapshot, and the
// statues and billboards standing on the box are seated on it again.
void editor_area_edited(int i0, int j0, int i1, int j1);
// The bytes the undo ring holds (its tiles and their light), for the
// benchmarks and tests.
int64_t editor_undo_bytes();
// A mode change from a key or a button: "OK" and a snapshot when needed.
void editor_set_mode(int mode);
// Save in its order; the status tells what was written.
void editor_save();
void editor_panel_input(int code);

// ---- files (editor_files.cpp)
int save_edinfo();
void editor_read_edinfo();
int export_scene();
// The identifier of a data name as the scene language allows it; 1 when
// the stream took it.
int pov_write_identifier(stream* s, const char* name);
// The same identifier as text (truncated to size).
void pov_identifier(const char* name, char* out, int size);
// 1 when the scene language reserves the word.
int pov_is_keyword(const char* word);

// ---- gradients and brushes (editor_brush.cpp)
gradient* editor_selected_gradient();
// The new ramp's index, or -1 when the guard refused it (the status says why).
int editor_new_gradient();
void editor_reset_profile();
void editor_copy_gradient();
void editor_set_from_terrain();
// Appends a point without asking the guard: for callers that have.
void editor_gradient_append_point(gradient* g, float distance, float height, int type);
// The guard every ramp and point passes, so that the list never holds what
// "edinfo" cannot give back: ramp `index` (the list's count: a new ramp)
// holding `points` points, its ends, distances and heights reaching
// `farthest` ft from 0, the other ramps `elsewhere` points. RAMP_FITS or
// why not.
int editor_ramp_refusal(int index, int64_t points, float farthest, int64_t elsewhere);
// The status row's text for a refusal.
void editor_ramp_refusal_text(int refusal, char* out, int size);
int64_t editor_ramp_points_total();
// Appends a copy of `shape`'s ends and points as a new, selected ramp when
// the guard lets it (`elsewhere`: the points the list holds); RAMP_FITS or
// why not.
int editor_add_gradient(const gradient* shape, int64_t elsewhere);
void editor_free_gradients();
float gradient_profile_height(float distance);
float gradient_linear_height(float x, float z);
float gradient_radial_height(float x, float z);
float gradient_slope(int i);
float gradient_hermite(int i, float t);
float editor_coarse_height(int level, int i, int j);
float editor_reference_height(int level, float x, float z);
// The Snap block's side for the Strength setting.
float editor_snap_side();
void editor_brush_step();  // Raise .. Gradient Radial Add, every tick held
void editor_snap_step();
void editor_gradient_press();
void editor_gradient_drag();
void editor_gradient_release();
void editor_segment_type_changed();

// ---- object, gate, tile and decal tools (editor_tools.cpp)
void editor_tool_press();  // Timing Gate, Billboards, Statues, Decals
void editor_tool_drag();
void editor_tile_step();
void editor_delete_billboard();
void editor_delete_statue();
void editor_duplicate_statue();
void editor_lay_decal(int toward);
void editor_decal_click();
void editor_delete_decals(float radius);
void editor_refit_tile(int tx, int tz, int ground, int corners);
void editor_billboard_height_changed();
