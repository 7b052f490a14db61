// Screenshots "screenshot%03d.png" in the home folder.
#pragma once

void game_save_screenshot();
