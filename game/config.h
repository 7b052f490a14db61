// The config file "config" in the home folder: read once at start-up,
// written once at shut-down, in a fixed key order.
#pragma once
#include "game/settings.h"

void config_load();
// 1 when the file was written whole and moved into place; a failed save
// says so and leaves the old file as it was.
int config_save();
// A binding value: "(k)" and a key name, a key name alone, or "(%f,%f)"
// and an axis name. 0 (binding unchanged) for an axis range of no width.
int config_parse_binding(widget_key_binding* binding, const char* text);
// One line "key=value" (without its line end) applied to the settings.
void config_apply_line(const char* line);
