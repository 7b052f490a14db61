// The game shell's own state: the viewed rider, the lists the menus offer,
// and the entry (the frame loop is in game/frame_loop.h). The game-wide
// state every subsystem reads lives in core/shared_state.h.
#pragma once
#include <cstdint>

#include "core/shared_state.h"

// Shown in the bottom-right corner of the loading screen and the menus.
constexpr const char BUILD_LABEL[] = "2011-09-28 snapshot";

struct growable_array;

extern int viewed_rider;
extern int quit_requested;

extern int selected_track;  // index in the Track choice, or -1
// The replays found in "demos/".
extern char** replay_files;
extern char** replay_names;
extern int replay_count;

// Video Mode options: "Default Fullscreen", "Windowed", then "%dx%d" per mode.
struct video_mode {
  int width, height;
};
extern const char** video_mode_names;
extern video_mode* video_modes;
extern int video_mode_count;
extern int current_video_mode;

// The texture-variant choices of the rider menus: parallel lists of
// display names and values (pooled data names, none for "default").
struct texture_variants {
  const char** names;
  const char** values;
  int count;
  int capacity;
};
extern texture_variants riding_gear_variants, helmet_variants, bike_graphics_variants, wheel_graphics_variants;
void menu_list_texture_variants(texture_variants* list, const char* prefix);
// The Bike Graphics prefix for a Bike option index.
const char* game_bike_graphics_prefix(int bike_option);
void game_list_video_modes();
// The track folders of the data index with their long names, sorted by
// long name. A command-line track that the scan does not find joins the
// list under its folder name, so that the Track choice offers it, but only
// beside tracks the scan found: with none there is no track list at all.
void game_find_tracks(const char* command_line_track = nullptr);
void game_find_replays();

// The program entry: start-up, the frame loop, shut-down; the exit code.
int game_main(int argc, char** argv);
