// Input routing and key capture: each tick's events, in the order they
// happened, go to the first of the capture, the menus, the console, the
// editor and the game's own keys that takes them; every event also sets
// the control routes bound to its code, and the routes sum into the
// tick's nine control channels. One rule: a tick takes only the events
// stamped up to its own instant (the frame's last tick takes every pending
// one), so an event acts in the tick in which it happened.
#include "game/input_routing.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/shared_state.h"
#include "core/ui.h"
#include "editor/editor.h"
#include "game/frame_loop.h"
#include "game/frame_queries.h"
#include "game/menu.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/screenshot.h"
#include "game/settings.h"
#include "platform/norl.h"
#include "track/terrain.h"

axis_capture_record axis_capture;
norl_axis* cursor_axes[2];

// An instant on the event clock as (seconds, microseconds), rounded to the
// nearest microsecond so an event stamped exactly at a tick's instant
// belongs to that tick.
static void split_instant(double t, int* seconds, int* microseconds) {
  double whole = floor(t);
  int us = (int)((t - whole) * 1e6 + 0.5);
  int s = (int)whole;
  if (us >= 1000000) {
    s++;
    us -= 1000000;
  }
  *seconds = s;
  *microseconds = us;
}

// ---- the control routes

static const struct {
  int binding;
  int channel;
  float scale;
} route_table[CONTROL_ROUTE_COUNT] = {
    {BIND_LEFT, CHANNEL_STEER, 1.0f},          {BIND_RIGHT, CHANNEL_STEER, -1.0f},
    {BIND_THROTTLE, CHANNEL_THROTTLE, 1.0f},   {BIND_FRONT_BRAKE, CHANNEL_FRONT_BRAKE, 1.0f},
    {BIND_REAR_BRAKE, CHANNEL_REAR_BRAKE, 1.0f}, {BIND_UPSHIFT, CHANNEL_SHIFT, 1.0f},
    {BIND_DOWNSHIFT, CHANNEL_SHIFT, -1.0f},    {BIND_CLUTCH, CHANNEL_CLUTCH, 1.0f},
    {BIND_DAB, CHANNEL_DAB, 1.0f},             {BIND_BACK_UP, CHANNEL_BACK_UP, 1.0f},
    {BIND_LEAN_FORWARD, CHANNEL_LEAN, -1.0f},  {BIND_LEAN_BACKWARD, CHANNEL_LEAN, 1.0f},
};

void game_reset_control_routes(control_route routes[CONTROL_ROUTE_COUNT + 1]) {
  for (int i = 0; i < CONTROL_ROUTE_COUNT; i++) {
    routes[i].binding = &control_bindings[route_table[i].binding];
    routes[i].channel = route_table[i].channel;
    routes[i].scale = route_table[i].scale;
    routes[i].value = 0.0f;
  }
  routes[CONTROL_ROUTE_COUNT].binding = nullptr;
}

// ---- the key capture

static void end_capture() {
  for (int i = 0; i < axis_capture.count; i++)
    if (axis_capture.axes[i]) norl_close_axis(axis_capture.axes[i]);
  free(axis_capture.axes);
  free(axis_capture.names);
  memset(&axis_capture, 0, sizeof axis_capture);
  if (debug_level) norl_log("Done watching pots\n");
}

static void capture_key(int code) {
  widget_key_binding* b = axis_capture.binding;
  if (code == menu_keys.esc) {
    end_capture();
    return;
  }
  const char* name = norl_button_name(gl_window, code);
  if (!name) return;  // a code without a name is dropped; the capture goes on
  b->key_name = name;
  b->key_code = code;
  b->axis_name = nullptr;
  if (b->axis) norl_close_axis(b->axis);
  b->axis = nullptr;
  end_capture();
}

static void capture_axes() {
  int best = -1;
  float best_value = 0.0f;
  for (int i = 0; i < axis_capture.count; i++) {
    float v = norl_read_axis(axis_capture.axes[i]) / 32768.0f;
    if (best < 0 || fabsf(v) > fabsf(best_value)) {
      best = i;
      best_value = v;
    }
  }
  if (best < 0 || fabsf(best_value) <= 0.5f) return;
  widget_key_binding* b = axis_capture.binding;
  b->key_name = nullptr;
  b->key_code = 0;
  b->axis_name = axis_capture.names[best];
  if (b->axis) norl_close_axis(b->axis);
  b->axis = axis_capture.axes[best];
  b->axis_min = 0.0625f;
  b->axis_max = 0.9375f;
  if (best_value < 0.0f) {
    b->axis_min = -b->axis_min;
    b->axis_max = -b->axis_max;
  }
  axis_capture.axes[best] = nullptr;  // the binding keeps it
  end_capture();
}

// ---- the game's own keys

static void next_view_on_tab(frame_loop_state* s) {
  switch (s->view_mode) {
    case VIEW_EDITOR:
      if (current_terrain && current_terrain->heights) terrain_refresh(current_terrain);
      editor_lift_bikes();
      s->view_mode = VIEW_ORBIT;
      break;
    case VIEW_RIDER: s->view_mode = editor_enabled ? VIEW_EDITOR : VIEW_ORBIT; break;
    case VIEW_ORBIT: s->view_mode = VIEW_FREE; break;
    case VIEW_FREE: s->view_mode = VIEW_RIDER; break;
    default: break;
  }
}

// Previous Bike (-1) and Next Bike (+1): one row up or down the
// classification. The own rider is left only by a spy, or in warm-up.
static void step_viewed_rider(int direction) {
  if (classification_count <= 0) return;
  int row = classification_count;
  for (int r = 0; r < classification_count; r++)
    if (classification[r].slot == viewed_rider) {
      row = r;
      break;
    }
  row = direction < 0 ? (row - 1 > 0 ? row - 1 : 0) : (row + 1 < classification_count - 1 ? row + 1 : classification_count - 1);
  const int warmup = socket_open() && network_rider_count == NO_SLOT;
  if (!viewed_local() || warmup || settings.spy) viewed_rider = classification[row].slot;
}

static int pressed_binding(int code, int pressed, int binding) {
  return pressed && control_bindings[binding].key_code != 0 && code == control_bindings[binding].key_code;
}

static void route_event(frame_loop_state* s, int code, int pressed, int* remembered_page) {
  if (menu_current_page != *remembered_page) {
    *remembered_page = menu_current_page;
    menu_page_changed = 1;
  }
  for (control_route* r = s->routes; r->binding; r++)
    if (r->binding->key_code != 0 && r->binding->key_code == code) r->value = pressed ? 1.0f : 0.0f;
  if (code == menu_keys.cursor_left) s->mouse_button_down = pressed;
  // The close box ends the game in order, as the exit page would; it is
  // never taken as a control's key.
  if (code == NORL_CLOSE && pressed) {
    quit_requested = 1;
    return;
  }
  if (axis_capture.binding) {
    if (pressed) capture_key(code);
    return;
  }
  if (code == menu_keys.esc && pressed) {
    menu_current_page = menu_current_page == MENU_NO_PAGE ? MENU_MAIN_PAGE : MENU_NO_PAGE;
    menu_row = 0;
  }
  if (menu_current_page != MENU_NO_PAGE) {
    if (pressed) menu_key(code);
    if (!track_loaded()) s->view_mode = VIEW_TITLE;
    return;
  }
  if (s->view_mode != VIEW_EDITOR && pressed_binding(code, pressed, BIND_CONSOLE)) {
    menu_current_page = MENU_CONSOLE_PAGE;
    menu_row = 0;
    return;
  }
  if (s->view_mode == VIEW_TITLE) return;
  if (s->view_mode == VIEW_EDITOR && editor_input(code, pressed)) return;
  if (pressed_binding(code, pressed, BIND_PAUSE) && !server_set()) {
    s->paused = !s->paused;
    return;
  }
  if (pressed_binding(code, pressed, BIND_STEP) && s->paused) {
    race_tick();
    return;
  }
  if (code == 9) {
    next_view_on_tab(s);
    return;
  }
  if (pressed_binding(code, pressed, BIND_REWIND) || pressed_binding(code, pressed, BIND_SKIP)) {
    replay_seek(pressed_binding(code, pressed, BIND_REWIND) ? -1 : 1);
    return;
  }
  if (pressed_binding(code, pressed, BIND_PREV) || pressed_binding(code, pressed, BIND_NEXT)) {
    step_viewed_rider(pressed_binding(code, pressed, BIND_PREV) ? -1 : 1);
    return;
  }
  if (pressed_binding(code, pressed, BIND_SCREENSHOT) && s->view_mode != VIEW_EDITOR) game_save_screenshot();
}

// ---- the tick's inputs

static float clamp_float(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void game_route_tick_inputs(frame_loop_state* s, double instant) {
  for (float& c : s->control_channels) c = 0.0f;
  int remembered_page = menu_current_page;
  int seconds, microseconds;
  split_instant(instant, &seconds, &microseconds);
  int before_now = instant < s->now;
  int code, pressed;
  while (before_now ? norl_next_event_until(gl_window, &code, &pressed, seconds, microseconds)
                    : norl_next_event(gl_window, &code, &pressed))
    route_event(s, code, pressed, &remembered_page);

  if (axis_capture.binding) capture_axes();
  for (control_route* r = s->routes; r->binding; r++) {
    widget_key_binding* b = r->binding;
    if (b->axis) {
      float span = b->axis_max - b->axis_min;
      float v = span != 0.0f ? (norl_read_axis(b->axis) / 32768.0f - b->axis_min) / span : 0.0f;
      r->value = clamp_float(v, 0.0f, 1.0f);
    }
    s->control_channels[r->channel] += r->value * r->scale;
  }
}

// ---- the cursor over a page

void game_read_cursor(frame_loop_state* s) {
  cursor_x = cursor_axes[0] ? norl_read_axis(cursor_axes[0]) : 0;
  cursor_y = cursor_axes[1] ? norl_read_axis(cursor_axes[1]) : 0;
  int moved = cursor_x != s->last_cursor_x || cursor_y != s->last_cursor_y;
  s->last_cursor_x = cursor_x;
  s->last_cursor_y = cursor_y;
  if (menu_current_page != MENU_NO_PAGE && moved) {
    if (!s->mouse_button_down && !axis_capture.binding) {
      int row = ui_rect_under_mouse(menu_current_rects());
      if (row >= 0) menu_row = row;
    } else if (s->mouse_button_down) {
      menu_key(MENU_DRAG_CODE);
    }
  }
  menu_page_changed = 0;
}

// ---- binding the inputs by name

static void bind_one(widget_key_binding* b) {
  if (b->key_name) {
    if (!norl_bind_button(gl_window, &b->key_code, b->key_name)) b->key_code = 0;
  } else if (b->axis_name) {
    b->axis = norl_open_axis(gl_window, b->axis_name);
  }
}

void game_bind_inputs() {
  cursor_axes[0] = norl_open_axis(gl_window, "cursor-x");
  cursor_axes[1] = norl_open_axis(gl_window, "cursor-y");
  for (int i = 0; i < CONTROL_BINDING_COUNT; i++) bind_one(&control_bindings[i]);
  for (control_route* r = frame_loop.routes; r->binding; r++) r->value = 0.0f;
  struct {
    int* code;
    const char* name;
  } keys[] = {{&menu_keys.up, "up"},         {&menu_keys.down, "down"},
              {&menu_keys.left, "left"},     {&menu_keys.right, "right"},
              {&menu_keys.enter, "enter"},   {&menu_keys.keypad_enter, "keypad enter"},
              {&menu_keys.esc, "esc"},       {&menu_keys.pause, "pause"},
              {&menu_keys.cursor_left, "cursor-left"}, {&menu_keys.cursor_right, "cursor-right"},
              {&menu_keys.page_up, "page up"}, {&menu_keys.page_down, "page down"}};
  for (auto& k : keys)
    if (!norl_bind_button(gl_window, k.code, k.name)) *k.code = 0;
  menu_bind_widget_keys();
}

void game_close_inputs() {
  for (norl_axis*& a : cursor_axes) {
    norl_close_axis(a);
    a = nullptr;
  }
  for (int i = 0; i < CONTROL_BINDING_COUNT; i++) {
    norl_close_axis(control_bindings[i].axis);
    control_bindings[i].axis = nullptr;
  }
  if (axis_capture.binding) end_capture();
}
