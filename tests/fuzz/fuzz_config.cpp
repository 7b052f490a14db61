// The config file read over the start-up defaults, then written back (the
// writer sees whatever the reader let through).
#include <cstdint>

#include "core/vfs.h"
#include "game/config.h"
#include "game/game.h"
#include "game/settings.h"
#include "tests/fuzz/fuzz_support.h"

static void defaults() {
  settings_reset_defaults();
  menu_list_texture_variants(&riding_gear_variants, "rider_body-");
  menu_list_texture_variants(&helmet_variants, "rider_head-");
  menu_list_texture_variants(&bike_graphics_variants, game_bike_graphics_prefix(settings_bike_option()));
  menu_list_texture_variants(&wheel_graphics_variants, "wheels-");
  config_apply_stability((int)assist_settings.stability.value);
  config_apply_graphics_preset(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  static const int found = vfs_find_game_data();
  if (!found) abort();
  defaults();
  fuzz::write(fuzz::home() + "config", data, size);
  config_load();
  config_save();
  return 0;
}
