// The menu pages: the page shown, its selected row and key routing.
#pragma once

enum { MENU_NO_PAGE = -1, MENU_MAIN_PAGE = 0, MENU_CONSOLE_PAGE = 16, MENU_EXIT_PAGE = 18, MENU_DRAG_CODE = 0x10 };

extern int menu_current_page;  // MENU_NO_PAGE while the menu is closed
extern int menu_row;
extern int menu_page_changed;  // while set, menu_key ignores every code

// The interface keys the pages compare codes with, bound by name at start-up.
struct menu_key_codes {
  int up, down, left, right, enter, keypad_enter, esc, pause, cursor_left, cursor_right, page_up, page_down;
};
extern menu_key_codes menu_keys;

void menu_draw();
void menu_key(int code);
// The row of the current page under the cursor (client pixels), or -1.
int menu_row_under_mouse(int x, int y);
