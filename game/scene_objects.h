// Statues, depth-sorted billboards and lens flares in the race scene.
#pragma once

// Statues (and the other track objects) seen from eye.
void scene_draw_track_objects(const float eye[3]);
// The billboards, sorted by depth; sets billboards_drawn.
void scene_draw_billboards(const float eye[3], const float rotation[9]);
// The track's lens flares over the finished view.
void scene_draw_lens_flares(const float eye[3], const float rotation[9]);
