// The pages of the menus beyond the shared frame: the race pages, the setup
// pages and the console, with the helpers they share.
#pragma once
#include "core/ui.h"

struct points_series;

constexpr float MENU_ROW_PITCH = 1.0f + 3.0f * ui_border;
enum { MENU_LIST_ENTRIES = 20 };

// The shared frame: backdrop, the page begun, the title and the Back
// button of row 0; the pen is left one row below it. Ended with
// ui_end_page.
void menu_begin_framed_page(const char* title, widget_button* back, ui_vec* pen, ui_vec* scale);
// The codes that open a list chooser or start something: Enter, Keypad
// Enter, the cursor-left button or space.
int menu_accept_code(int code);

// A page of 20 entries of a long list; an entry without a label ends it.
struct menu_paged_list {
  int page;
  widget_button entries[MENU_LIST_ENTRIES];
};
int menu_list_pages(int count);
// The page clamped to the list's pages and its 20 labels.
void menu_list_fill(menu_paged_list* list, const char* const* items, int count, int page);
int menu_list_entry_count(const menu_paged_list* list);

// ---- race pages
extern widget_choice menu_track_choice;  // the index is selected_track
extern const widget_rect* menu_new_race_rects[];
extern const widget_rect* menu_chooser_rects[];
extern const widget_rect* menu_time_trial_rects[];
extern const widget_rect* menu_playback_rects[];
extern const widget_rect* menu_series_list_rects[];
extern const widget_rect* menu_series_event_rects[];
void menu_draw_new_race();
void menu_draw_chooser();
void menu_draw_playback();
void menu_draw_series_list();
void menu_draw_series_event();
void menu_draw_time_trial();
void menu_new_race_key(int code);
void menu_chooser_key(int code);
void menu_playback_key(int code);
void menu_series_list_key(int code);
void menu_series_event_key(int code);
void menu_time_trial_key(int code);
// Opens the list chooser on a choice, returning to the current page.
void menu_open_chooser(widget_choice* target, const char* title);
// The starts of the race pages; 1 when a race was started.
int menu_start_new_race();
int menu_start_time_trial();
int menu_start_playback(int replay_index);
int menu_start_series_event();
// Entry i moves to (i + by) mod 160, floored.
void menu_rotate_lineup(int* lineup, int by);
// The gates a series event fills, in the order riders take them; their count.
int menu_series_gate_order(int robots, int order[40]);
void menu_series_lineup(const points_series* s, int lineup[160]);
// Each series rider's total of the rounds run and rank in the latest one.
void menu_series_standings(const points_series* s, int* totals, int* last_rank);
int menu_compare_standings(const void* a, const void* b);
// The standings table of a series page at the current pen, only the rows
// inside the view; the rows drawn (block headers and rider lines).
int menu_draw_standings(const points_series* s);

// ---- setup pages
extern const widget_rect* menu_bike_setup_rects[];
extern const widget_rect* menu_suspension_rects[];
extern const widget_rect* menu_stability_rects[];
extern const widget_rect* menu_controls_rects[];
extern const widget_rect* menu_graphics_rects[];
extern const widget_rect* menu_advanced_graphics_rects[];
extern const widget_rect* menu_multiplayer_rects[];
void menu_draw_bike_setup();
void menu_draw_suspension();
void menu_draw_stability();
void menu_draw_controls();
void menu_draw_graphics();
void menu_draw_advanced_graphics();
void menu_draw_multiplayer();
void menu_bike_setup_key(int code);
void menu_suspension_key(int code);
void menu_stability_key(int code);
void menu_controls_key(int code);
void menu_graphics_key(int code);
void menu_advanced_graphics_key(int code);
void menu_multiplayer_key(int code);
void menu_draw_binding_row(widget_key_binding* binding, int selected, const ui_vec* pen, const ui_vec* scale,
                           float width, float alignment, float split);
void menu_begin_axis_capture(widget_key_binding* binding);
// The Server history position Page Up and Page Down browse (-1: none).
extern int server_history_index;
// The text the next connection goes to (connect_address points at it).
extern char connect_text[128];

// ---- the console page
extern const widget_rect* menu_console_rects[];
void menu_draw_console_page();
void console_input(int code);
