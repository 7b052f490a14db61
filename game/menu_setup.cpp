// The setup pages of the menus: Bike Setup with Suspension and Gearing and
// Advanced Stability Setup, Customize Controls with the capture of keys and
// axes, Graphics/Sound Setup with its presets and the video mode switch,
// Advanced Graphics Setup, and Multiplayer. Owns the Server history
// position and the text the next connection goes to.
// Rule: an edit changes the settings record; it reaches a bike only when
// the viewed rider is this machine's and has one ("live").
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/settings.h"
#include "platform/norl.h"

// Draws the setup pages and turns key codes into edits, with one draw function and one key
// function per page. The draw side walks a pen down the rows; the key side moves menu_row first
// and then hands the same code to the widget on that row. Both sides, and the rect arrays that
// setup_pages_init fills before main, agree through row numbers alone, with row 0 the Back button,
// so a row added or moved must change in all three. Runs of similar rows come from pointer tables
// that all three read. Edits land in the shared settings records, and some go on to the bike that
// live_bike returns.
static const float FULL_WIDTH = 41.99667f;
static const float HALF_WIDTH = 20.333334f;
// The right column starts here so that it ends level with the full-width rows: 41.99667 -
// 20.333334 = 21.663336, which leaves a gap of about 1.33 between the columns.
static const float RIGHT_X = FULL_WIDTH - HALF_WIDTH;

// The range test comes first because viewed_rider indexes both arrays below. The slot itself may
// hold no bike, so callers must test the result for null even for a local rider.
static bike* live_bike() {
  if (viewed_rider < 0 || viewed_rider >= RIDER_SLOTS) return nullptr;
  if (rider_controls[viewed_rider] != RIDER_LOCAL) return nullptr;
  return rider_bikes[viewed_rider];
}

// Pushes the whole bike setup rather than one value, which lets slider handlers share it whatever
// slider moved. Without a live bike it does nothing and the edit stays in the settings.
static void apply_live_setup() {
  if (bike* b = live_bike()) race_apply_bike_setup(b);
}

// Up is positive, so going one row down the page takes a negative step.
static void next_row(ui_vec* pen, ui_vec* scale) { ui_move_pen(pen, scale, 0.0f, -MENU_ROW_PITCH); }

// ---- the texture-variant lists of the rider choices

static void texture_variants_append(texture_variants* list, const char* name, const char* value) {
  // Capacity goes 0, 16, 32, 64 and so on. Both arrays grow together so that one index serves the
  // name and its value.
  if (list->count == list->capacity) {
    int grown = list->capacity ? list->capacity * 2 : 16;
    list->names = (const char**)mem_realloc(list->names, sizeof(char*) * grown);
    list->values = (const char**)mem_realloc(list->values, sizeof(char*) * grown);
    list->capacity = grown;
  }
  // The pointers are stored, not the characters, so the caller must pass strings that outlive the
  // list, such as literals or interned ones.
  list->names[list->count] = name;
  list->values[list->count] = value;
  list->count++;
}

// The length test keeps text + n - m from pointing before the start of text when the tail is the
// longer of the two.
static int ends_with(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

// Rebuilds the list from the file names, keeping the arrays already allocated. With the prefix
// "crf250-", a file "x/crf250-red.png" becomes the name "red" with the value "@x/crf250-red.png".
void menu_list_texture_variants(texture_variants* list, const char* prefix) {
  list->count = 0;
  // Entry 0 has no file behind it. menu_bike_setup_key relies on this position when it sets the
  // choice back to 0.
  texture_variants_append(list, "default", nullptr);
  size_t prefix_len = strlen(prefix);
  for (const char* const* name = vfs_file_names(); name && *name; name++) {
    // Names ending in _norm.png and _spec.png also end in .png, so they need their own tests to
    // stay out of the list.
    if (!ends_with(*name, ".png") || ends_with(*name, "_norm.png") || ends_with(*name, "_spec.png")) continue;
    const char* slash = strrchr(*name, '/');
    const char* base = slash ? slash + 1 : *name;
    // The prefix is compared with the part after the last slash, so the directory a file lies in
    // plays no role in the match.
    if (strncmp(base, prefix, prefix_len) != 0) continue;
    char value[1024], display[1024];
    snprintf(value, sizeof value, "@%s", *name);
    size_t len = strlen(base + prefix_len);
    // A prefix that reaches into the extension can leave fewer than four characters: "a.p" against
    // "a.png" leaves "ng". The precision below would then be negative, which printf treats as no
    // limit at all.
    if (len < 4) continue;
    snprintf(display, sizeof display, "%.*s", (int)(len - 4), base + prefix_len);
    // display and value are buffers of this loop pass while the list keeps bare pointers, so both
    // strings are interned before they are appended.
    texture_variants_append(list, string_pool_intern(display), string_pool_intern(value));
  }
  // Appending may have moved the arrays and the count has changed, so the choices are attached
  // again once the list is complete.
  settings_attach_texture_variants();
}

// Several bike options share one set of graphics: options 0, 4 and 8 all give "crf250-". The
// closing hyphen matters, since it keeps "yz250f-" from matching files that start with
// "yz250f_se-". An option outside 0 to 20 is treated as option 0.
const char* game_bike_graphics_prefix(int bike_option) {
  static const char* const prefixes[21] = {
      "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-", "rmz250-",
      "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "yz250f_se-", "cr125-",
      "kx125-",  "rm125-",  "yz125-",  "cr125-",  "kx125-",  "rm125-",  "yz125-"};
  if (bike_option < 0 || bike_option >= 21) bike_option = 0;
  return prefixes[bike_option];
}

// ---- Bike Setup

enum { BIKE_SETUP_ROWS = 24 };
// The buttons are static because the rect arrays keep pointers into them for the whole run.
static widget_button bike_back = {"Back to Main Menu", UI_NO_RECT};
static widget_button bike_suspension = {"Suspension and Gearing", UI_NO_RECT};
static widget_button bike_stability = {"Advanced Stability Setup", UI_NO_RECT};
// Indexed by row, with one entry more than there are rows; that last entry stays null and marks
// the end.
const widget_rect* menu_bike_setup_rects[BIKE_SETUP_ROWS + 1];

struct texture_row {
  widget_choice* choice;
  const char* chooser_title;
};
// Rows 6 to 9 in this order. Drawing, input and hit areas all index the table with row - 6.
static const texture_row texture_rows[4] = {{&rider_settings.rider_texture, "Choose Riding Gear"},
                                            {&rider_settings.head_texture, "Choose Helmet"},
                                            {&rider_settings.bike_texture, "Choose Bike Graphics"},
                                            {&rider_settings.wheel_texture, "Choose Wheel Graphics"}};
// Rows 10 to 14. The first entry belongs to the assist settings, not the bike setup, and has its
// own branch in menu_bike_setup_key.
static widget_slider* const bike_sliders[5] = {&assist_settings.stability, &bike_setup_settings.auto_clutch_rpms,
                                               &bike_setup_settings.brake_torque,
                                               &bike_setup_settings.rear_brake_torque,
                                               &bike_setup_settings.max_dab_speed};
// Rows 15 to 19. The cases in bike_choice_live name these rows by number, so a change of order
// here must be made there too.
static widget_choice* const bike_left_choices[5] = {&bike_setup_settings.arcade, &bike_setup_settings.front_brake,
                                                    &bike_setup_settings.rear_brake, &bike_setup_settings.stop_wheelies,
                                                    &bike_setup_settings.auto_shift};
// Rows 20 to 23, the right column. Auto dab has to stay first, because bike_choice_live ties row
// 20 to it.
static widget_choice* const bike_right_choices[4] = {&bike_setup_settings.auto_dab, &bike_setup_settings.sticky_dab,
                                                     &bike_setup_settings.reverse_steering,
                                                     &bike_setup_settings.lean_indicator};

// Lays out two columns with a single pen, so each sideways move must be undone before the next
// full-width row. The row numbers written here have to match menu_bike_setup_key.
void menu_draw_bike_setup() {
  ui_vec pen, scale;
  menu_begin_framed_page("Bike Setup", &bike_back, &pen, &scale);
  ui_draw_button(&bike_suspension, menu_row == 1, &pen, &scale, menu_button_width, 0.0f);
  next_row(&pen, &scale);
  ui_draw_button(&bike_stability, menu_row == 2, &pen, &scale, menu_button_width, 0.0f);
  // Bike, Name and Number beside the buttons, from the Back button's row.
  ui_move_pen(&pen, &scale, RIGHT_X, 2.0f * MENU_ROW_PITCH);
  ui_draw_choice(&rider_settings.bike, menu_row == 3, &pen, &scale, HALF_WIDTH, 0.0f, 0.33f);
  next_row(&pen, &scale);
  ui_draw_text_entry(&rider_settings.name, menu_row == 4, &pen, &scale, HALF_WIDTH, 0.0f, 0.33f);
  next_row(&pen, &scale);
  ui_draw_text_entry(&rider_settings.number, menu_row == 5, &pen, &scale, HALF_WIDTH, 0.0f, 0.33f);
  // The pen is on the Number row, level with the second button. This takes it back to the left
  // edge and one row down, clear of both columns.
  ui_move_pen(&pen, &scale, -RIGHT_X, -MENU_ROW_PITCH);
  for (int i = 0; i < 4; i++) {
    ui_draw_choice(texture_rows[i].choice, menu_row == 6 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.33f);
    next_row(&pen, &scale);
  }
  for (int i = 0; i < 5; i++) {
    ui_draw_slider(bike_sliders[i], menu_row == 10 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    next_row(&pen, &scale);
  }
  for (int i = 0; i < 5; i++) {
    ui_draw_choice(bike_left_choices[i], menu_row == 15 + i, &pen, &scale, HALF_WIDTH, 0.0f, 0.67f);
    next_row(&pen, &scale);
  }
  // The right column starts level with Front Brake.
  ui_move_pen(&pen, &scale, RIGHT_X, 4.0f * MENU_ROW_PITCH);
  // After five left rows the pen stood one row below the last of them, so going up four landed on
  // the second row, and these four rows end level with the left column.
  for (int i = 0; i < 4; i++) {
    ui_draw_choice(bike_right_choices[i], menu_row == 20 + i, &pen, &scale, HALF_WIDTH, 0.0f, 0.67f);
    next_row(&pen, &scale);
  }
  ui_end_page();
}

// The live effect of one choice row of the page.
static void bike_choice_live(int row) {
  // The setting has been edited by the time this runs; with no live bike the edit simply waits in
  // the record.
  bike* b = live_bike();
  if (!b) return;
  const bike_setup_settings_record& s = bike_setup_settings;
  switch (row) {
    // While no_arcade_active is set the bike gets 0 whatever the row shows. The player's choice
    // stays in the settings untouched.
    case 15: bike_set_arcade(b, no_arcade_active ? 0 : s.arcade.current); break;
    case 16: bike_set_front_antilock(b, s.front_brake.current); break;
    case 17: bike_set_rear_antilock(b, s.rear_brake.current); break;
    // The chosen value is not handed over raw: race_stop_wheelies_mode turns it into the mode the
    // bike gets.
    case 18: bike_set_stop_wheelies(b, race_stop_wheelies_mode(s.stop_wheelies.current)); break;
    case 19: bike_set_auto_shift(b, s.auto_shift.current); break;
    // Rows 21 to 23 have no case, so editing them changes the settings record and nothing on the
    // bike from here.
    case 20: bike_set_auto_dab(b, s.auto_dab.current); break;
  }
}

// The row is read after menu_move_row, so a code that moves the selection is then offered to the
// row it arrives at, not the one it left.
void menu_bike_setup_key(int code) {
  menu_move_row(code, BIKE_SETUP_ROWS - 1);
  int row = menu_row;
  if (row == 0) {
    if (ui_button_pressed(&bike_back, code)) menu_open_page(MENU_MAIN_PAGE);
  } else if (row == 1) {
    if (ui_button_pressed(&bike_suspension, code)) menu_open_page(MENU_SUSPENSION_PAGE);
  } else if (row == 2) {
    if (ui_button_pressed(&bike_stability, code)) menu_open_page(MENU_STABILITY_PAGE);
  } else if (row == 3) {
    // Rebuilding the graphics list walks all the file names, so it is done when the bike has
    // really changed and not for each code that reaches this row.
    int before = rider_settings.bike.current;
    ui_choice_input(&rider_settings.bike, code);
    if (rider_settings.bike.current != before) {
      menu_list_texture_variants(&bike_graphics_variants, game_bike_graphics_prefix(settings_bike_option()));
      // The old index counts within the previous bike's list; in the new one it could name a
      // different file or lie past the end.
      rider_settings.bike_texture.current = 0;  // "default"
      // menu_list_texture_variants attached the list while the old index was still in place, so it
      // is attached again now that the choice is back at 0.
      settings_attach_texture_variants();
      net_description_changed = 1;
    }
  } else if (row == 4 || row == 5) {
    ui_entry_input(row == 4 ? &rider_settings.name : &rider_settings.number, code);
    net_description_changed = 1;
  } else if (row <= 9) {
    const texture_row& t = texture_rows[row - 6];
    // An accept code opens the chooser page instead of stepping the choice, provided there is
    // something to choose from. Other codes go to the choice as on ordinary rows.
    if (menu_accept_code(code)) {
      if (t.choice->option_count > 0) menu_open_chooser(t.choice, t.chooser_title);
    } else {
      int before = t.choice->current;
      ui_choice_input(t.choice, code);
      if (t.choice->current != before) net_description_changed = 1;
    }
  } else if (row == 10) {
    widget_slider& s = assist_settings.stability;
    // The star key is a shortcut to the page that row 2 opens. It returns at once so that the
    // slider does not receive the code as well.
    if (code == '*') {
      menu_open_page(MENU_STABILITY_PAGE);
      return;
    }
    // Stability is compared in whole numbers because config_apply_stability takes an int: going
    // from 50.2 to 50.7 does not call it, going on to 51.1 does.
    int before = (int)s.value;
    if (!ui_slider_input(&s, code)) return;
    // This has to come before apply_live_setup, so that the bike is set up from the settings as
    // they stand after the new stability level.
    if ((int)s.value != before) config_apply_stability((int)s.value);
    apply_live_setup();
  } else if (row <= 14) {
    // Row 10 was handled above, so the index here runs from 1 to 4. The bike is updated when the
    // slider reports that it took the code.
    if (ui_slider_input(bike_sliders[row - 10], code)) apply_live_setup();
  } else if (row <= 19) {
    // The live call follows the input without checking for a change; when the choice stayed put,
    // the bike is given the same value again.
    ui_choice_input(bike_left_choices[row - 15], code);
    bike_choice_live(row);
  } else {
    ui_choice_input(bike_right_choices[row - 20], code);
    bike_choice_live(row);
  }
}

// ---- Suspension and Gearing

enum { SUSPENSION_SLIDERS = 16 };
static widget_button suspension_back = {"Back to Bike Setup Menu", UI_NO_RECT};
// The positions carry meaning: group_starts places its gaps by index and menu_suspension_readout
// picks unit and formula by index. Inserting a slider shifts both.
static widget_slider* const suspension_sliders[SUSPENSION_SLIDERS] = {
    &bike_setup_settings.fork_compression_adjustment,  &bike_setup_settings.fork_rebound_adjustment,
    &bike_setup_settings.fork_spring_rate_adjustment,  &bike_setup_settings.fork_preload_adjustment,
    &bike_setup_settings.fork_oil_level_adjustment,    &bike_setup_settings.shock_compression_adjustment,
    &bike_setup_settings.shock_rebound_adjustment,     &bike_setup_settings.shock_spring_rate_adjustment,
    &bike_setup_settings.shock_preload_adjustment,     &bike_setup_settings.front_sprocket_adjustment,
    &bike_setup_settings.rear_sprocket_adjustment,     &bike_setup_settings.rider_yspring,
    &bike_setup_settings.rider_ydamping,               &bike_setup_settings.rider_zspring,
    &bike_setup_settings.rider_zdamping,               &bike_setup_settings.rider_mass_distribution};
// One entry for the Back button, one per slider, and a null at the end.
const widget_rect* menu_suspension_rects[SUSPENSION_SLIDERS + 2];

// Half a row of space between the groups, before the shock, the sprockets,
// the rider springs and the mass distribution; the fork group follows the
// Back button a plain row below.
static int group_starts(int i) { return i == 5 || i == 9 || i == 11 || i == 15; }

// Writes the real-world value for slider i and returns 1. For sliders without a readout, or with
// no model, it returns 0 and leaves out unwritten, so the caller must not draw the text then.
int menu_suspension_readout(int i, const bike_model* m, char* out, int size) {
  if (!m) return 0;
  float s = (float)suspension_sliders[i]->value;
  switch (i) {
    // The spring, preload and oil sliders count in hundredths, so a slider at 25 passes 0.25 to
    // the model.
    case 2: snprintf(out, size, "%.3f kg/mm", bike_model_fork_spring_display(m, s * 0.01f)); return 1;
    case 3: snprintf(out, size, "%.2f mm", bike_model_fork_preload_display(m, s * 0.01f)); return 1;
    case 4: snprintf(out, size, "%.2f mm", bike_model_fork_oil_display(m, s * 0.01f)); return 1;
    case 7: snprintf(out, size, "%.2f kg/mm", bike_model_shock_spring_display(m, s * 0.01f)); return 1;
    case 8: snprintf(out, size, "%.2f mm", bike_model_shock_preload_display(m, s * 0.01f)); return 1;
    // Sprocket sliders are teeth added to the model's own count, with no scaling: a 13-tooth
    // sprocket with the slider at 1 reads "14.00 teeth".
    case 9: snprintf(out, size, "%.2f teeth", bike_model_front_sprocket(m) + s); return 1;
    case 10: snprintf(out, size, "%.2f teeth", bike_model_rear_sprocket(m) + s); return 1;
  }
  return 0;
}

void menu_draw_suspension() {
  ui_vec pen, scale;
  menu_begin_framed_page("Suspension and Gearing", &suspension_back, &pen, &scale);
  // The model comes from the bike chosen in the settings, not from a live bike, so the readouts
  // can be shown with nobody riding. They follow the chosen bike at the next draw.
  const bike_model* m = bike_find_model(settings_bike_options[settings_bike_option()]);
  for (int i = 0; i < SUSPENSION_SLIDERS; i++) {
    if (group_starts(i)) ui_move_pen(&pen, &scale, 0.0f, -0.5f * MENU_ROW_PITCH);
    ui_draw_slider(suspension_sliders[i], menu_row == 1 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    char text[64];
    // The text call takes no pen and relies on the GL matrix still standing at this row, so it
    // must come after the slider, which it overlays, and before next_row.
    if (menu_suspension_readout(i, m, text, sizeof text))
      font_draw_text_centred(0.5f, 0.5f, 0.5f, 0.8f, FULL_WIDTH * 0.5f, FULL_WIDTH, text);
    next_row(&pen, &scale);
  }
  ui_end_page();
}

void menu_suspension_key(int code) {
  // The last row number equals the slider count, because row 0 is the Back button; slider i
  // therefore sits on row i + 1.
  menu_move_row(code, SUSPENSION_SLIDERS);
  if (menu_row == 0) {
    if (ui_button_pressed(&suspension_back, code)) menu_open_page(MENU_BIKE_SETUP_PAGE);
  } else if (ui_slider_input(suspension_sliders[menu_row - 1], code)) {
    apply_live_setup();
  }
}

// ---- Advanced Stability Setup

static widget_button stability_back = {"Back to Bike Setup Menu", UI_NO_RECT};
const widget_rect* menu_stability_rects[ASSIST_COUNT + 2];

void menu_draw_stability() {
  ui_vec pen, scale;
  menu_begin_framed_page("Advanced Stability Setup", &stability_back, &pen, &scale);
  for (int i = 0; i < ASSIST_COUNT; i++) {
    ui_draw_slider(&assist_settings.assists[i], menu_row == 1 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    next_row(&pen, &scale);
  }
  ui_end_page();
}

// Unlike the suspension page, this one sends the bike just the assist that was edited, through its
// own setter.
void menu_stability_key(int code) {
  menu_move_row(code, ASSIST_COUNT);
  if (menu_row == 0) {
    if (ui_button_pressed(&stability_back, code)) menu_open_page(MENU_BIKE_SETUP_PAGE);
    return;
  }
  int k = menu_row - 1;
  // The input call has already stored the new value, so returning below for lack of a bike does
  // not lose the edit.
  if (!ui_slider_input(&assist_settings.assists[k], code)) return;
  bike* b = live_bike();
  if (!b) return;
  float v = (float)assist_settings.assists[k].value;
  switch (k) {
    case ASSIST_LEVELING: bike_set_leveling(b, v); break;
    case ASSIST_ROLL_DAMPING: bike_set_roll_damping(b, v); break;
    // The slider shows degrees and the bike takes radians: 45 becomes about 0.785. The other
    // assists are passed as they stand.
    case ASSIST_ROLL_LIMIT_ANGLE: bike_set_roll_limit_angle(b, v * 0.017453292519943295f); break;
    case ASSIST_ROLL_LIMIT_FACTOR: bike_set_roll_limit_factor(b, v); break;
    case ASSIST_STEERING_DAMPING: bike_set_steering_damping(b, v); break;
    case ASSIST_STEERING_STRENGTH: bike_set_steering_strength(b, v); break;
    case ASSIST_MAX_STEERING_FORCE: bike_set_max_steering_force(b, v); break;
    case ASSIST_DIRECT_STEERING: bike_set_direct_steering(b, v); break;
    case ASSIST_SLOW_DAMPING_SPEED: bike_set_slow_damping_speed(b, v); break;
    case ASSIST_SLOW_DAMPING_FACTOR: bike_set_slow_damping_factor(b, v); break;
    case ASSIST_LAND_DAMPING_FALLOFF: bike_set_landing_damping_falloff(b, v); break;
    case ASSIST_LAND_DAMPING_FACTOR: bike_set_landing_damping_factor(b, v); break;
  }
}

// ---- Customize Controls

static widget_button controls_back = {"Back to Main Menu", UI_NO_RECT};
const widget_rect* menu_controls_rects[CONTROL_BINDING_COUNT + 2];

// A running capture hides the present binding behind the prompt, and a key name takes precedence
// over an axis name. An axis_max of 0 counts as positive. The precision limits keep the text
// within the caller's 1100 bytes: 1000 for the axis name, plus a space and ten for the direction,
// is 1011.
void menu_binding_text(const widget_key_binding* b, char* out, int size) {
  if (axis_capture.binding == b)
    snprintf(out, size, "<<PRESS A KEY>>");
  else if (b->key_name)
    snprintf(out, size, "%.1023s", b->key_name);
  else if (b->axis_name)
    snprintf(out, size, "%.1000s %s", b->axis_name, b->axis_max >= 0.0f ? "(Positive)" : "(Negative)");
  else
    snprintf(out, size, "None");
}

void menu_draw_binding_row(widget_key_binding* binding, int selected, const ui_vec* pen, const ui_vec* scale,
                           float width, float alignment, float split) {
  char text[1100];
  menu_binding_text(binding, text, sizeof text);
  // The rect stored here is what menu_controls_key tests the mouse against, so a row has to be
  // drawn before a click can hit it.
  binding->rect = ui_widget_rect(pen, scale, width);
  ui_draw_text_box(binding->label, ui_colours.label.text, ui_colours.label.box, width * split - ui_border, alignment);
  const ui_colour_pair& c = selected ? ui_colours.selected : ui_colours.normal;
  // The shift to the value box is undone by the matching pop, so the next row is placed from the
  // same origin.
  glPushMatrix();
  // The value box ends at the row's width, its border over the label's.
  glTranslatef(width * split, 0.0f, 0.0f);
  ui_draw_text_box(text, c.text, c.box, width * (1.0f - split) - ui_border, alignment);
  glPopMatrix();
}

void menu_draw_controls() {
  ui_vec pen, scale;
  menu_begin_framed_page("Customize Controls", &controls_back, &pen, &scale);
  for (int i = 0; i < CONTROL_BINDING_COUNT; i++) {
    menu_draw_binding_row(&control_bindings[i], menu_row == 1 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.25f);
    next_row(&pen, &scale);
  }
  ui_end_page();
}

// Makes the binding the one being captured and opens the axes to be watched. The record is reset
// first, so without a window or any axes it still shows the prompt, with a count of 0 and null
// arrays.
void menu_begin_axis_capture(widget_key_binding* binding) {
  axis_capture.binding = binding;
  axis_capture.axes = nullptr;
  axis_capture.names = nullptr;
  axis_capture.count = 0;
  if (debug_level) norl_log("Watching pots\n");
  const char* const* names = gl_window ? norl_axis_names(gl_window) : nullptr;
  int n = 0;
  while (names && names[n]) n++;
  // Leaving here keeps both arrays null, which agrees with the count of 0.
  if (n == 0) return;
  axis_capture.axes = (norl_axis**)mem_alloc(sizeof(norl_axis*) * n);
  axis_capture.names = (const char**)mem_alloc(sizeof(const char*) * n);
  axis_capture.count = n;
  for (int i = 0; i < n; i++) {
    axis_capture.names[i] = names[i];
    norl_axis* a = norl_open_axis(gl_window, names[i]);
    // An axis already beyond 16384 in either direction is closed and left out, since its resting
    // position would otherwise look like a deliberate push. A reading of exactly 16384 is still
    // accepted.
    if (a && std::abs(norl_read_axis(a)) > 16384) {
      norl_close_axis(a);
      a = nullptr;
      if (debug_level) norl_log("\t%s Ignored (not centered)\n", names[i]);
    } else if (debug_level) {
      norl_log("\t%s %s\n", names[i], a ? "Ok" : "Failed");
    }
    // Failed and ignored axes keep their slot as null, so that axes[i] and names[i] stay in step.
    // Whoever reads the array must test each entry.
    axis_capture.axes[i] = a;
  }
}

// Starts a capture and ends there; the binding itself is not altered here.
void menu_controls_key(int code) {
  menu_move_row(code, CONTROL_BINDING_COUNT);
  if (menu_row == 0) {
    if (ui_button_pressed(&controls_back, code)) menu_open_page(MENU_MAIN_PAGE);
    return;
  }
  widget_key_binding* b = &control_bindings[menu_row - 1];
  // Each key is tested for being nonzero first, so an unset entry in menu_keys does not match a
  // code of 0. A left click counts just inside the row's own rect, while Enter works wherever the
  // mouse is.
  if ((menu_keys.enter && code == menu_keys.enter) || (menu_keys.keypad_enter && code == menu_keys.keypad_enter) ||
      (menu_keys.cursor_left && code == menu_keys.cursor_left && ui_mouse_in_rect(&b->rect)))
    menu_begin_axis_capture(b);
}

// ---- Graphics/Sound Setup

enum { GRAPHICS_ROWS = 14 };
static widget_button graphics_back = {"Back to Main Menu", UI_NO_RECT};
static widget_button graphics_advanced = {"Advanced Graphics Setup", UI_NO_RECT};
// The index is the preset number: it goes to config_apply_graphics_preset as row - 2, and
// menu_current_preset_text must list its texts in the same order.
static widget_button graphics_presets[GRAPHICS_PRESET_COUNT] = {{"Use Compatibility Settings", UI_NO_RECT},
                                                                {"Use High FPS Settings", UI_NO_RECT},
                                                                {"Use Normal Settings", UI_NO_RECT},
                                                                {"Use High Detail Settings", UI_NO_RECT}};
static widget_button graphics_switch = {"Switch To Selected Mode Now", UI_NO_RECT};
const widget_rect* menu_graphics_rects[GRAPHICS_ROWS + 1];

// A negative preset number means the settings match no preset, which is shown as Custom.
const char* menu_current_preset_text() {
  static const char* const texts[GRAPHICS_PRESET_COUNT] = {
      "Current Settings: Compatibility", "Current Settings: High FPS", "Current Settings: Normal",
      "Current Settings: High Detail"};
  int p = config_current_graphics_preset();
  return p >= 0 ? texts[p] : "Current Settings: Custom";
}

void menu_draw_graphics() {
  graphics_settings_record& g = graphics_settings;
  ui_vec pen, scale;
  menu_begin_framed_page("Graphics/Sound Setup", &graphics_back, &pen, &scale);
  ui_draw_button(&graphics_advanced, menu_row == 1, &pen, &scale, menu_button_width, 0.0f);
  next_row(&pen, &scale);
  // This line is text and cannot be selected, so it takes up space on the page but no row number;
  // the presets below still start at row 2.
  ui_draw_text_box(menu_current_preset_text(), ui_colours.label.text, ui_colours.label.box, 20.663334f, 0.0f);
  next_row(&pen, &scale);
  for (int i = 0; i < GRAPHICS_PRESET_COUNT; i++) {
    ui_draw_button(&graphics_presets[i], menu_row == 2 + i, &pen, &scale, 20.663334f, 0.0f);
    next_row(&pen, &scale);
  }
  ui_draw_choice(&g.video_mode, menu_row == 6, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
  next_row(&pen, &scale);
  ui_draw_button(&graphics_switch, menu_row == 7, &pen, &scale, FULL_WIDTH, 0.0f);
  next_row(&pen, &scale);
  ui_draw_choice(&g.hide_rider, menu_row == 8, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
  next_row(&pen, &scale);
  ui_draw_choice(&g.rigid_camera, menu_row == 9, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
  next_row(&pen, &scale);
  // Rows 10 to 13. The order has to match the last four cases of menu_graphics_key.
  widget_slider* sliders[4] = {&g.fov, &g.first_person_height, &g.first_person_angle, &g.volume};
  for (int i = 0; i < 4; i++) {
    ui_draw_slider(sliders[i], menu_row == 10 + i, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    next_row(&pen, &scale);
  }
  ui_end_page();
}

// Option 1 asks for a window of the size in settings, the others for fullscreen. Options from 2 up
// index video_modes directly; option 0, or one without a table entry, passes a size of 0 by 0. The
// caller must make sure gl_window exists.
int menu_switch_video_mode() {
  int option = graphics_settings.video_mode.current;
  int ok;
  if (option == 1) {
    ok = norl_switch_display_mode(gl_window, settings.xres, settings.yres, 0);
  } else {
    int w = 0, h = 0;
    if (option >= 2 && option < video_mode_count && video_modes) {
      w = video_modes[option].width;
      h = video_modes[option].height;
    }
    ok = norl_switch_display_mode(gl_window, w, h, NORL_WINDOW_FULLSCREEN);
  }
  current_video_mode = option;
  return ok;
}

void menu_graphics_key(int code) {
  graphics_settings_record& g = graphics_settings;
  menu_move_row(code, GRAPHICS_ROWS - 1);
  int row = menu_row;
  switch (row) {
    case 0:
      if (ui_button_pressed(&graphics_back, code)) menu_open_page(MENU_MAIN_PAGE);
      return;
    case 1:
      if (ui_button_pressed(&graphics_advanced, code)) menu_open_page(MENU_ADVANCED_GRAPHICS_PAGE);
      return;
    case 2: case 3: case 4: case 5:
      if (ui_button_pressed(&graphics_presets[row - 2], code)) config_apply_graphics_preset(row - 2);
      return;
    // Picking a mode here changes the setting alone; the display follows when the button on row 7
    // is pressed.
    case 6: ui_choice_input(&g.video_mode, code); return;
    case 7:
      // Without a window the press is not even looked at, since menu_switch_video_mode hands
      // gl_window straight on.
      if (gl_window && ui_button_pressed(&graphics_switch, code)) menu_switch_video_mode();
      return;
    case 8: ui_choice_input(&g.hide_rider, code); return;
    case 9: ui_choice_input(&g.rigid_camera, code); return;
    case 10: ui_slider_input(&g.fov, code); return;
    case 11: ui_slider_input(&g.first_person_height, code); return;
    case 12: ui_slider_input(&g.first_person_angle, code); return;
    case 13: ui_slider_input(&g.volume, code); return;
  }
}

// ---- Advanced Graphics Setup

enum { ADVANCED_ROWS = 11 };
static widget_button advanced_back = {"Back to Graphics/Sound Menu", UI_NO_RECT};
const widget_rect* menu_advanced_graphics_rects[ADVANCED_ROWS + 1];

// Exactly one of the two pointers is set in each table entry. The code tests choice and takes
// slider when it is null.
struct advanced_row {
  widget_choice* choice;
  widget_slider* slider;
};
// ADVANCED_ROWS counts the Back button as well, so the table has ten entries and entry i sits on
// row i + 1.
static const advanced_row advanced_rows[ADVANCED_ROWS - 1] = {
    {nullptr, &graphics_settings.ground_detail},        {nullptr, &graphics_settings.ground_texture_detail},
    {&graphics_settings.ground_texture_dim, nullptr},   {&graphics_settings.ground_mipmaps, nullptr},
    {&graphics_settings.render_texture, nullptr},       {&graphics_settings.use_shader, nullptr},
    {nullptr, &graphics_settings.model_detail},         {nullptr, &graphics_settings.model_texture_detail},
    {nullptr, &graphics_settings.roost_density},        {&graphics_settings.lens_flare, nullptr}};

// Fills the space to the right of a shortened choice row. Start and width add up to 31.67 +
// 10.996668 - 0.67 = 41.996668 less one border, so the box ends where the full-width rows do.
static void draw_status_box(int available) {
  const float green[4] = {0, 1, 0, 0.5f}, red[4] = {1, 0, 0, 0.5f};
  const float grey[4] = {0.9f, 0.9f, 0.9f, 1}, black[4] = {0, 0, 0, 1};
  glPushMatrix();
  glTranslatef(31.67f + 2.0f * ui_border, 0.0f, 0.0f);
  ui_draw_text_box(available ? "Available" : "Not Available", available ? grey : black, available ? green : red,
                   10.996668f - 3.0f * ui_border - 0.67f, 0.5f);
  glPopMatrix();
}

void menu_draw_advanced_graphics() {
  ui_vec pen, scale;
  menu_begin_framed_page("Advanced Graphics Setup", &advanced_back, &pen, &scale);
  for (int i = 0; i < ADVANCED_ROWS - 1; i++) {
    const advanced_row& r = advanced_rows[i];
    int selected = menu_row == 1 + i;
    // The two rows with a status box are recognised by address, not by index, so they keep it if
    // the table is reordered.
    if (r.choice == &graphics_settings.render_texture) {
      ui_draw_choice(r.choice, selected, &pen, &scale, 31.67f, 0.0f, 0.6630354f);
      // This box depends on the option chosen: it turns red just for direct hardware rendering
      // without framebuffer objects.
      draw_status_box(!(r.choice->current == RENDER_HARDWARE_DIRECT && !gl_caps.framebuffer_object));
    } else if (r.choice == &graphics_settings.use_shader) {
      ui_draw_choice(r.choice, selected, &pen, &scale, 31.67f, 0.0f, 0.6630354f);
      // This box tells what the GL driver offers and takes no account of the chosen option. Both
      // capabilities are needed.
      draw_status_box(gl_caps.fragment_shader && gl_caps.shader_objects);
    } else if (r.choice) {
      ui_draw_choice(r.choice, selected, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    } else {
      ui_draw_slider(r.slider, selected, &pen, &scale, FULL_WIDTH, 0.0f, 0.5f);
    }
    next_row(&pen, &scale);
  }
  ui_end_page();
}

void menu_advanced_graphics_key(int code) {
  menu_move_row(code, ADVANCED_ROWS - 1);
  if (menu_row == 0) {
    if (ui_button_pressed(&advanced_back, code)) menu_open_page(MENU_GRAPHICS_PAGE);
    return;
  }
  const advanced_row& r = advanced_rows[menu_row - 1];
  if (r.choice) {
    ui_choice_input(r.choice, code);
  } else if (ui_slider_input(r.slider, code) && r.slider == &graphics_settings.roost_density) {
    // The roost density is also kept in a separate integer, which has to follow the slider; the
    // fraction is dropped.
    roost_frequency = (int)r.slider->value;
  }
}

// ---- Multiplayer

int server_history_index = -1;
// connect_address points into this buffer after connect_to_server_text, so it must outlive that
// call.
char connect_text[128];
static widget_button multiplayer_back = {"Back to Main Menu", UI_NO_RECT};
static widget_button multiplayer_connect = {"Connect", UI_NO_RECT};
static widget_button multiplayer_restart = {"Request Restart", UI_NO_RECT};
const widget_rect* menu_multiplayer_rects[5];

// A column's text from its left edge, white with the drop shadow.
static void draw_cell(float x0, const char* text) {
  glPushMatrix();
  glTranslatef(x0, 0.0f, 0.0f);
  font_draw_text_shadow(1, 1, 1, 1, text);
  glPopMatrix();
}

// Moves the GL matrix down a line per rider and does not restore it, so it has to be the last
// thing drawn on the page. The columns start at -20 because the caller has moved the pen 20 to the
// right.
static void draw_rider_list() {
  ui_fill_rect(0, 0, 0, 0.25f, -20.0f, 0.0f, 19.5f, 1.0f);
  draw_cell(-19.5f, "Slot");
  draw_cell(-16.0f, "Ping");
  draw_cell(-12.0f, "No.");
  draw_cell(-8.0f, "Bike");
  draw_cell(0.0f, "Name");
  int line = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (net_lineup[i] != LINEUP_NETWORK && net_lineup[i] != LINEUP_LOCAL) continue;
    glTranslatef(0.0f, -1.0f, 0.0f);
    // The count covers riders shown, not slots, so the shading falls on every second line even
    // when there are empty slots between them.
    if (++line % 2 == 0) ui_fill_rect(1, 1, 1, 0.25f, -20.0f, 0.0f, 19.5f, 1.0f);
    const remote_rider& r = remote_riders[i];
    char text[64];
    snprintf(text, sizeof text, "%d", i);
    draw_cell(-19.5f, text);
    // Ping is held in ticks and shown in milliseconds. If a tick were 0.01 seconds, a ping of 5
    // would read 50.
    snprintf(text, sizeof text, "%d", (int)(rider_ping[i] * TICK_SECONDS * 1000.0));
    draw_cell(-16.0f, text);
    draw_cell(-12.0f, r.number);
    draw_cell(-8.0f, r.bike ? r.bike : "");
    draw_cell(0.0f, r.name ? r.name : "");
  }
}

void menu_draw_multiplayer() {
  ui_vec pen, scale;
  menu_begin_framed_page("Multiplayer", &multiplayer_back, &pen, &scale);
  // The label is chosen anew at each draw from the same socket test that decides in
  // menu_multiplayer_key what a press does.
  multiplayer_connect.label = net_socket < 0 ? "Connect" : "Disconnect";
  ui_draw_button(&multiplayer_connect, menu_row == 1, &pen, &scale, menu_button_width, 0.0f);
  next_row(&pen, &scale);
  ui_draw_button(&multiplayer_restart, menu_row == 2, &pen, &scale, menu_button_width, 0.0f);
  next_row(&pen, &scale);
  ui_draw_text_entry(&multiplayer_settings.server_name, menu_row == 3, &pen, &scale, 32.0f, 0.0f, 0.1875f);
  if (net_socket >= 0 && net_state == CLIENT_RACING) {
    ui_move_pen(&pen, &scale, 20.0f, -2.0f * MENU_ROW_PITCH);
    draw_rider_list();
  }
  ui_end_page();
}

// Records the Server text in the history and leaves it in connect_address; no connection is opened
// in this function. Empty text is passed on too, but is not remembered.
static void connect_to_server_text() {
  multiplayer_settings_record& m = multiplayer_settings;
  const char* text = m.server_name.text ? m.server_name.text : "";
  // Only the newest entry is compared, so reconnecting to the same server adds nothing, while a
  // name further back is entered again at the front.
  if (text[0] && strcmp(text, m.server_name_history[0]) != 0) {
    // Shifts the entries one place back and drops the oldest, before slot 0 is overwritten:
    // connecting to D turns A, B, C into D, A, B. The ranges overlap, so memcpy would not do.
    memmove(m.server_name_history[1], m.server_name_history[0], sizeof m.server_name_history[0] * (SERVER_HISTORY - 1));
    snprintf(m.server_name_history[0], sizeof m.server_name_history[0], "%s", text);
    // The entries have changed places, so an old browsing position would point at the wrong one.
    server_history_index = -1;
  }
  // A copy is taken so that later typing on the Server row cannot change the address in use. Text
  // beyond 127 characters is cut off.
  snprintf(connect_text, sizeof connect_text, "%s", text);
  connect_address = connect_text;
  menu_current_page = MENU_NO_PAGE;
}

// Page Up and Page Down on the Server row walk the history, newest first.
static void browse_history(int code) {
  multiplayer_settings_record& m = multiplayer_settings;
  widget_text_entry& e = m.server_name;
  if (code == menu_keys.page_up) {
    int i = server_history_index + 1;
    if (i > SERVER_HISTORY - 1) i = SERVER_HISTORY - 1;
    // When the newest entry is already on show, the first press goes straight to the one before
    // it; otherwise the key would seem to do nothing.
    if (i == 0 && e.text && strcmp(m.server_name_history[0], e.text) == 0) i = 1;
    server_history_index = i;
    if (!m.server_name_history[i][0])
      server_history_index = i - 1;  // nothing older: the text stays
    else
      ui_entry_set_text(&e, m.server_name_history[i]);
  } else if (server_history_index == 0) {
    // Going forward from the newest entry ends the browsing and leaves its text in the field. At
    // -1 already, Page Down changes neither text nor position.
    server_history_index = -1;
  } else if (server_history_index > 0) {
    server_history_index--;
    ui_entry_set_text(&e, m.server_name_history[server_history_index]);
  }
  int length = e.text ? (int)strlen(e.text) : 0;
  // The text just set may be shorter than the old one, so the caret is pulled back to its end
  // before the entry handles the code.
  if (e.caret > length) e.caret = length;
  ui_entry_input(&e, code);
}

void menu_multiplayer_key(int code) {
  menu_move_row(code, 3);
  switch (menu_row) {
    case 0:
      if (ui_button_pressed(&multiplayer_back, code)) menu_open_page(MENU_MAIN_PAGE);
      return;
    case 1:
      if (!ui_button_pressed(&multiplayer_connect, code)) return;
      // An open socket makes the press a disconnect, and the page stays open. Connecting closes
      // the menu, inside connect_to_server_text.
      if (net_socket >= 0) net_disconnect();
      else connect_to_server_text();
      return;
    case 2:
      if (!ui_button_pressed(&multiplayer_restart, code)) return;
      // The vote is sent when connected and racing; in any other state the press merely closes the
      // menu.
      if (net_socket >= 0 && net_state == CLIENT_RACING) {
        net_datagram d;
        net_build_restart_vote(&d, own_slot, server_nonce);
        net_send(d.bytes, d.length);
        msg_print("Requesting restart\n");
      }
      menu_current_page = MENU_NO_PAGE;
      return;
    case 3:
      // The page keys are caught before the entry sees them. Testing each for nonzero keeps an
      // unset key from matching a code of 0.
      if ((menu_keys.page_up && code == menu_keys.page_up) || (menu_keys.page_down && code == menu_keys.page_down)) {
        browse_history(code);
        return;
      }
      ui_entry_input(&multiplayer_settings.server_name, code);
      return;
  }
}

// ---- hit areas

static void setup_pages_init() {
  // The order must equal the row numbers used in drawing and input. Pointers to the rects are
  // stored, not copies, so positions recorded by later draws show through without another fill.
  // Six rows are named here, the loops add 18, and entry 24 stays null as the end mark.
  const widget_rect* bike_rows[BIKE_SETUP_ROWS + 1] = {
      &bike_back.rect, &bike_suspension.rect, &bike_stability.rect, &rider_settings.bike.rect,
      &rider_settings.name.rect, &rider_settings.number.rect};
  for (int i = 0; i < 4; i++) bike_rows[6 + i] = &texture_rows[i].choice->rect;
  for (int i = 0; i < 5; i++) bike_rows[10 + i] = &bike_sliders[i]->rect;
  for (int i = 0; i < 5; i++) bike_rows[15 + i] = &bike_left_choices[i]->rect;
  for (int i = 0; i < 4; i++) bike_rows[20 + i] = &bike_right_choices[i]->rect;
  memcpy(menu_bike_setup_rects, bike_rows, sizeof bike_rows);

  // The loops fill one entry less than these arrays hold; being static they start zeroed, so the
  // entry after the last row remains null.
  menu_suspension_rects[0] = &suspension_back.rect;
  for (int i = 0; i < SUSPENSION_SLIDERS; i++) menu_suspension_rects[1 + i] = &suspension_sliders[i]->rect;
  menu_stability_rects[0] = &stability_back.rect;
  for (int i = 0; i < ASSIST_COUNT; i++) menu_stability_rects[1 + i] = &assist_settings.assists[i].rect;
  menu_controls_rects[0] = &controls_back.rect;
  for (int i = 0; i < CONTROL_BINDING_COUNT; i++) menu_controls_rects[1 + i] = &control_bindings[i].rect;

  graphics_settings_record& g = graphics_settings;
  const widget_rect* graphics_rows[GRAPHICS_ROWS + 1] = {
      &graphics_back.rect,        &graphics_advanced.rect,   &graphics_presets[0].rect, &graphics_presets[1].rect,
      &graphics_presets[2].rect,  &graphics_presets[3].rect, &g.video_mode.rect,        &graphics_switch.rect,
      &g.hide_rider.rect,         &g.rigid_camera.rect,      &g.fov.rect,               &g.first_person_height.rect,
      &g.first_person_angle.rect, &g.volume.rect,            nullptr};
  memcpy(menu_graphics_rects, graphics_rows, sizeof graphics_rows);
  menu_advanced_graphics_rects[0] = &advanced_back.rect;
  // Choices and sliders have separate rects, so the table entry decides which of the two addresses
  // is stored.
  for (int i = 0; i < ADVANCED_ROWS - 1; i++)
    menu_advanced_graphics_rects[1 + i] =
        advanced_rows[i].choice ? &advanced_rows[i].choice->rect : &advanced_rows[i].slider->rect;
  const widget_rect* mp[] = {&multiplayer_back.rect, &multiplayer_connect.rect, &multiplayer_restart.rect,
                             &multiplayer_settings.server_name.rect, nullptr};
  memcpy(menu_multiplayer_rects, mp, sizeof mp);
}
// The initialiser runs setup_pages_init during static initialisation, before main. The function
// takes addresses and reads tables fixed at compile time, so the settings records need not hold
// their values yet.
static const int setup_pages_ready = (setup_pages_init(), 1);
