// The settings records with their labels, defaults and ranges, and the
// stability and graphics presets.
// Rule: defaults here are those before the presets; start-up applies
// Stability 100 and the "Compatibility" column before the config file.
#include "game/settings.h"

#include <cstring>

#include "game/game.h"
#include "track/terrain.h"

// Holds the one live copy of the settings and fills it. A static initialiser on the last line runs
// settings_reset_defaults, which builds the widget records from small helpers and constant option
// tables, so labels, ranges and values come from one place. The texture choices get their options
// separately, because their lists can be rebuilt later. The two presets then overwrite only the
// value or current member of some records, leaving labels and ranges alone. Tables and enums are
// matched purely by position, so an entry moved in one must move in its partners.
settings_record settings;
race_settings_record race_settings;
rider_settings_record rider_settings;
assist_settings_record assist_settings;
bike_setup_settings_record bike_setup_settings;
graphics_settings_record graphics_settings;
multiplayer_settings_record multiplayer_settings;
// Indexed by control_binding_index, as are the key, label and default tables below. All four must
// keep the same order, or an action gets another action's label, config key or default.
widget_key_binding control_bindings[CONTROL_BINDING_COUNT];

const char* const default_server_name = "localhost";

// The position is what rider_settings.bike.current stores, so reordering changes the meaning of a
// stored index. The array has a fixed size: one name too many fails to compile, but one too few
// leaves a null pointer at the end.
const char* const settings_bike_options[MENU_BIKE_COUNT] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)",
    "yz250f_se(2006)", "cr125", "kx125", "rm125", "yz125", "rs50cr", "rs50kx", "rs50rm", "rs50yz"};

// Falls back to 0 rather than clamping, so an index of 21 gives the first bike and not the last.
// Callers can use the result directly as an index into settings_bike_options.
int settings_bike_option() {
  int i = rider_settings.bike.current;
  return i >= 0 && i < MENU_BIKE_COUNT ? i : 0;
}

// Methods 1..3 for the Terrain Rendering Method's three choices.
int settings_terrain_method() {
  // The option index is added to the software method, so the terrain's methods must stay
  // consecutive and in the order of RENDER_METHODS. Any index outside 0..2 gives the software
  // method.
  int choice = graphics_settings.render_texture.current;
  return choice >= 0 && choice <= 2 ? TERRAIN_METHOD_SOFTWARE + choice : TERRAIN_METHOD_SOFTWARE;
}

const char* const control_binding_keys[CONTROL_BINDING_COUNT] = {
    "throttle_key", "front_brake_key", "rear_brake_key", "left_key",         "right_key",
    "clutch_key",   "upshift_key",     "downshift_key",  "dab_key",          "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key", "step_key",        "rewind_key",
    "skip_key",     "prev_key",        "next_key",       "console_key",      "screenshot_key",
};
const char* const control_binding_labels[CONTROL_BINDING_COUNT] = {
    "Throttle", "Front Brake", "Rear Brake",   "Left",          "Right",       "Clutch",  "Upshift",
    "Downshift", "Sit/Dab",    "Back up",      "Lean Forward",  "Lean Backward", "Pause", "Step",
    "Rewind",   "Skip",        "Previous Bike", "Next Bike",    "Chat",        "Screenshot"};
// Names of keys rather than key codes, one per binding in control_binding_index order. The console
// binding, for example, is labelled "Chat" and starts on "t".
const char* const control_binding_defaults[CONTROL_BINDING_COUNT] = {
    "x", "c", "v", "left", "right", "z", "up", "down", "right ctrl", "b",
    "n", "m", "pause", ".", "\\", "/", "[", "]", "t", "s"};

// In assist_index order, like the rows of stability_preset_table, so the same index k names an
// assist in the keys, the table and assist_settings.assists.
const char* const assist_keys[ASSIST_COUNT] = {
    "leveling",          "roll_damping",       "roll_limit_angle",    "roll_limit_factor",
    "steering_damping",  "steering_strength",  "max_steering_force",  "direct_steering",
    "slow_damping_speed", "slow_damping_factor", "land_damping_falloff", "land_damping_factor"};

// Rows in the order of assist_index; columns Stability 0, 20, .. 100.
const float stability_preset_table[ASSIST_COUNT][STABILITY_COLUMNS] = {
    {20, 20, 20, 20, 20, 20},       {40, 50, 60, 70, 75, 80},       {90, 45, 45, 40, 35, 35},
    {0, 5, 10, 32, 32, 32},         {45, 45, 45, 45, 45, 45},       {75, 75, 75, 75, 75, 75},
    {400, 400, 400, 400, 400, 400}, {1, 1, 1, 1, 1, 0},             {40, 40, 40, 40, 40, 40},
    {1, 1, 1.5f, 2, 2, 2},          {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}, {1, 1.5f, 2, 2, 2, 2},
};

// "Yes" has to stay at index 1: no_yes passes its flag straight in as the current option, so
// current can be read as 0 or 1.
static const char* const NO_YES[] = {"No", "Yes"};
static const char* const SKILLS[] = {"Novice", "Amateur", "Expert"};
// Same order as GATE_EMPTY to GATE_ROBOT_250, since the reset stores those enum values as the
// current option.
static const char* const GATE_OPTIONS[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
static const char* const PLAYBACK_MODES[] = {"Playback Only", "Race Against"};
static const char* const BRAKES[] = {"Normal", "Antilock"};
static const char* const STOP_WHEELIES[] = {"No", "Yes", "Front Only"};
static const char* const TEXTURE_DIMS[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
// Same order as RENDER_SOFTWARE, RENDER_HARDWARE_COPY and RENDER_HARDWARE_DIRECT, which the
// presets store as the current option.
static const char* const RENDER_METHODS[] = {"Software", "Hardware/Copy", "Hardware/Direct"};
static const char* const GATE_LABELS[GATE_CHOICES] = {
    "Gate 1",  "Gate 2",  "Gate 3",  "Gate 4",  "Gate 5",  "Gate 6",  "Gate 7",  "Gate 8",  "Gate 9",  "Gate 10",
    "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16", "Gate 17", "Gate 18", "Gate 19", "Gate 20",
    "Gate 21", "Gate 22", "Gate 23", "Gate 24", "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30",
    "Gate 31", "Gate 32", "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40"};

// Storage behind the text entries, which hold only a pointer to it, so it must live as long as the
// records do. Each buffer is one byte longer than the maximum length given to entry, leaving room
// for the terminator: 63 characters in 64 bytes, 3 in 4, 127 in 128.
static char rider_name_text[64];
static char rider_number_text[4];
static char server_name_text[128];

// Works on true arrays only. Applied to a pointer, such as an options parameter, it would divide
// the pointer's size and give a wrong count.
#define COUNT(a) (int32_t)(sizeof(a) / sizeof((a)[0]))

// Keeps the options pointer without copying the strings, so the array must outlive the record. The
// current index is not checked against count.
static widget_choice choice(const char* label, const char* const* options, int32_t count, int32_t current) {
  return widget_choice{label, options, count, current, UI_NO_RECT};
}
static widget_choice no_yes(const char* label, int yes) { return choice(label, NO_YES, 2, yes); }
// The starting value comes before step, minimum and maximum, and all four are doubles, so swapped
// arguments compile silently. The value is not clamped to the range here.
static widget_slider slider(const char* label, double value, double step, double minimum, double maximum) {
  return widget_slider{label, value, step, minimum, maximum, UI_NO_RECT, -1, -1};
}
static widget_text_entry entry(const char* label, char* buffer, int32_t max_length, const char* text, int insert) {
  // The text is set through a local record, yet it survives the return because the returned copy
  // points at the same caller-owned buffer.
  widget_text_entry e{label, max_length, buffer, 0, insert, UI_NO_RECT};
  ui_entry_set_text(&e, text);
  return e;
}

// Rebuilds each record whole, so a repeated call also discards the current choices, the typed
// names and the server history. The presets are not applied here; the values that they cover are
// written out by hand below.
void settings_reset_defaults() {
  // Positional, in the order of settings_record: a 640x480 window, FPS and time display off, ping
  // display on, spy off and a lookahead of 8.
  settings = settings_record{DEFAULT_XRES, DEFAULT_YRES, 0, 0, 1, 0, 8};

  race_settings_record& r = race_settings;
  r.record = no_yes("Record Demo", 0);
  r.skill = choice("Robot Skill", SKILLS, COUNT(SKILLS), 0);
  r.minutes = slider("Minutes", 0, 1, 0, 60);
  r.laps = slider("Laps", 5, 1, 0, 50);
  for (int i = 0; i < GATE_CHOICES; i++) {
    // The human test must come first, because index 19 also lies inside the robot range 17..22.
    // The result is the human at "Gate 20", robots at gates 18, 19, 21, 22 and 23, and the other
    // 34 gates empty.
    int kind = i == 19 ? GATE_HUMAN : ((i >= 17 && i <= 22) ? GATE_ROBOT : GATE_EMPTY);
    r.slots[i] = choice(GATE_LABELS[i], GATE_OPTIONS, COUNT(GATE_OPTIONS), kind);
  }
  r.ghost_fade_distance = slider("Ghost Fade Distance", 10, 1, 0, 40);
  r.time_trial_abort = no_yes("Backing Up Aborts Attempt", 1);
  r.playback_mode = choice("Playback Mode", PLAYBACK_MODES, COUNT(PLAYBACK_MODES), 0);

  rider_settings_record& d = rider_settings;
  d.bike = choice("Bike", settings_bike_options, MENU_BIKE_COUNT, 0);
  d.name = entry("Name", rider_name_text, 63, "Rider", 1);
  d.number = entry("Number", rider_number_text, 3, "999", 0);
  // The four texture choices start with no options. The attach call below must follow them, since
  // assigning a fresh record would wipe the options it had set.
  d.rider_texture = choice("Riding Gear", nullptr, 0, 0);
  d.head_texture = choice("Helmet", nullptr, 0, 0);
  d.bike_texture = choice("Bike Graphics", nullptr, 0, 0);
  d.wheel_texture = choice("Wheel Graphics", nullptr, 0, 0);
  settings_attach_texture_variants();

  assist_settings_record& a = assist_settings;
  a.stability = slider("Stability", 100, 1, 0, 100);
  // These twelve values equal the last column of stability_preset_table, so applying Stability 100
  // right after a reset changes nothing. Keep the two in step when either is edited.
  a.assists[ASSIST_LEVELING] = slider("Leveling", 20, 1, 0, 100);
  a.assists[ASSIST_ROLL_DAMPING] = slider("Roll Damping", 80, 1, 0, 100);
  a.assists[ASSIST_ROLL_LIMIT_ANGLE] = slider("Roll Limit Angle", 35, 1, 0, 180);
  a.assists[ASSIST_ROLL_LIMIT_FACTOR] = slider("Roll Limit Factor", 32, 1, 0, 64);
  a.assists[ASSIST_STEERING_DAMPING] = slider("Steering Damping", 45, 1, 0, 100);
  a.assists[ASSIST_STEERING_STRENGTH] = slider("Steering Strength", 75, 1, 0, 100);
  a.assists[ASSIST_MAX_STEERING_FORCE] = slider("Max Steering Force", 400, 5, 0, 1000);
  // The steps 0.125, 0.25 and 0.0625 used in this group are powers of two, so they are held
  // exactly in binary, unlike a step such as 0.01.
  a.assists[ASSIST_DIRECT_STEERING] = slider("Direct Steering", 0, 0.125, 0, 1);
  a.assists[ASSIST_SLOW_DAMPING_SPEED] = slider("Slow Damping Speed", 40, 1, 0, 100);
  a.assists[ASSIST_SLOW_DAMPING_FACTOR] = slider("Slow Damping Factor", 2, 0.25, 1, 10);
  a.assists[ASSIST_LAND_DAMPING_FALLOFF] = slider("Landing Damping Falloff", 0.25, 0.0625, 0, 0.5);
  a.assists[ASSIST_LAND_DAMPING_FACTOR] = slider("Landing Damping Factor", 2, 0.25, 1, 3);

  bike_setup_settings_record& b = bike_setup_settings;
  b.arcade = no_yes("Arcade Physics", 1);
  b.front_brake = choice("Front Brake", BRAKES, 2, 1);
  b.rear_brake = choice("Rear Brake", BRAKES, 2, 0);
  b.stop_wheelies = choice("Stop Wheelies", STOP_WHEELIES, COUNT(STOP_WHEELIES), 0);
  b.auto_shift = no_yes("Automatic Shifting", 1);
  b.auto_dab = no_yes("Dab When Stopped", 1);
  b.sticky_dab = no_yes("Sticky Sit/Dab", 0);
  b.reverse_steering = no_yes("Reversed Steering", 1);
  b.lean_indicator = no_yes("Lean Indicator", 1);
  b.auto_clutch_rpms = slider("Auto Clutch RPMs", 5000, 100, 0, 5000);
  b.brake_torque = slider("Braking Torque (Front)", 250, 10, 0, 500);
  b.rear_brake_torque = slider("Braking Torque (Rear)", 250, 10, 0, 500);
  b.max_dab_speed = slider("Max Dab Speed (MPH)", 20, 1, 5, 20);
  b.front_sprocket_adjustment = slider("Countershaft Sprocket", 0, 1, -2, 2);
  b.rear_sprocket_adjustment = slider("Rear Sprocket", 0, 1, -2, 2);
  b.fork_compression_adjustment = slider("Fork Compression Damping", 50, 1, 0, 100);
  b.fork_rebound_adjustment = slider("Fork Rebound Damping", 50, 1, 0, 100);
  b.fork_spring_rate_adjustment = slider("Fork Spring Rate", 50, 1, 0, 100);
  b.fork_preload_adjustment = slider("Fork Preload", 50, 1, 0, 100);
  b.fork_oil_level_adjustment = slider("Fork Oil Level", 50, 1, 0, 100);
  b.shock_compression_adjustment = slider("Shock Compression Damping", 50, 1, 0, 100);
  b.shock_rebound_adjustment = slider("Shock Rebound Damping", 50, 1, 0, 100);
  b.shock_spring_rate_adjustment = slider("Shock Spring Rate", 50, 1, 0, 100);
  b.shock_preload_adjustment = slider("Shock Preload", 50, 1, 0, 100);
  b.rider_yspring = slider("Rider Vertical Spring", 50, 1, 0, 100);
  b.rider_ydamping = slider("Rider Vertical Damping", 50, 1, 0, 100);
  b.rider_zspring = slider("Rider Forward Spring", 50, 1, 0, 100);
  b.rider_zdamping = slider("Rider Forward Damping", 50, 1, 0, 100);
  // The default is also the minimum, so this slider can only be raised, up to 0.5.
  b.rider_mass_distribution = slider("Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5);

  graphics_settings_record& g = graphics_settings;
  // Without a list of mode names the choice gets a count of 0, so the null pointer is never paired
  // with a positive count.
  g.video_mode = choice("Video Mode", video_mode_names, video_mode_names ? video_mode_count : 0, 0);
  // The ten settings shared with graphics_preset match its Compatibility column here, so
  // config_current_graphics_preset returns 0 straight after a reset.
  g.ground_detail = slider("Ground Geometric Detail", 70, 1, 0, 100);
  g.ground_texture_detail = slider("Ground Texture Levels", 9, 1, 0, 10);
  // Index 1 is "64x64"; each step up the list doubles the side, so index 3 is "256x256".
  g.ground_texture_dim = choice("Ground Texture Resolution", TEXTURE_DIMS, COUNT(TEXTURE_DIMS), 1);
  g.ground_mipmaps = no_yes("Enable Ground Mipmaps", 1);
  g.render_texture = choice("Terrain Rendering Method", RENDER_METHODS, COUNT(RENDER_METHODS), RENDER_SOFTWARE);
  g.use_shader = no_yes("Use Shader Programs", 1);
  g.model_detail = slider("Model Geometric Detail", 50, 1, 0, 100);
  g.model_texture_detail = slider("Model Texture Detail", 9, 1, 0, 10);
  g.roost_density = slider("Roost Density", 1000, 10, 0, 1000);
  g.lens_flare = no_yes("Enable Lens Flares", 1);
  g.hide_rider = no_yes("Hide 1st Person Rider", 0);
  g.rigid_camera = no_yes("Rigid 3rd person camera", 0);
  g.fov = slider("Field Of View", 110, 1, 10, 170);
  g.first_person_height = slider("1st Person Height", 0, 0.03125, 0, 1);
  g.first_person_angle = slider("1st Person Angle", 0, 1, 0, 40);
  g.volume = slider("Volume", 10, 1, 0, 10);
  g.use_fbo = no_yes("Use Framebuffer Objects", 1);

  multiplayer_settings.server_name = entry("Server", server_name_text, 127, default_server_name, 1);
  // Zeroing the rows turns every remembered server name into an empty string.
  memset(multiplayer_settings.server_name_history, 0, sizeof multiplayer_settings.server_name_history);

  for (int i = 0; i < CONTROL_BINDING_COUNT; i++)
    control_bindings[i] = widget_key_binding{control_binding_labels[i], control_binding_defaults[i], 0, nullptr, nullptr,
                                             0.0f, 1.0f, UI_NO_RECT};
}

void settings_attach_texture_variants() {
  // Ties each choice to its list, so that all four get exactly the same treatment in the loop.
  struct {
    widget_choice* choice;
    const texture_variants* list;
  } pairs[] = {{&rider_settings.rider_texture, &riding_gear_variants},
               {&rider_settings.head_texture, &helmet_variants},
               {&rider_settings.bike_texture, &bike_graphics_variants},
               {&rider_settings.wheel_texture, &wheel_graphics_variants}};
  for (auto& p : pairs) {
    p.choice->options = p.list->names;
    // A list without names counts as empty whatever its own count says, so the options pointer is
    // never null alongside a positive count.
    p.choice->option_count = p.list->names ? p.list->count : 0;
    // The selection is kept by index while it still fits. If current is 4 and the rebuilt list has
    // 3 entries, it returns to 0. An empty list also leaves 0, which is then not a valid option,
    // so readers must still check the count.
    if (p.choice->current < 0 || p.choice->current >= p.choice->option_count) p.choice->current = 0;
  }
}

// Fills the array in the fixed order riding gear, helmet, bike graphics, wheel graphics. The
// pointers belong to the variant lists, so they should be fetched again after a list is rebuilt.
void settings_local_rider_textures(const char* textures[4]) {
  const widget_choice* choices[4] = {&rider_settings.rider_texture, &rider_settings.head_texture,
                                     &rider_settings.bike_texture, &rider_settings.wheel_texture};
  const texture_variants* lists[4] = {&riding_gear_variants, &helmet_variants, &bike_graphics_variants,
                                      &wheel_graphics_variants};
  for (int k = 0; k < 4; k++) {
    int i = choices[k]->current;
    // Checks the index against the list itself rather than the choice's option_count, so a choice
    // not yet attached again cannot read past the values.
    textures[k] = lists[k]->values && i >= 0 && i < lists[k]->count ? lists[k]->values[i] : nullptr;
  }
}

// ---- presets

int config_apply_stability(int stability) {
  // Maps 0..100 onto 0..5, one table column for each 20 points. Stability 50 gives s = 2.5, so i =
  // 2 and f = 0.5, and Roll Damping becomes 60 + 0.5 * (70 - 60) = 65.
  float s = (float)stability * 5.0f * 0.01f;
  s = s < 0.0f ? 0.0f : (s > 5.0f ? 5.0f : s);
  int i = (int)s;
  // Keeps row[i + 1] inside the six columns. At Stability 100, s is 5, so i becomes 4 and f
  // becomes 1, which yields the last column exactly; the function then returns 4, not 5.
  if (i > 4) i = 4;
  float f = s - (float)i;
  for (int k = 0; k < ASSIST_COUNT; k++) {
    const float* row = stability_preset_table[k];
    // The blend is not rounded to the slider's step: Stability 73 sets Roll Damping to about 73.25
    // although its step is 1. Direct Steering falls from 1 to 0 only between 80 and 100, so 90
    // gives 0.5. The Stability slider itself is not written.
    assist_settings.assists[k].value = row[i] + f * (row[i + 1] - row[i]);
  }
  return i;
}

// Floats belong to sliders and ints to choices. The rows below are initialised by position, and a
// new member must also be added to both the apply and the compare function.
struct graphics_preset_column {
  float ground_detail, ground_texture_detail;
  int ground_texture_dim, ground_mipmaps, render_texture, use_shader;
  float model_detail, model_texture_detail, roost_density;
  int lens_flare;
};
// Compatibility, High FPS, Normal, High Detail.
static const graphics_preset_column graphics_preset[GRAPHICS_PRESET_COUNT] = {
    {70, 9, 1, 1, RENDER_SOFTWARE, 1, 50, 9, 1000, 1},
    {50, 7, 1, 1, RENDER_HARDWARE_DIRECT, 0, 25, 7, 0, 0},
    {70, 9, 2, 1, RENDER_HARDWARE_DIRECT, 1, 50, 9, 1000, 1},
    {90, 10, 3, 1, RENDER_HARDWARE_DIRECT, 1, 75, 10, 1000, 1},
};

void config_apply_graphics_preset(int column) {
  // The -1 that config_current_graphics_preset returns for "no match" can be passed in and changes
  // nothing.
  if (column < 0 || column >= GRAPHICS_PRESET_COUNT) return;
  const graphics_preset_column& p = graphics_preset[column];
  graphics_settings_record& g = graphics_settings;
  // Only these ten settings are written; field of view, volume, video mode and the rest keep what
  // the player chose.
  g.ground_detail.value = p.ground_detail;
  g.ground_texture_detail.value = p.ground_texture_detail;
  g.ground_texture_dim.current = p.ground_texture_dim;
  g.ground_mipmaps.current = p.ground_mipmaps;
  g.render_texture.current = p.render_texture;
  g.use_shader.current = p.use_shader;
  g.model_detail.value = p.model_detail;
  g.model_texture_detail.value = p.model_texture_detail;
  g.roost_density.value = p.roost_density;
  g.lens_flare.current = p.lens_flare;
}

// Nothing records which preset was applied; it is worked out from the values each time. Changing
// one of the ten by hand therefore gives -1, and setting it back brings the preset's index back.
int config_current_graphics_preset() {
  const graphics_settings_record& g = graphics_settings;
  int found = -1;
  for (int c = 0; c < GRAPHICS_PRESET_COUNT; c++) {
    const graphics_preset_column& p = graphics_preset[c];
    // Sliders are compared as floats.
    if ((float)g.ground_detail.value == p.ground_detail && (float)g.ground_texture_detail.value == p.ground_texture_detail &&
        g.ground_texture_dim.current == p.ground_texture_dim && g.ground_mipmaps.current == p.ground_mipmaps &&
        g.render_texture.current == p.render_texture && g.use_shader.current == p.use_shader &&
        (float)g.model_detail.value == p.model_detail && (float)g.model_texture_detail.value == p.model_texture_detail &&
        (float)g.roost_density.value == p.roost_density && g.lens_flare.current == p.lens_flare)
      found = c;
  }
  return found;
}

// The records start at their defaults before anything reads them.
static const int settings_initialised = (settings_reset_defaults(), 1);
