// Start-up and shut-down.
#include "game/game.h"

int game_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
