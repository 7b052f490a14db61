// Screenshots "screenshot%03d.png" in the home folder.
#pragma once

// Reads the back buffer and writes the next numbered screenshot.
void game_save_screenshot();
// The number the next screenshot takes (scans the data files once).
int game_next_screenshot_number();
