// The track's sun and ambient light.
// The track folder's "lighting" file fills this record (sun, ambient, sky, flares, fog);
// its reader extends this module.
#pragma once

struct track_lighting_record {
  float sun_vector[3];  // toward the sun
  float sun_color[3];
  float ambient[3];
  float global_ambient[3];
};
// Holds the defaults until a track's "lighting" file is read.
extern track_lighting_record track_lighting;
// Puts back the defaults a track starts with.
void track_lighting_defaults();
