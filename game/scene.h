// The 3D scene and the loading and title screens.
#pragma once

// Viewport and projection for a window of that size.
void scene_set_projection(int width, int height);
// The title screen (no track) and the loading screen with a short text.
void scene_draw_loading_screen(const char* text);
// The race scene from an eye with a view rotation (9 floats, row-major,
// columns right, up, back); slot is the rider seen from inside, or 160.
void scene_draw_race(const float eye[3], const float rotation[9], int slot);
