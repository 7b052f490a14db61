// The command line: options override the config file and the engine
// parameters derived from it.
#include "game/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/config.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net.h"
#include "platform/norl.h"
#include "track/ground_texture.h"
#include "track/track.h"

// Turns the program's arguments into global settings that other parts read. One cursor walks the
// arguments from left to right: game_read_command_line offers the next argument to a chain of
// game_match_option calls, and the call that matches moves the cursor on and hands back the value,
// if the option takes one. Settings are written as soon as they are read, so a later option
// overrides an earlier one, and a bad option ends the reading with the earlier ones already
// applied. An argument that no option claims becomes the replay path.
int no_sound = 0;
int learn_lines = 0;
int practice_mode = 0;
int editor_enabled = 0;
int accurate_skip = 0;
int rotate_lineup = 0;
int render_stats_visible = 0;
int print_orientation = 0;
int window_depth = 16;
const char* record_audio_path = nullptr;
const char* replay_path = nullptr;

double lock_fps = 0.0;
int warp_mode = 0;
int record_video = 0;
int show_hud = 1;
int show_paused = 1;
float chase_center[3] = {0.0f, 2.52f, 0.52f};
int glfinish_each_frame = 0;

// Return 0 usually means the cursor has not moved, so the caller can try the next name. The
// exception is "--", which is consumed and still gives 0. A return of 1 with a null *value means
// the option stood last, and the caller decides whether that is an error.
int game_match_option(option_cursor* cursor, const char* name, const char** value) {
  // Checked on each call because "--" may be swallowed halfway through the caller's chain, leaving
  // no argument to read at next[0].
  if (cursor->left <= 0 || cursor->ended) return 0;
  const char* arg = cursor->next[0];
  if (!value) {
    if (strcmp(arg, name) != 0) return 0;
    cursor->next++;
    cursor->left--;
    return 1;
  }
  // Only calls that take a value look for "--"; flag calls compare it as an ordinary name and pass
  // it by. From here on ended makes later calls return 0, so the remaining arguments are taken as
  // file names even if they start with a dash.
  if (strcmp(arg, "--") == 0) {
    cursor->ended = 1;
    cursor->next++;
    cursor->left--;
    return 0;
  }
  size_t n = strlen(name);
  if (strcmp(arg, name) == 0) {
    // The following argument is taken whatever it looks like: "--track --editor" gives the track
    // "--editor" and does not turn the editor on.
    if (cursor->left >= 2) {
      *value = cursor->next[1];
      cursor->next += 2;
      cursor->left -= 2;
    } else {
      *value = nullptr;
      cursor->next++;
      cursor->left--;
    }
    return 1;
  }
  // The '=' test keeps a name from matching a longer one that begins with it. "--width=800" gives
  // "800", and "--width=" gives an empty string, not null.
  if (strncmp(arg, name, n) == 0 && arg[n] == '=') {
    *value = arg + n + 1;
    cursor->next++;
    cursor->left--;
    return 1;
  }
  return 0;
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// A NaN would pass through unchanged, since both comparisons are false for it; option_float
// rejects those before the value gets here.
static double clamp_double(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// "%d" must convert; a missing value never converts.
static int option_int(const char* value, int* out) { return value && sscanf(value, "%d", out) >= 1; }

// "%f" must convert to a finite number: an infinite or NaN value would
// reach the physics or an int conversion.
static int option_float(const char* value, double* out) {
  float f;
  if (!value || sscanf(value, "%f", &f) < 1) return 0;
  if (!std::isfinite(f)) return 0;
  *out = f;
  return 1;
}

// Returns 1 so that the caller can pass it straight on as the program's exit code.
static int bad_arg(const char* option) {
  fprintf(stderr, "Bad arg for %s\n", option);
  return 1;
}

// The lowest and highest frame rate --lock-fps takes: below it a frame would
// sleep for minutes, above it a frame would be shorter than the clock's step.
static const double LOCK_FPS_MIN = 1.0;
static const double LOCK_FPS_MAX = 1000.0;

int game_read_command_line(int argc, char** argv) {
  // Starts after the program name. With no arguments left is 0 and the loop never runs.
  option_cursor c = {argc - 1, argv + 1, 0};
  while (c.left > 0) {
    // Reset on each pass, so no value carries over from the previous option.
    const char* v = nullptr;
    int i;
    double f;
    if (game_match_option(&c, "--fugly", nullptr)) fugly_mode = 1;
    else if (game_match_option(&c, "--nosound", nullptr)) no_sound = 1;
    else if (game_match_option(&c, "--novertexarrays", nullptr)) no_vertex_arrays = 1;
    else if (game_match_option(&c, "--learn", nullptr)) learn_lines = 1;
    else if (game_match_option(&c, "--nolearn", nullptr)) learn_lines = 0;
    else if (game_match_option(&c, "--nommx", nullptr)) {
      if (mmx_available) norl_log("Ignoring MMX\n");
      mmx_available = 0;
    } else if (game_match_option(&c, "--debug", nullptr)) debug_level = 1;
    else if (game_match_option(&c, "--super-debug", nullptr)) debug_level = 2;
    else if (game_match_option(&c, "--practice", nullptr)) practice_mode = 1;
    else if (game_match_option(&c, "--warp", nullptr)) warp_mode = 1;
    else if (game_match_option(&c, "--texture-detail", &v)) {
      if (!option_int(v, &i)) return bad_arg("--texture-detail");
      // Sets both levels, so order matters: "--texture-detail 3 --ground-texture-detail 1" gives 3
      // and 1, while the reverse order gives 3 for both.
      texture_detail_drop = ground_texture_drop = clamp_int(i, 0, 4);
    } else if (game_match_option(&c, "--ground-texture-detail", &v)) {
      if (!option_int(v, &i)) return bad_arg("--ground-texture-detail");
      ground_texture_drop = clamp_int(i, 0, 4);
    } else if (game_match_option(&c, "--roostfrequency", &v)) {
      if (!option_int(v, &i)) return bad_arg("--roostfrequency");
      roost_frequency = clamp_int(i, 0, 1000);
    } else if (game_match_option(&c, "--erode", &v)) {
      if (!option_float(v, &f)) return bad_arg("--erode");
      // Clamped as a double before narrowing, so 1.7 becomes 1 and -2 becomes 0.
      roost_erode = (float)clamp_double(f, 0.0, 1.0);
    } else if (game_match_option(&c, "--detail", &v)) {
      if (!option_float(v, &f)) return bad_arg("--detail");
      ground_lod_factor = (float)f;
    } else if (game_match_option(&c, "--max-detail-distance", &v)) {
      if (!option_float(v, &f)) return bad_arg("--max-detail-distance");
    } else if (game_match_option(&c, "--lod-scale", &v)) {
      if (!option_float(v, &f)) return bad_arg("--lod-scale");
      // The lower bound keeps the scale above zero even when 0 or a negative number is given.
      model_lod_scale = (float)clamp_double(f, 0.000001, 1000000.0);
    } else if (game_match_option(&c, "--lod-bias", &v)) {
      if (!option_float(v, &f)) return bad_arg("--lod-bias");
      model_lod_bias = (float)f;
    } else if (game_match_option(&c, "--lock-fps", &v)) {
      if (!option_float(v, &f)) return bad_arg("--lock-fps");
      // 0 or below keeps the frame loop free running; any other rate is
      // held within what a frame can sensibly last.
      lock_fps = f > 0.0 ? clamp_double(f, LOCK_FPS_MIN, LOCK_FPS_MAX) : 0.0;
    } else if (game_match_option(&c, "--fake-lag", &v)) {
      if (!option_float(v, &f)) return bad_arg("--fake-lag");
      // The argument is scaled by 0.001 before the clamp: 250 gives 0.25, and 1500 gives 1.0
      // rather than 1.5.
      fake_lag = clamp_double(f * 0.001, 0.0, 1.0);
    } else if (game_match_option(&c, "--fake-loss", &v)) {
      if (!option_int(v, &i)) return bad_arg("--fake-loss");
      fake_loss = clamp_int(i, 0, 100);
    } else if (game_match_option(&c, "--record-audio", &v)) {
      if (!v) return bad_arg("--record-audio");
      record_audio_path = v;
    } else if (game_match_option(&c, "--record-video", nullptr)) record_video = 1;
    else if (game_match_option(&c, "--rotate-lineup", &v)) {
      // A missing or unreadable number is no error here: the old setting stays, though the
      // argument has been consumed.
      if (option_int(v, &i)) rotate_lineup = i;
    } else if (game_match_option(&c, "--editor", nullptr)) editor_enabled = 1;
    else if (game_match_option(&c, "--hidden-pause", nullptr)) show_paused = 0;
    else if (game_match_option(&c, "--hidden-hud", nullptr)) show_hud = 0;
    else if (game_match_option(&c, "--bikes", &v)) fprintf(stderr, "--bikes doesn't do anything anymore\n");
    else if (game_match_option(&c, "--width", &v)) {
      // Without a readable number the width already in settings stands; the height below works the
      // same way.
      if (option_int(v, &i)) settings.xres = i;
    } else if (game_match_option(&c, "--height", &v)) {
      if (option_int(v, &i)) settings.yres = i;
    } else if (game_match_option(&c, "--depth", &v)) {
      // The depth fills bits 0-7 of the window flags; a larger value would
      // spill into the fullscreen and fixed-window bits.
      if (v) window_depth = clamp_int(atoi(v), 0, 255);
    } else if (game_match_option(&c, "--draw-fps", &v)) {
      // atoi gives 0 for text that is not a number, so a word such as "on" stores 0. Only a
      // missing value leaves the setting alone.
      if (v) settings.draw_fps = atoi(v);
    } else if (game_match_option(&c, "--draw-time", &v)) {
      if (v) settings.draw_time = atoi(v);
    } else if (game_match_option(&c, "--draw-ping", &v)) {
      if (v) settings.draw_ping = atoi(v);
    } else if (game_match_option(&c, "--draw-render-stats", &v)) {
      if (v) render_stats_visible = atoi(v);
    } else if (game_match_option(&c, "--accurate-skip", nullptr)) accurate_skip = 1;
    else if (game_match_option(&c, "--track", &v)) {
      if (!v) return bad_arg("--track");
      current_track = v;
    } else if (game_match_option(&c, "--connect", &v)) {
      if (!v) return bad_arg("--connect");
      // The prefix is 10 characters long, so "gravelrun:host" and "host" both give "host".
      connect_address = strncmp(v, "gravelrun:", 10) == 0 ? v + 10 : v;
    } else if (game_match_option(&c, "--password", &v)) {
      if (!v) return bad_arg("--password");
      net_password = v;
    } else if (game_match_option(&c, "--chase-center", &v)) {
      // Read into locals first, so that a bad triple such as "1,2" leaves chase_center whole
      // instead of partly overwritten.
      float x, y, z;
      if (!v || sscanf(v, "%f,%f,%f", &x, &y, &z) != 3 || !std::isfinite(x) || !std::isfinite(y) ||
          !std::isfinite(z))
        return bad_arg("--chase-center");
      chase_center[0] = x;
      chase_center[1] = y;
      chase_center[2] = z;
    } else if (game_match_option(&c, "--open-home", nullptr)) {
      // Acts at once and ends with exit code 0; arguments after this one are not read.
      vfs_open_home();
      return 0;
    } else if (game_match_option(&c, "--glfinish", nullptr)) glfinish_each_frame = 1;
    else if (game_match_option(&c, "--print-orientation", nullptr)) print_orientation = 1;
    else if (c.left > 0) {
      // Not an option: "--" may have just ended the options, or this is
      // the one replay name.
      const char* arg = c.next[0];
      // Consumed before the checks, so the loop moves on even though no option matched. In "-- -x"
      // the "--" is already gone by now and "-x" becomes the replay path.
      c.next++;
      c.left--;
      // Without a preceding "--", a leading dash marks a mistyped option, and a lone "-" is
      // refused too.
      if (arg[0] == '-' && !c.ended) {
        fprintf(stderr, "bad option '%s'\n", arg);
        return 1;
      }
      // Still null until a first name is stored, so a second name is caught here.
      if (replay_path) {
        fprintf(stderr, "Too many files!\n");
        return 1;
      }
      replay_path = arg;
    }
  }
  // Distinct from 0 and 1, which the returns above use as exit codes.
  return -1;
}
