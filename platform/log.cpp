// The process log file and the NORL_OPTIONS switches.
#include "platform/norl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

static FILE* norl_log_file = nullptr;
static std::atomic<int> norl_log_started{0};
static const char* norl_options_text = nullptr;

static void norl_log_close() {
  if (norl_log_file) {
    fclose(norl_log_file);
    norl_log_file = nullptr;
  }
}

void norl_log_prefix(char* out, int size, int32_t milliseconds) {
  int s = milliseconds / 1000;
  int u = (milliseconds % 1000) * 1000;
  snprintf(out, size, "[%d:%02d:%02d.%02d] ", s / 3600, (s / 60) % 60, s % 60, u / 10000);
}

static void norl_log_line(const char* format, va_list args) {
  FILE* f = norl_log_file;
  if (!f) return;
  char prefix[48];
  norl_log_prefix(prefix, sizeof prefix, norl_get_ms());
  // One locked write per line: lines from the window or audio threads
  // never interleave with the game thread's.
  flockfile(f);
  fputs(prefix, f);
  vfprintf(f, format, args);
  fflush(f);
  funlockfile(f);
}

static void norl_log_write(const char* format, ...) NORL_PRINTF(1, 2);
static void norl_log_write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  norl_log_line(format, args);
  va_end(args);
}

// A regular file of this user's with no other name, never through a link,
// so nothing outside is ever written or truncated. What stands at the name
// otherwise (a link, a FIFO, a socket, a file of someone else's or with a
// second name) is replaced by a fresh log when the game named the file
// itself (its home folder's log); a path the player named is theirs, and is
// only avoided (it may be /dev/stderr, a link the system needs). A folder or
// a device is always left alone. Avoided, logging stays off. O_NONBLOCK
// keeps a FIFO with no reader from holding start-up in the open.
static FILE* norl_log_open(const char* path, bool append, bool replace) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = open(path, flags | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
      close(fd);
      fd = -1;
      errno = ELOOP;
    }
  }
  if (fd < 0) {
    if (errno == EISDIR) return nullptr;
    struct stat st;
    if (lstat(path, &st) == 0) {
      if (!replace || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return nullptr;
      if (unlink(path) != 0) return nullptr;
    }
    fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return nullptr;
  } else {
    if (!append && ftruncate(fd, 0) != 0) {
      close(fd);
      return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (!f) close(fd);
  return f;
}

// First call only: choose the file, then write the two opening lines.
static int norl_log_choose(const char* format) {
  static const char request[] = "NORL_LOGFILE=";
  const char* path = getenv("NORL_LOGFILE");
  int is_request = strncmp(format, request, 13) == 0;
  const bool named_by_game = !path && is_request;
  if (named_by_game) path = format + 13;
  if (path) {
    const char* mode = "w";
    if (strncmp(path, ">>", 2) == 0) {
      mode = "a";
      path += 2;
    } else if (path[0] == '>') {
      path += 1;
    }
    norl_log_file = norl_log_open(path, mode[0] == 'a', named_by_game);
    if (norl_log_file) atexit(norl_log_close);
  }
  norl_log_started = 1;
  norl_log_write("Logfile \"%s\" opened\n", path ? path : "");
  norl_log_write("NORL 0.31\n");
  return is_request;
}

// The choice is made once even if two threads log first at the same time.
static std::mutex norl_log_choice;

void norl_vlog(const char* format, va_list args) {
  if (!norl_log_started) {
    std::lock_guard<std::mutex> hold(norl_log_choice);
    if (!norl_log_started && norl_log_choose(format)) return;
  }
  norl_log_line(format, args);
}

void norl_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  norl_vlog(format, args);
  va_end(args);
}

void norl_log_choose_file(const char* request) {
  std::lock_guard<std::mutex> hold(norl_log_choice);
  if (!norl_log_started) norl_log_choose(request);
}

void norl_log_error(const char* text) { norl_log("Error: %s\n", text); }

static const char* norl_option_value(const char* name) {
  if (!norl_options_text) {
    const char* text = getenv("NORL_OPTIONS");
    norl_options_text = text ? text : "";
  }
  char key[72];
  snprintf(key, sizeof key, "[%.60s:", name);
  const char* found = strstr(norl_options_text, key);
  return found ? found + strlen(key) : nullptr;
}

int norl_option_flag(const char* name, int default_value) {
  const char* v = norl_option_value(name);
  if (!v) return default_value;
  if (strncmp(v, "yes]", 4) == 0 || strncmp(v, "on]", 3) == 0) return 1;
  if (strncmp(v, "no]", 3) == 0 || strncmp(v, "off]", 4) == 0) return 0;
  norl_log("unrecognized setting for %s\n", name);
  return default_value;
}

int norl_option_int(const char* name, int default_value) {
  const char* v = norl_option_value(name);
  if (!v) return default_value;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (end == v) {
    norl_log("unrecognized setting for %s\n", name);
    return default_value;
  }
  if (n > 2147483647L) n = 2147483647L;
  if (n < -2147483647L - 1) n = -2147483647L - 1;
  return (int)n;
}
