// The frame loop and tick dispatch.
#include "game/frame_loop.h"
#include "game/game.h"

// The window layer is not built yet, so no frame can be drawn: the loop
// ends at once and the game shuts down in order.
void game_run_frame_loop() {}
void game_bind_inputs() {}
void game_close_inputs() {}
