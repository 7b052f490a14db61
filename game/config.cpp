// The config file and the settings.
#include "game/config.h"

settings_record settings = {640, 480, 0, 0, 1, 0, 0, 0, 0.0f, 5.0f, 0, 100.0f, 70.0f, 9.0f, 1, 1, 1, 50.0f, 9.0f, 1000.0f, 10.0f, 1};

char server_name_history[SERVER_HISTORY][256];

// The settings records are not built yet: the compiled-in defaults are
// already those of Stability 100 and the "Compatibility" preset.
int config_apply_stability(int stability) {
  (void)stability;
  return 0;
}
void config_apply_graphics_preset(int column) { (void)column; }
// Nothing is read or written until the settings exist, so no file is
// touched and an existing config survives.
void config_load() {}
void config_save() {}
