// The track editor as a view of the frame loop.
#pragma once

void editor_draw();
// 1 when the editor took the event (never Tab).
int editor_input(int code, int pressed);
void editor_update();
// Leaving the editor view: every bike rises clear of the edited terrain.
void editor_lift_bikes();
