// The editor's commands: every input event (editor_input) and the per-tick
// step (editor_update) with hover, panning and tool dispatch, the key
// table, the panel's widget actions, the ring of 8 undo snapshots of the
// heights and light colours (kept as the tiles each step changed), and the
// Save command.
// Only heights and light colours enter the undo ring: tiles, decals and
// objects are saved but never undone.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/editor_state.h"
#include "game/frame_loop.h"
#include "game/menu.h"
#include "track/terrain.h"
#include "track/track.h"

// ---- the undo ring
//
// The ring holds each snapshot as the tiles in which it differs from the
// snapshot after it, so its memory follows what was edited. The newest
// snapshot is reference_heights and the terrain's light; an edit keeps a
// tile's light from that snapshot before it first relights the tile
// (light_before), which is all that is needed to give the older snapshot
// back exactly.

namespace {

// A tile's rectangle in vertices: its first column and row, then its size. Tiles at the far edges
// may be cut short, so code that sizes or walks a tile must use width and height, not
// EDITOR_UNDO_TILE.
struct tile_box {
  int i0, j0, width, height;
};

// Rounds up so that a last partial tile counts. If a tile were 32 vertices, a side of 100 would
// give (100 + 31) / 32 = 4 tiles, the last covering only 4 vertices.
int tiles_across(const terrain* t) { return (t->side + EDITOR_UNDO_TILE - 1) / EDITOR_UNDO_TILE; }

// Tiles are numbered row by row. In the same example, tile 7 is column 3 of row 1, so it starts at
// i0 = 96, j0 = 32 and is 4 wide and 32 high.
tile_box box_of(const terrain* t, int tile) {
  const int across = tiles_across(t);
  tile_box b;
  b.i0 = tile % across * EDITOR_UNDO_TILE;
  b.j0 = tile / across * EDITOR_UNDO_TILE;
  b.width = t->side - b.i0 < EDITOR_UNDO_TILE ? t->side - b.i0 : EDITOR_UNDO_TILE;
  b.height = t->side - b.j0 < EDITOR_UNDO_TILE ? t->side - b.j0 : EDITOR_UNDO_TILE;
  return b;
}

// Copies between a field of `side` columns (`stride` items a vertex) and a
// tile's rows.
template <typename T>
void copy_out(const T* field, int side, int stride, const tile_box& b, T* tile) {
  // The tile buffer is packed: row j starts at j * width * stride, even for a tile cut short at
  // the edge. The caller must have sized it to width * height * stride items.
  for (int j = 0; j < b.height; j++)
    memcpy(tile + (size_t)j * b.width * stride, field + ((size_t)(b.j0 + j) * side + b.i0) * stride,
           (size_t)b.width * stride * sizeof(T));
}

// The inverse of copy_out with the same packed layout, so a buffer may only go back through the
// box it was filled with.
template <typename T>
void copy_in(T* field, int side, int stride, const tile_box& b, const T* tile) {
  for (int j = 0; j < b.height; j++)
    memcpy(field + ((size_t)(b.j0 + j) * side + b.i0) * stride, tile + (size_t)j * b.width * stride,
           (size_t)b.width * stride * sizeof(T));
}

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN with the same bits is equal. This fits
// a ring that gives back exact data.
template <typename T>
bool rows_differ(const T* a, const T* b, int side, int stride, const tile_box& box) {
  for (int j = 0; j < box.height; j++) {
    const size_t at = ((size_t)(box.j0 + j) * side + box.i0) * stride;
    if (memcmp(a + at, b + at, (size_t)box.width * stride * sizeof(T)) != 0) return true;
  }
  return false;
}

// clear() may keep the storage. Swapping with an empty temporary frees it at the end of the
// statement, which matters because editor_undo_bytes counts capacity.
template <typename V>
void release(V* v) {
  V().swap(*v);
}

// The newest snapshot's light in a tile: what was kept before a relight,
// else the terrain's own.
const uint8_t* light_before_of(const undo_ring& ring, int tile) {
  return (size_t)tile < ring.light_before.size() && !ring.light_before[tile].empty() ? ring.light_before[tile].data()
                                                                                        : nullptr;
}

// A tile with no kept light counts as unchanged, so this relies on editor_area_edited having run
// before the tile was relit.
bool tile_light_differs(const terrain* t, const undo_ring& ring, int tile, const tile_box& b) {
  const uint8_t* kept = light_before_of(ring, tile);
  if (!t->light || !kept) return false;
  for (int j = 0; j < b.height; j++)
    if (memcmp(kept + (size_t)j * b.width * 3, t->light + ((size_t)(b.j0 + j) * t->side + b.i0) * 3,
               (size_t)b.width * 3) != 0)
      return true;
  return false;
}

// The ring's newest snapshot (just before the one being taken) as the
// tiles in which it differs from the terrain now.
void keep_changed_tiles(const terrain* t, undo_ring& ring, const float* reference, undo_snapshot* out) {
  const int tiles = tiles_across(t) * tiles_across(t);
  for (int k = 0; k < tiles; k++) {
    const tile_box b = box_of(t, k);
    // Either change is enough, since a tile can be relit while its heights stay as they were.
    if (!rows_differ(reference, t->heights, t->side, 1, b) && !tile_light_differs(t, ring, k, b)) continue;
    undo_tile u;
    u.tile = k;
    u.heights.resize((size_t)b.width * b.height);
    copy_out(reference, t->side, 1, b, u.heights.data());
    // Light is stored even when only the heights changed, so an undo can write both back without
    // asking which it was. With nothing kept, the terrain's present light is still the old light.
    if (t->light) {
      u.light.resize((size_t)b.width * b.height * 3);
      if (const uint8_t* kept = light_before_of(ring, k))
        memcpy(u.light.data(), kept, u.light.size());
      else
        copy_out(t->light, t->side, 3, b, u.light.data());
    }
    out->tiles.push_back(std::move(u));
  }
}

}  // namespace

// Takes the edited vertex box with both ends included. An edit must call it before relighting,
// because it copies the light as it finds it.
void editor_area_edited(int i0, int j0, int i1, int j1) {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  if (!t || !t->heights || !e.reference_heights) return;
  const int last = t->side - 1;
  i0 = editor_clamp(i0, 0, last), i1 = editor_clamp(i1, 0, last);
  j0 = editor_clamp(j0, 0, last), j1 = editor_clamp(j1, 0, last);
  if (i0 > i1 || j0 > j1) return;
  if (t->light) {
    undo_ring& ring = e.undo;
    const int across = tiles_across(t);
    // One entry a tile, made again after each snapshot or undo has freed the table. An empty entry
    // means that the tile's light has not been kept yet.
    if (ring.light_before.empty()) ring.light_before.resize((size_t)across * across);
    // The box is turned into a range of tiles. With tiles of 32, columns 30 to 33 touch tile
    // columns 0 and 1.
    for (int tz = j0 / EDITOR_UNDO_TILE; tz <= j1 / EDITOR_UNDO_TILE; tz++)
      for (int tx = i0 / EDITOR_UNDO_TILE; tx <= i1 / EDITOR_UNDO_TILE; tx++) {
        const int k = tz * across + tx;
        // The first copy wins: a second edit in the same step would otherwise replace the
        // snapshot's light with light that is already relit.
        if (!ring.light_before[k].empty()) continue;
        const tile_box b = box_of(t, k);
        ring.light_before[k].resize((size_t)b.width * b.height * 3);
        copy_out(t->light, t->side, 3, b, ring.light_before[k].data());
      }
  }
  if (t == current_terrain) track_reseat_objects_in_area(i0, j0, i1, j1);
}

// Counts capacity rather than size, so it reports memory held. The reference heights and the slot
// array itself are not included.
int64_t editor_undo_bytes() {
  const undo_ring& ring = editor_state.undo;
  int64_t bytes = (int64_t)(ring.light_before.capacity() * sizeof(std::vector<uint8_t>));
  for (const std::vector<uint8_t>& kept : ring.light_before) bytes += (int64_t)kept.capacity();
  for (const undo_snapshot& s : ring.slots) {
    bytes += (int64_t)(s.tiles.capacity() * sizeof(undo_tile));
    for (const undo_tile& u : s.tiles) bytes += (int64_t)(u.heights.capacity() * sizeof(float) + u.light.capacity());
  }
  return bytes;
}

// Does nothing unless snapshot_needed is set, so it can be called freely on a press, a release or
// a mode change. The slot that was newest gets its differences, and the new one stays empty
// because the terrain itself stands for it.
void take_snapshot() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  if (!e.snapshot_needed || !t || !t->heights || !e.reference_heights) return;
  const size_t n = (size_t)t->side * t->side;
  e.snapshot_needed = 0;
  undo_ring& ring = e.undo;
  if (ring.count > 0) {
    // next is the slot to take, so the newest is the one before it. Adding the slot count first
    // keeps the index from going negative: with 8 slots and next at 0, it is 7.
    undo_snapshot& newest = ring.slots[(ring.next + EDITOR_UNDO_SLOTS - 1) % EDITOR_UNDO_SLOTS];
    release(&newest.tiles);
    // Must come before the loop below, which overwrites the old heights that are compared and
    // stored here.
    keep_changed_tiles(t, ring, e.reference_heights, &newest);
    // The tiles not listed already match the terrain, so copying these alone brings the whole
    // reference up to date.
    for (const undo_tile& u : newest.tiles) {
      const tile_box b = box_of(t, u.tile);
      for (int j = 0; j < b.height; j++)
        memcpy(e.reference_heights + (size_t)(b.j0 + j) * t->side + b.i0,
               t->heights + (size_t)(b.j0 + j) * t->side + b.i0, (size_t)b.width * sizeof(float));
    }
  } else {
    // The first snapshot has no older one to store differences for, so the reference is simply
    // filled.
    memcpy(e.reference_heights, t->heights, n * sizeof(float));
  }
  // From here on the terrain's own light is the newest snapshot's light, and the kept copies
  // belong to the one before.
  release(&ring.light_before);
  // The slot taken is the oldest snapshot when the ring is full (the one
  // after it then stands alone as the oldest), or one an undo dropped.
  release(&ring.slots[ring.next].tiles);
  ring.next = (ring.next + 1) % EDITOR_UNDO_SLOTS;
  // The newest snapshot is the present state, so a full ring of 8 allows 7 undo steps.
  ring.count = ring.count + 1 < EDITOR_UNDO_SLOTS ? ring.count + 1 : EDITOR_UNDO_SLOTS;
}

void editor_undo() {
  editor_state_record& e = editor_state;
  terrain* t = e.terrain;
  if (!t || !t->heights || !e.reference_heights) return;
  editor_set_status("OK");
  // Edits not yet in the ring become a snapshot first, so that they are what this undo takes back.
  take_snapshot();
  // One snapshot alone is the present state; going back needs an older one.
  if (e.undo.count < 2) {
    editor_set_status("No more undo levels!");
    return;
  }
  undo_ring& ring = e.undo;
  ring.count--;
  // The dropped slot becomes the next to be taken. With next and count both 3, next falls to 2,
  // slot 2 is freed and the tiles of slot 1 are applied.
  ring.next = (ring.next + EDITOR_UNDO_SLOTS - 1) % EDITOR_UNDO_SLOTS;
  release(&ring.slots[ring.next].tiles);
  // The box of what changes, for the objects standing on it.
  int i0 = t->side, j0 = t->side, i1 = -1, j1 = -1;
  // The box includes its last vertex, hence the - 1. It starts out empty, with i1 at -1, which is
  // tested before the objects are reseated.
  auto widen = [&](const tile_box& b) {
    i0 = b.i0 < i0 ? b.i0 : i0;
    j0 = b.j0 < j0 ? b.j0 : j0;
    i1 = b.i0 + b.width - 1 > i1 ? b.i0 + b.width - 1 : i1;
    j1 = b.j0 + b.height - 1 > j1 ? b.j0 + b.height - 1 : j1;
  };
  // Light relit since the newest snapshot without a height change (the
  // tile tool relights) goes back to that snapshot's first.
  if (t->light)
    for (size_t k = 0; k < ring.light_before.size(); k++)
      if (!ring.light_before[k].empty()) copy_in(t->light, t->side, 3, box_of(t, (int)k), ring.light_before[k].data());
  release(&ring.light_before);
  undo_snapshot& s = ring.slots[(ring.next + EDITOR_UNDO_SLOTS - 1) % EDITOR_UNDO_SLOTS];
  for (const undo_tile& u : s.tiles) {
    const tile_box b = box_of(t, u.tile);
    copy_in(t->heights, t->side, 1, b, u.heights.data());
    // The reference has to follow the terrain, or the next snapshot would see these tiles as
    // edited.
    copy_in(e.reference_heights, t->side, 1, b, u.heights.data());
    if (t->light && !u.light.empty()) copy_in(t->light, t->side, 3, b, u.light.data());
    widen(b);
  }
  // Now the newest again, it is the terrain itself.
  release(&s.tiles);
  e.snapshot_needed = 0;
  t->heights_version++;
  // The whole ground is marked, since the box above leaves out tiles that only got their light
  // back.
  ground_mark_area_dirty(t, 0, 0, t->side, t->side);
  if (t == current_terrain && i1 >= 0) track_reseat_objects_in_area(i0, j0, i1, j1);
  editor_set_status("Undo!");
}

// Edits still pending from the old mode are closed as their own undo step before the new tool adds
// to them. Choosing the current mode again changes nothing.
void editor_set_mode(int mode) {
  if (mode < 0 || mode >= EDITOR_MODE_COUNT || mode == editor_state.mode) return;
  editor_state.mode = mode;
  editor_set_status("OK");
  take_snapshot();
}

// ---- Save

void editor_save() {
  // Every writer returns nonzero on success. A missing terrain counts as a failed write.
  struct {
    const char* name;
    int (*write)();
  } const writers[] = {{"billboards", track_save_billboards},
                       {"timing_gates", track_save_timing_gates},
                       {"terrain", [] { return editor_state.terrain ? terrain_save(editor_state.terrain) : 0; }},
                       {"statues", track_save_statues},
                       {"edinfo", save_edinfo}};
  // Each writer reports its own failure; the status names what was not
  // written, so a failed save never reads as a success.
  std::string failed;
  // The loop goes on after a failure, so one bad file does not hold back the rest. If two fail,
  // the status reads for example "Not saved: terrain, edinfo".
  for (const auto& w : writers)
    if (!w.write()) failed += std::string(failed.empty() ? "" : ", ") + w.name;
  if (failed.empty())
    editor_set_status("Saved!");
  else
    editor_set_status(("Not saved: " + failed).c_str());
}

// ---- input

static int is_brush_stroke_mode(int mode) {
  // The modes whose strokes get a snapshot both at the press and at the release, so that each
  // stroke is one undo step.
  return mode == MODE_RAISE || mode == MODE_LOWER || mode == MODE_SMOOTH || mode == MODE_SMUDGE || mode == MODE_SNAP;
}

// Looks up the hovered widget only when the cursor has moved. Events and ticks both call it first,
// so what follows can rely on hovered_widget.
static void note_mouse() {
  editor_state_record& e = editor_state;
  if (cursor_x == e.last_cursor_x && cursor_y == e.last_cursor_y) return;
  e.last_cursor_x = cursor_x;
  e.last_cursor_y = cursor_y;
  e.hovered_widget = ui_rect_under_mouse(editor_panel_rects);
}

// Serves presses, keys over the panel and the per-tick drag, which passes UI_DRAG_CODE. Ids below
// EDITOR_MODE_COUNT are also mode numbers, so a button's id goes straight to editor_set_mode.
void editor_panel_input(int code) {
  editor_panel_record& p = editor_panel;
  const int id = editor_state.hovered_widget;
  if (id >= 0 && id < EDITOR_MODE_COUNT) {
    if (ui_button_pressed(&p.modes[id], code)) editor_set_mode(id);
    return;
  }
  switch (id) {
    case W_SUBMODE: ui_choice_input(&p.submode, code); break;
    case W_SAVE:
      if (ui_button_pressed(&p.save, code)) editor_save();
      break;
    case W_ZOOM: ui_slider_input(&p.zoom, code); break;
    case W_STRENGTH: ui_slider_input(&p.strength, code); break;
    case W_FOCUS: ui_slider_input(&p.focus, code); break;
    case W_RADIUS: ui_slider_input(&p.radius, code); break;
    case W_BILLBOARD_SPACING: ui_slider_input(&p.billboard_spacing, code); break;
    case W_HEIGHT:
      ui_slider_input(&p.height, code);
      editor_billboard_height_changed();
      break;
    case W_NEW_GRADIENT:
      if (ui_button_pressed(&p.new_gradient, code)) editor_new_gradient();
      break;
    case W_COPY_GRADIENT:
      if (ui_button_pressed(&p.copy_gradient, code)) editor_copy_gradient();
      break;
    case W_SEGMENT_TYPE: {
      // The type is compared before and after, so input that leaves the choice alone does not
      // trigger the change.
      const int before = p.segment_type.current;
      ui_choice_input(&p.segment_type, code);
      if (p.segment_type.current != before) editor_segment_type_changed();
      break;
    }
    case W_GRANULARITY: ui_slider_input(&p.granularity, code); break;
    case W_SET_FROM_TERRAIN:
      if (ui_button_pressed(&p.set_from_terrain, code)) editor_set_from_terrain();
      break;
    case W_FLATTEN:
      if (ui_button_pressed(&p.flatten, code)) editor_reset_profile();
      break;
    case W_TILE: ui_slider_input(&p.tile, code); break;
    case W_DECAL_SPACING: ui_slider_input(&p.decal_spacing, code); break;
    case W_ORIENTATION: ui_choice_input(&p.orientation, code); break;
    case W_HIDE_DIFFERENT: ui_choice_input(&p.hide_different, code); break;
    default: break;
  }
}

static void mode_press() {
  editor_state_record& e = editor_state;
  switch (e.mode) {
    // Smudge needs the point where the stroke begins, then shares the snapshot with the other
    // brushes.
    case MODE_SMUDGE: editor_cursor_point(&e.smudge_point[0], &e.smudge_point[1]); [[fallthrough]];
    case MODE_RAISE:
    case MODE_LOWER:
    case MODE_SMOOTH:
    case MODE_SNAP:
      editor_set_status("OK");
      // Closes whatever was pending before this stroke, so that the stroke can be undone alone.
      take_snapshot();
      break;
    case MODE_GRADIENT_PLACEMENT:
    case MODE_GRADIENT_EDIT: editor_gradient_press(); break;
    case MODE_TIMING_GATE:
    case MODE_BILLBOARDS:
    case MODE_STATUES:
    case MODE_DECALS: editor_tool_press(); break;
    default: break;
  }
}

// The key table; 1 when the key was a command.
static int key_command(int code) {
  editor_state_record& e = editor_state;
  editor_panel_record& p = editor_panel;
  // The pan step shrinks with zoom: a world of 1000 at a zoom factor of 2 moves by 1000 / 2 / 4 =
  // 125 a key press.
  const float step = (e.terrain ? e.terrain->world_size : 0.0f) / editor_zoom_factor() / 4;
  if (code == menu_keys.left) {
    e.view_x -= step;
  } else if (code == menu_keys.right) {
    e.view_x += step;
  } else if (code == menu_keys.up) {
    e.view_z -= step;
  } else if (code == menu_keys.down) {
    e.view_z += step;
  } else if (code == '=') {
    p.zoom.value += 0.5;
  } else if (code == '-') {
    p.zoom.value = p.zoom.value - 0.5 < p.zoom.minimum ? p.zoom.minimum : p.zoom.value - 0.5;
  } else if (code == ']') {
    // Strength is held to the range -5 to 5 here; 4.9 with a step of 0.25 gives 5, not 5.15.
    p.strength.value = p.strength.value + p.strength.step > 5 ? 5 : p.strength.value + p.strength.step;
  } else if (code == '[') {
    p.strength.value = p.strength.value - p.strength.step < -5 ? -5 : p.strength.value - p.strength.step;
  } else if (code == 's') {
    editor_save();
  } else if (code == 'p') {
    // A failed export tells nothing on screen (the log says why), and no
    // "Pov!" claims a scene that was not written.
    if (export_scene()) editor_set_status("Pov!");
  } else if (code == 'u') {
    editor_set_status("OK");
    // This key only closes the current step; Backspace, code 8, is the one that undoes.
    take_snapshot();
  } else if (code == 8) {
    editor_undo();
  } else if (code == 'f') {
    editor_reset_profile();
  } else if (code >= '1' && code <= '9') {
    // Indexed by digit, so '1' picks MODE_SMOOTH and '7', at index 6, MODE_GRADIENT_PLACEMENT.
    static const int modes[9] = {MODE_SMOOTH,
                                 MODE_SNAP,
                                 MODE_GRADIENT_LINEAR_PAINT,
                                 MODE_GRADIENT_LINEAR_ADD,
                                 MODE_GRADIENT_RADIAL_PAINT,
                                 MODE_GRADIENT_RADIAL_ADD,
                                 MODE_GRADIENT_PLACEMENT,
                                 MODE_GRADIENT_EDIT,
                                 MODE_TIMING_GATE};
    editor_set_mode(modes[code - '1']);
  } else if (code == 127 || code == 'x') {
    if (e.mode == MODE_BILLBOARDS) editor_delete_billboard();
    if (e.mode == MODE_STATUES) editor_delete_statue();
    if (e.mode == MODE_DECALS) {
      editor_delete_decals(0);
      return 0;
    }
  } else if (code == 'X') {
    if (e.mode == MODE_DECALS) editor_delete_decals(50);
  } else if (code == 'd') {
    if (e.mode == MODE_STATUES) editor_duplicate_statue();
    if (e.mode == MODE_DECALS) editor_lay_decal(1);
  } else {
    return 0;
  }
  return 1;
}

// The order decides who gets an event: the left button, the right button, the widget under the
// mouse, then the key table.
int editor_input(int code, int pressed) {
  editor_state_record& e = editor_state;
  // Tab is left to the caller, before it can touch the status line.
  if (code == 9) return 0;
  if (!e.terrain) return 0;
  // The range test also guards isprint, which is undefined for values that do not fit an unsigned
  // char.
  if (pressed && code >= 0 && code < 256) {
    if (isprint(code))
      snprintf(e.status_text, sizeof e.status_text, "Pressed 0x%02x ('%c')", code, code);
    else
      snprintf(e.status_text, sizeof e.status_text, "Pressed 0x%02x", code);
  }
  note_mouse();
  if (code == menu_keys.cursor_left) {
    if (!pressed) {
      // A value of 1 means a tool held on the map; a held widget has nothing to finish on release.
      if (e.tool_held == 1) {
        if (is_brush_stroke_mode(e.mode)) {
          editor_set_status("OK");
          take_snapshot();
        } else if (e.mode == MODE_GRADIENT_PLACEMENT) {
          editor_gradient_release();
        }
      }
      e.tool_held = 0;
      return 1;
    }
    e.tool_ticks = 0;
    if (e.hovered_widget >= 0) {
      // The offset tells a held widget from the plain 1 of a map tool, and editor_update subtracts
      // it to get the id back.
      e.tool_held = e.hovered_widget + EDITOR_WIDGET_HELD;
      editor_panel_input(code);
      return 0;
    }
    e.tool_held = 1;
    mode_press();
    return 1;
  }
  if (code == menu_keys.cursor_right) {
    e.pan_held = pressed;
    if (pressed) {
      e.pan_anchor[0] = (float)cursor_x;
      e.pan_anchor[1] = (float)cursor_y;
    }
    return 1;
  }
  // Keys pressed over a widget go to that widget and never reach the key table.
  if (e.hovered_widget >= 0) {
    if (pressed) editor_panel_input(code);
    return 1;
  }
  if (!pressed) return 0;
  return key_command(code);
}

void editor_update() {
  editor_state_record& e = editor_state;
  if (!e.terrain || !e.reference_heights) return;
  note_mouse();
  if (e.pan_held) {
    const float u = editor_units_per_pixel();
    // The view moves against the cursor, so the ground follows it: 10 pixels to the right at 2
    // units a pixel lower view_x by 20. The anchor then moves up to the cursor, so each tick adds
    // only the new movement.
    e.view_x += (e.pan_anchor[0] - (float)cursor_x) * u;
    e.view_z += (e.pan_anchor[1] - (float)cursor_y) * u;
    e.pan_anchor[0] = (float)cursor_x;
    e.pan_anchor[1] = (float)cursor_y;
  }
  if (e.tool_held == 0) return;
  if (e.tool_held >= EDITOR_WIDGET_HELD) {
    // A drag pauses when the cursor leaves the widget where it began and resumes on return; it
    // never passes to another widget.
    if (e.hovered_widget == e.tool_held - EDITOR_WIDGET_HELD) editor_panel_input(UI_DRAG_CODE);
    return;
  }
  switch (e.mode) {
    case MODE_SNAP: editor_snap_step(); break;
    case MODE_GRADIENT_PLACEMENT:
    case MODE_GRADIENT_EDIT: editor_gradient_drag(); break;
    case MODE_TIMING_GATE:
    case MODE_BILLBOARDS:
    case MODE_STATUES:
    case MODE_DECALS: editor_tool_drag(); break;
    case MODE_TILEMAP_EDIT: editor_tile_step(); break;
    // Reached by the raise, lower, smooth and smudge brushes, and also by the gradient paint and
    // add modes.
    default: editor_brush_step(); break;
  }
}
