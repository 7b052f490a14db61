// The loaded track folder.
#pragma once

extern const char* current_track;            // folder, or none
extern const char* current_track_long_name;  // long name, or none

void track_free();
