// Start-up and shut-down, in their fixed orders, and the discovery of
// tracks, replays, video modes and texture variants.
#include <GL/gl.h>
#include <ode/ode.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/riding_line.h"
#include "core/font.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/udp.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/config.h"
#include "game/esound.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/hud.h"
#include "game/input_routing.h"
#include "game/menu.h"
#include "game/net.h"
#include "game/options.h"
#include "game/race.h"
#include "game/replay.h"
#include "game/sound_step.h"
#include "platform/norl.h"
#include "track/ground_texture.h"
#include "track/track.h"

int shader_programs_available = 0;
int framebuffer_objects_available = 0;

static int ends_with(const char* text, const char* tail) {
  size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

void game_list_video_modes() {
  const norl_display_mode* modes = norl_display_modes();
  int count = 0;
  if (modes)
    for (const norl_display_mode* m = modes; m->width || m->height || m->bits; m++)
      if (m->bits == modes[0].bits) count++;
  free(video_mode_names);
  free(video_modes);
  video_mode_names = (const char**)mem_alloc(sizeof(char*) * (count + 2));
  video_modes = (video_mode*)mem_alloc(sizeof(video_mode) * (count + 2));
  video_mode_names[0] = "Default Fullscreen";
  video_mode_names[1] = "Windowed";
  video_modes[0] = video_modes[1] = video_mode{0, 0};
  int n = 2;
  if (modes)
    for (const norl_display_mode* m = modes; m->width || m->height || m->bits; m++) {
      if (m->bits != modes[0].bits) continue;
      char text[32];
      snprintf(text, sizeof text, "%dx%d", m->width, m->height);
      video_mode_names[n] = string_pool_intern(text);
      video_modes[n] = video_mode{m->width, m->height};
      n++;
    }
  video_mode_count = n;
  graphics_settings.video_mode.options = video_mode_names;
  graphics_settings.video_mode.option_count = n;
  if (graphics_settings.video_mode.current >= n) graphics_settings.video_mode.current = 0;
}

// The long name is the first line of the folder's "desc", else the folder.
static char* track_long_name(const char* folder) {
  char name[1024];
  snprintf(name, sizeof name, "@%s/desc", folder);
  // The folder came from the data index, and so does its desc: one the
  // index lacks is not opened, since every open tries each data folder
  // first and an index of 65536 track folders would cost a second of them.
  if (!vfs_index_spelling(name + 1) && !vfs_index_spelling((std::string(name + 1) + ".gz").c_str()))
    return mem_strdup(folder);
  stream* s = vfs_open(name, "rb");
  if (!s) return mem_strdup(folder);
  char line[256];
  int n = 0;
  for (int c; n < (int)sizeof line - 1 && (c = vfs_getc(s)) != -1 && c != '\r' && c != '\n' && c != 0;)
    line[n++] = (char)c;
  line[n] = 0;
  vfs_close(s);
  return mem_strdup(line);
}

void game_find_tracks(const char* command_line_track) {
  const char* const* names = vfs_file_names();
  int capacity = 16;
  track_count = 0;
  track_folders = (char**)mem_alloc(sizeof(char*) * capacity);
  track_long_names = (char**)mem_alloc(sizeof(char*) * capacity);
  auto add = [&](char* folder, char* long_name) {
    if (track_count == capacity) {
      capacity *= 2;
      track_folders = (char**)mem_realloc(track_folders, sizeof(char*) * capacity);
      track_long_names = (char**)mem_realloc(track_long_names, sizeof(char*) * capacity);
    }
    track_folders[track_count] = folder;
    track_long_names[track_count] = long_name;
    track_count++;
  };
  // The index may hold as many folders as archive members: a set, not a
  // walk over the folders found so far.
  std::unordered_set<std::string> seen;
  for (const char* const* name = names; name && *name; name++) {
    if (!ends_with(*name, "/terrain.hf") && !ends_with(*name, "/terrain.hf.gz")) continue;
    const char* slash = strrchr(*name, '/');
    std::string folder(*name, (size_t)(slash - *name));
    // A folder holding both forms is one track.
    if (!seen.insert(folder).second) continue;
    add(mem_strdup(folder.c_str()), track_long_name(folder.c_str()));
  }
  // No track found stays no track, whatever the command line names.
  const char* extra = track_count > 0 ? command_line_track : nullptr;
  if (extra && !seen.count(extra) && vfs_safe_name(extra)) add(mem_strdup(extra), mem_strdup(extra));
  // By long name without regard to case; equal names stay in the order found.
  std::vector<int> order((size_t)track_count);
  for (int i = 0; i < track_count; i++) order[(size_t)i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return strcasecmp(track_long_names[a], track_long_names[b]) < 0; });
  std::vector<char*> folders((size_t)track_count), long_names((size_t)track_count);
  for (int i = 0; i < track_count; i++) {
    folders[(size_t)i] = track_folders[order[(size_t)i]];
    long_names[(size_t)i] = track_long_names[order[(size_t)i]];
  }
  std::copy(folders.begin(), folders.end(), track_folders);
  std::copy(long_names.begin(), long_names.end(), track_long_names);
  if (debug_level > 0)
    for (int i = 0; i < track_count; i++) norl_log("%s -> %s\n", track_folders[i], track_long_names[i]);
}

void game_find_replays() {
  const char* const* names = vfs_file_names();
  int capacity = 16;
  replay_count = 0;
  replay_files = (char**)mem_alloc(sizeof(char*) * capacity);
  replay_names = (char**)mem_alloc(sizeof(char*) * capacity);
  for (const char* const* name = names; name && *name; name++) {
    if (strncmp(*name, "demos/", 6) != 0 || !ends_with(*name, ".kvdemo")) continue;
    if (replay_count == capacity) {
      capacity *= 2;
      replay_files = (char**)mem_realloc(replay_files, sizeof(char*) * capacity);
      replay_names = (char**)mem_realloc(replay_names, sizeof(char*) * capacity);
    }
    const char* base = strrchr(*name, '/') + 1;
    const char* dot = strrchr(base, '.');
    size_t len = dot - base;
    char* display = (char*)mem_alloc(len + 1);
    memcpy(display, base, len);
    display[len] = 0;
    replay_files[replay_count] = mem_strdup(*name);
    replay_names[replay_count] = display;
    replay_count++;
  }
  if (debug_level > 0)
    for (int i = 0; i < replay_count; i++) norl_log("%s -> %s\n", replay_files[i], replay_names[i]);
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

static void game_derive_engine_parameters() {
  const graphics_settings_record& g = graphics_settings;
  ground_lod_factor = 0.125f / (float)g.ground_detail.value;
  ground_texture_drop = (int)clampf(10.0f - (float)g.ground_texture_detail.value, 0.0f, 10.0f);
  ground_texture_size = 32 << g.ground_texture_dim.current;
  float model_detail = (float)g.model_detail.value;
  float z = 0.02f * clampf(100.0f - model_detail, 0.0f, 100.0f);
  model_lod_scale = z > 1.0f ? z * z * z : z;
  model_lod_bias = 50.0f - 50.0f * clampf((model_detail - 10.0f) * 0.05f, 0.0f, 1.0f);
  texture_detail_drop = (int)clampf(10.0f - (float)g.model_texture_detail.value, 0.0f, 10.0f);
  roost_frequency = (int)g.roost_density.value;
}

// The first drawable frame: GL strings, programs, state, fonts and the
// HUD images. 0 when no frame could be had or the swap failed.
static int game_first_frame() {
  norl_frame* frame = nullptr;
  for (int attempt = 0; attempt < 162 && !frame; attempt++) {
    frame = norl_begin_frame(gl_window);
    if (!frame) norl_sleep(0, 62500);
  }
  if (!frame) return 0;
  gfx_probe();
  norl_log("GL_VENDOR: %s\n", gl_caps.vendor);
  norl_log("GL_RENDERER: %s\n", gl_caps.renderer);
  norl_log("GL_VERSION: %s\n", gl_caps.version);
  norl_log("GL_EXTENSIONS: %s\n", gl_caps.extensions);
  shader_programs_available = shaders_usable;
  framebuffer_objects_available = gl_caps.framebuffer_object;
  if (!graphics_settings.ground_mipmaps.current) gl_caps.generate_mipmap = 0;
  if (!graphics_settings.use_shader.current) {
    shaders_usable = 0;
    gl_caps.vertex_shader = 0;
  } else if (shaders_usable) {
    gfx_build_programs();
  }
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (fugly_mode) glShadeModel(GL_FLAT);
  font_load();
  hud_tach_texture = tex_get("!@tach.png");
  hud_shifter_texture = tex_get("!@shifter.png");
  hud_pitboard_texture = tex_get("!@pitboard.png");
  tex_get("!@title.ppm");
  return norl_end_frame(gl_window);
}

// 1 once the close box's shut-down has begun.
static int game_ending = 0;

static void game_save_riding_lines() {
  if (lines_skill != -1) {
    static const char* const files[3] = {"lines_novice", "lines_amateur", "lines_expert"};
    race_save_riding_lines(files[lines_skill]);
  }
}

// The display went away in the middle of a frame: what the close box's
// shut-down saves and tells, without anything that touches the window or
// GL (the process ends right after, leaving memory to the system). When
// the loss comes during that shut-down, only what it has not done yet.
static void game_shut_down_without_display() {
  if (!game_ending) {
    net_leave();
    race_update_series();
    game_save_riding_lines();
    replay_finish_recording();
    game_close_audio();
  }
  config_save();
  udp_shutdown();
}

static void game_shut_down() {
  game_ending = 1;
  net_leave();
  race_update_series();
  game_save_riding_lines();
  robot_lines_free();
  if (contact_group) dJointGroupDestroy(contact_group);
  contact_group = nullptr;
  norl_log("Deallocating bikes\n");
  for (int i = 0; i < RIDER_SLOTS; i++) {
    esound_free_stream(&engine_sounds[i]);
    if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
    rider_bikes[i] = nullptr;
  }
  classification_count = 0;
  norl_log("Finished deallocating bikes\n");
  replay_close_playback();
  replay_finish_recording();
  track_free();
  physics_close_world();
  game_close_inputs();
  game_close_audio();
  if (gl_window) {
    tex_set_gl_ready(0);
    norl_close_gl_window(gl_window);
  }
  gl_window = nullptr;
  esound_free_tables();
  config_save();
  udp_shutdown();
}

int game_main(int argc, char** argv) {
  // --record-video writes to a pipe that may close: a closed pipe ends the
  // recording, not the process.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails as on a full disk:
  // the save says so and the session goes on, where the signal would end
  // the game with its edits.
  signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP end the game as its close box does.
  norl_catch_signals();
  norl_on_display_lost(game_shut_down_without_display);

  if (!vfs_find_game_data()) {
    norl_message_box("Problem starting Gravelrun", "Can't find game data\n");
    // A start that failed is not a success: scripts and launchers must see
    // it, so this ends with 1 as the other failed starts do, not with 0.
    return 1;
  }
  msg_log_clear();

  game_list_video_modes();
  if (!ground_detect_mmx()) norl_log("This CPU does not have MMX!\n");

  config_apply_stability((int)assist_settings.stability.value);
  config_apply_graphics_preset(0);

  menu_list_texture_variants(&riding_gear_variants, "rider_body-");
  menu_list_texture_variants(&helmet_variants, "rider_head-");
  menu_list_texture_variants(&bike_graphics_variants, game_bike_graphics_prefix(settings_bike_option()));
  menu_list_texture_variants(&wheel_graphics_variants, "wheels-");

  config_load();
  current_track = nullptr;
  current_track_long_name = nullptr;
  game_derive_engine_parameters();

  int code = game_read_command_line(argc, argv);
  if (code >= 0) return code;
  if (connect_address) current_track = nullptr;

  game_find_tracks(current_track);
  if (track_count == 0) {
    fprintf(stderr, "No tracks found\n");
    return 1;
  }
  game_find_replays();
  race_load_series();

  const char* wanted = current_track ? current_track : "rabbithill";
  selected_track = -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], wanted) == 0) selected_track = i;

  int mode = graphics_settings.video_mode.current;
  if (mode < 0 || mode >= video_mode_count) mode = 0;
  if (mode == 1) {
    gl_window = norl_open_gl_window("Gravelrun", settings.xres, settings.yres, window_depth, 0, 16, 0, 0);
    // A size the display refuses (a hand-edited config, say) must not lock
    // the game out for good: the default size is tried once more.
    if (!gl_window && (settings.xres != DEFAULT_XRES || settings.yres != DEFAULT_YRES)) {
      norl_log("A window of %d x %d was refused; trying %d x %d\n", settings.xres, settings.yres, DEFAULT_XRES,
               DEFAULT_YRES);
      settings.xres = DEFAULT_XRES;
      settings.yres = DEFAULT_YRES;
      gl_window = norl_open_gl_window("Gravelrun", settings.xres, settings.yres, window_depth, 0, 16, 0, 0);
    }
  } else
    gl_window = norl_open_gl_window("Gravelrun", video_modes[mode].width, video_modes[mode].height,
                                    window_depth | NORL_WINDOW_FULLSCREEN, 0, 16, 0, 0);
  if (!gl_window) return 1;
  current_video_mode = mode;
  // The context is current from here on: textures may be uploaded.
  tex_set_gl_ready(1);

  game_open_audio();

  if (!game_first_frame()) {
    game_shut_down();
    return 0;
  }

  game_bind_inputs();

  physics_open_world();

  // The replay is opened once to learn its track; race start reopens it.
  if (replay_path && replay_open_playback()) {
    current_track = replay_playing_header.track;
    replay_close_playback();
  }

  for (int i = 0; i < RIDER_SLOTS; i++) {
    rider_bikes[i] = nullptr;
    rider_controls[i] = RIDER_REMOTE;
    race_lineup[i] = 0;
  }
  classification_count = 0;
  if (!replay_path) race_lineup[0] = LINEUP_ROBOT;

  if (current_track) {
    current_track = nullptr;
    race_start(race_lineup, replay_path != nullptr, 0, 0.0, 1000, race_settings.skill.current);
  }
  replay_path = nullptr;

  menu_current_page = connect_address ? MENU_NO_PAGE : MENU_MAIN_PAGE;
  window_width = settings.xres;
  window_height = settings.yres;
  game_run_frame_loop();
  game_shut_down();
  return 0;
}
