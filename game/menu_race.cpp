// The race pages of the menus: New Race, Time Trial, Playback Race, the
// Points Series list and the page of one series with its standings, and
// the list chooser that picks one option of a long choice 20 at a time.
// Owns the Track choice record (a view of selected_track), the pages'
// paged lists and the chooser's target.
// Rule: every start leaves a race server and closes the menu before it
// calls race_start.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/font.h"
#include "core/util.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/net.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/settings.h"

// Distance between list rows, one ui_border less than MENU_ROW_PITCH; the code that steps past
// Prev Page and the entries uses it.
static const float LIST_PITCH = 1.0f + 2.0f * ui_border;
static const float ENTRY_WIDTH = 41.99667f;

// ---- the Track choice: options are the tracks' long names, the index is
// selected_track

widget_choice menu_track_choice = {"Track", nullptr, 0, 0, UI_NO_RECT};

// Refreshes the choice from selected_track before it is drawn or stepped. An index outside the
// tracks shows as option 0 without changing selected_track, and without a name table the choice
// has no options.
static void track_choice_pull() {
  menu_track_choice.options = track_long_names;
  menu_track_choice.option_count = track_long_names ? track_count : 0;
  menu_track_choice.current = selected_track >= 0 && selected_track < track_count ? selected_track : 0;
}
static void track_choice_push() {
  // With no tracks loaded the test fails for every index, so selected_track keeps its value.
  if (menu_track_choice.current >= 0 && menu_track_choice.current < track_count)
    selected_track = menu_track_choice.current;
}

// ---- paged lists

int menu_list_pages(int count) { return count <= 0 ? 1 : (count + MENU_LIST_ENTRIES - 1) / MENU_LIST_ENTRIES; }

// Fills one page of labels with the items' own pointers, so the strings must outlive the list.
// With 45 items there are 3 pages: page 7 is clamped to 2, entries 0 to 4 show items 40 to 44 and
// the other 15 lose their labels.
void menu_list_fill(menu_paged_list* list, const char* const* items, int count, int page) {
  int last = menu_list_pages(count) - 1;
  list->page = page < 0 ? 0 : (page > last ? last : page);
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) {
    int k = list->page * MENU_LIST_ENTRIES + i;
    list->entries[i].label = items && k < count ? items[k] : nullptr;
    // An entry without a label must not keep the hit area it had on a fuller page.
    if (!list->entries[i].label) ui_clear_rect(&list->entries[i].rect);
  }
}

// Counts up to the first missing label, so a null inside the items hides the entries after it from
// row movement.
int menu_list_entry_count(const menu_paged_list* list) {
  int n = 0;
  while (n < MENU_LIST_ENTRIES && list->entries[n].label) n++;
  return n;
}

// Up and Down on a paged list page: the rows first_entry.. hold the
// entries, next_row the Next Page button; rows that show nothing are
// stepped over in the direction of movement, turning round at row 0 and
// at next_row. 1 when the code was Up or Down.
static int list_move_row(int code, int first_entry, int next_row, const menu_paged_list* list, int prev_shown,
                         int next_shown) {
  int d;
  if (menu_keys.down && code == menu_keys.down) d = 1;
  else if (menu_keys.up && code == menu_keys.up) d = -1;
  else return 0;
  int n = menu_list_entry_count(list);
  // Tells whether a row can be selected. Row 0 is always shown, which guarantees the search below
  // a place to stop; prev_shown covers all rows between 0 and first_entry, so on the playback page
  // it also stands for the mode row.
  auto shown = [&](int row) {
    if (row == 0) return 1;
    if (row == next_row) return next_shown;
    if (row < first_entry) return prev_shown;
    return row - first_entry < n ? 1 : 0;
  };
  int row = menu_row + d;
  if (row < 0) row = 0;
  if (row > next_row) row = next_row;
  // Walks on until a shown row is found. With 5 entries, no Prev and no Next (first_entry 2,
  // next_row 22), Down from row 6 runs through the empty rows to 22, turns round and comes back to
  // 6; Up from row 2 skips row 1 and lands on 0. The guard allows a full trip down and back.
  for (int guard = 0; guard < 2 * next_row + 2 && !shown(row); guard++) {
    row += d;
    if (row > next_row) {
      row = next_row;
      d = -1;
    }
    if (row < 0) {
      row = 0;
      d = 1;
    }
  }
  menu_row = row;
  // The code counts as handled even when the row ended where it began.
  return 1;
}

static void draw_list_entries(menu_paged_list* list, int first_entry, ui_vec* pen, ui_vec* scale) {
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) {
    widget_button* e = &list->entries[i];
    if (e->label)
      ui_draw_button_flags(e, menu_row == first_entry + i, pen, scale, ENTRY_WIDTH, 0.0f, i & 1);
    else
      ui_clear_rect(&e->rect);
    // The pen moves past empty entries too, so the Next Page button stays at the same height on a
    // short page.
    ui_move_pen(pen, scale, 0.0f, -LIST_PITCH);
  }
}

// No rectangle test: a click acts on the selected row wherever it lands
// (hover has made the row under the cursor the selected one).
int menu_accept_code(int code) {
  // A key is compared only when its code is not 0, so a key left at 0 does not match code 0.
  return (menu_keys.enter && code == menu_keys.enter) || (menu_keys.keypad_enter && code == menu_keys.keypad_enter) ||
         (menu_keys.cursor_left && code == menu_keys.cursor_left) || code == 32;
}

// Start labels are plain labels without a press test of their own; their handlers use
// menu_accept_code on the selected row instead.
static void draw_start_label(widget_label* label, int selected, ui_vec* pen, ui_vec* scale, float width) {
  const ui_colour_pair& c = selected ? ui_colours.highlight_strong : ui_colours.highlight;
  ui_draw_label(label, pen, scale, width, 0.0f, c.text, c.box);
}

// ---- the list chooser

static widget_button chooser_cancel = {"Cancel", UI_NO_RECT};
static widget_button chooser_prev = {"Prev Page", UI_NO_RECT};
static widget_button chooser_next = {"Next Page", UI_NO_RECT};
static const char* chooser_title = "";
// Page that Cancel or a pick goes back to, taken from the current page when the chooser opens.
static int chooser_return_page = MENU_MAIN_PAGE;
// Borrowed from the opener and written to on a pick, so it must stay alive while the chooser is
// open. It is null until the first opening, which is why the key handler tests it.
static widget_choice* chooser_target = nullptr;
static menu_paged_list chooser_list;
// Cancel, Prev Page, 20 entries, Next Page and the closing null make 24 places.
const widget_rect* menu_chooser_rects[MENU_LIST_ENTRIES + 4];

void menu_open_chooser(widget_choice* target, const char* title) {
  // Must be read before menu_open_page below replaces the current page, or Cancel would lead back
  // to the chooser itself.
  chooser_return_page = menu_current_page;
  chooser_title = title;
  chooser_target = target;
  // The list opens at its first page, whichever option is current. The target is read here without
  // a test, so it must not be null.
  menu_list_fill(&chooser_list, target->options, target->option_count, 0);
  menu_open_page(MENU_CHOOSER_PAGE);
}

// Rows are 0 for Cancel, 1 for Prev Page, 2 to 21 for the entries and 22 for Next Page. The key
// handler and the rectangle list use the same numbers, so a change of layout has to be made in all
// three.
void menu_draw_chooser() {
  ui_vec pen, scale;
  menu_begin_framed_page(chooser_title, &chooser_cancel, &pen, &scale);
  ui_move_pen(&pen, &scale, 0.33f, 0.0f);
  ui_draw_button(&chooser_prev, menu_row == 1, &pen, &scale, ENTRY_WIDTH, 0.0f);
  // Takes back the 0.33 indent of Prev Page so the entries line up with the frame again.
  ui_move_pen(&pen, &scale, -0.33f, -LIST_PITCH);
  draw_list_entries(&chooser_list, 2, &pen, &scale);
  ui_draw_button(&chooser_next, menu_row == 22, &pen, &scale, menu_button_width, 0.0f);
  ui_end_page();
}

void menu_chooser_key(int code) {
  // Prev Page and Next Page count as shown on every page; at either end menu_list_fill clamps the
  // request and the page stays where it is.
  list_move_row(code, 2, 22, &chooser_list, 1, 1);
  int row = menu_row;
  widget_choice* t = chooser_target;
  if (row == 0) {
    if (ui_button_pressed(&chooser_cancel, code)) menu_open_page(chooser_return_page);
  } else if (row == 1) {
    if (t && ui_button_pressed(&chooser_prev, code))
      menu_list_fill(&chooser_list, t->options, t->option_count, chooser_list.page - 1);
  } else if (row == 22) {
    if (t && ui_button_pressed(&chooser_next, code))
      menu_list_fill(&chooser_list, t->options, t->option_count, chooser_list.page + 1);
  } else if (t && chooser_list.entries[row - 2].label && ui_button_pressed(&chooser_list.entries[row - 2], code)) {
    // The option index comes from page and row: row 7 on page 2 is 2 * 20 + 5 = 45.
    t->current = chooser_list.page * MENU_LIST_ENTRIES + (row - 2);
    // The track choice is a copy, so the pick has to be written to selected_track before the next
    // pull overwrites it.
    if (t == &menu_track_choice) track_choice_push();
    else net_description_changed = 1;  // a rider texture: the server hears of it
    menu_open_page(chooser_return_page);
  }
}

// The Track row: accept codes open the chooser, other codes step it.
static void track_row_key(int code) {
  // Pulling first makes a step start from the track really selected, even if it was changed
  // elsewhere since the last draw.
  track_choice_pull();
  // Tested before ui_choice_input, so a click or Enter opens the chooser and does not reach the
  // stepping code. With no options the code is swallowed.
  if (menu_accept_code(code)) {
    if (menu_track_choice.option_count > 0) menu_open_chooser(&menu_track_choice, "Choose Track");
    return;
  }
  ui_choice_input(&menu_track_choice, code);
  track_choice_push();
}

// ---- New Race

enum { NEW_RACE_ROWS = 47, GATE_FIRST_ROW = 7 };
static widget_button new_race_back = {"Back to Main Menu", UI_NO_RECT};
static widget_label new_race_start = {"Start", UI_NO_RECT};
const widget_rect* menu_new_race_rects[NEW_RACE_ROWS + 1];

// Lists the hit areas in row order. The order has to match the row numbers in menu_draw_new_race
// and the cases in menu_new_race_key, since hover and keys both work on menu_row.
static void new_race_fill_rects() {
  race_settings_record& r = race_settings;
  const widget_rect* rows[GATE_FIRST_ROW] = {&new_race_back.rect, &new_race_start.rect, &menu_track_choice.rect,
                                             &r.record.rect,      &r.skill.rect,       &r.minutes.rect,
                                             &r.laps.rect};
  for (int i = 0; i < GATE_FIRST_ROW; i++) menu_new_race_rects[i] = rows[i];
  // Gates 0 to 39 take rows 7 to 46, and the closing null goes to index 47.
  for (int i = 0; i < GATE_CHOICES; i++) menu_new_race_rects[GATE_FIRST_ROW + i] = &r.slots[i].rect;
  menu_new_race_rects[NEW_RACE_ROWS] = nullptr;
}

void menu_draw_new_race() {
  race_settings_record& r = race_settings;
  track_choice_pull();
  ui_vec pen, scale;
  menu_begin_framed_page("New Race", &new_race_back, &pen, &scale);
  // Drawn while the pen is still in the left column, below Back; the pen moves right afterwards.
  draw_start_label(&new_race_start, menu_row == 1, &pen, &scale, menu_button_width);
  // The right column begins level with the Back button.
  const float right_width = 42.666668f - 15.0f - 4.0f * ui_border;
  ui_move_pen(&pen, &scale, 15.5f, MENU_ROW_PITCH);
  ui_draw_choice(&menu_track_choice, menu_row == 2, &pen, &scale, right_width, 0.0f, 0.375f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_choice(&r.record, menu_row == 3, &pen, &scale, right_width, 0.0f, 0.375f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_choice(&r.skill, menu_row == 4, &pen, &scale, right_width, 0.0f, 0.375f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_slider(&r.minutes, menu_row == 5, &pen, &scale, right_width, 0.0f, 0.375f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_slider(&r.laps, menu_row == 6, &pen, &scale, right_width, 0.0f, 0.375f);
  ui_end_page();

  // The gates on a page of their own, two columns of 20.
  ui_begin_menu_page(42, 4.6666665f, 20.0f * MENU_ROW_PITCH - 41.0f, &pen, &scale);
  for (int column = 0; column < 2; column++) {
    for (int i = 0; i < 20; i++) {
      int g = column * 20 + i;
      ui_draw_choice(&r.slots[g], menu_row == GATE_FIRST_ROW + g, &pen, &scale, 18.666666f, 0.0f, 0.33f);
      ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
    }
    // Goes back up the 20 rows just drawn and across to the top of the next column.
    ui_move_pen(&pen, &scale, 28.0f, 20.0f * MENU_ROW_PITCH);
  }
  ui_end_page();
}

// Moves through a second array because writing in place would overwrite entries not yet moved.
// Each target is hit exactly once, so the copy is complete.
void menu_rotate_lineup(int* lineup, int by) {
  int rotated[RIDER_SLOTS];
  for (int i = 0; i < RIDER_SLOTS; i++) {
    // The remainder takes the sign of the dividend: for entry 1 and by = -3 it is -2, which the
    // next line turns into 158.
    int to = (int)(((long)i + by) % RIDER_SLOTS);
    if (to < 0) to += RIDER_SLOTS;  // a negative rotation is floored
    rotated[to] = lineup[i];
  }
  memcpy(lineup, rotated, sizeof rotated);
}

// Starts a race from the page's settings, then prepares the gate choices for the following one.
// The lineup lives in race_lineup, so it remains available after the call.
int menu_start_new_race() {
  race_settings_record& r = race_settings;
  menu_current_page = MENU_NO_PAGE;
  // Just the 40 gates have a choice on the page; the remaining slots are set to 0.
  for (int i = 0; i < RIDER_SLOTS; i++) race_lineup[i] = i < GATE_CHOICES ? r.slots[i].current : 0;
  net_leave();
  // Minutes become seconds and then ticks by dividing by the length of a tick; the cast drops any
  // fraction of a tick.
  int started = race_start(race_lineup, 0, r.record.current, (int)(r.minutes.value * 60.0 / TICK_SECONDS),
                           (int)r.laps.value, r.skill.current);
  // Rotated after race_start, so this race is started with the gates as entered and the page shows
  // the rotated ones next time. With rotate_lineup at 1, the rider of gate 0 moves to gate 1 and
  // slot 159 moves to gate 0.
  menu_rotate_lineup(race_lineup, rotate_lineup);
  for (int i = 0; i < GATE_CHOICES; i++) {
    int kind = race_lineup[i];
    // A slot value that is no valid option of the gate's choice would index past its options, so
    // it is shown as GATE_EMPTY.
    r.slots[i].current = kind >= 0 && kind < r.slots[i].option_count ? kind : GATE_EMPTY;
  }
  return started;
}

void menu_new_race_key(int code) {
  race_settings_record& r = race_settings;
  // Moves the row first, and the row reached then receives the same code. The clamp to 0..46 keeps
  // the slot index below in range.
  menu_move_row(code, NEW_RACE_ROWS - 1);
  int row = menu_row;
  switch (row) {
    case 0:
      if (ui_button_pressed(&new_race_back, code)) menu_open_page(MENU_MAIN_PAGE);
      return;
    case 1:
      // The label has no rectangle test, so any accept code starts the race while row 1 is
      // selected.
      if (menu_accept_code(code)) menu_start_new_race();
      return;
    case 2: track_row_key(code); return;
    case 3: ui_choice_input(&r.record, code); return;
    case 4: ui_choice_input(&r.skill, code); return;
    case 5: ui_slider_input(&r.minutes, code); return;
    case 6: ui_slider_input(&r.laps, code); return;
    default:
      if (row >= GATE_FIRST_ROW && row < NEW_RACE_ROWS) ui_choice_input(&r.slots[row - GATE_FIRST_ROW], code);
  }
}

// ---- Time Trial

static widget_button time_trial_back = {"Back to Main Menu", UI_NO_RECT};
static widget_label time_trial_start = {"Start", UI_NO_RECT};
// Five rows and the closing null.
const widget_rect* menu_time_trial_rects[6];

// Edits the same track choice and settings record as New Race, so a track picked on one page shows
// on the other.
void menu_draw_time_trial() {
  race_settings_record& r = race_settings;
  track_choice_pull();
  ui_vec pen, scale;
  menu_begin_framed_page("Time Trial", &time_trial_back, &pen, &scale);
  draw_start_label(&time_trial_start, menu_row == 1, &pen, &scale, menu_button_width);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_choice(&menu_track_choice, menu_row == 2, &pen, &scale, ENTRY_WIDTH, 0.0f, 0.5f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_slider(&r.ghost_fade_distance, menu_row == 3, &pen, &scale, ENTRY_WIDTH, 0.0f, 0.5f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_choice(&r.time_trial_abort, menu_row == 4, &pen, &scale, ENTRY_WIDTH, 0.0f, 0.5f);
  ui_end_page();
}

int menu_start_time_trial() {
  menu_current_page = MENU_NO_PAGE;
  net_leave();
  // Passes no lineup, no recording, no time limit in ticks and 1000 laps; the skill is the one set
  // on the New Race page.
  return race_start(nullptr, 0, 0, 0, 1000, race_settings.skill.current);
}

void menu_time_trial_key(int code) {
  race_settings_record& r = race_settings;
  // The last row is 4, matching the cases below and the five rectangles of the page.
  menu_move_row(code, 4);
  switch (menu_row) {
    case 0:
      if (ui_button_pressed(&time_trial_back, code)) menu_open_page(MENU_MAIN_PAGE);
      return;
    case 1:
      if (menu_accept_code(code)) menu_start_time_trial();
      return;
    case 2: track_row_key(code); return;
    case 3: ui_slider_input(&r.ghost_fade_distance, code); return;
    case 4: ui_choice_input(&r.time_trial_abort, code); return;
  }
}

// ---- Playback Race

static widget_button playback_back = {"Back to Main Menu", UI_NO_RECT};
static widget_button playback_prev = {"Prev Page", UI_NO_RECT};
static widget_button playback_next = {"Next Page", UI_NO_RECT};
static menu_paged_list playback_list;
// Back, the mode, Prev Page, 20 entries, Next Page and the closing null make 25 places.
const widget_rect* menu_playback_rects[MENU_LIST_ENTRIES + 5];

static void playback_fill(int page) { menu_list_fill(&playback_list, replay_names, replay_count, page); }

void menu_draw_playback() {
  race_settings_record& r = race_settings;
  // Refilled at each draw with the page it already has, which picks up changes in the replay list
  // and clamps the page if the list became shorter.
  playback_fill(playback_list.page);
  ui_vec pen, scale;
  menu_begin_framed_page("Playback Race", &playback_back, &pen, &scale);
  // Puts the mode choice beside the Back button, one row up from where the frame left the pen; the
  // opposite move after it returns to the left edge.
  ui_move_pen(&pen, &scale, menu_button_width + 2.0f * ui_border, MENU_ROW_PITCH);
  ui_draw_choice(&r.playback_mode, menu_row == 1, &pen, &scale, 20.333334f, 0.0f, 0.5f);
  ui_move_pen(&pen, &scale, -(menu_button_width + 2.0f * ui_border), -MENU_ROW_PITCH);
  ui_draw_button(&playback_prev, menu_row == 2, &pen, &scale, menu_button_width, 0.0f);
  ui_move_pen(&pen, &scale, 0.0f, -LIST_PITCH);
  draw_list_entries(&playback_list, 3, &pen, &scale);
  ui_draw_button(&playback_next, menu_row == 23, &pen, &scale, menu_button_width, 0.0f);
  ui_end_page();
}

// Returns 0 without touching the menu or the connection when the index names no replay. Otherwise
// builds the path, decides whether the player rides along, and lends the path to race_start.
int menu_start_playback(int index) {
  if (index < 0 || index >= replay_count || !replay_files) return 0;
  race_settings_record& r = race_settings;
  // Stays all zero for plain playback; mode 1 adds the local rider.
  int lineup[RIDER_SLOTS] = {};
  int record = 0;
  // Room for the leading @ and the closing zero: a name of 5 characters needs 7 bytes.
  size_t n = strlen(replay_files[index]) + 2;
  char* path = (char*)mem_alloc(n);
  snprintf(path, n, "@%s", replay_files[index]);
  if (r.playback_mode.current == 1) {
    // The local rider takes the first gate set to GATE_HUMAN on the New Race page, or gate 0 if
    // there is none.
    int human = 0;
    for (int i = 0; i < GATE_CHOICES; i++)
      if (r.slots[i].current == GATE_HUMAN) {
        human = i;
        break;
      }
    lineup[human] = LINEUP_LOCAL;
    record = r.record.current;
    // Compared with the @ in front, so REPLAY_DEFAULT_NAME must be in the same form to match.
    // Recording is dropped and the playback goes on.
    if (record && strcmp(path, REPLAY_DEFAULT_NAME) == 0) {
      msg_print("Can't record and play from same file - recording disabled");
      record = 0;
    }
  }
  replay_path = path;
  menu_current_page = MENU_NO_PAGE;
  net_leave();
  int started = race_start(lineup, 1, record, 0, 10, r.skill.current);
  // Cleared before the memory is freed, so the global never points at released memory. race_start
  // must therefore not keep the pointer beyond its return.
  replay_path = nullptr;
  free(path);
  return started;
}

void menu_playback_key(int code) {
  // Brings the labels up to date before the row moves, since movement skips entries without one.
  playback_fill(playback_list.page);
  list_move_row(code, 3, 23, &playback_list, 1, 1);
  int row = menu_row;
  if (row == 0) {
    if (ui_button_pressed(&playback_back, code)) menu_open_page(MENU_MAIN_PAGE);
  } else if (row == 1) {
    ui_choice_input(&race_settings.playback_mode, code);
  } else if (row == 2) {
    if (ui_button_pressed(&playback_prev, code)) playback_fill(playback_list.page - 1);
  } else if (row == 23) {
    if (ui_button_pressed(&playback_next, code)) playback_fill(playback_list.page + 1);
  } else if (playback_list.entries[row - 3].label && ui_button_pressed(&playback_list.entries[row - 3], code)) {
    // Entries begin at row 3 here: row 5 on page 1 is replay 1 * 20 + 2 = 22.
    menu_start_playback(playback_list.page * MENU_LIST_ENTRIES + (row - 3));
  }
}

// ---- the Points Series list

static widget_button series_back = {"Back to Main Menu", UI_NO_RECT};
static widget_button series_prev = {"Prev Page", UI_NO_RECT};
static widget_button series_next = {"Next Page", UI_NO_RECT};
static menu_paged_list series_entries;
const widget_rect* menu_series_list_rects[MENU_LIST_ENTRIES + 4];

// Builds the labels of a single page from the series records. The local array may go away on
// return because the entries take the name pointers out of it.
static void series_fill(int page) {
  const char* names[MENU_LIST_ENTRIES] = {};
  int last = menu_list_pages(series_count) - 1;
  // Clamped here because the call below is given one page of names and cannot know the real page
  // count.
  page = page < 0 ? 0 : (page > last ? last : page);
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) {
    int k = page * MENU_LIST_ENTRIES + i;
    names[i] = series_list && k < series_count ? series_list[k].name : nullptr;
  }
  // The page's names only: the list of names is not kept as one array.
  menu_list_fill(&series_entries, names, MENU_LIST_ENTRIES, 0);
  // menu_list_fill has just stored page 0, so the real page is put back; without this Next Page
  // would never get past page 1.
  series_entries.page = page;
}
// With 45 series there are 3 pages, so this holds on pages 0 and 1 and fails on page 2.
static int series_has_later_page() { return series_entries.page < menu_list_pages(series_count) - 1; }

void menu_draw_series_list() {
  series_fill(series_entries.page);
  ui_vec pen, scale;
  menu_begin_framed_page("Points Series", &series_back, &pen, &scale);
  // Unlike the chooser, this page hides a paging button that leads nowhere. Clearing its rectangle
  // stops it from leaving a hit area behind.
  if (series_entries.page > 0)
    ui_draw_button(&series_prev, menu_row == 1, &pen, &scale, menu_button_width, 0.0f);
  else
    ui_clear_rect(&series_prev.rect);
  // Done whether or not Prev Page was drawn, so the entries do not jump between pages.
  ui_move_pen(&pen, &scale, 0.0f, -LIST_PITCH);
  draw_list_entries(&series_entries, 2, &pen, &scale);
  if (series_has_later_page())
    ui_draw_button(&series_next, menu_row == 22, &pen, &scale, menu_button_width, 0.0f);
  else
    ui_clear_rect(&series_next.rect);
  ui_end_page();
}

void menu_series_list_key(int code) {
  series_fill(series_entries.page);
  // The two flags follow the same conditions as the drawing, so Up and Down skip the hidden
  // buttons.
  list_move_row(code, 2, 22, &series_entries, series_entries.page > 0, series_has_later_page());
  int row = menu_row;
  if (row == 0) {
    if (ui_button_pressed(&series_back, code)) menu_open_page(MENU_MAIN_PAGE);
  } else if (row == 1) {
    // The page test is still needed: going from page 1 to page 0 leaves the selected row on 1,
    // where the button is now hidden and further presses must do nothing.
    if (series_entries.page > 0 && ui_button_pressed(&series_prev, code)) series_fill(series_entries.page - 1);
  } else if (row == 22) {
    if (series_has_later_page() && ui_button_pressed(&series_next, code)) series_fill(series_entries.page + 1);
  } else if (series_entries.entries[row - 2].label && ui_button_pressed(&series_entries.entries[row - 2], code)) {
    // Set before the page opens, because the series page finds its series through this index.
    selected_series = series_entries.page * MENU_LIST_ENTRIES + (row - 2);
    menu_open_page(MENU_SERIES_EVENT_PAGE);
  }
}

// ---- one series

static widget_button event_back = {"Back to Points Series List", UI_NO_RECT};
static widget_label event_enter = {"Enter Next Event", UI_NO_RECT};
static widget_button event_practice = {"Practice Next Event", UI_NO_RECT};
static widget_button event_reset = {"Reset Points", UI_NO_RECT};
const widget_rect* menu_series_event_rects[5];

// Gives null when no list is loaded or the index is out of range, so callers must test it. The
// pointer refers into series_list.
static points_series* shown_series() {
  return series_list && selected_series >= 0 && selected_series < series_count ? &series_list[selected_series]
                                                                              : nullptr;
}

int menu_series_gate_order(int robots, int order[GATE_CHOICES]) {
  // Up to 14 robots and the local rider fit into 15 gates, two apart: 6, 8, 10 and so on to 34.
  if (robots <= 14) {
    for (int i = 0; i < 15; i++) order[i] = 6 + 2 * i;
    return 15;
  }
  // Larger fields start at gate 10 and spread to both sides until gates 0 to 19 are used; gates 20
  // to 39 follow in plain order.
  static const int centred[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
  for (int i = 0; i < 20; i++) order[i] = centred[i];
  for (int i = 20; i < GATE_CHOICES; i++) order[i] = i;
  return GATE_CHOICES;
}

void menu_series_lineup(const points_series* s, int lineup[RIDER_SLOTS]) {
  int order[GATE_CHOICES];
  int gates = menu_series_gate_order(s->robot_count, order);
  int R = s->robot_count;
  memset(lineup, 0, sizeof(int) * RIDER_SLOTS);
  // Before the first event there are no results to go by: with 10 robots they take slots 0 to 9
  // and the local rider slot 10, without the gate order.
  if (s->events_completed <= 0) {
    for (int i = 0; i < R && i < RIDER_SLOTS; i++) lineup[i] = LINEUP_BUILTIN_ROBOT + s->robots[i];
    if (R < RIDER_SLOTS) lineup[R] = LINEUP_LOCAL;
    return;
  }
  // The lowest-ranked riders pick their gates first; riders beyond the
  // gate order have no gate and sit out.
  const int* results = s->events[s->events_completed - 1].results;
  int next = 0;
  // With 3 robots and results 2, 0, 3, 1 (the last is the local rider), robot 2 gets gate 6, robot
  // 0 gate 8, the local rider gate 10 and robot 1 gate 12. Equal results go in index order.
  for (int rank = R; rank >= 0; rank--)
    for (int i = 0; i <= R && next < gates; i++) {
      // Results above R count as R, otherwise the loop over ranks would never reach those riders.
      int r = results[i] < R ? results[i] : R;
      if (r != rank) continue;
      lineup[order[next++]] = i < R ? LINEUP_BUILTIN_ROBOT + s->robots[i] : LINEUP_LOCAL;
    }
}

// Does not close the menu itself; menu_series_event_key does so before each call. A finished
// series is refused, which also keeps the event index below in range.
int menu_start_series_event() {
  points_series* s = shown_series();
  if (!s || s->events_completed >= s->event_count) return 0;
  const series_event& e = s->events[s->events_completed];
  int lineup[RIDER_SLOTS];
  menu_series_lineup(s, lineup);
  // An event without a valid track leaves the present selection in force.
  if (e.track >= 0 && e.track < track_count) selected_track = e.track;
  net_leave();
  race_start(lineup, 0, race_settings.record.current, (int)(e.minutes * 60 / TICK_SECONDS), e.laps, s->robot_skill);
  return 1;
}

// One rider's line of the standings.
struct standings_line {
  int rider;  // series rider index, R = the local rider
  int total;
  int last_rank;  // rank in the most recent round run, or a large value
};

// Higher total first, then the better latest rank, then the lower rider index. Two different
// riders never compare equal, so the order does not depend on how the sort treats ties.
int menu_compare_standings(const void* a, const void* b) {
  const standings_line* x = (const standings_line*)a;
  const standings_line* y = (const standings_line*)b;
  if (x->total != y->total) return x->total > y->total ? -1 : 1;
  if (x->last_rank != y->last_rank) return x->last_rank < y->last_rank ? -1 : 1;
  return x->rider - y->rider;
}

// An event whose first points entry is nonzero awards points and ends a round; the events before
// it since the last such one are its heats.
static int closes_round(const series_event& e) { return e.standings_points[0] != 0; }

// Both arrays need robot_count + 1 places, the last for the local rider. Over two rounds paying
// 25, 22, 20, a rider ranked 0 and then 2 ends with a total of 45 and a last rank of 2.
void menu_series_standings(const points_series* s, int* totals, int* last_rank) {
  int R = s->robot_count;
  for (int i = 0; i <= R; i++) {
    totals[i] = 0;
    last_rank[i] = SERIES_MAX_RIDERS;
  }
  for (int e = 0; e < s->events_completed && e < s->event_count; e++) {
    const series_event& ev = s->events[e];
    if (!closes_round(ev)) continue;
    for (int i = 0; i <= R; i++) {
      int rank = ev.ranking[i];
      // A rank outside the points table earns nothing and leaves the earlier last rank standing.
      if (rank < 0 || rank >= SERIES_POINTS) continue;
      totals[i] += ev.standings_points[rank];
      last_rank[i] = rank;
    }
  }
}

static void draw_text(float x, const float c[4], const char* text) {
  // The matrix is saved so that each x counts from the start of the row and not from the previous
  // text.
  glPushMatrix();
  glTranslatef(x, 0.0f, 0.0f);
  font_draw_text_shadow(c[0], c[1], c[2], c[3], text);
  glPopMatrix();
}

// One round's cell: points and the positions of its heats and race.
static void round_cell(const points_series* s, int first, int last, int rider, char* out, size_t size) {
  int run = s->events_completed;
  // Nothing of this round has been run, so there are no results to read.
  if (first >= run) {
    snprintf(out, size, "-");
    return;
  }
  if (last >= run) {  // only heats run so far
    // Results are counted from 0 and shown from 1: a first-heat result of 3 gives "- (4-)".
    snprintf(out, size, "- (%d-)", s->events[first].results[rider] + 1);
    return;
  }
  int points = 0;
  const series_event& e = s->events[last];
  if (e.ranking[rider] >= 0 && e.ranking[rider] < SERIES_POINTS) points = e.standings_points[e.ranking[rider]];
  // One heat with result 1, then a race won for 25 points, gives "25 (2-1)". With more than two
  // heats, the last two and the race are shown.
  int heats = last - first;
  if (heats == 0)
    snprintf(out, size, "%d (%d)", points, e.results[rider] + 1);
  else if (heats == 1)
    snprintf(out, size, "%d (%d-%d)", points, s->events[first].results[rider] + 1, e.results[rider] + 1);
  else
    snprintf(out, size, "%d (%d-%d-%d)", points, s->events[last - 2].results[rider] + 1,
             s->events[last - 1].results[rider] + 1, e.results[rider] + 1);
}

// Which heights of the current modelview show: a standings row at local
// height y covers y .. y + 1 of it. A series may hold a thousand events of
// 159 riders, so the page draws only the rows inside the view.
struct rows_in_view {
  float m[16];  // projection times modelview, column-major
  // Takes the matrices as they are at construction, so it has to be made after the table's scale
  // is set and before any row is translated; heights passed to any() are then in table units.
  rows_in_view() {
    float p[16], mv[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    for (int c = 0; c < 4; c++)
      for (int r = 0; r < 4; r++) {
        float sum = 0;
        // Both matrices are column-major, so row r of the projection is read with a stride of 4
        // and column c of the modelview in sequence.
        for (int k = 0; k < 4; k++) sum += p[k * 4 + r] * mv[c * 4 + k];
        m[c * 4 + r] = sum;
      }
  }
  // Some of local heights y0 .. y1 (x = 0) lies inside the view's height,
  // with a quarter of a row to spare for the text's shadow; a point behind
  // the eye counts as inside.
  bool any(float y0, float y1) const {
    y0 -= 0.25f;
    y1 += 0.25f;
    const float w0 = m[7] * y0 + m[15], w1 = m[7] * y1 + m[15];
    // Written as a negation so that a w that is not a number also keeps the row.
    if (!(w0 > 0) || !(w1 > 0)) return true;
    // After the division by w the visible heights run from -1 to 1.
    const float a = (m[5] * y0 + m[13]) / w0, b = (m[5] * y1 + m[13]) / w1;
    // Rejects only when both ends lie on the same side outside: -3 and 3 span the whole view and
    // are kept.
    return !(fminf(a, b) > 1 || fmaxf(a, b) < -1);
  }
};

// Sorts the riders, groups the events into rounds and draws blocks of 8 rounds. The modelview is
// left scaled and moved below the table, so the caller must restore it. The arrays have fixed
// sizes, so the series must respect SERIES_MAX_RIDERS and SERIES_MAX_EVENTS.
int menu_draw_standings(const points_series* s) {
  int R = s->robot_count;
  static standings_line lines[SERIES_MAX_RIDERS + 1];
  int totals[SERIES_MAX_RIDERS + 1], last_rank[SERIES_MAX_RIDERS + 1];
  menu_series_standings(s, totals, last_rank);
  for (int i = 0; i <= R; i++) lines[i] = standings_line{i, totals[i], last_rank[i]};
  sort_heap(lines, (size_t)R + 1, sizeof(standings_line), menu_compare_standings);
  // Rounds: [first event, closing event].
  static int round_first[SERIES_MAX_EVENTS], round_last[SERIES_MAX_EVENTS];
  int rounds = 0, first = 0;
  // If events 2 and 3 award points, the rounds are 0 to 2 and 3 to 3. Events after the last
  // closing one belong to no round and get no column.
  for (int e = 0; e < s->event_count; e++)
    if (closes_round(s->events[e])) {
      round_first[rounds] = first;
      round_last[rounds++] = e;
      first = e + 1;
    }
  const float white[4] = {1, 1, 1, 1}, own[4] = {0.75f, 0.75f, 1, 1};
  // At this scale the table's width of 57 equals 38 page units, the width of the title bar above
  // it.
  glScalef(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
  const rows_in_view view;
  int drawn = 0;
  // Each block: its header row at y, a row per rider below it, then half
  // a row of space before the next.
  float y = 0;
  // 20 rounds make blocks of 8, 8 and 4. The second condition draws one block even without rounds,
  // so riders and totals still appear.
  for (int block = 0; block * 8 < rounds || (block == 0 && rounds == 0); block++) {
    const float bottom = y - (float)(R + 1);
    // Testing the whole block first skips the loop over its riders when none of it shows.
    if (view.any(bottom, y + 1)) {
      char text[64];
      if (view.any(y, y + 1)) {
        glPushMatrix();
        glTranslatef(0, y, 0);
        ui_fill_rect(0, 0, 0, 0.5f, 0, 0, 57, 1);
        draw_text(0, white, "No.");
        draw_text(3, white, "Total");
        for (int k = 0; k < 8 && block * 8 + k < rounds; k++) {
          snprintf(text, sizeof text, "Rd %d", block * 8 + k + 1);
          draw_text(6 + 6 * k, white, text);
        }
        glPopMatrix();
        drawn++;
      }
      for (int l = 0; l <= R; l++) {
        const float row = y - (float)(l + 1);
        if (!view.any(row, row + 1)) continue;
        glPushMatrix();
        glTranslatef(0, row, 0);
        if (l & 1) ui_fill_rect(1, 1, 1, 0.25f, 0, 0, 57, 1);
        int rider = lines[l].rider;
        // Index R is the local rider, who has no entry in robots; the number comes from the
        // settings and is drawn in its own colour.
        if (rider < R) {
          snprintf(text, sizeof text, "%d", s->robots[rider]);
          draw_text(0, white, text);
        } else {
          draw_text(0, own, rider_settings.number.text ? rider_settings.number.text : "");
        }
        snprintf(text, sizeof text, "%d", lines[l].total);
        draw_text(3, white, text);
        for (int k = 0; k < 8 && block * 8 + k < rounds; k++) {
          round_cell(s, round_first[block * 8 + k], round_last[block * 8 + k], rider, text, sizeof text);
          draw_text(6 + 6 * k, white, text);
        }
        glPopMatrix();
        drawn++;
      }
    }
    // With 10 robots the first block ends at -11 and the next header starts at -12.5, its top at
    // -11.5, which leaves the half row of space.
    y = bottom - 1.5f;
    if (rounds == 0) break;
  }
  glTranslatef(0, y, 0);
  return drawn;
}

void menu_draw_series_event() {
  points_series* s = shown_series();
  ui_vec pen, scale;
  // Without a valid series the page still has its frame and buttons, under an empty title and with
  // no table.
  menu_begin_framed_page(s ? s->name : "", &event_back, &pen, &scale);
  draw_start_label(&event_enter, menu_row == 1, &pen, &scale, menu_button_width);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_button(&event_practice, menu_row == 2, &pen, &scale, menu_button_width, 0.0f);
  ui_move_pen(&pen, &scale, 0.0f, -MENU_ROW_PITCH);
  ui_draw_button(&event_reset, menu_row == 3, &pen, &scale, menu_button_width, 0.0f);
  if (s) {
    ui_move_pen(&pen, &scale, 2.333334f, -2.0f);
    // Names are cut at 900 characters, so the text with its fixed words fits the buffer.
    char text[1100];
    // Once all events are run there is no next event to index, so the heading changes to the final
    // standings.
    if (s->events_completed < s->event_count)
      snprintf(text, sizeof text, "Next Event: %.900s", s->events[s->events_completed].name);
    else
      snprintf(text, sizeof text, "%.900s Final Standings", s->name);
    ui_fill_rect(0, 0, 0, 0.5f, 0, 0, 38, 1);
    font_draw_text_centred_shadow(1, 1, 1, 1, 0, 38, text);
    glTranslatef(0, -1.5f, 0);
    menu_draw_standings(s);
  }
  ui_end_page();
}

void menu_series_event_key(int code) {
  menu_move_row(code, 3);
  points_series* s = shown_series();
  switch (menu_row) {
    case 0:
      if (ui_button_pressed(&event_back, code)) menu_open_page(MENU_SERIES_LIST_PAGE);
      return;
    case 1:
      // The series already being run cannot be entered a second time; in that case the code is
      // ignored.
      if (!s || current_series == selected_series || !menu_accept_code(code)) return;
      {
        // Copied before the start, so the values recorded below are those of the event that was
        // launched even if the start changes the originals.
        int series = selected_series, event = s->events_completed;
        menu_current_page = MENU_NO_PAGE;
        if (menu_start_series_event()) {
          current_series = series;
          current_event = event;
        }
      }
      return;
    case 2:
      // Practice runs the same event but leaves current_series and current_event alone.
      if (s && ui_button_pressed(&event_practice, code) && s->events_completed < s->event_count) {
        menu_current_page = MENU_NO_PAGE;
        menu_start_series_event();
      }
      return;
    case 3:
      if (s && ui_button_pressed(&event_reset, code)) {
        // Old results stay in the events, but the lineup, the totals and the round cells read them
        // only up to events_completed, so they no longer count.
        s->events_completed = 0;
        race_write_standings(s);
      }
      return;
  }
}

// ---- hit areas

static void menu_race_pages_init() {
  // Fills the rectangle lists once. The widgets are static or part of race_settings, so their
  // addresses stay valid while drawing updates the rectangles behind them.
  new_race_fill_rects();
  const widget_rect* tt[] = {&time_trial_back.rect, &time_trial_start.rect, &menu_track_choice.rect,
                             &race_settings.ghost_fade_distance.rect, &race_settings.time_trial_abort.rect, nullptr};
  memcpy(menu_time_trial_rects, tt, sizeof tt);
  int k = 0;
  menu_chooser_rects[k++] = &chooser_cancel.rect;
  menu_chooser_rects[k++] = &chooser_prev.rect;
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) menu_chooser_rects[k++] = &chooser_list.entries[i].rect;
  menu_chooser_rects[k++] = &chooser_next.rect;
  menu_chooser_rects[k] = nullptr;
  k = 0;
  // The order gives the row numbers: the mode choice is row 1, so the entries begin at 3 here and
  // at 2 in the other two lists.
  menu_playback_rects[k++] = &playback_back.rect;
  menu_playback_rects[k++] = &race_settings.playback_mode.rect;
  menu_playback_rects[k++] = &playback_prev.rect;
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) menu_playback_rects[k++] = &playback_list.entries[i].rect;
  menu_playback_rects[k++] = &playback_next.rect;
  menu_playback_rects[k] = nullptr;
  k = 0;
  menu_series_list_rects[k++] = &series_back.rect;
  menu_series_list_rects[k++] = &series_prev.rect;
  for (int i = 0; i < MENU_LIST_ENTRIES; i++) menu_series_list_rects[k++] = &series_entries.entries[i].rect;
  menu_series_list_rects[k++] = &series_next.rect;
  menu_series_list_rects[k] = nullptr;
  const widget_rect* ev[] = {&event_back.rect, &event_enter.rect, &event_practice.rect, &event_reset.rect, nullptr};
  memcpy(menu_series_event_rects, ev, sizeof ev);
}
// Initialising this constant runs the setup during static initialisation. The setup takes
// addresses and reads no values from other objects, so it does not depend on the order in which
// other files initialise theirs.
static const int race_pages_ready = (menu_race_pages_init(), 1);
