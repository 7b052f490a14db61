// The track's sun and ambient light.
#include "track/lighting.h"

track_lighting_record track_lighting = {{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};

void track_lighting_defaults() {
  track_lighting = track_lighting_record{{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};
}
