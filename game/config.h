// The config file and the settings.
#pragma once

// The settings read at start-up, at their defaults after Stability 100 and
// the "Compatibility" preset. Choices hold their option index.
struct settings_record {
  int xres, yres;
  int draw_fps, draw_time, draw_ping;
  int video_mode;  // 0 "Default Fullscreen", 1 "Windowed", then the display modes
  int record;      // Record Demo: No, Yes
  int skill;       // Robot Skill: Novice, Amateur, Expert
  float minutes;   // race length, 0 = by laps
  float laps;
  int bike;        // Bike option index
  float stability;
  float ground_detail;
  float ground_texture_detail;
  int ground_texture_dim;  // 32x32 .. 1024x1024
  int ground_mipmaps;      // No, Yes
  int use_shader;          // No, Yes
  float model_detail;
  float model_texture_detail;
  float roost_density;
  float volume;  // Volume 0..10
  int lean_indicator;  // Lean Indicator: No, Yes
};
extern settings_record settings;

enum { SERVER_HISTORY = 16 };
extern char server_name_history[SERVER_HISTORY][256];

int config_apply_stability(int stability);
void config_apply_graphics_preset(int column);
void config_load();
void config_save();
