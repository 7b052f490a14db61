// The frame loop and tick dispatch: each frame chooses the view, draws it,
// feeds the engine sounds, paces itself against the clock (slewed toward
// the server's online) and runs as many fixed ticks as its advance covers;
// each tick routes its inputs, then drives the local rider or a camera,
// the network and the race. The steps live with the modules that own them
// (input routing, the local rider, the cameras, the sound, the race); this
// file owns the pacing, the frame's drawing and the order of the steps.
// One rule: only the pacing grants time and only ticks spend it, one
// TICK_SECONDS each, so the race keeps the clock's pace however frames fall.
#include "game/frame_loop.h"

#include <GL/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/font.h"
#include "core/ui.h"
#include "core/util.h"
#include "editor/editor.h"
#include "game/cameras.h"
#include "game/frame_queries.h"
#include "game/game.h"
#include "game/hud.h"
#include "game/input_routing.h"
#include "game/local_rider.h"
#include "game/menu.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/race.h"
#include "game/scene.h"
#include "game/settings.h"
#include "game/sound_step.h"
#include "platform/norl.h"
#include "track/terrain.h"

frame_loop_state frame_loop;

int frame_time_histogram[FRAME_HISTOGRAM_BUCKETS];
double frame_advance_min, frame_advance_max;

// ---- the clock

static double real_clock_now(void*) {
  int s, us;
  norl_get_time(&s, &us);
  return s + us * 1e-6;
}
static void real_clock_sleep(void*, int seconds, int microseconds) { norl_sleep(seconds, microseconds); }
const frame_clock frame_real_clock = {real_clock_now, real_clock_sleep, nullptr};

static void clock_sleep(frame_loop_state* s, double seconds) {
  if (seconds <= 0) return;
  int whole = (int)seconds;
  int micro = (int)((seconds - whole) * 1e6);
  s->clock->sleep(s->clock->user, whole, micro);
}

// ---- state

void game_frame_loop_reset(frame_loop_state* s, const frame_clock* clock) {
  memset(s, 0, sizeof *s);
  s->clock = clock ? clock : &frame_real_clock;
  game_reset_control_routes(s->routes);
  s->previous_frame_time = s->clock->now(s->clock->user);
  s->now = s->previous_frame_time;
  frame_advance_min = 1e9;
  frame_advance_max = 0.0;
}

static void fix_view(frame_loop_state* s) {
  if (track_loaded() && s->view_mode == VIEW_TITLE) s->view_mode = VIEW_RIDER;
  if (viewed_local() && s->view_mode != VIEW_EDITOR && s->view_mode != VIEW_RIDER && s->view_mode != VIEW_ORBIT)
    s->view_mode = VIEW_RIDER;
  if (!viewed_bike()) s->view_mode = VIEW_FREE;
  if (!track_loaded()) s->view_mode = VIEW_TITLE;
}

// ---- pacing and the slew

int game_frame_histogram_bucket(double elapsed) {
  for (int k = 0; k < 7; k++)
    if (elapsed < TICK_SECONDS * (double)(1 << k)) return k;
  return 7;
}

float game_slew_factor(int server_tick, int own_tick, int gate_drop) {
  float lag = (float)((server_tick - own_tick - 1) * TICK_SECONDS);
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  if (lag < 0.0f) return 0.5f + 0.5f * clamp01(lag + 1.0f);
  if (own_tick < gate_drop) return 1.0f + 3.0f * clamp01(lag);
  return 1.0f + 0.125f * clamp01(8.0f * lag);
}

double game_frame_pace(frame_loop_state* s) {
  double now = s->clock->now(s->clock->user);
  double elapsed = now - s->previous_frame_time;
  frame_time_histogram[game_frame_histogram_bucket(elapsed)]++;
  double advance;
  int online = socket_open();
  if (!online && lock_fps > 0.0) {
    double fps = lock_fps < LOCK_FPS_LOWEST ? LOCK_FPS_LOWEST : (lock_fps > LOCK_FPS_HIGHEST ? LOCK_FPS_HIGHEST : lock_fps);
    double step = 1.0 / fps;
    if (step > elapsed) {
      clock_sleep(s, step - elapsed);
      now = s->clock->now(s->clock->user);
    }
    advance = step;
  } else if (!online && warp_mode) {
    advance = 100 * TICK_SECONDS;
  } else {
    while (elapsed < TICK_SECONDS) {
      clock_sleep(s, TICK_SECONDS - elapsed);
      now = s->clock->now(s->clock->user);
      elapsed = now - s->previous_frame_time;
    }
    advance = elapsed < 0.125 ? elapsed : 0.125;
  }
  if (advance < frame_advance_min) frame_advance_min = advance;
  if (advance > frame_advance_max) frame_advance_max = advance;
  s->previous_frame_time = now;
  s->now = now;
  if (online) advance *= game_slew_factor(server_tick_estimate, current_tick, gate_drop_tick);
  s->frame_advance = advance;
  s->target_time += advance;
  game_clock += advance;
  return advance;
}

// ---- drawing

int game_write_ppm_frame(void* stream, int width, int height, const unsigned char* bottom_up_rgb) {
  FILE* f = (FILE*)stream;
  if (fprintf(f, "P6\n%d %d\n255\n", width, height) < 0) return 0;
  size_t row = (size_t)width * 3;
  for (int y = height - 1; y >= 0; y--)
    if (fwrite(bottom_up_rgb + row * y, 1, row, f) != row) return 0;
  return fflush(f) == 0;
}

static void record_video_frame(int width, int height) {
  static unsigned char* pixels = nullptr;
  static size_t capacity = 0;
  if (width <= 0 || height <= 0) return;
  size_t size = (size_t)width * height * 3;
  if (size > capacity) {
    pixels = (unsigned char*)mem_realloc(pixels, size);
    capacity = size;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  if (!game_write_ppm_frame(stdout, width, height, pixels)) {
    // A closed pipe ends the recording, not the game.
    norl_log("Video recording stopped (%s)\n", strerror(errno));
    record_video = 0;
  }
}

// "Paused" and the warm-up notice, centred across a page 30 lines high.
static void draw_notices(const frame_loop_state* s) {
  const bool warmup = viewed_rider >= 0 && viewed_rider < RIDER_SLOTS &&
                      rider_controls[viewed_rider] == RIDER_LOCAL && socket_open() && network_rider_count == 160;
  if (!(s->paused && show_paused) && !warmup) return;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  ui_begin_page(30);
  const float width = 30 * view_half_extent[0] / view_half_extent[1];
  glTranslatef(0, -1, 0);
  if (s->paused && show_paused) font_draw_text_centred_shadow(1, 1, 1, 1, 0, width, "Paused");
  glTranslatef(0, -27, 0);
  if (warmup) font_draw_text_centred_shadow(1, 1, 1, 1, 0, width, "Warmup mode - collisions disabled");
  ui_end_page();
}

static void draw_frame(frame_loop_state* s) {
  norl_frame* frame = norl_begin_frame(gl_window);
  if (!frame) return;
  window_width = frame->width;
  window_height = frame->height;
  // Only a window remembers its size: the full screen's is the display's,
  // and the Video Mode row may read "Windowed" long before the switch.
  if (current_video_mode == 1) {
    settings.xres = window_width;
    settings.yres = window_height;
  }
  scene_set_projection(window_width, window_height);
  switch (s->view_mode) {
    case VIEW_RIDER:
      if (viewed_rider >= 0 && viewed_rider < RIDER_SLOTS && rider_bikes[viewed_rider])
        scene_draw_rider_view(bike_rider_body(rider_bikes[viewed_rider]), viewed_rider);
      if (show_hud) hud_draw_race(viewed_rider);
      break;
    case VIEW_ORBIT:
      scene_draw_orbit_view(viewed_rider);
      if (show_hud) hud_draw_race(viewed_rider);
      break;
    case VIEW_FREE:
      scene_draw_free_view(free_camera_position, free_camera_yaw, free_camera_pitch);
      break;
    case VIEW_EDITOR:
      editor_draw();
      break;
    default:
      scene_draw_loading_screen("");
      break;
  }
  if (show_hud) hud_draw_overlay(viewed_rider);
  if (record_video && !s->paused && s->view_mode != VIEW_TITLE) record_video_frame(window_width, window_height);
  draw_notices(s);
  menu_draw();
  if (glfinish_each_frame) glFinish();
  if (!norl_end_frame(gl_window)) s->swap_failed = 1;
}

// ---- the ticks

void game_run_tick(frame_loop_state* s) {
  s->ticks_this_frame++;
  s->sim_time += TICK_SECONDS;
  double instant = s->now - (s->target_time - s->sim_time);
  game_route_tick_inputs(s, instant);

  int page_open = menu_current_page != MENU_NO_PAGE;
  if (viewed_local() && page_open && !server_set()) return;
  int skip_to_network = 0;
  if (s->view_mode == VIEW_EDITOR) {
    editor_update();
    if (!socket_open()) return;
    skip_to_network = 1;
  }
  if (!skip_to_network && !page_open && s->view_mode != VIEW_TITLE) {
    if (viewed_local()) game_local_rider_tick(s);
    else if (s->view_mode == VIEW_ORBIT) game_orbit_camera_tick(s->control_channels);
    else if (s->view_mode == VIEW_FREE) game_free_camera_tick(s->control_channels, s->paused, viewed_bike());
  }
  if (!skip_to_network && server_set()) s->paused = 0;
  net_tick();
  if (!track_loaded()) s->view_mode = VIEW_TITLE;
  if (!s->paused && s->view_mode != VIEW_TITLE && (!socket_open() || server_tick_estimate > 0)) {
    race_tick();
    game_record_audio_block();
  }
}

// ---- one frame

// --warp: when the leader reaches the final lap, the next race starts with
// the lineup turned by one slot.
static void warp_restart_check() {
  if (!warp_mode || final_lap == RACE_NOT_SET) return;
  bike* leader = race_leader();
  if (!leader || race_laps_for_gates(race_gates_passed(leader)) < final_lap) return;
  int last = race_lineup[RIDER_SLOTS - 1];
  for (int i = RIDER_SLOTS - 1; i > 0; i--) race_lineup[i] = race_lineup[i - 1];
  race_lineup[0] = last;
  race_start(race_lineup, 0, race_settings.record.current,
             (double)(int)(race_settings.minutes.value * 60.0 / TICK_SECONDS), (int)race_settings.laps.value,
             race_settings.skill.current);
}

// The HUD shows one console line fewer every 5 s.
static void expire_shown_line() {
  if (msg_log.shown > 0 && game_clock > msg_log.shown_until) {
    msg_log.shown--;
    msg_log.shown_until = game_clock + 5.0;
  }
}

int game_run_frame(frame_loop_state* s) {
  fix_view(s);
  draw_frame(s);
  if (s->swap_failed) return 0;
  game_sound_step(s->paused || s->view_mode == VIEW_EDITOR, menu_current_page != MENU_NO_PAGE, viewed_local());
  game_frame_pace(s);
  game_read_cursor(s);
  s->ticks_this_frame = 0;
  while (s->sim_time < s->target_time) {
    game_run_tick(s);
    if (quit_requested) return 0;
  }
  if (s->view_mode != VIEW_TITLE) warp_restart_check();
  if (s->view_mode != VIEW_TITLE && current_terrain && current_terrain->heights) terrain_update(current_terrain);
  expire_shown_line();
  return !quit_requested;
}

void game_run_frame_loop() {
  game_frame_loop_reset(&frame_loop, &frame_real_clock);
  while (game_run_frame(&frame_loop)) {
  }
}
