// An X server of its own for tests of real keyboard and mouse input,
// driven with xdotool; a window manager on it where a test needs one, and
// the server's own account of a window's place and size.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace xvfb_test {

struct xvfb_server {
  pid_t pid = -1;
  int display = -1;
  // Xvfb picks a free display itself and tells its number, so tests that
  // run side by side never share one.
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd_text = std::to_string(fds[1]);
    // "-r": no key auto-repeat. xdotool's press and release of one key
    // may lie far apart on a busy machine, and a repeat in between would
    // give presses the test never typed.
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-r", nullptr};
    pid_t p = fork();
    if (p == 0) {
      // The server goes when this test process goes, even when it crashes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvp("Xvfb", (char**)argv);
      _exit(127);
    }
    close(fds[1]);
    if (p < 0) {
      close(fds[0]);
      return false;
    }
    pid = p;
    char text[32] = {0};
    size_t got = 0;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    while (got < sizeof text - 1 && poll(&pfd, 1, 10000) > 0) {
      ssize_t n = read(fds[0], text + got, sizeof text - 1 - got);
      if (n <= 0) break;
      got += (size_t)n;
      if (memchr(text, '\n', got)) break;
    }
    close(fds[0]);
    if (!memchr(text, '\n', got)) return false;
    display = atoi(text);
    std::string name = ":" + std::to_string(display);
    setenv("DISPLAY", name.c_str(), 1);
    return true;
  }
  ~xvfb_server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A small window manager on the server, for what only a window manager
// does: it takes a window's fullscreen request, and the size hints it
// honours decide whether a resize is allowed. Started after the server and
// gone before it.
struct window_manager {
  pid_t pid = -1;
  // Returns once the manager has marked the root window as its own. One
  // that ends before it does is started again, twice at the most, and
  // what it said goes to standard error, so a failure tells its cause.
  bool start() {
    for (int attempt = 1; attempt <= 3; attempt++) {
      const std::string said = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/window_manager." +
                               std::to_string(getpid()) + "." + std::to_string(attempt) + ".txt";
      int status = 0;
      const int took = start_once(said, &status);
      if (took >= 0) return took == 1;
      FILE* f = fopen(said.c_str(), "r");
      char line[256];
      fprintf(stderr, "the window manager ended before it took the screen (%s %d)\n",
              WIFSIGNALED(status) ? "signal" : "exit code", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      while (f && fgets(line, sizeof line, f)) fprintf(stderr, "  %s", line);
      if (f) fclose(f);
    }
    return false;
  }
  // 1 taken, 0 not in two minutes, -1 ended first (its wait status in
  // *status).
  int start_once(const std::string& said, int* status) {
    pid_t p = fork();
    if (p == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null_fd = open("/dev/null", O_RDWR);
      int said_fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_fd, 1);
      dup2(said_fd >= 0 ? said_fd : null_fd, 2);
      // The server has only its built-in fonts.
      execlp("evilwm", "evilwm", "-fn", "fixed", (char*)nullptr);
      _exit(127);
    }
    if (p < 0) return 0;
    pid = p;
    // Up to two minutes, however long each look takes: on a loaded machine
    // the manager, and every xprop that looks for it, may come slowly.
    const time_t until = time(nullptr) + 120;
    do {
      if (waitpid(pid, status, WNOHANG) == pid) {
        pid = -1;
        return -1;
      }
      if (system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return 1;
      usleep(10000);
    } while (time(nullptr) < until);
    fprintf(stderr, "the window manager did not take the screen in two minutes\n");
    return 0;
  }
  ~window_manager() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A window's place on the screen and its size as the X server has them,
// read with xwininfo; what a program was told about its window may differ.
struct x_geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

inline bool x_window_geometry(const std::string& id, x_geometry* out) {
  FILE* p = popen(("xwininfo -id " + id + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  x_geometry g;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    sscanf(line, " Absolute upper-left X: %d", &g.x);
    sscanf(line, " Absolute upper-left Y: %d", &g.y);
    sscanf(line, " Width: %d", &g.width);
    sscanf(line, " Height: %d", &g.height);
  }
  if (pclose(p) != 0 || g.width < 0 || g.height < 0) return false;
  *out = g;
  return true;
}

// 1 when the server's keyboard has auto-repeat off, 0 when on, -1 when it
// cannot be asked. Xlib is found at run time, as the window code finds it;
// its header is left out, since its macros (None, Status, Bool) clash with
// the test framework's names.
inline int auto_repeat_off() {
  struct keyboard_state {  // Xlib's XKeyboardState
    int key_click_percent, bell_percent;
    unsigned int bell_pitch, bell_duration;
    unsigned long led_mask;
    int global_auto_repeat;  // AutoRepeatModeOff is 0
    char auto_repeats[32];
  };
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
  if (!x11) return -1;
  typedef void* (*open_fn)(const char*);
  typedef int (*control_fn)(void*, keyboard_state*);
  typedef int (*close_fn)(void*);
  open_fn open_display = (open_fn)dlsym(x11, "XOpenDisplay");
  control_fn get_control = (control_fn)dlsym(x11, "XGetKeyboardControl");
  close_fn close_display = (close_fn)dlsym(x11, "XCloseDisplay");
  int result = -1;
  void* d = open_display && get_control && close_display ? open_display(nullptr) : nullptr;
  if (d) {
    keyboard_state state;
    if (get_control(d, &state)) result = state.global_auto_repeat == 0 ? 1 : 0;
    close_display(d);
  }
  dlclose(x11);
  return result;
}

inline int xdotool(const std::string& args) {
  std::string command = "xdotool " + args + " >/dev/null 2>&1";
  return system(command.c_str());
}

inline std::string window_id(const char* title) {
  std::string command = std::string("xdotool search --sync --name '^") + title + "$' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char line[64] = "";
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  std::string id = line;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace xvfb_test
