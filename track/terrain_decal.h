// The decal grid over the terrain: 8 x 8 buckets of sorted decal indices
// over the field, and the dirty marking of the ground under a decal.
#pragma once

struct terrain;
struct growable_array;

// Marks the ground under decal i dirty, then files i into its buckets in
// sorted position (after any equal entry).
void ground_decal_grid_add(terrain* t, int i);
// Marks the ground under decal i dirty, then takes i out of the buckets;
// the other indices keep their meaning.
void ground_decal_grid_remove(terrain* t, int i);
// Empties the buckets and adds every decal again.
void ground_decal_grid_rebuild(terrain* t);
// The sorted, distinct indices of the decals whose buckets meet the
// rectangle (feet); valid until the next query.
const growable_array* ground_decals_in_area(terrain* t, float x0, float z0, float x1, float z1);
// The dirty marking alone.
void ground_mark_decal_dirty(terrain* t, int i);
