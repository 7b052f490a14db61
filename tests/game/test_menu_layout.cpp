// Where the setup pages put their rows and boxes, read back from what they
// recorded and drew in an offscreen window of 30 pixels per page unit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/ui.h"
#include "game/frame_loop.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/race.h"
#include "game/scene.h"
#include "tests/core/gl_test_context.h"

namespace {

const int W = 1280, H = 960;
const float UNIT = 30.0f;  // pixels per page unit of a 32-line page

// The sum of a pixel's channels in window coordinates (y down).
int brightness_at(int x, int y) {
  unsigned char rgb[3];
  gl_test::read_pixel(x, H - 1 - y, rgb);
  return rgb[0] + rgb[1] + rgb[2];
}

int layout_checks() {
  if (!gl_test::open_context(W, H)) return 1;
  window_width = W;
  window_height = H;
  scene_set_projection(W, H);

  // Suspension and Gearing: a plain row from the Back button to the first
  // fork slider, half a row more before the shock, the sprockets, the
  // rider springs and the mass distribution.
  menu_open_page(MENU_SUSPENSION_PAGE);
  menu_draw();
  const widget_rect* const* rects = menu_current_rects();
  const float pitch = MENU_ROW_PITCH * UNIT;
  for (int row = 1; row <= 16; row++) {
    const int gap = row == 6 || row == 10 || row == 12 || row == 16;
    const float want = gap ? 1.5f * pitch : pitch;
    const int got = rects[row]->y0 - rects[row - 1]->y0;
    if (std::abs(got - want) > 1.0f) {
      fprintf(stderr, "row %d is %d pixels below row %d, not %.2f\n", row, got, row - 1, want);
      return 10 + row;
    }
  }
  menu_open_page(MENU_NO_PAGE);

  // A binding row on black: the value box ends at the row's width.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ui_vec pen, scale;
  ui_begin_menu_page(32, 0.0f, 0.0f, &pen, &scale);
  ui_move_pen(&pen, &scale, 0.0f, -3.0f);
  widget_key_binding binding = {"", "", 0, nullptr, nullptr, 0, 0, UI_NO_RECT};
  const float width = 41.99667f;
  menu_draw_binding_row(&binding, 0, &pen, &scale, width, 0.0f, 0.25f);
  ui_end_page();
  const int y = (binding.rect.y0 + binding.rect.y1) / 2;
  const int end = (int)((pen.x + width) * UNIT);
  if (brightness_at(end - 2, y) == 0) return 2;  // inside the value box
  if (brightness_at(end + 2, y) != 0) return 3;  // beyond the row
  if (glGetError() != GL_NO_ERROR) return 4;
  return 0;
}


// The standings of a series page draw only the rows that show: a series
// of 1000 events (every one a round: 125 blocks) and 158 robots draws what
// fits the window, and a small series every row it has.
int standings_checks() {
  if (!gl_test::open_context(W, H)) return 1;
  window_width = W;
  window_height = H;
  scene_set_projection(W, H);
  struct {
    int robots, events, most, least;
  } const cases[] = {{158, 1000, 60, 20}, {3, 2, 5, 5}};
  for (const auto& c : cases) {
    std::vector<series_event> events((size_t)c.events);
    for (series_event& e : events) {
      e = series_event{};
      e.name = "Round";
      e.standings_points[0] = 25;
    }
    points_series s = {};
    s.name = "Cup";
    s.event_count = c.events;
    s.events = events.data();
    s.events_completed = c.events / 2;
    s.robot_count = c.robots;
    for (int i = 0; i < c.robots; i++) s.robots[i] = i + 1;
    ui_vec pen, scale;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ui_begin_menu_page(32, 0.0f, -1.0f, &pen, &scale);
    glTranslatef(2.333334f, -10.0f, 0);
    const int drawn = menu_draw_standings(&s);
    ui_end_page();
    if (drawn > c.most || drawn < c.least) {
      fprintf(stderr, "%d robots, %d events: %d rows drawn\n", c.robots, c.events, drawn);
      return 2;
    }
    // The long table runs on to the window's bottom edge: no row that
    // shows was left out.
    if (c.robots > 100) {
      int lit = 0;
      for (int y = H - 12; y < H; y++)
        for (int x = 0; x < W / 2; x += 4) lit += brightness_at(x, y) > 0;
      if (lit == 0) return 4;
    }
  }
  return glGetError() == GL_NO_ERROR ? 0 : 3;
}

}  // namespace

TEST(MenuLayout, SuspensionGroupsAndTheBindingValueBox) { GL_TEST_IN_CHILD(layout_checks); }

TEST(MenuLayout, StandingsDrawOnlyTheRowsInView) { GL_TEST_IN_CHILD(standings_checks); }
