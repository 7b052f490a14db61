// Editor sessions.
#include "editor/editor_session.h"

// The editor keeps no per-track state yet: nothing to set up or release.
void editor_begin(norl_window* window, terrain* t) {
  (void)window;
  (void)t;
}

void editor_end() {}
