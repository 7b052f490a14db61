// The texts of the loading screen and the frame loop, through Mesa: the
// loading message and build label around the title picture, "Paused"
// over a paused frame, and the warm-up notice of an online rider.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/font.h"
#include "core/udp.h"
#include "core/vfs.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/scene.h"
#include "game/scene_race.h"
#include "platform/norl.h"
#include "tests/core/gl_test_context.h"
#include "track/track.h"

namespace {

struct picture {
  int w, h;
  std::vector<unsigned char> rgb;
  const unsigned char* at_plane(float x, float y) const {
    int px = (int)((x / view_half_extent[0] + 1) * w / 2), py = (int)((y / view_half_extent[1] + 1) * h / 2);
    px = px < 0 ? 0 : (px >= w ? w - 1 : px);
    py = py < 0 ? 0 : (py >= h ? h - 1 : py);
    return &rgb[((size_t)py * w + px) * 3];
  }
  // Pixels brighter than `level` in every channel inside a plane rectangle.
  int bright(float x0, float y0, float x1, float y1, int level) const {
    int n = 0;
    const float step = 2 * view_half_extent[1] / h;
    for (float x = x0; x < x1; x += step)
      for (float y = y0; y < y1; y += step) {
        const unsigned char* p = at_plane(x, y);
        n += p[0] > level && p[1] > level && p[2] > level;
      }
    return n;
  }
};

picture read_back(int w, int h, GLenum buffer) {
  picture p{w, h, std::vector<unsigned char>((size_t)w * h * 3)};
  glReadBuffer(buffer);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
  return p;
}

int game_data() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  return vfs_find_game_data() && vfs_build_index();
}

int loading_screen_checks() {
  if (!game_data()) return 2;
  const int W = 400, H = 300;
  if (!gl_test::open_context(W, H)) return 77;
  font_load();
  scene_set_projection(W, H);
  const float hx = view_half_extent[0], hy = view_half_extent[1];
  // Whatever the buffer held is painted over in black, and the race
  // scene's clear colour survives the screen.
  const GLfloat sky[4] = {0.196078f, 0.6f, 0.8f, 0.0f};
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(sky[0], sky[1], sky[2], sky[3]);
  scene_draw_loading_screen("");
  picture quiet = read_back(W, H, GL_BACK);
  GLfloat kept[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, kept);
  for (int k = 0; k < 4; k++)
    if (kept[k] != sky[k]) return 10;
  for (float x : {-hx, -0.6f * hx, 0.0f, 0.6f * hx, hx * 0.999f})
    for (float y : {-0.6f * hy, 0.0f, 0.6f * hy, hy * 0.999f}) {
      if (x > -0.55f * hy && x < 0.55f * hy && y > -0.55f * hy && y < 0.55f * hy) continue;  // the title picture
      const unsigned char* p = quiet.at_plane(x, y);
      if (p[0] || p[1] || p[2]) return 11;
    }
  scene_draw_loading_screen("Loading bikes...");
  picture loud = read_back(W, H, GL_BACK);
  if (glGetError() != GL_NO_ERROR) return 3;
  // The message on the first line of a 25-line page, white on black; none
  // without a message.
  const float line = 2 * hy / 25;
  if (loud.bright(-hx, hy - line, -hx + 8 * line, hy, 150) < 20) return 4;
  if (quiet.bright(-hx, hy - line, -hx + 8 * line, hy, 150) != 0) return 5;
  // The build label in grey, ending at the bottom-right corner.
  const float label = hy / 16;
  if (quiet.bright(hx - 8 * label, -hy, hx, -hy + label, 100) < 10) return 6;
  if (quiet.bright(-hx, -hy, -hx + 8 * label, -hy + label, 20) != 0) return 7;
  // The title picture in its square: the orange name near the top, the
  // brown dirt near the bottom.
  int orange = 0;
  for (float x = -0.3f * hy; x < 0.3f * hy; x += 0.01f * hy) {
    const unsigned char* p = quiet.at_plane(x, 0.32f * hy);
    orange += p[0] > 200 && p[1] > 80 && p[1] < 220 && p[2] < 110;
  }
  if (orange < 5) return 8;
  const unsigned char* dirt = quiet.at_plane(0, -0.42f * hy);
  if (!(dirt[0] > dirt[1] && dirt[1] > dirt[2] && dirt[0] > 50 && dirt[0] < 180)) return 9;
  return 0;
}

TEST(LoadingScreen, MessageBuildLabelAndTitlePicture) { GL_TEST_IN_CHILD(loading_screen_checks); }

// A window of the size given on the title view, fonts loaded
// and the frame loop fresh; 0, or the child's exit code for what failed.
int open_title_view(int W, int H) {
  if (!game_data()) return 2;
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  gl_window = norl_open_gl_window("Gravelrun", W, H, 24, 0, 16, 0, 0);
  if (!gl_window) return 77;
  if (!norl_begin_frame(gl_window)) return 3;
  tex_set_gl_ready(1);
  font_load();
  norl_end_frame(gl_window);
  current_track = nullptr;  // the title view
  game_frame_loop_reset(&frame_loop, &frame_real_clock);
  return 0;
}

int paused_checks() {
  const int W = 320, H = 240;
  if (const int failed = open_title_view(W, H)) return failed;
  auto frame = [&](int paused) {
    frame_loop.paused = paused;
    if (!game_run_frame(&frame_loop)) exit(4);
    return read_back(W, H, GL_FRONT);
  };
  picture running = frame(0);
  picture paused = frame(1);
  scene_set_projection(W, H);
  // "Paused" centred across a 30-line page, on its second line.
  const float hy = view_half_extent[1], line = 2 * hy / 30;
  const float top = hy - line, width = 3 * line;
  if (paused.bright(-width, top - line, width, top, 120) < 10) return 5;
  if (running.bright(-width, top - line, width, top, 120) != 0) return 6;
  show_paused = 0;
  picture hidden = frame(1);
  if (hidden.bright(-width, top - line, width, top, 120) != 0) return 7;
  return 0;
}

TEST(FrameLoopTexts, PausedShownWhilePaused) { GL_TEST_IN_CHILD(paused_checks); }

// The notice shows while the local rider is viewed with a socket open and
// the server still counts 160 riders (the warm-up); a socket without a
// server to contact keeps the frame from waiting on the network.
int warmup_checks() {
  const int W = 320, H = 240;
  if (const int failed = open_title_view(W, H)) return failed;
  const int socket = udp_open();
  if (socket < 0) return 4;
  struct {
    bool open, local;
    int riders;
    bool shown;
  } cases[] = {
      {true, true, 160, true},
      {false, true, 160, false},  // offline
      {true, false, 160, false},  // watching a robot
      {true, true, 12, false},    // the race proper
  };
  scene_set_projection(W, H);
  // Centred on the 29th line of a 30-line page, clear of the build label.
  const float hy = view_half_extent[1], line = 2 * hy / 30;
  for (const auto& c : cases) {
    net_socket = c.open ? socket : -1;
    viewed_rider = 3;
    rider_controls[3] = c.local ? RIDER_LOCAL : RIDER_ROBOT;
    network_rider_count = c.riders;
    if (!game_run_frame(&frame_loop)) return 5;
    const picture p = read_back(W, H, GL_FRONT);
    const int ink = p.bright(-6 * line, -hy + line, 6 * line, -hy + 2 * line, 120);
    if ((ink >= 20) != c.shown) return 10 + (int)(&c - cases);
  }
  net_socket = -1;
  udp_close(socket);
  return 0;
}

TEST(FrameLoopTexts, WarmupNoticeShownOnlineBeforeTheRace) { GL_TEST_IN_CHILD(warmup_checks); }

}  // namespace
