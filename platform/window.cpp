// The game window and its OpenGL context on SDL2: display modes, opening
// and closing, the message pump that turns window events into queued
// events, display-mode switches and the frame bracket. A lost display and
// SIGINT, SIGTERM or SIGHUP reach the game as the close box does, so it ends in
// order; signals that come together are one, and one that comes after
// half a second of shut-down ends the process at once.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "platform/norl_internal.h"
#include "platform/window_modes.h"

// ---- display modes

static norl_display_mode* norl_mode_list = nullptr;

static int norl_usable_depth(int bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

static void norl_watch_display();

static int norl_video_up() {
  static int hint_set = 0;
  if (!hint_set) {
    // SIGINT and SIGTERM are the game's own (norl_catch_signals), not SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    hint_set = 1;
  }
  // Counted by SDL: every success is given back with SDL_QuitSubSystem.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    norl_log("Can't start the video system (%s)\n", SDL_GetError());
    return 0;
  }
  norl_watch_display();
  return 1;
}

const norl_display_mode* norl_display_modes() {
  if (norl_mode_list) return norl_mode_list;
  if (!norl_video_up()) {
    // No display at all: an empty list, so the game offers windowed modes only.
    norl_mode_list = (norl_display_mode*)mem_alloc(sizeof(norl_display_mode));
    memset(norl_mode_list, 0, sizeof(norl_display_mode));
    return norl_mode_list;
  }
  int count = SDL_GetNumDisplayModes(0);
  if (count < 0) count = 0;
  norl_display_mode* list = (norl_display_mode*)mem_alloc(sizeof(norl_display_mode) * (count + 2));
  memset(list, 0, sizeof(norl_display_mode) * (count + 2));
  int n = 0;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    int bits = SDL_BITSPERPIXEL(desktop.format);
    if (norl_usable_depth(bits)) {
      list[n++] = norl_display_mode{desktop.w, desktop.h, bits};
      norl_log("Registry mode is %dx%dx%d@%dhz\n", desktop.w, desktop.h, bits, desktop.refresh_rate);
    } else {
      norl_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop.w, desktop.h, bits, desktop.refresh_rate);
    }
  }
  for (int i = 0; i < count; i++) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    int bits = SDL_BITSPERPIXEL(m.format);
    if (!norl_usable_depth(bits)) {
      norl_log("Found mode %dx%dx%d@%dhz (ignored)\n", m.w, m.h, bits, m.refresh_rate);
      continue;
    }
    if (norl_mode_listed(list, n, m.w, m.h, bits)) continue;
    list[n++] = norl_display_mode{m.w, m.h, bits};
    norl_log("Found mode %dx%dx%d@%dhz\n", m.w, m.h, bits, m.refresh_rate);
  }
  norl_mode_list = list;
  // The probe's reference is kept for the process: closing the only
  // connection would let an X server reset before the window is made, and
  // take that window with it.
  return norl_mode_list;
}

int norl_mode_listed(const norl_display_mode* list, int count, int width, int height, int bits) {
  for (int i = 0; i < count; i++)
    if (list[i].width == width && list[i].height == height && list[i].bits == bits) return 1;
  return 0;
}

void norl_choose_fullscreen_size(const norl_display_mode* modes, int desktop_width, int desktop_height, int width,
                                 int height, int* out_width, int* out_height) {
  *out_width = desktop_width;
  *out_height = desktop_height;
  if (width == 0 || height == 0 || !modes) return;
  long best = -1;
  for (const norl_display_mode* m = modes; m->width || m->height || m->bits; m++) {
    if (m->width < width || m->height < height) continue;
    long excess = (long)m->width + m->height - width - height;
    if (best < 0 || excess < best) {
      best = excess;
      *out_width = m->width;
      *out_height = m->height;
    }
  }
}

static void norl_desktop_size(int* width, int* height) {
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    *width = desktop.w;
    *height = desktop.h;
  } else {
    *width = 640;
    *height = 480;
  }
}

// Fullscreen at the listed mode nearest above the request; a fixed window
// is left as it is.
static void norl_enter_fullscreen(norl_window* window, int width, int height) {
  if (!window->switchable) return;
  window->fullscreen = 0;
  int dw, dh, w, h;
  norl_desktop_size(&dw, &dh);
  norl_choose_fullscreen_size(norl_display_modes(), dw, dh, width, height, &w, &h);
  window->fullscreen_width = w;
  window->fullscreen_height = h;
  // SDL's fullscreen on X11 only asks the window manager for it, yet
  // reports the mode's size at once: with no window manager the window
  // keeps the size it had. So it is first placed at (0, 0) with the mode's
  // size, as a fullscreen window is; a window manager does the rest. SDL
  // moves and sizes only a window it does not hold fullscreen, so one of
  // another size leaves fullscreen first.
  SDL_Window* native = window->native;
  int now_w = 0, now_h = 0;
  SDL_GetWindowSize(native, &now_w, &now_h);
  const int held = (SDL_GetWindowFlags(native) & SDL_WINDOW_FULLSCREEN) != 0;
  if (!held || now_w != w || now_h != h) {
    if (held) SDL_SetWindowFullscreen(native, 0);
    SDL_SetWindowPosition(native, 0, 0);
    SDL_SetWindowSize(native, w, h);
  }
  SDL_DisplayMode mode;
  memset(&mode, 0, sizeof mode);
  mode.w = w;
  mode.h = h;
  SDL_SetWindowDisplayMode(native, &mode);
  if (SDL_SetWindowFullscreen(native, SDL_WINDOW_FULLSCREEN) != 0)
    norl_log("Can't switch to fullscreen (%s)\n", SDL_GetError());
  window->fullscreen = 1;
}

static void norl_enter_windowed(norl_window* window, int width, int height) {
  window->fullscreen = 0;
  if (!window->switchable) return;
  SDL_SetWindowFullscreen(window->native, 0);
  // Resizable, as a window opened windowed is. One opened fullscreen is
  // not, and SDL would pin its size hints, so that a window manager
  // refuses the user's resize and the size asked for here.
  SDL_SetWindowResizable(window->native, SDL_TRUE);
  if (width == 0 || height == 0) norl_desktop_size(&width, &height);
  SDL_SetWindowSize(window->native, width, height);
  SDL_SetWindowPosition(window->native, 0, 0);
  SDL_ShowWindow(window->native);
}

int norl_switch_display_mode(norl_window* window, int width, int height, int flags) {
  if (!window) return 0;
  if (width < 0 || height < 0 || width >= 32768 || height >= 32768) {
    norl_log("Display mode %dx%d refused\n", width, height);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
  window->switch_pending = 1;
  window->switch_flags = flags;
  window->switch_width = width;
  window->switch_height = height;
  return 1;
}

// ---- the end of the display, and signals

// Set when the connection to the X server breaks.
static std::atomic<int> norl_display_gone{0};
static volatile sig_atomic_t norl_signal_caught = 0;
static int norl_close_sent = 0;
static void (*norl_display_lost_shut_down)() = nullptr;

void norl_on_display_lost(void (*shut_down)()) { norl_display_lost_shut_down = shut_down; }

// The end once the display is gone, from inside whatever call met the
// loss: what the game saves, and nothing that would talk to the display.
// The libraries' exit handlers would, hence _exit.
[[noreturn]] static void norl_end_without_display() {
  static std::atomic<int> ending{0};
  norl_display_gone = 1;
  if (ending.exchange(1)) {
    // Another thread met the loss too: the first one ends the process.
    for (;;) pause();
  }
  // A shut-down that cannot finish (a lock held by the call that broke)
  // must not leave the game hanging.
  alarm(5);
  norl_log("Lost the connection to the display: shutting down\n");
  if (norl_display_lost_shut_down) norl_display_lost_shut_down();
  norl_log("Window shutdown complete\n");
  _exit(0);
}

// Xlib calls this from inside the call that met the broken connection.
// Returning would let that call, and the frame it is part of, go on into
// the GL driver on a dead connection, so a game ends from here. Without a
// game's shut-down to run (the window layer on its own), the loss is
// only noted, Xlib's exit handler below lets the call return, and the
// next pump ends the loop.
static int norl_x_io_error(Display*) {
  if (norl_display_lost_shut_down) norl_end_without_display();
  norl_display_gone = 1;
  return 0;
}
static void norl_x_connection_lost(Display*, void*) { norl_display_gone = 1; }

// Per connection, once the window is made (libX11 1.7 and later).
static void norl_watch_connection(SDL_Window* native) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* set = x11 ? dlsym(x11, "XSetIOErrorExitHandler") : nullptr;
  if (set) ((void (*)(Display*, XIOErrorExitHandler, void*))set)(info.info.x11.display, norl_x_connection_lost, nullptr);
  if (x11) dlclose(x11);
}

// The X server's local socket, "/tmp/.X11-unix/X" and the display number;
// empty for a display elsewhere.
static char norl_x_socket[64];
static struct sigaction norl_fault_before[3];
static const int norl_fault_signals[3] = {SIGSEGV, SIGBUS, SIGABRT};

// 1 when the X server no longer takes connections at its socket (gone, or
// on its way); only calls that are safe in a signal handler. A server on
// its way out closes its clients before its socket, so a refusal is
// waited for a little.
static int norl_x_server_gone() {
  if (!norl_x_socket[0]) return 0;
  for (int attempt = 0; attempt < 50; attempt++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, norl_x_socket, sizeof norl_x_socket);
    const int refused = connect(fd, (struct sockaddr*)&address, sizeof address) != 0 &&
                        (errno == ECONNREFUSED || errno == ENOENT);
    close(fd);
    if (refused) return 1;
    struct timespec pause_time = {0, 20000000};
    nanosleep(&pause_time, nullptr);
  }
  return 0;
}

// The GL driver talks to the X server on its own and may crash on a dead
// connection before Xlib notices: a crash while the server is gone is the
// display's loss and ends the game the same way. Any other crash goes to
// the handler that was there before (or the default), as if not caught.
static void norl_on_fault(int number) {
  const int saved = errno;
  if (norl_x_server_gone()) norl_end_without_display();
  for (int k = 0; k < 3; k++)
    if (norl_fault_signals[k] == number) sigaction(number, &norl_fault_before[k], nullptr);
  errno = saved;
}

// Only for a game, which has a shut-down to run.
static void norl_catch_faults() {
  static int caught = 0;
  if (caught || !norl_display_lost_shut_down) return;
  caught = 1;
  const char* display = getenv("DISPLAY");
  int number = -1;
  if (display && display[0] == ':' && sscanf(display + 1, "%d", &number) == 1 && number >= 0)
    snprintf(norl_x_socket, sizeof norl_x_socket, "/tmp/.X11-unix/X%d", number);
  if (!norl_x_socket[0]) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = norl_on_fault;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < 3; k++) sigaction(norl_fault_signals[k], &action, &norl_fault_before[k]);
}

// Xlib is loaded by SDL; its handler is set by name so that the game does
// not link it, as soon as the video system is up: the display can go away
// while the window and its context are still being made.
static void norl_watch_display() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11") != 0) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* set_handler = x11 ? dlsym(x11, "XSetIOErrorHandler") : nullptr;
  // Xlib's own handler would print and end the process, saving nothing.
  norl_catch_faults();
  if (set_handler)
    ((XIOErrorHandler(*)(XIOErrorHandler))set_handler)(norl_x_io_error);
  else
    norl_log("This Xlib can't report a lost display: losing it ends the game at once\n");
  if (x11) dlclose(x11);
}

// When the first signal came (monotonic ns, never 0); 0 before one came.
// Atomic, as two signals may be taken by two threads at once.
static std::atomic<long long> norl_signal_ns{0};

static void norl_on_signal(int number) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = ((long long)now.tv_sec * 1000000000LL + now.tv_nsec) | 1;
  long long first = 0;
  if (norl_signal_ns.compare_exchange_strong(first, ns)) {
    norl_signal_caught = number;
    return;
  }
  // Signals that come together are one request (timeout, for one, sends
  // its signal to the game and again to the game's group). A later one
  // while the shut-down has been running for half a second ends the
  // process at once, as if nobody had caught it.
  if (ns - first < 500000000LL) return;
  signal(number, SIG_DFL);
  raise(number);
}

void norl_catch_signals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = norl_on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a logout: the player left, as with SIGTERM. Under
  // nohup the hang-up stays ignored, as the player asked.
  struct sigaction hang_up;
  if (sigaction(SIGHUP, nullptr, &hang_up) == 0 && hang_up.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// A caught signal or a lost display becomes one close event.
static void norl_check_ending(norl_window* window) {
  if (norl_close_sent) return;
  if (norl_display_gone) {
    norl_log("Lost the connection to the display: shutting down\n");
  } else if (norl_signal_caught) {
    const int number = norl_signal_caught;
    norl_log("Caught signal %d (%s): shutting down\n", number,
             number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM");
  } else {
    return;
  }
  norl_close_sent = 1;
  norl_push_event(window, NORL_CLOSE, 1);
}

// ---- the message pump

static void norl_apply_switch(norl_window* window) {
  int flags, width, height;
  {
    std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
    if (!window->switch_pending) return;
    window->switch_pending = 0;
    flags = window->switch_flags;
    width = window->switch_width;
    height = window->switch_height;
    window->suspended = 1;
  }
  if (flags & NORL_WINDOW_FULLSCREEN) norl_enter_fullscreen(window, width, height);
  else norl_enter_windowed(window, width, height);
  std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
  window->suspended = 0;
}

// UTF-8 text folded to 8-bit codes; characters beyond Latin-1 have none.
static void norl_push_text(norl_window* window, const char* text, int32_t ms) {
  const unsigned char* p = (const unsigned char*)text;
  while (*p) {
    uint32_t c;
    int extra;
    if (*p < 0x80) { c = *p; extra = 0; }
    else if ((*p & 0xE0) == 0xC0) { c = *p & 0x1F; extra = 1; }
    else if ((*p & 0xF0) == 0xE0) { c = *p & 0x0F; extra = 2; }
    else if ((*p & 0xF8) == 0xF0) { c = *p & 0x07; extra = 3; }
    else { p++; continue; }
    p++;
    int ok = 1;
    for (int i = 0; i < extra; i++) {
      if ((*p & 0xC0) != 0x80) { ok = 0; break; }
      c = (c << 6) | (*p & 0x3F);
      p++;
    }
    if (ok && c > 0 && c < 0x100) norl_push_event_ms(window, (int)c, 1, ms);
  }
}

// The control characters that typed text never carries.
static int norl_control_character(const SDL_KeyboardEvent& key) {
  int ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  switch (key.keysym.scancode) {
    case SDL_SCANCODE_BACKSPACE: return ctrl ? 127 : 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    default: break;
  }
  if (ctrl && key.keysym.sym >= SDLK_a && key.keysym.sym <= SDLK_z) return 1 + (key.keysym.sym - SDLK_a);
  return 0;
}

// Fullscreen gives the desktop back when the window loses the focus and
// takes the same mode again when it returns; drawing waits meanwhile.
static void norl_fullscreen_focus(norl_window* window, int gained) {
  if (!window->fullscreen) return;
  // A loss undone by the time it is read (the window system moving the
  // focus during a mode switch) changes nothing.
  const int focused = (SDL_GetWindowFlags(window->native) & SDL_WINDOW_INPUT_FOCUS) != 0;
  if (focused != gained) return;
  {
    std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
    window->suspended = 1;
  }
  if (gained) {
    norl_enter_fullscreen(window, window->fullscreen_width, window->fullscreen_height);
  } else {
    SDL_SetWindowFullscreen(window->native, 0);
    SDL_MinimizeWindow(window->native);
    // Still the game's mode: activation brings it back.
    window->fullscreen = 1;
  }
  std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
  window->suspended = 0;
}

// The offset between the two clocks is read anew for each event, and the
// two reads may lie a millisecond or more apart (more on a busy machine,
// when the thread is preempted between them). Held to the time of the
// event before, SDL's events keep their order in the time-ordered queue:
// a key's release never goes ahead of its press.
int32_t norl_native_event_ms(norl_window* window, uint32_t timestamp, int32_t offset, int32_t now) {
  int32_t ms = (int32_t)(timestamp + (uint32_t)offset);
  if (ms > now) ms = now;
  if (window->native_events_seen && ms < window->last_native_ms) ms = window->last_native_ms;
  window->last_native_ms = ms;
  window->native_events_seen = 1;
  return ms;
}

// 1 for the events of a move or resize in progress.
static int norl_handle_event(norl_window* window, const SDL_Event& e, int32_t offset, int32_t now) {
  // SDL's time stamps moved onto the process clock, never into the future.
  const int32_t ms = norl_native_event_ms(window, e.common.timestamp, offset, now);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.key.windowID != window->native_id) return 0;
      // System keys are the window system's and give no events: Alt and
      // the keys held with it, and F10, which opens the window's menu.
      if ((e.key.keysym.mod & KMOD_ALT) || e.key.keysym.scancode == SDL_SCANCODE_LALT ||
          e.key.keysym.scancode == SDL_SCANCODE_RALT || e.key.keysym.scancode == SDL_SCANCODE_F10)
        return 0;
      int scan = norl_set1_from_sdl_scancode(e.key.keysym.scancode);
      int down = e.type == SDL_KEYDOWN;
      if (scan) norl_push_event_ms(window, NORL_KEY_BASE + scan, down, ms);
      if (down) {
        int c = norl_control_character(e.key);
        if (c) norl_push_event_ms(window, c, 1, ms);
      }
      return 0;
    }
    case SDL_TEXTINPUT:
      if (e.text.windowID != window->native_id) return 0;
      norl_push_text(window, e.text.text, ms);
      return 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.windowID != window->native_id || e.button.which == SDL_TOUCH_MOUSEID) return 0;
      int down = e.type == SDL_MOUSEBUTTONDOWN;
      int code = 0, device_button = -1;
      if (e.button.button == SDL_BUTTON_LEFT) { code = NORL_MOUSE_LEFT; device_button = 0; }
      else if (e.button.button == SDL_BUTTON_MIDDLE) { code = NORL_MOUSE_MIDDLE; device_button = 2; }
      else if (e.button.button == SDL_BUTTON_RIGHT) { code = NORL_MOUSE_RIGHT; device_button = 1; }
      if (code) norl_push_event_ms(window, code, down, ms);
      if (device_button >= 0) norl_mouse_device_button(window, device_button, down, ms);
      return 0;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != window->native_id) return 0;
      norl_mouse_device_motion(window, e.motion.xrel, e.motion.yrel);
      return 0;
    case SDL_WINDOWEVENT:
      if (e.window.windowID != window->native_id) return 0;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        // The window stays open; the game decides.
        norl_push_event(window, NORL_CLOSE, 1);
      } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && window->gl) {
        int w, h;
        {
          std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
          window->client_width = e.window.data1;
          window->client_height = e.window.data2;
          w = window->client_width;
          h = window->client_height;
        }
        norl_log("WM_SIZE message %dx%d\n", w, h);
        return 1;
      } else if (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_RESIZED) {
        return 1;
      } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        norl_fullscreen_focus(window, e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
      }
      return 0;
    default:
      return 0;
  }
}

void norl_pump_messages(norl_window* window) {
  if (!window || !window->native || window->closing) return;
  norl_check_ending(window);
  if (norl_display_gone) return;
  norl_apply_switch(window);
  SDL_PumpEvents();
  SDL_Event e;
  int moving = 0;
  while (SDL_PollEvent(&e)) {
    int32_t now = norl_get_ms();
    int32_t offset = now - (int32_t)SDL_GetTicks();
    moving |= norl_handle_event(window, e, offset, now);
  }
  // SDL tells of a move or resize only after each step of it. A drag by
  // the window manager holds a mouse button from its start to its end, so
  // drawing stays suspended from the first step until a pump that sees no
  // step while no button is held (a move without the mouse ends there).
  if (!moving && window->moving && SDL_GetGlobalMouseState(nullptr, nullptr) != 0) moving = 1;
  std::lock_guard<std::recursive_mutex> lock(window->window_mutex);
  window->moving = moving;
  window->suspended = moving;
}

// ---- opening and closing

// The window's cross-hair; SDL frees every cursor when the video system
// ends, so it goes with the window.
static SDL_Cursor* norl_cross_hair = nullptr;

static int norl_create_native(norl_window* window, uint32_t extra_flags) {
  uint32_t flags = SDL_WINDOW_SHOWN | extra_flags;
  if (window->switchable && !window->fullscreen) flags |= SDL_WINDOW_RESIZABLE;
  int w = window->client_width, h = window->client_height;
  if (w == 0 || h == 0) {
    norl_desktop_size(&w, &h);
    window->client_width = w;
    window->client_height = h;
  }
  norl_log("Creating window\n");
  // SDL chooses the GL window's pixel format as it makes the window.
  if (extra_flags & SDL_WINDOW_OPENGL) norl_log("Choosing pixel format\n");
  window->native = SDL_CreateWindow(window->title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
  if (!window->native) {
    char why[256];
    snprintf(why, sizeof why, "%s", SDL_GetError());
    // SDL chooses the pixel format as it makes a GL window: when a plain
    // window can be made, the format was what failed.
    SDL_Window* plain = (extra_flags & SDL_WINDOW_OPENGL) ? SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN) : nullptr;
    if (plain) {
      SDL_DestroyWindow(plain);
      norl_log("No suitable pixel formats found\n");
    } else {
      norl_log_error("Can't create window!");
    }
    norl_log("%s\n", why);
    return 0;
  }
  window->native_id = SDL_GetWindowID(window->native);
  if (!norl_cross_hair) norl_cross_hair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
  if (norl_cross_hair) SDL_SetCursor(norl_cross_hair);
  norl_display_gone = 0;
  norl_close_sent = 0;
  norl_watch_connection(window->native);
  if (window->fullscreen) norl_enter_fullscreen(window, w, h);
  SDL_RaiseWindow(window->native);
  return 1;
}

static void norl_destroy_native(norl_window* window) {
  free(window->axis_names);
  window->axis_names = nullptr;
  if (window->devices) {
    norl_log("Closing input devices\n");
    norl_close_devices(window);
  }
  // With the display gone SDL would wait for ever for the window to be
  // unmapped: the window and the video system are left to the process's end.
  const int gone = norl_display_gone;
  if (window->native && !gone) {
    norl_log("Destroying window\n");
    SDL_DestroyWindow(window->native);
    if (norl_cross_hair) SDL_FreeCursor(norl_cross_hair);
    norl_cross_hair = nullptr;
  }
  window->native = nullptr;
  norl_log("Window shutdown complete\n");
  if (window->joysticks_up) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  window->joysticks_up = 0;
  if (!gone) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static norl_window* norl_open_window_with(const char* title, int width, int height, int flags, uint32_t native_flags) {
  if (!norl_video_up()) return nullptr;
  norl_window* window = norl_window_alloc(title);
  norl_display_modes();
  static int options_read = 0;
  static int threaded_asked = 0;
  if (!options_read) {
    norl_option_flag("fullscreen", 0);
    threaded_asked = norl_option_flag("threaded", 0);
    norl_log("Options:\n");
    norl_log("%10s [%s]\n", "threaded:", threaded_asked ? "on" : "off");
    // SDL2 pumps events only on the thread that started its video system,
    // and the display-mode list starts it on the game thread at start-up.
    if (threaded_asked) norl_log("No message thread here: the window's messages are handled on the game thread\n");
    options_read = 1;
  }
  window->client_width = width;
  window->client_height = height;
  window->switchable = (flags & NORL_WINDOW_FIXED) == 0;
  window->threaded = 0;
  window->fullscreen = (flags & NORL_WINDOW_FULLSCREEN) != 0;
  if (!norl_create_native(window, native_flags)) {
    norl_window_free(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  norl_open_dinput(window);
  norl_add_cursor_device(window);
  norl_define_alias("cursor-left", "Mouse Left");
  norl_define_alias("cursor-middle", "Mouse Middle");
  norl_define_alias("cursor-right", "Mouse Right");
  return window;
}

norl_window* norl_open_window(const char* title, int width, int height, int flags) {
  return norl_open_window_with(title, width, height, flags, 0);
}

void norl_close_window(norl_window* window) {
  if (!window) return;
  window->closing = 1;
  norl_destroy_native(window);
  norl_window_free(window);
}

// The number of the pixel format the window was made with: on X11 the id
// of its visual (Xlib is SDL's, found by name as above); other video
// drivers have no such list, and SDL's own number for the format stands in.
static int norl_pixel_format_number(SDL_Window* native) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(native, &info) && info.subsystem == SDL_SYSWM_X11) {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* get = x11 ? dlsym(x11, "XGetWindowAttributes") : nullptr;
    void* id_of = x11 ? dlsym(x11, "XVisualIDFromVisual") : nullptr;
    XWindowAttributes attributes;
    int number = -1;
    if (get && id_of && ((Status(*)(Display*, Window, XWindowAttributes*))get)(info.info.x11.display,
                                                                               info.info.x11.window, &attributes))
      number = (int)((VisualID(*)(Visual*))id_of)(attributes.visual);
    if (x11) dlclose(x11);
    if (number >= 0) return number;
  }
  return (int)SDL_GetWindowPixelFormat(native);
}

static void norl_colour_sizes(int bits, int* r, int* g, int* b) {
  if (bits >= 24) { *r = *g = *b = 8; }
  else if (bits == 16) { *r = 5; *g = 6; *b = 5; }
  else if (bits == 15) { *r = *g = *b = 5; }
  else { *r = 3; *g = 3; *b = 2; }
}

norl_window* norl_open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                                 int depth_bits, int stencil_bits, int accumulation_bits) {
  if (!norl_video_up()) return nullptr;
  int colour_bits = flags & 0xFF;
  if (colour_bits == 32) colour_bits = 24;
  int r, g, b;
  norl_colour_sizes(colour_bits, &r, &g, &b);
  SDL_GL_ResetAttributes();
  // The game draws with the fixed-function pipeline: never a core profile.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  // Any version will do (the driver gives its newest compatible one), so a
  // driver with extensions switched off still gives a context.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  int accum = accumulation_bits / 4;
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum);
  norl_window* window = norl_open_window_with(title, width, height, flags, SDL_WINDOW_OPENGL);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);  // the window holds its own reference
  if (!window) return nullptr;
  norl_gl_record* gl = (norl_gl_record*)mem_alloc(sizeof(norl_gl_record));
  memset(gl, 0, sizeof *gl);
  gl->colour_bits = colour_bits;
  gl->alpha_bits = alpha_bits;
  gl->depth_bits = depth_bits;
  gl->stencil_bits = stencil_bits;
  gl->accumulation_bits = accumulation_bits;
  window->gl = gl;
  norl_log("Setting pixel format %d\n", norl_pixel_format_number(window->native));
  norl_log("Creating OpenGL context\n");
  gl->context = SDL_GL_CreateContext(window->native);
  if (!gl->context) {
    norl_log("Couldn't create OpenGL context\n");
    norl_log("%s\n", SDL_GetError());
    free(gl);
    window->gl = nullptr;
    norl_close_window(window);
    return nullptr;
  }
  SDL_GL_MakeCurrent(window->native, gl->context);
  // Frame pacing is the game's own.
  SDL_GL_SetSwapInterval(0);
  return window;
}

void norl_close_gl_window(norl_window* window) {
  if (!window) return;
  if (window->gl) {
    norl_log("Deleting OpenGL context\n");
    SDL_GL_MakeCurrent(window->native, nullptr);
    if (window->gl->context) SDL_GL_DeleteContext(window->gl->context);
    free(window->gl);
    window->gl = nullptr;
  }
  norl_close_window(window);
}

// ---- the frame bracket

norl_frame* norl_begin_frame(norl_window* window) {
  if (!window || !window->gl || !window->native || norl_display_gone) return nullptr;
  if (SDL_GetWindowFlags(window->native) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return nullptr;
  window->window_mutex.lock();
  if (window->suspended) {
    window->window_mutex.unlock();
    return nullptr;
  }
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->native, &w, &h);
  if (w <= 0 || h <= 0) {
    w = window->client_width;
    h = window->client_height;
  }
  window->frame.width = w;
  window->frame.height = h;
  window->frame_depth++;
  return &window->frame;
}

int norl_end_frame(norl_window* window) {
  if (!window || !window->gl || !window->native) return 0;
  int swapped = 0;
  if (norl_display_gone) {
    // Nothing can be shown any more: the frame loop ends, and so the game.
    norl_check_ending(window);
  } else {
    // SDL2's swap returns nothing; a failing swap sets SDL's error text.
    SDL_ClearError();
    SDL_GL_SwapWindow(window->native);
    const char* error = SDL_GetError();
    swapped = !(error && error[0]);
    if (!swapped) norl_log("Swap failed (%s)\n", error);
  }
  if (window->frame_depth > 0) {
    window->frame_depth--;
    window->window_mutex.unlock();
  }
  return swapped;
}
