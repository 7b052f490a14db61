// The menu pages: row movement and dispatch, and the widgets and pages
// driven through a real window under Xvfb with xdotool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/texture.h"
#include "core/vfs.h"
#include "game/frame_loop.h"
#include "tests/game/frame_steps.h"
#include "game/game.h"
#include "game/menu.h"
#include "platform/norl.h"
#include "../platform/xvfb.h"
#include "../test_files.h"

using namespace xvfb_test;

namespace {

const int UP = 0x1148, DOWN = 0x1150, ENTER = 0x101C;

// Known interface keys and a closed menu, put back afterwards.
class MenuKeys : public ::testing::Test {
 protected:
  menu_key_codes saved;
  ui_key_codes saved_ui;
  void SetUp() override {
    saved = menu_keys;
    saved_ui = ui_keys;
    menu_keys = menu_key_codes{};
    menu_keys.up = UP;
    menu_keys.down = DOWN;
    menu_keys.enter = ENTER;
    menu_keys.cursor_left = NORL_MOUSE_LEFT;
    menu_bind_widget_keys();
    quit_requested = 0;
    menu_page_changed = 0;
  }
  void TearDown() override {
    menu_keys = saved;
    ui_keys = saved_ui;
    menu_open_page(MENU_NO_PAGE);
    menu_page_changed = 0;
    quit_requested = 0;
  }
};

}  // namespace

TEST_F(MenuKeys, RowsClampAndEveryMainButtonOpensItsPage) {
  menu_open_page(MENU_MAIN_PAGE);
  menu_key(UP);
  EXPECT_EQ(0, menu_row);
  for (int i = 0; i < 12; i++) menu_key(DOWN);
  EXPECT_EQ(8, menu_row);

  const int targets[9] = {MENU_NEW_RACE_PAGE,   MENU_PLAYBACK_PAGE, MENU_SERIES_LIST_PAGE,
                          MENU_TIME_TRIAL_PAGE, MENU_MULTIPLAYER_PAGE, MENU_BIKE_SETUP_PAGE,
                          MENU_GRAPHICS_PAGE,   MENU_CONTROLS_PAGE, MENU_EXIT_PAGE};
  for (int row = 0; row < 8; row++) {
    menu_open_page(MENU_MAIN_PAGE);
    for (int i = 0; i < row; i++) menu_key(DOWN);
    menu_key(' ');
    EXPECT_EQ(targets[row], menu_current_page) << row;
    EXPECT_EQ(0, menu_row) << row;
    EXPECT_EQ(0, menu_page_changed) << row;
    ASSERT_NE(nullptr, menu_current_rects()) << row;  // hover finds the Back button
    menu_key(ENTER);
    EXPECT_EQ(MENU_MAIN_PAGE, menu_current_page) << row;
  }
  EXPECT_EQ(0, quit_requested);
}

TEST_F(MenuKeys, QuitKeepsTheRestOfTheFrameFromTheExitPage) {
  menu_open_page(MENU_MAIN_PAGE);
  for (int i = 0; i < 8; i++) menu_key(DOWN);
  menu_key(ENTER);
  EXPECT_EQ(MENU_EXIT_PAGE, menu_current_page);
  EXPECT_EQ(1, menu_page_changed);
  menu_key(13);  // the character that comes with Enter
  EXPECT_EQ(0, quit_requested);
  EXPECT_EQ(nullptr, menu_current_rects());  // no hover on the exit page
  menu_page_changed = 0;  // the next frame
  menu_key('q');
  EXPECT_EQ(1, quit_requested);
}

TEST_F(MenuKeys, NoPageOrAnUnknownPageTakesNothing) {
  for (int page : {(int)MENU_NO_PAGE, 14, 15, 17, (int)MENU_PAGE_COUNT, 1000}) {
    menu_current_page = page;
    menu_row = 3;
    menu_key(DOWN);
    menu_key(ENTER);
    menu_draw();  // draws nothing, so needs no GL
    EXPECT_EQ(page, menu_current_page) << page;
    EXPECT_EQ(3, menu_row) << page;
    EXPECT_EQ(nullptr, menu_current_rects()) << page;
  }
  EXPECT_EQ(0, quit_requested);
}

// ---- under Xvfb

namespace {

// A page of one slider, for the clicks and drags of the real window.
widget_slider test_slider{"Test", 50, 5, 0, 100, UI_NO_RECT, -1, -1};
const widget_rect* const test_rects[] = {&test_slider.rect, nullptr};
void draw_test_page() {
  ui_vec pen, scale;
  ui_begin_menu_page(32, 0.0f, -1.0f - ui_border, &pen, &scale);
  ui_draw_slider(&test_slider, 1, &pen, &scale, 41.99667f, 0.0f, 0.5f);
  ui_end_page();
}
void test_page_key(int code) { ui_slider_input(&test_slider, code); }
const int TEST_PAGE = 14;

// A row's middle on the main page of a 640 x 480 window: 15 pixels per
// page unit, the first button's top at 4.5 units, 1.375 units a row.
int main_row_y(int row) { return (int)((4.5 + 1.375 * row - 0.5) * 15); }

int widget_child() {
  xvfb_server x;
  if (!x.start()) return 2;
  setenv("SDL_VIDEODRIVER", "x11", 1);
  gl_window = norl_open_gl_window("Gravelrun", 640, 480, 24, 0, 16, 0, 0);
  if (!gl_window) return 3;
  tex_set_gl_ready(1);
  game_bind_inputs();
  game_frame_loop_reset(&frame_loop, nullptr);
  std::string id = window_id("Gravelrun");
  if (id.empty() || xdotool("windowfocus --sync " + id) != 0) return 4;
  menu_open_page(MENU_MAIN_PAGE);
  run_frames(0.3);

  int failures = 0;
  // Hover follows the mouse from row to row.
  for (int row : {3, 6, 0, 8}) {
    xdotool("mousemove --window " + id + " 100 " + std::to_string(main_row_y(row)));
    if (!settle([&] { return menu_row == row; }, 20)) {
      fprintf(stderr, "hover: row %d, wanted %d (cursor %d %d)\n", menu_row, row, cursor_x, cursor_y);
      failures++;
    }
  }
  // Off the buttons the row stays.
  xdotool("mousemove --window " + id + " 400 " + std::to_string(main_row_y(2)));
  run_frames(0.3);
  if (menu_row != 8) {
    fprintf(stderr, "hover off the buttons: row %d\n", menu_row);
    failures++;
  }

  menu_pages[TEST_PAGE] = menu_page{draw_test_page, test_page_key, test_rects};
  menu_open_page(TEST_PAGE);
  run_frames(0.2);
  int x0 = test_slider.track_x0, x1 = test_slider.track_x1;
  int y = (test_slider.rect.y0 + test_slider.rect.y1) / 2;
  if (x1 - x0 < 30) {
    fprintf(stderr, "track %d..%d\n", x0, x1);
    return 10 + failures + 1;
  }
  // A click a third of the way along: 33.3 rounded to the step of 5. The
  // cursor is read once a frame, so the click comes once the move is seen.
  xdotool("mousemove --window " + id + " " + std::to_string(x0 + (x1 - x0) / 3) + " " + std::to_string(y));
  settle([&] { return cursor_x == x0 + (x1 - x0) / 3; }, 20);
  xdotool("click 1");
  if (!settle([] { return test_slider.value == 35; }, 20)) {
    fprintf(stderr, "click: %f\n", test_slider.value);
    failures++;
  }
  // Moving with the button held sends the drag code: two thirds gives 65.
  xdotool("mousedown 1");
  run_frames(0.2);
  xdotool("mousemove --window " + id + " " + std::to_string(x0 + 2 * (x1 - x0) / 3) + " " + std::to_string(y));
  if (!settle([] { return test_slider.value == 65; }, 20)) {
    fprintf(stderr, "drag: %f\n", test_slider.value);
    failures++;
  }
  xdotool("mouseup 1");
  run_frames(0.2);

  game_close_inputs();
  norl_close_gl_window(gl_window);
  gl_window = nullptr;
  return failures ? 10 + failures : 0;
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The exit status of the game, or -1 when it has not ended in ten seconds.
int wait_exit(pid_t pid) {
  for (int i = 0; i < 1000; i++) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  return -1;
}

int game_child() {
  xvfb_server x;
  if (!x.start()) return 2;
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  if (!tmp) return 3;
  std::string home = std::string(tmp) + "/game_home", xdg = std::string(tmp) + "/game_xdg";
  std::string folder = xdg + "/Gravelrun/";
  vfs_make_dirs(folder.c_str());
  vfs_make_dirs((home + "/").c_str());
  FILE* f = fopen((folder + "config").c_str(), "wb");
  if (!f) return 4;
  fputs("video_mode=Windowed\r\nxres=640\r\nyres=480\r\nlaps=7\r\n", f);
  fclose(f);

  std::string env_kv = std::string("KV_HOME=") + GRAVELRUN_GAME_DIR, env_home = "HOME=" + home;
  std::string env_xdg = "XDG_DATA_HOME=" + xdg, env_log = std::string("NORL_LOGFILE=") + tmp + "/game_log.txt";
  std::string env_display = std::string("DISPLAY=") + getenv("DISPLAY");
  const char* envp[] = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "CI=true", env_display.c_str(),
                        env_kv.c_str(),        env_home.c_str(),        env_xdg.c_str(), env_log.c_str(), nullptr};
  const char* argv[] = {GRAVELRUN_EXE, "--lock-fps", "60", "--nosound", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, GRAVELRUN_EXE, &fa, nullptr, (char**)argv, (char**)envp) != 0) return 5;
  posix_spawn_file_actions_destroy(&fa);

  int failures = 0;
  auto step = [&](const std::string& args) {
    xdotool(args);
    usleep(400000);
  };
  std::string id = window_id("Gravelrun");
  if (id.empty() || xdotool("windowfocus --sync " + id) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 6;
  }
  usleep(500000);
  // The Quit row by keyboard: the exit page; Esc there closes the menu and
  // the game goes on; Esc opens the main page again at row 0.
  step("key --delay 60 Down Down Down Down Down Down Down Down Return");
  step("key Escape");
  if (!alive(pid)) {
    fprintf(stderr, "Esc on the exit page ended the game\n");
    return 7;
  }
  step("key Escape");
  // The Quit row by the mouse: hover selects it, a click opens the exit
  // page, and any key there ends the game in order.
  // The cursor is read once a frame: the click waits until the move is seen.
  step("mousemove --window " + id + " 100 " + std::to_string(main_row_y(8)));
  usleep(600000);
  step("click 1");
  if (!alive(pid)) {
    fprintf(stderr, "the click ended the game\n");
    return 8;
  }
  xdotool("key a");
  int code = wait_exit(pid);
  if (code != 0) {
    fprintf(stderr, "exit code %d\n", code);
    if (code < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return 9;
  }
  // The file read at start-up is written at exit, in its own form.
  std::string text = read_file(folder + "config");
  if (text.find("\nlaps=7.000000\n") == std::string::npos || text.find("\nvideo_mode=Windowed\n") == std::string::npos ||
      text.find("xres=640\nyres=480\n") != 0) {
    fprintf(stderr, "config:\n%s\n", text.c_str());
    failures++;
  }
  if (!temporaries_in(folder).empty()) {
    fprintf(stderr, "the temporary file stayed\n");
    failures++;
  }
  return failures ? 10 + failures : 0;
}

}  // namespace

TEST(MenuWindow, HoverClicksAndDragsThroughTheRealWindow) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(exit(widget_child()), ::testing::ExitedWithCode(0), "");
}

TEST(MenuWindow, TheGameStartsOnTheMainPageAndItsExitPageQuits) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(exit(game_child()), ::testing::ExitedWithCode(0), "");
}
