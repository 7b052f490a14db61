// The loaded track folder.
#include "track/track.h"

const char* current_track = nullptr;
const char* current_track_long_name = nullptr;

// Tracks are not loaded yet, so there is nothing to free.
void track_free() {}
