// Message boxes: always on standard error and in the log; a graphical box
// only when a person is there to close it, so it never blocks CI or a test.
#include "platform/norl.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static int norl_person_present() {
  if (getenv("CI")) return 0;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return 0;
  return isatty(0) && isatty(2);
}

void norl_message_box(const char* title, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "%s: %s", title, text);
  size_t n = 0;
  while (text[n]) n++;
  if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
  norl_log("%s: %s%s", title, text, (n && text[n - 1] == '\n') ? "" : "\n");
  if (norl_person_present()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr);
}
