// The 3D scene: the entry points the frame loop and the loaders call.
#include "game/scene.h"

#include "game/scene_race.h"

void scene_set_projection(int width, int height) { scene_apply_projection((float)width, (float)height); }

void scene_draw_loading_screen(const char* text) { scene_draw_loading(text); }

void scene_draw_race(const float eye[3], const float rotation[9], int slot) { scene_draw_race_view(eye, rotation, slot); }
