// The console and chat: menu page 16 with the last 50 lines of the message
// log, an input line with 100 lines of history, the ten slash commands and
// chat lines queued to the race server with a spam guard. Owns the
// console's input, history, scroll and last chat time.
// Rule: a line that matches no command, or chat refused as spam, stays in
// the input line and never enters the history.
#include "game/console.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "core/font.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/esound.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/hud.h"
#include "game/menu.h"
#include "game/menu_pages.h"
#include "game/net.h"
#include "game/net_protocol.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/scene_race.h"
#include "game/settings.h"
#include "platform/norl.h"
#include "track/track.h"

console_state console;
static char input_text[CONSOLE_LINE_CHARS];
const widget_rect* menu_console_rects[2] = {&console.input.rect, nullptr};

void console_reset() {
  memset(console.history, 0, sizeof console.history);
  console.history_count = 1;
  console.recall = 0;
  console.scroll = 0;
  console.last_chat_time = 0.0f;
  input_text[0] = 0;
  // The entry is told one character less than the buffer holds, which leaves room for the
  // terminator.
  console.input = widget_text_entry{"> ", CONSOLE_LINE_CHARS - 1, input_text, 0, 1, UI_NO_RECT};
}
// Runs the reset during static initialisation, before main. It must stay below console and
// input_text, because definitions in one source file are initialised from top to bottom.
static const int console_ready = (console_reset(), 1);

// ---- the page

int console_log_line(int write_index, int row, int scroll) {
  // write_index is the line to be written next, so row 49 without scroll is the newest: 49 - 50
  // gives write_index - 1. With write_index 0 that is -1, which wraps to the last line of the
  // ring.
  int i = (write_index + row - scroll - 50) % MSG_LOG_LINES;
  return i < 0 ? i + MSG_LOG_LINES : i;  // floored: the ring has no negative lines
}

void menu_draw_console_page() {
  float hw = view_half_extent[0], hh = view_half_extent[1];
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPushMatrix();
  glTranslatef(0.0f, 0.0f, -1.0f);
  ui_fill_rect(0, 0, 0, 0.75f, -hw, -hh, hw, hh);
  glPopMatrix();
  ui_vec pen, scale;
  ui_begin_menu_page(53, 0.67f, -1.0f, &pen, &scale);
  for (int i = 0; i < 50; i++) {
    // While scrolled back, the bottom row gives way to the carets, a sign that newer lines lie
    // below.
    if (console.scroll > 0 && i == 49)
      font_draw_text_centred(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, 70.666664f, "^    ^    ^    ^    ^");
    else
      font_draw_text_shadow(0.75f, 0.75f, 0.75f, 1.0f, msg_log.lines[console_log_line(msg_log.next, i, console.scroll)]);
    ui_move_pen(&pen, &scale, 0.0f, -1.0f);
  }
  ui_move_pen(&pen, &scale, -0.67f, -3.0f * ui_border);
  ui_draw_text_entry(&console.input, menu_row == 0, &pen, &scale, 70.666664f, 1.0f, 0.009481132f);
  ui_end_page();
}

// ---- history

static void show_history_line(int index) {
  // The text is stored in the line being left before recall changes, so the draft and edits to
  // recalled lines survive moving about. At either end index equals recall, and this copy first
  // keeps the reload from undoing the typing.
  snprintf(console.history[console.recall], CONSOLE_LINE_CHARS, "%s", input_text);
  console.recall = index;
  ui_entry_set_text(&console.input, console.history[index]);
  console.input.caret = (int)strlen(input_text);
}

static void enter_history() {
  if (console.history_count < CONSOLE_HISTORY_LINES) console.history_count++;
  memmove(console.history[1], console.history[0], sizeof console.history[0] * (console.history_count - 1));
  snprintf(console.history[1], CONSOLE_LINE_CHARS, "%s", input_text);
  console.history[0][0] = 0;
  console.recall = 0;
  input_text[0] = 0;
  console.input.caret = 0;
}

// ---- commands

static bike* viewed_bike() {
  return viewed_rider >= 0 && viewed_rider < RIDER_SLOTS ? rider_bikes[viewed_rider] : nullptr;
}

int console_track_info(char* out, int size) {
  if (!current_track) return 0;
  // The folder name stands in when the track is not in the list.
  const char* long_name = current_track;
  for (int i = 0; i < track_count; i++)
    if (track_folders && strcmp(track_folders[i], current_track) == 0) long_name = track_long_names[i];
  int n = snprintf(out, size, "dir=%s\nlongname=%s\nfirstlap=%d\nnormallap=%d\nhash=", current_track, long_name,
                   first_lap_count, normal_lap_count);
  // snprintf returns the length it wanted, so n reaches size as soon as the text is cut. The test
  // ends the loop before size - n can turn negative, and the final return reports the cut as 0.
  for (int i = 0; i < 20 && n >= 0 && n < size; i++) n += snprintf(out + n, size - n, "%02x", track_digest[i]);
  if (n >= 0 && n < size) n += snprintf(out + n, size - n, "\n");
  return n >= 0 && n < size;
}

static int save_track_info(const char*) {
  char text[2048];
  if (!console_track_info(text, sizeof text)) return 1;
  // The 12 is '@', the ten characters of ".trackinfo" and the terminator.
  size_t n = strlen(current_track) + 12;
  char* name = (char*)mem_alloc(n);
  snprintf(name, n, "@%s.trackinfo", current_track);
  char temp[1024];
  stream* out = vfs_open_temp(name, temp, sizeof temp);
  // A failure prints nothing (the log says why): the command's one line
  // tells of a saved file.
  if (!out) {
    norl_log("Can't open %s.trackinfo\n", current_track);
  } else {
    int ok = vfs_puts(out, text) >= 0;
    if (vfs_commit_temp(out, temp, name, ok))
      msg_printf("Track info saved to %s.trackinfo", current_track);
    else
      norl_log("Can't write %s.trackinfo\n", current_track);
  }
  free(name);
  return 1;
}

static int render_stats(const char*) {
  render_stats_visible = 1;
  // Clearing the maxima makes them count from this command on, also when the statistics were
  // already showing.
  memset(render_stats_max, 0, sizeof render_stats_max);
  return 1;
}

static int toggle_spy(const char*) {
  settings.spy = !settings.spy;
  msg_print(settings.spy ? "Spy mode ON" : "Spy mode OFF");
  return 1;
}

static int billboard_window(const char* args) {
  int n;
  // Without a number the setting stays, and the command just reports it.
  if (sscanf(args, "%d", &n) == 1) settings.billboard_optimize_lookahead = n;
  msg_printf("Billboard optimization window is now %d", settings.billboard_optimize_lookahead);
  return 1;
}

static int pipe_taps(const char* args) {
  bike* b = viewed_bike();
  if (!b) return 0;
  float L = 1.75f, S = 0.3f, G = -0.75f;
  int F = 0, T = 15;
  if (strcmp(bike_class_name(b), "250f") == 0) {
    L = 5.0f;
    S = 0.918f;
    G = -0.85f;
  }
  const float defaults[3] = {L, S, G};
  // sscanf fills only what it can parse, so "/pipe 2" changes L and leaves the other four at their
  // defaults.
  sscanf(args, "%f %f %f %d %d", &L, &S, &G, &F, &T);
  // A typed nan or inf keeps the bike's default; the taps hold every
  // finite value inside the history ring.
  if (!std::isfinite(L)) L = defaults[0];
  if (!std::isfinite(S)) S = defaults[1];
  if (!std::isfinite(G)) G = defaults[2];
  // The index is in range here because viewed_bike returned a bike.
  esound_set_pipe_taps(&engine_sounds[viewed_rider].params, L, S, G, F, T);
  msg_print("Pipe updated");
  return 1;
}

static int name_demo(const char* args) {
  if (!replay_recording() || time_trial_mode) {
    msg_print("Not currently recording a demo");
    return 1;
  }
  while (*args == ' ' || *args == '\t') args++;
  char name[REPLAY_LINE_CHARS + 8];
  int length = (int)strcspn(args, " \t");
  // The 8 is ".kvdemo" and its terminator. It is counted even when the name already ends that way,
  // so the limit does not depend on what was typed.
  if (length + 8 > REPLAY_LINE_CHARS) {
    msg_print("Name too long");
    return 1;
  }
  snprintf(name, sizeof name, "%.*s", length, args);
  // The length test comes first because a shorter name would put the comparison before the start
  // of the buffer.
  if (length < 7 || strcmp(name + length - 7, ".kvdemo") != 0) strcat(name, ".kvdemo");
  // A name that is no file of demos/, or one taken already, is refused by
  // the rename when the recording ends, and the log says why.
  snprintf(replay_save_name, sizeof replay_save_name, "%s", name);
  msg_print("Demo name updated");
  return 1;
}

static int cam_angle(const char* args) {
  if (!viewed_bike()) return 0;
  float yaw, pitch;
  if (sscanf(args, "%f %f", &yaw, &pitch) == 2 && std::isfinite(yaw) && std::isfinite(pitch)) {
    free_camera_yaw_rate = free_camera_pitch_rate = 0.0f;
    // The angles are typed in degrees and kept in radians: 90 becomes about 1.5708.
    free_camera_yaw = yaw * 0.017453292f;
    free_camera_pitch = pitch * 0.017453292f;
    msg_print("Camera aimed");
  } else {
    msg_print("Usage: camangle <yaw> <pitch>");
  }
  return 1;
}

static int field_of_view(const char* args) {
  msg_print(ui_slider_set_text(&graphics_settings.fov, args) ? "fov set" : "Usage: fov <degrees>");
  return 1;
}

static int fps_histogram(const char*) {
  char text[256];
  int n = 0;
  for (int k = 0; k < FRAME_HISTOGRAM_BUCKETS; k++)
    n += snprintf(text + n, sizeof text - n, "%d=%d ", 128 >> k, frame_time_histogram[k]);
  msg_print(text);
  memset(frame_time_histogram, 0, sizeof frame_time_histogram);
  return 1;
}

static int force_reload(const char*) {
  force_track_reload = 1;
  msg_print("Track will be reloaded on next restart");
  return 1;
}

struct console_command {
  const char* name;
  int prefix;  // 1: the text begins with the name, arguments follow
  int (*run)(const char* args);  // 0 when it could do nothing (the line stays)
};
// The first match wins, so a prefix command whose name begins another command's name would have to
// come after it.
static const console_command commands[] = {
    {"savetrackinfo", 0, save_track_info}, {"renderstats", 0, render_stats}, {"togglespy", 0, toggle_spy},
    {"bbopt", 1, billboard_window},        {"pipe", 1, pipe_taps},           {"namedemo", 1, name_demo},
    {"camangle", 1, cam_angle},            {"fov", 1, field_of_view},        {"fpshist", 1, fps_histogram},
    {"forcereload", 0, force_reload},
};

static int run_command(const char* text) {
  for (const console_command& c : commands) {
    size_t n = strlen(c.name);
    // A prefix command needs no space after its name: "/fov90" passes "90". For an exact match the
    // arguments are an empty string.
    if (c.prefix ? strncmp(text, c.name, n) == 0 : strcmp(text, c.name) == 0) return c.run(text + n);
  }
  return 0;
}

static int chat(const char* text) {
  // After a chat at clock 5.0 the next passes only beyond 7.0. A refused line does not restart the
  // wait, since the time is stored below this test.
  if (game_clock <= (double)console.last_chat_time + 2.0) {
    msg_print("No one likes a spammer");
    return 0;
  }
  console.last_chat_time = (float)game_clock;
  if (net_socket < 0) {
    msg_print("Not connected to server");
    // The line counts as entered though nothing was sent, so it moves to the history, from where
    // it can be recalled. The wait has started as well.
    return 1;
  }
  int length = (int)strlen(text);
  net_queue_reliable(MSG_CHAT, text, length < CONSOLE_CHAT_MAX ? length : CONSOLE_CHAT_MAX);
  return 1;
}

int console_run_line() {
  const char* text = input_text;
  int entered = text[0] == '/' || text[0] == '\\' ? run_command(text + 1) : chat(text);
  // This comes after the run because it empties input_text, which the command or chat is still
  // reading through text.
  if (entered) enter_history();
  return entered;
}

void console_input(int code) {
  // Each menu key is tested for non-zero first, so a key that is not set cannot match a code of 0.
  if (menu_keys.up && code == menu_keys.up) {
    show_history_line(console.recall + 1 < console.history_count ? console.recall + 1 : console.history_count - 1);
  } else if (menu_keys.down && code == menu_keys.down) {
    show_history_line(console.recall > 0 ? console.recall - 1 : 0);
  } else if (menu_keys.page_up && code == menu_keys.page_up) {
    if (console.scroll < CONSOLE_MAX_SCROLL) console.scroll++;
  } else if (menu_keys.page_down && code == menu_keys.page_down) {
    if (console.scroll > 0) console.scroll--;
  } else if ((menu_keys.enter && code == menu_keys.enter) ||
             (menu_keys.keypad_enter && code == menu_keys.keypad_enter)) {
    console_run_line();
  } else {
    ui_entry_input(&console.input, code);
  }
}
