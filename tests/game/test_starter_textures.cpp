// Every picture the shipped data names opens: each starter track loaded
// with its objects and start gate, and every bike the Bike choice offers
// built with every riding gear, helmet, graphics kit and wheel style the
// choosers list. Each statue and bike part has its texture, normal map and
// specular map, each object its picture, and the log, at the highest debug
// level, never says a file could not be opened.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/gfx.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/menu.h"
#include "game/race.h"
#include "game/settings.h"
#include "tests/core/gl_test_context.h"
#include "track/track.h"

namespace {

// Looks each chooser offers besides "default".
const int LEAST_KITS = 2, LEAST_GEAR = 4, LEAST_HELMETS = 4, LEAST_WHEELS = 2;

int log_clean(const char* where) {
  const std::string log = gl_test::log_text();
  const size_t at = log.find("Can't");
  if (at == std::string::npos) return 1;
  fprintf(stderr, "%s: %s\n", where, log.substr(at, log.find('\n', at) - at).c_str());
  return 0;
}

int tracks_open_everything() {
  for (int t = 0; t < track_count; t++) {
    current_track = track_folders[t];
    if (!track_load()) return 10;
    const statue* s = (const statue*)statues.data;
    int gates = 0;
    for (int i = 0; i < statues.count; i++) {
      if (!s[i].model || !s[i].texture || !s[i].normal_map || !s[i].specular_map) {
        fprintf(stderr, "%s: statue %s %s lacks a picture\n", current_track, s[i].model_name, s[i].texture_name);
        return 11;
      }
      gates += strstr(s[i].model_name, "startgate") != nullptr;
    }
    if (gates == 0) return 12;
    const billboard* b = (const billboard*)billboards.data;
    for (int i = TRACK_CLOD_BILLBOARDS; i < billboards.count; i++)
      if (b[i].name && !b[i].texture) {
        fprintf(stderr, "%s: billboard %s has no picture\n", current_track, b[i].name);
        return 13;
      }
    if (!log_clean(current_track)) return 14;
  }
  return 0;
}

// The value of every entry of a chooser's list but "default".
int bikes_open_everything() {
  struct group {
    texture_variants* list;
    const char* prefix;
    int texture;
  } groups[] = {{&riding_gear_variants, "rider_body-", BIKE_TEX_RIDING_GEAR},
                {&helmet_variants, "rider_head-", BIKE_TEX_HELMET},
                {&wheel_graphics_variants, "wheels-", BIKE_TEX_WHEEL_GRAPHICS}};
  const char* looks[4] = {nullptr, nullptr, nullptr, nullptr};  // gear, helmet, graphics, wheels
  auto check = [&](bike* b, int group, const char* wanted) -> bool {
    for (int k = 0; k < 3; k++)
      if (!b->part_textures[group][k]) return false;
    const char* shown = tex_name_of(b->part_textures[group][0]);
    return !wanted || (shown && strcmp(shown, wanted) == 0);
  };
  for (int option = 0; option < MENU_BIKE_COUNT; option++) {
    const char* name = race_bike_alias(settings_bike_options[option]);
    texture_variants kits = {};
    menu_list_texture_variants(&kits, game_bike_graphics_prefix(option));
    if (kits.count - 1 < LEAST_KITS) {
      fprintf(stderr, "%s: %d graphics kits\n", name, kits.count - 1);
      return 20;
    }
    for (int k = 0; k < kits.count; k++) {
      looks[2] = kits.values[k];
      bike* b = bike_create(name, 0, "7", looks[0], looks[1], looks[2], looks[3]);
      const int ok = b && check(b, BIKE_TEX_BIKE_GRAPHICS, looks[2]);
      if (b) bike_destroy(b);
      if (!ok) {
        fprintf(stderr, "%s: kit %s not shown\n", name, kits.names[k]);
        return 21;
      }
    }
    free(kits.names);
    free(kits.values);
  }
  looks[2] = nullptr;
  const int least[3] = {LEAST_GEAR, LEAST_HELMETS, LEAST_WHEELS};
  for (int g = 0; g < 3; g++) {
    menu_list_texture_variants(groups[g].list, groups[g].prefix);
    if (groups[g].list->count - 1 < least[g]) {
      fprintf(stderr, "%s: %d variants\n", groups[g].prefix, groups[g].list->count - 1);
      return 22;
    }
    for (int k = 0; k < groups[g].list->count; k++) {
      const char* value = groups[g].list->values[k];
      looks[g == 2 ? 3 : g] = value;
      bike* b = bike_create("crf250(2008)", 0, "7", looks[0], looks[1], looks[2], looks[3]);
      const int ok = b && check(b, groups[g].texture, value);
      if (b) bike_destroy(b);
      if (!ok) {
        fprintf(stderr, "%s: %s not shown\n", groups[g].prefix, groups[g].list->names[k]);
        return 23;
      }
    }
    looks[g == 2 ? 3 : g] = nullptr;
  }
  return log_clean("bikes") ? 0 : 24;
}

int starter_pictures() {
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  game_find_tracks();
  if (track_count < 2) return 3;
  if (!gl_test::open_context(64, 64)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  debug_level = 2;
  if (int r = tracks_open_everything()) return r;
  physics_open_library();
  physics_world = dWorldCreate();
  return bikes_open_everything();
}

}  // namespace

TEST(StarterData, EveryPictureTheDataNamesOpens) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(starter_pictures()), ::testing::ExitedWithCode(0), "");
}
