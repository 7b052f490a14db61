// What loading and freeing a track asks of the floors above: the loading
// screen (the scene), the editor around a loaded track (--editor), and the
// terrain method the Render Texture setting chooses (the settings).
#pragma once

struct norl_window;
struct terrain;

void scene_set_projection(int width, int height);
void scene_draw_loading_screen(const char* text);

extern int editor_enabled;
void editor_begin(norl_window* window, terrain* t);
void editor_end();

// TERRAIN_METHOD_SOFTWARE, _COPY or _FRAMEBUFFER.
int settings_terrain_method();
