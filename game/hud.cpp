// The HUD.
#include "game/hud.h"

// No HUD images or fonts are drawn yet: the overlays add nothing.
void hud_draw_race() {}
void hud_draw_overlay() {}
