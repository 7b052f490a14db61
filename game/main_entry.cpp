/*
 * Passes the command line to game_main and returns its status.
 */
#include "game/game.h"

int main(int argc, char** argv) { return game_main(argc, argv); }
