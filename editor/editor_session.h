// Entering and leaving the track editor around a loaded track.
#pragma once

struct norl_window;
struct terrain;

// After a track loads with --editor.
void editor_begin(norl_window* window, terrain* t);
// Before the track is freed with --editor.
void editor_end();
