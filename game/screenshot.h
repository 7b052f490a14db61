// Screenshots "screenshot%03d.png" in the home folder.
#pragma once
#include <cstdint>

// Reads the back buffer and writes the next numbered screenshot.
void game_save_screenshot();
// The number the next screenshot takes (scans the data files once).
int game_next_screenshot_number();
// Writes 8-bit RGB pixels (bottom row first) as the next numbered
// screenshot; the name it took (or would have) goes to shown. 1 when saved.
int game_write_screenshot(const uint8_t* pixels, int width, int height, char* shown, int size);
