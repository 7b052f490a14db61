// The track editor.
#include "editor/editor.h"

// No tools exist yet: nothing is drawn, no event is taken, nothing changes.
void editor_draw() {}
int editor_input(int code, int pressed) {
  (void)code;
  (void)pressed;
  return 0;
}
void editor_update() {}
