// The game-wide state of core/shared_state.h; the modules named there
// write it.
#include "core/shared_state.h"

// Static storage starts each slot with a null bike and control 0, which equals RIDER_LOCAL, so
// only the null bike tells an empty slot.
bike* rider_bikes[RIDER_SLOTS];
int rider_controls[RIDER_SLOTS];
int current_tick = 0;
double game_clock = 0.0;

dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;

int debug_level = 0;
norl_window* gl_window = nullptr;
norl_audio* audio_device = nullptr;
char** track_folders = nullptr;
char** track_long_names = nullptr;
int track_count = 0;

float camera_position[3];
float view_half_extent[2] = {1.0f, 0.75f};
int verts_drawn, tris_drawn, texture_changes, billboards_drawn;
float draw_alpha = 1.0f;
int window_width, window_height;
int cursor_x, cursor_y;

float ground_lod_factor = 0.125f;
int ground_texture_drop = 0;
int ground_texture_size = 256;
float model_lod_scale = 1.0f;
float model_lod_bias = 0.0f;
// Read when a picture loads, so cached ones keep their size. Dropping stops once a side reaches
// 128: a value of 3 takes 512x512 down two levels to 128x128.
int texture_detail_drop = 0;
int roost_frequency = 0;
float roost_erode = 0.0f;
int no_vertex_arrays = 0;
int fugly_mode = 0;
