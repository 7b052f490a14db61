// Screenshots.
#include "game/screenshot.h"

#include "core/util.h"

// The PNG writer does not exist yet, so no screenshot can be saved: say so.
void game_save_screenshot() { msg_print("Can't save screenshots yet"); }
