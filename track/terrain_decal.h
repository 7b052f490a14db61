// The decal grid over the terrain.
#pragma once

struct terrain;

// Marks the ground under decal i dirty, then files i into its buckets in
// sorted position.
void ground_decal_grid_add(terrain* t, int i);
// The dirty marking alone.
void ground_mark_decal_dirty(terrain* t, int i);
