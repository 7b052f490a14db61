// Roost: the dirt clods thrown by spinning wheels.
#pragma once

enum { ROOST_CLODS = 2000 };

struct roost_clod {
  int billboard;  // index of its billboard, -1 none
};

extern roost_clod roost_clods[ROOST_CLODS];

// The track load gives clod i its billboard.
void roost_set_clod_billboard(int clod, int billboard);
