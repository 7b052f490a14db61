// The HUD over the race view and the text overlay.
#pragma once

void hud_draw_race();
void hud_draw_overlay();
