// The GL window on the offscreen driver (Mesa EGL) and real X input under
// Xvfb through xdotool.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/norl_internal.h"
#include "platform/window_modes.h"
#include "xvfb.h"


namespace {

using namespace xvfb_test;

std::string log_text() {
  const char* path = getenv("NORL_LOGFILE");
  std::ifstream f(path ? path : "");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(DisplayModes, FullscreenChoosesTheLeastExcessAboveTheRequest) {
  const norl_display_mode modes[] = {{640, 480, 32}, {800, 600, 32}, {1024, 768, 32}, {800, 600, 16}, {0, 0, 0}};
  struct row {
    int w, h, want_w, want_h;
  } rows[] = {
      {700, 500, 800, 600},    {640, 480, 640, 480},   {1024, 768, 1024, 768},
      {1600, 1200, 1280, 1024}, {0, 480, 1280, 1024},   {641, 100, 800, 600},
  };
  for (const row& r : rows) {
    int w = -1, h = -1;
    norl_choose_fullscreen_size(modes, 1280, 1024, r.w, r.h, &w, &h);
    EXPECT_EQ(r.want_w, w) << r.w << "x" << r.h;
    EXPECT_EQ(r.want_h, h) << r.w << "x" << r.h;
  }
  int w, h;
  norl_choose_fullscreen_size(nullptr, 1280, 1024, 640, 480, &w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_TRUE(norl_mode_listed(modes, 4, 800, 600, 16));
  EXPECT_FALSE(norl_mode_listed(modes, 4, 800, 600, 24));
}

TEST(DisplayModes, ListHasNoRepeatsAndEnds) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const norl_display_mode* m = norl_display_modes();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(m, norl_display_modes());
  int n = 0;
  for (; m[n].width || m[n].height || m[n].bits; n++) {
    EXPECT_FALSE(norl_mode_listed(m, n, m[n].width, m[n].height, m[n].bits)) << n;
    EXPECT_TRUE(m[n].bits == 8 || m[n].bits == 15 || m[n].bits == 16 || m[n].bits == 24 || m[n].bits == 32);
  }
}

struct offscreen_window {
  norl_window* w;
  explicit offscreen_window(int flags = 24) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    w = norl_open_gl_window("Gravelrun", 96, 64, flags, 0, 16, 0, 0);
  }
  ~offscreen_window() { norl_close_gl_window(w); }
};

TEST(GlWindow, CompatibilityContextAndTheFrameBracket) {
  offscreen_window o;
  ASSERT_NE(nullptr, o.w);
  std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("Choosing pixel format\n"));
  EXPECT_NE(std::string::npos, log.find("Creating OpenGL context\n"));
  EXPECT_NE(std::string::npos, log.find("Creating window\n"));
  // SDL chooses the format as it makes the window, so the choice is told
  // after "Creating window".
  const size_t made = log.rfind("Creating window\n"), chosen = log.rfind("Choosing pixel format\n"),
               set = log.rfind("Setting pixel format "), context = log.rfind("Creating OpenGL context\n");
  EXPECT_LT(made, chosen);
  EXPECT_LT(chosen, set);
  EXPECT_LT(set, context);

  norl_frame* f = norl_begin_frame(o.w);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(96, f->width);
  EXPECT_EQ(64, f->height);
  ASSERT_NE(nullptr, glGetString(GL_VERSION));
  // Fixed-function drawing needs the compatibility profile.
  while (glGetError() != GL_NO_ERROR) {
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0);
  glVertex2f(-1, -1);
  glVertex2f(-0.9f, -1);
  glVertex2f(-1, -0.9f);
  glEnd();
  EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
  unsigned char px[3] = {0, 0, 0};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(48, 32, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(50, px[0]);
  EXPECT_EQ(153, px[1]);
  EXPECT_EQ(204, px[2]);

  // A loading screen may begin a frame inside a frame.
  norl_frame* inner = norl_begin_frame(o.w);
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(1, norl_end_frame(o.w));
  EXPECT_EQ(1, norl_end_frame(o.w));
  // Balanced again: the next frame begins and ends normally.
  ASSERT_NE(nullptr, norl_begin_frame(o.w));
  EXPECT_EQ(1, norl_end_frame(o.w));
}

TEST(GlWindow, SwitchRequestsAndAWindowWithoutContext) {
  offscreen_window fixed(24 | NORL_WINDOW_FIXED);
  ASSERT_NE(nullptr, fixed.w);
  EXPECT_EQ(0, norl_switch_display_mode(fixed.w, 32768, 100, NORL_WINDOW_FULLSCREEN));
  EXPECT_EQ(0, norl_switch_display_mode(fixed.w, -1, 100, 0));
  EXPECT_EQ(1, norl_switch_display_mode(fixed.w, 640, 480, NORL_WINDOW_FULLSCREEN));
  norl_pump_messages(fixed.w);
  EXPECT_EQ(0, fixed.w->fullscreen);
  EXPECT_EQ(0, fixed.w->suspended);

  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  norl_window* plain = norl_open_window("plain", 32, 32, 0);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(nullptr, norl_begin_frame(plain));
  EXPECT_EQ(0, norl_end_frame(plain));
  norl_close_window(plain);
}

TEST(GlWindow, AFailedSwapEndsTheFrameWithZero) {
  offscreen_window o;
  ASSERT_NE(nullptr, o.w);
  ASSERT_NE(nullptr, norl_begin_frame(o.w));
  // No context current: the swap cannot happen.
  SDL_GL_MakeCurrent(o.w->native, nullptr);
  EXPECT_EQ(0, norl_end_frame(o.w));
  EXPECT_NE(std::string::npos, log_text().find("Swap failed ("));
  SDL_GL_MakeCurrent(o.w->native, o.w->gl->context);
  ASSERT_NE(nullptr, norl_begin_frame(o.w));
  EXPECT_EQ(1, norl_end_frame(o.w));
}

TEST(GlWindow, AnImpossiblePixelFormatIsToldAsSuch) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const size_t before = log_text().size();
  // No driver offers a 64-bit depth buffer.
  EXPECT_EQ(nullptr, norl_open_gl_window("Gravelrun", 96, 64, 24, 0, 64, 0, 0));
  std::string log = log_text().substr(before);
  EXPECT_NE(std::string::npos, log.find("No suitable pixel formats found\n"));
  EXPECT_EQ(std::string::npos, log.find("Can't create window!"));
}

// A move or resize without a mouse button held: frames are refused from
// the pump that sees it until a pump that sees none.
TEST(GlWindow, AMoveSuspendsDrawingUntilItEnds) {
  offscreen_window o;
  ASSERT_NE(nullptr, o.w);
  for (Uint8 event : {SDL_WINDOWEVENT_MOVED, SDL_WINDOWEVENT_RESIZED}) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    e.window.windowID = SDL_GetWindowID(o.w->native);
    e.window.data1 = 96;
    e.window.data2 = 64;
    SDL_PushEvent(&e);
    norl_pump_messages(o.w);
    EXPECT_EQ(nullptr, norl_begin_frame(o.w)) << (int)event;
    norl_pump_messages(o.w);
    norl_frame* f = norl_begin_frame(o.w);
    ASSERT_NE(nullptr, f) << (int)event;
    norl_end_frame(o.w);
  }
}

TEST(GlWindow, CloseRequestIsOnePressAndTheWindowStays) {
  offscreen_window o;
  ASSERT_NE(nullptr, o.w);
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = SDL_GetWindowID(o.w->native);
  SDL_PushEvent(&e);
  int code = 0, pressed = 0;
  ASSERT_EQ(1, norl_next_event(o.w, &code, &pressed));
  EXPECT_EQ(NORL_CLOSE, code);
  EXPECT_EQ(1, pressed);
  EXPECT_EQ(0, norl_next_event(o.w, &code, &pressed));
  EXPECT_NE(nullptr, norl_begin_frame(o.w));
  norl_end_frame(o.w);
}

// ---- real X input

// Events until `count` arrived or five seconds went by (a loaded machine
// delivers X input late).
std::vector<std::pair<int, int>> collect(norl_window* w, size_t count) {
  std::vector<std::pair<int, int>> got;
  for (int i = 0; i < 500 && got.size() < count; i++) {
    int code, pressed;
    while (norl_next_event(w, &code, &pressed)) got.push_back({code, pressed});
    if (got.size() < count) usleep(10000);
  }
  return got;
}

// Whatever arrives until half a second passes without an event.
std::vector<std::pair<int, int>> drain(norl_window* w) {
  std::vector<std::pair<int, int>> got;
  for (int quiet = 0; quiet < 50;) {
    int code, pressed;
    if (norl_next_event(w, &code, &pressed)) {
      got.push_back({code, pressed});
      quiet = 0;
    } else {
      usleep(10000);
      quiet++;
    }
  }
  return got;
}

int xinput_child() {
        xvfb_server x;
        if (!x.start()) exit(2);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        norl_window* w = norl_open_gl_window("Gravelrun", 320, 240, 24, 0, 16, 0, 0);
        if (!w) exit(3);
        norl_pump_messages(w);
        std::string id = window_id("Gravelrun");
        if (id.empty()) exit(4);
        if (xdotool("windowfocus --sync " + id) != 0) exit(5);
        drain(w);  // whatever focusing gave
        int failures = 0;
        // A key held past the repeat delay (xdotool slowed by a busy
        // machine) must not give presses of its own.
        if (auto_repeat_off() != 1) {
          fprintf(stderr, "the X server repeats keys\n");
          failures++;
        }

        // The log in the order of opening, and the pixel format's number
        // is the visual the X server made the window with.
        {
          const std::string log = log_text();
          size_t at = 0;
          for (const char* line : {"Options:\n", "Creating window\n", "Choosing pixel format\n",
                                   "Setting pixel format ", "Creating OpenGL context\n"}) {
            const size_t next = log.find(line, at);
            if (next == std::string::npos) {
              fprintf(stderr, "log: no \"%s\" in order\n", line);
              failures++;
              break;
            }
            at = next;
          }
          FILE* p = popen(("xwininfo -id " + id + " 2>/dev/null").c_str(), "r");
          char line[256];
          unsigned visual = 0;
          while (p && fgets(line, sizeof line, p))
            if (sscanf(line, " Visual: %x", &visual) == 1) break;
          if (p) pclose(p);
          char want[64];
          snprintf(want, sizeof want, "Setting pixel format %u\n", visual);
          if (!visual || log.find(want) == std::string::npos) {
            fprintf(stderr, "no \"%s\" line\n", want);
            failures++;
          }
        }

        typedef std::vector<std::pair<int, int>> events;
        struct row {
          const char* keys;
          events want;
        } rows[] = {
            {"Tab", {{0x100F, 1}, {9, 1}, {0x100F, 0}}},
            {"BackSpace", {{0x100E, 1}, {8, 1}, {0x100E, 0}}},
            {"KP_Enter", {{0x111C, 1}, {13, 1}, {0x111C, 0}}},
            {"Return", {{0x101C, 1}, {13, 1}, {0x101C, 0}}},
            {"Escape", {{0x1001, 1}, {27, 1}, {0x1001, 0}}},
            {"Left", {{0x114B, 1}, {0x114B, 0}}},
            {"Right", {{0x114D, 1}, {0x114D, 0}}},
            {"Up", {{0x1148, 1}, {0x1148, 0}}},
            {"Down", {{0x1150, 1}, {0x1150, 0}}},
            {"Pause", {{0x1045, 1}, {0x1045, 0}}},
            // F10 is a system key, as Alt and the keys held with it are.
            {"F10", {}},
            {"F9", {{0x1043, 1}, {0x1043, 0}}},
            {"a", {{0x101E, 1}, {'a', 1}, {0x101E, 0}}},
            // The real M and N keys give the set-1 codes that bear their names.
            {"m", {{0x1032, 1}, {'m', 1}, {0x1032, 0}}},
            {"n", {{0x1031, 1}, {'n', 1}, {0x1031, 0}}},
            {"ctrl+a", {{0x101D, 1}, {0x101E, 1}, {1, 1}, {0x101D, 0}, {0x101E, 0}}},
            {"ctrl+BackSpace", {{0x101D, 1}, {0x100E, 1}, {127, 1}, {0x101D, 0}, {0x100E, 0}}},
        };
        for (const row& r : rows) {
          xdotool(std::string("key ") + r.keys);
          events got = collect(w, r.want.size());
          events extra = drain(w);
          got.insert(got.end(), extra.begin(), extra.end());
          if (got != r.want) {
            fprintf(stderr, "%s:", r.keys);
            for (auto& e : got) fprintf(stderr, " %x/%d", e.first, e.second);
            fprintf(stderr, "\n");
            failures++;
          }
        }
        if (strcmp(norl_button_name(w, 0x1032), "M") != 0 || strcmp(norl_button_name(w, 0x1031), "N") != 0) {
          fprintf(stderr, "M and N named %s and %s\n", norl_button_name(w, 0x1032), norl_button_name(w, 0x1031));
          failures++;
        }
        // The window shows the cross-hair, not the default arrow.
        if (!SDL_GetCursor() || SDL_GetCursor() == SDL_GetDefaultCursor()) {
          fprintf(stderr, "no cross-hair cursor\n");
          failures++;
        }
        // xdotool holds the left Ctrl with the right one (both are Control
        // to it); the right key's own code must come and go.
        xdotool("key Control_R");
        events ctrl = drain(w);
        std::pair<int, int> down{0x111D, 1}, up{0x111D, 0};
        if (std::find(ctrl.begin(), ctrl.end(), down) == ctrl.end() ||
            std::find(ctrl.begin(), ctrl.end(), up) == ctrl.end()) {
          fprintf(stderr, "no right Ctrl\n");
          failures++;
        }
        xdotool("mousemove --window " + id + " 20 30 click 1");
        events click = collect(w, 2);
        events late = drain(w);
        click.insert(click.end(), late.begin(), late.end());
        if (click != events{{NORL_MOUSE_LEFT, 1}, {NORL_MOUSE_LEFT, 0}}) {
          fprintf(stderr, "click:");
          for (auto& e : click) fprintf(stderr, " %x/%d", e.first, e.second);
          fprintf(stderr, "\n");
          failures++;
        }
        // The cursor device reads client pixels.
        norl_axis* cx = norl_open_axis(w, "cursor-x");
        norl_axis* cy = norl_open_axis(w, "cursor-y");
        if (!cx || !cy || norl_read_axis(cx) != 20 || norl_read_axis(cy) != 30) {
          fprintf(stderr, "cursor: %d %d\n", norl_read_axis(cx), norl_read_axis(cy));
          failures++;
        }
        norl_close_axis(cx);
        norl_close_axis(cy);

        // A drag holds a mouse button from before its first step to after
        // its last: no frame in between, also while the window stands still.
        xdotool("mousemove 1200 1000 mousedown 1");
        xdotool("windowmove --sync " + id + " 40 50");
        drain(w);
        if (norl_begin_frame(w)) {
          fprintf(stderr, "frame during a drag\n");
          norl_end_frame(w);
          failures++;
        }
        xdotool("mouseup 1");
        drain(w);
        if (norl_begin_frame(w)) {
          norl_end_frame(w);
        } else {
          fprintf(stderr, "no frame after the drag\n");
          failures++;
        }
        xdotool("windowsize --sync " + id + " 400 300");
        drain(w);
        norl_frame* f = norl_begin_frame(w);
        if (!f || f->width != 400 || f->height != 300) {
          fprintf(stderr, "resize: %d %d\n", f ? f->width : -1, f ? f->height : -1);
          failures++;
        }
        if (f) norl_end_frame(w);
        if (log_text().find("WM_SIZE message 400x300\n") == std::string::npos) {
          fprintf(stderr, "no WM_SIZE line\n");
          failures++;
        }
        // Xvfb lists one mode, so any fullscreen request gets the desktop size.
        if (log_text().find("Registry mode is 1280x1024x24@") == std::string::npos) {
          fprintf(stderr, "no registry mode line\n");
          failures++;
        }
        norl_switch_display_mode(w, 640, 480, NORL_WINDOW_FULLSCREEN);
        drain(w);
        f = norl_begin_frame(w);
        if (!f || f->width != 1280 || f->height != 1024 || !w->fullscreen) {
          fprintf(stderr, "fullscreen: %d %d\n", f ? f->width : -1, f ? f->height : -1);
          failures++;
        }
        if (f) norl_end_frame(w);
        // Losing the focus to another window gives the desktop back;
        // regaining it takes the same fullscreen mode again.
        SDL_Window* other = SDL_CreateWindow("other", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
        if (other) {
          SDL_SetWindowInputFocus(other);
          drain(w);
          if ((SDL_GetWindowFlags(w->native) & SDL_WINDOW_FULLSCREEN) || !w->fullscreen || w->suspended) {
            fprintf(stderr, "focus lost: flags %x\n", SDL_GetWindowFlags(w->native));
            failures++;
          }
          SDL_SetWindowInputFocus(w->native);
          drain(w);
          f = norl_begin_frame(w);
          if (!(SDL_GetWindowFlags(w->native) & SDL_WINDOW_FULLSCREEN) || !f || f->width != 1280 || f->height != 1024) {
            fprintf(stderr, "focus regained: %d %d\n", f ? f->width : -1, f ? f->height : -1);
            failures++;
          }
          if (f) norl_end_frame(w);
          SDL_DestroyWindow(other);
        } else {
          fprintf(stderr, "no second window\n");
          failures++;
        }
        norl_switch_display_mode(w, 300, 200, 0);
        drain(w);
        f = norl_begin_frame(w);
        if (!f || f->width != 300 || f->height != 200 || w->fullscreen) {
          fprintf(stderr, "windowed: %d %d\n", f ? f->width : -1, f ? f->height : -1);
          failures++;
        }
        if (f) norl_end_frame(w);
        // Hidden: nothing may be drawn.
        xdotool("windowunmap --sync " + id);
        drain(w);
        if (norl_begin_frame(w)) {
          fprintf(stderr, "frame while unmapped\n");
          failures++;
        }
        norl_close_gl_window(w);
        return failures ? 10 + failures : 0;
}

TEST(XInput, RealKeysCharactersMouseAndResize) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(exit(xinput_child()), ::testing::ExitedWithCode(0), "");
}

// The game itself on the offscreen driver: its window and GL strings, a
// running frame loop, and SIGTERM ending it in order.
TEST(GameWindow, RunsItsFrameLoopUntilTerminated) {
  const char* tmp = getenv("GRAVELRUN_TEST_TMP");
  ASSERT_NE(nullptr, tmp);
  std::string log = std::string(tmp) + "/game_log.txt";
  std::string env_kv = std::string("KV_HOME=") + GRAVELRUN_GAME_DIR;
  std::string env_log = "NORL_LOGFILE=" + log;
  std::string env_home = std::string("HOME=") + tmp + "/home";
  std::string env_xdg = std::string("XDG_DATA_HOME=") + tmp + "/xdg";
  // The sound server client makes its runtime folder in TMPDIR, /tmp without one.
  std::string env_tmp = std::string("TMPDIR=") + tmp;
  const char* envp[] = {"SDL_VIDEODRIVER=offscreen", "CI=true",         "NORL_OPTIONS=[threaded:on]",
                        env_kv.c_str(),              env_log.c_str(),   env_home.c_str(),
                        env_xdg.c_str(),             env_tmp.c_str(),   nullptr};
  const char* argv[] = {GRAVELRUN_EXE, "--lock-fps", "60", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, GRAVELRUN_EXE, &fa, nullptr, (char**)argv, (char**)envp));
  posix_spawn_file_actions_destroy(&fa);
  std::string text;
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 1000 && text.find("GL_VERSION: ") == std::string::npos; i++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    usleep(10000);
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  if (!exited) {
    usleep(300000);
    exited = waitpid(pid, &status, WNOHANG) == pid;
    EXPECT_FALSE(exited) << "the frame loop ended by itself";
    if (!exited) {
      // SIGTERM ends the game in order.
      kill(pid, SIGTERM);
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  EXPECT_NE(std::string::npos, text.find("Creating OpenGL context\n"));
  EXPECT_NE(std::string::npos, text.find("GL_VERSION: ")) << text;
  EXPECT_EQ(std::string::npos, text.find("Core Profile")) << text;
  EXPECT_NE(std::string::npos, text.find("  threaded: [on]\n"));
  EXPECT_NE(std::string::npos, text.find("handled on the game thread\n"));
}

}  // namespace

// The display-mode probe keeps its X connection until the window is made:
// an X server that resets when its last client leaves would otherwise reset
// in between and take the new window with it. A reset would clear a root
// window property that another client sets and leaves behind.
int probe_child() {
  xvfb_test::xvfb_server x;
  if (!x.start()) return 2;
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!norl_display_modes()) return 3;
  if (system("xprop -root -f GRAVELRUN_MARK 8s -set GRAVELRUN_MARK kept >/dev/null 2>&1") != 0) return 4;
  usleep(200000);
  FILE* p = popen("xprop -root GRAVELRUN_MARK 2>/dev/null", "r");
  if (!p) return 5;
  char line[256] = "";
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  return strstr(line, "kept") ? 0 : 6;
}

TEST(DisplayModes, ProbeKeepsTheDisplayUntilTheWindowIsMade) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(exit(probe_child()), ::testing::ExitedWithCode(0), "");
}
