// The menu pages: the page shown, its selected row, key routing into the
// page and the pages' hit areas for the mouse.
#pragma once
#include "core/ui.h"

enum menu_page_id {
  MENU_NO_PAGE = -1,
  MENU_MAIN_PAGE = 0,
  MENU_NEW_RACE_PAGE = 1,
  MENU_CHOOSER_PAGE = 2,
  MENU_PLAYBACK_PAGE = 3,
  MENU_SERIES_LIST_PAGE = 4,
  MENU_SERIES_EVENT_PAGE = 5,
  MENU_TIME_TRIAL_PAGE = 6,
  MENU_BIKE_SETUP_PAGE = 7,
  MENU_SUSPENSION_PAGE = 8,
  MENU_STABILITY_PAGE = 9,
  MENU_CONTROLS_PAGE = 10,
  MENU_GRAPHICS_PAGE = 11,
  MENU_ADVANCED_GRAPHICS_PAGE = 12,
  MENU_MULTIPLAYER_PAGE = 13,
  MENU_CONSOLE_PAGE = 16,
  MENU_EXIT_PAGE = 18,
  MENU_PAGE_COUNT = 19
};
enum { MENU_DRAG_CODE = UI_DRAG_CODE };

extern int menu_current_page;  // MENU_NO_PAGE while the menu is closed
extern int menu_row;
extern int menu_page_changed;  // while set, menu_key ignores every code
constexpr float menu_button_width = 15.0f;

// The interface keys the pages compare codes with, bound by name at start-up.
struct menu_key_codes {
  int up, down, left, right, enter, keypad_enter, esc, pause, cursor_left, cursor_right, page_up, page_down;
};
extern menu_key_codes menu_keys;
// Hands the widget keys among them to the widget toolkit.
void menu_bind_widget_keys();

// One page: its drawing, its key handler and its widgets' rectangles in row
// order (null-terminated; none for a page without hover).
struct menu_page {
  void (*draw)();
  void (*key)(int code);
  const widget_rect* const* rects;
};
extern menu_page menu_pages[MENU_PAGE_COUNT];

void menu_draw();
void menu_key(int code);
void menu_draw_backdrop();
// The current page's rectangle list, or none.
const widget_rect* const* menu_current_rects();
// Up and Down move menu_row within 0..last_row; 1 when the code was one of them.
int menu_move_row(int code, int last_row);
// Opens a page at row 0.
void menu_open_page(int page);
