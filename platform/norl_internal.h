// Records shared by the platform layer's window, event, key and input
// modules. Nothing outside platform/ includes this.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/norl.h"

struct SDL_Window;
struct norl_input_device;

struct norl_event_ring {
  int32_t head;
  int32_t count;
  uint32_t codes[NORL_EVENT_RING_SIZE];
  int32_t seconds[NORL_EVENT_RING_SIZE];
  int32_t microseconds[NORL_EVENT_RING_SIZE];
};

// The six device operations, in this fixed order.
struct norl_device_ops {
  int (*enable_buttons)(norl_input_device* device);
  int (*acquire)(norl_input_device* device);
  void (*release)(norl_input_device* device);
  int (*read_axis)(norl_input_device* device, int axis);
  void (*poll)(norl_input_device* device);
  void (*destroy)(norl_input_device* device);
};

// Device names stay within what the binding and axis parsers read ("%63...").
enum { NORL_DEVICE_NAME_MAX = 63, NORL_DEVICE_MAX_BUTTONS = 256, NORL_DEVICE_MAX_AXES = 100 };

struct norl_input_device {
  norl_input_device* next;
  norl_window* window;
  char name[NORL_DEVICE_NAME_MAX + 1];
  int32_t id;
  int32_t axis_users;
  int buttons_enabled;
  int32_t button_count;
  int32_t axis_count;
  const norl_device_ops* ops;
  void* impl;
};

struct norl_gl_record {
  void* context;  // SDL_GLContext
  int colour_bits, alpha_bits, depth_bits, stencil_bits, accumulation_bits;
};

struct norl_window {
  SDL_Window* native;
  uint32_t native_id;
  norl_frame frame;
  int32_t client_width, client_height;
  int32_t fullscreen_width, fullscreen_height;
  char* title;
  // Recursive: a loading screen may begin a frame inside a frame.
  std::recursive_mutex window_mutex;
  int frame_depth;
  norl_input_device* devices;
  const char** axis_names;
  std::mutex event_mutex;
  norl_event_ring ring;
  int closing;
  int suspended;
  int moving;  // a move or resize has begun and not yet ended
  int switchable;
  int threaded;
  int fullscreen;
  norl_gl_record* gl;
  // A display-mode switch waiting for the next pump (flags, size).
  int switch_pending;
  int switch_flags, switch_width, switch_height;
  // The relative mouse device, when one was made: movement and buttons
  // gathered by the pump.
  norl_input_device* mouse_device;
  int joysticks_up;  // this window holds a reference on SDL's joysticks
  // The time given to the last event taken from SDL (see norl_native_event_ms).
  int32_t last_native_ms;
  int native_events_seen;
};

// A window record with an empty ring and no native window (the tests'
// windows, and the first step of opening a real one).
norl_window* norl_window_alloc(const char* title);
void norl_window_free(norl_window* window);

// Events stamped on the process clock, milliseconds.
void norl_push_event_ms(norl_window* window, int code, int pressed, int32_t ms);
// An SDL event's time stamp on the process clock (offset: process clock
// minus SDL's, read for this event), never later than now and never
// earlier than the event SDL gave before it.
int32_t norl_native_event_ms(norl_window* window, uint32_t timestamp, int32_t offset, int32_t now);

// Input devices (platform-internal).
int32_t norl_device_id(norl_window* window, const char* name);
void norl_add_device(norl_window* window, norl_input_device* device);
norl_input_device* norl_find_device(norl_window* window, const char* name);
void norl_poll_devices(norl_window* window);
void norl_close_devices(norl_window* window);
void norl_open_dinput(norl_window* window);
void norl_add_cursor_device(norl_window* window);
// Appends an interned name to the window's axis-name list (no repeats).
void norl_add_axis_name(norl_window* window, const char* name);
// Mouse movement and buttons seen by the pump, for the mouse device.
void norl_mouse_device_motion(norl_window* window, int dx, int dy);
void norl_mouse_device_button(norl_window* window, int button, int pressed, int32_t ms);

// SDL scan code to the set-1 code (bit 8 for E0 keys), 0 when none.
int norl_set1_from_sdl_scancode(int sdl_scancode);
