// Input routing and key capture: the tick's events to the menus, the
// console, the editor, the game's own keys and the control routes; the
// nine control channels summed from the routes; the Controls page's axis
// capture; the cursor over an open page; the inputs bound by name.
#pragma once

struct widget_key_binding;
struct norl_axis;
struct frame_loop_state;

enum { CONTROL_ROUTE_COUNT = 12, CONTROL_CHANNEL_COUNT = 9 };
enum control_channel {
  CHANNEL_STEER, CHANNEL_THROTTLE, CHANNEL_FRONT_BRAKE, CHANNEL_REAR_BRAKE, CHANNEL_SHIFT,
  CHANNEL_CLUTCH, CHANNEL_DAB, CHANNEL_BACK_UP, CHANNEL_LEAN
};

// One control route: a binding feeding a channel with a scale.
struct control_route {
  widget_key_binding* binding;  // none ends the list
  int channel;
  float scale;
  float value;  // 0..1
};

// The Controls page's axis capture: the binding waiting for an axis, with
// the axes opened for it.
struct axis_capture_record {
  widget_key_binding* binding;  // none: no capture
  norl_axis** axes;
  const char** names;
  int count;
};
extern axis_capture_record axis_capture;

extern norl_axis* cursor_axes[2];

// A fresh copy of the control routes, each at 0, with the end marker.
void game_reset_control_routes(control_route routes[CONTROL_ROUTE_COUNT + 1]);
// Steps 1 to 4 of a tick: the channels cleared, the events stamped up to
// the tick's instant routed (every pending one when the instant is not
// before the frame's reading of the clock), the axis capture, and the
// channels summed from the routes.
void game_route_tick_inputs(frame_loop_state* s, double instant);
// Step 7 of a frame: the cursor read; over an open page it picks the row
// under it, or drags while the mouse button is held.
void game_read_cursor(frame_loop_state* s);
// Binds the control routes, the single keys and the menu keys by name
// (start-up) and closes their axes again (shut-down).
void game_bind_inputs();
void game_close_inputs();
