// The control bindings with their default keys, and the control options.
#include "game/settings.h"

#define KEY_BINDING(label, key) {label, key, 0, nullptr, nullptr, 0.0f, 0.0f, {-1, -1, -1, -1}}

widget_key_binding control_bindings[CONTROL_BINDING_COUNT] = {
    KEY_BINDING("Throttle", "x"),         KEY_BINDING("Front Brake", "c"),    KEY_BINDING("Rear Brake", "v"),
    KEY_BINDING("Left", "left"),          KEY_BINDING("Right", "right"),      KEY_BINDING("Clutch", "z"),
    KEY_BINDING("Upshift", "up"),         KEY_BINDING("Downshift", "down"),   KEY_BINDING("Sit/Dab", "right ctrl"),
    KEY_BINDING("Back up", "b"),          KEY_BINDING("Lean Forward", "n"),   KEY_BINDING("Lean Backward", "m"),
    KEY_BINDING("Pause", "pause"),        KEY_BINDING("Step", "."),           KEY_BINDING("Rewind", "\\"),
    KEY_BINDING("Skip", "/"),             KEY_BINDING("Previous Bike", "["),  KEY_BINDING("Next Bike", "]"),
    KEY_BINDING("Chat", "t"),             KEY_BINDING("Screenshot", "s"),
};

const char* const control_binding_keys[CONTROL_BINDING_COUNT] = {
    "throttle_key", "front_brake_key", "rear_brake_key", "left_key",         "right_key",
    "clutch_key",   "upshift_key",     "downshift_key",  "dab_key",          "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key", "step_key",        "rewind_key",
    "skip_key",     "prev_key",        "next_key",       "console_key",      "screenshot_key",
};

control_settings_record control_settings = {0, 1, 1, 0};
