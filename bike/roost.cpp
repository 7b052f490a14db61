// Roost clods.
#include "bike/roost.h"

roost_clod roost_clods[ROOST_CLODS];

void roost_set_clod_billboard(int clod, int billboard) {
  if (clod >= 0 && clod < ROOST_CLODS) roost_clods[clod].billboard = billboard;
}
