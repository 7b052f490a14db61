// The menu system: the page table with each page's drawing, key handler
// and hit areas, the backdrop, the shared page frame, the main page and
// the exit page. Owns the current page, its selected row and the flag that
// keeps the keys of one frame away from a page that frame opened.
// Rule: every change of page made by a handler goes through
// menu_open_page, so the row always starts at 0 on the new page.
#include "game/menu.h"

#include <GL/gl.h>

#include "core/font.h"
#include "game/game.h"
#include "game/scene_race.h"

int menu_current_page = MENU_NO_PAGE;
int menu_row = 0;
int menu_page_changed = 0;
menu_key_codes menu_keys;

void menu_bind_widget_keys() {
  ui_keys.left = menu_keys.left;
  ui_keys.right = menu_keys.right;
  ui_keys.enter = menu_keys.enter;
  ui_keys.keypad_enter = menu_keys.keypad_enter;
  ui_keys.mouse = menu_keys.cursor_left;
}

void menu_open_page(int page) {
  menu_current_page = page;
  menu_row = 0;
}

int menu_move_row(int code, int last_row) {
  int step = 0;
  if (menu_keys.down && code == menu_keys.down) step = 1;
  else if (menu_keys.up && code == menu_keys.up) step = -1;
  else return 0;
  int row = menu_row + step;
  menu_row = row < 0 ? 0 : (row > last_row ? last_row : row);
  return 1;
}

// ---- the backdrop and the page frame

static const float PAGE_ROW_PITCH = 1.0f + 3.0f * ui_border;

void menu_draw_backdrop() {
  float hw = view_half_extent[0], hh = view_half_extent[1];
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.2f, 0.2f, 0.2f, 0.5f);
  glBegin(GL_QUADS);
  glVertex3f(-hw, -hh, -1.0f);
  glVertex3f(hw, -hh, -1.0f);
  glVertex3f(hw, hh, -1.0f);
  glVertex3f(-hw, hh, -1.0f);
  glEnd();
  glTranslatef(hw, -hh, -1.0f);
  glScalef(hh / 16.0f, hh / 16.0f, hh / 16.0f);
  font_draw_text_right_shadow(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, "2011-09-28 snapshot");
  glPopMatrix();
}

// The frame of a page with a title and a Back button in row 0; the pen is
// left below the Back button. Ended with ui_end_page.
static void begin_framed_page(const char* title, widget_button* back, ui_vec* pen, ui_vec* scale) {
  menu_draw_backdrop();
  ui_begin_menu_page(32, 0.0f, -1.0f - ui_border, pen, scale);
  ui_draw_text_box(title, ui_colours.label.text, ui_colours.label.box, menu_button_width, 0.0f);
  ui_move_pen(pen, scale, 0.0f, -2.0f);
  ui_draw_button(back, menu_row == 0, pen, scale, menu_button_width, 0.0f);
  ui_move_pen(pen, scale, 0.0f, -PAGE_ROW_PITCH);
}

// ---- the main page

enum { MAIN_ROWS = 9, MAIN_QUIT_ROW = 8 };
static widget_button main_buttons[MAIN_ROWS] = {
    {"New Race", UI_NO_RECT},      {"Playback Race", UI_NO_RECT},        {"Points Series", UI_NO_RECT},
    {"Time Trial", UI_NO_RECT},    {"Multiplayer", UI_NO_RECT},          {"Bike Setup", UI_NO_RECT},
    {"Graphics/Sound Setup", UI_NO_RECT}, {"Customize Controls", UI_NO_RECT}, {"Quit", UI_NO_RECT}};
static const int main_targets[MAIN_ROWS] = {
    MENU_NEW_RACE_PAGE,   MENU_PLAYBACK_PAGE, MENU_SERIES_LIST_PAGE, MENU_TIME_TRIAL_PAGE, MENU_MULTIPLAYER_PAGE,
    MENU_BIKE_SETUP_PAGE, MENU_GRAPHICS_PAGE, MENU_CONTROLS_PAGE,    MENU_EXIT_PAGE};
static const widget_rect* const main_rects[MAIN_ROWS + 1] = {
    &main_buttons[0].rect, &main_buttons[1].rect, &main_buttons[2].rect, &main_buttons[3].rect, &main_buttons[4].rect,
    &main_buttons[5].rect, &main_buttons[6].rect, &main_buttons[7].rect, &main_buttons[8].rect, nullptr};

void menu_draw_main() {
  menu_draw_backdrop();
  ui_vec pen, scale;
  ui_begin_menu_page(32, 0.0f, -4.5f, &pen, &scale);
  for (int i = 0; i < MAIN_ROWS; i++) {
    ui_draw_button(&main_buttons[i], menu_row == i, &pen, &scale, menu_button_width, 0.0f);
    ui_move_pen(&pen, &scale, 0.0f, -PAGE_ROW_PITCH);
  }
  ui_end_page();

  float alpha = (float)(10.0 - game_clock);
  alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
  if (alpha <= 0.0f) return;
  float page_width = 40.0f * view_half_extent[0] / view_half_extent[1];
  ui_begin_page(40);
  glTranslatef(0.0f, -37.0f, 0.0f);
  font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, 0.0f, page_width,
                                "Although this software depicts real objects and places, it is not");
  glTranslatef(0.0f, -1.0f, 0.0f);
  font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, alpha, 0.0f, page_width,
                                "endorsed by or affiliated with any of the subjects depicted.");
  ui_end_page();
}

void menu_main_key(int code) {
  menu_move_row(code, MAIN_ROWS - 1);
  int row = menu_row;
  if (!ui_button_pressed(&main_buttons[row], code)) return;
  menu_open_page(main_targets[row]);
  // The character that comes with the Enter key must not end the game.
  if (row == MAIN_QUIT_ROW) menu_page_changed = 1;
}

// ---- the pages the main page opens
// Each shows the shared frame (title and the Back button in row 0); the
// page's own rows are not built yet, so Back is the only row.

struct framed_page {
  int id;
  const char* title;
  widget_button back;
  const widget_rect* rects[2];
};
static framed_page framed_pages[] = {
    {MENU_NEW_RACE_PAGE, "New Race", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_PLAYBACK_PAGE, "Playback Race", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_SERIES_LIST_PAGE, "Points Series", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_TIME_TRIAL_PAGE, "Time Trial", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_BIKE_SETUP_PAGE, "Bike Setup", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_CONTROLS_PAGE, "Customize Controls", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_GRAPHICS_PAGE, "Graphics/Sound Setup", {"Back to Main Menu", UI_NO_RECT}, {}},
    {MENU_MULTIPLAYER_PAGE, "Multiplayer", {"Back to Main Menu", UI_NO_RECT}, {}},
};

static framed_page* current_framed_page() {
  for (framed_page& p : framed_pages)
    if (p.id == menu_current_page) return &p;
  return nullptr;
}

static void draw_framed_page() {
  framed_page* p = current_framed_page();
  if (!p) return;
  ui_vec pen, scale;
  begin_framed_page(p->title, &p->back, &pen, &scale);
  ui_end_page();
}

static void framed_page_key(int code) {
  framed_page* p = current_framed_page();
  if (!p) return;
  menu_move_row(code, 0);
  if (menu_row == 0 && ui_button_pressed(&p->back, code)) menu_open_page(MENU_MAIN_PAGE);
}

// ---- the console page: darkened; its log, input line and commands are
// not built yet, and no code does anything.

static const widget_rect* const no_rects[1] = {nullptr};
static void draw_console_page() { menu_draw_backdrop(); }
static void console_page_key(int code) { (void)code; }

// ---- the exit page

static void draw_exit_page() {
  menu_draw_backdrop();
  ui_vec pen, scale;
  ui_begin_menu_page(25, 16.666666f, -10.0f, &pen, &scale);
  font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, -12.5f, 12.5f, "Gravelrun");
  glTranslatef(0.0f, -4.0f, 0.0f);
  font_draw_text_centred_shadow(1.0f, 1.0f, 1.0f, 1.0f, -12.5f, 12.5f, "Press any key to exit or ESC to keep playing");
  ui_end_page();
}

// Esc never arrives here: the frame loop closes the menu with it.
static void exit_page_key(int code) {
  (void)code;
  quit_requested = 1;
}

// ---- the page table

static menu_page framed(int id) {
  for (framed_page& p : framed_pages)
    if (p.id == id) {
      p.rects[0] = &p.back.rect;
      p.rects[1] = nullptr;
      return menu_page{draw_framed_page, framed_page_key, p.rects};
    }
  return menu_page{nullptr, nullptr, nullptr};
}

menu_page menu_pages[MENU_PAGE_COUNT] = {
    {menu_draw_main, menu_main_key, main_rects},
    framed(MENU_NEW_RACE_PAGE),
    {},
    framed(MENU_PLAYBACK_PAGE),
    framed(MENU_SERIES_LIST_PAGE),
    {},
    framed(MENU_TIME_TRIAL_PAGE),
    framed(MENU_BIKE_SETUP_PAGE),
    {},
    {},
    framed(MENU_CONTROLS_PAGE),
    framed(MENU_GRAPHICS_PAGE),
    {},
    framed(MENU_MULTIPLAYER_PAGE),
    {},
    {},
    {draw_console_page, console_page_key, no_rects},
    {},
    {draw_exit_page, exit_page_key, nullptr},
};

static const menu_page* current_page() {
  if (menu_current_page < 0 || menu_current_page >= MENU_PAGE_COUNT) return nullptr;
  return &menu_pages[menu_current_page];
}

void menu_draw() {
  const menu_page* p = current_page();
  if (p && p->draw) p->draw();
}

void menu_key(int code) {
  if (menu_page_changed) return;
  const menu_page* p = current_page();
  if (p && p->key) p->key(code);
}

const widget_rect* const* menu_current_rects() {
  const menu_page* p = current_page();
  return p ? p->rects : nullptr;
}
