// Statues, depth-sorted billboards and lens flares in the race scene.
//
// Their drawing (models, camera-facing quads, the flare elements) comes
// with the track-object drawing; until then the scene shows the ground,
// the sky and the riders, and counts no billboard as drawn.
#include "game/scene_objects.h"

#include "game/scene_race.h"

void scene_draw_track_objects(const float eye[3]) { (void)eye; }

void scene_draw_billboards(const float eye[3], const float rotation[9]) {
  (void)eye;
  (void)rotation;
  billboards_drawn = 0;
}

void scene_draw_lens_flares(const float eye[3], const float rotation[9]) {
  (void)eye;
  (void)rotation;
}
