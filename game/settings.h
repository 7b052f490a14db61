// The game's settings: the widget records the menus draw and edit, a few
// plain integers, and the two presets that fill groups of them.
// Rule: the record a menu page edits is the stored setting itself; there is
// no second copy anywhere, and the config file reads and writes these.
#pragma once
#include "core/ui.h"

// Display and HUD.
enum { DEFAULT_XRES = 640, DEFAULT_YRES = 480 };
struct settings_record {
  int xres, yres;               // window size in the "Windowed" video mode
  int draw_fps, draw_time, draw_ping;
  int spy;                      // previous/next rider keys may leave the own rider
  int billboard_optimize_lookahead;
};
extern settings_record settings;

enum { GATE_CHOICES = 40, MENU_BIKE_COUNT = 21 };
// Gate choice options, in their order; the index is the lineup kind.
enum { GATE_EMPTY, GATE_HUMAN, GATE_ROBOT, GATE_ROBOT_125, GATE_ROBOT_250 };

struct race_settings_record {
  widget_choice record, skill;
  widget_slider minutes, laps;
  widget_choice slots[GATE_CHOICES];
  widget_slider ghost_fade_distance;
  widget_choice time_trial_abort, playback_mode;
};
extern race_settings_record race_settings;

struct rider_settings_record {
  widget_choice bike;
  widget_text_entry name, number;
  widget_choice rider_texture, head_texture, bike_texture, wheel_texture;
};
extern rider_settings_record rider_settings;
// The Bike options, in their order.
extern const char* const settings_bike_options[MENU_BIKE_COUNT];
// The chosen Bike option, 0 when the record holds no valid one.
int settings_bike_option();

enum { ASSIST_COUNT = 12, STABILITY_COLUMNS = 6 };
struct assist_settings_record {
  widget_slider stability;
  // In the order of the preset table's rows.
  widget_slider assists[ASSIST_COUNT];
};
enum assist_index {
  ASSIST_LEVELING, ASSIST_ROLL_DAMPING, ASSIST_ROLL_LIMIT_ANGLE, ASSIST_ROLL_LIMIT_FACTOR, ASSIST_STEERING_DAMPING,
  ASSIST_STEERING_STRENGTH, ASSIST_MAX_STEERING_FORCE, ASSIST_DIRECT_STEERING, ASSIST_SLOW_DAMPING_SPEED,
  ASSIST_SLOW_DAMPING_FACTOR, ASSIST_LAND_DAMPING_FALLOFF, ASSIST_LAND_DAMPING_FACTOR
};
extern assist_settings_record assist_settings;
extern const char* const assist_keys[ASSIST_COUNT];
extern const float stability_preset_table[ASSIST_COUNT][STABILITY_COLUMNS];
// Sets the 12 assist sliders from the stability preset table for a
// Stability of 0..100; the column index used.
int config_apply_stability(int stability);

struct bike_setup_settings_record {
  widget_choice arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab, sticky_dab, reverse_steering,
      lean_indicator;
  widget_slider auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed, front_sprocket_adjustment,
      rear_sprocket_adjustment;
  widget_slider fork_compression_adjustment, fork_rebound_adjustment, fork_spring_rate_adjustment,
      fork_preload_adjustment, fork_oil_level_adjustment;
  widget_slider shock_compression_adjustment, shock_rebound_adjustment, shock_spring_rate_adjustment,
      shock_preload_adjustment;
  widget_slider rider_yspring, rider_ydamping, rider_zspring, rider_zdamping, rider_mass_distribution;
};
extern bike_setup_settings_record bike_setup_settings;

// Render Texture options map onto the terrain's methods 1..3.
enum { RENDER_SOFTWARE, RENDER_HARDWARE_COPY, RENDER_HARDWARE_DIRECT };
struct graphics_settings_record {
  widget_choice video_mode;
  widget_slider ground_detail, ground_texture_detail;
  widget_choice ground_texture_dim, ground_mipmaps, render_texture, use_shader;
  widget_slider model_detail, model_texture_detail, roost_density;
  widget_choice lens_flare, hide_rider, rigid_camera;
  widget_slider fov, first_person_height, first_person_angle, volume;
  widget_choice use_fbo;  // read from old files only
};
extern graphics_settings_record graphics_settings;
// The terrain method the Render Texture choice names (the track loader asks).
int settings_terrain_method();

enum { GRAPHICS_PRESET_COUNT = 4, SERVER_HISTORY = 16, SERVER_NAME_BYTES = 127 };
// Graphics preset columns: Compatibility, High FPS, Normal, High Detail.
void config_apply_graphics_preset(int column);
// The preset whose ten values all equal the settings (the last match), or -1.
int config_current_graphics_preset();

struct multiplayer_settings_record {
  widget_text_entry server_name;
  char server_name_history[SERVER_HISTORY][SERVER_NAME_BYTES];  // newest first
};
extern multiplayer_settings_record multiplayer_settings;
extern const char* const default_server_name;

enum control_binding_index {
  BIND_THROTTLE, BIND_FRONT_BRAKE, BIND_REAR_BRAKE, BIND_LEFT, BIND_RIGHT, BIND_CLUTCH, BIND_UPSHIFT,
  BIND_DOWNSHIFT, BIND_DAB, BIND_BACK_UP, BIND_LEAN_FORWARD, BIND_LEAN_BACKWARD, BIND_PAUSE, BIND_STEP,
  BIND_REWIND, BIND_SKIP, BIND_PREV, BIND_NEXT, BIND_CONSOLE, BIND_SCREENSHOT, CONTROL_BINDING_COUNT
};
// In config order; each with its config key ("throttle_key", ...).
extern widget_key_binding control_bindings[CONTROL_BINDING_COUNT];
extern const char* const control_binding_keys[CONTROL_BINDING_COUNT];
extern const char* const control_binding_labels[CONTROL_BINDING_COUNT];
extern const char* const control_binding_defaults[CONTROL_BINDING_COUNT];

// The local rider's Riding Gear, Helmet, Bike Graphics and Wheel Graphics
// as data names (none for "default").
void settings_local_rider_textures(const char* textures[4]);
// Every setting back at its compiled-in default (before the presets).
void settings_reset_defaults();
// Points the four texture-variant choices at their option lists again
// (after a list was rebuilt).
void settings_attach_texture_variants();
