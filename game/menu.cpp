// The menu pages.
#include "game/menu.h"

int menu_current_page = MENU_NO_PAGE;
int menu_row = 0;
int menu_page_changed = 0;
menu_key_codes menu_keys;

// No page has widgets yet: nothing is drawn, no key changes anything and
// no row lies under the cursor.
void menu_draw() {}
void menu_key(int code) { (void)code; }
int menu_row_under_mouse(int x, int y) {
  (void)x;
  (void)y;
  return -1;
}
