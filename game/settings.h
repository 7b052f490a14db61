// The control bindings and control options of the settings.
#pragma once
#include <cstdint>

struct norl_axis;

struct widget_rect {
  int32_t x0, y0, x1, y1;
};

// A control bound to a key (key name and code) or to an analog axis (axis
// name, the opened axis and the range of raw values that maps onto 0..1).
struct widget_key_binding {
  const char* label;
  const char* key_name;
  int key_code;
  const char* axis_name;
  norl_axis* axis;
  float axis_min, axis_max;
  widget_rect rect;
};

enum control_binding_index {
  BIND_THROTTLE, BIND_FRONT_BRAKE, BIND_REAR_BRAKE, BIND_LEFT, BIND_RIGHT, BIND_CLUTCH, BIND_UPSHIFT,
  BIND_DOWNSHIFT, BIND_DAB, BIND_BACK_UP, BIND_LEAN_FORWARD, BIND_LEAN_BACKWARD, BIND_PAUSE, BIND_STEP,
  BIND_REWIND, BIND_SKIP, BIND_PREV, BIND_NEXT, BIND_CONSOLE, BIND_SCREENSHOT, CONTROL_BINDING_COUNT
};

// In config order; each with its config key ("throttle_key", ...).
extern widget_key_binding control_bindings[CONTROL_BINDING_COUNT];
extern const char* const control_binding_keys[CONTROL_BINDING_COUNT];

// Control options (choice indexes: 0 "No", 1 "Yes").
struct control_settings_record {
  int sticky_dab;        // Sticky Sit/Dab
  int reverse_steering;  // Reversed Steering
  int time_trial_abort;  // Backing Up Aborts Attempt
  int spy;               // previous/next rider keys may leave the own rider
};
extern control_settings_record control_settings;
